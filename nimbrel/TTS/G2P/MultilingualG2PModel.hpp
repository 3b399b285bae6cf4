#pragma once

#include "nimbrel/TTS/G2P/MultilingualG2PLanguage.hpp"
#include "platform/ML/MLModel.hpp"

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

struct MultilingualG2PErrorCases {
    struct ModelLoadFailed {
        std::string message;
    };
    struct EncoderPredictionFailed {};
    struct DecoderPredictionFailed {};
    using Case = std::variant<ModelLoadFailed, EncoderPredictionFailed, DecoderPredictionFailed>;
};

class MultilingualG2PError : public orvanta::platform::TypedError<MultilingualG2PError, MultilingualG2PErrorCases> {
public:
    using TypedError::TypedError;
    static std::string describe(const Case& c);
};

// The byte-level grapheme-to-phoneme model of nine languages: one encoder-
// decoder pair run on the CPU with greedy decoding, the language given by a
// prefix in front of the word. Its files ("MultilingualG2PEncoder.mlmodelc",
// "MultilingualG2PDecoder.mlmodelc") are read from
// <TTS cache root>/Models/kokoro. Calls are serialised, and concurrent first
// calls share one load.
class MultilingualG2PModel {
public:
    // The one instance of the process, created on first use.
    static MultilingualG2PModel& shared();

    // An empty, unloaded model (the process uses shared(); tests make their own).
    MultilingualG2PModel() = default;
    MultilingualG2PModel(const MultilingualG2PModel&) = delete;
    MultilingualG2PModel& operator=(const MultilingualG2PModel&) = delete;

    // Loads both models unless already loaded. Throws MultilingualG2PError
    // (modelLoadFailed) for a missing file, the model layer's MLModelError for
    // a model that does not load.
    void ensureModelsAvailable();

    // The phoneme characters of `word`, each a one-character string, spaces
    // and tabs left out; none when the output is empty or not UTF-8. Loads
    // first: a load failure is thrown as ensureModelsAvailable throws it,
    // except that with the environment variable CI set it gives none with a
    // warning. Prediction failures throw MultilingualG2PError.
    std::optional<std::vector<std::string>> phonemize(const std::string& word, MultilingualG2PLanguage language);

    static constexpr std::int32_t padTokenId = 0;
    static constexpr std::int32_t eosTokenId = 1;
    static constexpr std::int32_t byteOffset = 3;
    static constexpr int maxDecodeSteps = 128;

private:
    void loadLocked();
    std::optional<std::vector<std::string>> decodeLocked(const std::string& word, MultilingualG2PLanguage language);

    std::mutex mutex_;
    std::optional<orvanta::platform::ml::MLModel> encoder_;
    std::optional<orvanta::platform::ml::MLModel> decoder_;
};

}  // namespace nimbrel
