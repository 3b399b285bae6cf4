#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "nimbrel/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "nimbrel/Shared/AudioMelSpectrogram.hpp"

namespace nimbrel {

// Where a model chunk sits in the mel frames: its features are
// chunkMelFrames x melFeatures values, left context, core, right context,
// then zeros; `length` frames come before the zeros.
struct Nemotron3ChunkWindow {
    std::int64_t length = 0;
    std::int64_t leftOffset = 0;   // left-context frames present
    std::int64_t rightOffset = 0;  // right-context frames present
    std::int64_t coreStart = 0;    // absolute mel frame of the core's start
    std::int64_t coreEnd = 0;      // absolute mel frame after the core
};

// Mel frames of a stream computed as audio arrives, equal to one
// centre-padded computation over the whole pre-emphasised stream, and cut
// into model chunks that wait for their full right context until the end.
// Keeps only the audio and frames later frames and chunks still need.
struct Nemotron3StreamingFrontend {
    Nemotron3Config config;
    std::shared_ptr<AudioMelSpectrogram> mel;  // pre-emphasis 0: applied here
    float preemph = 0.97f;
    std::vector<float> audio;
    std::int64_t audioStart = 0;
    std::int64_t samplesReceived = 0;
    std::vector<float> melCache;
    std::int64_t melCacheStart = 0;
    std::int64_t melFramesComputed = 0;
    std::int64_t nextCoreMel = 0;

    explicit Nemotron3StreamingFrontend(Nemotron3Config config);

    void append(std::span<const float> samples);
    // Computes the frames the audio so far allows (all of them when final).
    void computeMel(bool final);
    // The next chunk into `features` without consuming it; nothing when none
    // is ready. commit() consumes it once it has been processed.
    std::optional<Nemotron3ChunkWindow> peekChunk(bool final, std::vector<float>& features);
    void commit(const Nemotron3ChunkWindow& window);
    void reset();

    std::int64_t lcMel() const noexcept { return config.chunkLeftContext * Nemotron3Config::subsamplingFactor; }
    std::int64_t rcMel() const noexcept { return config.chunkRightContext * Nemotron3Config::subsamplingFactor; }
    std::int64_t coreMel() const noexcept { return config.chunkLen * Nemotron3Config::subsamplingFactor; }

private:
    std::vector<float> work_;
};

// Cuts a whole recording's mel frames into model chunks; near the end a chunk
// simply has less right context.
struct Nemotron3FeatureLoader {
    std::int64_t lcMel = 0;
    std::int64_t rcMel = 0;
    std::int64_t coreMel = 0;
    std::int64_t melFeatures = 0;
    std::int64_t capacityMel = 0;
    std::vector<float> featSeq;
    std::int64_t featLength = 0;
    std::int64_t featSeqLength = 0;
    std::int64_t startFeat = 0;

    Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq, std::int64_t featLength,
                           std::int64_t featSeqLength);

    // The next chunk into `features`, or nothing at the end.
    std::optional<Nemotron3ChunkWindow> next(std::vector<float>& features);
};

}  // namespace nimbrel
