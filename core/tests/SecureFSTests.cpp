/*
 * Checks that SecureFS narrows real folders to 0700 and files to 0600, inside a temporary folder
 * made for each test. Starting modes are set with chmod after mkdir because the umask can remove
 * bits from the mode given to mkdir, which could leave nothing to tighten. Failures show as false
 * or as an empty result.
 */
#include "core/SecurityKit/SecureFS.hpp"

#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace secureFSTests {

using orvanta::SecureFS;
using orvanta::testing::permissionBits;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;

TEST(SecureFS, EnsurePrivateDirectoryCreatesAndTightens) {
    TempDir tmp;
    // None of the three levels exists yet, so a single call has to create them all.
    const auto nested = tmp / "a" / "b" / "c";
    EXPECT_TRUE(SecureFS::ensurePrivateDirectory(nested));
    EXPECT_EQ(permissionBits(nested), 0700u);
    EXPECT_EQ(permissionBits(tmp / "a"), 0700u);  // created parents are private too

    const auto open = tmp / "open";
    ::mkdir(open.c_str(), 0755);
    ::chmod(open.c_str(), 0755);
    // A folder that already exists is tightened, not merely accepted.
    EXPECT_TRUE(SecureFS::ensurePrivateDirectory(open));
    EXPECT_EQ(permissionBits(open), 0700u);

    writeFile(tmp / "file", "x");
    // A regular file in the way makes the call fail, whether it is the target itself or one of its
    // parents.
    EXPECT_FALSE(SecureFS::ensurePrivateDirectory(tmp / "file"));
    EXPECT_FALSE(SecureFS::ensurePrivateDirectory(tmp / "file" / "below"));
}

TEST(SecureFS, DataDirectoryAlsoTightensTheDataRoot) {
    TempDir tmp;
    const auto root = tmp / "root";
    ::mkdir(root.c_str(), 0755);
    ::chmod(root.c_str(), 0755);
    ScopedEnv dataDir("ORVA_DATA_DIR", root.string() + "/");  // trailing separator: the same folder

    SecureFS::ensurePrivateDataDirectory(root / "Calls");
    EXPECT_EQ(permissionBits(root / "Calls"), 0700u);
    EXPECT_EQ(permissionBits(root), 0700u);

    // Same starting mode and same call as above; the one difference is that ORVA_DATA_DIR does not
    // point here.
    const auto elsewhere = tmp / "elsewhere";
    ::mkdir(elsewhere.c_str(), 0755);
    ::chmod(elsewhere.c_str(), 0755);
    SecureFS::ensurePrivateDataDirectory(elsewhere / "Calls");
    EXPECT_EQ(permissionBits(elsewhere / "Calls"), 0700u);
    EXPECT_EQ(permissionBits(elsewhere), 0755u);  // not the data root: left alone
}

TEST(SecureFS, RestrictFileAndPermissions) {
    TempDir tmp;
    const auto file = tmp / "data.json";
    writeFile(file, "{}");
    ::chmod(file.c_str(), 0644);
    EXPECT_EQ(SecureFS::permissions(file), 0644u);
    EXPECT_TRUE(SecureFS::restrictFile(file));
    EXPECT_EQ(SecureFS::permissions(file), 0600u);

    // The failed call must not create the file either, as the next check finds no permissions to
    // read.
    EXPECT_FALSE(SecureFS::restrictFile(tmp / "missing"));
    EXPECT_FALSE(SecureFS::permissions(tmp / "missing"));
}

}  // namespace secureFSTests
