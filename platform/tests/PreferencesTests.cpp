#include <gtest/gtest.h>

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
    auto file = dir / "conf" / "preferences.json";
    {
        Preferences prefs(file);
        EXPECT_FALSE(prefs.contains("a"));
        prefs.setString("orvanta.settings.v1", R"({"x":1})");
        prefs.setBool("flag", true);
        prefs.setNumber("ratio", 0.25);
        prefs.setInteger("count", 7);
        prefs.setStringList("list", {"un", "deux"});
        prefs.setJson("obj", R"({"k":[1,2]})");
    }
    EXPECT_EQ(permissionBits(file), 0600u);
    EXPECT_EQ(permissionBits(file.parent_path()), 0700u);
    Preferences again(file);
    EXPECT_EQ(again.string("orvanta.settings.v1"), R"({"x":1})");
    EXPECT_EQ(again.boolean("flag"), true);
    EXPECT_EQ(again.number("ratio"), 0.25);
    EXPECT_EQ(again.integer("count"), 7);
    EXPECT_EQ(again.number("count"), 7.0);
    EXPECT_EQ(again.stringList("list"), (std::vector<std::string>{"un", "deux"}));
    EXPECT_EQ(again.jsonValue("obj"), R"({"k":[1,2]})");
    again.remove("flag");
    EXPECT_FALSE(Preferences(file).contains("flag"));
}

TEST(Preferences, WrongTypesReadAsMissing) {
    TempDir dir;
    Preferences prefs(dir / "p.json");
    prefs.setString("s", "text");
    prefs.setNumber("n", 1.5);
    EXPECT_FALSE(prefs.boolean("s"));
    EXPECT_FALSE(prefs.number("s"));
    EXPECT_FALSE(prefs.integer("n"));
    EXPECT_FALSE(prefs.string("n"));
    EXPECT_FALSE(prefs.stringList("s"));
    EXPECT_THROW(prefs.setJson("bad", "{not json"), std::invalid_argument);
}

TEST(Preferences, CorruptFileIsKeptAsideNotOverwritten) {
    TempDir dir;
    auto file = dir / "p.json";
    writeFile(file, "{ truncated");
    Preferences prefs(file);
    EXPECT_FALSE(prefs.contains("x"));
    prefs.setBool("x", true);
    EXPECT_EQ(orvanta::platform::files::readFile(fs::path(file).concat(".corrupt")), "{ truncated");
}

TEST(Preferences, FailedWriteKeepsOldValue) {
    TempDir dir;
    auto file = dir / "sub" / "p.json";
    Preferences prefs(file);
    prefs.setInteger("n", 1);
    // A plain file where the folder should be: the save fails even for root.
    fs::remove_all(dir / "sub");
    writeFile(dir / "sub", "in the way");
    EXPECT_ANY_THROW(prefs.setInteger("n", 2));
    EXPECT_EQ(prefs.integer("n"), 1);
}

TEST(Preferences, DefaultFileFollowsEnvironment) {
    {
        ScopedEnv cfg("ORVANTA_CONFIG_DIR", "/tmp/orv-cfg");
        EXPECT_EQ(Preferences::defaultFile(), fs::path("/tmp/orv-cfg/preferences.json"));
    }
    ScopedEnv cfg("ORVANTA_CONFIG_DIR", std::nullopt);
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/tmp/xdg");
        EXPECT_EQ(Preferences::defaultFile(), fs::path("/tmp/xdg/Orvanta/preferences.json"));
    }
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(Preferences::defaultFile(), fs::path("/home/someone/.config/Orvanta/preferences.json"));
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
                if (!v || (v->size() != 100 && v->size() != 200)) ++bad;
            }
        });
    for (int i = 0; i < 50; ++i) prefs.setString("k", std::string(i % 2 ? 200 : 100, 'b'));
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
    writeFile(file, original);
    {
        Preferences prefs(file);
        EXPECT_EQ(prefs.string("orvanta.settings.v1"), R"({"userName":"Claire"})");
        EXPECT_EQ(prefs.boolean("flag"), true);
        EXPECT_FALSE(prefs.contains("bomb"));
        EXPECT_FALSE(prefs.contains("deep"));
        EXPECT_EQ(prefs.jsonValue("fine"), nested(63));
        prefs.setBool("other", true);  // writing no longer overflows the stack
    }
    // The damaged file is kept aside; the file itself now reads whole.
    EXPECT_EQ(orvanta::platform::files::readFile(fs::path(file).concat(".corrupt")), original);
    Preferences again(file);
    EXPECT_EQ(again.string("orvanta.settings.v1"), R"({"userName":"Claire"})");
    EXPECT_EQ(again.boolean("other"), true);
    EXPECT_FALSE(again.contains("bomb"));

    // Nesting that is not inside one of the file's values spoils the whole file.
    writeFile(file, nested(80'000));
    Preferences array(file);
    EXPECT_FALSE(array.contains("other"));
    EXPECT_EQ(orvanta::platform::files::readFile(fs::path(file).concat(".corrupt")), nested(80'000));

    EXPECT_THROW(array.setJson("deep", nested(64)), std::invalid_argument);
    EXPECT_THROW(array.setJson("deep", R"({"a":)" + nested(63) + "}"), std::invalid_argument);
    array.setJson("fine", nested(63));
    EXPECT_EQ(Preferences(file).jsonValue("fine"), nested(63));
}

}  // namespace preferencesTests
