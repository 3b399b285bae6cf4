#pragma once

// Text and JSON forms of the decoding options and their enumerations.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarrowind/Core/Models.hpp"

namespace tarrowind {

// "transcribe", "translate".
std::string_view description(DecodingTask task) noexcept;
const std::vector<DecodingTask>& allDecodingTasks();

// "none", "vad"; any other text gives none.
std::string_view rawValue(ChunkingStrategy strategy) noexcept;
std::optional<ChunkingStrategy> chunkingStrategyFromRawValue(std::string_view raw) noexcept;
const std::vector<ChunkingStrategy>& allChunkingStrategies();

// Options built the way callers usually ask for them: detectLanguage follows
// usePrefillPrompt unless given.
DecodingOptions makeDecodingOptions(bool usePrefillPrompt, std::optional<bool> detectLanguage = std::nullopt);

// The JSON object of the options: absent optional fields are left out.
std::string encodeDecodingOptions(const DecodingOptions& options);
// Every non-optional field must be present with its type; optional ones may
// be missing or null. Throws std::invalid_argument naming the key at fault.
DecodingOptions decodeDecodingOptions(std::string_view json);

}  // namespace tarrowind
