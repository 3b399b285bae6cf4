#pragma once

#include "platform/ML/MLModelConfiguration.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nimbrel {

// Fixed constants of the SenseVoice recogniser.
struct SenseVoiceConfig {
    static constexpr int sampleRate = 16000;
    static constexpr float waveformScale = 32768.0f;
    static constexpr int featureDim = 560;
    // The encoder only ever sees these padded lengths, ascending.
    static constexpr std::array<int, 5> buckets{128, 256, 512, 1024, 1800};
    // The most feature frames one encoder call takes; longer input is split
    // into windows (see SenseVoiceManager).
    static constexpr int maxFrames = 1800;
    static constexpr int numQueryTokens = 4;
    static constexpr int blankId = 0;
    static constexpr std::int32_t defaultLanguage = 0;
    static constexpr std::int32_t defaultTextNorm = 15;

    // The shortest bucket holding `forFrames` frames; the largest for anything longer.
    static int pickBucket(std::int64_t forFrames) noexcept;
};

enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };

std::string_view toRaw(SenseVoiceEncoderPrecision precision) noexcept;
// Exact, case-sensitive match of a raw value.
std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecisionFromRaw(std::string_view raw) noexcept;
// All units for fp32; CPU and Neural Engine for the others.
orvanta::platform::ml::MLComputeUnits encoderComputeUnits(SenseVoiceEncoderPrecision precision) noexcept;

}  // namespace nimbrel
