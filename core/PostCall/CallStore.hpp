#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/PostCall/CallRecord.hpp"
#include "core/PostCall/CallSearch.hpp"
#include "platform/Foundation/Uuid.hpp"

namespace orvanta {

// The user's call history: one owner-only JSON file per call, named
// "<UPPER-CASE-UUID>.json", in one owner-only folder. Every call may come from
// any thread; file work runs under one lock, and failures show only as an
// empty result or false, never as an exception.
//
// The files are the only record. To list and search a long history quickly,
// the store keeps an index beside the folder ("<folder>.index", owner-only):
// for each file, the version it last read, the call's start and the call's
// search words. The index is a cache: each row is checked against its file's
// status before it is used (see CallStore.cpp for what is compared), files
// that changed are read again, and an index that is missing, damaged or of
// another version is rebuilt from the files. Within a run the store follows
// the folder's change notifications (or each file's status where there are
// none), so it never answers from a version of a file that is gone.
//
// A new store whose index recorded the folder, as it still is, with a row
// for every file answers its first list from the index's newest rows: it
// reads those files only, each checked to be the version its row says, and
// makes the look it spared in the background. Anything the index cannot
// vouch for sends the first list through the full look.
//
// The first start over a long history without an index reads the files
// written last, until their calls are known to be the newest (a call starts
// before its file is written); when the files' times cannot show that (a
// history copied or restored without them), it reads a few hundred, then
// takes only the start from every other file, without decoding its call,
// and reads in full those whose calls are among the newest. A background
// thread of the store reads the others and makes the calls' search words,
// newest first; until it is done, indexProgress() is incomplete, and lists
// and searches answer from what has been read. A search never waits for it:
// it words what it needs itself.
//
// At the start, temporary files a save cut short left in the folder are removed.
class CallStore {
public:
    // How long a file must have been left unchanged before its stamp alone
    // tells its version; closing waits up to this long for recent changes to
    // settle, so that the next start can trust the index.
    static constexpr std::chrono::milliseconds kDefaultSettleTime{100};

    // Creates the folder (and missing parents) owner-only; a failure is not
    // reported: saves then fail and listings come back empty. A settle time
    // of zero (tests) trusts a file's stamp at once and never waits at close.
    explicit CallStore(std::filesystem::path directory,
                       std::chrono::milliseconds settleTime = kDefaultSettleTime);
    ~CallStore();
    CallStore(const CallStore&) = delete;
    CallStore& operator=(const CallStore&) = delete;

    // The "Calls" folder of the data root.
    static std::filesystem::path defaultDirectory();
    const std::filesystem::path& directory() const noexcept { return directory_; }
    // Where the index is kept: a folder beside the call folder.
    std::filesystem::path indexDirectory() const;

    // Writes the record's file atomically (a reader sees the old file or the
    // whole new one), replacing any earlier one. True when written, and for
    // the demonstration call, which is never written; false when encoding or
    // writing failed, with the reason in `error` (the system's error number
    // for a failed write).
    bool save(const CallRecord& record);
    bool save(const CallRecord& record, std::error_code& error);

    // The record of that id; nothing when its file is missing or unreadable.
    std::optional<CallRecord> load(const platform::Uuid& id);

    // The most recent readable records, newest first (ties in folder order),
    // at most `limit`. While indexProgress() is incomplete, a file not read
    // yet whose call is dated after the file was written may be missed (the
    // files' starts are judged by their times, or taken without decoding the
    // calls). Any ".json" file is a candidate; files that cannot be decoded
    // are left out and left alone.
    std::vector<CallRecord> list(std::int64_t limit);

    // What CallSearch::search(query, list(recordLimit), hitLimit) finds,
    // from the index's words: only the hits are read in full (and scored
    // again from what they hold).
    std::vector<SearchHit> search(std::string_view query, std::int64_t recordLimit, std::size_t hitLimit);

    // Removes that call's file, if any, and its words from the index.
    void deleteCall(const platform::Uuid& id);
    // Removes every ".json" file of the folder, readable or not, and the index.
    void deleteAll();

    // Removes the calls that started more than `olderThanDays` × 24 h before
    // `now` and answers how many it found. A ".json" file that cannot be
    // decoded is judged by its modification time instead, so it does not
    // escape the retention period. Nothing happens for fewer than 1 day.
    int prune(std::int64_t olderThanDays, std::chrono::system_clock::time_point now);

    // How many times this store has read a call file for its callers, and
    // how many times its background thread has (for tests and benchmarks
    // that check what the index spares; the background runs beside the
    // callers, so its count is apart).
    std::uint64_t filesRead() const;
    std::uint64_t filesReadInBackground() const;
    // How many call files' status it has taken one by one (a look at every
    // file is what a sound index spares a new store).
    std::uint64_t statusesTaken() const;
    // How many of its index's rows it has taken in for its callers (a new
    // store's first list over a sound index takes only the newest).
    std::uint64_t indexRowsTaken() const;

    // How far the index is: the calls whose search words it holds (files
    // that hold no call count as done) of the call files in the folder, as
    // of the store's last look. Never waits for the store's lock.
    struct IndexProgress {
        std::size_t done = 0;
        std::size_t total = 0;
        bool complete() const noexcept { return done >= total; }
        bool operator==(const IndexProgress&) const = default;
    };
    IndexProgress indexProgress() const;

private:
    class Index;

    std::filesystem::path fileFor(const platform::Uuid& id) const;
    // list() with the lock held.
    std::vector<CallRecord> listLocked(std::uint64_t limit);
    // Starts the background wording when calls lack words and it is not running.
    void startWordingLocked();
    void wordInBackground(std::stop_token stop);

    std::filesystem::path directory_;
    std::mutex mutex_;
    std::unique_ptr<Index> index_;  // guarded by mutex_ (its file reads excepted)
    bool wording_ = false;          // guarded by mutex_
    bool closing_ = false;          // guarded by mutex_
    std::jthread worder_;
};

}  // namespace orvanta
