/*
 * Keeps each dictation as one JSON file named after its id, in a private folder. There is no
 * index: list reads the files back, newest entry first, and search, prune and todayStats are built
 * on it. lock_ covers the folder access of save, list, remove and deleteAll; the methods built on
 * list take it only through the calls they make. A file that cannot be read or parsed is passed
 * over, so one damaged entry does not hide the others.
 */
#include "core/Dictation/DictationStore.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/AppPaths.hpp"
#include "core/Dictation/DictationText.hpp"
#include "core/PostCall/CallRecordJson.hpp"
#include "core/PostCall/DueDateParser.hpp"
#include "core/SecurityKit/SecureFS.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Calendar.hpp"
#include "platform/Foundation/Utf8.hpp"

namespace orvanta {

namespace {

// search and todayStats look at no more than this many of the newest entries; older ones are
// neither found nor counted.
constexpr std::size_t kScanLimit = 2000;
// Far more than any dictation holds; a larger file under an entry's name is left unread.
constexpr std::uint64_t kEntryFileByteLimit = std::uint64_t{4} << 20;
// File systems that keep coarse times (two seconds on some) may date a file
// a little before the entry it holds.
constexpr std::int64_t kFileTimeSlackSeconds = 2;

// Only the "Z" form: a stored entry never carries an offset.
std::optional<std::chrono::system_clock::time_point> parseUtcSeconds(std::string_view text) {
    // The form YYYY-MM-DDTHH:MM:SSZ is 20 characters long; fractions of a second or an offset
    // change the length or the ending and are refused.
    if (text.size() != 20 || text.back() != 'Z') return std::nullopt;
    return parseInternetDate(text);
}

bool isEntryFile(const std::filesystem::path& path) { return path.extension() == ".json"; }

}  // namespace

std::size_t DictationEntry::wordCount() const {
    std::size_t count = 0;
    bool inWord = false;
    for (const char32_t scalar : platform::decodeUtf8Lossy(text)) {
        const bool space = DictationText::isWhiteSpace(scalar) || DictationText::isLineBreak(scalar);
        // A word is counted at its first character, so runs of spaces add nothing and "l'heure" is
        // one word.
        if (!space && !inWord) ++count;
        inWord = !space;
    }
    return count;
}

std::string DictationEntry::toJson() const {
    const nlohmann::json object = {
        {"id", id.toString()}, {"date", internetDateString(date)}, {"mode", std::string(toRaw(mode))},
        {"raw", raw},          {"text", text},             {"seconds", seconds},
        {"appName", appName},
    };
    // Invalid UTF-8 in a field becomes the replacement character; the library's default would
    // throw.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<DictationEntry> DictationEntry::fromJson(std::string_view json) {
    // With exceptions off, broken JSON comes back as a discarded value, which the object test
    // below refuses.
    const auto object = nlohmann::json::parse(json, nullptr, false);
    if (!object.is_object()) return std::nullopt;
    const auto text = [&](const char* key) -> const std::string* {
        const auto found = object.find(key);
        return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
    };
    const std::string *id = text("id"), *date = text("date"), *mode = text("mode"), *raw = text("raw"),
                      *body = text("text"), *appName = text("appName");
    const auto seconds = object.find("seconds");
    // One absent or mistyped field refuses the whole entry. seconds may be whole or decimal, and
    // unknown keys are ignored.
    if (!id || !date || !mode || !raw || !body || !appName || seconds == object.end() || !seconds->is_number())
        return std::nullopt;
    const auto uuid = platform::Uuid::parse(*id);
    const auto when = parseUtcSeconds(*date);
    const auto parsedMode = fromRaw<DictationMode>(*mode);
    if (!uuid || !when || !parsedMode) return std::nullopt;
    return DictationEntry{*uuid, *when, *parsedMode, *raw, *body, seconds->get<double>(), *appName};
}

DictationStore::DictationStore(std::filesystem::path directory) : directory_(std::move(directory)) {
    SecureFS::ensurePrivateDataDirectory(directory_);
    // Left by a save cut short; never renamed into place now.
    platform::files::removeStaleTemporaryFiles(directory_);
}

std::filesystem::path DictationStore::defaultDirectory() { return AppPaths::dataRoot() / "Dictations"; }

std::filesystem::path DictationStore::fileFor(const platform::Uuid& id) const {
    return directory_ / (id.toString() + ".json");
}

bool DictationStore::save(const DictationEntry& entry) {
    std::error_code ignored;
    return save(entry, ignored);
}

bool DictationStore::save(const DictationEntry& entry, std::error_code& error) {
    error.clear();
    const std::string json = entry.toJson();
    std::lock_guard guard(lock_);
    try {
        // The name comes from the id, so saving an entry again replaces its earlier file.
        platform::files::writeAtomically(fileFor(entry.id), json, platform::files::kPrivateFileMode);
    } catch (const platform::files::FileError& failure) {
        error = failure.code();
        return false;
    } catch (const std::exception&) {
        error = std::make_error_code(std::errc::io_error);
        return false;
    }
    SecureFS::restrictFile(fileFor(entry.id));
    return true;
}

std::vector<DictationEntry> DictationStore::list(std::size_t limit) const {
    // Also keeps kept.front() below from being read on an empty heap, where size and limit would
    // both be 0.
    if (limit == 0) return {};
    // An entry file, its place in the folder's order and when it was last written.
    struct File {
        std::filesystem::path path;
        std::size_t order = 0;
        std::int64_t writtenAt = std::numeric_limits<std::int64_t>::max();  // seconds; unknown: read first
    };
    struct Kept {
        DictationEntry entry;
        std::size_t order = 0;
    };
    // Equal dates fall back on folder order, so the result does not depend on the order of
    // reading. As the heap's less-than, it puts the oldest kept entry on top, and sort_heap then
    // yields newest first.
    const auto newer = [](const Kept& a, const Kept& b) {
        if (a.entry.date != b.entry.date) return a.entry.date > b.entry.date;
        return a.order < b.order;
    };
    std::vector<Kept> kept;
    {
        std::lock_guard guard(lock_);
        std::vector<File> files;
        std::error_code error;
        std::filesystem::directory_iterator it(directory_, error);
        if (error) return {};
        for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
            if (error) break;
            if (!isEntryFile(it->path())) continue;
            File file{it->path(), files.size()};
            struct stat st {};
            // lstat gives the time of the entry itself, not of a link's target. On failure
            // writtenAt stays at its maximum, which sorts the file first.
            if (::lstat(file.path.c_str(), &st) == 0) file.writtenAt = static_cast<std::int64_t>(st.st_mtim.tv_sec);
            files.push_back(std::move(file));
        }
        // Written last, read first: an entry is dated before its file is
        // written, so once `limit` entries are newer than the next file was
        // written, no file left can hold a newer one. A copy that gave the
        // files new times is read further, up to every file.
        std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.writtenAt > b.writtenAt; });
        for (const File& file : files) {
            if (kept.size() == limit) {
                // Rounded down to the second, which can only make the loop read further. If the
                // oldest kept entry is at second 1010, a file written at 1007 ends the loop (1010
                // > 1009), while one written at 1008 is still read.
                const std::int64_t oldest =
                    std::chrono::floor<std::chrono::seconds>(kept.front().entry.date).time_since_epoch().count();
                // This first test keeps the addition from overflowing when the file's time is
                // unknown.
                if (file.writtenAt <= std::numeric_limits<std::int64_t>::max() - kFileTimeSlackSeconds &&
                    oldest > file.writtenAt + kFileTimeSlackSeconds)
                    break;
            }
            // Anything may be planted in the folder: a pipe or a huge file under an entry's name is skipped.
            const auto body = platform::files::readRegularFile(file.path, platform::files::ReadRules(kEntryFileByteLimit)).bytes;
            if (!body) continue;
            auto entry = DictationEntry::fromJson(*body);
            if (!entry) continue;
            // Only the newest `limit` are held, in a heap with the oldest on top.
            Kept item{std::move(*entry), file.order};
            if (kept.size() == limit) {
                if (!newer(item, kept.front())) continue;
                std::pop_heap(kept.begin(), kept.end(), newer);
                kept.pop_back();
            }
            kept.push_back(std::move(item));
            std::push_heap(kept.begin(), kept.end(), newer);
        }
    }
    std::sort_heap(kept.begin(), kept.end(), newer);
    std::vector<DictationEntry> entries;
    entries.reserve(kept.size());
    for (Kept& item : kept) entries.push_back(std::move(item.entry));
    return entries;
}

