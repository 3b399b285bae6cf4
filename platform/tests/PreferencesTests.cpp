/*
 * Tests a settings store kept in one JSON file. Setters write to disk at once, so most cases
 * change a value, open a second instance on the same path and check what it reads. Others put
 * something bad in place of the file or folder first: truncated or too deeply nested JSON, a pipe,
 * a huge file, or wrong owners and modes. They then check which values are believed, where the old
 * content is kept and whether writing is refused. The rest cover the default location and reads
 * during writes.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>

#include <thread>
#include <vector>

#include "platform/Files/Files.hpp"
#include "platform/Preferences/Preferences.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace preferencesTests {

namespace fs = std::filesystem;
using orvanta::platform::Preferences;
using orvanta::testing::permissionBits;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;

TEST(Preferences, ValuesPersistAcrossInstancesOwnerOnly) {
    TempDir dir;
    // The conf folder does not exist yet; the first save has to create it, with the private mode
    // checked below.
    auto file = dir / "conf" / "preferences.json";
    {
        Preferences prefs(file);
        EXPECT_FALSE(prefs.contains("a"));
        // Text that happens to be JSON stays a plain string, unlike the value given to setJson.
        prefs.setString("orvanta.settings.v1", R"({"x":1})");
        prefs.setBool("flag", true);
        prefs.setNumber("ratio", 0.25);
        prefs.setInteger("count", 7);
        prefs.setStringList("list", {"un", "deux"});
        prefs.setJson("obj", R"({"k":[1,2]})");
    }
    EXPECT_EQ(permissionBits(file), 0600u);
    EXPECT_EQ(permissionBits(file.parent_path()), 0700u);
    // A new instance has only the file to go by, so these checks prove what was saved and not what
    // was held in memory.
    Preferences again(file);
    EXPECT_EQ(again.string("orvanta.settings.v1"), R"({"x":1})");
    EXPECT_EQ(again.boolean("flag"), true);
    EXPECT_EQ(again.number("ratio"), 0.25);
    EXPECT_EQ(again.integer("count"), 7);
    // An integer can also be read as a number; the reverse fails when there is a fraction, as with
    // 1.5 in the next test.
    EXPECT_EQ(again.number("count"), 7.0);
    EXPECT_EQ(again.stringList("list"), (std::vector<std::string>{"un", "deux"}));
    EXPECT_EQ(again.jsonValue("obj"), R"({"k":[1,2]})");
    again.remove("flag");
    // Read while the first instance still exists, so remove must have written the file itself.
    EXPECT_FALSE(Preferences(file).contains("flag"));
}

TEST(Preferences, WrongTypesReadAsMissing) {
    TempDir dir;
    Preferences prefs(dir / "p.json");
    prefs.setString("s", "text");
    prefs.setNumber("n", 1.5);
    // A value of another type gives an empty optional; nothing is converted and nothing throws.
    EXPECT_FALSE(prefs.boolean("s"));
    EXPECT_FALSE(prefs.number("s"));
    EXPECT_FALSE(prefs.integer("n"));
    EXPECT_FALSE(prefs.string("n"));
    EXPECT_FALSE(prefs.stringList("s"));
    // Bad JSON is refused by the setter, before it can spoil the file.
    EXPECT_THROW(prefs.setJson("bad", "{not json"), std::invalid_argument);
}

TEST(Preferences, CorruptFileIsKeptAsideNotOverwritten) {
    TempDir dir;
    auto file = dir / "p.json";
    writeFile(file, "{ truncated");
    // Opening a file that does not parse does not throw; the store starts empty.
    Preferences prefs(file);
    EXPECT_FALSE(prefs.contains("x"));
    prefs.setBool("x", true);
    // The suffix is added to the whole name, giving p.json.corrupt, and the content there is the
    // original, byte for byte.
    EXPECT_EQ(orvanta::platform::files::readFile(fs::path(file).concat(".corrupt")), "{ truncated");
}

TEST(Preferences, FailedWriteKeepsOldValue) {
    TempDir dir;
    auto file = dir / "sub" / "p.json";
    Preferences prefs(file);
    // This save succeeds and creates the folder, so there is an old value to fall back on.
    prefs.setInteger("n", 1);
    // A plain file where the folder should be: the save fails even for root.
    fs::remove_all(dir / "sub");
    writeFile(dir / "sub", "in the way");
    EXPECT_ANY_THROW(prefs.setInteger("n", 2));
    // Memory must match the last successful save; otherwise the program would go on with a value
    // that is lost at the next start.
    EXPECT_EQ(prefs.integer("n"), 1);
}

TEST(Preferences, DefaultFileFollowsEnvironment) {
    {
        // This variable names the folder itself, so no Orvanta subfolder is added, unlike the two
        // fallbacks below.
        ScopedEnv cfg("ORVANTA_CONFIG_DIR", "/tmp/orv-cfg");
        EXPECT_EQ(Preferences::defaultFile(), fs::path("/tmp/orv-cfg/preferences.json"));
    }
    // Unset for the rest of the test, since it would win over the variables tried next.
    ScopedEnv cfg("ORVANTA_CONFIG_DIR", std::nullopt);
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/tmp/xdg");
        EXPECT_EQ(Preferences::defaultFile(), fs::path("/tmp/xdg/Orvanta/preferences.json"));
    }
    // With this one gone too, HOME is the last variable left, and .config is added under it.
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(Preferences::defaultFile(), fs::path("/home/someone/.config/Orvanta/preferences.json"));
}

TEST(Preferences, WithoutHomeTheDefaultIsThePasswordDatabasesHome) {
    ScopedEnv cfg("ORVANTA_CONFIG_DIR", std::nullopt);
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    // The expected home comes from the entry of the effective user, so the test holds for whoever
    // runs it.
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    // Unset, empty and relative all count as no HOME. A relative one would make the location
    // depend on the working directory.
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>(""),
                                                    std::optional<std::string>("relative/home")}) {
        ScopedEnv home("HOME", value);
        EXPECT_EQ(Preferences::defaultFile(), fs::path(entry->pw_dir) / ".config" / "Orvanta" / "preferences.json")
            << value.value_or("(unset)");
    }
}

// Another user may have made the folder or the file (a shared or planted
// place): its values are not believed, and nothing is written there. Our own
// file and folder left open to others are closed and believed.
TEST(Preferences, FilesAndFoldersOthersControlAreNotBelieved) {
    const std::string planted = R"({"llm.server":"http://elsewhere.example"})";
    struct Case {
        const char* label;
        // Spoils a good setup; it runs after the file has been read once successfully.
        std::function<void(const fs::path& folder, const fs::path& file)> plant;
        // Giving a file to another user takes root, so these cases are skipped for anyone else.
        bool needsRoot;
        // True where not even a new file may be put in the folder.
        bool writeRefused;
        // Whether the planted value is still read after the change; the cases that leave this out
        // expect it to be ignored.
        bool believed = false;
    };
    const std::vector<Case> cases = {
        {"file of ours writable by others",
         [](const fs::path&, const fs::path& file) {
             // Turns 0600 into 0622. The owner is still ours, so the mode is tightened and the
             // content kept.
             fs::permissions(file, fs::perms::others_write | fs::perms::group_write, fs::perm_options::add);
         },
         false, false, true},
        {"link to a file of ours writable by others",
         [](const fs::path& folder, const fs::path& file) {
             // The real file moves out of the checked folder and a link takes its place. Though
             // both belong to us, the values behind the link are not believed.
             fs::rename(file, folder.parent_path() / "elsewhere.json");
             fs::permissions(folder.parent_path() / "elsewhere.json", fs::perms::group_write, fs::perm_options::add);
             fs::create_symlink(folder.parent_path() / "elsewhere.json", file);
         },
         false, false},
        // Our own folder is closed again and our own file in it still believed.
        {"folder of ours writable by others",
         [](const fs::path& folder, const fs::path&) { fs::permissions(folder, fs::perms::all); }, false, false,
         true},
        {"file of another user",
         [](const fs::path&, const fs::path& file) { ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0); }, true,
         false},
        {"folder of another user",
         [](const fs::path& folder, const fs::path&) {
             // A fatal assertion only leaves this lambda, not the test that calls it.
             ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
         },
         true, true},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && ::geteuid() != 0) continue;
        TempDir dir;
        const fs::path folder = dir / "Orvanta";
        fs::create_directory(folder);
        // Set outright, because the mode of a new folder depends on the umask.
        fs::permissions(folder, fs::perms::owner_all);
        const fs::path file = folder / "preferences.json";
        writeFile(file, planted);
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        {
            // The same file must be believed before the change, so that a later refusal can only
            // come from what the case did.
            Preferences trusted(file);
            EXPECT_TRUE(trusted.contains("llm.server")) << c.label;
        }
        c.plant(folder, file);
        Preferences prefs(file);
        EXPECT_EQ(prefs.contains("llm.server"), c.believed) << c.label;
        if (c.believed) {
            // Opening is enough to close the modes; nothing has been written yet.
            EXPECT_EQ(permissionBits(folder), 0700u) << c.label;
            EXPECT_EQ(permissionBits(file), 0600u) << c.label;
        }
        // Opening never alters the content, whether it was believed or not.
        EXPECT_EQ(orvanta::platform::files::readFile(file), planted) << c.label;
        // A folder of ours is made private again and written; another's is never written.
        if (c.writeRefused) {
            // The folder belongs to someone else, so the save throws and the file stays as it was.
            // The checks further down need a successful save, hence the continue.
            EXPECT_ANY_THROW(prefs.setBool("x", true)) << c.label;
            EXPECT_EQ(orvanta::platform::files::readFile(file), planted) << c.label;
            continue;
        }
        // Even when the old values were ignored, our own folder can take a new file.
        EXPECT_NO_THROW(prefs.setBool("x", true)) << c.label;
        // What was there is either still in the file or kept aside, never lost.
        Preferences reread(file);
        // The new value reached the disk. The planted one is beside it if it was believed, else in
        // preferences.json.refused.
        EXPECT_TRUE(reread.boolean("x")) << c.label;
        if (c.believed) EXPECT_TRUE(reread.contains("llm.server")) << c.label;
        else EXPECT_EQ(orvanta::platform::files::readFile(fs::path(file).concat(".refused")), planted) << c.label;
    }
}

// The user's own settings, written with a common umask (0664): every value
// survives a change made by the program.
TEST(Preferences, TheUsersOwnFileOpenToTheGroupKeepsEverySettingAfterAChange) {
    TempDir dir;
    const fs::path folder = dir / "Orvanta";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const fs::path file = folder / "preferences.json";
    writeFile(file, R"({"orva.welcomeSeen":true,"orva.expert":true,"count":3})");
    // The mode is set outright as 0664, so the test does not depend on the umask it runs under.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write | fs::perms::others_read);
    {
        Preferences prefs(file);
        EXPECT_EQ(prefs.boolean("orva.expert"), true);
        // One change saves the whole set again, so a setting that was not loaded would vanish
        // here.
        prefs.setString("OrvantaDashboard", "frame");
    }
    Preferences reread(file);
    EXPECT_EQ(reread.boolean("orva.welcomeSeen"), true);
    EXPECT_EQ(reread.boolean("orva.expert"), true);
    EXPECT_EQ(reread.integer("count"), 3);
    EXPECT_EQ(reread.string("OrvantaDashboard"), "frame");
    EXPECT_EQ(permissionBits(file), 0600u);
}

TEST(Preferences, APipeOrHugeFileInPlaceOfTheSettingsIsNotReadAndStaleTemporariesGo) {
    TempDir dir;
    const fs::path pipe = dir / "pipe.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opening a pipe for reading normally blocks until a writer comes, so it is tried on another
    // thread where a hang can be noticed.
    auto opened = std::async(std::launch::async, [&] { return Preferences(pipe).contains("x"); });
    if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // A non-blocking open for writing succeeds only if a reader is waiting. Opening and
        // closing it releases that reader, so that get() below can return and the test fails
        // instead of hanging.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        ADD_FAILURE() << "reading the settings waited on a pipe";
    }
    EXPECT_FALSE(opened.get());

    const fs::path huge = dir / "huge.json";
    // Valid JSON padded with 9 MiB of spaces: only its size can be the reason for not reading it.
    writeFile(huge, "{\"x\":true" + std::string(std::size_t{9} << 20, ' ') + "}");
    EXPECT_FALSE(Preferences(huge).contains("x"));

    // Both names follow the pattern of a temporary for p.json, so age is all that tells them
    // apart.
    const fs::path stale = dir / ".p.json.tmp-0123456789abcdef";
    const fs::path fresh = dir / ".p.json.tmp-fedcba9876543210";
    writeFile(stale, "{");
    writeFile(fresh, "{");
    const auto hourAgo =
        std::chrono::duration_cast<std::chrono::seconds>((std::chrono::system_clock::now() - std::chrono::hours(1))
                                                             .time_since_epoch())
            .count();
    const struct timespec times[2] = {{hourAgo, 0}, {hourAgo, 0}};
    // Moves access and modification times back an hour, for the stale file only.
    ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), times, 0), 0);
    // Opening the settings does the clearing; no save is needed. A recent temporary stays, as it
    // could belong to a save still under way.
    Preferences prefs(dir / "p.json");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));
}

TEST(Preferences, ConcurrentReadersSeeWholeValues) {
    TempDir dir;
    Preferences prefs(dir / "p.json");
    prefs.setString("k", std::string(100, 'a'));
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<int> bad{0};
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop) {
                auto v = prefs.string("k");
                // Writes alternate between 100 and 200 characters, so a missing value or another
                // length means a reader saw a half-made change.
                if (!v || (v->size() != 100 && v->size() != 200)) ++bad;
            }
        });
    for (int i = 0; i < 50; ++i) prefs.setString("k", std::string(i % 2 ? 200 : 100, 'b'));
    // The writes are over; the readers must be stopped and joined before their count is final.
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(bad, 0);
}

namespace {

// A JSON array nested `levels` deep.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

}  // namespace

TEST(Preferences, ValuesNestedTooDeeplyAreLeftOutAndTheRestKept) {
    TempDir dir;
    auto file = dir / "p.json";
    // 63 levels under the file's object is the deepest value kept.
    const std::string original = R"({"orvanta.settings.v1":"{\"userName\":\"Claire\"}","bomb":)" + nested(80'000) +
                                 R"(,"flag":true,"deep":)" + nested(64) + R"(,"fine":)" + nested(63) + "}";
    // The file's own object is one level, so nested(63) reaches 64 in all and is kept, while
    // nested(64) reaches 65 and is dropped. The 80,000 levels would exhaust the stack of a simple
    // recursive reader.
    writeFile(file, original);
    {
        Preferences prefs(file);
        // Brackets inside a string are only text, so this value has no depth of its own.
        EXPECT_EQ(prefs.string("orvanta.settings.v1"), R"({"userName":"Claire"})");
        EXPECT_EQ(prefs.boolean("flag"), true);
        EXPECT_FALSE(prefs.contains("bomb"));
        EXPECT_FALSE(prefs.contains("deep"));
        EXPECT_EQ(prefs.jsonValue("fine"), nested(63));
        prefs.setBool("other", true);  // writing no longer overflows the stack
    }
    // The damaged file is kept aside; the file itself now reads whole.
    EXPECT_EQ(orvanta::platform::files::readFile(fs::path(file).concat(".corrupt")), original);
    // The save above wrote only the values that were kept, so this file has nothing left to drop.
    Preferences again(file);
    EXPECT_EQ(again.string("orvanta.settings.v1"), R"({"userName":"Claire"})");
    EXPECT_EQ(again.boolean("other"), true);
    EXPECT_FALSE(again.contains("bomb"));

    // Nesting that is not inside one of the file's values spoils the whole file.
    writeFile(file, nested(80'000));
    // The root is an array and not an object, so there are no separate values to rescue and the
    // store starts empty.
    Preferences array(file);
    EXPECT_FALSE(array.contains("other"));
    // The copy now holds the newer bad content, replacing the one set aside earlier in this test.
    EXPECT_EQ(orvanta::platform::files::readFile(fs::path(file).concat(".corrupt")), nested(80'000));

    EXPECT_THROW(array.setJson("deep", nested(64)), std::invalid_argument);
    // Objects count like arrays: one object around 63 arrays makes 64 levels, one too many for a
    // value.
    EXPECT_THROW(array.setJson("deep", R"({"a":)" + nested(63) + "}"), std::invalid_argument);
    // The two refusals leave the store usable, and the deepest permitted value survives the trip
    // to disk.
    array.setJson("fine", nested(63));
    EXPECT_EQ(Preferences(file).jsonValue("fine"), nested(63));
}

}  // namespace preferencesTests
