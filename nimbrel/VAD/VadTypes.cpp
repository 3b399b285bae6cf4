/*
 * Checks detector and segmentation settings, builds the zero state, converts segment times to
 * sample positions and words the errors. Both ways of checking a segmentation configuration share
 * segmentationProblem, so their ranges and messages cannot drift apart; only the exception type
 * differs.
 */
#include "nimbrel/VAD/VadTypes.hpp"

#include <cmath>
#include <stdexcept>

namespace nimbrel {

namespace {

// Has one overload for each alternative of VadError::Case; std::visit does not compile if a new
// alternative is added without one.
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
    // The cast drops the fraction: 0.0001 s at 16000 Hz is 1.6 and becomes sample 1.
    return static_cast<std::int64_t>(product);
}

}  // namespace

std::string VadError::describe(const Case& c) { return std::visit(DescribeVadError{}, c); }

VadState VadState::initial() {
    return VadState{std::vector<float>(stateSize, 0.0f), std::vector<float>(stateSize, 0.0f),
                    std::vector<float>(contextLength, 0.0f)};
}

namespace vad_config_detail {

// The first range a segmentation setting breaks; comparisons are written so that NaN fails them.
std::optional<std::string> segmentationProblem(const VadSegmentationConfig& c) {
    if (!(c.silenceThresholdForSplit >= 0.0f && c.silenceThresholdForSplit <= 1.0f)) return "silenceThresholdForSplit must be in [0, 1]";
    if (!(c.minSpeechDuration >= 0.0)) return "minSpeechDuration must be at least 0";
    if (!(c.minSilenceDuration >= 0.0)) return "minSilenceDuration must be at least 0";
    if (!(c.speechPadding >= 0.0)) return "speechPadding must be at least 0";
    if (!(c.negativeThresholdOffset >= 0.0f)) return "negativeThresholdOffset must be at least 0";
    if (!(c.minSilenceAtMaxSpeech >= 0.0)) return "minSilenceAtMaxSpeech must be at least 0";
    // Zero is refused here, unlike for the other durations, while infinity passes.
    if (!(c.maxSpeechDuration > 0.0)) return "maxSpeechDuration must be greater than 0";
    if (c.negativeThreshold && !(*c.negativeThreshold >= 0.0f && *c.negativeThreshold <= 1.0f)) return "negativeThreshold must be in [0, 1]";
    return std::nullopt;
}

}  // namespace vad_config_detail

void VadConfig::validate() const {
    // Written as a negated range test so that NaN is refused as well.
    if (!(defaultThreshold >= 0.0f && defaultThreshold <= 1.0f))
        throw VadError(VadError::ModelProcessingFailed{"invalid VadConfig: defaultThreshold must be in [0, 1], got " +
                                                       std::to_string(defaultThreshold)});
}

VadSegmentationConfig::VadSegmentationConfig(double minSpeech, double minSilence, double maxSpeech, double padding,
                                             float splitThreshold, std::optional<float> negative, float offset,
                                             double minSilenceAtMax, bool useMaxPossible)
    : minSpeechDuration(minSpeech), minSilenceDuration(minSilence), maxSpeechDuration(maxSpeech), speechPadding(padding),
      silenceThresholdForSplit(splitThreshold), negativeThreshold(negative), negativeThresholdOffset(offset),
      minSilenceAtMaxSpeech(minSilenceAtMax), useMaxPossibleSilenceAtMaxSpeech(useMaxPossible) {
    // Runs after the members are set, since the check reads the finished object. A throw here
    // means no object is created.
    if (const auto problem = vad_config_detail::segmentationProblem(*this)) requireRange(false, problem->c_str());
}

void VadSegmentationConfig::validate() const {
    if (const auto problem = vad_config_detail::segmentationProblem(*this))
        throw VadError(VadError::ModelProcessingFailed{"invalid VadSegmentationConfig: " + *problem});
}

// An explicit threshold is returned as it is, even below 0.01. Otherwise a base of 0.85 with
// offset 0.15 gives about 0.70, and a base of 0.1 would give -0.05 and is raised to 0.01.
float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
    if (negativeThreshold) return *negativeThreshold;
    const float value = baseThreshold - negativeThresholdOffset;
    return value <= 0.01f ? 0.01f : value;
}

std::int64_t VadSegment::startSample(double sampleRate) const { return wholeSamples(startTime, sampleRate); }
std::int64_t VadSegment::endSample(double sampleRate) const { return wholeSamples(endTime, sampleRate); }
std::int64_t VadSegment::sampleCount(double sampleRate) const { return endSample(sampleRate) - startSample(sampleRate); }

}  // namespace nimbrel
