#include "nimbrel/Shared/LogConsole.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace nimbrel {

void LogConsole::write(AppLogger::Level level, std::string_view category, std::string_view message) {
    std::lock_guard lock(mutex_);
    const std::string line = consoleLine(level, category, message);
    ssize_t written;
    do {
        written = ::write(STDERR_FILENO, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) std::printf("Fatal: Failed to write to standard error. Underlying error: %s\n", std::strerror(errno));
}

}  // namespace nimbrel
