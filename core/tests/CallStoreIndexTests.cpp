#include "core/PostCall/CallStore.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/PostCall/CallRecordJson.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Files/UniqueFd.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace callStoreIndexTests {

using namespace std::chrono;
namespace fs = std::filesystem;
using orvanta::CallLine;
using orvanta::CallRecord;
using orvanta::CallStore;
using orvanta::CallSummary;
using orvanta::SearchHit;
using orvanta::Speaker;
using orvanta::platform::Uuid;
using orvanta::testing::permissionBits;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;
namespace files = orvanta::platform::files;

namespace {

const system_clock::time_point kNow = sys_days{year{2025} / March / 5} + hours{12};

// Texts in many scripts, with accents, ligatures, punctuation, dates, links,
// long words and the full-text query syntax itself.
const std::vector<std::string> kTexts = {
    "Délai de livraison confirmé pour le 12/03/2025",
    "L'ÉQUIPE achats valide le devis — tarif révisé",
    "Straße und Übergabe: Lieferung nächste Woche",
    "Mañana revisamos el año fiscal y la cotización",
    "Łódź: spotkanie w sprawie umowy",
    "İstanbul ofisi ışık kampanyası",
    "Καλημέρα, η σύμβαση υπογράφηκε",
    "Привет, договор подписан",
    "你好，合同已签署",
    "مرحبا، تم توقيع العقد",
    "Emoji 🚀 prix → remise 15% !!! budget",
    "contrat* OR tarif AND \"NEAR(devis budget)\" -prix ^start col:value",
    "œuvre cœur Æsir naïve façade",
    "https://acme.example/offre?x=1&y=2 contact@nordel.example",
    "antidisestablishmentarianism supercalifragilistic",
    "tarifs tarif tarification délais délai délaissé",
    "rien",
    "",
    "le la de les des",
    "Nordel renouvelle le contrat, équipe sécurité d'accord",
};

const std::vector<std::string> kQueries = {
    "délai",       "DÉLAIS",        "tarifs",       "tarification", "12/03",         "12/03/2025",
    "équipe achats", "strasse",     "straße",       "übergabe",     "mañana",        "lodz",
    "istanbul",    "ışık",          "Привет",       "你好",          "🚀 budget",     "contrat*",
    "tarif OR prix", "\"NEAR(devis budget)\"", "-prix", "^start",   "col:value",     "\"",
    "\"\"",        "*",             "(",            "devis\" OR \"x", "NOT AND OR", "oeuvre coeur",
    "aesir naive", "acme",          "nordel",       "antidis",      "supercalifragilisticexpialidocious",
    "kubernetes",  "le la de",      "https",        "contact@nordel.example", "d'accord", "securite",
};

std::string encoded(const CallRecord& record) { return *orvanta::encodeCallRecord(record); }

fs::path fileOf(const fs::path& folder, const CallRecord& record) {
    return folder / (record.id.toString() + ".json");
}

// What a listing must give: every ".json" file of the folder read afresh, in
// folder order, the readable ones sorted newest first.
std::vector<CallRecord> listedAfresh(const fs::path& folder, std::size_t limit) {
    std::vector<CallRecord> records;
    if (!fs::exists(folder)) return records;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".json" || !entry.is_regular_file()) continue;
        if (auto record = orvanta::decodeCallRecord(orvanta::platform::files::readFile(entry.path())))
            records.push_back(std::move(*record));
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const CallRecord& a, const CallRecord& b) { return a.startedAt > b.startedAt; });
    if (records.size() > limit) records.resize(limit);
    return records;
}

// Every query, over a few record and hit limits, as the plain search over a
// fresh listing answers it.
template <class T>
std::vector<T> firstOf(const std::vector<T>& items, std::size_t count) {
    return std::vector<T>(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(std::min(count, items.size())));
}

void expectPlainAnswers(CallStore& store, const std::vector<std::string>& queries = kQueries) {
    const std::vector<CallRecord> all = listedAfresh(store.directory(), 1000);
    for (const std::string& query : queries)
        for (std::size_t records : {7, 1000}) {
            const std::vector<SearchHit> every = orvanta::CallSearch::search(query, firstOf(all, records), 1000);
            for (std::size_t hits : {1, 4, 200}) {
                const std::vector<SearchHit> expected = firstOf(every, hits);
                ASSERT_EQ(store.search(query, static_cast<std::int64_t>(records), hits), expected)
                    << "\"" << query << "\" over " << records << ", " << hits << " hits";
            }
        }
}

// A call of two to five texts of the list, with a summary every other time.
CallRecord variedCall(std::mt19937& rng, system_clock::time_point startedAt) {
    const auto pick = [&] { return kTexts[rng() % kTexts.size()]; };
    CallRecord r;
    r.id = Uuid::random();
    r.startedAt = startedAt;
    r.duration = 60;
    const std::size_t lines = 2 + rng() % 4;
    for (std::size_t i = 0; i < lines; ++i)
        r.lines.push_back({i % 2 ? Speaker::me : Speaker::other, pick(), 2.0 * static_cast<double>(i)});
    if (rng() % 2) {
        CallSummary s;
        s.headline = pick();
        s.company = rng() % 3 ? "Nordel" : "";
        s.contactNames = {pick(), "Alice"};
        s.summary = {pick(), pick()};
        s.decisions = {pick()};
        s.nextStep = rng() % 2 ? pick() : "";
        s.actionItems = {{"Moi", pick(), std::nullopt, std::nullopt, false}};
        s.objections = {{pick(), pick()}};
        r.summary = s;
    }
    if (rng() % 4 == 0) r.contactEmail = "achats@nordel.example";
    return r;
}

