#include "core/PostCall/CallStore.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/AppPaths.hpp"
#include "core/DebugLog.hpp"
#include "core/PostCall/CallIndex.hpp"
#include "core/PostCall/CallRecordJson.hpp"
#include "core/SecurityKit/SecureFS.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Files/FolderChanges.hpp"
#include "platform/Files/UniqueFd.hpp"

namespace orvanta {

namespace fs = std::filesystem;
namespace files = platform::files;
using TimePoint = std::chrono::system_clock::time_point;

namespace {

// A listing that keeps meeting files changed under it gives up after this
// many rounds and answers from what it read last.
constexpr int kRounds = 4;
// Threads that read and decode call files at once in a long listing.
constexpr std::size_t kMaxReadingThreads = 4;
// A listing that finds at most this many files changed also makes their
// search words; more (a first start) are left to the background.
constexpr std::size_t kWordsWhileListing = 32;
// A look that finds more files than this to read (a first start over a long
// history) reads only what it answers with; the background reads the rest.
constexpr std::size_t kReadWhileLooking = 256;
// Files read and decoded at once: what is held in memory at a time.
constexpr std::size_t kReadBatch = 64;
// Once a look knows as many calls as it answers with, it reads at most this
// many more files when their times cannot bound the rest (a history copied
// or restored without its file times): it answers from what it has read, and
// the background reads the others while the store says it is indexing.
constexpr std::size_t kReadPastLimit = 256;
// Calls worded, and rows of calls still to be worded written, per turn in
// the background; others take the lock in between.
constexpr std::size_t kWordsPerTurn = 64;
constexpr std::size_t kRowsPerTurn = 2048;
// Room made ahead for the index's rows at most (a damaged index may claim any number).
constexpr std::size_t kRowsReservedAtMost = std::size_t{1} << 20;
// A file read a while after its last change (the store's settle time) is
// settled: any later change gets a later timestamp, so its stamp alone tells
// the version. File systems that keep whole seconds only are given a few.
constexpr auto kSettledAfterOnCoarseTimes = std::chrono::seconds(3);
// After this many failures of its index file in one run the store keeps a
// temporary index, and after one more none (plain reading and searching).
constexpr int kIndexFailuresTolerated = 2;

// A moment as whole seconds and the nanoseconds past them: compares exactly
// without the overflow that nanosecond arithmetic over centuries would risk.
using Instant = std::pair<std::int64_t, std::int64_t>;

Instant instantOf(TimePoint t) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(t);
    return {secs.time_since_epoch().count(),
            std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count()};
}

Instant instantOfNanoseconds(std::int64_t n) {
    std::int64_t secs = n / 1'000'000'000;
    std::int64_t rest = n % 1'000'000'000;
    if (rest < 0) {
        --secs;
        rest += 1'000'000'000;
    }
    return {secs, rest};
}

// The modification time of an undecodable file that pruning may remove;
// nothing for a file too large to be a call, which is never removed.
std::optional<Instant> prunableModificationTime(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kCallFileByteLimit) return std::nullopt;
    return Instant{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// Names with the extension ".json" exactly (a file named ".json" has none).
bool isCallFileName(std::string_view name) { return name.size() > 5 && name.ends_with(".json"); }
bool isCallFile(const fs::path& path) { return isCallFileName(path.filename().native()); }

void removeQuietly(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

// Nanoseconds since the epoch, held at the ends of the range for dates
// centuries away (the change time and inode still tell such versions apart).
std::int64_t fileNanoseconds(const struct timespec& t) {
    std::int64_t out = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(t.tv_sec), std::int64_t{1'000'000'000}, &out) ||
        __builtin_add_overflow(out, static_cast<std::int64_t>(t.tv_nsec), &out))
        return t.tv_sec < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return out;
}

// What tells one version of a call file from another: its size, its
// modification and status-change times (to the nanosecond) and its inode.
// A rewrite in place changes the times, a replacement (a save, a copy) the
// inode and change time; a restored modification time leaves the change time
// new. The device is left out: it may be numbered anew at each start.
CallFileStamp stampOf(const struct stat& st) {
    return {static_cast<std::int64_t>(st.st_size), fileNanoseconds(st.st_mtim), fileNanoseconds(st.st_ctim),
            static_cast<std::int64_t>(st.st_ino)};
}

bool settledWhen(const struct stat& st, TimePoint readAt, std::chrono::milliseconds settleTime) {
    const struct timespec& latest =
        std::tie(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) > std::tie(st.st_ctim.tv_sec, st.st_ctim.tv_nsec) ? st.st_mtim
                                                                                                           : st.st_ctim;
    const bool coarse = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
    const Instant now = instantOf(readAt);
    const double behind = (static_cast<double>(now.first) - static_cast<double>(latest.tv_sec)) +
                          static_cast<double>(now.second - latest.tv_nsec) * 1e-9;
    const auto margin = coarse ? std::chrono::duration<double>(kSettledAfterOnCoarseTimes)
                               : std::chrono::duration<double>(settleTime);
    return behind > margin.count();
}

// The folder's own version, and whether it had stopped changing a while
// before it was taken: only then can no later change keep the same stamp.
struct FolderLook {
    FolderStamp stamp;
    bool settled = false;
};

std::optional<FolderLook> lookAtFolder(const fs::path& folder, std::chrono::milliseconds settleTime) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    FolderLook out;
    out.stamp = {static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_ino),
                 fileNanoseconds(st.st_mtim), fileNanoseconds(st.st_ctim)};
    out.settled = settledWhen(st, std::chrono::system_clock::now(), settleTime);
    return out;
}

// Whether a file last changed at `stamp` has settled by now.
bool settledSince(const CallFileStamp& stamp, TimePoint now, std::chrono::milliseconds settleTime) {
    const std::int64_t latest = std::max(stamp.modified, stamp.changed);
    const bool coarse = stamp.modified % 1'000'000'000 == 0 && stamp.changed % 1'000'000'000 == 0;
    const auto margin = coarse ? std::chrono::nanoseconds(kSettledAfterOnCoarseTimes)
                               : std::chrono::nanoseconds(settleTime);
    const std::int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    return at - latest > margin.count();
}

// A ".json" entry as read now.
struct CallFile {
    CallFileStamp stamp;
    // Larger than any call file: left unread, and never removed by pruning.
    bool oversized = false;
    // A plain file of one link, so the folder's notifications see every change to it.
    bool covered = false;
    bool settled = false;
    std::optional<CallRecord> record;  // nothing when it is no readable call
    std::optional<CallWords> words;    // when asked for, of a readable call
};

// A call file opened for reading, with its status; not `valid` when it
// could not be opened or looked at.
struct OpenedCallFile {
    files::UniqueFd fd;
    struct stat st {};
    bool link = false;
    bool valid() const { return fd.valid(); }
};

// `name` in the folder open as `folder`, or a whole path with AT_FDCWD.
OpenedCallFile openCallFile(int folder, const char* name) {
    OpenedCallFile out;
    // Non-blocking: a pipe planted under a call's name must not hang the listing.
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    out.fd = files::UniqueFd(::openat(folder, name, flags | O_NOFOLLOW));
    if (!out.fd.valid() && errno == ELOOP) {
        out.link = true;
        out.fd = files::UniqueFd(::openat(folder, name, flags));
    }
    if (out.fd.valid() && ::fstat(out.fd.get(), &out.st) != 0) out.fd = files::UniqueFd();
    return out;
}

OpenedCallFile openCallFile(const fs::path& path) { return openCallFile(AT_FDCWD, path.c_str()); }

// The whole text of a regular file, in a buffer of this read's own (one kept
// per thread would be gone when a store that outlives its thread's locals
// reads at its close). Nothing when it cannot be read, or when it is larger
// than any call, with `oversized` set. Throws when it cannot be held.
std::optional<std::string> readCallText(const OpenedCallFile& file, bool& oversized) {
    oversized = false;
    if (file.st.st_size < 0 || static_cast<std::uint64_t>(file.st.st_size) > kCallFileByteLimit) {
        oversized = true;
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(file.st.st_size) + 1, '\0');
    std::size_t used = 0;
    for (;;) {
        // Grown while read: no more than the limit is taken in.
        if (used > kCallFileByteLimit) {
            oversized = true;
            return std::nullopt;
        }
        if (used == text.size()) text.resize(std::min(text.size() * 2, kCallFileByteLimit + 2));
        const ssize_t n = ::read(file.fd.get(), text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    text.resize(used);
    return text;
}

CallFile readCallFile(const fs::path& path, bool withWords, std::chrono::milliseconds settleTime) {
    CallFile out;
    const OpenedCallFile file = openCallFile(path);
    if (!file.valid()) return out;
    out.stamp = stampOf(file.st);
    out.settled = settledWhen(file.st, std::chrono::system_clock::now(), settleTime);
    out.covered = !file.link && S_ISREG(file.st.st_mode) && file.st.st_nlink == 1;
    if (!S_ISREG(file.st.st_mode)) return out;
    try {
        if (const auto text = readCallText(file, out.oversized)) out.record = decodeCallRecord(*text);
    } catch (const std::exception&) {
        // Too large to hold: no readable call.
    }
    try {
        if (withWords && out.record) out.words = CallWords::of(*out.record);
    } catch (const std::exception&) {
        // Left without words; made again later.
    }
    return out;
}

// A call file's version and the start it holds, read without decoding the
// call: what a look over files whose times tell nothing ranks them by.
struct SkimmedFile {
    bool opened = false;
    CallFileStamp stamp;
    bool noCall = false;             // not a plain file, or too large for a call
    std::optional<TimePoint> start;  // nothing when none was found
};

// The start a call file holds, found by its key alone when the key shows
// once, as this program writes it ("startedAt":"…", not inside a string),
// else read as the call's reader reads it. Only ranks files to read: a file
// that fools it is read by the background like any other.
std::optional<TimePoint> skimmedStartOf(std::string_view text) {
    constexpr std::string_view key = "\"startedAt\":\"";
    // memmem, not string_view::find: the latter stops at every quote, and
    // JSON has one every few bytes (most of the skim's time went there).
    const auto find = [&](std::size_t from) -> std::size_t {
        if (from > text.size()) return std::string_view::npos;
        const void* hit = ::memmem(text.data() + from, text.size() - from, key.data(), key.size());
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : std::string_view::npos;
    };
    const std::size_t at = find(0);
    if (at != std::string_view::npos && at > 0 && text[at - 1] != '\\' && find(at + key.size()) == std::string_view::npos) {
        const std::size_t from = at + key.size();
        const std::size_t end = text.find('"', from);
        if (end != std::string_view::npos && end - from <= 32)
            if (const auto start = parseInternetDate(text.substr(from, end - from))) return start;
    }
    return callStartOf(text);
}

// `name` in the folder open as `folder`: no path made and walked per file,
// as every file of a long history is skimmed.
SkimmedFile skimCallFile(int folder, const std::string& name) {
    SkimmedFile out;
    const OpenedCallFile file = openCallFile(folder, name.c_str());
    if (!file.valid()) return out;
    out.opened = true;
    out.stamp = stampOf(file.st);
    if (!S_ISREG(file.st.st_mode) || file.st.st_size < 0 ||
        static_cast<std::uint64_t>(file.st.st_size) > kCallFileByteLimit) {
        out.noCall = true;
        return out;
    }
    try {
        // The size its status gave, and no more: a file that grew meanwhile
        // is cut short here, finds no start and is read in full.
        const auto size = static_cast<std::size_t>(file.st.st_size);
        const auto text = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(size, 1));
        std::size_t used = 0;
        while (used < size) {
            const ssize_t n = ::read(file.fd.get(), text.get() + used, size - used);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            used += static_cast<std::size_t>(n);
        }
        out.start = skimmedStartOf(std::string_view(text.get(), used));
    } catch (const std::exception&) {
        // Not known: read in full.
    }
    return out;
}

// Runs work(i) for every i below count, on a few threads when there is much
// of it (reading and decoding thousands of call files). The first exception
// a work item throws is thrown again here, once every thread has stopped.
template <class Work>
void forEachInParallel(std::size_t count, Work&& work) {
    constexpr std::size_t kPerThread = 256;
    constexpr std::size_t kBatch = 32;
    const std::size_t threads = std::min<std::size_t>(
        {count / kPerThread + 1, kMaxReadingThreads, std::max<std::size_t>(1, std::thread::hardware_concurrency())});
    std::atomic<std::size_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    const auto run = [&] {
        try {
            for (std::size_t first; (first = next.fetch_add(kBatch)) < count;)
                for (std::size_t i = first; i < std::min(first + kBatch, count); ++i) work(i);
        } catch (...) {
            std::lock_guard lock(failureLock);
            if (!failure) failure = std::current_exception();
            next = count;  // the others stop at their next batch
        }
    };
    {
        std::vector<std::jthread> helpers;
        try {
            for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(run);
        } catch (const std::system_error&) {
            // No more threads to be had: the ones started share the work.
        }
        run();
    }
    if (failure) std::rethrow_exception(failure);
}

// A call file's status as a look at it tells: its stamp, and whether the
// folder's notifications cover it (a plain file of one link).
struct FileStatus {
    bool found = false;
    bool covered = false;
    CallFileStamp stamp;
};

FileStatus statusOf(int folder, const std::string& name) {
    FileStatus out;
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return out;
    const bool link = S_ISLNK(st.st_mode);
    if (link && ::fstatat(folder, name.c_str(), &st, 0) != 0) return out;
    out.found = true;
    out.covered = !link && S_ISREG(st.st_mode) && st.st_nlink == 1;
    out.stamp = stampOf(st);
    return out;
}

// A ".json" name of the folder, in listing order, with its status when taken.
struct ListedFile {
    std::string name;
    FileStatus status;
};

// The folder's ".json" names in listing order; nothing when it cannot be
// listed. With `withStatus`, each one's status too, taken on other threads
// while the listing goes on: on a long folder both take long.
std::optional<std::vector<ListedFile>> listFolder(const fs::path& folder, bool withStatus) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::nullopt;
    const int fd = ::dirfd(dir);
    constexpr std::size_t kChunk = 512;
    std::vector<std::unique_ptr<std::vector<ListedFile>>> chunks;
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::vector<ListedFile>*> waiting;
    bool finished = false;
    const auto takeStatuses = [&] {
        for (;;) {
            std::vector<ListedFile>* chunk = nullptr;
            {
                std::unique_lock guard(lock);
                ready.wait(guard, [&] { return !waiting.empty() || finished; });
                if (waiting.empty()) return;
                chunk = waiting.front();
                waiting.pop_front();
            }
            for (ListedFile& file : *chunk) file.status = statusOf(fd, file.name);
        }
    };
    std::vector<std::jthread> helpers;
    const auto hand = [&] {
        if (withStatus) {
            {
                std::lock_guard guard(lock);
                waiting.push_back(chunks.back().get());
            }
            ready.notify_one();
        }
    };
    try {
        chunks.push_back(std::make_unique<std::vector<ListedFile>>());
        while (const dirent* item = ::readdir(dir)) {
            const std::string_view name = item->d_name;
            if (!isCallFileName(name)) continue;
            if (chunks.back()->size() == kChunk) {
                hand();
                // A long folder: helpers take statuses while the listing goes on.
                if (withStatus && helpers.empty()) {
                    try {
                        for (std::size_t t = 1; t < kMaxReadingThreads; ++t) helpers.emplace_back(takeStatuses);
                    } catch (const std::system_error&) {
                        // The lister takes them all once it is done.
                    }
                }
                chunks.push_back(std::make_unique<std::vector<ListedFile>>());
                chunks.back()->reserve(kChunk);
            }
            chunks.back()->push_back({std::string(name), {}});
        }
        hand();
    } catch (...) {
        {
            std::lock_guard guard(lock);
            waiting.clear();
            finished = true;
        }
        ready.notify_all();
        helpers.clear();
        ::closedir(dir);
        throw;
    }
    {
        std::lock_guard guard(lock);
        finished = true;
    }
    ready.notify_all();
    if (withStatus) takeStatuses();
    helpers.clear();  // joined
    ::closedir(dir);

    std::vector<ListedFile> out;
    std::size_t total = 0;
    for (const auto& chunk : chunks) total += chunk->size();
    out.reserve(total);
    for (auto& chunk : chunks) std::move(chunk->begin(), chunk->end(), std::back_inserter(out));
    return out;
}

// "Calls" → "Calls.index" beside it: not inside, where every entry is a call.
fs::path indexDirectoryFor(const fs::path& folder) {
    fs::path normal = folder.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();
    return normal.parent_path() / (normal.filename().string() + ".index");
}

}  // namespace

