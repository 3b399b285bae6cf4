/*
 * Turns a written word into phoneme strings with an encoder and a decoder read from the cache
 * directory. A request takes the mutex, loads the vocabulary and models if they are not in place,
 * and then decodes: characters become ids, the encoder runs once, and the decoder adds one id per
 * step until the end id or the step limit. The methods ending in Locked rely on the caller holding
 * the mutex, which guards the vocabularies, special ids, models and source folder. An instance
 * therefore handles one word at a time.
 */
#include "nimbrel/TTS/G2P/G2PModel.hpp"

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/G2P/G2PDecoding.hpp"
#include "nimbrel/TTS/Shared/TtsCacheDirectory.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

namespace nimbrel {

namespace {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using json = nlohmann::json;
using Error = G2PModel::G2PModelError;

const AppLogger& g2pLogger() {
    static const AppLogger log("com.nimbrel.tts", "G2PModel");
    return log;
}

// Visitor with one overload for each error case; a case added without its overload does not
// compile.
struct DescribeG2PError {
    std::string operator()(const Error::VocabLoadFailed& c) const {
        return "Failed to load G2P " + std::string(ModelNames::G2P::vocabularyFile) + ": " + c.message;
    }
    std::string operator()(const Error::ModelLoadFailed& c) const { return "Failed to load G2P CoreML model: " + c.message; }
    std::string operator()(const Error::EncoderPredictionFailed&) const { return "G2P encoder prediction failed."; }
    std::string operator()(const Error::DecoderPredictionFailed&) const { return "G2P decoder prediction failed."; }
};

// An integral JSON number (an integer, or a float with no fraction); booleans are not numbers here.
std::optional<std::int64_t> integralNumber(const json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The range is tested before the cast, because converting an out-of-range double to an
        // integer is undefined. d != d catches NaN. 7.0 gives 7 and 7.5 gives nothing.
        if (d != d || d < -9.2e18 || d > 9.2e18 || static_cast<double>(static_cast<std::int64_t>(d)) != d) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// Ids go to the models as 32-bit integers; others cannot be fed and are left out.
std::optional<std::int32_t> tokenId(std::int64_t value) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// A decimal integer key: an optional sign, then digits only.
std::optional<std::int64_t> decimalKey(std::string_view key) {
    bool negative = false;
    if (!key.empty() && (key.front() == '+' || key.front() == '-')) {
        negative = key.front() == '-';
        key.remove_prefix(1);
    }
    // Checked after the sign is removed, so a lone "-" and a second sign as in "+-5" are refused.
    if (key.empty() || !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::int64_t magnitude = 0;
    // The magnitude is parsed without its sign, so negating it cannot overflow. The price is that
    // the lowest 64-bit value is refused, since its magnitude does not fit.
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), magnitude);
    if (ec != std::errc{} || end != key.data() + key.size()) return std::nullopt;
    return negative ? -magnitude : magnitude;
}

std::string readVocabFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    if (in) bytes << in.rdbuf();
    // Only the input stream is tested. An empty file sets the fail bit of bytes, not of in, so it
    // comes back as empty text and the JSON reader rejects it.
    if (!in || in.bad()) throw Error(Error::VocabLoadFailed{"could not read " + path.string()});
    return std::move(bytes).str();
}

ml::MLMultiArray g2pInt32Array(const std::vector<std::int64_t>& shape) { return ml::MLMultiArray(shape, ml::MLMultiArrayDataType::int32); }

}  // namespace

std::string G2PModel::G2PModelError::describe(const Case& c) { return std::visit(DescribeG2PError{}, c); }

// The instance is created on the first call, once even with concurrent callers, and holds no
// models until a load is asked for.
G2PModel& G2PModel::shared() {
    static G2PModel instance;
    return instance;
}

G2PModel::G2PModel() = default;

void G2PModel::ensureModelsAvailable() {
    // Held for the whole load: callers arriving meanwhile wait and find it done.
    std::lock_guard lock(mutex_);
    loadLocked();
}

