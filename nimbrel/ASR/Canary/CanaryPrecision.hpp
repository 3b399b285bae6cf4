#pragma once

#include <array>
#include <optional>
#include <string_view>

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

}  // namespace nimbrel
