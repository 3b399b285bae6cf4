/*
 * Exercises a store that keeps calls as JSON files in one folder, checking what reaches the disk
 * as well as what the store returns. The fixture tests start from a fresh temporary root with a
 * store built on a folder below it, then save, list, load, search, prune or delete through that
 * store. Many of them also write, rename or damage files directly, since the store has to answer
 * from the files as they are now and not from what it remembers. Expected listings are either
 * spelled out by id or computed by a plain rereading of the folder, and expected search results
 * come from a plain search over the store's own listing. Record dates hang on one fixed instant,
 * while file modification times come from the real clock unless a test sets them.
 */
#include "core/PostCall/CallStore.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace callStoreTests {

using namespace std::chrono;
namespace fs = std::filesystem;
using orvanta::CallLine;
using orvanta::CallRecord;
using orvanta::CallStore;
using orvanta::Speaker;
using orvanta::platform::Uuid;
using orvanta::testing::permissionBits;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;

namespace {

// Noon UTC on a fixed day. Prune takes its "now" as an argument, so the retention tests can pass
// this instant and give the same result on any day.
const system_clock::time_point kNow = sys_days{year{2025} / March / 5} + hours{12};

// Builds a valid record with a new random id, so two calls with equal arguments still get separate
// files. Optional fields stay unset, and tests that need them fill them in afterwards.
CallRecord call(system_clock::time_point startedAt, std::string text = "Bonjour") {
    CallRecord r;
    r.id = Uuid::random();
    r.startedAt = startedAt;
    r.duration = 60;
    r.lines = {CallLine{Speaker::other, std::move(text), 1.5}};
    r.contactEmail = "alice@acme.example";
    return r;
}

std::vector<Uuid> ids(const std::vector<CallRecord>& records) {
    std::vector<Uuid> out;
    for (const auto& r : records) out.push_back(r.id);
    return out;
}

// Takes in hidden files and sub-folders too, so a leftover temporary file shows up in a
// comparison. The set removes any dependence on the order in which the folder yields its entries.
std::set<std::string> fileNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// File times use their own clock, whose epoch may differ from the system clock's, hence the
// conversion.
void setModificationTime(const fs::path& file, system_clock::time_point when) {
    fs::last_write_time(file, std::chrono::file_clock::from_sys(when));
}

// Members are built in the order declared and destroyed in reverse: the folder path needs the
// root, and the store needs the path. Building the store already creates the folder, which the
// tests rely on when they write files into it before any save.
class CallStoreTest : public ::testing::Test {
protected:
    TempDir root;
    fs::path folder = root / "data" / "Calls";
    CallStore store{folder};
};

}  // namespace

TEST_F(CallStoreTest, SavesOneOwnerOnlyCompactFilePerCall) {
    EXPECT_EQ(store.directory(), folder);
    // Nothing has been saved yet, so this mode comes from the constructor alone.
    EXPECT_EQ(permissionBits(folder), 0700u);

    const CallRecord record = call(kNow, "Envoyez-moi la note / le devis");
    ASSERT_TRUE(store.save(record));
    const fs::path file = folder / (record.id.toString() + ".json");
    EXPECT_EQ(fileNames(folder), std::set<std::string>{record.id.toString() + ".json"});
    EXPECT_EQ(permissionBits(file), 0600u);

    const std::string text = orvanta::platform::files::readFile(file);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // Pins the start of the text: no spaces around the punctuation, and contactEmail ahead of
    // duration. Another test cuts the contact field out by its exact text and relies on this form.
    EXPECT_TRUE(text.starts_with(R"({"contactEmail":"alice@acme.example","duration":)")) << text;
    // A slash is written as \/ in the file, and the load below must turn it back into a plain
    // slash.
    EXPECT_NE(text.find(R"(note \/ le devis)"), std::string::npos);
    EXPECT_EQ(store.load(record.id), record);
}