// What the store knows of its folder: every ".json" entry with the version of
// the file it last read (or checked) and that version's start, and the index
// file that keeps the same from one run to the next, with the calls' words.
//
// The index is a cache of the files and is never trusted over them. At the
// first look of a run every entry's status is taken again and compared with
// the index's row: size, modification and change times and inode must all be
// the same, and the row must have been written once the file had settled,
// else the file is read again. Names in the folder without a row are read;
// rows without a file are dropped. After that, the folder's change
// notifications (or each file's status, where there are none) tell what to
// look at again, as they tell the rest of the store.
class CallStore::Index {
public:
    // What a skim of a file not read yet told: nothing yet (or of another
    // version), the start it holds, or that it holds no call.
    enum class Hint : std::uint8_t { none, start, noCall };

    struct Entry {
        std::string name;
        std::size_t order = 0;    // place in the folder's listing
        std::uint64_t seen = 0;   // the listing that last found it
        bool known = false;       // stamp and start are the file's, as read or checked in this run
        bool statusTaken = false; // not read yet: `stamp` is its status, taken in this run
        bool oversized = false;   // too large to be a call: not read
        bool covered = false;
        bool settled = false;
        CallFileStamp stamp;
        std::optional<TimePoint> startedAt;  // nothing when the file is no readable call
        std::int64_t rowId = 0;              // the index's row of this name (0: none known)
        bool stored = false;                 // the row holds this stamp and start
        bool worded = false;                 // and the words of that version
        bool unwordable = false;             // the background could not word this version
        std::unique_ptr<CallWords> words;    // made, not yet written
        // Not read yet: the start its file held when skimmed at `stamp`.
        Hint hint = Hint::none;
        TimePoint hintedStart{};
    };

