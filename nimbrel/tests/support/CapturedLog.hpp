#pragma once

#include <algorithm>
#include <cstddef>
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

}  // namespace nimbrel::testsupport
