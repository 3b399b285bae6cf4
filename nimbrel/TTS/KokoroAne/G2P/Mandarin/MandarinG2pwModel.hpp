#pragma once

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "platform/ML/MLModel.hpp"

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

// Picks the reading of polyphonic characters from their sentence with the
// g2pW classifier ("g2pw.mlmodelc"): one prediction per character to decide,
// the best-scoring of the character's catalog candidates.
//
// Model contract: "input_ids", "attention_mask", "token_type_ids" int32
// [1, maxLength] and "target_position" int32 [1] in; "logits" out, any
// numeric type and shape, read flat as one score per catalog label.
//
// Everything it holds is fixed at construction, so calls from several
// threads may run at once; each waits for its own predictions.
class MandarinG2pwModel {
public:
    struct InferenceErrorCases {
        struct MissingOutput {
            std::string name;
        };
        struct ShapeMismatch {
            std::string detail;
        };
        using Case = std::variant<MissingOutput, ShapeMismatch>;
    };

    class InferenceError : public orvanta::platform::TypedError<InferenceError, InferenceErrorCases> {
    public:
        using TypedError::TypedError;
        static std::string describe(const Case& c);
    };

    MandarinG2pwModel(orvanta::platform::ml::MLModel model, MandarinBertTokenizer tokenizer, MandarinPolyphoneCatalog catalog,
                      std::int64_t maxLength);

    // Character index to the chosen catalog label (bopomofo with its tone
    // mark) for each target the model could decide; targets out of range,
    // cut off by the sequence length or not polyphonic are left out without
    // a model run. A failed prediction, a missing "logits" output or one that
    // does not hold one score per label throws, and nothing is returned.
    // Blocking.
    std::map<std::int64_t, std::string> disambiguate(const std::vector<std::string>& chars,
                                                     const std::vector<std::int64_t>& targets) const;

private:
    std::vector<float> runOne(const std::vector<std::int32_t>& inputIds, const std::vector<std::int32_t>& attentionMask,
                              const std::vector<std::int32_t>& tokenTypeIds, std::int32_t targetPosition) const;
    static orvanta::platform::ml::MLMultiArray makeInt32Array(const std::vector<std::int32_t>& values,
                                                              const std::vector<std::int64_t>& shape);
    static std::vector<float> flatten(const orvanta::platform::ml::MLMultiArray& array);

    const orvanta::platform::ml::MLModel model_;
    const MandarinBertTokenizer tokenizer_;
    const MandarinPolyphoneCatalog catalog_;
    const std::int64_t maxLength_;
};

}  // namespace nimbrel
