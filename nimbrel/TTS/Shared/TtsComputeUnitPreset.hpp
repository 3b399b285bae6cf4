#pragma once

#include "platform/ML/MLModelConfiguration.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace nimbrel {

// Compute units chosen for the synthesis models, by a caller or a command line.
enum class TtsComputeUnitPreset { defaultUnits, allAne, cpuAndGpu, cpuOnly, aneTailGpu };

inline constexpr std::array<TtsComputeUnitPreset, 5> allTtsComputeUnitPresets{
    TtsComputeUnitPreset::defaultUnits, TtsComputeUnitPreset::allAne, TtsComputeUnitPreset::cpuAndGpu,
    TtsComputeUnitPreset::cpuOnly, TtsComputeUnitPreset::aneTailGpu};

std::string_view toRaw(TtsComputeUnitPreset preset);
std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromRaw(std::string_view raw);

// The word a command line uses for the preset.
std::string_view cliValue(TtsComputeUnitPreset preset);
// Any accepted command-line word, in any letter case; blanks are not trimmed.
std::optional<TtsComputeUnitPreset> ttsComputeUnitPresetFromCliValue(std::string_view word);

// One setting for every model stage, or none when the preset leaves each model
// its own (default) or places stages differently (aneTailGpu).
std::optional<orvanta::platform::ml::MLComputeUnits> uniformUnits(TtsComputeUnitPreset preset);

// The setting's name for logs: "cpuOnly", "cpuAndGPU", "all",
// "cpuAndNeuralEngine", else "unknown".
std::string_view computeUnitsName(orvanta::platform::ml::MLComputeUnits units);

}  // namespace nimbrel
