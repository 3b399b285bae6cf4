/*
 * Exercises the defensive side of the file helpers: bounded reads that accept regular files alone,
 * ownership checks, and the sweep of temporary files left by an interrupted write. The tests build
 * real pipes, links, sparse files and foreign-owned entries in a temporary folder, then compare
 * the helper's answer with a table or a direct expectation. Entries are given an old modification
 * time where age decides the outcome. The two tests that give files to another user need root and
 * are skipped otherwise.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace filesSafetyTests {

namespace fs = std::filesystem;
namespace files = orvanta::platform::files;
using files::ReadRefusal;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;

// Sets access and modification times to now minus the age, in whole seconds. Links are not
// followed, so ageing a link changes the link itself and leaves its target's times alone.
void makeOld(const fs::path& path, std::chrono::seconds age) {
    const auto when = std::chrono::system_clock::now() - age;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    const struct timespec times[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(FilesSafety, ReadsOnlyRegularFilesWithinTheLimitAndNeverBlocks) {
    TempDir dir;
    writeFile(dir / "small.json", "{\"a\":1}");
    // Exactly as long as the 64-byte limit used below, to pin the boundary: a limit of 64 accepts
    // it and a limit of 63 refuses it.
    writeFile(dir / "exact.json", std::string(64, 'x'));
    // A large sparse file: refused from its size, never read.
    {
        const int fd = ::open((dir / "huge.json").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // Extends the file to 1 GiB without writing data, far above the 16 MiB limit it is read
        // with.
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
        ::close(fd);
    }
    ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.json");
    fs::create_symlink(dir / "small.json", dir / "link.json");
    fs::create_symlink(dir / "pipe.json", dir / "pipelink.json");
    writeFile(dir / "shared.json", "{}");
    // Write access for others is enough to fail the ownership rule, even though the file still
    // belongs to this user.
    fs::permissions(dir / "shared.json", fs::perms::others_write, fs::perm_options::add);

    // One read and its expected outcome. No bytes are expected with a refusal, which is distinct
    // from an empty string.
    struct Case {
        const char* name;
        files::ReadRules rules;
        ReadRefusal refusal;
        std::optional<std::string> bytes;
    };
    // The same files are read under three sets of rules. With the limit alone, a link is refused
    // and the owner is not looked at. The second set follows links, and the third also demands a
    // file that this user alone controls.
    const files::ReadRules plain(64);
    const files::ReadRules follow(64, files::Links::follow);
    const files::ReadRules owned(64, files::Links::follow, files::Owner::thisUserAlone);
    // A link refused by the rules reports notRegular, like a pipe or a folder. When links are
    // followed, the type of the target decides: link.json is read, while pipelink.json is still
    // refused.
    const std::vector<Case> cases = {
        {"small.json", plain, ReadRefusal::none, "{\"a\":1}"},
        {"exact.json", plain, ReadRefusal::none, std::string(64, 'x')},
        {"exact.json", files::ReadRules(63), ReadRefusal::tooLarge, std::nullopt},
        {"huge.json", files::ReadRules(16u << 20), ReadRefusal::tooLarge, std::nullopt},
        {"missing.json", plain, ReadRefusal::missing, std::nullopt},
        {"pipe.json", plain, ReadRefusal::notRegular, std::nullopt},
        {"pipe.json", follow, ReadRefusal::notRegular, std::nullopt},
        {"pipelink.json", follow, ReadRefusal::notRegular, std::nullopt},
        {"folder.json", plain, ReadRefusal::notRegular, std::nullopt},
        {"link.json", plain, ReadRefusal::notRegular, std::nullopt},
        {"link.json", follow, ReadRefusal::none, "{\"a\":1}"},
        {"small.json", owned, ReadRefusal::none, "{\"a\":1}"},
        {"shared.json", plain, ReadRefusal::none, "{}"},
        {"shared.json", owned, ReadRefusal::notOurs, std::nullopt},
    };
    for (const Case& c : cases) {
        // A blocking open of the pipe would hang here, with no writer ever coming.
        const files::SafeRead read = files::readRegularFile(dir / c.name, c.rules);
        EXPECT_EQ(read.refusal, c.refusal) << c.name << " limit " << c.rules.maxBytes;
        EXPECT_EQ(read.bytes, c.bytes) << c.name;
    }
}

// The plain whole-file reader never waits for a writer that may never come.
TEST(FilesSafety, ThePlainReaderDoesNotWaitOnAPipe) {
    TempDir dir;
    const fs::path pipe = dir / "pipe.json";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The read runs on another thread, so a reader stuck on the pipe becomes a test failure
    // instead of a hang.
    auto read = std::async(std::launch::async, [&] { return files::readFileIfExists(pipe); });
    if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Opening and closing the writing end lets a stuck reader reach end of file. Without it,
        // get() and the future's destructor would wait forever. O_NONBLOCK keeps this open from
        // waiting in its turn when nobody is reading.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        ADD_FAILURE() << "the read waited on a pipe";
    }
    // The pipe exists, so the result is an empty string and not the empty optional that stands for
    // a missing file.
    EXPECT_EQ(read.get(), std::string());
}

// Root could read these files regardless of their permissions, so a refusal here can come from the
// ownership rule alone.
TEST(FilesSafety, RefusesFilesAndFoldersOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to give a file away";
    TempDir dir;
    writeFile(dir / "theirs.json", "{}");
    ASSERT_EQ(::chown((dir / "theirs.json").c_str(), 65534, 65534), 0);
    fs::create_directory(dir / "their-folder");
    ASSERT_EQ(::chown((dir / "their-folder").c_str(), 65534, 65534), 0);
    fs::create_directory(dir / "open-folder");
    // This folder keeps its owner but is open to everyone, which is enough to fail the check.
    fs::permissions(dir / "open-folder", fs::perms::all);

    const files::ReadRules oursAlone(64, files::Links::refuse, files::Owner::thisUserAlone);
    EXPECT_EQ(files::readRegularFile(dir / "theirs.json", oursAlone).refusal, ReadRefusal::notOurs);
    // The same file is readable without the owner rule, which shows that nothing else about it
    // causes the refusal above.
    EXPECT_EQ(files::readRegularFile(dir / "theirs.json", files::ReadRules(64)).bytes, "{}");
    EXPECT_FALSE(files::isOursAlone(dir / "theirs.json"));
    EXPECT_FALSE(files::isOursAlone(dir / "their-folder"));
    EXPECT_FALSE(files::isOursAlone(dir / "open-folder"));
    EXPECT_FALSE(files::isOursAlone(dir / "missing"));
    EXPECT_TRUE(files::isOursAlone(dir.path()));
}

TEST(FilesSafety, RemovesOnlyStaleTemporaryFilesOfAnInterruptedWrite) {
    TempDir dir;
    const auto hour = std::chrono::hours(1);
    // A name, the way to create it, and whether the sweep should delete it.
    struct Entry {
        std::string name;
        std::function<void(const fs::path&)> make;
        bool removed;
    };
    const auto file = [](const fs::path& p) { writeFile(p, "partial"); };
    // An hour is old enough to count as abandoned. The files made without this step have a fresh
    // time and must stay.
    const auto oldFile = [&](const fs::path& p) {
        file(p);
        makeOld(p, hour);
    };
    // The names to remove have a leading dot, a non-empty name, then .tmp- and exactly 16
    // lower-case hexadecimal digits at the very end. The near misses break one part each:
    // capitals, 15 digits, 17 digits, no leading dot, an empty name, or a suffix after the digits.
    // They are aged too, so their name alone protects them.
    const std::vector<Entry> entries = {
        {".preferences.json.tmp-0123456789abcdef", oldFile, true},
        {".5F1C0A4E-0000-4000-8000-000000000001.json.tmp-fedcba9876543210", oldFile, true},
        // A writer may still be busy with a recent one.
        {".recent.json.tmp-0123456789abcdef", file, false},
        // Not the exact pattern.
        {".a.json.tmp-0123456789ABCDEF", oldFile, false},
        {".a.json.tmp-0123456789abcde", oldFile, false},
        {".a.json.tmp-0123456789abcdef0", oldFile, false},
        {"a.json.tmp-0123456789abcdef", oldFile, false},
        {"..tmp-0123456789abcdef", oldFile, false},
        {".a.json.tmp-0123456789abcdef.json", oldFile, false},
        {"kept.json", oldFile, false},
        // Only regular files.
        {".dir.json.tmp-0123456789abcdef",
         [&](const fs::path& p) {
             // The name matches and the age is right, so the type is the only reason left to keep
             // this entry. The link and the pipe below work the same way.
             fs::create_directory(p);
             makeOld(p, hour);
         },
         false},
        {".link.json.tmp-0123456789abcdef",
         [&](const fs::path& p) {
             // The target is an entry made earlier in the table, so the link is not dangling and
             // leads to an old regular file. The sweep must judge the link itself.
             fs::create_symlink(dir / "kept.json", p);
             makeOld(p, hour);
         },
         false},
        {".pipe.json.tmp-0123456789abcdef",
         [&](const fs::path& p) {
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
             makeOld(p, hour);
         },
         false},
    };
    for (const Entry& e : entries) e.make(dir / e.name);

    // The count is taken from the table, so it follows when a row is added. With the present rows
    // it is 2.
    std::size_t expected = 0;
    for (const Entry& e : entries) expected += e.removed ? 1 : 0;
    EXPECT_EQ(files::removeStaleTemporaryFiles(dir.path()), expected);
    // symlink_status looks at the link and not its target, so a removed link would be noticed even
    // while kept.json exists.
    for (const Entry& e : entries)
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / e.name)), !e.removed) << e.name;
    // A missing folder counts as nothing to remove and does not throw.
    EXPECT_EQ(files::removeStaleTemporaryFiles(dir / "missing"), 0u);
}

// The name and the age both qualify, and root would be able to delete the file, so its owner is
// the only thing that saves it.
TEST(FilesSafety, LeavesAnotherUsersTemporaryFiles) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to give a file away";
    TempDir dir;
    const fs::path theirs = dir / ".x.json.tmp-0123456789abcdef";
    writeFile(theirs, "partial");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    makeOld(theirs, std::chrono::hours(1));
    EXPECT_EQ(files::removeStaleTemporaryFiles(dir.path()), 0u);
    EXPECT_TRUE(fs::exists(theirs));
}

}  // namespace filesSafetyTests
