#pragma once

// Fuzz targets keep the package's own log to faults: a refused input is the
// common case and would otherwise print on every run.

#include "nimbrel/Shared/AppLogger.hpp"

namespace nimbrel::fuzzing {

inline void quietLogs() {
    static const bool quiet = [] {
        AppLogger::setMinimumLevel(AppLogger::Level::fault);
        return true;
    }();
    (void)quiet;
}

}  // namespace nimbrel::fuzzing
