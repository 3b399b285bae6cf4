#pragma once

#include "platform/ML/MLModelConfiguration.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

// Configuration of the voice-activity detector.
struct VadConfig {
    // Probability at or above which a chunk counts as voice; also the speech
    // threshold of segmentation and streaming when no negative threshold is set.
    float defaultThreshold = 0.85f;
    // Carried with the configuration; the detector does not read it.
    bool debugMode = false;
    orvanta::platform::ml::MLComputeUnits computeUnits = orvanta::platform::ml::MLComputeUnits::cpuAndNeuralEngine;

    static VadConfig defaultConfig() { return {}; }
    // VadError when the threshold is not a probability (NaN included).
    void validate() const;
    bool operator==(const VadConfig&) const = default;
};

// The recurrent state handed from one model call to the next.
struct VadState {
    static constexpr std::size_t contextLength = 64;
    static constexpr std::size_t stateSize = 128;

    std::vector<float> hiddenState;
    std::vector<float> cellState;
    // The last samples of the previous chunk.
    std::vector<float> context;

    // The state before the first chunk of any signal: all zeros.
    static VadState initial();
    bool operator==(const VadState&) const = default;
};

// The outcome of one 4096-sample chunk.
struct VadResult {
    float probability = 0;
    bool isVoiceActive = false;
    double processingTime = 0;  // seconds
    VadState outputState;
};

// Settings of speech segmentation and streaming. Durations in seconds.
struct VadSegmentationConfig {
    double minSpeechDuration = 0.15;
    double minSilenceDuration = 0.75;
    // Infinity: runs are never split.
    double maxSpeechDuration = 14.0;
    double speechPadding = 0.1;
    float silenceThresholdForSplit = 0.3f;
    std::optional<float> negativeThreshold;
    float negativeThresholdOffset = 0.15f;
    double minSilenceAtMaxSpeech = 0.098;
    bool useMaxPossibleSilenceAtMaxSpeech = true;

    VadSegmentationConfig() = default;
    // Checks the ranges (NaN refused): std::invalid_argument when a value is
    // out of range.
    VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration, double maxSpeechDuration, double speechPadding,
                          float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                          float negativeThresholdOffset, double minSilenceAtMaxSpeech, bool useMaxPossibleSilenceAtMaxSpeech);

    static VadSegmentationConfig defaultConfig() { return {}; }
    // The constructor's ranges, for values set field by field: VadError.
    void validate() const;

    // The explicit negative threshold, else the base minus the offset, never
    // below 0.01.
    float effectiveNegativeThreshold(float baseThreshold) const;
    bool operator==(const VadSegmentationConfig&) const = default;
};

// One speech segment, in seconds.
struct VadSegment {
    double startTime = 0;
    double endTime = 0;

    double duration() const { return endTime - startTime; }
    // Each time is truncated to a whole sample first. A time whose product
    // with the rate is not a finite 64-bit value throws std::out_of_range.
    std::int64_t startSample(double sampleRate) const;
    std::int64_t endSample(double sampleRate) const;
    std::int64_t sampleCount(double sampleRate) const;
    bool operator==(const VadSegment&) const = default;
};

// State of a live stream, held by the caller between chunks.
struct VadStreamState {
    VadState modelState = VadState::initial();
    bool triggered = false;
    // While a run is open: the consumed-sample count at the end of the first
    // chunk of the pending silence.
    std::optional<std::int64_t> tempEndSample;
    std::int64_t processedSamples = 0;

    static VadStreamState initial() { return {}; }
    bool operator==(const VadStreamState&) const = default;
};

struct VadStreamEvent {
    enum class Kind { speechStart, speechEnd };
    Kind kind = Kind::speechStart;
    std::int64_t sampleIndex = 0;
    // Present only when seconds were asked for.
    std::optional<double> time;

    bool isStart() const { return kind == Kind::speechStart; }
    bool isEnd() const { return kind == Kind::speechEnd; }
    bool operator==(const VadStreamEvent&) const = default;
};

struct VadStreamResult {
    VadStreamState state;
    std::optional<VadStreamEvent> event;
    float probability = 0;
};

struct VadErrorCases {
    struct ModelProcessingFailed {
        std::string message;
    };
    struct NotInitialized {};
    struct ModelLoadingFailed {};
    using Case = std::variant<ModelProcessingFailed, NotInitialized, ModelLoadingFailed>;
};

// Errors of the voice-activity detector.
class VadError : public orvanta::platform::TypedError<VadError, VadErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
};

}  // namespace nimbrel
