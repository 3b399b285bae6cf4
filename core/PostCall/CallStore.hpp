#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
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
// the store keeps in memory what each file held when it last read it (its
// start, and for search its folded words), together with the identity of
// that version of the file; before every use it looks again at the files
// that changed since (from the folder's change notifications, or from each
// file's status where there are none), so it never answers from a version of
// a file that is gone.
class CallStore {
public:
    // Creates the folder (and missing parents) owner-only; a failure is not
    // reported: saves then fail and listings come back empty.
    explicit CallStore(std::filesystem::path directory);
    ~CallStore();
    CallStore(const CallStore&) = delete;
    CallStore& operator=(const CallStore&) = delete;

    // The "Calls" folder of the data root.
    static std::filesystem::path defaultDirectory();
    const std::filesystem::path& directory() const noexcept { return directory_; }

    // Writes the record's file atomically (a reader sees the old file or the
    // whole new one), replacing any earlier one. True when written, and for
    // the demonstration call, which is never written; false when encoding or
    // writing failed.
    bool save(const CallRecord& record);

    // The record of that id; nothing when its file is missing or unreadable.
    std::optional<CallRecord> load(const platform::Uuid& id);

    // The most recent readable records, newest first (ties in folder order),
    // at most `limit`. Any ".json" file is a candidate; files that cannot be
    // decoded are left out and left alone.
    std::vector<CallRecord> list(std::int64_t limit);

    // What CallSearch::search(query, list(recordLimit), hitLimit) finds,
    // without reading or folding again the calls whose files are unchanged
    // since an earlier search: only the hits are read in full.
    std::vector<SearchHit> search(std::string_view query, std::int64_t recordLimit, std::size_t hitLimit);

    // Removes that call's file, if any.
    void deleteCall(const platform::Uuid& id);
    // Removes every ".json" file of the folder, readable or not.
    void deleteAll();

    // Removes the calls that started more than `olderThanDays` × 24 h before
    // `now` and answers how many it found. A ".json" file that cannot be
    // decoded is judged by its modification time instead, so it does not
    // escape the retention period. Nothing happens for fewer than 1 day.
    int prune(std::int64_t olderThanDays, std::chrono::system_clock::time_point now);

private:
    class Index;

    std::filesystem::path fileFor(const platform::Uuid& id) const;
    // list() with the lock held.
    std::vector<CallRecord> listLocked(std::uint64_t limit);

    std::filesystem::path directory_;
    std::mutex mutex_;
    std::unique_ptr<Index> index_;  // guarded by mutex_
};

}  // namespace orvanta
