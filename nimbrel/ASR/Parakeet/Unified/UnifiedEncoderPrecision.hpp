#pragma once

#include <array>
#include <optional>
#include <string>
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

// What both unified recognisers log when an int8 encoder fails to load.
inline std::string unifiedInt8LoadFailureMessage(std::string_view underlyingError) {
    return "int8 unified encoder failed to load. On some devices it cannot build an execution plan on any compute unit "
           "even from an intact download \u2014 retry with encoderPrecision: .fp16. Underlying error: " +
           std::string(underlyingError);
}

}  // namespace nimbrel
