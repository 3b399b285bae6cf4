#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "nimbrel/Shared/Download/DownloadConfig.hpp"

namespace nimbrel {

// Bytes received so far for one file and the total the transfer expects.
using LiveBytesCallback = std::function<void(std::int64_t bytes, std::int64_t expectedTotal)>;

// Turns the byte count of the file in flight into progress reports, for
// downloads that fetch one file at a time.
struct ProgressReporter {
    DownloadProgressHandler handler;
    double downloadPhaseWeight = 0.5;

    // Empty when there is no handler.
    LiveBytesCallback liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes, int fileIndex,
                                        int totalFiles) const;
};

// Combines the byte counts of several files in flight into one report that
// never goes down. Shared by the file tasks of one download.
class ConcurrentProgress {
public:
    ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles);
    ConcurrentProgress(const ConcurrentProgress&) = delete;
    ConcurrentProgress& operator=(const ConcurrentProgress&) = delete;

    // Empty when the reporter has no handler.
    LiveBytesCallback liveBytesCallback(int fileIndex);
    void fileCompleted(int fileIndex, std::int64_t size);

private:
    // The handler runs with the lock held so that reports stay in order; it
    // must not call back into this object.
    void emitLocked(int phaseFiles);

    std::mutex mutex_;
    ProgressReporter reporter_;
    std::int64_t totalBytes_;
    int totalFiles_;
    std::map<int, std::int64_t> inFlightBytes_;
    std::int64_t completedBytes_ = 0;
    int completedFiles_ = 0;
    double maxFraction_ = 0;
};

}  // namespace nimbrel
