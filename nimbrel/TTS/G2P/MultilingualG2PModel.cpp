/*
 * Turns a word into phoneme characters by feeding its bytes, shifted by a constant, to an encoder
 * and then asking a decoder for one id at a time. phonemize holds the mutex through both loading
 * and decoding, and the methods named Locked rely on their caller holding it. The encoder's output
 * and the mask are made once per word and passed to each decoder step, while the decoder's ids
 * grow by one. The chosen ids are shifted back to bytes and accepted only as valid UTF-8.
 */
#include "nimbrel/TTS/G2P/MultilingualG2PModel.hpp"

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/G2P/G2PDecoding.hpp"
#include "platform/Foundation/Utf8.hpp"
#include "nimbrel/TTS/Shared/TtsCacheDirectory.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>

namespace nimbrel {

namespace {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using MError = MultilingualG2PError;

const AppLogger& multilingualLogger() {
    static const AppLogger log("com.nimbrel.tts", "MultilingualG2PModel");
    return log;
}

struct DescribeMultilingualError {
    std::string operator()(const MError::ModelLoadFailed& c) const {
        return "Failed to load multilingual G2P CoreML model: " + c.message;
    }
    std::string operator()(const MError::EncoderPredictionFailed&) const { return "Multilingual G2P encoder prediction failed."; }
    std::string operator()(const MError::DecoderPredictionFailed&) const { return "Multilingual G2P decoder prediction failed."; }
};

}  // namespace

std::string MultilingualG2PError::describe(const Case& c) { return std::visit(DescribeMultilingualError{}, c); }

MultilingualG2PModel& MultilingualG2PModel::shared() {
    static MultilingualG2PModel instance;
    return instance;
}

void MultilingualG2PModel::ensureModelsAvailable() {
    // Held for the whole load: callers arriving meanwhile wait and find it done.
    std::lock_guard lock(mutex_);
    loadLocked();
}

void MultilingualG2PModel::loadLocked() {
    // Both are checked because a throw from the decoder's load leaves encoder_ set; the next call
    // then loads the pair again.
    if (encoder_ && decoder_) return;
    const fs::path folder = TtsCacheDirectory::ensure() / "Models" / "kokoro";
    const fs::path encoderPath = folder / ModelNames::MultilingualG2P::encoderFile;
    const fs::path decoderPath = folder / ModelNames::MultilingualG2P::decoderFile;
    std::error_code ec;
    // Checked before either load, so a missing file is reported by name; a failed existence query
    // counts as missing too.
    for (const auto& path : {encoderPath, decoderPath})
        if (!fs::exists(path, ec))
            throw MError(MError::ModelLoadFailed{path.filename().string() + " not found at " + path.string()});

    ml::MLModelConfiguration configuration;
    configuration.computeUnits = ml::MLComputeUnits::cpuOnly;
    encoder_ = ml::MLModel::load(encoderPath, configuration);
    decoder_ = ml::MLModel::load(decoderPath, configuration);
    multilingualLogger().info("Loaded multilingual G2P CoreML models from " + folder.string());
}

std::optional<std::vector<std::string>> MultilingualG2PModel::phonemize(const std::string& word, MultilingualG2PLanguage language) {
    std::lock_guard lock(mutex_);
    try {
        // Not ensureModelsAvailable, which would lock mutex_ a second time on this thread.
        loadLocked();
    } catch (...) {
        if (!g2pdecoding::environmentHas("CI")) throw;
        multilingualLogger().warning("Multilingual G2P unavailable in CI, returning nil for word: " + word);
        return std::nullopt;
    }
    return decodeLocked(word, language);
}

std::optional<std::vector<std::string>> MultilingualG2PModel::decodeLocked(const std::string& word, MultilingualG2PLanguage language) {
    if (!encoder_ || !decoder_) return std::nullopt;

    // For French, "été" becomes "<fra>: été", 7 + 5 = 12 bytes in UTF-8, so count is 12; the
    // prefix keeps it above zero even for an empty word.
    const std::string text = prefix(language) + word;
    const auto count = static_cast<std::int64_t>(text.size());
    ml::MLMultiArray inputIds({1, count}, ml::MLMultiArrayDataType::int32);
    ml::MLMultiArray attentionMask({1, count}, ml::MLMultiArrayDataType::int32);
    auto* idData = inputIds.data<std::int32_t>();
    auto* maskData = attentionMask.data<std::int32_t>();
    for (std::int64_t i = 0; i < count; ++i) {
        // Cast through unsigned char first, as a plain char may be negative above 127: byte 97
        // becomes 100 and byte 195 becomes 198.
        idData[i] = static_cast<std::int32_t>(static_cast<unsigned char>(text[static_cast<std::size_t>(i)])) + byteOffset;
        maskData[i] = 1;
    }
    std::optional<ml::MLMultiArray> hidden;
    try {
        const auto outputs = encoder_->prediction(ml::MLDictionaryFeatureProvider({
            {"input_ids", ml::MLFeatureValue(inputIds)},
            {"attention_mask", ml::MLFeatureValue(attentionMask)},
        }));
        if (const auto* value = outputs.find("last_hidden_state")) hidden = value->multiArrayValue();
    } catch (const std::exception&) {
    }
    if (!hidden) throw MError(MError::EncoderPredictionFailed{});

    std::vector<std::int64_t> generated;
    for (int step = 0; step < maxDecodeSteps; ++step) {
        // With 100 and 101 already chosen, length is 3, the decoder reads 0, 100, 101 and the next
        // choice comes from row 2, the last position.
        const auto length = static_cast<std::int64_t>(generated.size()) + 1;
        // Fresh ids every step: the decoder re-reads the whole prefix (no key-value cache).
        ml::MLMultiArray decoderIds({1, length}, ml::MLMultiArrayDataType::int32);
        auto* decoderData = decoderIds.data<std::int32_t>();
        decoderData[0] = padTokenId;
        for (std::int64_t k = 1; k < length; ++k) decoderData[k] = static_cast<std::int32_t>(generated[static_cast<std::size_t>(k - 1)]);
        std::optional<std::int64_t> choice;
        try {
            const auto outputs = decoder_->prediction(ml::MLDictionaryFeatureProvider({
                {"decoder_input_ids", ml::MLFeatureValue(decoderIds)},
                {"encoder_hidden_states", ml::MLFeatureValue(*hidden)},
                {"encoder_attention_mask", ml::MLFeatureValue(attentionMask)},
            }));
            // Logits without a row for the last position are as unusable as none.
            if (const auto* value = outputs.find("logits"); value && value->multiArrayIfAny())
                choice = g2pdecoding::greedyChoice(*value->multiArrayIfAny(), length - 1);
        } catch (const std::exception&) {
        }
        // The upper bound keeps the narrowing cast in the next step from changing the id.
        if (!choice || *choice > std::numeric_limits<std::int32_t>::max()) throw MError(MError::DecoderPredictionFailed{});
        // The end id is not stored, so getting it first gives none. If it never comes, the loop
        // stops at maxDecodeSteps and the ids chosen so far are still used.
        if (*choice == eosTokenId) break;
        generated.push_back(*choice);
    }

    std::string bytes;
    for (const std::int64_t id : generated) {
        // Id 100 gives back byte 97; ids 0 to 2 fall below zero and ids above 258 exceed a byte,
        // so both kinds are dropped.
        const std::int64_t byte = id - byteOffset;
        if (byte >= 0 && byte <= 255) bytes.push_back(static_cast<char>(static_cast<unsigned char>(byte)));
    }
    // A character may span several ids, so validity is judged on the joined bytes; one cut off by
    // the step limit makes the whole word none.
    if (bytes.empty() || !orvanta::platform::isValidUtf8(bytes)) return std::nullopt;
    std::vector<std::string> phonemes;
    // Output of spaces and tabs alone gives an empty list, not none.
    for (auto& character : g2pdecoding::characters(bytes))
        if (!g2pdecoding::isSpaceOrTab(character)) phonemes.push_back(std::move(character));
    return phonemes;
}

}  // namespace nimbrel
