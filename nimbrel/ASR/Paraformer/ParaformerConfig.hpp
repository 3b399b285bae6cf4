#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nimbrel {

// Fixed constants of the Mandarin CIF recogniser.
struct ParaformerConfig {
    static constexpr int sampleRate = 16000;
    static constexpr float waveformScale = 32768.0f;
    static constexpr int featureDim = 560;
    static constexpr int encoderDim = 512;
    static constexpr std::array<int, 5> encoderBuckets{128, 256, 512, 1024, 1800};
    static constexpr int decoderEncFrames = 512;
    static constexpr int decoderMaxTokens = 128;
    static constexpr float cifThreshold = 1.0f;
    static constexpr float cifTailThreshold = 0.45f;
    static constexpr int blankId = 0;
    static constexpr int sosId = 1;
    static constexpr int eosId = 2;

    // The shortest bucket holding `forFrames`; the largest one above it.
    static int pickEncoderBucket(std::int64_t forFrames) noexcept;
};

enum class ParaformerPrecision { fp16, int8 };

std::string_view toRaw(ParaformerPrecision precision) noexcept;
// Exact, case-sensitive match of "fp16" or "int8".
std::optional<ParaformerPrecision> paraformerPrecisionFromRaw(std::string_view raw) noexcept;

}  // namespace nimbrel