// What a save cut between write and rename leaves goes at the next start,
// unless a writer may still be busy with it.
TEST_F(CallStoreTest, ANewStoreRemovesTemporaryFilesOfInterruptedSaves) {
    const CallRecord kept = call(kNow);
    ASSERT_TRUE(store.save(kept));
    // Temporary files are hidden and end in ".json.tmp-" plus a suffix, so their extension is not
    // ".json" and listings pass them by.
    const std::string stale = "." + Uuid::random().toString() + ".json.tmp-0123456789abcdef";
    const std::string fresh = "." + Uuid::random().toString() + ".json.tmp-fedcba9876543210";
    writeFile(folder / stale, R"({"contactEmail":)");
    writeFile(folder / fresh, R"({"contactEmail":)");
    // Only age separates the two leftovers: this one is ten minutes old, the other was written a
    // moment ago. The real clock is needed here because the constructor is given no time to
    // compare with.
    setModificationTime(folder / stale, system_clock::now() - minutes(10));

    // The fixture's store was built before the leftovers existed, so a second one on the same
    // folder is needed to run the clean-up.
    CallStore next(folder);
    EXPECT_EQ(fileNames(folder), (std::set<std::string>{kept.id.toString() + ".json", fresh}));
    EXPECT_EQ(ids(next.list(10)), std::vector<Uuid>{kept.id});
}

TEST_F(CallStoreTest, SavingAgainReplacesTheFile) {
    CallRecord record = call(kNow);
    ASSERT_TRUE(store.save(record));
    record.contactEmail = "bob@acme.example";
    record.mailOpenedAt = kNow + hours(1);
    ASSERT_TRUE(store.save(record));
    EXPECT_EQ(fileNames(folder).size(), 1u);
    EXPECT_EQ(store.load(record.id), record);
}

TEST_F(CallStoreTest, AFailedSaveLeavesTheEarlierFile) {
    CallRecord record = call(kNow);
    ASSERT_TRUE(store.save(record));
    CallRecord broken = record;
    // JSON has no way to write NaN, so the record cannot be encoded and the save must fail with
    // the earlier file untouched.
    broken.duration = std::nan("");
    EXPECT_FALSE(store.save(broken));
    EXPECT_EQ(store.load(record.id), record);
    EXPECT_EQ(fileNames(folder).size(), 1u);  // no temporary file left behind

    // A folder that has gone away makes saves fail instead of throwing.
    CallStore gone(root / "gone");
    // The constructor made this folder, so it has to be removed afterwards to reach the failure.
    fs::remove_all(root / "gone");
    EXPECT_FALSE(gone.save(record));
    EXPECT_TRUE(gone.list(10).empty());
}

TEST_F(CallStoreTest, TheSampleCallIsNeverWritten) {
    CallRecord record = call(kNow);
    record.isSample = true;
    // Saving a sample reports success although nothing is written, so callers cannot take true as
    // proof that a file exists. Only a flag that is set and true has this effect: false and unset
    // are both written below.
    EXPECT_TRUE(store.save(record));
    EXPECT_TRUE(fileNames(folder).empty());
    record.isSample = false;
    EXPECT_TRUE(store.save(record));
    record.isSample.reset();
    EXPECT_TRUE(store.save(record));
    EXPECT_EQ(store.load(record.id), record);
}

TEST_F(CallStoreTest, LoadGivesNothingForMissingOrUnreadableFiles) {
    const Uuid missing = Uuid::random();
    EXPECT_FALSE(store.load(missing));

    const Uuid invalid = Uuid::random();
    writeFile(folder / (invalid.toString() + ".json"), "{not json");
    EXPECT_FALSE(store.load(invalid));

    CallRecord record = call(kNow);
    ASSERT_TRUE(store.save(record));
    const fs::path file = folder / (record.id.toString() + ".json");
    std::string text = orvanta::platform::files::readFile(file);
    // The trailing comma goes too, so what remains is valid JSON that lacks one required field.
    // The load must therefore fail on the missing field and not on the syntax.
    const std::string contact = R"("contactEmail":"alice@acme.example",)";
    text.replace(text.find(contact), contact.size(), "");
    writeFile(file, text);
    EXPECT_FALSE(store.load(record.id));
}

