#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nimbrel/Shared/AppLogger.hpp"

namespace nimbrel::testsupport {

// Keeps every line the package logger writes while installed with
// AppLogger::setSystemLog, for tests that check what was logged. Writers may
// be on any thread; readers get copies.
class CapturedLog : public AppLogger::SystemLog {
public:
    bool isEnabled(AppLogger::LogType) const override { return true; }
    void write(const std::string&, const std::string&, AppLogger::LogType, const std::string& message) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(message);
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    bool has(const std::string& line) const {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    // How many lines start with `start`.
    std::size_t count(const std::string& start) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.starts_with(start); }));
    }
    // The first line that starts with `start`, or the empty text.
    std::string find(const std::string& start) const {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_)
            if (l.starts_with(start)) return l;
        return {};
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Captures the package log, debug lines included, for as long as it lives
// (a test fixture's member), then restores the previous level and sink.
class LogCapture {
public:
    LogCapture() : previousLevel_(AppLogger::minimumLevel()) {
        AppLogger::setMinimumLevel(AppLogger::Level::debug);
        AppLogger::setSystemLog(log);
    }
    ~LogCapture() {
        AppLogger::setSystemLog(nullptr);
        AppLogger::setMinimumLevel(previousLevel_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::shared_ptr<CapturedLog> log = std::make_shared<CapturedLog>();

private:
    AppLogger::Level previousLevel_;
};

}  // namespace nimbrel::testsupport
