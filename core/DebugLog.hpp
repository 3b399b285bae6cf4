#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace orvanta {

namespace platform {
class Clock;
class SystemLog;
}  // namespace platform

// The diagnostic log: short category-tagged lines written to a private file
// ("debug.log", 0600, in an owner-only folder) by a writer thread of its own,
// so callers never wait for the disk. The system log receives the category of
// each line, never its text. One call of `log` is one line of the file, at
// most 1500 characters of message.
class DebugLog {
public:
    // The process-wide log, in the user's state folder under "Orvanta".
    static DebugLog& shared();

    // A log in `folder`; lines are also announced to `mirror`. The clock gives
    // the time stamps (the system clock when null).
    DebugLog(std::filesystem::path folder, std::shared_ptr<platform::SystemLog> mirror,
             const platform::Clock* clock = nullptr);
    // Writes every line already queued, then stops the writer.
    ~DebugLog();
    DebugLog(const DebugLog&) = delete;
    DebugLog& operator=(const DebugLog&) = delete;

    void log(std::string_view category, std::string_view message);
    // Logs "<label> = <ms, rounded> ms <detail>" under "latence".
    void latency(std::string_view label, double ms, std::string_view detail);

    bool enabled() const noexcept { return enabled_.load(); }
    void setEnabled(bool value) noexcept { enabled_.store(value); }

    const std::filesystem::path& fileURL() const noexcept { return fileURL_; }

    // Blocks until every line queued so far has been written.
    void waitUntilIdle();

    static constexpr std::uintmax_t maxSizeAtStart = 5'000'000;
    static constexpr std::size_t maxMessageCharacters = 1500;

private:
    void openFile(const std::filesystem::path& folder);
    void run();
    static std::string cleaned(std::string_view category, std::string_view message);

    std::shared_ptr<platform::SystemLog> mirror_;
    const platform::Clock* clock_;
    std::filesystem::path fileURL_;
    int fd_ = -1;
    std::atomic<bool> enabled_{true};

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::string> pending_;
    bool writing_ = false;
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace orvanta
