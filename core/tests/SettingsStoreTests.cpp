/*
 * Runs a SettingsStore on a Preferences object backed by a file in a temporary directory, and
 * checks when a change reaches memory, the snapshot and the disk. Changes go in through setData or
 * update; the results are read back through data(), snapshot() and the text blob under
 * SettingsStore::key, which encodeSettings and decodeSettings convert. Opening a second store on
 * the same preferences shows what a restart would load. Further tests cover observers, unreadable
 * and old blobs, a save that fails, and readers on other threads.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/Settings/SettingsStore.hpp"
#include "platform/Preferences/Preferences.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace settingsStoreTests {

using namespace orvanta;
using orvanta::platform::Preferences;
namespace fs = std::filesystem;

namespace {

// Members are initialised in declaration order: file is built from dir and prefs from file, so the
// three must stay in this order.
class SettingsStoreTest : public ::testing::Test {
protected:
    orvanta::testing::TempDir dir;
    fs::path file = dir / "preferences.json";
    Preferences prefs{file};

    // Prefs read from memory, so removing the file shows whether the next
    // operation writes: only a write brings it back.
    void forgetFile() { fs::remove(file); }
    // Also works before any forgetFile(), because a new fixture starts without the file.
    bool wroteSinceForget() const { return fs::exists(file); }
};

}  // namespace

TEST_F(SettingsStoreTest, EmptyPreferencesGiveDefaultsAndStayEmpty) {
    SettingsStore store(prefs);
    EXPECT_EQ(store.data(), SettingsData{});
    EXPECT_EQ(store.snapshot(), SettingsData{});
    EXPECT_FALSE(prefs.contains(SettingsStore::key));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(SettingsStoreTest, OnlyARealChangeIsSavedAndSnapshotted) {
    SettingsStore store(prefs);

    // Equal to the defaults the store already holds, so even the first assignment creates no file.
    store.setData(SettingsData{});
    EXPECT_FALSE(wroteSinceForget());

    store.update([](SettingsData& d) { d.confidentialMode = true; });
    ASSERT_TRUE(wroteSinceForget());
    EXPECT_TRUE(store.data().confidentialMode);
    EXPECT_TRUE(store.snapshot().confidentialMode);
    auto blob = prefs.string(SettingsStore::key);
    // Fatal on failure, because the next check dereferences the optional.
    ASSERT_TRUE(blob.has_value());
    EXPECT_EQ(*blob, encodeSettings(store.data()));

    // The update above created the file, so it has to go before a skipped write can be noticed.
    forgetFile();
    store.update([](SettingsData& d) { d.confidentialMode = true; });  // same value again
    EXPECT_FALSE(wroteSinceForget());

    // A new store reads what was saved.
    SettingsStore reopened(prefs);
    EXPECT_EQ(reopened.data(), store.data());
}

TEST_F(SettingsStoreTest, ObserversHearEveryAssignmentBeforeItTakesEffect) {
    SettingsStore store(prefs);
    int willChange = 0;
    std::vector<std::string> published;
    std::vector<std::string> seenInSnapshot;
    auto c1 = store.objectWillChange.connect([&] { ++willChange; });
    auto c2 = store.dataPublisher.connect([&](const SettingsData& next) {
        published.push_back(next.userName);
        // Reading the snapshot inside the callback shows the order: at the first assignment the
        // callback receives "Claire" while the snapshot still has the old name, and only at the
        // second do both say "Claire".
        seenInSnapshot.push_back(store.snapshot().userName);
    });

    SettingsData next;
    next.userName = "Claire";
    store.setData(next);
    store.setData(next);  // unchanged: still announced

    EXPECT_EQ(willChange, 2);
    EXPECT_EQ(published, (std::vector<std::string>{"Claire", "Claire"}));
    EXPECT_EQ(seenInSnapshot, (std::vector<std::string>{"", "Claire"}));
    EXPECT_EQ(store.snapshot().userName, "Claire");
}

TEST_F(SettingsStoreTest, UnreadableStoredValuesGiveDefaults) {
    // Some of these do not parse; others are valid JSON but no object: an array, null, and a
    // string whose content merely looks like an object.
    const std::vector<std::string> blobs{"not json", "[1,2]", "\"{}\"", "", "null"};
    for (const auto& blob : blobs) {
        prefs.setString(SettingsStore::key, blob);
        SettingsStore store(prefs);
        EXPECT_EQ(store.data(), SettingsData{}) << blob;
        // Loading falls back to defaults in memory only; the unreadable text stays in the
        // preferences.
        EXPECT_EQ(prefs.string(SettingsStore::key), blob);
    }
    // A value that is not the stored text form at all.
    prefs.setJson(SettingsStore::key, R"({"userName":"Claire"})");
    // The key now holds a JSON object instead of a string containing JSON, so its userName is not
    // picked up.
    SettingsStore store(prefs);
    EXPECT_EQ(store.data(), SettingsData{});
}

TEST_F(SettingsStoreTest, OldBlobIsMigratedInMemoryAndRewrittenOnlyAtTheNextChange) {
    const std::string old = R"({"userName":"Claire","hardwareEchoCancellation":true,"settingsVersion":1})";
    prefs.setString(SettingsStore::key, old);
    // Removes what setString wrote, so that a write made by the store's constructor would show.
    forgetFile();

    SettingsStore store(prefs);
    EXPECT_EQ(store.data().userName, "Claire");
    EXPECT_FALSE(store.data().launchAtLogin);
    // The old blob says true here: migration from version 1 resets this field but keeps userName.
    EXPECT_FALSE(store.data().hardwareEchoCancellation);
    EXPECT_EQ(store.snapshot(), store.data());
    EXPECT_FALSE(wroteSinceForget());
    EXPECT_EQ(prefs.string(SettingsStore::key), old);

    // Changing one unrelated field writes the whole migrated record, which decodes to the store's
    // data with version 3 instead of 1.
    store.update([](SettingsData& d) { d.onboardingDone = true; });
    EXPECT_TRUE(wroteSinceForget());
    EXPECT_EQ(decodeSettings(*prefs.string(SettingsStore::key)), store.data());
    EXPECT_EQ(store.data().settingsVersion, 3);
}

TEST_F(SettingsStoreTest, ARecordThatCannotBeEncodedKeepsThePreviousBlob) {
    SettingsStore store(prefs);
    store.update([](SettingsData& d) { d.userName = "Claire"; });
    const auto before = prefs.string(SettingsStore::key);

    std::vector<std::error_code> failures;
    auto connection = store.saveFailed.connect([&](const std::error_code& error) { failures.push_back(error); });

    // JSON has no form for NaN, so the record cannot be encoded and the blob saved with "Claire"
    // stays in place.
    store.update([](SettingsData& d) { d.overlayOpacity = std::numeric_limits<double>::quiet_NaN(); });
    EXPECT_EQ(prefs.string(SettingsStore::key), before);
    // Not written, so not said to be.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], std::errc::invalid_argument);
    EXPECT_FALSE(store.saved());
    std::error_code error;
    // The record still holds the NaN, so trying again fails with the same error.
    EXPECT_FALSE(store.saveAgain(error));
    EXPECT_EQ(error, std::errc::invalid_argument);

    // Once the NaN is replaced the record can be encoded, and the next save clears the failed
    // state.
    store.update([](SettingsData& d) { d.overlayOpacity = 0.5; });
    EXPECT_TRUE(store.saved());
    EXPECT_EQ(decodeSettings(*prefs.string(SettingsStore::key)).overlayOpacity, 0.5);
}

TEST_F(SettingsStoreTest, SnapshotIsAlwaysAWholeRecordWhileTheMainThreadChangesIt) {
    SettingsStore store(prefs);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};

    // A jthread joins when destroyed, and this vector is declared after the store and counters its
    // threads refer to, so the threads end before those do.
    std::vector<std::jthread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                // All three fields come from one snapshot, since separate calls could straddle an
                // update. The initial record has an empty name that matches no port, so the port
                // comparison is skipped for it.
                SettingsData s = store.snapshot();
                // Every record written below keeps name, role and port in step.
                if (s.userName != s.userRole || (!s.userName.empty() && std::to_string(s.companionPort) != s.userName))
                    ++torn;
                ++reads;
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        store.update([i](SettingsData& d) {
            d.userName = std::to_string(i);
            d.userRole = std::to_string(i);
            d.companionPort = i;
        });
    }
    done = true;
    // Destroying the jthreads joins them, which makes the counters final. The flag must be set
    // first, because the loops watch only that and would otherwise never end.
    readers.clear();

    EXPECT_EQ(torn.load(), 0);
    // Without at least one read, a torn count of zero would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(store.snapshot().userName, "199");
}

TEST_F(SettingsStoreTest, APreferencesFileNestedTooDeeplyKeepsTheSettingsAndTakesChanges) {
    // A stray value nested 80,000 levels deep beside the settings once brought
    // down every settings change (the preferences could not be copied or written).
    SettingsData stored;
    stored.userName = "Claire";
    stored.confidentialMode = true;
    const std::string blob = encodeSettings(stored);
    std::string text = nlohmann::json{{std::string(SettingsStore::key), blob}}.dump();
    // Position 1 is just behind the opening brace, so the stray member becomes the first one and
    // the settings entry follows it after the comma.
    text.insert(1, "\"stray\":" + std::string(80'000, '[') + std::string(80'000, ']') + ",");
    orvanta::testing::writeFile(file, text);

    Preferences damaged(file);
    SettingsStore store(damaged);
    EXPECT_EQ(store.data(), decodeSettings(blob));
    store.update([](SettingsData& s) { s.overlayWidth = 420; });
    EXPECT_EQ(SettingsStore(damaged).data().overlayWidth, 420);
    // Loads the file afresh, which shows that the update reached the disk and not just the damaged
    // object in memory, and that the stray value was dropped on the way.
    Preferences reread(file);
    EXPECT_EQ(SettingsStore(reread).data().userName, "Claire");
    EXPECT_FALSE(reread.contains("stray"));
}

}  // namespace settingsStoreTests
