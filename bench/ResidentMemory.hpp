#pragma once

// The process's resident memory, for benchmarks that follow it over a run.
#include <unistd.h>

#include <fstream>

namespace orvanta::bench {

inline double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long total = 0, resident = 0;
    statm >> total >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace orvanta::bench