TEST_F(CallStoreTest, ListsReadableCallsNewestFirst) {
    const CallRecord today = call(kNow), yesterday = call(kNow - hours(24)), lastWeek = call(kNow - hours(24 * 7));
    // Saved in neither date order, so the sorted result cannot come from the order of saving.
    for (const auto* r : {&yesterday, &lastWeek, &today}) ASSERT_TRUE(store.save(*r));

    // Beside them: invalid JSON, an upper-case extension, a text file, a
    // leftover temporary file of an interrupted write, and a sub-folder.
    writeFile(folder / "broken.json", "{\"id\":");
    // The content is a valid call, so only the upper-case extension can keep it out of the
    // listing.
    writeFile(folder / (Uuid::random().toString() + ".JSON"), *orvanta::encodeCallRecord(call(kNow)));
    writeFile(folder / "notes.txt", "bonjour");
    // Dated an hour after today's call: if it were read, it would come first and upset the
    // expected order.
    writeFile(folder / ("." + today.id.toString() + ".json.tmp-0123456789abcdef"),
              *orvanta::encodeCallRecord(call(kNow + hours(1))));
    // A folder whose name ends in ".json" must be passed over, so the name alone is not enough to
    // count as a call.
    fs::create_directory(folder / "old.json");

    EXPECT_EQ(ids(store.list(50)), (std::vector<Uuid>{today.id, yesterday.id, lastWeek.id}));
    EXPECT_EQ(ids(store.list(2)), (std::vector<Uuid>{today.id, yesterday.id}));
    EXPECT_TRUE(store.list(0).empty());
    EXPECT_TRUE(store.list(-5).empty());

    // Any name with the .json extension is read, hidden ones included.
    writeFile(folder / ".copie.json", *orvanta::encodeCallRecord(lastWeek));
    // The copy carries the same id as lastWeek and is still counted, giving 3 + 1 = 4: a listing
    // does not merge records by id.
    EXPECT_EQ(store.list(50).size(), 4u);
}

TEST_F(CallStoreTest, CallsWithTheSameStartAreAllListed) {
    const CallRecord a = call(kNow), b = call(kNow), older = call(kNow - seconds(1));
    for (const auto* r : {&a, &older, &b}) ASSERT_TRUE(store.save(*r));
    const auto listed = ids(store.list(10));
    ASSERT_EQ(listed.size(), 3u);
    // The order of two calls with the same start depends on the folder, so the first two are
    // compared as a set; only the older call has a fixed place.
    EXPECT_EQ(std::set<Uuid>(listed.begin(), listed.begin() + 2), (std::set<Uuid>{a.id, b.id}));
    EXPECT_EQ(listed[2], older.id);
}

TEST_F(CallStoreTest, ACallWithAMalformedOptionalFieldStaysListed) {
    CallRecord record = call(kNow);
    ASSERT_TRUE(store.save(record));
    const fs::path file = folder / (record.id.toString() + ".json");
    std::string text = orvanta::platform::files::readFile(file);
    // Position 1 is just after the opening brace. The word is no valid value for this field, so
    // decoding drops the field and the result equals the original record, where it was never set.
    text.insert(1, R"("sentToCRM":"hier",)");
    writeFile(file, text);
    EXPECT_EQ(store.list(10), std::vector<CallRecord>{record});
}

TEST_F(CallStoreTest, PruneRemovesCallsOlderThanTheRetention) {
    // With 30 days of retention the limit is kNow minus 30 days. This call lies one second beyond
    // it and goes, while the next one lies exactly on it and stays.
    const CallRecord justOver = call(kNow - hours(24 * 30) - seconds(1));
    const CallRecord exactly = call(kNow - hours(24 * 30));
    const CallRecord recent = call(kNow - hours(24));
    const CallRecord ancient = call(kNow - hours(24 * 400));
    for (const auto* r : {&justOver, &exactly, &recent, &ancient}) ASSERT_TRUE(store.save(*r));

    // Zero or negative days mean that nothing is pruned, not that everything is.
    for (std::int64_t days : {0, -3}) EXPECT_EQ(store.prune(days, kNow), 0) << days;
    EXPECT_EQ(store.list(10).size(), 4u);
    // This many days is 8.64e16 seconds, or 8.64e22 microseconds, far above the 9.2e18 that a
    // signed 64-bit count can hold. Plain date arithmetic would overflow and could wrap into a
    // limit that deletes calls.
    EXPECT_EQ(store.prune(1'000'000'000'000, kNow), 0);  // a retention longer than any date

    // The two removed are justOver and ancient. The second run below finds nothing more, so
    // pruning can be repeated freely.
    EXPECT_EQ(store.prune(30, kNow), 2);
    EXPECT_EQ(ids(store.list(10)), (std::vector<Uuid>{recent.id, exactly.id}));
    EXPECT_EQ(store.prune(30, kNow), 0);
}

