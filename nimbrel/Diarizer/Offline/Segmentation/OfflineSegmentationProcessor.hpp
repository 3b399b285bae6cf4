#pragma once

#include <array>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "nimbrel/Diarizer/Offline/Core/SegmentationOutput.hpp"
#include "nimbrel/Diarizer/Offline/Utils/Signposter.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/AudioSampleSource.hpp"
#include "platform/ML/MLModel.hpp"

namespace nimbrel {

class ANEMemoryOptimizer;

// What a chunk handler wants after a window.
enum class SegmentationChunkContinuation { proceed, stop };

// First stage of the offline pipeline: slides a window over the whole
// recording, runs the powerset segmentation model 32 windows at a time and
// decodes every model frame into the local speakers (at most three) of its
// winning class. Each decoded window also goes to an optional handler at
// once, so the embedding stage can start before segmentation ends.
class OfflineSegmentationProcessor {
public:
    using ChunkHandler = std::function<SegmentationChunkContinuation(const SegmentationChunk&)>;

    static constexpr int maxBatchWindows = 32;
    static constexpr int localSpeakers = 3;
    // Class -> local speakers: nobody, 0, 1, 2, 0+1, 0+2, 1+2, 0+1+2.
    static const std::vector<std::vector<int>>& powerset();

    OfflineSegmentationProcessor();

    // Reads the config's window, sample rate, onset threshold and step. The
    // handler is called on this thread, once per window, in window order,
    // until it answers `stop`; segmentation itself goes on to the end.
    // Throws OfflineDiarizationError noSpeechDetected for an empty source and
    // processingFailed for an output the decoder cannot read (no "segments"
    // or "log_probs" array and not exactly one array, a rank other than 2 or
    // 3, more classes than the powerset has rows); the source's, the pool's
    // and the model's errors pass through; CancellationError when `stop` is
    // requested (checked after the warm-up, before each prediction, after
    // each batch).
    SegmentationOutput process(const AudioSampleSource& audioSource,
                               const orvanta::platform::ml::MLModel& segmentationModel,
                               const OfflineDiarizerConfig& config, const ChunkHandler& chunkHandler = {},
                               std::stop_token stop = {}) const;

private:
    AppLogger logger_{"OfflineSegmentation"};
    Signposter signposter_{std::string(Signposter::diarizationSubsystem), std::string(Signposter::pointsOfInterest)};
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
};

}  // namespace nimbrel
