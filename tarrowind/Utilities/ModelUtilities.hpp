#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pellomar/Utilities/ModelUtilities.hpp"
#include "tarrowind/Core/Constants.hpp"
#include "tarrowind/Core/WhisperTokenizer.hpp"

namespace tarrowind {

// The support module's model utilities with the Whisper package's own.
struct ModelUtilities : pellomar::ModelUtilities {
    // The variant's tokenizer from the first of the hub cache location, the
    // tokenizer folder and the extra paths that holds "tokenizer.json", else
    // fetched from the hub into the cache. Hub client and tokenizer loader
    // errors pass on unchanged.
    static std::shared_ptr<WhisperTokenizer> loadTokenizer(
        ModelVariant variant, const std::optional<std::filesystem::path>& tokenizerFolder = std::nullopt,
        const std::vector<std::filesystem::path>& additionalSearchPaths = {}, bool useBackgroundSession = false);

    // The variant from the vocabulary size and the encoder width; base (with
    // an error line) for an unknown vocabulary size.
    static ModelVariant detectVariant(int logitsDim, int encoderDim);

    // "openai/whisper-" and the variant's name.
    static std::string tokenizerNameForVariant(ModelVariant variant);

    // The model folder names in a repository listing, sorted by size.
    static std::vector<std::string> formatModelFiles(const std::vector<std::string>& modelFiles);

    static ModelSupport modelSupport(const std::string& deviceIdentifier,
                                     const std::optional<ModelSupportConfig>& config = std::nullopt);
};

}  // namespace tarrowind
