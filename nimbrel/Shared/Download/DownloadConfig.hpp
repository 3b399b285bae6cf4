#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace nimbrel {

// Tuning of one model download.
struct DownloadConfig {
    double timeout = 1800.0;                 // seconds, put on each file request
    std::int64_t minStallBytes = 1'048'576;  // least bytes per stall window; below 1: no watchdog
    double stallWindow = 120.0;              // seconds; 0 or below: no watchdog
    int maxConcurrentFiles = 4;              // sub-folder downloads only

    static const DownloadConfig& defaultConfig() {
        static const DownloadConfig config;
        return config;
    }
};

// What a download or load is doing now.
struct DownloadPhaseDownloading {
    int completedFiles = 0;
    int totalFiles = 0;
};
struct DownloadPhaseCompiling {
    std::string modelName;
};
struct DownloadPhaseListing {};
using DownloadPhase = std::variant<DownloadPhaseDownloading, DownloadPhaseCompiling, DownloadPhaseListing>;

// One progress report: the share of the whole operation done, 0.0 to 1.0.
struct DownloadProgress {
    double fractionCompleted = 0;
    DownloadPhase phase = DownloadPhaseListing{};
};

// Called from any thread; must return quickly.
using DownloadProgressHandler = std::function<void(const DownloadProgress&)>;

}  // namespace nimbrel
