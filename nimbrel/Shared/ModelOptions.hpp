#pragma once

#include <array>
#include <optional>
#include <string_view>

// The precisions, variants and sizes by which the model catalogue picks a
// family's files. They live here, not with their families, so the catalogue
// and the download stack build without any family: each family's own header
// includes this one and adds what only the family uses.
namespace nimbrel {

// Weight precision of the Canary recogniser; selects its encoder and decoder files.
enum class CanaryPrecision { int4, fp16, int8 };

inline constexpr std::array<CanaryPrecision, 3> allCanaryPrecisions{CanaryPrecision::int4, CanaryPrecision::fp16,
                                                                    CanaryPrecision::int8};

constexpr std::string_view toRaw(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::int4: return "int4";
        case CanaryPrecision::fp16: return "fp16";
        case CanaryPrecision::int8: return "int8";
    }
    return "int4";
}

// Exact match only: "INT8" or "int16" give none.
constexpr std::optional<CanaryPrecision> canaryPrecisionFromRaw(std::string_view raw) {
    for (auto precision : allCanaryPrecisions)
        if (toRaw(precision) == raw) return precision;
    return std::nullopt;
}

// Encoder precision of the unified recogniser; selects its encoder files.
enum class UnifiedEncoderPrecision { int8, fp16 };

inline constexpr std::array<UnifiedEncoderPrecision, 2> allUnifiedEncoderPrecisions{UnifiedEncoderPrecision::int8,
                                                                                    UnifiedEncoderPrecision::fp16};

// "int8", "fp16".
constexpr std::string_view toRaw(UnifiedEncoderPrecision precision) noexcept {
    return precision == UnifiedEncoderPrecision::int8 ? "int8" : "fp16";
}

// Exact match only.
constexpr std::optional<UnifiedEncoderPrecision> unifiedEncoderPrecisionFromRaw(std::string_view raw) noexcept {
    if (raw == "int8") return UnifiedEncoderPrecision::int8;
    if (raw == "fp16") return UnifiedEncoderPrecision::fp16;
    return std::nullopt;
}

// Versions of the speech-enhancement model.
enum class ClarivaneVariant { v13, v12 };
// Chunk sizes the enhancement model is built for.
enum class ClarivaneChunk { realtime16ms, batch256ms };

// Output length class of the Nano synthesiser; selects its flow and vocoder sizes.
enum class ChatterboxNanoOutputCapacity { standard, extended };

inline constexpr std::array<ChatterboxNanoOutputCapacity, 2> allChatterboxNanoOutputCapacities{
    ChatterboxNanoOutputCapacity::standard, ChatterboxNanoOutputCapacity::extended};

constexpr std::string_view rawValue(ChatterboxNanoOutputCapacity capacity) noexcept {
    return capacity == ChatterboxNanoOutputCapacity::extended ? "extended" : "standard";
}

// None for any text other than the two raw values.
constexpr std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacity(std::string_view raw) noexcept {
    if (raw == "standard") return ChatterboxNanoOutputCapacity::standard;
    if (raw == "extended") return ChatterboxNanoOutputCapacity::extended;
    return std::nullopt;
}

// Precision of the PocketTTS flow language-model step.
enum class PocketTtsPrecision { fp16, int8 };

// The case name, as logs and pack paths spell it.
constexpr std::string_view toRaw(PocketTtsPrecision precision) noexcept {
    return precision == PocketTtsPrecision::int8 ? "int8" : "fp16";
}
// Where the PocketTTS models run; selects which model files are needed.
enum class PocketTtsModelPlacement { gpu, ane, aneState };

// Frame counts for which a Cantrelle synthesiser model exists.
inline constexpr std::array<int, 8> cantrelleFrameBuckets{256, 384, 512, 640, 768, 896, 1024, 2048};

}  // namespace nimbrel
