#include "nimbrel/VAD/VadTypes.hpp"

#include <cmath>
#include <stdexcept>

namespace nimbrel {

namespace {

struct DescribeVadError {
    std::string operator()(const VadError::ModelProcessingFailed& c) const { return "Model processing failed: " + c.message; }
    std::string operator()(const VadError::NotInitialized&) const { return "VAD system not initialized"; }
    std::string operator()(const VadError::ModelLoadingFailed&) const { return "Failed to load VAD model"; }
};

void requireRange(bool ok, const char* what) {
    if (!ok) throw std::invalid_argument(std::string("VadSegmentationConfig: ") + what);
}

std::int64_t wholeSamples(double seconds, double sampleRate) {
    const double product = seconds * sampleRate;
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!std::isfinite(product) || product >= 9223372036854775808.0 || product < -9223372036854775808.0)
        throw std::out_of_range("VadSegment: time out of range");
    return static_cast<std::int64_t>(product);
}

}  // namespace

std::string VadError::describe(const Case& c) { return std::visit(DescribeVadError{}, c); }

VadState VadState::initial() {
    return VadState{std::vector<float>(stateSize, 0.0f), std::vector<float>(stateSize, 0.0f),
                    std::vector<float>(contextLength, 0.0f)};
}

VadSegmentationConfig::VadSegmentationConfig(double minSpeech, double minSilence, double maxSpeech, double padding,
                                             float splitThreshold, std::optional<float> negative, float offset,
                                             double minSilenceAtMax, bool useMaxPossible)
    : minSpeechDuration(minSpeech), minSilenceDuration(minSilence), maxSpeechDuration(maxSpeech), speechPadding(padding),
      silenceThresholdForSplit(splitThreshold), negativeThreshold(negative), negativeThresholdOffset(offset),
      minSilenceAtMaxSpeech(minSilenceAtMax), useMaxPossibleSilenceAtMaxSpeech(useMaxPossible) {
    // Comparisons are written so that NaN fails them.
    requireRange(splitThreshold >= 0.0f && splitThreshold <= 1.0f, "silenceThresholdForSplit must be in [0, 1]");
    requireRange(minSpeech >= 0.0, "minSpeechDuration must be at least 0");
    requireRange(minSilence >= 0.0, "minSilenceDuration must be at least 0");
    requireRange(padding >= 0.0, "speechPadding must be at least 0");
    requireRange(offset >= 0.0f, "negativeThresholdOffset must be at least 0");
    requireRange(minSilenceAtMax >= 0.0, "minSilenceAtMaxSpeech must be at least 0");
    requireRange(maxSpeech > 0.0, "maxSpeechDuration must be greater than 0");
    if (negative) requireRange(*negative >= 0.0f && *negative <= 1.0f, "negativeThreshold must be in [0, 1]");
}

float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
    if (negativeThreshold) return *negativeThreshold;
    const float value = baseThreshold - negativeThresholdOffset;
    return value <= 0.01f ? 0.01f : value;
}

std::int64_t VadSegment::startSample(double sampleRate) const { return wholeSamples(startTime, sampleRate); }
std::int64_t VadSegment::endSample(double sampleRate) const { return wholeSamples(endTime, sampleRate); }
std::int64_t VadSegment::sampleCount(double sampleRate) const { return endSample(sampleRate) - startSample(sampleRate); }

}  // namespace nimbrel
