/*
 * Turns positions in a sentence into readings by scoring catalog labels with a neural model.
 * disambiguate encodes the characters once, then for each target with candidates has runOne wrap
 * the token arrays through makeInt32Array, predict, and flatten the logits into plain floats. The
 * index of a score is the index of a label, which is what ties the model to the catalog. Problems
 * with shapes or a missing output leave as InferenceError.
 */
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.hpp"

#include <cstring>
#include <functional>
#include <limits>
#include <numeric>

namespace nimbrel {

namespace {

namespace ml = orvanta::platform::ml;

// Used with std::visit, so a new alternative in Case will not compile until it has an overload
// here.
struct DescribeG2pwError {
    using E = MandarinG2pwModel::InferenceError;
    std::string operator()(const E::MissingOutput& c) const { return "g2pW model output '" + c.name + "' is missing"; }
    std::string operator()(const E::ShapeMismatch& c) const { return "g2pW shape mismatch: " + c.detail; }
};

std::string g2pwShapeText(const std::vector<std::int64_t>& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(shape[i]);
    }
    return out + "]";
}

}  // namespace

std::string MandarinG2pwModel::InferenceError::describe(const Case& c) { return std::visit(DescribeG2pwError{}, c); }

MandarinG2pwModel::MandarinG2pwModel(ml::MLModel model, MandarinBertTokenizer tokenizer, MandarinPolyphoneCatalog catalog,
                                     std::int64_t maxLength)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)), maxLength_(maxLength) {}

std::map<std::int64_t, std::string> MandarinG2pwModel::disambiguate(const std::vector<std::string>& chars,
                                                                    const std::vector<std::int64_t>& targets) const {
    std::map<std::int64_t, std::string> chosen;
    if (targets.empty()) return chosen;
    const auto encoded = tokenizer_.encode(chars, maxLength_);
    const auto charCount = static_cast<std::int64_t>(chars.size());
    const auto positionCount = static_cast<std::int64_t>(encoded.tokenPositionForChar.size());
    const auto labelCount = static_cast<std::int64_t>(catalog_.labels().size());

    for (const std::int64_t target : targets) {
        // The two upper bounds guard different vectors: charCount the lookup in chars,
        // positionCount the one in tokenPositionForChar. With 10 characters but 8 positions,
        // target 8 is skipped.
        if (target < 0 || target >= charCount || target >= positionCount) continue;
        const auto* candidates = catalog_.candidates(chars[static_cast<std::size_t>(target)]);
        if (candidates == nullptr || candidates->empty()) continue;

        const std::int64_t position = encoded.tokenPositionForChar[static_cast<std::size_t>(target)];
        // Only the position changes between runs; the encoded sentence is reused. A target listed
        // twice is run twice and overwrites its own entry.
        const auto scores = runOne(encoded.inputIds, encoded.attentionMask, encoded.tokenTypeIds, static_cast<std::int32_t>(position));
        const auto scoreCount = static_cast<std::int64_t>(scores.size());
        // Scores that do not line up with the labels belong to another catalog:
        // any pick from them would be a guess.
        if (scoreCount != labelCount) {
            throw InferenceError(InferenceError::ShapeMismatch{"expected " + std::to_string(labelCount) +
                                                               " logits (one per label), got " + std::to_string(scoreCount)});
        }

        // The first candidate stands if no score beats minus infinity, as when every candidate
        // index is out of range or every score is NaN. The strict comparison below also lets the
        // earlier candidate win a tie.
        std::int64_t best = candidates->front();
        float bestScore = -std::numeric_limits<float>::infinity();
        for (const std::int64_t c : *candidates) {
            if (c >= 0 && c < scoreCount && scores[static_cast<std::size_t>(c)] > bestScore) {
                best = c;
                bestScore = scores[static_cast<std::size_t>(c)];
            }
        }
        // An index the catalog has no label for leaves the target out of the result.
        if (auto label = catalog_.bopomofo(best)) chosen[target] = std::move(*label);
    }
    return chosen;
}

std::vector<float> MandarinG2pwModel::runOne(const std::vector<std::int32_t>& inputIds, const std::vector<std::int32_t>& attentionMask,
                                             const std::vector<std::int32_t>& tokenTypeIds, std::int32_t targetPosition) const {
    // One sentence per batch. The length comes from inputIds alone, so a mask or type array of
    // another length makes makeInt32Array throw.
    const std::vector<std::int64_t> shape{1, static_cast<std::int64_t>(inputIds.size())};
    ml::MLDictionaryFeatureProvider input;
    input.set("input_ids", ml::MLFeatureValue(makeInt32Array(inputIds, shape)));
    input.set("attention_mask", ml::MLFeatureValue(makeInt32Array(attentionMask, shape)));
    input.set("token_type_ids", ml::MLFeatureValue(makeInt32Array(tokenTypeIds, shape)));
    input.set("target_position", ml::MLFeatureValue(makeInt32Array({targetPosition}, {1})));

    const auto output = model_.prediction(input);
    const ml::MLFeatureValue* logits = output.find("logits");
    // A "logits" feature that holds no array ends up null as well, and is reported like a missing
    // one.
    const ml::MLMultiArray* array = logits != nullptr ? logits->multiArrayIfAny() : nullptr;
    if (array == nullptr) throw InferenceError(InferenceError::MissingOutput{"logits"});
    return flatten(*array);
}

ml::MLMultiArray MandarinG2pwModel::makeInt32Array(const std::vector<std::int32_t>& values, const std::vector<std::int64_t>& shape) {
    ml::MLMultiArray array(shape, ml::MLMultiArrayDataType::int32);
    // The element count is the product of the dimensions, {1, 128} giving 128. It must match
    // before the copy below, which would otherwise run past one of the two buffers.
    const std::int64_t expected = std::accumulate(shape.begin(), shape.end(), std::int64_t{1}, std::multiplies<>());
    if (expected != static_cast<std::int64_t>(values.size())) {
        throw InferenceError(InferenceError::ShapeMismatch{"expected " + std::to_string(expected) + " elements for shape " +
                                                           g2pwShapeText(shape) + ", got " + std::to_string(values.size())});
    }
    if (!values.empty()) std::memcpy(array.data<std::int32_t>(), values.data(), values.size() * sizeof(std::int32_t));
    return array;
}

std::vector<float> MandarinG2pwModel::flatten(const ml::MLMultiArray& array) {
    const std::int64_t count = array.count();
    std::vector<float> out(static_cast<std::size_t>(count));
    // A raw copy is right only for floats laid out without gaps; other types or strides are read
    // element by element and converted.
    if (array.dataType() == ml::MLMultiArrayDataType::float32 && array.isContiguous()) {
        if (count > 0) std::memcpy(out.data(), array.dataPointer(), out.size() * sizeof(float));
        return out;
    }
    for (std::int64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return out;
}

}  // namespace nimbrel
