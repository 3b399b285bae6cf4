/*
 * Reads a model's metadata.json into the streaming configuration, checks the result, and maps
 * language codes to prompt ids. One table of keys, fields and bounds drives both the reading and
 * the later check, so the two cannot disagree on a range. Loading tests each value by itself,
 * while validate() also compares fields with one another and must be called separately. The prompt
 * lookup tries ever looser spellings of a code before it falls back to the default prompt.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataValues.hpp"
#include "platform/Files/Files.hpp"

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>
#include <limits>

namespace nimbrel {

// Own namespace: the unity build puts this file beside the English reader.
namespace multilingualMetadata {
namespace {

using Config = NemotronMultilingualStreamingConfig;

constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();

// Bounds far above any released model and far below sizes that overflow the
// 32-bit tensor inputs (token, prompt and blank ids are fed as int32) or
// exhaust memory. The shared keys keep the English model's bounds.
struct ScalarKey {
    const char* key;
    // A pointer to member lets one function read or check any of these fields, so a new integer
    // key needs a row here, a read in load() and an entry in validate()'s list.
    std::int64_t Config::*field;
    std::int64_t min;
    std::int64_t max;
};
constexpr ScalarKey chunkMelFramesKey{"chunk_mel_frames", &Config::chunkMelFrames, 1, 100'000};
constexpr ScalarKey sampleRateKey{"sample_rate", &Config::sampleRate, 1'000, 384'000};
constexpr ScalarKey melFeaturesKey{"mel_features", &Config::melFeatures, 1, 1'024};
// The upper bound fits the derived default: the largest chunk, 100'000 frames, gives 100'000 * 10
// = 1'000'000 ms, just within range.
constexpr ScalarKey chunkMsKey{"chunk_ms", &Config::chunkMs, 1, 1'000'000};
constexpr ScalarKey preEncodeCacheKey{"pre_encode_cache", &Config::preEncodeCache, 0, 100'000};
constexpr ScalarKey totalMelFramesKey{"total_mel_frames", &Config::totalMelFrames, 1, 200'000};
constexpr ScalarKey vocabSizeKey{"vocab_size", &Config::vocabSize, 1, int32Max};
constexpr ScalarKey blankIdxKey{"blank_idx", &Config::blankIdx, 0, int32Max};
constexpr ScalarKey encoderDimKey{"encoder_dim", &Config::encoderDim, 1, 65'536};
constexpr ScalarKey decoderHiddenKey{"decoder_hidden", &Config::decoderHidden, 1, 65'536};
constexpr ScalarKey decoderLayersKey{"decoder_layers", &Config::decoderLayers, 1, 256};
constexpr ScalarKey numPromptsKey{"num_prompts", &Config::numPrompts, 1, int32Max};
constexpr ScalarKey defaultPromptIdKey{"default_prompt_id", &Config::defaultPromptId, 0, int32Max};

const NemotronMetadataValues values{"Invalid multilingual metadata.json: "};

// The pointer refers into `json` and is valid only while that object lives. A key present with a
// JSON null is still found, so it goes to the type check and is not treated as absent.
const nlohmann::json* find(const nlohmann::json& json, std::string_view key) {
    const auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
}

void readScalar(const nlohmann::json& json, const ScalarKey& spec, Config& config) {
    // An absent key leaves the field as it was, which is how the defaults set in load() survive.
    if (const auto* value = find(json, spec.key))
        config.*spec.field = values.boundedInteger(spec.key, *value, spec.min, spec.max);
}

void readShape(const nlohmann::json& json, const char* key, std::vector<std::int64_t>& field) {
    if (const auto* value = find(json, key)) field = values.shape(key, *value);
}

void readPromptDictionary(const nlohmann::json& json, Config& config) {
    const char* key = "prompt_dictionary";
    const auto* value = find(json, key);
    if (!value) return;
    if (!value->is_object()) values.invalid(key, "must be an object of integers");
    // Filled aside and moved in at the end, so a bad entry leaves the configuration's table
    // untouched. The file's table replaces the default one; the two are not merged.
    std::map<std::string, std::int64_t> table;
    for (const auto& [language, id] : value->items())
        table[language] = values.boundedInteger(key, id, 0, int32Max, "an object of integers");
    config.promptDictionary = std::move(table);
}

void readLangTagTokenIds(const nlohmann::json& json, Config& config) {
    const char* key = "lang_tag_token_ids";
    const auto* value = find(json, key);
    if (!value) return;
    if (!value->is_array()) values.invalid(key, "must be an array of integers");
    // A set, so repeated ids collapse: [5, 5, 7] gives two entries.
    std::set<std::int64_t> ids;
    for (const auto& item : *value) ids.insert(values.boundedInteger(key, item, 0, int32Max, "an array of integers"));
    config.langTagTokenIds = std::move(ids);
}

// Full Unicode case mapping under the root locale, so the result does not depend on the machine's
// language. Under Turkish rules, for example, "I" would not become "i" and "IT" would miss the key
// "it".
std::string caseMapped(std::string_view text, bool upper) {
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    if (upper)
        unicode.toUpper(icu::Locale::getRoot());
    else
        unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

}  // namespace
}  // namespace multilingualMetadata

NemotronMultilingualStreamingConfig NemotronMultilingualStreamingConfig::load(const std::filesystem::path& from) {
    namespace mm = multilingualMetadata;
    const std::string text = orvanta::platform::files::readFile(from);
    const auto json = nlohmann::json::parse(text);
    // Valid JSON of another kind, such as an array, is refused here. A file that cannot be read or
    // parsed has already thrown the error of the file layer or the JSON library.
    if (!json.is_object()) throw ASRError::processingFailed("Invalid multilingual metadata.json format");

    // Read in this order: three defaults follow values read before them.
    NemotronMultilingualStreamingConfig config;
    mm::readScalar(json, mm::chunkMelFramesKey, config);
    mm::readScalar(json, mm::sampleRateKey, config);
    mm::readScalar(json, mm::melFeaturesKey, config);
    // A mel frame is 160 samples at 16 kHz, or 10 ms, so 112 frames default to 1120 ms. Set before
    // the read, so that an explicit "chunk_ms" wins.
    config.chunkMs = config.chunkMelFrames * 10;
    mm::readScalar(json, mm::chunkMsKey, config);
    mm::readScalar(json, mm::preEncodeCacheKey, config);
    // The 9 is the model's fixed carry-over, not "pre_encode_cache".
    config.totalMelFrames = config.chunkMelFrames + 9;
    // With 112 chunk frames the default is 121; a value in the file replaces it.
    mm::readScalar(json, mm::totalMelFramesKey, config);
    mm::readScalar(json, mm::vocabSizeKey, config);
    // By default the blank comes right after the vocabulary: with 1000 tokens, ids 0 to 999 are
    // tokens and 1000 is the blank.
    config.blankIdx = config.vocabSize;
    mm::readScalar(json, mm::blankIdxKey, config);
    mm::readScalar(json, mm::encoderDimKey, config);
    mm::readScalar(json, mm::decoderHiddenKey, config);
    mm::readScalar(json, mm::decoderLayersKey, config);
    mm::readShape(json, "cache_channel_shape", config.cacheChannelShape);
    mm::readShape(json, "cache_time_shape", config.cacheTimeShape);
    mm::readScalar(json, mm::numPromptsKey, config);
    mm::readScalar(json, mm::defaultPromptIdKey, config);
    mm::readPromptDictionary(json, config);
    mm::readLangTagTokenIds(json, config);
    return config;
}

// Relies on the bounds loop running first, since the later comparisons and messages assume that
// the single values are in range. The first violation found ends the check.
void NemotronMultilingualStreamingConfig::validate() const {
    namespace mm = multilingualMetadata;
    static const NemotronMetadataValues check{"Invalid multilingual streaming configuration: "};
    for (const mm::ScalarKey* key : {&mm::chunkMelFramesKey, &mm::sampleRateKey, &mm::melFeaturesKey, &mm::chunkMsKey, &mm::preEncodeCacheKey,
                                     &mm::totalMelFramesKey, &mm::vocabSizeKey, &mm::blankIdxKey, &mm::encoderDimKey, &mm::decoderHiddenKey,
                                     &mm::decoderLayersKey, &mm::numPromptsKey, &mm::defaultPromptIdKey}) {
        // This covers values that load() derived and did not read, as well as fields set directly
        // in code.
        check.checkBounded(key->key, this->*key->field, key->min, key->max);
    }
    // Audio reaches the models at 16 kHz and the chunks are cut in 160-sample hops.
    if (sampleRate != 16000) check.invalid("sample_rate", "must be 16000, got " + std::to_string(sampleRate));
    // The total includes the frames carried over from before the chunk, so it cannot be smaller
    // than that part.
    if (totalMelFrames < preEncodeCache) {
        check.invalid("total_mel_frames", "must be at least pre_encode_cache (" + std::to_string(preEncodeCache) + "), got " +
                                              std::to_string(totalMelFrames));
    }
    check.checkShape("cache_channel_shape", cacheChannelShape);
    check.checkShape("cache_time_shape", cacheTimeShape);
    // The encoder indexes its prompt table with these ids.
    if (defaultPromptId >= numPrompts) {
        check.invalid("default_prompt_id", "must be below num_prompts (" + std::to_string(numPrompts) + "), got " + std::to_string(defaultPromptId));
    }
    for (const auto& [language, id] : promptDictionary) {
        // Loading allowed ids up to the 32-bit limit; here the model's own prompt count is the
        // bound. With 128 prompts the valid ids are 0 to 127.
        if (id < 0 || id >= numPrompts) {
            check.invalid("prompt_dictionary", "entry \"" + language + "\" must be from 0 to " + std::to_string(numPrompts - 1) + ", got " +
                                                   std::to_string(id));
        }
    }
}

// Tries the code as given, then with dashes for underscores, then with normal case, then the
// language alone. "EN_us" is looked up as "EN_us", "EN-us", "en-US" and "en", and the first hit
// wins. The exact spelling goes first so that a key in unusual case can still be reached.
std::int64_t NemotronMultilingualStreamingConfig::promptId(std::optional<std::string_view> language) const {
    using multilingualMetadata::caseMapped;
    if (!language || language->empty()) return defaultPromptId;
    const auto lookup = [this](const std::string& key) -> std::optional<std::int64_t> {
        const auto found = promptDictionary.find(key);
        if (found == promptDictionary.end()) return std::nullopt;
        return found->second;
    };
    std::string code(*language);
    if (auto id = lookup(code)) return *id;
    for (char& c : code)
        if (c == '_') c = '-';
    if (auto id = lookup(code)) return *id;

    // At most two parts, split at the first "-"; empty parts are dropped.
    std::vector<std::string> parts;
    const auto dash = code.find('-');
    // Without a dash, `dash` is npos and substr returns the whole code, so "FR" becomes one part.
    // "zh-Hant-TW" splits into "zh" and "Hant-TW", which are looked up as "zh-HANT-TW" and then
    // "zh".
    const std::string head = code.substr(0, dash);
    const std::string tail = dash == std::string::npos ? std::string() : code.substr(dash + 1);
    if (!head.empty()) parts.push_back(head);
    if (!tail.empty()) parts.push_back(tail);
    if (parts.size() == 2) {
        if (auto id = lookup(caseMapped(parts[0], false) + "-" + caseMapped(parts[1], true))) return *id;
    }
    if (!parts.empty()) {
        // With an empty head the first part is the tail, so "-US" is looked up as "us".
        if (auto id = lookup(caseMapped(parts[0], false))) return *id;
    }
    // An unknown language is not an error: the caller gets the default prompt and no sign that the
    // code was not found.
    return defaultPromptId;
}

// Only the start of the code counts, in any case: "pt-BR" and "PT" give "latin", while "ja" and an
// empty code give "multilingual".
std::string NemotronMultilingualStreamingConfig::languageDirectory(std::string_view languageCode) {
    const std::string lower = multilingualMetadata::caseMapped(languageCode, false);
    for (const char* prefix : {"en", "es", "fr", "it", "pt", "de"})
        if (lower.starts_with(prefix)) return "latin";
    return "multilingual";
}

}  // namespace nimbrel