void G2PModel::loadLocked() {
    // Loaded once, from the cache root as it is now: a model read from another
    // root (the home changed under the process) is read again. Every word
    // comes here, so the check does not touch the file system.
    if (graphemeToId_ && encoder_ && decoder_ && loadedFrom_ == TtsCacheDirectory::location() / "Models" / "kokoro") return;
    const fs::path folder = TtsCacheDirectory::ensure() / "Models" / "kokoro";
    // Cleared before the new files are read, so old and new state never mix. A load that fails
    // later leaves at least decoder_ unset, which makes the next call start again.
    graphemeToId_.reset();
    idToPhoneme_.reset();
    encoder_.reset();
    decoder_.reset();
    // Restored on every load because a special id is overwritten only by a usable value; otherwise
    // an id from the previous vocabulary would survive.
    bosTokenId_ = 1;
    eosTokenId_ = 2;
    unkTokenId_ = 3;
    const std::string vocabName(ModelNames::G2P::vocabularyFile);
    const fs::path vocabPath = folder / vocabName;
    std::error_code ec;
    if (!fs::exists(vocabPath, ec)) throw Error(Error::VocabLoadFailed{vocabName + " not found at " + vocabPath.string()});

    // A syntax error comes up as the JSON reader throws it.
    const json root = json::parse(readVocabFile(vocabPath));
    const Error invalid(Error::VocabLoadFailed{"invalid JSON structure"});
    if (!root.is_object()) throw invalid;
    const auto graphemes = root.find("grapheme_to_id");
    const auto phonemes = root.find("id_to_phoneme");
    if (graphemes == root.end() || !graphemes->is_object() || phonemes == root.end() || !phonemes->is_object()) throw invalid;

    // Both maps are built as locals and moved into the members when complete, so a bad entry
    // halfway leaves the members empty.
    std::map<std::string, std::int32_t> graphemeToId;
    for (const auto& [key, value] : graphemes->items()) {
        const auto number = integralNumber(value);
        // A value that is not an integer rejects the whole file, whereas one beyond 32 bits only
        // drops its own entry.
        if (!number) throw invalid;
        const auto id = tokenId(*number);
        if (!id) continue;
        const auto chars = g2pdecoding::characters(key);
        // Lookups are made one character at a time, so a longer key could never be found. The
        // comparison also drops a key that splitting into characters would alter.
        if (chars.size() == 1 && chars.front() == key) graphemeToId.emplace(key, *id);
    }
    std::map<std::int32_t, std::string> idToPhoneme;
    for (const auto& [key, value] : phonemes->items()) {
        if (!value.is_string()) throw invalid;
        const auto number = decimalKey(key);
        if (!number) continue;
        // Different spellings can name the same id. Keys come in sorted order and the later one
        // wins, so "7" replaces "07".
        if (const auto id = tokenId(*number)) idToPhoneme[*id] = value.get<std::string>();
    }
    // Counted before the maps are moved from, for the log line below.
    const std::size_t graphemeCount = graphemeToId.size(), phonemeCount = idToPhoneme.size();
    graphemeToId_ = std::move(graphemeToId);
    idToPhoneme_ = std::move(idToPhoneme);
    // A field that is absent, not an integer or beyond 32 bits leaves its default in place without
    // an error.
    const auto special = [&](const char* name, std::int32_t& target) {
        const auto it = root.find(name);
        if (it == root.end()) return;
        if (const auto number = integralNumber(*it))
            if (const auto id = tokenId(*number)) target = *id;
    };
    special("bos_token_id", bosTokenId_);
    special("eos_token_id", eosTokenId_);
    special("unk_token_id", unkTokenId_);
    g2pLogger().info("Loaded G2P vocab (" + std::to_string(graphemeCount) + " graphemes, " + std::to_string(phonemeCount) + " phonemes)");

    const fs::path encoderPath = folder / ModelNames::G2P::encoderFile;
    const fs::path decoderPath = folder / ModelNames::G2P::decoderFile;
    // Both paths are checked before either model is loaded, so a missing decoder is reported
    // without first loading the encoder.
    for (const auto& path : {encoderPath, decoderPath})
        if (!fs::exists(path, ec))
            throw Error(Error::ModelLoadFailed{path.filename().string() + " not found at " + path.string()});

    ml::MLModelConfiguration configuration;
    configuration.computeUnits = ml::MLComputeUnits::cpuOnly;
    encoder_ = ml::MLModel::load(encoderPath, configuration);
    decoder_ = ml::MLModel::load(decoderPath, configuration);
    // Set only after both models have loaded; the test at the top compares it with the current
    // cache path.
    loadedFrom_ = folder;
    g2pLogger().info("Loaded G2P CoreML models");
}

std::optional<std::vector<std::string>> G2PModel::phonemize(const std::string& word) {
    std::lock_guard lock(mutex_);
    try {
        loadLocked();
    } catch (...) {
        // Only load failures are turned into an empty result, and only when CI is set. Errors from
        // the decoding below lie outside the try and reach the caller.
        if (!g2pdecoding::environmentHas("CI")) throw;
        g2pLogger().warning("G2P unavailable in CI, returning nil for word: " + word);
        return std::nullopt;
    }
    return decodeLocked(word);
}

