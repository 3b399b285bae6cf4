#pragma once

#include <optional>
#include <string_view>

// The catalogue picks the Nano files by capacity, so the type and its raw
// values live in the base; the sizes it implies stay here.
#include "nimbrel/Shared/ModelOptions.hpp"

namespace nimbrel {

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
