#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace nimbrel {

// Output length class of the Nano synthesiser; selects its flow and vocoder
// sizes. Kept light: the model catalogue includes it.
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

// Token slots of the flow model.
constexpr int flowTokenBucket(ChatterboxNanoOutputCapacity capacity) noexcept {
    return capacity == ChatterboxNanoOutputCapacity::extended ? 1000 : 500;
}

// Mel frames of the flow output and vocoder input.
constexpr int melFrameBucket(ChatterboxNanoOutputCapacity capacity) noexcept {
    return capacity == ChatterboxNanoOutputCapacity::extended ? 2000 : 1000;
}

// Speech tokens that still fit the flow model after the voice's prompt
// tokens and the three trailing silence tokens.
constexpr int generationBudget(ChatterboxNanoOutputCapacity capacity, int promptTokens) noexcept {
    const long long left = static_cast<long long>(flowTokenBucket(capacity)) - promptTokens - 3;
    return left > 0 ? static_cast<int>(left) : 0;
}

// Model folder names of the capacity's flow and vocoder.
constexpr std::string_view flowModelFile(ChatterboxNanoOutputCapacity capacity) noexcept {
    return capacity == ChatterboxNanoOutputCapacity::extended ? "FlowMean-N1000-fp16.mlmodelc"
                                                              : "FlowMean-N500-fp16.mlmodelc";
}
constexpr std::string_view vocoderModelFile(ChatterboxNanoOutputCapacity capacity) noexcept {
    return capacity == ChatterboxNanoOutputCapacity::extended ? "HiFT-T2000-fp16.mlmodelc" : "HiFT-T1000-fp16.mlmodelc";
}

// The hub download variant; none for the standard capacity.
constexpr std::optional<std::string_view> downloadVariant(ChatterboxNanoOutputCapacity capacity) noexcept {
    if (capacity == ChatterboxNanoOutputCapacity::extended) return std::string_view("extended");
    return std::nullopt;
}

}  // namespace nimbrel