std::vector<DictationEntry> DictationStore::search(std::string_view query, std::size_t limit) const {
    // Query and entries go through the same normalize, so the two compare alike. The terms are
    // views into this string, which must stay unchanged while they are used.
    const std::string normalized = DueDateParser::normalize(query);
    std::vector<std::string_view> terms;
    for (std::size_t start = 0; start < normalized.size();) {
        std::size_t end = normalized.find(' ', start);
        if (end == std::string::npos) end = normalized.size();
        if (end > start) terms.emplace_back(normalized.data() + start, end - start);
        start = end + 1;
    }
    if (terms.empty()) return list(limit);

    std::vector<DictationEntry> found;
    for (auto& entry : list(kScanLimit)) {
        if (found.size() >= limit) break;
        // Looks in the final text and the application name, not in the raw transcript. Each term
        // must occur, in any order and also inside a longer word: "bud" finds "budget".
        const std::string haystack = DueDateParser::normalize(entry.text + " " + entry.appName);
        const bool all = std::all_of(terms.begin(), terms.end(),
                                     [&](std::string_view term) { return haystack.find(term) != std::string::npos; });
        if (all) found.push_back(std::move(entry));
    }
    return found;
}

void DictationStore::remove(const platform::Uuid& id) {
    std::lock_guard guard(lock_);
    std::error_code ignored;
    std::filesystem::remove(fileFor(id), ignored);
}