    struct Candidate {
        Entry* entry;
        double score;
        std::size_t firstField;
    };

    // A call to word in the background: its name and the version known.
    struct Job {
        std::string name;
        CallFileStamp stamp;
    };

    Index(fs::path folder, std::chrono::milliseconds settleTime)
        : folder_(std::move(folder)),
          settleTime_(settleTime),
          indexFile_(indexDirectoryFor(folder_) / "calls.sqlite3"),
          changes_(folder_) {}

    fs::path indexDirectory() const { return indexFile_.parent_path(); }

    // Brings every entry up to date with the folder, and the index with them.
    void refresh() {
        const auto batch = changes_.take();
        // A folder swapped (or its parent) may have taken the index file with it.
        if (batch.everything && db_ && indexAtPath_ && !db_->stillAtPath()) {
            db_.reset();
            forgetAll();
        }
        // Taken once the notifications cover the folder: a change after this
        // look is in the next batch, or gives the folder another stamp.
        const std::optional<FolderLook> folderNow = lookAtFolder(folder_, settleTime_);
        if (!db_ && !indexTried_ && folderNow) openIndex();

        // At the first look the index's rows are read, and entries made of
        // them, while the folder is listed. When the folder is still at the
        // version the index last recorded, no file was replaced since: the
        // settled rows stand for their files without a look at each.
        const bool loading = db_ && !loaded_;
        bool trusted = false;
        if (loading && folderNow) {
            try {
                recorded_.reset();
                recordedComplete_ = false;
                if (const auto record = db_->recordedFolder()) {
                    recorded_ = record->stamp;
                    recordedComplete_ = record->complete;
                }
                trusted = recorded_ && *recorded_ == folderNow->stamp;
            } catch (const CallIndex::Error& error) {
                if (!error.transient()) dropIndex();
            }
        }
        const bool stillLoading = db_ && !loaded_;
        std::exception_ptr loadFailure;
        const auto load = [&] {
            try {
                try {
                    // Straight into entries: a long history's rows are never held twice.
                    loaded_ = wordsWanted_ = true;
                    // Room made once: growing the table row by row rehashes it again and again.
                    byName_.reserve(byName_.size() + std::min(db_->rowCount(), kRowsReservedAtMost));
                    std::uint64_t taken = 0;
                    db_->forEachRow([&](CallIndex::Row& row) {
                        takeRow(row);
                        ++taken;
                    });
                    if (!inBackground_) rowsTaken_.fetch_add(taken, std::memory_order_relaxed);
                } catch (const CallIndex::Error& error) {
                    if (!error.transient()) dropIndex();
                    return;
                }
            } catch (...) {
                loadFailure = std::current_exception();
            }
        };
        bool loadLater = false;
        std::jthread loader;
        if (stillLoading) {
            try {
                loader = std::jthread(load);
            } catch (const std::system_error&) {
                loadLater = true;  // no thread to be had: in turn
            }
        }
        // Every entry is looked at again at a first look the index cannot
        // vouch for, and when the notifications cannot tell what changed.
        const bool everyEntry = loading ? !trusted : batch.everything;
        std::optional<std::vector<ListedFile>> listed;
        if (loading || everyEntry || batch.listing || !listed_) listed = listFolder(folder_, everyEntry);
        if (loader.joinable()) loader.join();
        if (loadLater) load();
        if (loadFailure) std::rethrow_exception(loadFailure);

        std::vector<Entry*> doubtful;
        std::vector<FileStatus> status;
        if (everyEntry) {
            relist(std::move(listed), &status);
            doubtful = listing_;
            statusesTaken_.fetch_add(status.size(), std::memory_order_relaxed);
        } else {
            if (loading || batch.listing || !listed_) relist(std::move(listed), nullptr);
            if (trusted && db_)
                for (Entry* entry : listing_)
                    if (!entry->known && entry->stored && entry->covered) entry->known = true;
            std::unordered_set<std::string_view> touched;
            for (const std::string& name : batch.touched) touched.insert(name);
            for (Entry* entry : listing_)
                if ((!entry->known && !entry->statusTaken) || !entry->covered || touched.contains(entry->name))
                    doubtful.push_back(entry);
            status.resize(doubtful.size());
            statusesTaken_.fetch_add(status.size(), std::memory_order_relaxed);
            files::UniqueFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            forEachInParallel(doubtful.size(), [&](std::size_t i) {
                if (dir.valid()) status[i] = statusOf(dir.get(), doubtful[i]->name);
            });
        }

        // A file whose status is still that of the version known, or of the
        // version the index holds, is not read again. One known only from a
        // look too soon after its last change is read again once it settled.
        const TimePoint now = std::chrono::system_clock::now();
        std::vector<Entry*> changed;
        std::vector<const FileStatus*> changedStatus;
        for (std::size_t i = 0; i < doubtful.size(); ++i) {
            Entry& entry = *doubtful[i];
            if (!status[i].found || (!entry.known && !entry.stored) || status[i].stamp != entry.stamp) {
                changed.push_back(&entry);
                changedStatus.push_back(&status[i]);
                continue;
            }
            entry.known = true;
            entry.statusTaken = false;
            entry.covered = status[i].covered;
        }
        for (Entry* entry : listing_)
            if (entry->known && !entry->settled && entry->stamp.size >= 0 && settledSince(entry->stamp, now, settleTime_) &&
                std::find(changed.begin(), changed.end(), entry) == changed.end()) {
                changed.push_back(entry);
                changedStatus.push_back(nullptr);
            }

        // Many files to read (a first start over a long history): only their
        // status is kept now; listings read the newest of them as they need,
        // and the background reads the rest.
        if (changed.size() > kReadWhileLooking) {
            std::vector<Entry*> readNow;
            for (std::size_t i = 0; i < changed.size(); ++i) {
                const FileStatus* look = changedStatus[i];
                if (look && look->found && !changed[i]->known) {
                    Entry& entry = *changed[i];
                    entry.stamp = look->stamp;
                    entry.covered = look->covered;
                    entry.statusTaken = true;
                    entry.hint = Hint::none;
                    entry.stored = entry.worded = false;
                    unreadDirty_ = wordsWanted_ = true;
                } else {
                    readNow.push_back(changed[i]);
                }
            }
            changed = std::move(readNow);
        }

        const bool withWords = db_ && changed.size() <= kWordsWhileListing;
        readAndAbsorb(changed, withWords);
        persist();
        if (folderNow) recordFolder(*folderNow);
        countProgress();
    }

    // Reads files not read yet, newest modification first, until the
    // `limit` newest starts known are newer than any unread file was last
    // written: a call starts before its file is written, so none of those
    // can be newer. When the files' times do not show that soon (files newer
    // than their calls, or a call dated after its file), it reads a little
    // past `limit`, then ranks the rest by the starts their files hold
    // (readNewestByStart) and leaves the others to the background, which an
    // index lets run; without one, every file is read.
    void readNewest(std::uint64_t limit) {
        std::size_t readPast = 0;  // files read while `limit` starts were known
        for (;;) {
            if (unreadDirty_) {
                unread_.clear();
                for (Entry* entry : listing_)
                    if (!entry->known && entry->statusTaken) unread_.push_back(entry);
                std::sort(unread_.begin(), unread_.end(), [](const Entry* a, const Entry* b) {
                    if (a->stamp.modified != b->stamp.modified) return a->stamp.modified > b->stamp.modified;
                    return a->order < b->order;
                });
                unreadAt_ = 0;
                unreadDirty_ = false;
            }
            while (unreadAt_ < unread_.size() && (unread_[unreadAt_]->known || !unread_[unreadAt_]->statusTaken))
                ++unreadAt_;
            if (unreadAt_ == unread_.size()) return;
            std::vector<TimePoint> starts;
            for (const Entry* entry : listing_)
                if (entry->known && entry->startedAt) starts.push_back(*entry->startedAt);
            const bool enough = limit <= starts.size();
            if (!orderBroken_ && enough) {
                const auto kth = starts.begin() + static_cast<std::ptrdiff_t>(limit - 1);
                std::nth_element(starts.begin(), kth, starts.end(), std::greater<>());
                const std::int64_t newestUnread = unread_[unreadAt_]->stamp.modified;
                if (instantOf(*kth) > instantOfNanoseconds(newestUnread)) return;
            }
            if (enough && db_ && readPast >= kReadPastLimit) {
                readNewestByStart(limit);
                return;
            }
            std::vector<Entry*> chosen;
            const std::uint64_t wanted =
                std::max<std::uint64_t>(kReadBatch, limit > starts.size() ? limit - starts.size() : 0);
            for (std::size_t i = unreadAt_; i < unread_.size() && chosen.size() < std::min<std::uint64_t>(wanted, kReadBatch); ++i)
                if (!unread_[i]->known && unread_[i]->statusTaken) chosen.push_back(unread_[i]);
            std::vector<CallFile> found(chosen.size());
            const bool withWords = db_ != nullptr;
            forEachInParallel(chosen.size(), [&](std::size_t i) { found[i] = readFile(pathOf(*chosen[i]), withWords); });
            if (enough) readPast += chosen.size();
            for (std::size_t i = 0; i < chosen.size(); ++i) {
                if (found[i].record &&
                    instantOf(found[i].record->startedAt).first > instantOfNanoseconds(found[i].stamp.modified).first + 1)
                    orderBroken_ = true;
                absorb(*chosen[i], found[i]);
            }
            persist();
            countProgress();
        }
    }

