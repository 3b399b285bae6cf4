/*
 * Checks DictationStore, which keeps each dictation as a JSON file in one folder, and the
 * DictationEntry format those files hold. Tests save entries with fixed dates, then list, search,
 * count or prune them and compare the texts that come back, newest first. Others put files into
 * the folder directly: malformed JSON, a pipe, a link, an oversized entry and remains of
 * interrupted saves. File times are set by hand where the order of reading matters, and inotify
 * shows which files a listing really opens.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/Dictation/DictationStore.hpp"
#include "platform/Foundation/Calendar.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace dictationStoreTests {

using orvanta::DictationEntry;
using orvanta::DictationMode;
using orvanta::DictationStore;
using orvanta::platform::Uuid;
using Clock = std::chrono::system_clock;

// 2026-03-04T09:15:30Z
const Clock::time_point kMorning = Clock::time_point(std::chrono::seconds(1772615730));

// The random id gives each entry its own file name. The dates used are whole seconds and 2.5 has
// an exact binary form, so an entry read back from JSON can be compared with ==.
DictationEntry makeDictation(std::string text, Clock::time_point date, std::string appName = "", std::string raw = "") {
    return DictationEntry{Uuid::random(), date, DictationMode::clean, std::move(raw), std::move(text), 2.5,
                          std::move(appName)};
}

// The temporary stream is closed at the end of the statement, so the body is on disk before the
// next step reads it.
void writeRawFile(const std::filesystem::path& path, const std::string& body) { std::ofstream(path) << body; }

std::vector<std::string> textsOf(const std::vector<DictationEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.text);
    return out;
}

TEST(DictationStore, SavesOwnerOnlyFilesNamedByIdAndReadsThemBack) {
    orvanta::testing::TempDir temp;
    const auto folder = temp.path() / "Dictations";
    // The constructor creates the folder: its permissions are checked before anything is saved.
    DictationStore store(folder);
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    auto entry = makeDictation("Bonjour à tous", kMorning, "Mail", "bonjour a tous");
    entry.mode = DictationMode::crm;
    ASSERT_TRUE(store.save(entry));
    const auto file = folder / (entry.id.toString() + ".json");
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Compares whole entries, so the mode, raw text and app name must survive the round trip as
    // well as the text.
    EXPECT_EQ(store.list(12), std::vector<DictationEntry>{entry});
    EXPECT_TRUE(store.list(0).empty());

    const std::string json = entry.toJson();
    for (const char* key : {"\"id\"", "\"date\":\"2026-03-04T09:15:30Z\"", "\"mode\":\"Note CRM\"", "\"raw\"",
                            "\"text\"", "\"seconds\":2.5", "\"appName\":\"Mail\""})
        EXPECT_NE(json.find(key), std::string::npos) << key << " in " << json;

    DictationStore missing(temp.path() / "none" / "deeper");
    // Removed after construction, so the store faces a folder that has vanished. Listing then
    // gives nothing, and save reports false rather than throwing.
    std::filesystem::remove_all(temp.path() / "none");
    EXPECT_TRUE(missing.list(12).empty());
    EXPECT_FALSE(missing.save(entry));
}

TEST(DictationStore, SkipsMalformedFilesAndLeavesThemOnDisk) {
    orvanta::testing::TempDir temp;
    DictationStore store(temp.path());
    const auto good = makeDictation("gardé", kMorning);
    ASSERT_TRUE(store.save(good));
    const std::string id = Uuid::random().toString();
    // Each body has a single fault: broken JSON, no appName, a mode in the wrong case, fractional
    // seconds, 30 February, or an id that is no UUID. One fault is enough to reject the whole
    // entry.
    const std::vector<std::string> bad = {
        "{not json",
        R"({"id":")" + id + R"(","date":"2026-03-04T09:15:30Z","mode":"Brut","raw":"","text":"x","seconds":1})",
        R"({"id":")" + id + R"(","date":"2026-03-04T09:15:30Z","mode":"brut","raw":"","text":"x","seconds":1,"appName":""})",
        R"({"id":")" + id + R"(","date":"2026-03-04T09:15:30.5Z","mode":"Brut","raw":"","text":"x","seconds":1,"appName":""})",
        R"({"id":")" + id + R"(","date":"2026-02-30T09:15:30Z","mode":"Brut","raw":"","text":"x","seconds":1,"appName":""})",
        R"({"id":"nope","date":"2026-03-04T09:15:30Z","mode":"Brut","raw":"","text":"x","seconds":1,"appName":""})",
    };
    for (std::size_t i = 0; i < bad.size(); ++i) writeRawFile(temp.path() / ("bad" + std::to_string(i) + ".json"), bad[i]);
    // Unknown keys are ignored; other extensions are not entries.
    const std::string extra = R"({"id":")" + id +
                              R"(","date":"2026-03-03T09:15:30Z","mode":"Brut","raw":"","text":"extra","seconds":1,"appName":"","more":1})";
    writeRawFile(temp.path() / "extra.json", extra);
    // The same valid body under other extensions. The comparison is case-sensitive, so
    // "upper.JSON" is no entry either.
    writeRawFile(temp.path() / "notes.txt", extra);
    writeRawFile(temp.path() / "upper.JSON", extra);

    EXPECT_EQ(textsOf(store.list(50)), (std::vector<std::string>{"gardé", "extra"}));
    // Most of the bad files have the text "x", so they would turn up here if they were read.
    EXPECT_EQ(textsOf(store.search("x", 50)), (std::vector<std::string>{"extra"}));
    // "extra" is dated the day before, which leaves only "gardé" for today.
    EXPECT_EQ(store.todayStats(kMorning, orvanta::platform::Calendar::utc()).count, 1u);
    // 400 days later both readable entries are past the one-day limit. The malformed files give no
    // date to judge by and stay.
    EXPECT_EQ(store.prune(1, kMorning + std::chrono::hours(24 * 400)), 2u);
    for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_TRUE(std::filesystem::exists(temp.path() / ("bad" + std::to_string(i) + ".json")));

    // Unlike prune, this goes by the extension alone, so the malformed .json files go too.
    store.deleteAll();
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "bad0.json"));
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "upper.JSON"));
}

TEST(DictationStore, SearchFoldsAccentsAndMatchesEveryTerm) {
    orvanta::testing::TempDir temp;
    DictationStore store(temp.path());
    // Dates one minute apart fix the order of the results.
    ASSERT_TRUE(store.save(makeDictation("Un Café pour l'équipe", kMorning)));
    ASSERT_TRUE(store.save(makeDictation("demain on fixe le rdv", kMorning - std::chrono::minutes(1))));
    ASSERT_TRUE(store.save(makeDictation("réponse courte", kMorning - std::chrono::minutes(2), "Mail", "secretword")));

    struct Case {
        const char* query;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> all = {"Un Café pour l'équipe", "demain on fixe le rdv", "réponse courte"};
    // A query without letters or digits counts as empty and returns everything. Terms match the
    // start of a word in any order, in the text or the app name, but not in the raw transcript:
    // "secretword" finds nothing. Every term must match the same entry, so "cafe rdv", split over
    // two entries, fails.
    const Case cases[] = {
        {"", all},
        {"   ", all},
        {"?!", all},
        {"cafe", {"Un Café pour l'équipe"}},
        {"RDV demain", {"demain on fixe le rdv"}},
        {"mail", {"réponse courte"}},
        {"secretword", {}},
        {"l'équipe", {"Un Café pour l'équipe"}},
        {"EQUI", {"Un Café pour l'équipe"}},
        {"cafe rdv", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(textsOf(store.search(c.query, 12)), c.expected) << c.query;
    EXPECT_EQ(textsOf(store.search("", 1)), (std::vector<std::string>{"Un Café pour l'équipe"}));
}

TEST(DictationStore, PrunesByFixedDaysAndCountsToday) {
    orvanta::testing::TempDir temp;
    DictationStore store(temp.path());
    const auto now = kMorning;
    // One second past 30 days is pruned, while exactly 30 days is kept.
    const auto justOld = makeDictation("vieux", now - std::chrono::hours(24 * 30) - std::chrono::seconds(1));
    const auto exactly = makeDictation("pile", now - std::chrono::hours(24 * 30));
    ASSERT_TRUE(store.save(justOld));
    ASSERT_TRUE(store.save(exactly));
    // Zero days means no limit: nothing is deleted, however old.
    EXPECT_EQ(store.prune(0, now), 0u);
    EXPECT_EQ(store.list(10).size(), 2u);
    EXPECT_EQ(store.prune(30, now), 1u);
    EXPECT_EQ(textsOf(store.list(10)), (std::vector<std::string>{"pile"}));

    store.deleteAll();
    // Paris is one hour ahead of UTC on this date. The first entry falls at 21:59:30Z on 3 March,
    // 22:59:30 in Paris, so it belongs to the previous day.
    const auto paris = orvanta::platform::Calendar::inTimeZone("Europe/Paris");
    // 09:15:30Z is 10:15 in Paris; yesterday 23:59 Paris is 22:59Z the day before.
    ASSERT_TRUE(store.save(makeDictation("hier soir", kMorning - std::chrono::hours(11) - std::chrono::minutes(16))));
    ASSERT_TRUE(store.save(makeDictation("Bonjour à tous", kMorning - std::chrono::hours(2))));
    ASSERT_TRUE(store.save(makeDictation("Merci\n", kMorning - std::chrono::hours(1))));
    // Two entries today with four words: three in "Bonjour à tous" and one in "Merci", whose line
    // break adds none.
    EXPECT_EQ(store.todayStats(now, paris), (DictationStore::TodayStats{2, 4}));
}

TEST(DictationStore, ListingSkipsPlantedPipesLinksAndHugeFilesAndClearsInterruptedSaves) {
    orvanta::testing::TempDir temp;
    const auto good = makeDictation("gardé", kMorning);
    {
        // This store is gone before the files below are planted; the one opened later must cope
        // with them from its start.
        DictationStore store(temp.path());
        ASSERT_TRUE(store.save(good));
    }
    // A well-formed entry, padded past any real dictation's size.
    auto huge = makeDictation("énorme", kMorning);
    std::string padded = huge.toJson();
    // Spaces after the opening brace are legal JSON, so the entry stays valid and only its size,
    // over 5,242,880 bytes, can exclude it.
    padded.insert(1, std::string(std::size_t{5} << 20, ' '));
    writeRawFile(temp.path() / (huge.id.toString() + ".json"), padded);
    const auto linked = makeDictation("lien", kMorning);
    // The target lies outside the folder and is itself a valid entry, so only being a link can
    // exclude it.
    writeRawFile(temp.path().parent_path() / (linked.id.toString() + "-outside"), linked.toJson());
    std::filesystem::create_symlink(temp.path().parent_path() / (linked.id.toString() + "-outside"),
                                    temp.path() / (linked.id.toString() + ".json"));
    const auto pipe = temp.path() / "pipe.json";
    // Opening a pipe for reading normally blocks until a writer appears, so a listing that opened
    // it that way would hang.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // What a save cut between write and rename leaves, an hour ago and just now.
    const auto stale = temp.path() / ("." + Uuid::random().toString() + ".json.tmp-0123456789abcdef");
    const auto fresh = temp.path() / ("." + Uuid::random().toString() + ".json.tmp-fedcba9876543210");
    writeRawFile(stale, "{\"id\":");
    writeRawFile(fresh, "{\"id\":");
    // Taken from the real clock, not kMorning, because the fresh file beside it gets its time from
    // the real clock too.
    const auto hourAgo = std::chrono::duration_cast<std::chrono::seconds>(
                             (Clock::now() - std::chrono::hours(1)).time_since_epoch())
                             .count();
    const struct timespec times[2] = {{hourAgo, 0}, {hourAgo, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), times, 0), 0);

    // Opening the store does the clearing. The hour-old remains go, but a recent temporary file
    // stays, as it could belong to a save still under way.
    DictationStore store(temp.path());
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(fresh));

    // Listed on another thread so that a hang becomes a failure after 20 seconds instead of
    // stopping the whole run.
    auto listing = std::async(std::launch::async, [&] { return store.list(50); });
    if (listing.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Hand the blocked reader an end of file so that the test can finish.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        // The non-blocking open fails when no reader holds the pipe, and then there is nothing to
        // close.
        if (writer >= 0) ::close(writer);
        ADD_FAILURE() << "the listing waited on a pipe";
    }
    EXPECT_EQ(textsOf(listing.get()), (std::vector<std::string>{"gardé"}));
    EXPECT_EQ(textsOf(store.search("", 50)), (std::vector<std::string>{"gardé"}));
}

// Sets access and modification time alike, split into seconds and nanoseconds: 300 ms after
// kMorning becomes {1772615730, 300000000}. Times before 1970 would give a negative nanosecond
// part, which the call refuses.
void setWrittenAt(const std::filesystem::path& file, Clock::time_point at) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    const struct timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Every entry file read and sorted by date, equal dates in folder order.
std::vector<DictationEntry> everyEntryNewestFirst(const std::filesystem::path& folder, std::size_t limit) {
    std::vector<DictationEntry> all;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(item.path());
        const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (auto entry = DictationEntry::fromJson(body)) all.push_back(std::move(*entry));
    }
    // The stable sort keeps the iteration order of the folder for equal dates, and the store's
    // answer must agree with that.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.date > b.date; });
    if (all.size() > limit) all.resize(limit);
    return all;
}

// The names of the files opened in a folder while `work` runs.
template <class Work>
std::set<std::string> filesOpenedIn(const std::filesystem::path& folder, Work&& work) {
    // Non-blocking, so that the read loop below ends once the queued events are used up instead of
    // waiting for more.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    // The watch must be in place before work() runs, since earlier opens are not reported.
    EXPECT_GE(::inotify_add_watch(watch, folder.c_str(), IN_OPEN), 0);
    work();
    std::set<std::string> names;
    // Aligned because the bytes are read in place as inotify_event records.
    alignas(struct inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(p);
            // An event on the folder itself, such as opening it to list it, carries no name and is
            // not counted.
            if (event->len > 0) names.insert(event->name);
            // Records vary in size: len covers the name with its padding, so the next one starts
            // right after it.
            p += sizeof(struct inotify_event) + event->len;
        }
    ::close(watch);
    return names;
}

// A listing reads the files written last first and stops once no other file
// can hold a newer entry; the answer is that of reading every file, whatever
// the files' times say.
TEST(DictationStore, ListReadsTheNewestFilesFirstAndAnswersAsReadingEveryOne) {
    orvanta::testing::TempDir temp;
    DictationStore store(temp.path());
    std::vector<DictationEntry> saved;
    for (int i = 0; i < 60; ++i) {
        // Pairs of entries with the same date: folder order decides between them.
        saved.push_back(makeDictation("dictée " + std::to_string(i), kMorning - std::chrono::minutes(i / 2)));
        ASSERT_TRUE(store.save(saved.back()));
    }
    const auto fileOf = [&](const DictationEntry& entry) { return temp.path() / (entry.id.toString() + ".json"); };
    // A fixed seed gives the same shuffled file times on each run.
    std::mt19937 rng(11);
    struct Case {
        const char* label;
        // Gives the file time for the entry at index i. The lambdas refer to saved and rng, so
        // both must outlive the cases.
        std::function<Clock::time_point(std::size_t i)> writtenAt;
    };
    const std::vector<Case> cases = {
        {"written as dictated", [&](std::size_t i) { return saved[i].date + std::chrono::milliseconds(300); }},
        // Coarse file times may fall a little before the entry's date.
        {"coarse file times", [&](std::size_t i) { return saved[i].date - std::chrono::seconds(1); }},
        {"retried saves", [&](std::size_t i) { return saved[i].date + std::chrono::minutes(i % 7 == 0 ? 90 : 0); }},
        // A restored copy: every file newer than its entry, in no useful order.
        {"restored copy", [&](std::size_t) { return kMorning + std::chrono::hours(5) + std::chrono::milliseconds(rng() % 5000); }},
    };
    for (const Case& c : cases) {
        for (std::size_t i = 0; i < saved.size(); ++i) setWrittenAt(fileOf(saved[i]), c.writtenAt(i));
        // Limits 1, 3 and 59 cut through a pair of equal dates, where folder order decides; 100
        // exceeds the 60 files and must return them all.
        for (const std::size_t limit : {1, 3, 8, 59, 100})
            EXPECT_EQ(store.list(limit), everyEntryNewestFirst(temp.path(), limit)) << c.label << ", " << limit;
    }

    // Files written as dictated: only the newest are opened.
    for (std::size_t i = 0; i < saved.size(); ++i) setWrittenAt(fileOf(saved[i]), saved[i].date + std::chrono::seconds(1));
    std::vector<DictationEntry> listed;
    // Only the store's listing runs under the watch. The reference answer, which opens every file,
    // is computed afterwards so that its reads are not counted.
    const auto opened = filesOpenedIn(temp.path(), [&] { listed = store.list(5); });
    EXPECT_EQ(listed, everyEntryNewestFirst(temp.path(), 5));
    // Five entries are indices 0 to 4, but index 5 has the same date as 4, so its file may have to
    // be read to settle the tie: six at most.
    EXPECT_LE(opened.size(), 6u) << "read more files than it lists";
}

TEST(DictationStore, WordCountTreatsLineBreaksAndNoBreakSpacesAsGaps) {
    struct Case {
        const char* text;
        std::size_t words;
    };
    // Words are runs between white space: "l'équipe" counts once, a lone "!" counts as a word, and
    // "\r\n" makes one gap, not an extra empty word.
    const Case cases[] = {{"", 0}, {"  ", 0}, {"un", 1}, {"un\ndeux\r\ntrois", 3}, {"a\u00A0b\tc", 3}, {" l'équipe ! ", 2}};
    for (const auto& c : cases) EXPECT_EQ(makeDictation(c.text, kMorning).wordCount(), c.words) << c.text;
}

}  // namespace dictationStoreTests
