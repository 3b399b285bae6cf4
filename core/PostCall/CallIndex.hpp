#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/PostCall/CallRecord.hpp"

namespace orvanta {

// The most a call file may hold. A ten-hour call's transcript and summary
// take about 2 MB; anything past this is not a call the program wrote, and
// reading it whole would cost that much memory on every look.
inline constexpr std::size_t kCallFileByteLimit = std::size_t{16} << 20;

// One version of a call file, as its status tells it: another version as
// soon as its content is rewritten, in place or by a new file.
struct CallFileStamp {
    std::int64_t size = -1;
    std::int64_t modified = 0;  // nanoseconds since the epoch
    std::int64_t changed = 0;   // status change, nanoseconds since the epoch
    std::int64_t inode = 0;

    bool operator==(const CallFileStamp&) const = default;
};

// One version of the call folder itself: any entry created, removed or
// renamed in it gives another; a copy of it is another folder.
struct FolderStamp {
    std::int64_t device = 0;
    std::int64_t inode = 0;
    std::int64_t modified = 0;  // nanoseconds since the epoch
    std::int64_t changed = 0;

    bool operator==(const FolderStamp&) const = default;
};

// A call's search words in the form the index keeps: CallSearch::fieldWords,
// each field's words joined by spaces and the fields by line breaks; the
// fields' weights as runs (a weight byte and the run's length, LEB128); and
// the fields compressed (what the index keeps of them, to take them out again).
struct CallWords {
    std::string fields;
    std::string weights;
    std::string packed;

    static CallWords of(const CallRecord& record);
};

// The call store's index: a SQLite file beside the call folder holding, for
// each call file, the version of it last read, the call's start and its
// search words (in a full-text table). Only a cache of the files: the store
// checks every row against its file before using it. Not thread-safe: one
// owner, under its own lock.
class CallIndex {
public:
    // A failed database operation. `transient`: another connection held the
    // file too long, and a later try may work; otherwise `damaged` tells that
    // the file itself failed (corrupt, unreadable, unwritable, full).
    class Error : public std::runtime_error {
    public:
        Error(const std::string& what, int code);
        int code() const noexcept { return code_; }
        bool transient() const noexcept;
        bool damaged() const noexcept;

    private:
        int code_;
    };

    using TimePoint = std::chrono::system_clock::time_point;

    struct Row {
        std::int64_t id = 0;
        std::string name;
        CallFileStamp stamp;
        // The file had not changed for a while when it was read, so a later
        // change cannot have kept the same stamp (timestamps are coarse).
        bool settled = false;
        // A plain file of one link: only a rename in the folder can replace it.
        bool covered = false;
        std::optional<TimePoint> startedAt;  // nothing: no readable call
        bool worded = false;                 // the row's words are in the index
    };

    struct Change {
        std::string name;
        CallFileStamp stamp;
        bool settled = false;
        bool covered = false;
        std::optional<TimePoint> startedAt;
        const CallWords* words = nullptr;  // nothing: the row keeps no words
    };

    struct Match {
        std::int64_t id = 0;
        CallFileStamp stamp;  // the version the words are of
        double score = 0;     // below 0 when the row's words and weights disagree
        std::size_t firstField = 0;
    };

    // The index file at `file`, made (with an owner-only folder and file)
    // when missing; a file that cannot be read as the index of this version
    // is replaced by an empty one. With an empty path, a private temporary
    // index that is gone once closed. Throws Error when none can be had.
    explicit CallIndex(std::filesystem::path file);
    ~CallIndex();
    CallIndex(const CallIndex&) = delete;
    CallIndex& operator=(const CallIndex&) = delete;

    const std::filesystem::path& file() const noexcept { return file_; }
    // Whether the file now at the path is still the one open.
    bool stillAtPath() const;

    // Every row. Throws Error, also for a row whose name is not a plain
    // ".json" file name.
    std::vector<Row> rows();
    // The same, one row at a time (a long history's rows never held at once).
    void forEachRow(const std::function<void(Row&)>& take);

    // How many rows there are. Throws Error.
    std::size_t rowCount();

    // The folder's version at which every settled row was last known to
    // match its file; nothing when none is recorded. `complete`: then every
    // file of the folder had a settled row of one plain file, so the rows
    // alone tell which calls are the newest. Throws Error.
    struct RecordedFolder {
        FolderStamp stamp;
        bool complete = false;
    };
    std::optional<RecordedFolder> recordedFolder();
    void setRecordedFolder(const std::optional<RecordedFolder>& folder);

    // The rows holding a start, newest first, at most `limit` of them, and
    // then every other row sharing the last one's start (their order is the
    // caller's to settle). Throws Error, also for a row whose name is not a
    // plain ".json" file name.
    std::vector<Row> newestRows(std::size_t limit);

    // In one transaction: drops the rows of the `gone` names, then writes each
    // change (replacing the row of its name and its words). Answers the row
    // ids of the changes, in order. Throws Error, having changed nothing.
    std::vector<std::int64_t> write(const std::vector<std::string>& gone, const std::vector<Change>& changes);

    // The rows whose words match the query words (CallSearch::queryWords),
    // scored as CallSearch scores a call, in no particular order; only those
    // of `onlyRows` (ascending ids) when given. Throws Error.
    std::vector<Match> match(const std::vector<std::string>& queryWords,
                             const std::vector<std::int64_t>* onlyRows = nullptr);

    // Removes the index file at `file` and its journals.
    static void remove(const std::filesystem::path& file);

private:
    struct Connection;

    std::filesystem::path file_;
    std::unique_ptr<Connection> db_;
};

}  // namespace orvanta
