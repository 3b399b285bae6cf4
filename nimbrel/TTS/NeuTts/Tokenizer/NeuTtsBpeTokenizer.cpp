/*
 * Turns text into token ids by byte-level BPE, with everything it needs read once from a JSON
 * file. The constructor fills the vocabulary, the added tokens, the split pattern and the merge
 * rules, and throws when the vocabulary or the merges are absent. Encoding then cuts the text into
 * pre-tokens with the pattern and hands each to the merge model, which calls back into the
 * vocabulary for ids. Added tokens take no part in encoding; they are reached only through the
 * single-token lookup.
 */
#include "nimbrel/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

#include "nimbrel/Shared/Bpe/BpeModel.hpp"
#include "nimbrel/TTS/Shared/TextRegex.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Utf8.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace nimbrel {
namespace neutts_bpe_tokenizer {

using nlohmann::json;

// Covers every character, one digit per pre-token.
constexpr const char* defaultPattern =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

// A JSON integer that fits the model's 32-bit ids.
bool tokenIdValue(const json& value, int& id) {
    // The JSON library counts an unsigned number as an integer too, so this test comes first: a
    // value above the signed 64-bit range would wrap in the branch below. 2147483648 is refused
    // here, 2147483647 passes.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return false;
        id = static_cast<int>(v);
        return true;
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
        id = static_cast<int>(v);
        return true;
    }
    return false;
}

// The "Regex" of a "Split" pre-tokenizer object, if it is one.
const std::string* splitPattern(const json& object) {
    // The pointer returned points into the parsed JSON, so it holds only while that document
    // lives.
    if (!object.is_object()) return nullptr;
    const auto type = object.find("type");
    if (type == object.end() || !type->is_string() || type->get_ref<const std::string&>() != "Split") return nullptr;
    const auto pattern = object.find("pattern");
    if (pattern == object.end() || !pattern->is_object()) return nullptr;
    const auto regex = pattern->find("Regex");
    if (regex == pattern->end() || !regex->is_string()) return nullptr;
    return &regex->get_ref<const std::string&>();
}

// Looks at the pre-tokenizer itself, then at the first "Split" in its list, and falls back to the
// default pattern. The result is a copy, independent of the JSON.
std::string preTokenizerPattern(const json& root) {
    const auto pre = root.find("pre_tokenizer");
    if (pre == root.end() || !pre->is_object()) return defaultPattern;
    if (const std::string* own = splitPattern(*pre)) return *own;
    const auto list = pre->find("pretokenizers");
    if (list != pre->end() && list->is_array()) {
        for (const json& element : *list) {
            if (const std::string* pattern = splitPattern(element)) return *pattern;
        }
    }
    return defaultPattern;
}

}  // namespace neutts_bpe_tokenizer

namespace nbt = neutts_bpe_tokenizer;

// std::get needs no check while the variant has a single case; a second case would need a visit
// here.
std::string NeuTtsBpeTokenizer::TokenizerError::describe(const Case& c) { return "Malformed tokenizer.json: " + std::get<MalformedTokenizerJson>(c).detail; }

const std::array<std::string, 256>& NeuTtsBpeTokenizer::bytesToUnicode() { return byteLevelChars(); }

NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJsonURL) {
    using nbt::json;
    const auto malformed = [](const char* detail) {
        return TokenizerError(TokenizerError::MalformedTokenizerJson{detail});
    };
    const json root = json::parse(orvanta::platform::files::readFile(tokenizerJsonURL));
    if (!root.is_object()) throw malformed("root is not an object");

    const auto model = root.find("model");
    if (model == root.end() || !model->is_object()) throw malformed("missing model.vocab");
    const auto vocab = model->find("vocab");
    if (vocab == model->end() || !vocab->is_object()) throw malformed("missing model.vocab");
    vocab_.reserve(vocab->size());
    for (const auto& [token, value] : vocab->items()) {
        int id = 0;
        if (nbt::tokenIdValue(value, id)) vocab_.insert_or_assign(token, id);
    }

    const auto merges = model->find("merges");
    if (merges == model->end() || !merges->is_array()) throw malformed("missing model.merges");
    // A rule's rank is its position among all elements; a pair listed again takes the later one.
    std::vector<BpeModel::Merge> rules;
    rules.reserve(merges->size());
    std::int64_t rank = 0;
    for (const json& merge : *merges) {
        // The rank advances before the element is checked, so an unusable one still uses up its
        // place: good, bad, good gives ranks 0 and 2.
        const std::int64_t position = rank++;
        if (const auto rule = BpeModel::ruleOfElement(merge)) {
            if (auto pair = BpeModel::mergeOfRule(*rule, position)) rules.push_back(*std::move(pair));
        }
    }

    // Unlike the vocabulary and merges, this list is optional: without it the map stays empty, and
    // malformed entries are passed over.
    const auto added = root.find("added_tokens");
    if (added != root.end() && added->is_array()) {
        for (const json& token : *added) {
            if (!token.is_object()) continue;
            const auto content = token.find("content");
            const auto idValue = token.find("id");
            int id = 0;
            if (content == token.end() || !content->is_string() || idValue == token.end()) continue;
            if (nbt::tokenIdValue(*idValue, id)) addedTokens_.insert_or_assign(content->get<std::string>(), id);
        }
    }

    // The pattern is the file's: bounded, so a pathological one fails instead of hanging.
    splitRegex_ = std::make_unique<TextRegex>(nbt::preTokenizerPattern(root).c_str(), TextRegex::boundedWork);

    BpeModel::Options options;
    options.order = BpeModel::MergeOrder::pairAtATime;
    options.repeated = BpeModel::RepeatedPair::keepLast;
    // The callback holds this object's address, so the tokenizer must stay where it was built; the
    // deleted copy operations also rule out moves.
    options.idOf = [this](std::string_view symbol) -> std::optional<std::int64_t> {
        const auto found = vocab_.find(symbol);
        if (found == vocab_.end()) return std::nullopt;
        return found->second;
    };
    model_ = std::make_unique<const BpeModel>(std::move(options), rules);
}

// Defined here because the header only forward-declares BpeModel and TextRegex, and unique_ptr
// needs the complete types to delete them.
NeuTtsBpeTokenizer::~NeuTtsBpeTokenizer() = default;

std::vector<int> NeuTtsBpeTokenizer::encode(std::string_view text) const {
    std::vector<int> ids;
    if (text.empty()) return ids;
    // Text is taken as Unicode text: ill-formed bytes read as U+FFFD.
    std::string repaired;
    if (!orvanta::platform::isValidUtf8(text)) {
        repaired = orvanta::platform::wellFormedUtf8(text);
        // From here the view points into the repaired string, which therefore lives outside this
        // block. Match offsets refer to this text, not to the caller's bytes.
        text = repaired;
    }
    std::vector<TextRegex::Match> matches;
    try {
        matches = splitRegex_->findAll(text);
    } catch (const TextRegex::WorkLimitExceeded&) {
        throw TokenizerError(TokenizerError::MalformedTokenizerJson{"the pre-tokenizer pattern needs too much work to match"});
    }
    std::vector<std::int64_t> wide;
    wide.reserve(text.size() / 2);
    for (const TextRegex::Match& match : matches) {
        // Each pre-token is encoded alone, so no merge crosses the boundary between two matches,
        // and ids gather in text order.
        model_->encodeBytes(text.substr(match.begin, match.end - match.begin), wide);
    }
    // Every id came from the vocabulary, whose values fit an int.
    ids.assign(wide.begin(), wide.end());
    return ids;
}

std::optional<int> NeuTtsBpeTokenizer::tokenId(std::string_view token) const {
    // Added tokens come first: a string present in both maps gets its added id.
    if (const auto found = addedTokens_.find(token); found != addedTokens_.end()) return found->second;
    if (const auto found = vocab_.find(token); found != vocab_.end()) return found->second;
    return std::nullopt;
}

}  // namespace nimbrel
