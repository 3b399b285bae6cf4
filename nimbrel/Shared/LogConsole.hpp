#pragma once

#include "nimbrel/Shared/AppLogger.hpp"

#include <mutex>
#include <string_view>

namespace nimbrel {

// A console writer that takes one line at a time: the logger's console line,
// written to standard error.
class LogConsole {
public:
    void write(AppLogger::Level level, std::string_view category, std::string_view message);

private:
    std::mutex mutex_;
};

}  // namespace nimbrel
