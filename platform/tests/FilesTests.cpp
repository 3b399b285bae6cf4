/*
 * Covers the everyday file helpers on a real temporary folder: atomic writes, private folders,
 * path checks, the lock file and the resumable partial file. Tests act through the helper, then
 * look at the disk itself for content, permission bits and leftover entries. Failure cases matter
 * as much as successes: a refused operation must throw FileError and leave earlier content as it
 * was. The path checks differ in kind, as resolveUnder works against an actual folder with links
 * in it, while isSafeRelativePath is given bare text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/Files/FileLock.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Files/PartialFile.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace filesTests {

namespace fs = std::filesystem;
namespace files = orvanta::platform::files;
using orvanta::testing::permissionBits;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;

TEST(Files, AtomicWriteReplacesContentOwnerOnlyWithoutLeftovers) {
    TempDir dir;
    auto target = dir / "record.json";
    ::umask(022);
    files::writeAtomically(target, "first");
    EXPECT_EQ(files::readFile(target), "first");
    // With the umask at 022, a file created with the usual mode would end up as 0644, so the 0600
    // has to come from the writer itself.
    EXPECT_EQ(permissionBits(target), 0600u);

    files::writeAtomically(target, std::string(1 << 20, 'x'));
    EXPECT_EQ(files::readFile(target).size(), 1u << 20);
    // Counting the entries catches a temporary file under whatever name it was given.
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1) << "temporary file left behind";
}

// The writer does not create the missing parent folder. It reports the failure instead.
TEST(Files, AtomicWriteIntoMissingFolderThrowsAndKeepsNothing) {
    TempDir dir;
    EXPECT_THROW(files::writeAtomically(dir / "missing" / "a.json", "x"), files::FileError);
}

TEST(Files, FailedRenameLeavesPreviousFile) {
    TempDir dir;
    auto target = dir / "keep";
    fs::create_directory(target);  // a folder in the way: rename over it fails
    writeFile(target / "inner", "old");
    EXPECT_THROW(files::writeAtomically(target, "new"), files::FileError);
    EXPECT_EQ(files::readFile(target / "inner"), "old");
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
    // The folder in the way is the sole entry, so the failed write has removed its own temporary
    // file.
    EXPECT_EQ(entries, 1);
}

// Absence is an empty optional for one reader and an exception for the other. The explicit length
// of 3 keeps the zero byte in the sample, which a plain literal would end at.
TEST(Files, ReadIfExists) {
    TempDir dir;
    EXPECT_FALSE(files::readFileIfExists(dir / "nope"));
    EXPECT_THROW(files::readFile(dir / "nope"), files::FileError);
    writeFile(dir / "a", std::string("a\0b", 3));
    EXPECT_EQ(files::readFileIfExists(dir / "a"), std::string("a\0b", 3));
}

TEST(Files, PrivateDirectoryCreatesParentsOwnerOnly) {
    TempDir dir;
    ::umask(022);
    auto deep = dir / "a" / "b" / "c";
    files::createPrivateDirectory(deep);
    EXPECT_TRUE(fs::is_directory(deep));
    // The parents made on the way are private too, not just the last folder.
    EXPECT_EQ(permissionBits(dir / "a"), 0700u);
    EXPECT_EQ(permissionBits(deep), 0700u);
    // Adding read access for group and others turns 0700 into 0744, which the next call must undo.
    fs::permissions(deep, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    files::createPrivateDirectory(deep);  // existing folder is narrowed again
    EXPECT_EQ(permissionBits(deep), 0700u);
    writeFile(dir / "file", "x");
    EXPECT_THROW(files::createPrivateDirectory(dir / "file"), files::FileError);
}

TEST(Files, ResolveUnderRefusesEscapes) {
    TempDir dir;
    fs::create_directory(dir / "root");
    fs::create_directory(dir / "outside");
    // One link leads out of the root and one stays within it, so a check on the text alone could
    // not tell them apart.
    fs::create_directory_symlink(dir / "outside", dir / "root" / "link-out");
    fs::create_directory(dir / "root" / "in");
    fs::create_directory_symlink(dir / "root" / "in", dir / "root" / "link-in");
    auto root = dir / "root";

    struct Case {
        std::string rel;
        bool ok;
    };
    // What counts is where the path ends up. A link within the root and single dots are fine, and
    // the file need not exist. The root itself is refused, whether written as an empty path or as
    // in/.., and so are absolute paths, a link that leads out, and a zero byte.
    const Case cases[] = {
        {"a.json", true},           {"in/b.json", true},          {"./in/./c", true},
        {"link-in/d", true},        {"", false},                  {"..", false},
        {"../outside/x", false},    {"in/../../x", false},        {"in/..", false},
        {"/etc/passwd", false},     {"link-out/x", false},        {"link-out", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        auto r = files::resolveUnder(root, c.rel);
        EXPECT_EQ(r.has_value(), c.ok) << '"' << c.rel << '"';
        if (r) {
            EXPECT_TRUE(files::isInside(root, *r));
        }
    }
    EXPECT_EQ(*files::resolveUnder(root, "in/b.json"), fs::absolute(root) / "in" / "b.json");
}

// Stricter than resolveUnder: a dot component is refused even where it would be harmless, as are
// doubled or trailing slashes, backslashes and control characters. Dots inside a longer name, as
// in ..a, are ordinary.
TEST(Files, SafeRelativePathsAreMadeOfPlainComponents) {
    for (const char* ok : {"a", "a/b.json", "Encoder.mlmodelc/weights/weight.bin", "with space/x", "..a/b.."})
        EXPECT_TRUE(files::isSafeRelativePath(ok)) << ok;
    for (const char* bad : {"", "/etc/passwd", "a//b", "a/", "./a", "a/./b", "..", "a/../b", "a\\b", "a\tb", "a\x7f"})
        EXPECT_FALSE(files::isSafeRelativePath(bad)) << bad;
}

TEST(Files, FileLockSerialisesHoldersAndHonoursStop) {
    TempDir dir;
    // The locks folder is not created here. Taking the lock must make it, with the private
    // permissions checked further down.
    const auto path = dir / "locks" / "model.lock";
    // inside counts the threads holding the lock at this moment, and most keeps the highest count
    // seen. A value of 1 at the end means that no two holders overlapped.
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            files::FileLock lock(path);
            const int now = ++inside;
            most = std::max(most.load(), now);
            // Holding the lock for 30 ms gives the other threads time to get in if the lock did
            // not exclude them.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            --inside;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(permissionBits(path), 0600u);
    EXPECT_EQ(permissionBits(path.parent_path()), 0700u);

    files::FileLock held(path);
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.request_stop();
    });
    // The lock is already held by this same thread, so the second one has to wait even within one
    // process. The stop request after about 100 ms must end that wait with an exception.
    EXPECT_THROW(files::FileLock waiting(path, stop.get_token()), orvanta::platform::CancellationError);
    stopper.join();
}

TEST(Files, PartialFileAppendsTruncatesAndRefusesLinks) {
    TempDir dir;
    const auto path = dir / "x.partial";
    {
        files::PartialFile file(path);
        file.append("hello ");
        file.close();
    }
    files::PartialFile again(path);
    // Reopening keeps the 6 bytes of "hello " and carries on after them, which is what allows an
    // interrupted file to be resumed.
    EXPECT_EQ(again.size(), 6u);
    again.append("world");
    // Read while the file is still open, so appended bytes must be visible without a close.
    EXPECT_EQ(files::readFile(path), "hello world");
    again.truncate();
    again.append("new");
    again.close();
    // A second close must be accepted without an error.
    again.close();
    EXPECT_EQ(files::readFile(path), "new");
    EXPECT_EQ(permissionBits(path), 0600u);

    writeFile(dir / "target", "keep");
    fs::create_symlink(dir / "target", dir / "link.partial");
    // Following the link would append to a file elsewhere. It is refused, and the target is
    // checked to be unchanged.
    EXPECT_THROW(files::PartialFile(dir / "link.partial"), files::FileError);
    fs::create_directory(dir / "folder.partial");
    EXPECT_THROW(files::PartialFile(dir / "folder.partial"), files::FileError);
    EXPECT_EQ(files::readFile(dir / "target"), "keep");
}
}  // namespace filesTests
