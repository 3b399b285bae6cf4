/*
 * Turns a language code into the encoder's 32-bit prompt id through the configuration's lookup,
 * and keeps the code beside it.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualLanguageSettings.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"

#include <limits>

namespace nimbrel {

void NemotronMultilingualLanguageSettings::select(const NemotronMultilingualStreamingConfig& config, std::optional<std::string> code) {
    const std::int64_t id = config.promptId(code ? std::optional<std::string_view>(*code) : std::nullopt);
    if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
        throw ASRError::processingFailed("prompt id " + std::to_string(id) + " does not fit 32 bits");
    }
    // Both fields change only after the range check, so a throw leaves the earlier id and code
    // paired.
    promptId = static_cast<std::int32_t>(id);
    languageCode = std::move(code);
}

}  // namespace nimbrel
