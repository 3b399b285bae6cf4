#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace pellomar {

// The package's one logging facility: lines pass a process-wide level (off
// by default) and go to a callback installed by the host, or else to the
// system sink (standard error, tagged with the subsystem and category).
class Logging {
public:
    enum class LogLevel : int { debug = 1, info = 2, error = 3, none = 4 };
    // The system log's message types.
    enum class LogType { debug, info, error, fault, standard };

    using Callback = std::function<void(const std::string& line)>;

    struct Format {
        std::string separator = " ";
        std::optional<std::string> terminator;
    };

    static constexpr std::string_view subsystem = "com.pellomar.pellomarcore";
    static constexpr std::string_view category = "Pellomar";

    static std::optional<LogLevel> logLevelFromRaw(int raw) noexcept;

    static Logging& shared();

    LogLevel logLevel() const;
    void setLogLevel(LogLevel level);
    Callback loggingCallback() const;
    void setLoggingCallback(Callback callback);

    bool isLoggingEnabled() const;
    bool isLoggingEnabled(LogLevel level) const;

    // Writes the items (their default text forms joined by the separator,
    // then the terminator if any) when `type` passes the level. Items are
    // turned into text only after the level test.
    template <typename... Items>
    void log(LogType type, const Format& format, const Items&... items) {
        const auto [level, callback] = snapshot();
        if (!passes(level, type)) {
            return;
        }
        std::string line;
        bool first = true;
        ((appendItem(line, first, format.separator, items)), ...);
        if (format.terminator) {
            line += *format.terminator;
        }
        emit(type, callback, line);
    }

    template <typename... Items>
    static void debug(const Items&... items) {
        shared().log(LogType::debug, Format{}, items...);
    }
    template <typename... Items>
    static void debug(const Format& format, const Items&... items) {
        shared().log(LogType::debug, format, items...);
    }
    template <typename... Items>
    static void info(const Items&... items) {
        shared().log(LogType::info, Format{}, items...);
    }
    template <typename... Items>
    static void info(const Format& format, const Items&... items) {
        shared().log(LogType::info, format, items...);
    }
    template <typename... Items>
    static void error(const Items&... items) {
        shared().log(LogType::error, Format{}, items...);
    }
    template <typename... Items>
    static void error(const Format& format, const Items&... items) {
        shared().log(LogType::error, format, items...);
    }

    static bool isLoggingEnabledShared() { return shared().isLoggingEnabled(); }
    static bool isLoggingEnabledShared(LogLevel level) { return shared().isLoggingEnabled(level); }
    static void updateLogLevel(LogLevel level) { shared().setLogLevel(level); }
    static void updateCallback(Callback callback) { shared().setLoggingCallback(std::move(callback)); }

    // Resident memory of the process in whole mebibytes; 0 when unknown.
    static std::uint64_t getMemoryUsage();
    // One debug line: message, " - Memory usage: ", the number, " MB".
    static void logCurrentMemoryUsage(std::string_view message);
    // "%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%" of a time in seconds, a
    // number of runs and the whole duration in milliseconds.
    static std::string formatTimeWithPercentage(double time, double runs, double fullPipelineDuration);

    // Default text of one item: texts as they are, booleans as true/false,
    // numbers in their shortest decimal form.
    template <typename T>
    static std::string describe(const T& item) {
        if constexpr (std::is_same_v<T, bool>) {
            return item ? "true" : "false";
        } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            return std::string(std::string_view(item));
        } else if constexpr (std::is_same_v<T, char>) {
            return std::string(1, item);
        } else if constexpr (std::is_integral_v<T>) {
            return std::to_string(item);
        } else if constexpr (std::is_floating_point_v<T>) {
            return describeFloating(static_cast<double>(item), std::is_same_v<T, float>);
        } else {
            std::ostringstream out;
            out << item;
            return out.str();
        }
    }

private:
    Logging() = default;

    struct State {
        LogLevel logLevel = LogLevel::none;
        Callback loggingCallback;
    };

    std::pair<LogLevel, Callback> snapshot() const;
    static bool passes(LogLevel level, LogType type) noexcept;
    void emit(LogType type, const Callback& callback, const std::string& line) const;
    static std::string describeFloating(double value, bool single);

    template <typename T>
    static void appendItem(std::string& line, bool& first, const std::string& separator, const T& item) {
        if (!first) {
            line += separator;
        }
        first = false;
        line += describe(item);
    }

    mutable std::mutex lock_;
    State state_;
};

}  // namespace pellomar