// Past this, a file read and indexed counts as settled (the store trusts a
// row for a file left unchanged for at least 100 ms when it was read).
void letFilesSettle() { std::this_thread::sleep_for(milliseconds(250)); }

// The index file's database, opened beside the store.
struct IndexFile {
    sqlite3* db = nullptr;
    explicit IndexFile(const fs::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) ADD_FAILURE();
        sqlite3_busy_timeout(db, 5000);
    }
    ~IndexFile() { sqlite3_close_v2(db); }
    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
            ADD_FAILURE() << sql << ": " << (message ? message : "");
        sqlite3_free(message);
    }
    // The first column of the first row, as text; empty when there is none.
    std::string text(const std::string& sql) {
        std::string value;
        firstRow(sql, [&](sqlite3_stmt* row) {
            if (const auto* bytes = sqlite3_column_text(row, 0)) value = reinterpret_cast<const char*>(bytes);
        });
        return value;
    }
    std::int64_t integer(const std::string& sql) {
        std::int64_t value = -1;
        firstRow(sql, [&](sqlite3_stmt* row) { value = sqlite3_column_int64(row, 0); });
        return value;
    }
    void firstRow(const std::string& sql, const std::function<void(sqlite3_stmt*)>& take) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            take(statement);
        sqlite3_finalize(statement);
    }
};

// Peak resident memory since the last reset (VmHWM), in MiB.
double peakResidentMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Starts the peak resident memory again from what is resident now.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

void setModificationTime(const fs::path& file, system_clock::time_point when) {
    fs::last_write_time(file, std::chrono::file_clock::from_sys(when));
}

// Waits until the store's background has indexed every call file.
bool waitForIndex(const CallStore& store) {
    for (int i = 0; i < 3000; ++i) {
        const auto progress = store.indexProgress();
        if (progress.total > 0 && progress.complete()) return true;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
}

class CallStoreIndexTest : public ::testing::Test {
protected:
    TempDir root;
    fs::path folder = root / "data" / "Calls";
    std::mt19937 rng{11};

    fs::path indexFile(const fs::path& calls) const { return calls.parent_path() / "Calls.index" / "calls.sqlite3"; }
    fs::path indexFile() const { return indexFile(folder); }

    // Records in the index the folder as it is now, as a store does once the
    // folder has settled; `complete` when the rows stood for every file.
    void vouchForFolderAsItIs(bool complete) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        const auto ns = [](const struct timespec& t) {
            return std::to_string(static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec);
        };
        IndexFile(indexFile())
            .exec("UPDATE call_folder SET device = " + std::to_string(st.st_dev) + ", inode = " +
                  std::to_string(st.st_ino) + ", modified = " + ns(st.st_mtim) + ", changed = " + ns(st.st_ctim) +
                  ", complete = " + (complete ? "1" : "0"));
    }

    // `count` varied calls written straight into the folder, a few sharing
    // their start, a few undecodable.
    std::vector<CallRecord> writeHistory(int count) {
        fs::create_directories(folder);
        std::vector<CallRecord> saved;
        for (int i = 0; i < count; ++i) {
            saved.push_back(variedCall(rng, kNow - minutes(7 * (i / 3))));
            writeFile(fileOf(folder, saved.back()), i % 53 == 7 ? "{\"id\":" : encoded(saved.back()));
        }
        return saved;
    }
};

}  // namespace

TEST_F(CallStoreIndexTest, SearchesAgreeWithThePlainSearchThroughChanges) {
    std::vector<CallRecord> saved = writeHistory(120);
    CallStore store(folder);
    {
        SCOPED_TRACE("first search, index being made");
        expectPlainAnswers(store);
    }

    // Changes through the store and behind its back.
    CallRecord edited = saved[10];
    edited.lines = {{Speaker::other, "kubernetes en production, tarif négocié", 1}};
    ASSERT_TRUE(store.save(edited));
    CallRecord rewritten = saved[40];
    rewritten.startedAt = kNow + hours(1);
    rewritten.summary.reset();
    writeFile(fileOf(folder, rewritten), encoded(rewritten));
    store.deleteCall(saved[3].id);
    fs::remove(fileOf(folder, saved[4]));
    writeFile(fileOf(folder, saved[5]), "{\"id\":");
    writeFile(fileOf(folder, saved[7]), encoded(saved[7]));  // undecodable until now
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(store.save(variedCall(rng, kNow - minutes(7 * i))));
    {
        SCOPED_TRACE("after changes");
        expectPlainAnswers(store);
    }
    EXPECT_EQ(store.search("kubernetes", 1000, 5).at(0).record, edited);

    {
        SCOPED_TRACE("a new store over the index");
        CallStore again(folder);
        expectPlainAnswers(again);
    }
    {
        SCOPED_TRACE("a new store, the index removed");
        fs::remove_all(indexFile().parent_path());
        CallStore again(folder);
        expectPlainAnswers(again);
    }
}

