#include "core/PostCall/CallStore.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/AppPaths.hpp"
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
// A reading buffer grown past this by an unusually large file is given back.
constexpr std::size_t kKeptBufferBytes = 1 << 20;

// A moment as whole seconds and the nanoseconds past them: compares exactly
// without the overflow that nanosecond arithmetic over centuries would risk.
using Instant = std::pair<std::int64_t, std::int64_t>;

Instant instantOf(TimePoint t) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(t);
    return {secs.time_since_epoch().count(),
            std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count()};
}

std::optional<Instant> modificationTime(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return Instant{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// Names with the extension ".json" exactly (a file named ".json" has none).
bool isCallFileName(std::string_view name) { return name.size() > 5 && name.ends_with(".json"); }
bool isCallFile(const fs::path& path) { return isCallFileName(path.filename().native()); }

void removeQuietly(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

// One version of a file: it is another as soon as its content or status changes.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    std::int64_t modified = 0, modifiedNanos = 0, changed = 0, changedNanos = 0;

    bool operator==(const Stamp&) const = default;
};

Stamp stampOf(const struct stat& st) {
    return {st.st_dev,         st.st_ino,          st.st_size,        st.st_mtim.tv_sec,
            st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// A ".json" entry as read now.
struct CallFile {
    Stamp stamp;
    // A plain file of one link, so the folder's notifications see every change to it.
    bool covered = false;
    std::optional<CallRecord> record;  // nothing when it is no readable call
};

CallFile readCallFile(const fs::path& path) {
    CallFile out;
    // Non-blocking: a pipe planted under a call's name must not hang the listing.
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    bool link = false;
    files::UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW));
    if (!fd.valid() && errno == ELOOP) {
        link = true;
        fd = files::UniqueFd(::open(path.c_str(), flags));
    }
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return out;
    out.stamp = stampOf(st);
    out.covered = !link && S_ISREG(st.st_mode) && st.st_nlink == 1;
    if (!S_ISREG(st.st_mode)) return out;

    try {
        // One buffer per thread, grown to the largest file it has held.
        thread_local std::string text;
        text.resize(std::max<std::size_t>(text.size(), static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1));
        std::size_t used = 0;
        for (;;) {
            if (used == text.size()) text.resize(text.size() * 2);
            const ssize_t n = ::read(fd.get(), text.data() + used, text.size() - used);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return out;
            if (n == 0) break;
            used += static_cast<std::size_t>(n);
        }
        out.record = decodeCallRecord(std::string_view(text.data(), used));
        if (text.size() > kKeptBufferBytes) std::string().swap(text);
    } catch (const std::exception&) {
        // Too large to hold: no readable call.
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

}  // namespace

// What the store knows of its folder: the ".json" entries in listing order,
// each with the version of the file it last read and what that version held.
class CallStore::Index {
public:
    struct Entry {
        std::string name;
        bool known = false;  // read at least once
        bool covered = false;
        Stamp stamp;
        std::optional<TimePoint> startedAt;  // nothing when the file is no readable call
        std::shared_ptr<const CallSearch::Fold> fold;  // made by the first search that needs it
    };

    explicit Index(fs::path folder) : folder_(std::move(folder)), changes_(folder_) {}

    // Brings every entry up to date with the folder.
    void refresh() {
        const auto batch = changes_.take();
        if (batch.listing || !listed_) relist();
        std::unordered_set<std::string_view> touched;
        if (!batch.everything)
            for (const std::string& name : batch.touched) touched.insert(name);
        std::vector<Entry*> doubtful;
        for (Entry& entry : entries_)
            if (batch.everything || !entry.known || !entry.covered || touched.contains(entry.name))
                doubtful.push_back(&entry);

        // A file whose status still matches the version read is not read again.
        std::vector<std::optional<CallFile>> found(doubtful.size());
        forEachInParallel(doubtful.size(), [&](std::size_t i) {
            const Entry& entry = *doubtful[i];
            struct stat st {};
            if (entry.known && ::stat(pathOf(entry).c_str(), &st) == 0 && stampOf(st) == entry.stamp) return;
            found[i] = readCallFile(pathOf(entry));
        });
        for (std::size_t i = 0; i < doubtful.size(); ++i)
            if (found[i]) absorb(*doubtful[i], *found[i], false);
    }

    // The entries holding a readable call, newest first (equal starts in
    // listing order), at most `limit`. Valid until the next refresh().
    std::vector<Entry*> recent(std::uint64_t limit) {
        std::vector<Entry*> readable;
        for (Entry& entry : entries_)
            if (entry.startedAt) readable.push_back(&entry);
        // Entries sit in listing order, so their addresses break ties the same way.
        const auto newer = [](const Entry* a, const Entry* b) {
            if (*a->startedAt != *b->startedAt) return *a->startedAt > *b->startedAt;
            return a < b;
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
        for (const Entry& entry : entries_)
            if (!entry.startedAt) out.push_back(&entry);
        return out;
    }

    // Reads the entries' files in full, in order. `moved` tells whether a
    // file no longer holds what its entry said (another start, or no call at
    // all), so that an order built on the entries is out of date.
    std::vector<std::optional<CallRecord>> read(const std::vector<Entry*>& chosen, bool& moved) {
        std::vector<CallFile> files(chosen.size());
        forEachInParallel(chosen.size(), [&](std::size_t i) { files[i] = readCallFile(pathOf(*chosen[i])); });
        moved = false;
        std::vector<std::optional<CallRecord>> records;
        records.reserve(chosen.size());
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            Entry& entry = *chosen[i];
            const bool sameVersion = entry.known && files[i].stamp == entry.stamp;
            const std::optional<TimePoint> before = entry.startedAt;
            absorb(entry, files[i], sameVersion);
            if (entry.startedAt != before) {
                entry.fold.reset();
                moved = true;
            }
            records.push_back(std::move(files[i].record));
        }
        return records;
    }

    // Gives each of the entries the fold of its file as it is now; `moved`
    // as for read().
    void fold(const std::vector<Entry*>& chosen, bool& moved) {
        std::vector<CallFile> files(chosen.size());
        std::vector<std::shared_ptr<const CallSearch::Fold>> folds(chosen.size());
        forEachInParallel(chosen.size(), [&](std::size_t i) {
            files[i] = readCallFile(pathOf(*chosen[i]));
            try {
                if (files[i].record) folds[i] = std::make_shared<const CallSearch::Fold>(*files[i].record);
            } catch (const std::exception&) {
                // Left unfolded; the search goes round again and reads it plainly.
            }
        });
        moved = false;
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            Entry& entry = *chosen[i];
            const bool sameVersion = entry.known && files[i].stamp == entry.stamp;
            const std::optional<TimePoint> before = entry.startedAt;
            absorb(entry, files[i], sameVersion);
            if (entry.startedAt != before || !folds[i]) {
                moved = true;
                continue;
            }
            entry.fold = std::move(folds[i]);
        }
    }

    fs::path pathOf(const Entry& entry) const { return folder_ / entry.name; }

private:
    // Reads the folder's listing again, keeping what is known of the names still there.
    void relist() {
        std::vector<Entry> previous = std::move(entries_);
        entries_.clear();
        std::unordered_map<std::string_view, std::size_t> byName;
        byName.reserve(previous.size());
        for (std::size_t i = 0; i < previous.size(); ++i) byName.emplace(previous[i].name, i);

        DIR* dir = ::opendir(folder_.c_str());
        listed_ = dir != nullptr;
        if (dir == nullptr) return;  // no folder: no calls, and a new look next time
        while (const dirent* item = ::readdir(dir)) {
            const std::string_view name = item->d_name;
            if (!isCallFileName(name)) continue;
            Entry& entry = entries_.emplace_back();
            entry.name = name;
            // The old entry's name stays in place: the map still looks at it.
            if (const auto it = byName.find(name); it != byName.end()) {
                Entry& old = previous[it->second];
                entry.known = old.known;
                entry.covered = old.covered;
                entry.stamp = old.stamp;
                entry.startedAt = old.startedAt;
                entry.fold = std::move(old.fold);
            }
        }
        ::closedir(dir);
    }

    static void absorb(Entry& entry, const CallFile& file, bool sameVersion) {
        entry.known = true;
        entry.stamp = file.stamp;
        entry.covered = file.covered;
        entry.startedAt = file.record ? std::optional<TimePoint>(file.record->startedAt) : std::nullopt;
        if (!sameVersion) entry.fold.reset();
    }

    fs::path folder_;
    files::FolderChanges changes_;
    std::vector<Entry> entries_;  // in listing order
    bool listed_ = false;
};

CallStore::CallStore(fs::path directory)
    : directory_(std::move(directory)), index_(std::make_unique<Index>(directory_)) {
    SecureFS::ensurePrivateDataDirectory(directory_);
}

CallStore::~CallStore() = default;

fs::path CallStore::defaultDirectory() { return AppPaths::dataRoot() / "Calls"; }

fs::path CallStore::fileFor(const platform::Uuid& id) const { return directory_ / (id.toString() + ".json"); }

bool CallStore::save(const CallRecord& record) {
    // The demonstration call never enters the history.
    if (record.isSample.value_or(false)) return true;

    std::lock_guard lock(mutex_);
    const auto text = encodeCallRecord(record);
    if (!text) return false;
    const fs::path file = fileFor(record.id);
    try {
        // The temporary file is owner-only from creation, so the text is never readable by others.
        files::writeAtomically(file, *text, files::kPrivateFileMode);
    } catch (const std::exception&) {
        return false;
    }
    SecureFS::restrictFile(file);
    return true;
}

std::optional<CallRecord> CallStore::load(const platform::Uuid& id) {
    std::lock_guard lock(mutex_);
    return readCallFile(fileFor(id)).record;
}

std::vector<CallRecord> CallStore::list(std::int64_t limit) {
    if (limit <= 0) return {};
    std::lock_guard lock(mutex_);
    return listLocked(static_cast<std::uint64_t>(limit));
}

std::vector<CallRecord> CallStore::listLocked(std::uint64_t limit) {
    std::vector<CallRecord> records;
    for (int round = 0; round < kRounds; ++round) {
        index_->refresh();
        records.clear();
        bool moved = false;
        for (auto& record : index_->read(index_->recent(limit), moved))
            if (record) records.push_back(std::move(*record));
        if (!moved) return records;
    }
    // Files kept changing under the listing: what was read last, in order.
    std::stable_sort(records.begin(), records.end(),
                     [](const CallRecord& a, const CallRecord& b) { return a.startedAt > b.startedAt; });
    return records;
}

std::vector<SearchHit> CallStore::search(std::string_view query, std::int64_t recordLimit, std::size_t hitLimit) {
    const std::vector<std::string> words = CallSearch::queryWords(query);
    if (words.empty() || hitLimit == 0 || recordLimit <= 0) return {};
    const auto limit = static_cast<std::uint64_t>(recordLimit);
    std::lock_guard lock(mutex_);

    struct Candidate {
        Index::Entry* entry;
        CallSearch::Fold::Match match;
    };
    for (int round = 0; round < kRounds; ++round) {
        index_->refresh();
        const std::vector<Index::Entry*> recent = index_->recent(limit);
        std::vector<Index::Entry*> unfolded;
        for (Index::Entry* entry : recent)
            if (!entry->fold) unfolded.push_back(entry);
        bool moved = false;
        index_->fold(unfolded, moved);
        if (moved) continue;

        std::vector<Candidate> found;
        for (Index::Entry* entry : recent)
            if (const auto match = entry->fold->match(words); match.score > 0) found.push_back({entry, match});
        std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
            return CallSearch::ranksBefore(a.match.score, *a.entry->startedAt, b.match.score, *b.entry->startedAt);
        });
        if (found.size() > hitLimit) found.resize(hitLimit);

        // Only the hits are read in full; a file that changed since it was
        // folded sends the search round again.
        std::vector<Index::Entry*> chosen;
        for (const Candidate& candidate : found) chosen.push_back(candidate.entry);
        auto records = index_->read(chosen, moved);
        std::vector<SearchHit> hits;
        for (std::size_t i = 0; i < found.size() && !moved; ++i) {
            if (!records[i] || !found[i].entry->fold) {
                moved = true;
                break;
            }
            std::string snippet = CallSearch::snippet(*records[i], found[i].match.firstField);
            hits.push_back({std::move(*records[i]), found[i].match.score, std::move(snippet)});
        }
        if (!moved) return hits;
    }
    // Files kept changing under the search: search what can be read now.
    return CallSearch::search(query, listLocked(limit), hitLimit);
}

