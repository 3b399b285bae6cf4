/*
 * Tests a watcher that reports what changed in a folder between two calls to take(). A batch names
 * the touched entries, says whether the listing itself changed, or sets everything when the caller
 * must look at the whole folder again. The first test applies one small change at a time and reads
 * the batch after it. The second replaces or removes the folder being watched, where a list of
 * names would no longer be reliable.
 */
#include "platform/Files/FolderChanges.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/tests/support/TempDir.hpp"

namespace folderChangesTests {

namespace fs = std::filesystem;
using orvanta::platform::files::FolderChanges;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;

namespace {

// Looks for the name anywhere in the batch, so the tests do not depend on the order of entries or
// on how many there are.
bool touched(const FolderChanges::Batch& batch, const std::string& name) {
    return std::find(batch.touched.begin(), batch.touched.end(), name) != batch.touched.end();
}

}  // namespace

TEST(FolderChanges, TellsWhichEntriesChangedSinceTheLastLook) {
    TempDir dir;
    const fs::path folder = dir / "Calls";
    fs::create_directories(folder);
    writeFile(folder / "a.json", "1");
    writeFile(folder / "b.json", "1");
    FolderChanges changes(folder);

    // Nothing is known before the first look, so it asks for a full one. The second look, with no
    // change in between, must be empty.
    const auto first = changes.take();
    EXPECT_TRUE(first.everything);
    EXPECT_TRUE(first.listing);
    EXPECT_TRUE(changes.watching());
    const auto quiet = changes.take();
    EXPECT_FALSE(quiet.everything);
    EXPECT_FALSE(quiet.listing);
    EXPECT_TRUE(quiet.touched.empty());

    // listing is true when a name appears or disappears, and false when an existing entry merely
    // changes its content or permissions.
    struct Case {
        const char* change;
        std::function<void()> apply;
        const char* name;
        bool listing;
    };
    // The rows run in order and build on one another: a.json is rewritten before it becomes
    // read-only, and d.json must be moved in before it can be moved out.
    const Case cases[] = {
        {"rewritten in place", [&] { writeFile(folder / "a.json", "22"); }, "a.json", false},
        {"permissions changed", [&] { fs::permissions(folder / "a.json", fs::perms::owner_read); }, "a.json", false},
        {"created", [&] { writeFile(folder / "c.json", "1"); }, "c.json", true},
        {"removed", [&] { fs::remove(folder / "b.json"); }, "b.json", true},
        {"renamed in",
         [&] {
             // Written outside the watched folder first, so the rename is the only event the
             // watcher can see.
             writeFile(dir / "d.json", "1");
             fs::rename(dir / "d.json", folder / "d.json");
         },
         "d.json", true},
        {"renamed out", [&] { fs::rename(folder / "d.json", dir / "d.json"); }, "d.json", true},
    };
    for (const Case& c : cases) {
        c.apply();
        const auto batch = changes.take();
        EXPECT_FALSE(batch.everything) << c.change;
        EXPECT_EQ(batch.listing, c.listing) << c.change;
        EXPECT_TRUE(touched(batch, c.name)) << c.change;
        // Taking a batch empties it, so the same change is not reported twice.
        EXPECT_TRUE(changes.take().touched.empty()) << c.change;
    }
}

TEST(FolderChanges, AFolderMovedReplacedOrGoneMeansLookingAtEverything) {
    TempDir dir;
    // Nested one level down so that the parent can be moved as well.
    const fs::path folder = dir / "data" / "Calls";
    fs::create_directories(folder);
    FolderChanges changes(folder);
    // Uses up the full look that comes first, so that a later one is caused by the case under
    // test.
    ASSERT_TRUE(changes.take().everything);

    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"folder moved away and another made",
         [&] {
             // The old folder lives on under another name. A watcher still attached to it would
             // miss what happens in the new one.
             fs::rename(folder, dir / "old");
             fs::create_directories(folder);
         }},
        {"parent moved away and another made",
         [&] {
             // Here the watched folder is not renamed itself, yet its path now leads to a
             // different folder.
             fs::rename(dir / "data", dir / "data.old");
             fs::create_directories(folder);
         }},
        {"folder removed and made again",
         [&] {
             fs::remove_all(folder);
             fs::create_directories(folder);
         }},
    };
    for (const auto& [change, apply] : cases) {
        // Clears what an earlier case moved aside, so the renames find their destination free.
        // Removing a path that does not exist is not an error.
        fs::remove_all(dir / "old");
        fs::remove_all(dir / "data.old");
        apply();
        EXPECT_TRUE(changes.take().everything) << change;
        // Watching the new folder from then on.
        writeFile(folder / "x.json", "1");
        const auto next = changes.take();
        EXPECT_FALSE(next.everything) << change;
        EXPECT_TRUE(touched(next, "x.json")) << change;
        // Removes the probe file and discards the resulting batch, so the next case starts with
        // nothing pending.
        fs::remove(folder / "x.json");
        changes.take();
    }

    // No folder: every look is a full one, until it is back.
    fs::remove_all(dir / "data");
    EXPECT_TRUE(changes.take().everything);
    // Asked twice because a full look is normally reported once. While the folder is missing it
    // has to be repeated.
    EXPECT_TRUE(changes.take().everything);
    EXPECT_FALSE(changes.watching());
    fs::create_directories(folder);
    // The return of the folder costs one more full look, since files may have arrived before
    // watching resumed. After that, quiet looks are possible again.
    EXPECT_TRUE(changes.take().everything);
    EXPECT_TRUE(changes.watching());
    EXPECT_FALSE(changes.take().everything);
}

}  // namespace folderChangesTests