    // When the files' times cannot bound the calls (a history copied or
    // restored without them): the start every file not read yet holds is
    // skimmed, without decoding its call, and only the files whose starts are
    // among the `limit` newest are read in full. Rounds again when a file read
    // did not hold what its skim said (changed meanwhile).
    void readNewestByStart(std::uint64_t limit) {
        std::vector<Entry*> skimmed;
        for (Entry* entry : listing_)
            if (!entry->known && entry->statusTaken && entry->hint == Hint::none) skimmed.push_back(entry);
        std::vector<SkimmedFile> found(skimmed.size());
        const files::UniqueFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.valid())
            forEachInParallel(skimmed.size(), [&](std::size_t i) { found[i] = skimCallFile(dir.get(), skimmed[i]->name); });
        for (std::size_t i = 0; i < skimmed.size(); ++i) {
            Entry& entry = *skimmed[i];
            // Of another version than the status taken, or no start found
            // (perhaps no call at all): read in full.
            if (!found[i].opened || found[i].stamp != entry.stamp) continue;
            if (found[i].noCall) {
                entry.hint = Hint::noCall;
            } else if (found[i].start) {
                entry.hint = Hint::start;
                entry.hintedStart = *found[i].start;
            }
        }
        found = {};

        const auto unread = [](const Entry* e) { return !e->known && e->statusTaken; };
        // Files the skim could not date come first: they may hold anything.
        const auto ranksBefore = [&](const Entry* a, const Entry* b) {
            const bool blindA = unread(a) && a->hint == Hint::none, blindB = unread(b) && b->hint == Hint::none;
            if (blindA != blindB) return blindA;
            const TimePoint x = unread(a) ? a->hintedStart : *a->startedAt;
            const TimePoint y = unread(b) ? b->hintedStart : *b->startedAt;
            if (x != y) return x > y;
            return a->order < b->order;
        };
        for (;;) {
            std::vector<Entry*> ranked;
            for (Entry* entry : listing_)
                if (entry->known ? entry->startedAt.has_value() : unread(entry) && entry->hint != Hint::noCall)
                    ranked.push_back(entry);
            if (limit < ranked.size()) {
                const auto last = ranked.begin() + static_cast<std::ptrdiff_t>(limit);
                std::nth_element(ranked.begin(), last, ranked.end(), ranksBefore);
                ranked.erase(last, ranked.end());
            }
            std::vector<Entry*> chosen;
            for (Entry* entry : ranked)
                if (unread(entry)) chosen.push_back(entry);
            if (chosen.empty()) return;
            readAndAbsorb(chosen, true);
            persist();
            countProgress();
        }
    }

    // The entries holding a readable call, newest first (equal starts in
    // listing order), at most `limit`. Valid until the next refresh().
    std::vector<Entry*> recent(std::uint64_t limit) {
        std::vector<Entry*> readable;
        for (Entry* entry : listing_)
            if (entry->known && entry->startedAt) readable.push_back(entry);
        const auto newer = [](const Entry* a, const Entry* b) {
            if (*a->startedAt != *b->startedAt) return *a->startedAt > *b->startedAt;
            return a->order < b->order;
        };
        if (limit < readable.size()) {
            std::partial_sort(readable.begin(), readable.begin() + static_cast<std::ptrdiff_t>(limit), readable.end(),
                              newer);
            readable.resize(static_cast<std::size_t>(limit));
        } else {
            std::sort(readable.begin(), readable.end(), newer);
        }
        return readable;
    }

    // Entries holding no readable call.
    std::vector<const Entry*> unreadable() const {
        std::vector<const Entry*> out;
        for (const Entry* entry : listing_)
            if (entry->known && !entry->startedAt) out.push_back(entry);
        return out;
    }

    // Reads the entries' files in full, in order. `moved` tells whether a
    // file no longer holds what its entry said (another start, or no call at
    // all), so that an order built on the entries is out of date.
    std::vector<std::optional<CallRecord>> read(const std::vector<Entry*>& chosen, bool& moved) {
        std::vector<CallFile> found(chosen.size());
        forEachInParallel(chosen.size(), [&](std::size_t i) { found[i] = readFile(pathOf(*chosen[i]), false); });
        moved = false;
        std::vector<std::optional<CallRecord>> records;
        records.reserve(chosen.size());
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            const std::optional<TimePoint> before = chosen[i]->startedAt;
            absorb(*chosen[i], found[i]);
            if (chosen[i]->startedAt != before) moved = true;
            records.push_back(std::move(found[i].record));
        }
        return records;
    }

    // Makes and stores the words of the entries as their files are now;
    // `moved` as for read(), and also when some could not be stored.
    void word(const std::vector<Entry*>& chosen, bool& moved) {
        std::vector<CallFile> found(chosen.size());
        forEachInParallel(chosen.size(), [&](std::size_t i) { found[i] = readFile(pathOf(*chosen[i]), true); });
        moved = false;
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            const std::optional<TimePoint> before = chosen[i]->startedAt;
            absorb(*chosen[i], found[i]);
            if (chosen[i]->startedAt != before) moved = true;
        }
        persist();
        for (const Entry* entry : chosen)
            if (!entry->worded) moved = true;
    }

    bool searchable() const { return db_ != nullptr; }

    // The entries among `recent` whose words match, as CallSearch scores
    // them; nothing when the index cannot answer. `moved` when a row no
    // longer held the entry's version (another process wrote it): that entry
    // is worded again.
    std::optional<std::vector<Candidate>> match(const std::vector<std::string>& words,
                                                 const std::vector<Entry*>& recent, bool& moved) {
        moved = false;
        std::unordered_map<std::int64_t, Entry*> byRow;
        byRow.reserve(recent.size());
        for (Entry* entry : recent) byRow.emplace(entry->rowId, entry);
        // A few recent calls of a long history: only their rows are scored.
        std::vector<std::int64_t> only;
        if (recent.size() * 4 < listing_.size()) {
            for (const Entry* entry : recent) only.push_back(entry->rowId);
            std::sort(only.begin(), only.end());
        }
        std::vector<CallIndex::Match> matches;
        try {
            matches = db_->match(words, only.empty() ? nullptr : &only);
        } catch (const CallIndex::Error& error) {
            if (error.damaged()) dropIndex();
            return std::nullopt;
        }
        std::vector<Candidate> out;
        for (const CallIndex::Match& m : matches) {
            const auto it = byRow.find(m.id);
            if (it == byRow.end()) continue;
            Entry* entry = it->second;
            if (m.score < 0 || m.stamp != entry->stamp) {
                markStale(*entry);
                moved = true;
                continue;
            }
            out.push_back({entry, m.score, m.firstField});
        }
        return out;
    }

    // The row of this entry does not hold what it should: written again.
    void markStale(Entry& entry) {
        entry.stored = false;
        entry.worded = false;
        entry.words.reset();
        dirty_ = wordsWanted_ = true;
    }

    // The store removed this call's file: its row goes at the next persist().
    void forget(const std::string& name) {
        if (const auto it = byName_.find(name); it != byName_.end()) {
            Entry& entry = *it->second;
            entry.known = entry.stored = entry.worded = entry.statusTaken = false;
            entry.startedAt.reset();
            entry.words.reset();
            entry.rowId = 0;
        }
        gone_.push_back(name);
        listed_ = false;
    }

    // Every call is gone: so is the index file, and all that is known.
    void erase() {
        db_.reset();
        recorded_.reset();
        recordedComplete_ = false;
        CallIndex::remove(indexFile_);
        forgetAll();
    }

    // Writes to the index what it does not hold yet, in one transaction.
    // Calls still to be worded are left to the background (their rows, then
    // their words), up to `waitingToWrite` of them excepted: a first look
    // over a long history answers without writing every row.
    void persist(std::size_t waitingToWrite = 0) {
        if (!db_) {
            gone_.clear();
            return;
        }
        if (!dirty_ && gone_.empty() && waitingToWrite == 0) return;
        std::vector<Entry*> changed;
        for (Entry* entry : listing_) {
            if (!entry->known || (entry->stored && !entry->words)) continue;
            if (!entry->words && entry->startedAt && !entry->unwordable) {
                if (waitingToWrite == 0) continue;
                --waitingToWrite;
            }
            changed.push_back(entry);
        }
        if (writeRows(gone_, changed)) {
            gone_.clear();
            dirty_ = false;
        }
    }

    // Writes up to `count` rows of calls still to be worded (their version
    // and start); true when more are waiting.
    bool storeWaiting(std::size_t count) {
        if (!db_) return false;
        std::size_t waiting = 0;
        for (const Entry* entry : listing_)
            if (entry->known && !entry->stored && !entry->words && entry->startedAt && !entry->unwordable) ++waiting;
        if (waiting == 0) return false;
        persist(count);
        return waiting > count && db_;
    }

    // Up to `count` calls whose words the index lacks, and files not read
    // yet, newest first (by start, or for files not read by their last write).
    std::vector<Job> wordingJobs(std::size_t count) {
        std::vector<Entry*> wanted;
        if (db_)
            for (Entry* entry : listing_)
                if ((entry->known && entry->startedAt && !entry->worded && !entry->unwordable && !entry->words) ||
                    (!entry->known && entry->statusTaken))
                    wanted.push_back(entry);
        if (wanted.empty()) wordsWanted_ = false;
        const auto when = [](const Entry* e) {
            return e->known ? instantOf(*e->startedAt) : instantOfNanoseconds(e->stamp.modified);
        };
        const auto newer = [&](const Entry* a, const Entry* b) {
            const Instant x = when(a), y = when(b);
            if (x != y) return x > y;
            return a->order < b->order;
        };
        const std::size_t taken = std::min(count, wanted.size());
        std::partial_sort(wanted.begin(), wanted.begin() + static_cast<std::ptrdiff_t>(taken), wanted.end(), newer);
        std::vector<Job> jobs;
        for (std::size_t i = 0; i < taken; ++i) jobs.push_back({wanted[i]->name, wanted[i]->stamp});
        return jobs;
    }

    // Reads and words the jobs' files. Touches nothing of the index's state:
    // runs without the store's lock.
    std::vector<CallFile> wordJobs(const std::vector<Job>& jobs) const {
        std::vector<CallFile> found(jobs.size());
        forEachInParallel(jobs.size(), [&](std::size_t i) {
            backgroundReads_.fetch_add(1, std::memory_order_relaxed);
            found[i] = readCallFile(folder_ / jobs[i].name, true, settleTime_);
        });
        return found;
    }

    // Keeps the words made by wordJobs() for the entries still at the version
    // they were made from, and stores them.
    void takeWords(const std::vector<Job>& jobs, std::vector<CallFile>& found) {
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            const auto it = byName_.find(jobs[i].name);
            if (it == byName_.end()) continue;
            Entry& entry = *it->second;
            if (!entry.known && entry.statusTaken) {
                // Not read before: this reading is its first.
                if (entry.stamp == jobs[i].stamp) {
                    absorb(entry, found[i]);
                    pruneIfOld(entry);
                }
                continue;
            }
            if (!entry.known || entry.stamp != jobs[i].stamp || entry.worded || entry.words) continue;
            if (found[i].stamp != jobs[i].stamp || !found[i].words || !sameStart(entry, found[i])) {
                // Changed since (the next look reads it again) or unreadable.
                entry.unwordable = true;
                continue;
            }
            entry.words = std::make_unique<CallWords>(std::move(*found[i].words));
            dirty_ = true;
        }
        persist();
        unreadDirty_ = true;
        if (pruneBefore_ && !anyUnread()) pruneBefore_.reset();
        countProgress();
        recordFolderIfDone();
    }

    bool wantsWords() const { return db_ && wordsWanted_; }

    // The store has just written this call's file: its row and words are
    // written now. The row is not settled yet (a write within the same tick
    // of the clock would keep its stamp): a later look reads the file once
    // more when it has settled, and the next start reads it if none did.
    void saved(const std::string& name, const CallRecord& record) {
        struct stat st {};
        if (::lstat((folder_ / name).c_str(), &st) != 0) return;
        Entry* entry = nullptr;
        if (const auto it = byName_.find(name); it != byName_.end()) {
            entry = it->second;
        } else {
            entry = newEntry(name);
            byName_.emplace(entry->name, entry);
            listed_ = false;  // listed at the next look
        }
        std::erase(gone_, name);
        entry->known = true;
        entry->statusTaken = entry->oversized = entry->unwordable = false;
        entry->stamp = stampOf(st);
        entry->settled = false;
        entry->covered = S_ISREG(st.st_mode) && st.st_nlink == 1;
        entry->startedAt = record.startedAt;
        markStale(*entry);
        if (!db_ && !indexTried_) openIndex();
        if (!db_) return;
        try {
            entry->words = std::make_unique<CallWords>(CallWords::of(record));
        } catch (const std::exception&) {
            entry->unwordable = true;
        }
        storeNow({entry});
        countProgress();
    }

    // Files this store knows of from a look too soon after they changed
    // (its own saves, mostly) are read again once settled, and stored: the
    // next start then trusts their rows. Waits up to the settling time.
    void settleUnsettled() {
        if (!db_) return;
        std::vector<Entry*> waiting;
        std::int64_t latest = std::numeric_limits<std::int64_t>::min();
        for (auto& [name, entry] : byName_)
            if (entry->known && !entry->settled && entry->stamp.size >= 0) {
                waiting.push_back(entry);
                latest = std::max({latest, entry->stamp.modified, entry->stamp.changed});
            }
        if (waiting.empty()) return;
        const auto now = std::chrono::system_clock::now();
        const auto since = std::chrono::nanoseconds(
            std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() - latest);
        // A file dated ahead of the clock settles no sooner for the wait.
        if (since >= std::chrono::nanoseconds::zero() && since <= settleTime_)
            std::this_thread::sleep_for(settleTime_ - since + std::chrono::milliseconds(5));
        std::vector<CallFile> found(waiting.size());
        forEachInParallel(waiting.size(), [&](std::size_t i) { found[i] = readFile(pathOf(*waiting[i]), true); });
        std::vector<Entry*> settled;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            absorb(*waiting[i], found[i]);
            if (waiting[i]->settled && !waiting[i]->stored) settled.push_back(waiting[i]);
        }
        storeNow(settled);
    }

    // Writes these entries' rows now, whether listed or not.
    void storeNow(const std::vector<Entry*>& entries) {
        if (!db_ || entries.empty()) return;
        writeRows({}, entries);
    }

    // Drops the rows of `gone` and writes these entries' rows, in one
    // transaction; false when the index did not take them.
    bool writeRows(const std::vector<std::string>& gone, const std::vector<Entry*>& entries) {
        std::vector<CallIndex::Change> changes;
        changes.reserve(entries.size());
        for (const Entry* entry : entries)
            changes.push_back({entry->name, entry->stamp, entry->settled, entry->covered, entry->startedAt,
                               entry->words.get()});
        try {
            const std::vector<std::int64_t> ids = db_->write(gone, changes);
            for (std::size_t i = 0; i < entries.size(); ++i) {
                Entry& entry = *entries[i];
                entry.rowId = ids[i];
                entry.stored = true;
                entry.worded = entry.words != nullptr;
                entry.words.reset();
            }
            return true;
        } catch (const CallIndex::Error& error) {
            // Busy: written at a later turn. Anything else: a new index.
            if (!error.transient()) dropIndex();
            return false;
        }
    }

    // Whether a last look at closing costs little: the notifications tell
    // what changed, and there is an index file to keep it in.
    bool closeCheap() const { return loaded_ && db_ && indexAtPath_ && changes_.watching(); }

    bool anyUnread() const {
        for (const Entry* entry : listing_)
            if (!entry->known && entry->statusTaken) return true;
        return false;
    }

    // A prune asked for while some files were not read yet: those read since
    // are judged as they come, by the same rules.
    void pruneIfOld(Entry& entry) {
        if (!pruneBefore_ || !entry.known) return;
        const fs::path file = pathOf(entry);
        if (entry.startedAt) {
            if (instantOf(*entry.startedAt) >= *pruneBefore_) return;
        } else {
            const auto modified = prunableModificationTime(file);
            if (!modified || *modified >= *pruneBefore_) return;
        }
        removeQuietly(file);
        forget(entry.name);
    }

    void setPruneBefore(Instant cutoff) { pruneBefore_ = cutoff; }

    // The calls whose words are in the index (or that hold no call), of all.
    CallStore::IndexProgress progress() const {
        return {progressDone_.load(std::memory_order_relaxed), progressTotal_.load(std::memory_order_relaxed)};
    }

    void countProgress() {
        if (!db_) {
            // Nothing is being built: every call is as far as it will get.
            progressTotal_.store(listing_.size(), std::memory_order_relaxed);
            progressDone_.store(listing_.size(), std::memory_order_relaxed);
            return;
        }
        std::size_t done = 0, total = 0;
        for (const Entry* entry : listing_) {
            if (!entry->known && !entry->statusTaken) continue;  // removed since the listing
            ++total;
            if (entry->known && (entry->worded || entry->words || !entry->startedAt || entry->unwordable)) ++done;
        }
        progressTotal_.store(total, std::memory_order_relaxed);
        progressDone_.store(done, std::memory_order_relaxed);
    }

    // Records the folder's version as the one every settled row matches,
    // once it has settled; a later change gives the folder another stamp.
    void recordFolder(const FolderLook& look) {
        lastLook_ = look;
        if (!db_ || !indexAtPath_ || !look.settled || dirty_ || !gone_.empty()) return;
        // Recorded complete already: nothing to walk (this runs after every look).
        if (recorded_ && *recorded_ == look.stamp && recordedComplete_) return;
        const bool complete = everyFileStored();
        if (recorded_ && *recorded_ == look.stamp && !complete) return;
        try {
            db_->setRecordedFolder(CallIndex::RecordedFolder{look.stamp, complete});
            recorded_ = look.stamp;
            recordedComplete_ = complete;
        } catch (const CallIndex::Error& error) {
            if (!error.transient()) dropIndex();
        }
    }

    // Whether every file of the listing has a settled row of its version, of
    // a plain file the folder's stamp covers: then the rows alone tell the
    // newest calls, as long as the folder keeps that stamp.
    bool everyFileStored() const {
        if (!listed_ || byName_.size() != listing_.size()) return false;
        for (const Entry* entry : listing_)
            if (!entry->known || !entry->stored || !entry->settled || !entry->covered) return false;
        return true;
    }

    // A new store's first list, from the index alone when it can tell: the
    // folder is still at the version whose every file the index's rows
    // stood for, so the newest rows are the newest calls. Only their files
    // are read (the folder is not listed, no other row taken in), each
    // checked to be the version its row says; ties of starts are put in
    // folder order as a listing would. Nothing when the index cannot tell
    // or a file is not what its row says: the full look answers then.
    std::optional<std::vector<CallRecord>> quickList(std::uint64_t limit) {
        if (quickTried_ || db_ || indexTried_ || loaded_ || !byName_.empty() || limit > kRowsReservedAtMost)
            return std::nullopt;
        quickTried_ = true;
        // The watch is in place already: a change after this look is seen.
        const std::optional<FolderLook> look = lookAtFolder(folder_, settleTime_);
        if (!look) return std::nullopt;
        openIndex();
        if (!db_ || !indexAtPath_ || loaded_) return std::nullopt;
        std::vector<CallIndex::Row> rows;
        try {
            const auto record = db_->recordedFolder();
            if (!record || !record->complete || record->stamp != look->stamp) return std::nullopt;
            rows = db_->newestRows(static_cast<std::size_t>(limit));
        } catch (const CallIndex::Error&) {
            return std::nullopt;  // the full look deals with the index
        }
        rowsTaken_.fetch_add(rows.size(), std::memory_order_relaxed);
        for (const CallIndex::Row& row : rows)
            if (!row.settled || !row.covered || !row.startedAt) return std::nullopt;

        // Equal starts go in folder order: where each such name sits among
        // the folder's call files, the others' names not kept.
        std::vector<std::size_t> place(rows.size(), 0);
        std::unordered_map<std::string_view, std::size_t> tied;
        for (std::size_t i = 0; i + 1 < rows.size(); ++i)
            if (*rows[i].startedAt == *rows[i + 1].startedAt) {
                tied.emplace(rows[i].name, i);
                tied.emplace(rows[i + 1].name, i + 1);
            }
        if (!tied.empty()) {
            DIR* dir = ::opendir(folder_.c_str());
            if (dir == nullptr) return std::nullopt;
            std::size_t at = 0, found = 0;
            while (const dirent* item = ::readdir(dir)) {
                const std::string_view name = item->d_name;
                if (!isCallFileName(name)) continue;
                if (const auto it = tied.find(name); it != tied.end() && place[it->second] == 0) {
                    place[it->second] = at + 1;
                    ++found;
                }
                ++at;
            }
            ::closedir(dir);
            if (found != tied.size()) return std::nullopt;  // gone since
        }
        std::vector<std::size_t> order(rows.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            if (*rows[a].startedAt != *rows[b].startedAt) return *rows[a].startedAt > *rows[b].startedAt;
            return place[a] < place[b];
        });
        if (order.size() > limit) order.resize(static_cast<std::size_t>(limit));

        std::vector<CallFile> found(order.size());
        forEachInParallel(order.size(), [&](std::size_t i) { found[i] = readFile(folder_ / rows[order[i]].name, false); });
        std::vector<CallRecord> records;
        records.reserve(found.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            const CallIndex::Row& row = rows[order[i]];
            CallFile& file = found[i];
            if (!file.record || file.stamp != row.stamp || !file.covered || file.record->startedAt != *row.startedAt)
                return std::nullopt;
            records.push_back(std::move(*file.record));
        }
        return records;
    }

    // The first look is still to be made after a quick list: the background makes it.
    bool lookWaiting() const { return quickTried_ && db_ && !loaded_; }

    // A look made by the background: its reads are counted apart.
    void lookInBackground() {
        inBackground_ = true;
        try {
            refresh();
        } catch (...) {
            inBackground_ = false;
            throw;
        }
        inBackground_ = false;
    }

    void recordFolderIfDone() {
        if (lastLook_) recordFolder(*lastLook_);
    }

    // Whether the index still lacks the folder's present version.
    bool folderUnrecorded() const {
        const std::optional<FolderLook> look = lookAtFolder(folder_, settleTime_);
        return db_ && indexAtPath_ && look && (!recorded_ || *recorded_ != look->stamp);
    }

    CallFile readFile(const fs::path& path, bool withWords) const {
        (inBackground_ ? backgroundReads_ : filesRead_).fetch_add(1, std::memory_order_relaxed);
        return readCallFile(path, withWords, settleTime_);
    }

    std::uint64_t filesRead() const { return filesRead_.load(std::memory_order_relaxed); }
    std::uint64_t filesReadInBackground() const { return backgroundReads_.load(std::memory_order_relaxed); }
    std::uint64_t statusesTaken() const { return statusesTaken_.load(std::memory_order_relaxed); }
    std::uint64_t rowsTaken() const { return rowsTaken_.load(std::memory_order_relaxed); }
    std::chrono::milliseconds settleTime() const { return settleTime_; }

    fs::path pathOf(const Entry& entry) const { return folder_ / entry.name; }

