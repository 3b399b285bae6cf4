#pragma once

#include "nimbrel/Shared/AppLogger.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace nimbrel {

// A one-line description of the host and the process's memory figures.
struct SystemInfo {
    // "Linux <kernel release>, arch=<arch>, chip=<processor>, cores=<online>/<configured>,
    //  mem=<physical memory>, rosetta=false" (no translation layer here, so always false).
    static std::string summary();
    // Logs "Host environment: " + summary() at info level, once per process.
    static void logOnce(const AppLogger& logger);

    // Fixed by the build: an arm64 build, an x86-64 build.
    static constexpr bool isAppleSilicon =
#if defined(__aarch64__)
        true;
#else
        false;
#endif
    static constexpr bool isIntelMac =
#if defined(__x86_64__)
        true;
#else
        false;
#endif

    // Resident and peak resident size of this process in bytes; none when unknown.
    static std::optional<std::uint64_t> currentResidentMemoryBytes();
    static std::optional<std::uint64_t> peakResidentMemoryBytes();

    // Byte counts as the memory style shows them: binary units, "16 GB", "1.5 MB".
    static std::string formatMemory(std::uint64_t bytes);
};

// Remembers that the host line was logged.
class SystemInfoReporter {
public:
    static SystemInfoReporter& shared();
    void logIfNeeded(const AppLogger& logger);

private:
    std::mutex mutex_;
    bool didLog_ = false;
};

}  // namespace nimbrel