void CallStore::deleteCall(const platform::Uuid& id) {
    std::lock_guard lock(mutex_);
    removeQuietly(fileFor(id));
}

void CallStore::deleteAll() {
    std::lock_guard lock(mutex_);
    std::error_code error;
    fs::directory_iterator it(directory_, error);
    if (error) return;
    std::vector<fs::path> doomed;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        if (isCallFile(it->path())) doomed.push_back(it->path());
    }
    for (const auto& file : doomed) removeQuietly(file);
}

int CallStore::prune(std::int64_t olderThanDays, std::chrono::system_clock::time_point now) {
    if (olderThanDays < 1) return 0;
    // Whole days of 24 hours. Past a billion days every date is newer than the
    // cut-off anyway; the cap keeps the product inside 64 bits.
    const std::int64_t days = std::min<std::int64_t>(olderThanDays, 1'000'000'000);
    Instant cutoff = instantOf(now);
    cutoff.first -= days * 86'400;

    // Readable calls newest first, then the undecodable files.
    std::vector<fs::path> older;
    std::vector<fs::path> undecodable;
    {
        std::lock_guard lock(mutex_);
        index_->refresh();
        for (const Index::Entry* entry : index_->recent(std::numeric_limits<std::uint64_t>::max()))
            if (instantOf(*entry->startedAt) < cutoff) older.push_back(index_->pathOf(*entry));
        for (const Index::Entry* entry : index_->unreadable()) undecodable.push_back(index_->pathOf(*entry));
    }

    int count = 0;
    for (const auto& file : older) {
        std::lock_guard lock(mutex_);
        removeQuietly(file);
        ++count;
    }
    for (const auto& file : undecodable) {
        // An undecodable file goes by its modification time, checked again
        // under the lock in case a save replaced it meanwhile.
        std::lock_guard lock(mutex_);
        const auto modified = modificationTime(file);
        if (!modified || *modified >= cutoff) continue;
        removeQuietly(file);
        ++count;
    }
    return count;
}

}  // namespace orvanta