private:
    // Takes a new listing of the folder (nothing when it could not be
    // listed), keeping what is known of the names still there; the rows of
    // names gone are dropped at the next persist(). `statuses`, when given,
    // gets the listed statuses of the entries, in listing order.
    void relist(std::optional<std::vector<ListedFile>> listed, std::vector<FileStatus>* statuses) {
        listed_ = listed.has_value();
        unreadDirty_ = true;
        listing_.clear();
        if (!listed) {
            // No folder: no calls, and a new look next time. The index keeps
            // its rows until a listing shows them gone.
            forgetAll();
            return;
        }
        const std::uint64_t listing = ++listings_;
        listing_.reserve(listed->size());
        byName_.reserve(listed->size());
        for (ListedFile& file : *listed) {
            Entry* entry = nullptr;
            if (const auto it = byName_.find(file.name); it != byName_.end()) {
                entry = it->second;
            } else {
                entry = newEntry(std::move(file.name));
                byName_.emplace(entry->name, entry);
            }
            if (entry->seen == listing) continue;  // met twice in a folder changing while listed
            entry->seen = listing;
            entry->order = listing_.size();
            listing_.push_back(entry);
            if (statuses) statuses->push_back(file.status);
        }
        for (auto it = byName_.begin(); it != byName_.end();) {
            if (it->second->seen == listing) {
                ++it;
                continue;
            }
            gone_.emplace_back(it->first);
            Entry* entry = it->second;
            it = byName_.erase(it);
            *entry = Entry();
            spare_.push_back(entry);
        }
    }

    void openIndex() {
        indexTried_ = true;
        loaded_ = false;
        indexAtPath_ = false;
        if (indexFailures_ < kIndexFailuresTolerated) {
            try {
                db_ = std::make_unique<CallIndex>(indexFile_);
                indexAtPath_ = true;
                return;
            } catch (const std::exception&) {
                ++indexFailures_;
            }
        }
        if (indexFailures_ <= kIndexFailuresTolerated) {
            try {
                db_ = std::make_unique<CallIndex>(fs::path());
                loaded_ = true;
            } catch (const std::exception&) {
                ++indexFailures_;
            }
        }
    }

    // Takes in the index's rows, read at the first look: a settled row
    // stands for its file's version until the file's status says otherwise.
    // The next listing drops the rows of names not in the folder.
    void takeRow(CallIndex::Row& row) {
        {
            if (const auto it = byName_.find(row.name); it != byName_.end()) {
                Entry& entry = *it->second;
                entry.rowId = row.id;
                if (!entry.known) {
                    // Not checked yet: the row's version is the one to check.
                    entry.stamp = row.stamp;
                    entry.settled = row.settled;
                    entry.covered = row.covered;
                    entry.startedAt = row.startedAt;
                    entry.stored = row.settled;
                    entry.worded = row.settled && row.worded;
                } else if (row.settled && row.stamp == entry.stamp && row.startedAt == entry.startedAt) {
                    entry.stored = true;
                    entry.worded = row.worded;
                } else {
                    dirty_ = true;
                }
                return;
            }
            Entry* entry = newEntry(std::move(row.name));
            entry->stamp = row.stamp;
            entry->settled = row.settled;
            entry->covered = row.covered;
            entry->startedAt = row.startedAt;
            entry->rowId = row.id;
            entry->stored = row.settled;
            entry->worded = row.settled && row.worded;
            byName_.emplace(entry->name, entry);
        }
    }

    Entry* newEntry(std::string name) {
        Entry* entry = nullptr;
        if (!spare_.empty()) {
            entry = spare_.back();
            spare_.pop_back();
        } else {
            if (blockUsed_ == kEntriesPerBlock) {
                entryBlocks_.push_back(std::make_unique<Entry[]>(kEntriesPerBlock));
                blockUsed_ = 0;
            }
            entry = &entryBlocks_.back()[blockUsed_++];
        }
        entry->name = std::move(name);
        return entry;
    }

    // The index failed: its file goes, and a new one is made in its place
    // (or a temporary one, or none, when failures repeat).
    void dropIndex() {
        const bool atPath = indexAtPath_;
        db_.reset();
        recorded_.reset();
        recordedComplete_ = false;
        if (atPath) CallIndex::remove(indexFile_);
        ++indexFailures_;
        for (auto& [name, entry] : byName_) {
            entry->rowId = 0;
            entry->stored = entry->worded = entry->unwordable = false;
            entry->words.reset();
        }
        gone_.clear();
        dirty_ = wordsWanted_ = true;
        openIndex();
        loaded_ = true;  // nothing in a new index
    }

    // Forgets every entry; the next refresh lists, loads and checks anew.
    void forgetAll() {
        byName_.clear();
        spare_.clear();
        entryBlocks_.clear();
        blockUsed_ = kEntriesPerBlock;
        listing_.clear();
        unread_.clear();
        unreadAt_ = 0;
        gone_.clear();
        listed_ = loaded_ = dirty_ = false;
        if (!db_) indexTried_ = false;
    }

    static bool sameStart(const Entry& entry, const CallFile& file) {
        return file.record ? entry.startedAt && *entry.startedAt == file.record->startedAt : !entry.startedAt;
    }

    // Reads the entries' files and takes in what they hold, in batches, so
    // that a long look never holds every call at once.
    void readAndAbsorb(const std::vector<Entry*>& entries, bool withWords) {
        for (std::size_t first = 0; first < entries.size(); first += kReadBatch) {
            const std::size_t count = std::min(kReadBatch, entries.size() - first);
            std::vector<CallFile> found(count);
            forEachInParallel(count, [&](std::size_t i) { found[i] = readFile(pathOf(*entries[first + i]), withWords); });
            for (std::size_t i = 0; i < count; ++i) absorb(*entries[first + i], found[i]);
        }
    }

    void absorb(Entry& entry, CallFile& file) {
        // The same status with another start: rewritten within one tick of
        // the clock; the stamp cannot be trusted for it.
        const bool sameVersion = (entry.known || entry.stored) && file.stamp == entry.stamp && sameStart(entry, file);
        if (file.oversized && (!entry.oversized || !sameVersion))
            DebugLog::shared().log("historique", "Fichier d'appel ignoré, plus de " +
                                                     std::to_string(kCallFileByteLimit >> 20) + " Mo : " + entry.name);
        entry.known = true;
        entry.statusTaken = false;
        entry.oversized = file.oversized;
        entry.covered = file.covered;
        if (!sameVersion) {
            entry.stamp = file.stamp;
            entry.settled = file.settled;
            if (file.record) entry.startedAt = file.record->startedAt;
            else entry.startedAt.reset();
            markStale(entry);
            entry.unwordable = false;
        } else if (file.settled && !entry.settled) {
            // Read again once settled: now its row can be trusted.
            entry.settled = true;
            markStale(entry);
        }
        if (file.words && !entry.worded && !entry.words) {
            entry.words = std::make_unique<CallWords>(std::move(*file.words));
            dirty_ = true;
        }
    }

    fs::path folder_;
    std::chrono::milliseconds settleTime_;
    fs::path indexFile_;
    files::FolderChanges changes_;
    // Entries are made in blocks: a long history's start makes tens of
    // thousands at once. Those dropped are kept for reuse until forgetAll().
    static constexpr std::size_t kEntriesPerBlock = 256;
    std::vector<std::unique_ptr<Entry[]>> entryBlocks_;
    std::size_t blockUsed_ = kEntriesPerBlock;
    std::vector<Entry*> spare_;
    std::unordered_map<std::string_view, Entry*> byName_;  // keys view the entries' names
    std::vector<Entry*> listing_;    // in listing order
    std::vector<std::string> gone_;  // names whose rows are to be dropped
    std::unique_ptr<CallIndex> db_;
    bool indexAtPath_ = false;
    bool indexTried_ = false;
    int indexFailures_ = 0;
    bool loaded_ = false;  // the index's rows are taken in
    bool listed_ = false;
    bool dirty_ = false;        // entries changed since the last write to the index
    bool wordsWanted_ = false;  // some entries may lack words
    std::uint64_t listings_ = 0;
    std::optional<FolderStamp> recorded_;   // the folder's version the index vouches for
    bool recordedComplete_ = false;         // and for every file of it
    bool quickTried_ = false;               // the first list was tried from the index alone
    bool inBackground_ = false;             // the background's look is running
    std::optional<FolderLook> lastLook_;    // the folder as the last refresh found it
    std::vector<Entry*> unread_;            // files not read yet, newest written first
    std::size_t unreadAt_ = 0;              // those before it are read
    bool unreadDirty_ = false;              // unread_ to be made again
    bool orderBroken_ = false;              // a call started after its file was written
    std::optional<Instant> pruneBefore_;    // a prune waiting for files not read yet
    std::atomic<std::size_t> progressDone_{0};
    std::atomic<std::size_t> progressTotal_{0};
    mutable std::atomic<std::uint64_t> filesRead_{0};
    mutable std::atomic<std::uint64_t> backgroundReads_{0};
    std::atomic<std::uint64_t> statusesTaken_{0};
    std::atomic<std::uint64_t> rowsTaken_{0};
};