void DictationStore::deleteAll() {
    std::lock_guard guard(lock_);
    std::error_code error;
    // Paths are collected first, because it is unspecified whether a running directory iterator
    // notices deletions. Entry files that list would pass over as unreadable are included.
    std::vector<std::filesystem::path> doomed;
    for (std::filesystem::directory_iterator it(directory_, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error))
        if (isEntryFile(it->path())) doomed.push_back(it->path());
    for (const auto& path : doomed) std::filesystem::remove(path, error);
}

std::size_t DictationStore::prune(int olderThanDays, std::chrono::system_clock::time_point now) {
    if (olderThanDays < 1) return 0;
    // Widened before multiplying: from 24856 days on, the product no longer fits a signed 32-bit
    // integer. An entry dated exactly at the cutoff is kept.
    const auto cutoff = now - std::chrono::seconds(static_cast<long long>(olderThanDays) * 86400);
    std::size_t count = 0;
    // The largest size_t, so no readable entry is left out. list has released the lock by the time
    // remove takes it.
    for (const auto& entry : list(static_cast<std::size_t>(-1))) {
        if (entry.date >= cutoff) continue;
        remove(entry.id);
        ++count;
    }
    return count;
}

DictationStore::TodayStats DictationStore::todayStats(std::chrono::system_clock::time_point now,
                                                      const platform::Calendar& calendar) const {
    const auto today = calendar.day(now);
    TodayStats stats;
    for (const auto& entry : list(kScanLimit)) {
        // Compares calendar days, not 24 hours: at 00:01 a dictation from 23:59 no longer counts.
        // The loop does not stop at the first other day, since an entry dated after today would
        // come first.
        if (calendar.day(entry.date) != today) continue;
        ++stats.count;
        stats.words += entry.wordCount();
    }
    return stats;
}

}  // namespace orvanta
