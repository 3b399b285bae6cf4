/*
 * Holds one mutex across formatting and writing, so calls on the same console cannot interleave,
 * and reports a failed write on standard output instead.
 */
#include "nimbrel/Shared/LogConsole.hpp"

#include <cstdio>
#include <cstring>

namespace nimbrel {

void LogConsole::write(AppLogger::Level level, std::string_view category, std::string_view message) {
    std::lock_guard lock(mutex_);
    if (const int error = writeToStandardError(consoleLine(level, category, message))) {
        std::printf("Fatal: Failed to write to standard error. Underlying error: %s\n", std::strerror(error));
    }
}

}  // namespace nimbrel