CallStore::CallStore(fs::path directory, std::chrono::milliseconds settleTime)
    : directory_(std::move(directory)),
      index_(std::make_unique<Index>(directory_, std::max(settleTime, std::chrono::milliseconds::zero()))) {
    SecureFS::ensurePrivateDataDirectory(directory_);
    // Left by a save cut short; never renamed into place now.
    files::removeStaleTemporaryFiles(directory_);
}

CallStore::~CallStore() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    if (worder_.joinable()) {
        worder_.request_stop();
        worder_.join();
    }
    // What changed since the last look goes into the index, with the
    // folder's version, so that the next start need not look at every file.
    // A folder changed a moment ago is given that moment to settle.
    std::lock_guard lock(mutex_);
    try {
        if (index_->closeCheap()) {
            index_->refresh();
            if (index_->folderUnrecorded() && index_->settleTime() > std::chrono::milliseconds::zero()) {
                std::this_thread::sleep_for(index_->settleTime());
                index_->refresh();
            }
        }
        index_->settleUnsettled();
    } catch (const std::exception&) {
        // Only a cache: the next start looks again.
    }
}

fs::path CallStore::defaultDirectory() { return AppPaths::dataRoot() / "Calls"; }

fs::path CallStore::indexDirectory() const { return index_->indexDirectory(); }

