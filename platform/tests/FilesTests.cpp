#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/Files/Files.hpp"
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
    EXPECT_EQ(permissionBits(target), 0600u);

    files::writeAtomically(target, std::string(1 << 20, 'x'));
    EXPECT_EQ(files::readFile(target).size(), 1u << 20);
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1) << "temporary file left behind";
}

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
    EXPECT_EQ(entries, 1);
}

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
    EXPECT_EQ(permissionBits(dir / "a"), 0700u);
    EXPECT_EQ(permissionBits(deep), 0700u);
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
    fs::create_directory_symlink(dir / "outside", dir / "root" / "link-out");
    fs::create_directory(dir / "root" / "in");
    fs::create_directory_symlink(dir / "root" / "in", dir / "root" / "link-in");
    auto root = dir / "root";

    struct Case {
        std::string rel;
        bool ok;
    };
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

}  // namespace filesTests
