/*
 * Builds a tokenizer from a JSON file and turns text into lists of ids. Construction fills the
 * vocabulary, the added-token splitter and the merge rules, and ends with the BPE model, whose id
 * callback reads the vocabulary and the unknown id through the tokenizer object. Encoding folds
 * the text, cuts out added tokens, splits the rest into runs with a regex and passes each run to
 * the BPE model as single scalars. The punctuation clean-up is a separate static step that
 * encoding does not call.
 */
#include "nimbrel/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.hpp"

#include "nimbrel/Shared/Bpe/BpeModel.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"
#include "nimbrel/TTS/Chatterbox/Tokenizer/ChatterboxTokenizerJson.hpp"
#include "nimbrel/TTS/Shared/TextCharacters.hpp"
#include "nimbrel/TTS/Shared/TextRegex.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <optional>

namespace nimbrel {

namespace {

using json = nlohmann::json;
using chatterbox_text::TokenTable;

[[noreturn]] void malformedTokenizer(std::string message) { throw ChatterboxError::malformedAsset(std::move(message)); }

// Table keys are kept canonically decomposed, so that a symbol of the
// decomposed text finds an entry written in composed form.
std::string tableKey(const std::string& key) { return decomposedText(key); }

}  // namespace

ChatterboxTokenizer::ChatterboxTokenizer(const std::filesystem::path& tokenizerJsonURL) {
    const json root = chatterbox_text::readJsonFile(tokenizerJsonURL);
    const json* vocab = nullptr;
    if (root.is_object()) {
        const auto model = root.find("model");
        if (model != root.end() && model->is_object()) {
            const auto found = model->find("vocab");
            if (found != model->end() && found->is_object()) vocab = &*found;
        }
    }
    if (vocab == nullptr) malformedTokenizer("tokenizer json missing model.vocab");

    vocab_.reserve(vocab->size());
    // A plain json object is walked in sorted key order, not file order. Two keys with the same
    // decomposition share one entry, and emplace keeps the id of the first one met.
    for (const auto& [token, value] : vocab->items()) {
        const auto id = chatterbox_text::tokenIdValue(value);
        if (!id) malformedTokenizer("tokenizer json: non-integer id for vocab entry '" + token + "'");
        vocab_.emplace(tableKey(token), *id);
    }

    std::vector<chatterbox_text::AddedToken> added;
    const auto addedTokens = root.find("added_tokens");
    // The list is taken as a whole or not at all: a missing list, or one with a non-object
    // element, counts as no added tokens. An object with a bad content or id throws instead.
    const bool arrayOfObjects =
        addedTokens != root.end() && addedTokens->is_array() &&
        std::all_of(addedTokens->begin(), addedTokens->end(), [](const json& entry) { return entry.is_object(); });
    if (arrayOfObjects) {
        for (const json& entry : *addedTokens) {
            const auto content = entry.find("content");
            const auto idValue = entry.find("id");
            std::optional<std::int64_t> id;
            if (idValue != entry.end()) id = chatterbox_text::tokenIdValue(*idValue);
            if (content == entry.end() || !content->is_string() || !id) {
                malformedTokenizer("tokenizer json: malformed added_tokens entry");
            }
            added.push_back({content->get<std::string>(), *id});
        }
    }
    addedTokens_ = chatterbox_text::AddedTokenSplitter(std::move(added));

    // A rule's rank is its position among all elements; a pair listed again takes the later one.
    std::vector<BpeModel::Merge> rules;
    const json& model = root.at("model");
    const auto merges = model.find("merges");
    if (merges != model.end() && merges->is_array()) {
        std::int64_t rank = 0;
        // Elements that give no rule still use up a rank: for valid, invalid, valid the two rules
        // get ranks 0 and 2.
        for (const json& element : *merges) {
            if (const auto rule = BpeModel::ruleOfElement(element)) {
                if (auto pair = BpeModel::mergeOfRule(tableKey(*rule), rank)) rules.push_back(*std::move(pair));
            }
            ++rank;
        }
    }

    // Without an [UNK] entry the unknown id is 1, whether or not any token has that id.
    const auto unk = vocab_.find(std::string_view("[UNK]"));
    unkId_ = unk != vocab_.end() ? unk->second : 1;
    // Matches a run of word characters or a run of other non-space characters, so "hi,you" gives
    // "hi", "," and "you". White space falls between matches and yields no ids.
    splitRegex_ = std::make_unique<TextRegex>("[\\w]+|[^\\w\\s]+");

    BpeModel::Options options;
    options.order = BpeModel::MergeOrder::pairAtATime;
    options.repeated = BpeModel::RepeatedPair::keepLast;
    // The callback captures this, so the tokenizer must stay at its address; the deleted copy
    // operations also rule out moves. A symbol outside the vocabulary gets the unknown id, not an
    // empty result.
    options.idOf = [this](std::string_view symbol) -> std::optional<std::int64_t> {
        const auto found = vocab_.find(symbol);
        return found != vocab_.end() ? found->second : unkId_;
    };
    model_ = std::make_unique<const BpeModel>(std::move(options), rules);
}

// Defined here because the header only forward-declares the types held by unique_ptr, and
// destroying them needs their full definitions.
ChatterboxTokenizer::~ChatterboxTokenizer() = default;

void ChatterboxTokenizer::validate(std::int64_t embeddingRows) const {
    chatterbox_text::checkTokenIds(vocab_, addedTokens_.tokens(), embeddingRows, "tokenizer ");
    // Checked apart from the tables because the fallback id need not occur in either of them.
    if (unkId_ < 0 || unkId_ >= embeddingRows) {
        malformedTokenizer("tokenizer [UNK] id " + std::to_string(unkId_) + " out of range");
    }
}

std::vector<std::int64_t> ChatterboxTokenizer::encode(std::string_view text, std::string_view languageId) const {
    std::string prepared = "[" + orvanta::platform::text::lowercased(languageId) + "]" +
                           compatibilityDecomposedText(orvanta::platform::text::lowercased(text));
    // Runs after the decomposition, so a no-break space, which decomposes to a plain one, is
    // replaced too. Language "EN" with text "Hi you" becomes "[en]hi[SPACE]you".
    chatterbox_text::replaceAll(prepared, " ", "[SPACE]");

    std::vector<std::int64_t> ids;
    std::vector<std::size_t> bounds;
    // Tokens are tried only at a "[" character, so an added token that starts with anything else
    // is never cut out here.
    for (const chatterbox_text::Segment& segment : addedTokens_.split(prepared, true)) {
        if (segment.added) {
            ids.push_back(segment.id);
            continue;
        }
        for (const TextRegex::Match& match : splitRegex_->findAll(segment.text)) {
            const std::string_view word = std::string_view(segment.text).substr(match.begin, match.end - match.begin);
            // One symbol per scalar.
            bounds.assign(1, 0);
            // The bounds are byte offsets, one more than there are scalars: "e" followed by U+0301
            // gives 0, 1, 3.
            const auto* bytes = reinterpret_cast<const uint8_t*>(word.data());
            const auto length = static_cast<int32_t>(word.size());
            for (int32_t at = 0; at < length;) {
                U8_FWD_1(bytes, at, length);
                bounds.push_back(static_cast<std::size_t>(at));
            }
            model_->encodeUnits(word, bounds, ids);
        }
    }
    return ids;
}

std::string ChatterboxTokenizer::puncNorm(std::string_view text) {
    if (text.empty()) return "You need to add some text for me to talk.";
    // The first character is looked at before white space collapses, so text with a leading space
    // keeps its case. Text of white space alone ends up empty here and is returned as "." below.
    std::string out = chatterbox_text::collapseWhitespace(chatterbox_text::capitalizeFirst(text));
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> replacements{{
        {"...", ", "},
        {"\u2026", ", "},
        {":", ","},
        {" - ", ", "},
        {";", ", "},
        {"\u2014", "-"},
        {"\u2013", "-"},
        {" ,", ","},
        {"\u201C", "\""},
        {"\u201D", "\""},
        {"\u2018", "'"},
        {"\u2019", "'"},
    }};
    // Each pair works on the result of the pairs before it, so their order matters. "a ; b" first
    // becomes "a ,  b" and then, through the later " ," entry, "a,  b"; the double space stays.
    for (const auto& [from, to] : replacements) chatterbox_text::replaceAll(out, from, to);
    // Replacements can leave a space at the end: "Wait..." becomes "Wait, " and is trimmed to
    // "Wait,", which already counts as a valid ending.
    chatterbox_text::trimTrailingSpaces(out);
    if (out.empty()) return ".";
    static constexpr std::array<std::string_view, 10> endings{".",      "!",      "?",      "-",      ",",
                                                              "\u3001", "\uFF0C", "\u3002", "\uFF1F", "\uFF01"};
    // This view points into out, so it must not be used after the append. Text that ends in a
    // quotation mark gets a full stop after it.
    const std::string_view last = chatterbox_text::lastCharacter(out);
    if (std::find(endings.begin(), endings.end(), last) == endings.end()) out += ".";
    return out;
}

}  // namespace nimbrel
