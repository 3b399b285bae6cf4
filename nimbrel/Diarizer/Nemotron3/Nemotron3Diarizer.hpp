#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "nimbrel/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "nimbrel/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "nimbrel/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"
#include "nimbrel/Diarizer/Nemotron3/Nemotron3StreamingFrontend.hpp"
#include "nimbrel/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"
#include "nimbrel/Shared/AppLogger.hpp"

namespace nimbrel {

// Speaker-activity probabilities for numSpeakers slots at 10 ms from 16 kHz
// mono audio, streamed in pieces or processed whole, with a speaker cache
// carried across chunks. One instance serves one stream and one caller at a
// time; two instances may share one loaded model.
class Nemotron3Diarizer final {
public:
    struct PipelineProfile {
        double melSeconds = 0;
        double chunkSliceSeconds = 0;
        double inferenceSeconds = 0;
        double inputPrepSeconds = 0;
        double predictSeconds = 0;
        double readbackSeconds = 0;
        double stateUpdateSeconds = 0;
        double outputAppendSeconds = 0;
        double totalSeconds = 0;
        std::int64_t chunkCount = 0;
        std::int64_t skippedChunks = 0;
    };
    struct CompleteResult {
        std::vector<float> probabilities;  // frameCount x numSpeakers, frame-major
        std::int64_t frameCount = 0;
    };

    // Takes its own input and output buffers around the models' loaded graph,
    // so diarisers built from one model set may run on different threads.
    Nemotron3Diarizer(Nemotron3Config config, const Nemotron3Models& models);
    ~Nemotron3Diarizer();
    Nemotron3Diarizer(const Nemotron3Diarizer&) = delete;
    Nemotron3Diarizer& operator=(const Nemotron3Diarizer&) = delete;

    const Nemotron3Config& config() const noexcept { return config_; }
    const Nemotron3Models& models() const noexcept { return models_; }
    const Nemotron3StreamingState& state() const noexcept { return state_; }
    const Nemotron3StreamingFrontend& frontend() const noexcept { return frontend_; }
    std::int64_t streamedFrameCount() const noexcept { return streamedFrameCount_; }
    const PipelineProfile& lastProfile() const noexcept { return lastProfile_; }

    // 16 kHz mono samples. Once finishStream() was called, until reset(): Nemotron3Error invalidState.
    void appendAudio(std::span<const float> samples);
    // Mono samples at `sampleRate`, converted to 16 kHz as one continuous
    // stream (a rate change between calls restarts the conversion).
    void appendAudio(std::span<const float> samples, double sampleRate);

    // Every chunk whose core and full right context are available. On an
    // error the failing chunk leaves no trace (it runs again on the next
    // call) and the results made before it in the call come first in the
    // next call's results.
    std::vector<Nemotron3ChunkResult> processBufferedAudio();
    // Flushes the rest of the stream; later calls return nothing until reset().
    std::vector<Nemotron3ChunkResult> finishStream();
    void reset();

    // A whole 16 kHz recording, optionally with one speech flag per 10 ms
    // mel frame; chunks whose core holds no speech are not run and read as 0.
    CompleteResult processComplete(std::span<const float> audio, std::optional<std::span<const bool>> speechMask = std::nullopt);

    // One caller-made chunk through the model and the cache update; the front
    // end and counters are not touched.
    Nemotron3ChunkResult step(std::span<const float> chunkFeatures, std::int64_t chunkMelLength, std::int64_t leftOffsetMel,
                              std::int64_t rightOffsetMel);

    static std::vector<Nemotron3Segment> segments(std::span<const float> probabilities, std::int64_t frameCount,
                                                  std::int64_t numSpeakers, float threshold, float frameSeconds,
                                                  float minDurationSeconds);

private:
    struct Inference {
        Nemotron3ChunkResult result;
        Nemotron3Models::Output output;
        double inferenceSeconds = 0;
        double stateUpdateSeconds = 0;
    };
    Inference runChunk(std::span<const float> features, std::int64_t length, std::int64_t leftOffsetMel, std::int64_t rightOffsetMel);
    std::vector<Nemotron3ChunkResult> drain(bool final);
    void flushResampler();

    struct Resampler;

    Nemotron3Config config_;
    Nemotron3Models models_;
    Nemotron3StateUpdater updater_;
    Nemotron3StreamingState state_;
    AppLogger logger_;
    Nemotron3StreamingFrontend frontend_;
    bool streamFinished_ = false;
    bool flushing_ = false;  // finishStream began; no more audio
    std::int64_t streamedFrameCount_ = 0;
    PipelineProfile lastProfile_;
    std::vector<Nemotron3ChunkResult> undelivered_;  // made before an error, returned by the next call
    std::vector<float> chunkFeatures_;
    std::unique_ptr<Resampler> resampler_;
};

}  // namespace nimbrel
