#pragma once

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace nimbrel {

// Which language the stream is steered to: the encoder's prompt id, the
// language code it came from, and whether the decoder is seeded with the
// language's tag.
struct NemotronMultilingualLanguageSettings {
    std::int32_t promptId = 0;
    std::optional<std::string> languageCode;
    bool forcedPrefix = false;

    // The prompt of `code` in the configuration (its default prompt for none
    // or an unknown code); ASRError processingFailed when it does not fit 32 bits.
    void select(const NemotronMultilingualStreamingConfig& config, std::optional<std::string> code);
};

}  // namespace nimbrel
