/*
 * Filters log messages by level and sends them to an optional installed system log and to standard
 * error. Settings are process-wide and sit in one object that is reached through
 * withConfiguration, while each logger holds its own subsystem and category. A message passes the
 * level check, then goes to the system log if that accepts its type, and then to the console when
 * it is a warning or worse. The writing happens after the configuration lock is released.
 */
#include "nimbrel/Shared/AppLogger.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace nimbrel {

namespace {

// The configuration and the default subsystem live together under one lock.
struct ProcessConfiguration {
    std::mutex mutex;
    AppLogger::Configuration configuration;
    std::string defaultSubsystem = "com.halvena";
    std::shared_ptr<AppLogger::SystemLog> systemLog;
};

ProcessConfiguration& processConfiguration() {
    // Built on first use, so a logger that is itself a static object in another source file can be
    // constructed before main and still find its defaults.
    static ProcessConfiguration shared;
    return shared;
}

// Runs `body` on the process configuration under its lock.
template <typename Body>
decltype(auto) withConfiguration(Body&& body) {
    auto& shared = processConfiguration();
    // The mutex is not recursive, so a body must not log or call another configuration accessor.
    // Bodies should return values, since a reference would outlive the lock.
    std::lock_guard lock(shared.mutex);
    return body(shared);
}

}  // namespace

std::optional<AppLogger::Level> levelFromRaw(int raw) noexcept {
    // The bounds must follow the enum's first and last values if a level is added.
    if (raw < 0 || raw > 5) return std::nullopt;
    return static_cast<AppLogger::Level>(raw);
}

std::string_view consoleTag(AppLogger::Level level) noexcept {
    switch (level) {
    case AppLogger::Level::debug: return "DEBUG";
    case AppLogger::Level::info: return "INFO";
    case AppLogger::Level::notice: return "NOTICE";
    case AppLogger::Level::warning: return "WARN";
    case AppLogger::Level::error: return "ERROR";
    case AppLogger::Level::fault: return "FAULT";
    }
    return "";
}

AppLogger::LogType systemLogType(AppLogger::Level level) noexcept {
    switch (level) {
    case AppLogger::Level::debug: return AppLogger::LogType::debug;
    case AppLogger::Level::info: return AppLogger::LogType::info;
    case AppLogger::Level::notice: return AppLogger::LogType::standard;
    case AppLogger::Level::warning:
    case AppLogger::Level::error: return AppLogger::LogType::error;
    case AppLogger::Level::fault: return AppLogger::LogType::fault;
    }
    return AppLogger::LogType::standard;
}

std::string consoleLine(AppLogger::Level level, std::string_view category, std::string_view message) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    // localtime_r fills the caller's own struct, so threads can format lines at the same time
    // without sharing a buffer.
    localtime_r(&seconds, &local);
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
    std::string line;
    // The fixed text, the 12-character time and the longest tag come to 36 characters, so 40
    // covers them and the appends need no further allocation.
    line.reserve(40 + category.size() + message.size());
    line.append("[").append(time).append("] [").append(consoleTag(level)).append("] [Nimbrel.");
    line.append(category).append("] ").append(message).append("\n");
    return line;
}

// The default subsystem is read once here; changing it later does not affect loggers that already
// exist.
AppLogger::AppLogger(std::string category) : subsystem_(defaultSubsystem()), category_(std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category) : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

AppLogger::Level AppLogger::minimumLevel() {
    return withConfiguration([](ProcessConfiguration& c) { return c.configuration.minimumLevel; });
}

void AppLogger::setMinimumLevel(Level level) {
    withConfiguration([&](ProcessConfiguration& c) { c.configuration.minimumLevel = level; });
}

bool AppLogger::mirrorsToConsole() {
    return withConfiguration([](ProcessConfiguration& c) { return c.configuration.mirrorsToConsole; });
}

void AppLogger::setMirrorsToConsole(bool mirrors) {
    withConfiguration([&](ProcessConfiguration& c) { c.configuration.mirrorsToConsole = mirrors; });
}

std::string AppLogger::defaultSubsystem() {
    return withConfiguration([](ProcessConfiguration& c) { return c.defaultSubsystem; });
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
    withConfiguration([&](ProcessConfiguration& c) { c.defaultSubsystem = std::move(subsystem); });
}

void AppLogger::setSystemLog(std::shared_ptr<SystemLog> log) {
    withConfiguration([&](ProcessConfiguration& c) { c.systemLog = std::move(log); });
}

void AppLogger::log(Level level, const std::string& message) const {
    // Takes one consistent snapshot of the settings and shares ownership of the system log, so the
    // log stays alive for this call even if another thread replaces it. Writing outside the lock
    // also lets a system log call back into the logger's settings.
    const auto [configuration, systemLog] = withConfiguration([&](ProcessConfiguration& c) {
        return std::pair(c.configuration, level >= c.configuration.minimumLevel ? c.systemLog : nullptr);
    });
    if (level < configuration.minimumLevel) return;
    const auto type = systemLogType(level);
    if (systemLog && systemLog->isEnabled(type)) systemLog->write(subsystem_, category_, type, message);
    // With the default settings, debug, info and notice messages pass the level check but are not
    // mirrored.
    if (configuration.mirrorsToConsole && level > Level::notice) logToConsoleSynchronously(level, category_, message);
}

int writeToStandardError(std::string_view bytes) {
    ssize_t written;
    do {
        // A call interrupted by a signal before any byte was written returns EINTR and is
        // repeated; other errors go back to the caller.
        written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    return written < 0 ? errno : 0;
}

void AppLogger::logToConsoleSynchronously(Level level, std::string_view category, std::string_view message) {
    // Zero means success and skips the branch. A failure is reported on standard output, since
    // standard error has just refused the line.
    if (const int error = writeToStandardError(consoleLine(level, category, message))) {
        std::printf("Failed to write to stderr: %s\n", std::strerror(error));
    }
}

}  // namespace nimbrel
