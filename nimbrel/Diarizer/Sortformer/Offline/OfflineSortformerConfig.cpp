/*
 * Supplies the derived sizes of the offline Sortformer geometry and checks its ranges. validate()
 * throws at the first value out of range and does not cover overlapOutputFrames, which the
 * diariser clamps when it lays out its windows.
 */
#include "nimbrel/Diarizer/Sortformer/Offline/OfflineSortformerConfig.hpp"

#include <string>

#include "nimbrel/Diarizer/Sortformer/SortformerError.hpp"

namespace nimbrel {

OfflineSortformerConfig::OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision precision,
                                                 std::int64_t overlapOutputFrames)
    : precision(precision), overlapOutputFrames(overlapOutputFrames) {}

// Built once, on the first call, and shared by reference afterwards. Its two arguments equal the
// field defaults, so it compares equal to a default-constructed config.
const OfflineSortformerConfig& OfflineSortformerConfig::offlineV2_1() {
    static const OfflineSortformerConfig preset(ModelNames::Sortformer::ModelPrecision::fp16, 100);
    return preset;
}

float OfflineSortformerConfig::frameDurationSeconds() const noexcept {
    // Converted before dividing, because the integer quotient 1280 / 16000 would be 0.
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
}

std::int64_t OfflineSortformerConfig::windowMelFrames() const noexcept { return windowOutputFrames * subsamplingFactor; }

void OfflineSortformerConfig::validate() const {
    const auto refuse = [](const std::string& what) {
        throw SortformerError(SortformerError::ConfigurationError{"offline Sortformer " + what});
    };
    // Both limits are allowed values.
    const auto within = [&](std::int64_t value, std::int64_t low, std::int64_t high, const char* name) {
        if (value < low || value > high)
            refuse(std::string(name) + " " + std::to_string(value) + " outside " + std::to_string(low) + "..." +
                   std::to_string(high));
    };
    within(windowOutputFrames, 1, 1 << 16, "windowOutputFrames");
    within(subsamplingFactor, 1, 64, "subsamplingFactor");
    // The slot search is exhaustive (numSpeakers! permutations).
    within(numSpeakers, 1, 8, "numSpeakers");
    within(melFeatures, 1, 512, "melFeatures");
    within(sampleRate, 1, 384000, "sampleRate");
    within(melStride, 1, 1 << 16, "melStride");
    // The front end's FFT is 512 points long.
    within(melWindow, 1, 512, "melWindow");
    // Must follow the range checks: they hold the product to at most 2^31, so it cannot overflow
    // 64 bits. The default geometry gives 3072 * 128 = 393216.
    if (windowMelFrames() * melFeatures > (std::int64_t{1} << 26)) refuse("window larger than 2^26 mel values");
}

}  // namespace nimbrel