TEST_F(CallStoreTest, PruneJudgesUndecodableFilesByTheirDate) {
    const fs::path fresh = folder / "fresh.json", stale = folder / "stale.json", other = folder / "stale.txt";
    // None of these files can be decoded, so there is no start date to go by and the modification
    // time decides: 29 days is kept, 31 days goes. The .txt file is just as old but stays because
    // of its extension.
    for (const auto& file : {fresh, stale, other}) writeFile(file, "{\"id\":");
    setModificationTime(fresh, kNow - hours(24 * 29));
    setModificationTime(stale, kNow - hours(24 * 31));
    setModificationTime(other, kNow - hours(24 * 31));

    EXPECT_EQ(store.prune(30, kNow), 1);
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(other));
}

TEST_F(CallStoreTest, DeleteOneOrAll) {
    const CallRecord a = call(kNow), b = call(kNow - hours(1));
    ASSERT_TRUE(store.save(a));
    ASSERT_TRUE(store.save(b));
    // Deleting an id that has no file is not an error.
    EXPECT_NO_THROW(store.deleteCall(Uuid::random()));
    store.deleteCall(a.id);
    EXPECT_FALSE(store.load(a.id));
    EXPECT_EQ(ids(store.list(10)), std::vector<Uuid>{b.id});

    writeFile(folder / "broken.json", "nope");
    writeFile(folder / "keep.txt", "x");
    writeFile(folder / "keep.JSON", "x");
    store.deleteAll();
    // Deletion goes by the exact lower-case extension and not by content: the undecodable
    // broken.json is gone, while keep.JSON stays.
    EXPECT_EQ(fileNames(folder), (std::set<std::string>{"keep.txt", "keep.JSON"}));

    CallStore gone(root / "gone");
    fs::remove_all(root / "gone");
    EXPECT_NO_THROW(gone.deleteAll());
}

TEST(CallStore, DefaultDirectoryIsCallsUnderTheDataRoot) {
    TempDir root;
    orvanta::testing::ScopedEnv dataDir("ORVA_DATA_DIR", (root / "Orvanta").string());
    EXPECT_EQ(CallStore::defaultDirectory(), root / "Orvanta" / "Calls");
    fs::create_directories(root / "Orvanta");
    // Opens the data root to everyone first, so that the 0700 checked below can only come from the
    // store's constructor.
    fs::permissions(root / "Orvanta", fs::perms::all);
    CallStore store(CallStore::defaultDirectory());
    EXPECT_EQ(permissionBits(root / "Orvanta" / "Calls"), 0700u);
    EXPECT_EQ(permissionBits(root / "Orvanta"), 0700u);  // the data root is tightened too
}