std::uint64_t CallStore::filesRead() const { return index_->filesRead(); }

std::uint64_t CallStore::filesReadInBackground() const { return index_->filesReadInBackground(); }

CallStore::IndexProgress CallStore::indexProgress() const { return index_->progress(); }

std::uint64_t CallStore::statusesTaken() const { return index_->statusesTaken(); }

std::uint64_t CallStore::indexRowsTaken() const { return index_->rowsTaken(); }

fs::path CallStore::fileFor(const platform::Uuid& id) const { return directory_ / (id.toString() + ".json"); }

bool CallStore::save(const CallRecord& record) {
    std::error_code ignored;
    return save(record, ignored);
}

bool CallStore::save(const CallRecord& record, std::error_code& error) {
    error.clear();
    // The demonstration call never enters the history.
    if (record.isSample.value_or(false)) return true;

    std::lock_guard lock(mutex_);
    const auto text = encodeCallRecord(record);
    if (!text) {
        error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    const fs::path file = fileFor(record.id);
    try {
        // The temporary file is owner-only from creation, so the text is never readable by others.
        files::writeAtomically(file, *text, files::kPrivateFileMode);
    } catch (const files::FileError& failure) {
        error = failure.code();
        return false;
    } catch (const std::exception&) {
        error = std::make_error_code(std::errc::io_error);
        return false;
    }
    SecureFS::restrictFile(file);
    // The index learns of the new version at once: the next start does not
    // read it again once a look has seen it settle.
    try {
        index_->saved(file.filename().string(), record);
    } catch (const std::exception&) {
        // The next look reads the file.
    }
    return true;
}

std::optional<CallRecord> CallStore::load(const platform::Uuid& id) {
    std::lock_guard lock(mutex_);
    return index_->readFile(fileFor(id), false).record;
}

std::vector<CallRecord> CallStore::list(std::int64_t limit) {
    if (limit <= 0) return {};
    std::lock_guard lock(mutex_);
    try {
        if (auto quick = index_->quickList(static_cast<std::uint64_t>(limit))) {
            startWordingLocked();  // makes the first look, behind
            return std::move(*quick);
        }
    } catch (const std::exception&) {
        // The full look answers.
    }
    return listLocked(static_cast<std::uint64_t>(limit));
}

std::vector<CallRecord> CallStore::listLocked(std::uint64_t limit) {
    std::vector<CallRecord> records;
    for (int round = 0; round < kRounds; ++round) {
        index_->refresh();
        index_->readNewest(limit);
        records.clear();
        bool moved = false;
        for (auto& record : index_->read(index_->recent(limit), moved))
            if (record) records.push_back(std::move(*record));
        index_->persist();
        if (!moved) break;
        if (round + 1 == kRounds) {
            // Files kept changing under the listing: what was read last, in order.
            std::stable_sort(records.begin(), records.end(),
                             [](const CallRecord& a, const CallRecord& b) { return a.startedAt > b.startedAt; });
        }
    }
    startWordingLocked();
    return records;
}

std::vector<SearchHit> CallStore::search(std::string_view query, std::int64_t recordLimit, std::size_t hitLimit) {
    const std::vector<std::string> words = CallSearch::queryWords(query);
    if (words.empty() || hitLimit == 0 || recordLimit <= 0) return {};
    const auto limit = static_cast<std::uint64_t>(recordLimit);
    std::lock_guard lock(mutex_);

    for (int round = 0; round < kRounds; ++round) {
        index_->refresh();
        if (!index_->searchable()) break;
        index_->readNewest(limit);
        const std::vector<Index::Entry*> recent = index_->recent(limit);
        std::vector<Index::Entry*> unworded;
        for (Index::Entry* entry : recent)
            if (!entry->worded) unworded.push_back(entry);
        bool moved = false;
        if (!unworded.empty()) index_->word(unworded, moved);
        if (moved) continue;

        auto found = index_->match(words, recent, moved);
        if (!found) break;
        if (moved) {
            index_->persist();
            continue;
        }
        std::stable_sort(found->begin(), found->end(), [](const Index::Candidate& a, const Index::Candidate& b) {
            if (a.score != b.score || *a.entry->startedAt != *b.entry->startedAt)
                return CallSearch::ranksBefore(a.score, *a.entry->startedAt, b.score, *b.entry->startedAt);
            return a.entry->order < b.entry->order;
        });
        if (found->size() > hitLimit) found->resize(hitLimit);

        // Only the hits are read in full, and scored again from what they
        // hold: a file changed since it was worded, or words the index got
        // wrong, send the search round again.
        std::vector<Index::Entry*> chosen;
        for (const Index::Candidate& candidate : *found) chosen.push_back(candidate.entry);
        auto records = index_->read(chosen, moved);
        std::vector<SearchHit> hits;
        for (std::size_t i = 0; i < found->size() && !moved; ++i) {
            Index::Entry& entry = *(*found)[i].entry;
            if (!records[i] || !entry.worded) {
                moved = true;
                break;
            }
            const CallSearch::Fold::Match check = CallSearch::Fold(*records[i]).match(words);
            if (check.score != (*found)[i].score || check.firstField != (*found)[i].firstField) {
                index_->markStale(entry);
                moved = true;
                break;
            }
            std::string snippet = CallSearch::snippet(*records[i], check.firstField);
            hits.push_back({std::move(*records[i]), check.score, std::move(snippet)});
        }
        index_->persist();
        if (!moved) {
            startWordingLocked();
            return hits;
        }
    }
    // Files kept changing under the search, or no index to ask: search what
    // can be read now.
    return CallSearch::search(query, listLocked(limit), hitLimit);
}

void CallStore::deleteCall(const platform::Uuid& id) {
    std::lock_guard lock(mutex_);
    const fs::path file = fileFor(id);
    removeQuietly(file);
    index_->forget(file.filename().string());
    index_->persist();
}

void CallStore::deleteAll() {
    std::lock_guard lock(mutex_);
    std::error_code error;
    fs::directory_iterator it(directory_, error);
    if (!error) {
        std::vector<fs::path> doomed;
        for (const fs::directory_iterator end; it != end; it.increment(error)) {
            if (error) break;
            if (isCallFile(it->path())) doomed.push_back(it->path());
        }
        for (const auto& file : doomed) removeQuietly(file);
    }
    // The index holds the calls' words: it goes with them.
    index_->erase();
}

int CallStore::prune(std::int64_t olderThanDays, std::chrono::system_clock::time_point now) {
    if (olderThanDays < 1) return 0;
    // Whole days of 24 hours. Past a billion days every date is newer than the
    // cut-off anyway; the cap keeps the product inside 64 bits.
    const std::int64_t days = std::min<std::int64_t>(olderThanDays, 1'000'000'000);
    Instant cutoff = instantOf(now);
    cutoff.first -= days * 86'400;

    // Readable calls newest first, then the undecodable files.
    std::vector<std::string> older;
    std::vector<std::string> undecodable;
    {
        std::lock_guard lock(mutex_);
        index_->refresh();
        // Files not read yet are judged as the background reads them; with
        // no index to build, they are read now.
        if (index_->searchable()) {
            if (index_->anyUnread()) {
                index_->setPruneBefore(cutoff);
                startWordingLocked();
            }
        } else {
            index_->readNewest(std::numeric_limits<std::uint64_t>::max());
        }
        for (const Index::Entry* entry : index_->recent(std::numeric_limits<std::uint64_t>::max()))
            if (instantOf(*entry->startedAt) < cutoff) older.push_back(entry->name);
        for (const Index::Entry* entry : index_->unreadable()) undecodable.push_back(entry->name);
    }

    int count = 0;
    for (const auto& name : older) {
        std::lock_guard lock(mutex_);
        removeQuietly(directory_ / name);
        index_->forget(name);
        ++count;
    }
    for (const auto& name : undecodable) {
        // An undecodable file goes by its modification time, checked again
        // under the lock in case a save replaced it meanwhile.
        std::lock_guard lock(mutex_);
        const fs::path file = directory_ / name;
        const auto modified = prunableModificationTime(file);
        if (!modified || *modified >= cutoff) continue;
        removeQuietly(file);
        index_->forget(name);
        ++count;
    }
    std::lock_guard lock(mutex_);
    index_->persist();
    return count;
}

void CallStore::startWordingLocked() {
    if (wording_ || closing_ || (!index_->wantsWords() && !index_->lookWaiting())) return;
    wording_ = true;
    try {
        // A finished turn's thread is joined here; it no longer needs the lock.
        worder_ = std::jthread([this](std::stop_token stop) { wordInBackground(stop); });
    } catch (const std::system_error&) {
        wording_ = false;
    }
}

void CallStore::wordInBackground(std::stop_token stop) {
    for (;;) {
        std::vector<Index::Job> jobs;
        {
            std::lock_guard lock(mutex_);
            if (stop.stop_requested() || closing_) {
                wording_ = false;
                return;
            }
            // After a quick first list, the look it spared comes first.
            if (index_->lookWaiting()) {
                try {
                    index_->lookInBackground();
                } catch (const std::exception&) {
                    wording_ = false;
                    return;
                }
                continue;
            }
            // The versions and starts first, so that the next run can use them.
            if (index_->storeWaiting(kRowsPerTurn)) continue;
            jobs = index_->wordingJobs(kWordsPerTurn);
            if (jobs.empty()) {
                wording_ = false;
                return;
            }
        }
        // Reading and folding, the long part, without the lock.
        std::vector<CallFile> found;
        try {
            found = index_->wordJobs(jobs);
        } catch (const std::exception&) {
            std::lock_guard lock(mutex_);
            wording_ = false;
            return;
        }
        std::lock_guard lock(mutex_);
        index_->takeWords(jobs, found);
    }
}

}  // namespace orvanta
