#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/Settings/DictationMode.hpp"
#include "platform/Foundation/Uuid.hpp"

namespace orvanta {

namespace platform {
class Calendar;
}

// One finished dictation as the history keeps it.
struct DictationEntry {
    platform::Uuid id;
    std::chrono::system_clock::time_point date;
    DictationMode mode = DictationMode::clean;
    std::string raw;      // what the engine heard, before cleaning
    std::string text;     // what was inserted
    double seconds = 0;   // length of the recording
    std::string appName;  // the application that received the text, may be empty

    // Runs of characters that are not white space (line breaks included) in `text`.
    std::size_t wordCount() const;

    bool operator==(const DictationEntry&) const = default;

    // Compact JSON with the seven keys; `date` in whole UTC seconds ("…Z").
    std::string toJson() const;
    // Nothing unless all seven keys are there, the date has no fraction and
    // the mode is one of the stored raw values.
    static std::optional<DictationEntry> fromJson(std::string_view json);
};

// The dictation history: one owner-only JSON file per entry in a private
// folder. Nothing throws; every reader skips files it cannot decode.
class DictationStore {
public:
    explicit DictationStore(std::filesystem::path directory);

    static std::filesystem::path defaultDirectory();
    const std::filesystem::path& directory() const noexcept { return directory_; }

    // Written atomically; false when it could not be, with the system's
    // reason in `error`.
    bool save(const DictationEntry& entry);
    bool save(const DictationEntry& entry, std::error_code& error);
    // Newest first, at most `limit`.
    std::vector<DictationEntry> list(std::size_t limit) const;
    // Entries whose text and application name hold every word of `query`
    // (lower case, accents folded), newest first; no word lists everything.
    std::vector<DictationEntry> search(std::string_view query, std::size_t limit) const;
    void remove(const platform::Uuid& id);
    void deleteAll();
    // Removes the entries dated more than `olderThanDays` × 24 h before `now`;
    // returns how many. Below one day, nothing.
    std::size_t prune(int olderThanDays, std::chrono::system_clock::time_point now);

    struct TodayStats {
        std::size_t count = 0;
        std::size_t words = 0;
        bool operator==(const TodayStats&) const = default;
    };
    TodayStats todayStats(std::chrono::system_clock::time_point now, const platform::Calendar& calendar) const;

private:
    std::filesystem::path fileFor(const platform::Uuid& id) const;

    std::filesystem::path directory_;
    mutable std::mutex lock_;
};

}  // namespace orvanta
