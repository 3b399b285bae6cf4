#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarrowind {

// A stretch [startIndex, endIndex) of samples or of frames.
struct IndexRange {
    std::int64_t startIndex = 0;
    std::int64_t endIndex = 0;
    bool operator==(const IndexRange&) const = default;
};

// Judges frame by frame whether samples hold voice. Subclasses supply the
// judgement; the frame grid and what follows from it live here. Detectors
// are immutable and may be shared between threads.
class VoiceActivityDetector {
public:
    // frameLengthSamples must be above 0 (std::invalid_argument).
    VoiceActivityDetector(std::int64_t sampleRate, std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples);
    virtual ~VoiceActivityDetector() = default;

    const std::int64_t sampleRate;
    const std::int64_t frameLengthSamples;
    const std::int64_t frameOverlapSamples;

    virtual std::vector<bool> voiceActivity(std::span<const float> samples) const = 0;
    std::vector<bool> voiceActivityAsync(std::span<const float> samples) const { return voiceActivity(samples); }
    // Voiced sample ranges, ascending, never overlapping.
    std::vector<IndexRange> calculateActiveChunks(std::span<const float> samples) const;
    std::int64_t voiceActivityIndexToAudioSampleIndex(std::int64_t index) const;
    float voiceActivityIndexToSeconds(std::int64_t index) const;
    // The longest run of silent frames (the earliest of equal ones).
    std::optional<IndexRange> findLongestSilence(const std::vector<bool>& activity) const;
};

// Voiced where a frame's root-mean-square energy is above a threshold.
class EnergyVAD : public VoiceActivityDetector {
public:
    EnergyVAD(std::int64_t sampleRate, std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples,
              float energyThreshold);
    // Frame length and overlap in seconds.
    static EnergyVAD fromSeconds(std::int64_t sampleRate = 16000, float frameLength = 0.1F, float frameOverlap = 0.0F,
                                 float energyThreshold = 0.02F);
    // 16000 Hz, frames of 1600 samples, no overlap, threshold 0.02.
    EnergyVAD();

    const float energyThreshold;

    std::vector<bool> voiceActivity(std::span<const float> samples) const override;
};

// Per-frame energy test shared by the energy detector and the recorder:
// frame i covers [i·L, min(count, i·L + L + O)); voiced when its RMS > t.
std::vector<bool> energyVoiceActivity(std::span<const float> samples, std::int64_t chunkCount,
                                      std::int64_t frameLengthSamples, std::int64_t frameOverlapSamples,
                                      float energyThreshold);

// Root mean square; 0 for no samples.
float rootMeanSquare(std::span<const float> samples);

}  // namespace tarrowind