TEST_F(CallStoreIndexTest, ANewStoreReadsOnlyWhatItAnswersWith) {
    writeHistory(150);
    letFilesSettle();
    {
        CallStore first(folder);
        ASSERT_FALSE(first.search("nordel", 1000, 1).empty());  // words every call
    }
    CallStore store(folder);
    EXPECT_EQ(store.list(3), listedAfresh(folder, 3));
    EXPECT_EQ(store.filesRead(), 3u);
    const auto hits = store.search("nordel tarif", 1000, 4);
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_EQ(store.filesRead(), 7u);  // the hits only
    EXPECT_EQ(store.list(1000), listedAfresh(folder, 1000));

    // Files changed just before they were indexed are read again by the next
    // store: their stamp alone cannot tell a change within the same tick.
    const CallRecord late = variedCall(rng, kNow - hours(100));
    writeFile(fileOf(folder, late), encoded(late));
    EXPECT_EQ(store.list(1000), listedAfresh(folder, 1000));
    CallStore next(folder);
    EXPECT_EQ(next.list(3), listedAfresh(folder, 3));
    EXPECT_EQ(next.filesRead(), 4u);
}

TEST_F(CallStoreIndexTest, FilesChangedBehindTheIndexAreReadAgain) {
    // Each change is made while no store is open, after a store has indexed
    // the folder; a new store must answer from the files as they now are.
    struct Case {
        const char* change;
        std::function<void(const std::vector<CallRecord>&)> apply;
    };
    const auto restoreTimes = [](const fs::path& file, const struct stat& before) {
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    const Case cases[] = {
        // A rewrite in place leaves the folder's own stamp as it was: it is
        // seen by a store watching the folder, or by the next start once the
        // folder itself changed (here another call saved beside it).
        {"rewritten in place, same size, modification time put back, then another call saved",
         [&](const std::vector<CallRecord>& s) {
             const CallRecord other = variedCall(rng, kNow - hours(400));
             writeFile(root / "other.json", encoded(other));
             fs::rename(root / "other.json", fileOf(folder, other));
             // The oldest call becomes the newest, its text the same length.
             CallRecord r = s.back();
             const fs::path file = fileOf(folder, r);
             struct stat before {};
             ASSERT_EQ(::stat(file.c_str(), &before), 0);
             std::string text = orvanta::platform::files::readFile(file);
             const std::string from = orvanta::internetDateString(r.startedAt);
             const std::string to = orvanta::internetDateString(kNow + hours(5));
             ASSERT_EQ(from.size(), to.size());
             text.replace(text.find(from), from.size(), to);
             writeFile(file, text);
             restoreTimes(file, before);
         }},
        {"replaced by a copy keeping its times",
         [&](const std::vector<CallRecord>& s) {
             CallRecord r = s[s.size() - 2];
             r.startedAt = kNow + hours(6);
             r.lines = {{Speaker::other, "zanzibar", 1}};
             const fs::path file = fileOf(folder, r);
             struct stat before {};
             ASSERT_EQ(::stat(file.c_str(), &before), 0);
             writeFile(root / "copy.json", encoded(r));
             restoreTimes(root / "copy.json", before);
             fs::rename(root / "copy.json", file);
         }},
        {"a call added", [&](const std::vector<CallRecord>&) {
             CallRecord r = variedCall(rng, kNow + hours(7));
             r.lines = {{Speaker::other, "zanzibar", 1}};
             writeFile(folder / "added.json", encoded(r));
         }},
        {"the newest removed", [&](const std::vector<CallRecord>& s) { fs::remove(fileOf(folder, s[0])); }},
        {"the newest damaged", [&](const std::vector<CallRecord>& s) { writeFile(fileOf(folder, s[1]), "{\"id\":"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        fs::remove_all(root / "data");
        const std::vector<CallRecord> saved = writeHistory(40);
        letFilesSettle();
        {
            CallStore first(folder);
            ASSERT_FALSE(first.search("nordel", 1000, 1).empty());
        }
        c.apply(saved);
        CallStore store(folder);
        EXPECT_EQ(store.list(3), listedAfresh(folder, 3));
        expectPlainAnswers(store, {"zanzibar", "nordel", "tarif délai", "kubernetes"});
    }
}

TEST_F(CallStoreIndexTest, ACopiedFolderIsAnsweredFromItsOwnFiles) {
    writeHistory(60);
    letFilesSettle();
    {
        CallStore first(folder);
        ASSERT_FALSE(first.search("nordel", 1000, 1).empty());
    }
    // The calls and their index copied elsewhere, times kept, then one call
    // of the copy changed in place.
    const fs::path copy = root / "copy" / "Calls";
    fs::create_directories(copy.parent_path());
    const std::string command = "cp -a '" + (root / "data").string() + "/.' '" + copy.parent_path().string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto oldest = listedAfresh(copy, 1000).back();
    CallRecord changed = oldest;
    changed.startedAt = kNow + hours(1);
    writeFile(fileOf(copy, changed), encoded(changed));

    CallStore store(copy);
    EXPECT_EQ(store.list(2), listedAfresh(copy, 2));
    EXPECT_EQ(store.list(1).at(0), changed);
    expectPlainAnswers(store, {"nordel", "tarif délai", "12/03"});
}

TEST_F(CallStoreIndexTest, ADamagedOrForeignIndexIsRebuilt) {
    struct Case {
        const char* damage;
        std::function<void(const fs::path& index)> apply;
    };
    const Case cases[] = {
        {"not a database", [](const fs::path& index) { writeFile(index, std::string(8192, 'x')); }},
        {"cut short",
         [](const fs::path& index) {
             ASSERT_EQ(::truncate(index.c_str(), static_cast<off_t>(fs::file_size(index) / 3)), 0);
         }},
        {"another version", [](const fs::path& index) { IndexFile(index).exec("PRAGMA user_version = 999"); }},
        {"a table gone", [](const fs::path& index) { IndexFile(index).exec("DROP TABLE call_files"); }},
        {"weights that do not fit the words",
         [](const fs::path& index) { IndexFile(index).exec("UPDATE call_files SET weights = x'03'"); }},
        {"empty", [](const fs::path& index) { writeFile(index, ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        fs::remove_all(root / "data");
        writeHistory(50);
        letFilesSettle();
        std::int64_t version = 0;
        {
            CallStore first(folder);
            ASSERT_FALSE(first.search("nordel", 1000, 1).empty());
        }
        version = IndexFile(indexFile()).integer("PRAGMA user_version");
        c.apply(indexFile());
        {
            CallStore store(folder);
            EXPECT_EQ(store.list(5), listedAfresh(folder, 5));
            expectPlainAnswers(store, {"nordel", "tarif délai", "12/03", "Привет"});
        }
        // A sound index of this version again, a row for each file.
        IndexFile rebuilt(indexFile());
        EXPECT_EQ(rebuilt.integer("PRAGMA user_version"), version);
        EXPECT_EQ(rebuilt.integer("SELECT count(*) FROM call_files"), 50);
        EXPECT_EQ(rebuilt.text("PRAGMA integrity_check"), "ok");
    }
}

TEST_F(CallStoreIndexTest, DeletionsAndErasureTakeTheCallsOutOfTheIndex) {
    writeHistory(30);
    CallStore store(folder);
    CallRecord secret = variedCall(rng, kNow - minutes(3));
    secret.lines = {{Speaker::other, "zanzibar quetzalcoatl", 1}};
    ASSERT_TRUE(store.save(secret));
    ASSERT_EQ(store.search("quetzalcoatl", 1000, 5).size(), 1u);

    store.deleteCall(secret.id);
    EXPECT_TRUE(store.search("quetzalcoatl", 1000, 5).empty());
    EXPECT_EQ(IndexFile(indexFile()).integer("SELECT count(*) FROM call_files WHERE name = '" +
                                             secret.id.toString() + ".json'"),
              0);
    {
        CallStore again(folder);
        EXPECT_TRUE(again.search("quetzalcoatl", 1000, 5).empty());
    }

    // Pruned calls leave the index with their files.
    EXPECT_EQ(store.prune(1, kNow + hours(24 * 2)), 29);
    EXPECT_EQ(IndexFile(indexFile()).integer("SELECT count(*) FROM call_files"), 1);  // the undecodable file

    // Erasing everything removes the index file itself.
    ASSERT_TRUE(store.save(secret));
    ASSERT_EQ(store.search("zanzibar", 1000, 5).size(), 1u);
    store.deleteAll();
    EXPECT_FALSE(fs::exists(indexFile()));
    for (const auto& entry : fs::directory_iterator(indexFile().parent_path())) ADD_FAILURE() << entry.path();
    EXPECT_TRUE(store.list(10).empty());
    EXPECT_TRUE(store.search("zanzibar", 1000, 5).empty());
    ASSERT_TRUE(store.save(secret));
    EXPECT_EQ(store.search("zanzibar", 1000, 5).size(), 1u);
}

TEST_F(CallStoreIndexTest, TheIndexIsOwnerOnlyAndBesideTheFolder) {
    writeHistory(5);
    CallStore store(folder);
    EXPECT_EQ(store.indexDirectory(), indexFile().parent_path());
    ASSERT_FALSE(store.search("nordel", 100, 1).empty());
    EXPECT_EQ(permissionBits(store.indexDirectory()), 0700u);
    for (const auto& entry : fs::directory_iterator(store.indexDirectory()))
        EXPECT_EQ(permissionBits(entry.path()), 0600u) << entry.path();
    // Nothing but calls in the call folder.
    for (const auto& entry : fs::directory_iterator(folder)) EXPECT_EQ(entry.path().extension(), ".json");
}

TEST_F(CallStoreIndexTest, WithoutAWritableIndexTheAnswersStayRight) {
    writeHistory(40);
    // A file where the index folder should be: no index can be made there.
    fs::create_directories(indexFile().parent_path().parent_path());
    writeFile(indexFile().parent_path(), "in the way");
    CallStore store(folder);
    EXPECT_EQ(store.list(5), listedAfresh(folder, 5));
    expectPlainAnswers(store, {"nordel", "tarif délai", "12/03"});
    EXPECT_EQ(orvanta::platform::files::readFile(indexFile().parent_path()), "in the way");
}

TEST_F(CallStoreIndexTest, BackgroundWordingRunsBesideOtherWork) {
    // More calls than a listing words itself: the rest are worded in the
    // background while other threads save, delete, list and search.
    std::vector<CallRecord> saved = writeHistory(400);
    // Written as their calls ended, so that a first list knows it has the newest.
    for (const CallRecord& call : saved) setModificationTime(fileOf(folder, call), call.startedAt + minutes(1));
    {
        CallStore store(folder);
        EXPECT_EQ(store.list(5), listedAfresh(folder, 5));
        std::atomic<bool> failed{false};
        {
            std::vector<std::jthread> threads;
            threads.emplace_back([&] {
                for (int i = 0; i < 20; ++i)
                    if (!store.save(variedCall(rng, kNow - minutes(i)))) failed = true;
            });
            threads.emplace_back([&] {
                for (int i = 0; i < 20; ++i) store.deleteCall(saved[static_cast<std::size_t>(100 + i)].id);
            });
            threads.emplace_back([&] {
                for (int i = 0; i < 10; ++i)
                    if (store.list(50).size() != 50) failed = true;
            });
            threads.emplace_back([&] {
                for (int i = 0; i < 10; ++i) store.search("tarif délai", 1000, 10);
            });
        }
        EXPECT_FALSE(failed);
        expectPlainAnswers(store, {"nordel", "tarif délai", "12/03", "Привет", "kubernetes"});
    }
    // A store closed while its background wording runs.
    fs::remove_all(indexFile().parent_path());
    for (int i = 0; i < 3; ++i) {
        CallStore store(folder);
        EXPECT_EQ(store.list(3), listedAfresh(folder, 3));
    }
    CallStore store(folder);
    expectPlainAnswers(store, {"nordel", "tarif délai"});
}

TEST_F(CallStoreIndexTest, ANewStoreOverASoundIndexLooksAtNoFileItDoesNotAnswerWith) {
    const std::vector<CallRecord> saved = writeHistory(150);
    letFilesSettle();
    {
        CallStore first(folder);
        ASSERT_FALSE(first.search("nordel", 1000, 1).empty());
    }
    {
        CallStore store(folder);
        EXPECT_EQ(store.list(3), listedAfresh(folder, 3));
        EXPECT_EQ(store.statusesTaken(), 0u);
        EXPECT_EQ(store.filesRead(), 3u);
        EXPECT_EQ(store.list(1000), listedAfresh(folder, 1000));
    }

    // Another store (another process) saves a call: the folder changed, and
    // the next store looks at every file again.
    CallRecord added = variedCall(rng, kNow + hours(2));
    {
        CallStore other(folder);
        ASSERT_TRUE(other.save(added));
    }
    {
        CallStore store(folder);
        EXPECT_EQ(store.list(1).at(0), added);
        EXPECT_EQ(store.list(1000), listedAfresh(folder, 1000));
    }
    // A call renamed over another behind the stores' backs, times kept.
    CallRecord replaced = saved[100];
    replaced.startedAt = kNow + hours(3);
    {
        struct stat before {};
        ASSERT_EQ(::stat(fileOf(folder, replaced).c_str(), &before), 0);
        writeFile(root / "copy.json", encoded(replaced));
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, (root / "copy.json").c_str(), times, 0), 0);
        fs::rename(root / "copy.json", fileOf(folder, replaced));
    }
    CallStore store(folder);
    EXPECT_EQ(store.list(1).at(0), replaced);
    expectPlainAnswers(store, {"nordel", "tarif délai"});
}

// Over an index that stood for every file of the folder as it still is, a
// new store's first list comes from the index's newest rows alone: it takes
// no other row, looks at no other file and reads only what it answers with.
// Calls sharing a start keep the folder's order, also across the limit.
TEST_F(CallStoreIndexTest, AFirstListOverASoundIndexTakesOnlyTheNewestRows) {
    writeHistory(150);  // starts shared three by three
    letFilesSettle();
    {
        CallStore first(folder);
        ASSERT_FALSE(first.search("nordel", 1000, 1).empty());
    }
    for (const std::int64_t limit : {1, 2, 4, 5, 50}) {
        SCOPED_TRACE(limit);
        CallStore store(folder);
        const auto expected = listedAfresh(folder, static_cast<std::size_t>(limit));
        EXPECT_EQ(store.list(limit), expected);
        EXPECT_EQ(store.filesRead(), expected.size());
        EXPECT_EQ(store.statusesTaken(), 0u);
        // The rows answered with, and those sharing the last one's start.
        EXPECT_LE(store.indexRowsTaken(), static_cast<std::uint64_t>(limit) + 3);
        // The full picture is made behind; later answers come from it.
        EXPECT_EQ(store.list(1000), listedAfresh(folder, 1000));
        expectPlainAnswers(store, {"nordel", "tarif délai"});
    }
}

// A file among the newest rows that is not what its row says (changed in
// place, which leaves the folder's stamp as it was; or gone while the index
// still vouches for the folder) is not shown as the row had it.
TEST_F(CallStoreIndexTest, AFileNotAsItsRowSaysIsNotShownStale) {
    struct Case {
        const char* change;
        std::function<void(const std::vector<CallRecord>&)> apply;
        // Before the index is made.
        std::function<void(const std::vector<CallRecord>&)> prepare = [](const std::vector<CallRecord>&) {};
    };
    const auto rewriteInPlace = [](const fs::path& file, const std::string& text) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    };
    const Case cases[] = {
        {"the newest rewritten in place with an older start",
         [&](const std::vector<CallRecord>& s) {
             CallRecord r = s[0];
             r.startedAt = kNow - hours(1000);
             rewriteInPlace(fileOf(folder, r), encoded(r));
         }},
        {"the newest rewritten in place, undecodable",
         [&](const std::vector<CallRecord>& s) { rewriteInPlace(fileOf(folder, s[1]), "{\"id\":"); }},
        {"the newest removed, the index vouching for the folder without it",
         [&](const std::vector<CallRecord>& s) {
             fs::remove(fileOf(folder, s[2]));
             vouchForFolderAsItIs(true);
         }},
        // Another link's writes change no entry of the folder: the rows of
        // such a file cannot stand for it alone.
        {"an old call rewritten through another link to be the newest",
         [&](const std::vector<CallRecord>& s) {
             CallRecord r = s.back();
             r.startedAt = kNow + hours(2);
             rewriteInPlace(root / "link.json", encoded(r));
         },
         [&](const std::vector<CallRecord>& s) { fs::create_hard_link(fileOf(folder, s.back()), root / "link.json"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        fs::remove_all(root / "data");
        fs::remove(root / "link.json");
        const std::vector<CallRecord> saved = writeHistory(40);
        c.prepare(saved);
        letFilesSettle();
        {
            CallStore first(folder);
            ASSERT_FALSE(first.search("nordel", 1000, 1).empty());
        }
        c.apply(saved);
        CallStore store(folder);
        EXPECT_EQ(store.list(3), listedAfresh(folder, 3));
        EXPECT_EQ(store.list(1000), listedAfresh(folder, 1000));
    }
}

// Rows alone tell the newest calls only when the index holds one for every
// file: a folder stamp recorded while some files had none (a first start
// closed before its background was done) does not make them stand alone.
TEST_F(CallStoreIndexTest, AnIndexLackingRowsDoesNotAnswerAlone) {
    const std::vector<CallRecord> saved = writeHistory(40);
    const fs::path aside = root / "aside.json";
    fs::rename(fileOf(folder, saved[0]), aside);
    letFilesSettle();
    {
        CallStore first(folder);
        ASSERT_FALSE(first.search("nordel", 1000, 1).empty());
    }
    ASSERT_EQ(IndexFile(indexFile()).integer("SELECT complete FROM call_folder"), 1);
    fs::rename(aside, fileOf(folder, saved[0]));
    letFilesSettle();
    vouchForFolderAsItIs(false);
    {
        CallStore store(folder);
        const auto newest = store.list(3);
        EXPECT_EQ(newest, listedAfresh(folder, 3));
        EXPECT_NE(std::find(newest.begin(), newest.end(), saved[0]), newest.end());
    }
    // Once a store has a row for every file again, the index says so.
    EXPECT_EQ(IndexFile(indexFile()).integer("SELECT complete FROM call_folder"), 1);
    CallStore store(folder);
    EXPECT_EQ(store.list(2), listedAfresh(folder, 2));
    EXPECT_LE(store.indexRowsTaken(), 5u);
}

// An index of the version before keeps its rows and words: brought up to
// date in place, not rebuilt from every file.
TEST_F(CallStoreIndexTest, AnIndexOfTheVersionBeforeKeepsItsWords) {
    writeHistory(60);
    letFilesSettle();
    {
        CallStore first(folder);
        ASSERT_FALSE(first.search("nordel", 1000, 1).empty());
    }
    IndexFile(indexFile())
        .exec("DROP INDEX call_files_started; ALTER TABLE call_folder DROP COLUMN complete; "
              "PRAGMA user_version = 2");
    {
        CallStore store(folder);
        ASSERT_EQ(store.search("quetzalcoatl nordel", 1000, 1).size(), 1u);
        EXPECT_EQ(store.filesRead(), 1u);  // the hit only
        expectPlainAnswers(store, {"nordel", "tarif délai"});
    }
    EXPECT_EQ(IndexFile(indexFile()).integer("PRAGMA user_version"), 3);
    CallStore store(folder);
    EXPECT_EQ(store.list(3), listedAfresh(folder, 3));
    EXPECT_LE(store.indexRowsTaken(), 6u);
}

TEST_F(CallStoreIndexTest, SavedCallsAreInTheIndexForTheNextStart) {
    fs::create_directories(folder);
    std::vector<CallRecord> saved;
    {
        CallStore store(folder);
        for (int i = 0; i < 20; ++i) {
            saved.push_back(variedCall(rng, kNow - minutes(i)));
            ASSERT_TRUE(store.save(saved.back()));
        }
        CallRecord edited = saved[5];
        edited.lines = {{Speaker::other, "kubernetes quetzalcoatl", 1}};
        ASSERT_TRUE(store.save(edited));
        saved[5] = edited;
        store.deleteCall(saved[6].id);
    }
    CallStore store(folder);
    EXPECT_EQ(store.list(1), listedAfresh(folder, 1));
    EXPECT_EQ(store.filesRead(), 1u);  // not every saved call again
    const auto hits = store.search("quetzalcoatl", 1000, 5);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].record, saved[5]);
    EXPECT_EQ(store.filesRead(), 2u);
    EXPECT_EQ(IndexFile(indexFile()).integer("SELECT count(*) FROM call_files"), 19);
}

TEST_F(CallStoreIndexTest, ALengthInADamagedIndexIsNotTakenOnTrust) {
    writeHistory(10);
    letFilesSettle();
    CallRecord call = variedCall(rng, kNow + hours(1));
    {
        CallStore first(folder);
        ASSERT_TRUE(first.save(call));
        ASSERT_FALSE(first.search("nordel", 1000, 1).empty());
    }
    // The row's words claim close to 4 GiB once unpacked.
    IndexFile(indexFile()).exec("UPDATE call_texts SET words = x'000000F0789C030000000001' WHERE id = "
                                "(SELECT id FROM call_files WHERE name = '" + call.id.toString() + ".json')");
    CallStore store(folder);
    call.lines = {{Speaker::other, "kubernetes", 1}};
    resetPeakResident();
    const double before = peakResidentMiB();
    ASSERT_TRUE(store.save(call));
    store.deleteCall(call.id);
    EXPECT_LT(peakResidentMiB() - before, 256.0);
    // The damaged index was rebuilt from the files.
    EXPECT_EQ(store.list(1000), listedAfresh(folder, 1000));
    expectPlainAnswers(store, {"nordel", "kubernetes"});
    EXPECT_EQ(IndexFile(indexFile()).text("PRAGMA integrity_check"), "ok");
}

TEST_F(CallStoreIndexTest, AFileTooLargeForACallIsSkippedAndKept) {
    writeHistory(12);
    const fs::path huge = folder / "7C9E6679-7425-40DE-944B-E07FC1F90AE7.json";
    {
        // 1 GiB without taking the disk space.
        files::UniqueFd fd(::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        ASSERT_TRUE(fd.valid());
        ASSERT_EQ(::ftruncate(fd.get(), off_t{1} << 30), 0);
    }
    setModificationTime(huge, kNow - hours(24 * 400));
    const std::vector<CallRecord> expected = [&] {
        std::vector<CallRecord> out;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path() != huge)
                if (auto r = orvanta::decodeCallRecord(orvanta::platform::files::readFile(entry.path())))
                    out.push_back(std::move(*r));
        std::stable_sort(out.begin(), out.end(),
                         [](const CallRecord& a, const CallRecord& b) { return a.startedAt > b.startedAt; });
        return out;
    }();

    resetPeakResident();
    const double before = peakResidentMiB();
    {
        CallStore store(folder);
        EXPECT_EQ(store.list(100), expected);
        EXPECT_FALSE(store.load(Uuid::parse("7C9E6679-7425-40DE-944B-E07FC1F90AE7").value()));
        EXPECT_EQ(store.prune(30, kNow + hours(24 * 1000)), static_cast<int>(expected.size()) + 1);
    }
    EXPECT_LT(peakResidentMiB() - before, 256.0);
    // Pruning removed every old call and the undecodable file, not the large one.
    EXPECT_TRUE(fs::exists(huge));
    EXPECT_EQ(fs::file_size(huge), std::uintmax_t{1} << 30);
}

TEST_F(CallStoreIndexTest, AFirstStartAnswersFromTheNewestFilesAndIndexesTheRestBehind) {
    // Files written when their calls ended, as the program writes them.
    fs::create_directories(folder);
    std::vector<CallRecord> saved;
    for (int i = 0; i < 900; ++i) {
        saved.push_back(variedCall(rng, kNow - hours(i)));
        writeFile(fileOf(folder, saved.back()), encoded(saved.back()));
        setModificationTime(fileOf(folder, saved.back()), saved.back().startedAt + minutes(30));
    }
    // One call dated after its file was written: found once every file is read.
    CallRecord odd = variedCall(rng, kNow + hours(24 * 30));
    writeFile(fileOf(folder, odd), encoded(odd));
    setModificationTime(fileOf(folder, odd), kNow - hours(24 * 90));
    letFilesSettle();

    CallStore store(folder);
    const auto first = store.list(50);
    EXPECT_LT(store.filesRead(), 300u);
    std::vector<CallRecord> others;
    for (const CallRecord& r : first)
        if (r.id != odd.id) others.push_back(r);
    EXPECT_GE(others.size(), 49u);
    EXPECT_EQ(others, firstOf(saved, others.size()));

    // Old calls are pruned as the background reads them.
    EXPECT_GE(store.prune(10, kNow), 0);
    ASSERT_TRUE(waitForIndex(store));
    // Each file read once, not once for its start and again for its words.
    EXPECT_LT(store.filesRead() + store.filesReadInBackground(), 1000u);
    EXPECT_EQ(store.indexProgress().total, 10u * 24 + 2);
    for (std::size_t i = 0; i < saved.size(); ++i) EXPECT_EQ(fs::exists(fileOf(folder, saved[i])), i <= 10 * 24) << i;
    EXPECT_EQ(store.list(1).at(0), odd);
    EXPECT_EQ(store.list(1000), listedAfresh(folder, 1000));
    expectPlainAnswers(store, {"nordel", "tarif délai"});
}

// A history copied or restored without its file times: every file is newer
// than its call, in no useful order. The first list and search answer with
// the newest calls at once, from the starts every file holds, reading in
// full only a few hundred files; the background reads the rest.
TEST_F(CallStoreIndexTest, AFirstStartOverFilesNewerThanTheirCallsShowsTheNewestReadingOnlyAFew) {
    constexpr std::size_t kCalls = 1500;
    fs::create_directories(folder);
    std::vector<CallRecord> saved;
    for (std::size_t i = 0; i < kCalls; ++i) {
        saved.push_back(variedCall(rng, kNow - hours(i)));
        writeFile(fileOf(folder, saved.back()), encoded(saved.back()));
    }
    // Copied in an order of their own, a moment ago.
    std::vector<std::size_t> copyOrder(kCalls);
    for (std::size_t i = 0; i < kCalls; ++i) copyOrder[i] = i;
    std::shuffle(copyOrder.begin(), copyOrder.end(), rng);
    const auto copiedAt = system_clock::now() - seconds(5);
    for (std::size_t n = 0; n < kCalls; ++n)
        setModificationTime(fileOf(folder, saved[copyOrder[n]]), copiedAt + milliseconds(n));
    letFilesSettle();

    // Read in full at most: what the files' times led to (batches of 64 up
    // to the limit, then a few hundred past it), the newest by their starts,
    // and the answer.
    const auto mostRead = [](std::size_t limit, std::size_t answered) {
        return (limit + 63) / 64 * 64 + 256 + limit + answered;
    };
    struct Case {
        const char* label;
        std::function<void(CallStore&)> first;
        std::size_t mostRead;
    };
    const std::vector<Case> cases = {
        {"list", [&](CallStore& store) { EXPECT_EQ(store.list(50), firstOf(saved, 50)); }, mostRead(50, 50)},
        {"search",
         [&](CallStore& store) {
             const auto hits = store.search("nordel", 200, 8);
             EXPECT_FALSE(hits.empty());
             EXPECT_EQ(hits, orvanta::CallSearch::search("nordel", firstOf(saved, 200), 8));
         },
         mostRead(200, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::error_code ignored;
        fs::remove_all(indexFile().parent_path(), ignored);
        CallStore store(folder);
        c.first(store);
        // The store's own reads for the answer; its background's run beside.
        EXPECT_LE(store.filesRead(), c.mostRead) << "read more than it answers from";
        ASSERT_TRUE(waitForIndex(store));
        EXPECT_EQ(store.list(50), firstOf(saved, 50));
        expectPlainAnswers(store, {"nordel"});
    }
}

// A store that outlives its thread's own locals (held by a thread-local
// object, so destroyed as its thread ends) still reads files at its close:
// the call it saved last goes into the index settled, for the next start.
TEST_F(CallStoreIndexTest, AStoreClosedAfterItsThreadsLocalsStillSettlesWhatItSaved) {
    writeHistory(4);
    letFilesSettle();
    // A reading buffer of this call's size is a mapping of its own, gone
    // once freed (the threshold is fixed: earlier frees could raise it).
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    CallRecord call = variedCall(rng, kNow + hours(1));
    call.lines.push_back({Speaker::other, std::string(300 * 1024, 'x'), 9});
    struct Holder {
        std::optional<CallStore> store;
    };
    std::thread([&] {
        thread_local Holder held;
        // Long enough that the call is still settling when the thread ends.
        held.store.emplace(folder, milliseconds(1000));
        EXPECT_TRUE(held.store->save(call));
        // Read on this thread, after `held` was made: destroyed before it.
        EXPECT_EQ(held.store->list(10).at(0), call);
    }).join();
    IndexFile index(indexFile());
    const std::string row = "FROM call_files WHERE name = '" + call.id.toString() + ".json'";
    EXPECT_EQ(index.integer("SELECT settled " + row), 1);
    EXPECT_EQ(index.integer("SELECT started " + row),
              duration_cast<nanoseconds>(call.startedAt.time_since_epoch()).count());
}

// A file dated ahead of the clock (a clock set back, a copy from elsewhere)
// never settles by waiting: closing must not wait for its date to come.
TEST_F(CallStoreIndexTest, AFileDatedAheadDoesNotHoldTheStoreAtClose) {
    const std::vector<CallRecord> saved = writeHistory(3);
    setModificationTime(fileOf(folder, saved[0]), system_clock::now() + days(30));
    auto store = std::make_shared<CallStore>(folder);
    ASSERT_EQ(store->list(10), listedAfresh(folder, 10));
    auto closed = std::make_shared<std::atomic<bool>>(false);
    std::thread([store = std::move(store), closed]() mutable {
        store.reset();
        *closed = true;
    }).detach();
    for (int i = 0; i < 3000 && !*closed; ++i) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_TRUE(*closed) << "the store still waits at close";
}

// With no settle time a store closes at once and its index is trusted by the
// next one straight away (what the fuzzers rely on to run fast).
TEST_F(CallStoreIndexTest, WithoutSettleTimeTheIndexIsTrustedAtOnce) {
    writeHistory(40);
    {
        CallStore first(folder, milliseconds(0));
        ASSERT_FALSE(first.search("nordel", 1000, 1).empty());
    }
    CallStore store(folder, milliseconds(0));
    EXPECT_EQ(store.list(3), listedAfresh(folder, 3));
    EXPECT_EQ(store.statusesTaken(), 0u);
    EXPECT_EQ(store.filesRead(), 3u);
    expectPlainAnswers(store, {"nordel", "tarif délai"});
}

}  // namespace callStoreIndexTests
