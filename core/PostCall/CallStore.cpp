#include "core/PostCall/CallStore.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <system_error>
#include <utility>

#include "core/AppPaths.hpp"
#include "core/SecurityKit/SecureFS.hpp"
#include "platform/Files/Files.hpp"

namespace orvanta {

namespace fs = std::filesystem;
namespace files = platform::files;

namespace {

// A moment as whole seconds and the nanoseconds past them: compares exactly
// without the overflow that nanosecond arithmetic over centuries would risk.
using Instant = std::pair<std::int64_t, std::int64_t>;

Instant instantOf(std::chrono::system_clock::time_point t) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(t);
    return {secs.time_since_epoch().count(),
            std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count()};
}

std::optional<Instant> modificationTime(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return Instant{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

bool isCallFile(const fs::path& path) { return path.extension() == ".json"; }

void removeQuietly(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

}  // namespace

CallStore::CallStore(fs::path directory) : directory_(std::move(directory)) {
    SecureFS::ensurePrivateDataDirectory(directory_);
}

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
    try {
        const auto text = files::readFileIfExists(fileFor(id));
        if (!text) return std::nullopt;
        return decodeCallRecord(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<CallStore::Entry> CallStore::scan() {
    std::lock_guard lock(mutex_);
    std::vector<Entry> entries;
    std::error_code error;
    fs::directory_iterator it(directory_, error);
    if (error) return entries;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        const fs::path& path = it->path();
        if (!isCallFile(path)) continue;
        Entry entry{path, std::nullopt};
        try {
            if (auto text = files::readFileIfExists(path)) entry.record = decodeCallRecord(*text);
        } catch (const std::exception&) {
            // unreadable (a folder, no permission): kept as undecodable
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<CallRecord> CallStore::list(std::int64_t limit) {
    if (limit <= 0) return {};
    std::vector<CallRecord> records;
    for (auto& entry : scan())
        if (entry.record) records.push_back(std::move(*entry.record));
    std::stable_sort(records.begin(), records.end(),
                     [](const CallRecord& a, const CallRecord& b) { return a.startedAt > b.startedAt; });
    if (static_cast<std::uint64_t>(limit) < records.size()) records.resize(static_cast<std::size_t>(limit));
    return records;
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

    auto entries = scan();
    // Readable records newest first, then the undecodable files.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.record.has_value() != b.record.has_value()) return a.record.has_value();
        return a.record && a.record->startedAt > b.record->startedAt;
    });

    int count = 0;
    for (const auto& entry : entries) {
        if (entry.record) {
            if (instantOf(entry.record->startedAt) >= cutoff) continue;
            std::lock_guard lock(mutex_);
            removeQuietly(entry.file);
            ++count;
        } else {
            // An undecodable file goes by its modification time, checked again
            // under the lock in case a save replaced it meanwhile.
            std::lock_guard lock(mutex_);
            const auto modified = modificationTime(entry.file);
            if (!modified || *modified >= cutoff) continue;
            removeQuietly(entry.file);
            ++count;
        }
    }
    return count;
}

}  // namespace orvanta
