#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace nimbrel {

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

}  // namespace nimbrel
