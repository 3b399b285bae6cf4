#pragma once

#include "platform/ML/MLModel.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

// The English neural grapheme-to-phoneme model: an encoder-decoder pair run
// on the CPU with greedy decoding, the fallback for words no lexicon knows.
// Its files ("g2p_vocab.json", "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc")
// are read from <TTS cache root>/Models/kokoro, again when that root moves
// (another home). Calls are serialised: a whole
// word runs before the next caller starts, and concurrent first calls share
// one load.
class G2PModel {
public:
    struct G2PModelErrorCases {
        struct VocabLoadFailed {
            std::string message;
        };
        struct ModelLoadFailed {
            std::string message;
        };
        struct EncoderPredictionFailed {};
        struct DecoderPredictionFailed {};
        using Case = std::variant<VocabLoadFailed, ModelLoadFailed, EncoderPredictionFailed, DecoderPredictionFailed>;
    };

    class G2PModelError : public orvanta::platform::TypedError<G2PModelError, G2PModelErrorCases> {
    public:
        using TypedError::TypedError;
        static std::string describe(const Case& c);
    };

    // The one instance of the process, created on first use.
    static G2PModel& shared();

    // An empty, unloaded model (the process uses shared(); tests make their own).
    G2PModel();
    G2PModel(const G2PModel&) = delete;
    G2PModel& operator=(const G2PModel&) = delete;

    // Loads the vocabulary and both models unless already loaded. Throws
    // G2PModelError (vocabLoadFailed, modelLoadFailed), the JSON reader's
    // error for a vocabulary that is not JSON, or the model layer's
    // MLModelError for a model that does not load.
    void ensureModelsAvailable();

    // The phonemes of one word, to be joined without a separator; none when
    // the model produced nothing usable. Loads first: a load failure is
    // thrown as ensureModelsAvailable throws it, except that with the
    // environment variable CI set it gives none with a warning. Prediction
    // failures throw G2PModelError.
    std::optional<std::vector<std::string>> phonemize(const std::string& word);

    // Most ids generated for one word.
    static constexpr int maxDecodeSteps = 64;

private:
    void loadLocked();
    std::optional<std::vector<std::string>> decodeLocked(const std::string& word);

    std::mutex mutex_;
    std::optional<std::map<std::string, std::int32_t>> graphemeToId_;
    std::optional<std::map<std::int32_t, std::string>> idToPhoneme_;
    std::int32_t bosTokenId_ = 1;
    std::int32_t eosTokenId_ = 2;
    std::int32_t unkTokenId_ = 3;
    std::optional<orvanta::platform::ml::MLModel> encoder_;
    std::optional<orvanta::platform::ml::MLModel> decoder_;
    std::filesystem::path loadedFrom_;
};

}  // namespace nimbrel