TEST_F(CallStoreTest, ConcurrentSavesListsAndLoadsSeeWholeFiles) {
    std::vector<CallRecord> records;
    // Long texts of one repeated letter make a cut file easy to notice: a listed call must have
    // exactly 2000 characters. The letter wraps round after 26 calls.
    for (int i = 0; i < 40; ++i)
        records.push_back(call(kNow - minutes(i), std::string(2000, static_cast<char>('a' + i % 26))));
    std::atomic<bool> sawBroken{false};
    {
        // The threads join when this vector is destroyed at the end of the inner block, so the
        // checks after it run once all writers and readers have finished.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                // Each writer takes every fourth record from its own offset, so the 40 records
                // split into ten per thread and no two writers touch the same file.
                for (std::size_t i = static_cast<std::size_t>(t); i < records.size(); i += 4) {
                    if (!store.save(records[i])) sawBroken = true;
                    // The second save replaces a file that readers may have open or be about to
                    // open, which is the moment when a partial file could be seen.
                    CallRecord changed = records[i];
                    changed.mailOpenedAt = kNow;
                    if (!store.save(changed)) sawBroken = true;
                }
            });
        threads.emplace_back([&] {
            for (int n = 0; n < 20; ++n)
                for (const auto& r : store.list(500))
                    if (r.lines.size() != 1 || r.lines[0].text.size() != 2000) sawBroken = true;
        });
        // A reader outside the store, without its lock, never meets a partial file either.
        threads.emplace_back([&] {
            for (int n = 0; n < 20; ++n)
                for (const auto& entry : fs::directory_iterator(folder)) {
                    // Temporary files of saves under way end in ".tmp-…" and are skipped, as they
                    // may rightly be incomplete.
                    if (entry.path().extension() != ".json") continue;
                    const auto text = orvanta::platform::files::readFileIfExists(entry.path());
                    if (text && !orvanta::decodeCallRecord(*text)) sawBroken = true;
                }
        });
    }
    EXPECT_FALSE(sawBroken);
    const auto listed = store.list(500);
    ASSERT_EQ(listed.size(), records.size());
    for (const auto& r : listed) EXPECT_EQ(r.mailOpenedAt, kNow);
}

namespace {

// What a listing must give: every ".json" file of the folder read afresh, in
// folder order, the readable ones sorted newest first.
std::vector<CallRecord> listedAfresh(const fs::path& folder, std::size_t limit) {
    std::vector<CallRecord> records;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Folders and pipes are left out even with the right extension; reading a pipe could
        // block. A symbolic link to a regular file passes, as the check follows links.
        if (entry.path().extension() != ".json" || !entry.is_regular_file()) continue;
        if (auto record = orvanta::decodeCallRecord(orvanta::platform::files::readFile(entry.path())))
            records.push_back(std::move(*record));
    }
    // The sort must be stable: calls with the same start keep the folder's order, which is also
    // what the store has to give.
    std::stable_sort(records.begin(), records.end(),
                     [](const CallRecord& a, const CallRecord& b) { return a.startedAt > b.startedAt; });
    if (records.size() > limit) records.resize(limit);
    return records;
}

// Needs a record that can be encoded, since the result is dereferenced unchecked; a NaN duration,
// for example, is not allowed here.
std::string encoded(const CallRecord& record) { return *orvanta::encodeCallRecord(record); }

}  // namespace