std::optional<std::vector<std::string>> G2PModel::decodeLocked(const std::string& word) {
    if (!graphemeToId_ || !idToPhoneme_ || !encoder_ || !decoder_) return std::nullopt;

    // The input is the start id, one id per character and the end id. With the default ids, a
    // two-character word whose second character is unknown gives 1, the first character's id, 3,
    // 2.
    std::vector<std::int32_t> inputIds{bosTokenId_};
    for (const auto& character : g2pdecoding::characters(word)) {
        const auto it = graphemeToId_->find(character);
        inputIds.push_back(it == graphemeToId_->end() ? unkTokenId_ : it->second);
    }
    inputIds.push_back(eosTokenId_);

    const auto length = static_cast<std::int64_t>(inputIds.size());
    ml::MLMultiArray input = g2pInt32Array({1, length});
    std::copy(inputIds.begin(), inputIds.end(), input.data<std::int32_t>());
    std::optional<ml::MLMultiArray> hidden;
    // Standard exceptions are swallowed so that a failed prediction and a missing output end in
    // the same error case below.
    try {
        const auto outputs = encoder_->prediction(ml::MLDictionaryFeatureProvider({{"input_ids", ml::MLFeatureValue(input)}}));
        if (const auto* value = outputs.find("encoder_hidden_states")) hidden = value->multiArrayValue();
    } catch (const std::exception&) {
    }
    if (!hidden) throw Error(Error::EncoderPredictionFailed{});

    std::vector<std::int32_t> sequence{bosTokenId_};
    for (int step = 0; step < maxDecodeSteps; ++step) {
        const auto count = static_cast<std::int64_t>(sequence.size());
        // Fresh arrays every step: the decoder re-reads the whole prefix (no key-value cache).
        ml::MLMultiArray ids = g2pInt32Array({1, count});
        ml::MLMultiArray positions = g2pInt32Array({1, count});
        ml::MLMultiArray mask({1, count, count}, ml::MLMultiArrayDataType::float32);
        auto* idData = ids.data<std::int32_t>();
        auto* positionData = positions.data<std::int32_t>();
        auto* maskData = mask.data<float>();
        // Row k of the mask blocks the columns after k. For three tokens the rows are 0, -10000,
        // -10000, then 0, 0, -10000, then all 0, and the position ids are 2, 3, 4.
        for (std::int64_t k = 0; k < count; ++k) {
            idData[k] = sequence[static_cast<std::size_t>(k)];
            positionData[k] = static_cast<std::int32_t>(k + 2);
            for (std::int64_t column = 0; column < count; ++column) maskData[k * count + column] = column > k ? -10000.0f : 0.0f;
        }
        std::optional<std::int64_t> choice;
        try {
            const auto outputs = decoder_->prediction(ml::MLDictionaryFeatureProvider({
                {"decoder_input_ids", ml::MLFeatureValue(ids)},
                {"encoder_hidden_states", ml::MLFeatureValue(*hidden)},
                {"position_ids", ml::MLFeatureValue(positions)},
                {"causal_mask", ml::MLFeatureValue(mask)},
            }));
            // Logits without a row for the last position are as unusable as none.
            if (const auto* value = outputs.find("logits"); value && value->multiArrayIfAny())
                choice = g2pdecoding::greedyChoice(*value->multiArrayIfAny(), count - 1);
        } catch (const std::exception&) {
        }
        // greedyChoice never returns a negative index, so only the upper bound needs checking
        // before the narrowing cast.
        if (!choice || *choice > std::numeric_limits<std::int32_t>::max()) throw Error(Error::DecoderPredictionFailed{});
        const auto id = static_cast<std::int32_t>(*choice);
        // The end id is not stored. If the step limit comes first, the loop ends without an error
        // and the ids gathered so far are used.
        if (id == eosTokenId_) break;
        sequence.push_back(id);
    }

    // The sequence still begins with the start id, which is dropped here. Id 0 and the special ids
    // are left out even if the vocabulary gives them a string.
    const std::set<std::int32_t> skipped{0, bosTokenId_, eosTokenId_, unkTokenId_};
    std::vector<std::string> phonemes;
    for (const std::int32_t id : sequence) {
        if (skipped.contains(id)) continue;
        // Ids without a vocabulary entry are passed over silently.
        if (const auto it = idToPhoneme_->find(id); it != idToPhoneme_->end()) phonemes.push_back(it->second);
    }
    // An empty list is never returned; a word that yields no phonemes gives nothing.
    if (phonemes.empty()) return std::nullopt;
    return phonemes;
}

}  // namespace nimbrel
