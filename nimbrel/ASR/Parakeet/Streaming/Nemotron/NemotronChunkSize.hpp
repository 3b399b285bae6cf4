#pragma once

#include "nimbrel/Repo.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace nimbrel {

// Chunk durations of the English cache-aware streaming model. The duration
// only picks which model folder is fetched; the geometry that drives
// processing comes from NemotronStreamingConfig.
enum class NemotronChunkSize : std::int64_t { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

inline constexpr std::array<NemotronChunkSize, 3> allNemotronChunkSizes{
    NemotronChunkSize::ms2240, NemotronChunkSize::ms1120, NemotronChunkSize::ms560};

constexpr std::int64_t toRaw(NemotronChunkSize size) noexcept { return static_cast<std::int64_t>(size); }
// Exactly 2240, 1120 or 560.
std::optional<NemotronChunkSize> nemotronChunkSizeFromRaw(std::int64_t raw) noexcept;
// "nemotron_coreml_" + the raw value + "ms".
std::string subdirectory(NemotronChunkSize size);
Repo repo(NemotronChunkSize size) noexcept;

}  // namespace nimbrel