TEST_F(CallStoreTest, ListingsFollowChangesMadeOutsideTheStore) {
    // Each change is made behind the store's back, after it has listed the
    // folder once; the next listing must read the files as they now are.
    struct Case {
        const char* change;
        std::function<void(const fs::path& folder, const std::vector<CallRecord>& saved)> apply;
    };
    const auto fileOf = [](const fs::path& folder, const CallRecord& r) { return folder / (r.id.toString() + ".json"); };
    const Case cases[] = {
        {"an old call rewritten in place as the newest",
         [&](const fs::path& f, const std::vector<CallRecord>& s) {
             // The saved calls run from newest to oldest, an hour apart. The sixth moves to the
             // top, so even a short listing must take in a file that was outside its range before.
             CallRecord r = s[5];
             r.startedAt = kNow + hours(1);
             writeFile(fileOf(f, r), encoded(r));
         }},
        {"the newest call rewritten in place as the oldest",
         [&](const fs::path& f, const std::vector<CallRecord>& s) {
             CallRecord r = s[0];
             r.startedAt = kNow - hours(24 * 365);
             writeFile(fileOf(f, r), encoded(r));
         }},
        {"the newest call damaged in place", [&](const fs::path& f, const std::vector<CallRecord>& s) {
             writeFile(fileOf(f, s[0]), "{\"id\":");
         }},
        {"a damaged call repaired in place",
         [&](const fs::path& f, const std::vector<CallRecord>& s) {
             writeFile(fileOf(f, s[1]), "{\"id\":");
             // Listing in between makes the store meet the damaged file, so the repair is tested
             // against a store that has already found it unreadable.
             EXPECT_EQ(store.list(3), listedAfresh(f, 3));
             writeFile(fileOf(f, s[1]), encoded(s[1]));
         }},
        {"same size, same text length, other words",
         [&](const fs::path& f, const std::vector<CallRecord>& s) {
             CallRecord r = s[2];
             r.lines[0].text = "Rappel";
             writeFile(fileOf(f, r), encoded(r));
         }},
        {"a call removed", [&](const fs::path& f, const std::vector<CallRecord>& s) { fs::remove(fileOf(f, s[0])); }},
        {"a call added under another name",
         [&](const fs::path& f, const std::vector<CallRecord>&) { writeFile(f / "copie.json", encoded(call(kNow))); }},
        {"a call renamed away and back",
         [&](const fs::path& f, const std::vector<CallRecord>& s) {
             // The new extension takes the file out of the listing checked next. It then returns
             // under a third name, so its old file name never comes back.
             fs::rename(fileOf(f, s[0]), f / "aside.txt");
             EXPECT_EQ(store.list(3), listedAfresh(f, 3));
             fs::rename(f / "aside.txt", f / "back.json");
         }},
        {"a call replaced by a folder", [&](const fs::path& f, const std::vector<CallRecord>& s) {
             fs::remove(fileOf(f, s[0]));
             fs::create_directory(fileOf(f, s[0]));
         }},
        {"the whole folder replaced",
         [&](const fs::path& f, const std::vector<CallRecord>&) {
             // The old folder lives on under its new name with all eight calls. A store that
             // followed the folder itself instead of its path would go on listing them.
             fs::rename(f, f.parent_path() / "Calls.old");
             writeFile(f / "other.json", encoded(call(kNow - hours(2))));
         }},
        {"its parent folder replaced",
         [&](const fs::path& f, const std::vector<CallRecord>&) {
             // The folder keeps its own name and files here; only the path above it changes, so
             // nothing happens inside the folder that would reveal the move.
             fs::rename(f.parent_path(), f.parent_path().parent_path() / "data.old");
             writeFile(f / "other.json", encoded(call(kNow - hours(3))));
         }},
        {"the folder removed", [&](const fs::path& f, const std::vector<CallRecord>&) { fs::remove_all(f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // The same store serves all cases, so each starts from a fresh folder while the store may
        // still remember the last one. The second removal clears what the parent-folder case moved
        // aside; Calls.old lies under data and goes with it.
        fs::remove_all(root / "data");
        fs::remove_all(root / "data.old");
        fs::create_directories(folder);
        std::vector<CallRecord> saved;
        for (int i = 0; i < 8; ++i) {
            saved.push_back(call(kNow - hours(i), "Ligne " + std::to_string(i)));
            ASSERT_TRUE(store.save(saved.back()));
        }
        // Makes the store read the folder before the change, so that it has something out of date
        // to fall back on.
        ASSERT_EQ(store.list(50), listedAfresh(folder, 50));
        c.apply(folder, saved);
        // Iterating over a missing folder would throw, so its expected listing is given as empty.
        const std::vector<CallRecord> expected = fs::exists(folder) ? listedAfresh(folder, 50) : std::vector<CallRecord>{};
        EXPECT_EQ(store.list(50), expected);
        // The short listing must be the start of the full one. The minimum keeps the range valid
        // when a case leaves fewer than three calls.
        EXPECT_EQ(store.list(3), std::vector<CallRecord>(expected.begin(), expected.begin() + std::min<std::size_t>(3, expected.size())));
    }
}

TEST_F(CallStoreTest, ChangesThroughAnotherLinkOrALinkedFileAreSeen) {
    // Notifications on the folder cannot see these; the store checks such
    // files itself on every listing.
    const CallRecord a = call(kNow), b = call(kNow - hours(1)), c = call(kNow - hours(2));
    for (const auto* r : {&a, &b, &c}) ASSERT_TRUE(store.save(*r));
    const fs::path outside = root / "outside";
    fs::create_directories(outside);
    // Both names now lead to the same file, so writing through the outside name changes the call
    // without touching its entry in the folder.
    fs::create_hard_link(folder / (b.id.toString() + ".json"), outside / "b.json");
    writeFile(outside / "c.json", encoded(c));
    fs::remove(folder / (c.id.toString() + ".json"));
    // The call's name in the folder becomes a symbolic link, and later writes reach only its
    // target outside.
    fs::create_symlink(outside / "c.json", folder / (c.id.toString() + ".json"));
    // Also makes the store read all three before they change.
    ASSERT_EQ(ids(store.list(10)), (std::vector<Uuid>{a.id, b.id, c.id}));

    CallRecord laterB = b, laterC = c;
    laterB.startedAt = kNow + hours(2);
    laterC.startedAt = kNow + hours(1);
    writeFile(outside / "b.json", encoded(laterB));
    writeFile(outside / "c.json", encoded(laterC));
    // Asked for fewer calls than there are, so that the store reads only what it takes for the newest.
    EXPECT_EQ(store.list(1), std::vector<CallRecord>{laterB});
    EXPECT_EQ(store.list(2), (std::vector<CallRecord>{laterB, laterC}));
    EXPECT_EQ(store.list(10), (std::vector<CallRecord>{laterB, laterC, a}));
}

TEST_F(CallStoreTest, CallsWithTheSameStartFollowTheFolderOrder) {
    std::vector<CallRecord> saved;
    for (int i = 0; i < 30; ++i) {
        // Spreads 30 calls over three start times, ten to each, so most of the order rests on
        // ties.
        saved.push_back(call(kNow - hours(i % 3)));
        ASSERT_TRUE(store.save(saved.back()));
        // Lists at i = 0, 7, 14, 21 and 28, so that later saves have to be fitted into a listing
        // the store has already made.
        if (i % 7 == 0) {
            EXPECT_EQ(store.list(50), listedAfresh(folder, 50));
        }
    }
    EXPECT_EQ(store.list(50), listedAfresh(folder, 50));
    // Eleven cuts into the second group: ten calls at kNow and one from an hour earlier, so the
    // limit must pick the right one among ties.
    EXPECT_EQ(store.list(11), listedAfresh(folder, 11));
    // Removing one file and replacing another may change the order in which the folder yields its
    // entries, so the ties are compared again afterwards.
    store.deleteCall(saved[4].id);
    CallRecord moved = saved[9];
    moved.startedAt = kNow;
    ASSERT_TRUE(store.save(moved));
    EXPECT_EQ(store.list(50), listedAfresh(folder, 50));
}

TEST_F(CallStoreTest, APipeNamedLikeACallDoesNotHoldUpTheListing) {
    const CallRecord record = call(kNow);
    ASSERT_TRUE(store.save(record));
    // Opening a pipe for reading normally waits for a writer, and there is none here. The store
    // must see the file type before it opens the file, or the test would hang.
    ASSERT_EQ(::mkfifo((folder / "pipe.json").c_str(), 0600), 0);
    EXPECT_EQ(ids(store.list(10)), std::vector<Uuid>{record.id});
    EXPECT_FALSE(store.load(Uuid::random()));
    EXPECT_EQ(store.prune(30, kNow), 0);
}

TEST_F(CallStoreTest, SearchFindsWhatASearchOverTheListingFinds) {
    // Holds accents, capitals, a word with a slash and near pairs such as "délai" and "délais", so
    // that matching by folded words is put to work.
    const std::vector<std::string> words = {"contrat", "délai", "délais", "Devis", "tarif",  "tarifs",
                                            "prix",    "Nordel", "équipe", "budget", "12/03", "rien"};
    // The fixed seed gives the same texts on every run, so a failure can be repeated. The ids are
    // still random.
    std::mt19937 rng(7);
    const auto text = [&](std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += (i ? " " : "") + words[rng() % words.size()];
        return out;
    };
    std::vector<CallRecord> saved;
    // Forty calls share 13 start times, so the results also depend on how ties are ordered.
    for (int i = 0; i < 40; ++i) {
        CallRecord r = call(kNow - hours(i % 13), text(4));
        r.lines.push_back({Speaker::me, text(6), 3});
        // Leaves every third call without a summary, so that both shapes of record are searched.
        if (i % 3 != 0) {
            r.summary = orvanta::CallSummary{};
            r.summary->headline = text(2);
            r.summary->summary = {text(3), text(5)};
            r.summary->actionItems = {{"Moi", text(3), std::nullopt, std::nullopt, false}};
            r.summary->objections = {{text(2), text(2)}};
            r.summary->contactNames = {"Alice", text(1)};
        }
        if (i % 4 == 0) r.contactEmail = "achats@nordel.example";
        saved.push_back(r);
        ASSERT_TRUE(store.save(r));
    }

    const auto agree = [&](const char* when) {
        SCOPED_TRACE(when);
        // The record limits lie below and above the 40 saved calls. "kubernetes" occurs in no call
        // at first and so tests an empty result. A failed ASSERT leaves only this lambda, not the
        // test.
        for (const char* query : {"délais", "Nordel devis", "tarif prix budget", "12/03", "le la de", "kubernetes"})
            for (std::int64_t records : {5, 17, 100})
                for (std::size_t hits : {1, 3, 50})
                    ASSERT_EQ(store.search(query, records, hits),
                              orvanta::CallSearch::search(query, store.list(records), hits))
                        << query << " over " << records << ", " << hits << " hits";
    };
    agree("first search");
    agree("again, from the folded calls");

    // Files changed behind the store's back are folded again.
    CallRecord changed = saved[7];
    changed.lines = {{Speaker::other, "kubernetes et budget", 1}};
    // Makes this the newest call, so that it falls within the five most recent ones searched for
    // "kubernetes" below.
    changed.startedAt = kNow + hours(1);
    writeFile(folder / (changed.id.toString() + ".json"), encoded(changed));
    CallRecord quiet = saved[1];
    // Takes away the summary and the earlier words, so a store still using its old folded text
    // would find words that are no longer there.
    quiet.summary.reset();
    quiet.lines = {{Speaker::other, "rien", 1}};
    writeFile(folder / (quiet.id.toString() + ".json"), encoded(quiet));
    fs::remove(folder / (saved[2].id.toString() + ".json"));
    agree("after changes");
    EXPECT_EQ(store.search("kubernetes", 5, 5).at(0).record, changed);

    // A limit of zero gives no results, whether it is on the calls searched or on the hits
    // returned.
    EXPECT_TRUE(store.search("contrat", 0, 5).empty());
    EXPECT_TRUE(store.search("contrat", 5, 0).empty());
}

TEST_F(CallStoreTest, ALongHistoryReadOnSeveralThreadsGivesTheSameAnswers) {
    // Enough calls for the store to read them on several threads; some
    // undecodable, some starting at the same second.
    std::vector<CallRecord> saved;
    for (int i = 0; i < 700; ++i) {
        // Three calls in a row share each minute, and every fifth one holds the searched word.
        saved.push_back(call(kNow - minutes(i / 3), i % 5 == 0 ? "contrat signé" : "rappel demain"));
        writeFile(folder / (saved.back().id.toString() + ".json"), i % 97 == 0 ? "{\"id\":" : encoded(saved.back()));
    }
    EXPECT_EQ(store.list(1000), listedAfresh(folder, 1000));
    EXPECT_EQ(store.list(20), listedAfresh(folder, 20));
    for (std::int64_t records : {50, 1000})
        EXPECT_EQ(store.search("contrat", records, 30), orvanta::CallSearch::search("contrat", store.list(records), 30));
    // The 8 undecodable files are recent by their modification time: kept.
    EXPECT_EQ(store.prune(1, kNow + hours(24 * 2)), 692);
    // The limit was kNow + 48 h - 24 h, a day after kNow and so later than every start. All 700 -
    // 8 = 692 readable calls went; the eight damaged files remain on disk but are not listed.
    EXPECT_TRUE(store.list(1000).empty());
    EXPECT_EQ(fileNames(folder).size(), 8u);
}

}  // namespace callStoreTests
