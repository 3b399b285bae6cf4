/*
 * Writes diagnostic lines to a file from one background thread. A caller cleans and stamps its
 * line on its own thread, queues it under mutex_ and wakes the writer, which swaps the whole queue
 * out and writes it with the lock released. pending_, writing_ and stopping_ are shared by the two
 * sides and change only under that lock. The file is opened before the writer starts and closed
 * after it is joined, so fd_ needs no lock.
 */
#include "core/DebugLog.hpp"

#include "core/SecurityKit/Graphemes.hpp"
#include "core/SecurityKit/SecureFS.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/Paths/StandardPaths.hpp"
#include "platform/SystemLog/SystemLog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace orvanta {

namespace fs = std::filesystem;

namespace {

std::string timeStamp(std::chrono::system_clock::time_point when) {
    // The cast truncates toward zero, so a time before 1970 leaves negative milliseconds: 250 ms
    // before the epoch gives second 0 and -250, turned below into second -1 and 750.
    const auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(when);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when - seconds).count();
    std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    if (millis < 0) {  // before 1970: keep the stamp in its own second
        millis += 1000;
        --t;
    }
    std::tm parts{};
    ::localtime_r(&t, &parts);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(millis));
    return buffer;
}

void writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            // A signal that interrupts the write before any byte went out is no failure: the same
            // bytes are tried again.
            if (errno == EINTR) continue;
            return;  // a failed write loses the line, never the caller
        }
        // write may take only part of the data; the loop goes on with the rest.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t pos; (pos = text.find(from, start)) != std::string::npos; start = pos + from.size()) {
        out.append(text, start, pos - start);
        out.append(to);
    }
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

}  // namespace

DebugLog& DebugLog::shared() {
    // Never destroyed: code running during exit may still log. Lines queued
    // before exit are flushed by the exit handler.
    static DebugLog* const instance = [] {
        auto* log = new DebugLog(platform::StandardPaths::stateHome() / "Orvanta", platform::Syslog::shared());
        // atexit takes a plain function without captures, hence the call back into shared(), which
        // by then returns the finished instance.
        std::atexit([] { shared().waitUntilIdle(); });
        return log;
    }();
    return *instance;
}

DebugLog::DebugLog(fs::path folder, std::shared_ptr<platform::SystemLog> mirror, const platform::Clock* clock)
    : mirror_(std::move(mirror)), clock_(clock), fileURL_(folder / "debug.log") {
    openFile(folder);
    writer_ = std::thread([this] { run(); });
}

DebugLog::~DebugLog() {
    {
        // Set under the lock; otherwise the writer could test its condition, miss the notification
        // and sleep on while join waits for it.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();
    if (fd_ >= 0) ::close(fd_);
}

void DebugLog::openFile(const fs::path& folder) {
    SecureFS::ensurePrivateDirectory(folder);
    const char* path = fileURL_.c_str();
    struct stat st {};
    if (::stat(path, &st) != 0) {
        // O_EXCL leaves alone a file that appeared since the stat; a new one is owner-only from
        // its first moment.
        const int created = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (created >= 0) ::close(created);
    } else if (static_cast<std::uintmax_t>(st.st_size) > maxSizeAtStart) {
        // The only rotation: an oversized log is emptied once per start.
        const int emptied = ::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (emptied >= 0) ::close(emptied);
    }
    SecureFS::restrictFile(fileURL_);
    // If this open fails, fd_ is -1 and log queues nothing, though the mirror still gets the
    // category.
    fd_ = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
}

std::string DebugLog::cleaned(std::string_view category, std::string_view message) {
    std::string text(message);
    if (category == "appel") {
        // Browser call labels end with " — " and the page title, which stays out of the log.
        if (auto cut = text.find(" \u2014 "); cut != std::string::npos) text.resize(cut);
    }
    // The clamp comes after both replacements, so the inserted line marks count toward the
    // character limit.
    for (char& c : text)
        if (c == '\r') c = ' ';
    replaceAll(text, "\n", " \u23CE ");
    return Graphemes::clamped(text, maxMessageCharacters, "\u2026");
}

void DebugLog::log(std::string_view category, std::string_view message) {
    if (!enabled_.load()) return;
    const std::string text = cleaned(category, message);
    // Time of the call, not of the write: a line that waits in the queue keeps its own stamp.
    const auto now = clock_ ? clock_->now() : std::chrono::system_clock::now();
    std::string line = timeStamp(now);
    line.append(" [").append(category).append("] ").append(text).append("\n");
    if (mirror_) mirror_->info(category);
    if (fd_ < 0) return;
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(line));
    }
    wake_.notify_one();
}

void DebugLog::latency(std::string_view label, double ms, std::string_view detail) {
    char number[64];
    std::snprintf(number, sizeof number, "%.0f", ms);
    std::string message(label);
    message.append(" = ").append(number).append(" ms ").append(detail);
    log("latence", message);
}

void DebugLog::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: the writer empties it before it writes, and writing_ covers
    // that gap. Lines queued during the wait are waited for too.
    idle_.wait(lock, [this] { return pending_.empty() && !writing_; });
}

void DebugLog::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) break;  // stopping, and everything written
        std::deque<std::string> batch;
        // Taking the whole queue in one swap keeps the lock short, so callers do not wait for the
        // writes.
        batch.swap(pending_);
        writing_ = true;
        lock.unlock();
        for (const auto& line : batch) writeAll(fd_, line);
        lock.lock();
        writing_ = false;
        if (pending_.empty()) idle_.notify_all();
    }
    idle_.notify_all();
}

}  // namespace orvanta
