#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// The speech package's logger: one value per component, made for a category
// (as a rule the component's type name). Lines go to the system log under the
// subsystem and category; warnings and worse are also mirrored to standard
// error as "[HH:mm:ss.SSS] [TAG] [Nimbrel.<category>] message".
class AppLogger {
public:
    enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };
    // The system log's message types.
    enum class LogType { debug, info, standard, error, fault };

    struct Configuration {
        Level minimumLevel = Level::debug;
        bool mirrorsToConsole = true;
        bool operator==(const Configuration&) const = default;
    };

    // The system log. Linux has no system log that keeps message text
    // private, so none is installed by default: every type counts as not
    // enabled and lines reach only the console mirror. A host (or a test)
    // may install one.
    class SystemLog {
    public:
        virtual ~SystemLog() = default;
        virtual bool isEnabled(LogType type) const = 0;
        virtual void write(const std::string& subsystem, const std::string& category, LogType type, const std::string& message) = 0;
    };

    explicit AppLogger(std::string category);
    AppLogger(std::string subsystem, std::string category);

    const std::string& subsystem() const noexcept { return subsystem_; }
    const std::string& category() const noexcept { return category_; }

    void debug(const std::string& message) const { log(Level::debug, message); }
    void info(const std::string& message) const { log(Level::info, message); }
    void notice(const std::string& message) const { log(Level::notice, message); }
    void warning(const std::string& message) const { log(Level::warning, message); }
    void error(const std::string& message) const { log(Level::error, message); }
    void fault(const std::string& message) const { log(Level::fault, message); }

    // Process-wide, each read or written under one lock.
    static Level minimumLevel();
    static void setMinimumLevel(Level level);
    static bool mirrorsToConsole();
    static void setMirrorsToConsole(bool mirrors);
    // Subsystem of loggers made from now on ("com.halvena" at first).
    static std::string defaultSubsystem();
    static void setDefaultSubsystem(std::string subsystem);
    static void setSystemLog(std::shared_ptr<SystemLog> log);

    // Writes one console line to standard error in a single write.
    static void logToConsoleSynchronously(Level level, std::string_view category, std::string_view message);

private:
    void log(Level level, const std::string& message) const;

    std::string subsystem_;
    std::string category_;
};

// A level from its raw value, 0 to 5; anything else is no level.
std::optional<AppLogger::Level> levelFromRaw(int raw) noexcept;
inline int toRaw(AppLogger::Level level) noexcept { return static_cast<int>(level); }
// "DEBUG", "INFO", "NOTICE", "WARN", "ERROR", "FAULT".
std::string_view consoleTag(AppLogger::Level level) noexcept;
// warning and error both map to the error type, notice to the default one.
AppLogger::LogType systemLogType(AppLogger::Level level) noexcept;

// The console line: "[" time "] [" tag "] [Nimbrel." category "] " message "\n",
// the time of day in local time with milliseconds.
std::string consoleLine(AppLogger::Level level, std::string_view category, std::string_view message);
// Hands the bytes to standard error in one write; 0, or the errno of the failure.
int writeToStandardError(std::string_view bytes);

}  // namespace nimbrel
