/*
 * Filters log lines by a process-wide level and sends those that pass to the host's callback or,
 * without one, to standard error. The level and the callback share one lock; each line takes a
 * copy of both through snapshot(), is tested by passes() and goes on to emit(), so the callback
 * runs with the lock free. Static helpers turn numbers, memory size and timings into text.
 */
#include "pellomar/Utilities/Logging.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>

namespace pellomar {

std::optional<Logging::LogLevel> Logging::logLevelFromRaw(int raw) noexcept {
    // Keeps the cast within the enum's values: 1 to 4 pass, 0 and 5 give nothing.
    if (raw < 1 || raw > 4) {
        return std::nullopt;
    }
    return static_cast<LogLevel>(raw);
}

Logging& Logging::shared() {
    static Logging instance;
    return instance;
}

Logging::LogLevel Logging::logLevel() const {
    std::lock_guard guard(lock_);
    return state_.logLevel;
}

void Logging::setLogLevel(LogLevel level) {
    std::lock_guard guard(lock_);
    state_.logLevel = level;
}

Logging::Callback Logging::loggingCallback() const {
    std::lock_guard guard(lock_);
    return state_.loggingCallback;
}

void Logging::setLoggingCallback(Callback callback) {
    std::lock_guard guard(lock_);
    state_.loggingCallback = std::move(callback);
}

bool Logging::isLoggingEnabled() const {
    return logLevel() != LogLevel::none;
}

bool Logging::isLoggingEnabled(LogLevel level) const {
    const LogLevel current = logLevel();
    return current != LogLevel::none && static_cast<int>(level) >= static_cast<int>(current);
}

// Reading both under one lock gives a pair that was current at one moment. Because the callback is
// a copy used after the lock is released, it may itself change the level or the callback without
// deadlock.
std::pair<Logging::LogLevel, Logging::Callback> Logging::snapshot() const {
    std::lock_guard guard(lock_);
    return {state_.logLevel, state_.loggingCallback};
}

bool Logging::passes(LogLevel level, LogType type) noexcept {
    LogLevel messageLevel = LogLevel::info;
    switch (type) {
        case LogType::debug: messageLevel = LogLevel::debug; break;
        case LogType::info: messageLevel = LogLevel::info; break;
        case LogType::error:
        case LogType::fault: messageLevel = LogLevel::error; break;
        case LogType::standard: messageLevel = LogLevel::info; break;
    }
    return level != LogLevel::none && static_cast<int>(messageLevel) >= static_cast<int>(level);
}

void Logging::emit(LogType type, const Callback& callback, const std::string& line) const {
    if (callback) {
        // The callback gets the bare line, without the tag, subsystem or added newline.
        callback(line);
        return;
    }
    std::string_view tag = "default";
    switch (type) {
        case LogType::debug: tag = "debug"; break;
        case LogType::info: tag = "info"; break;
        case LogType::error: tag = "error"; break;
        case LogType::fault: tag = "fault"; break;
        case LogType::standard: tag = "default"; break;
    }
    // One write per record so lines of several threads do not interleave.
    std::string record;
    record.reserve(line.size() + 64);
    record += "[";
    record += subsystem;
    record += ":";
    record += category;
    record += "] ";
    record += tag;
    record += ": ";
    record += line;
    record += '\n';
    std::fwrite(record.data(), 1, record.size(), stderr);
}

std::string Logging::describeFloating(double value, bool single) {
    // NaN and infinity are handled first because the test for '.' or 'e' below would otherwise
    // turn "inf" into "inf.0".
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buffer[64];
    // The float overload gives the shortest digits for a float: 0.1f prints as 0.1, not as the
    // longer digits of its double value.
    const auto result = single ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value))
                               : std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::uint64_t Logging::getMemoryUsage() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t sizePages = 0;
    std::uint64_t residentPages = 0;
    if (!(statm >> sizePages >> residentPages)) {
        return 0;
    }
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) {
        return 0;
    }
    // Shifting by 20 divides the bytes by 1,048,576: 25,600 pages of 4,096 bytes give 100.
    return (residentPages * static_cast<std::uint64_t>(pageSize)) >> 20;
}

void Logging::logCurrentMemoryUsage(std::string_view message) {
    const std::string line = std::string(message) + " - Memory usage: " + std::to_string(getMemoryUsage()) + " MB";
    shared().log(LogType::debug, Format{}, line);
}

std::string Logging::formatTimeWithPercentage(double time, double runs, double fullPipelineDuration) {
    const double milliseconds = time * 1000.0;
    // For 0.5 s, 10 runs and a 2000 ms pipeline the figures are 500 ms, 50 ms per run and 25%;
    // zero runs gives 0 per run instead of a division by zero.
    const double perRun = runs > 0 ? milliseconds / runs : 0.0;
    const double percentage = milliseconds / fullPipelineDuration * 100.0;
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%", milliseconds, runs, perRun,
                  percentage);
    return buffer;
}

}  // namespace pellomar
