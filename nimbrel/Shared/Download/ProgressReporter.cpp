/*
 * Turns received byte counts into overall progress, scaled by the share of the range that
 * downloading takes. ProgressReporter serves one file at a time and keeps no running state, while
 * ConcurrentProgress sums several files under a mutex.
 */
#include "nimbrel/Shared/Download/ProgressReporter.hpp"

#include <algorithm>

namespace nimbrel {

LiveBytesCallback ProgressReporter::liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes, int fileIndex,
                                                      int totalFiles) const {
    if (!handler) return {};
    // Captures copies, so the callback may outlive the reporter. With 60 bytes done before, 20
    // received, a total of 100 and weight 0.5, it reports 0.4.
    return [handler = handler, weight = downloadPhaseWeight, baseBytes, totalBytes, fileIndex,
            totalFiles](std::int64_t bytes, std::int64_t) {
        if (totalBytes < 1) return;
        const double fraction =
            totalFiles < 1 ? 1.0
                           : std::min(1.0, static_cast<double>(baseBytes + bytes) / static_cast<double>(totalBytes));
        handler(DownloadProgress{fraction * weight, DownloadPhaseDownloading{fileIndex, totalFiles}});
    };
}

ConcurrentProgress::ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles)
    : reporter_(std::move(reporter)), totalBytes_(totalBytes), totalFiles_(totalFiles) {}

LiveBytesCallback ConcurrentProgress::liveBytesCallback(int fileIndex) {
    if (!reporter_.handler) return {};
    // Captures `this`, so the object must outlive its callbacks.
    return [this, fileIndex](std::int64_t bytes, std::int64_t) {
        if (totalBytes_ < 1) return;
        std::lock_guard lock(mutex_);
        // `bytes` is the file's count so far, so it replaces the earlier value.
        inFlightBytes_[fileIndex] = bytes;
        emitLocked(completedFiles_);
    };
}

void ConcurrentProgress::fileCompleted(int fileIndex, std::int64_t size) {
    std::lock_guard lock(mutex_);
    // The live count goes before the full size is added, or the file would count twice.
    inFlightBytes_.erase(fileIndex);
    completedBytes_ += std::max<std::int64_t>(size, 0);
    ++completedFiles_;
    emitLocked(completedFiles_);
}

// The caller must hold mutex_. With 40 bytes completed, 10 and 20 in flight, a total of 100 and
// weight 0.5, the result is 0.35.
void ConcurrentProgress::emitLocked(int phaseFiles) {
    std::int64_t inFlight = 0;
    for (const auto& [index, bytes] : inFlightBytes_) inFlight += bytes;
    double fraction = 1.0;
    if (totalFiles_ >= 1) {
        fraction = totalBytes_ >= 1 ? static_cast<double>(completedBytes_ + inFlight) / static_cast<double>(totalBytes_)
                                    : static_cast<double>(phaseFiles) / static_cast<double>(totalFiles_);
    }
    fraction = std::min(fraction, 1.0);
    // A file that starts over lowers the sum; keeping the maximum stops the report from falling
    // back.
    maxFraction_ = std::max(maxFraction_, reporter_.downloadPhaseWeight * fraction);
    if (reporter_.handler)
        reporter_.handler(DownloadProgress{maxFraction_, DownloadPhaseDownloading{phaseFiles, totalFiles_}});
}

}  // namespace nimbrel
