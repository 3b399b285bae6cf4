/*
 * Turns a tokenizer.json into lookup tables and a merge model, then encodes short texts with them.
 * Loading validates the JSON, keeps the entries as the file spells them, indexes them by NFC form
 * and builds the model last, since the model resolves ids through those indexes. Encoding lowers
 * and normalises the text, marks word boundaries, cuts it into graphemes and lets the model merge
 * these into ids. After loading, the tables are only read, and copies of a tokenizer share them.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/JsonIntegers.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyText.hpp"
#include "nimbrel/Shared/Bpe/BpeModel.hpp"
#include "platform/Files/Files.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>

// Helpers live in a namespace of their own: the folder's sources share one
// unity translation unit.
namespace nimbrel::bpe_tokenizer_detail {

namespace vt = vocabularytext;
using nlohmann::json;

namespace {

constexpr std::string_view kWordBoundary = "\xE2\x96\x81";  // U+2581

std::string describe(const BpeTokenizer::Error::Case& kind) {
    return std::visit(
        [](const auto& c) -> std::string {
            using T = std::decay_t<decltype(c)>;
            // The last branch takes whichever alternative is left, so a new error case needs a
            // branch of its own above it.
            if constexpr (std::is_same_v<T, BpeTokenizer::Error::FileNotFound>)
                return "tokenizer.json not found at " + c.file.string();
            else if constexpr (std::is_same_v<T, BpeTokenizer::Error::InvalidJSON>)
                return "Invalid JSON: " + c.text;
            else if constexpr (std::is_same_v<T, BpeTokenizer::Error::MissingField>)
                return "Missing required field: " + c.name;
            else
                return "Unsupported tokenizer type: " + c.type + ". Only 'BPE' is supported.";
        },
        kind);
}

bool isAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Keys, merge entries and symbols are compared up to canonical equivalence:
// every lookup goes through the NFC form. ASCII is its own NFC form.
std::string canonical(std::string_view text) { return isAscii(text) ? std::string(text) : vt::nfc(text); }

// A JSON integer that fits in 64 bits (an integral float counts; a Boolean does not).

// "left right": the left part starts after any leading spaces and ends at the
// next space; everything after that space is the right part, unchanged.
std::optional<std::pair<std::string, std::string>> splitMerge(std::string_view entry) {
    // For " a b c", start is 1 and space is 2, giving "a" and "b c". "ab" has no separator and "a
    // " has no right part, so both give nothing.
    const auto start = entry.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    const auto space = entry.find(' ', start);
    if (space == std::string_view::npos) return std::nullopt;
    auto right = entry.substr(space + 1);
    if (right.empty()) return std::nullopt;
    return std::pair<std::string, std::string>(entry.substr(start, space - start), right);
}

}  // namespace

// Together with std::equal_to<>, lets the indexes be searched with a string_view without building
// a std::string for each lookup.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

using IdIndex = std::unordered_map<std::string, std::int64_t, StringHash, std::equal_to<>>;

}  // namespace nimbrel::bpe_tokenizer_detail

namespace nimbrel {
namespace btd = bpe_tokenizer_detail;

std::string BpeTokenizer::Error::describe(const Case& c) { return btd::describe(c); }

// The maps and the merge list keep the file's spelling for the accessors, while the indexes and
// the model hold canonical forms for matching. Both sides are filled in load and must describe the
// same entries.
struct BpeTokenizer::Tables {
    std::map<std::string, std::int64_t> vocab;
    std::vector<std::pair<std::string, std::string>> merges;
    std::map<std::string, std::int64_t> addedTokens;

    // Lookups by canonical form, built once at load; the merges, by the same
    // forms, in the package's shared BPE model.
    btd::IdIndex vocabIndex;
    btd::IdIndex addedIndex;
    // Stays 0 when neither the added tokens nor the vocabulary has "<unk>".
    std::int64_t unknownId = 0;
    std::unique_ptr<const BpeModel> model;

    // Expects a symbol already in canonical form, as the index keys are. An added token wins over
    // a vocabulary entry of the same form, and an unmatched symbol gets unknownId.
    std::int64_t idOf(std::string_view symbol) const {
        if (const auto found = addedIndex.find(symbol); found != addedIndex.end()) return found->second;
        if (const auto found = vocabIndex.find(symbol); found != vocabIndex.end()) return found->second;
        return unknownId;
    }
};

BpeTokenizer::BpeTokenizer(std::shared_ptr<const Tables> tables) : tables_(std::move(tables)) {}

BpeTokenizer BpeTokenizer::load(const std::filesystem::path& from) {
    using namespace btd;
    const auto file = from / "tokenizer.json";
    // With the error code, a path that cannot be examined counts as absent and ends in
    // FileNotFound instead of a filesystem exception.
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) throw Error(Error::FileNotFound{file});

    // Read and parse errors go out as they are.
    const std::string content = orvanta::platform::files::readFile(file);
    const json root = json::parse(content);

    if (!root.is_object()) throw Error(Error::InvalidJSON{"Root is not a dictionary"});
    const auto model = root.find("model");
    if (model == root.end() || !model->is_object()) throw Error(Error::MissingField{"model"});
    const auto type = model->find("type");
    if (type == model->end() || !type->is_string()) throw Error(Error::MissingField{"model.type"});
    if (type->get_ref<const std::string&>() != "BPE")
        throw Error(Error::UnsupportedTokenizerType{type->get<std::string>()});

    auto tables = std::make_shared<Tables>();
    const auto vocab = model->find("vocab");
    if (vocab == model->end() || !vocab->is_object()) throw Error(Error::MissingField{"model.vocab"});
    // One id that is not an integer rejects the whole file, reported under the name of the
    // vocabulary itself.
    for (const auto& [token, value] : vocab->items()) {
        const auto id = vocabularyjson::integerOf(value);
        if (!id) throw Error(Error::MissingField{"model.vocab"});
        tables->vocab.emplace(token, *id);
    }

    const auto merges = model->find("merges");
    if (merges == model->end() || !merges->is_array()) throw Error(Error::MissingField{"model.merges"});
    // Checked for the whole list first, because the loop below takes each entry as a string
    // reference. A non-string entry fails the load, whereas a string that doesn't split into two
    // parts is only skipped.
    for (const auto& entry : *merges)
        if (!entry.is_string()) throw Error(Error::MissingField{"model.merges"});
    tables->merges.reserve(merges->size());
    // A pair's rank is its first position among the kept pairs.
    std::vector<BpeModel::Merge> rules;
    rules.reserve(merges->size());
    for (const auto& entry : *merges) {
        auto pair = splitMerge(entry.get_ref<const std::string&>());
        if (!pair) continue;
        // The rank is the size of the merge list before this pair joins it, so skipped entries use
        // up no rank: "a b", "x", "c d" give ranks 0 and 1. The append has to come second, both
        // for the rank and because it moves the pair away.
        rules.push_back({canonical(pair->first), canonical(pair->second),
                         static_cast<std::int64_t>(tables->merges.size())});
        tables->merges.push_back(*std::move(pair));
    }

    // Optional, unlike the vocabulary and merges: a missing list or a malformed entry is passed
    // over. When a content repeats, the last id stands.
    if (const auto added = root.find("added_tokens"); added != root.end() && added->is_array()) {
        for (const auto& entry : *added) {
            if (!entry.is_object()) continue;
            const auto text = entry.find("content");
            const auto id = entry.find("id");
            if (text == entry.end() || !text->is_string() || id == entry.end()) continue;
            const auto value = vocabularyjson::integerOf(*id);
            if (!value) continue;
            tables->addedTokens.insert_or_assign(text->get<std::string>(), *value);
        }
    }

    tables->vocabIndex.reserve(tables->vocab.size());
    // Spellings with the same canonical form collapse to one key, and the last in byte order wins.
    // "e" plus U+0301 sorts before the composed "é", so the composed entry's id is kept.
    for (const auto& [token, id] : tables->vocab) tables->vocabIndex.insert_or_assign(canonical(token), id);
    for (const auto& [token, id] : tables->addedTokens) tables->addedIndex.insert_or_assign(canonical(token), id);
    if (const auto unk = tables->addedIndex.find("<unk>"); unk != tables->addedIndex.end())
        tables->unknownId = unk->second;
    else if (const auto vocabUnk = tables->vocabIndex.find("<unk>"); vocabUnk != tables->vocabIndex.end())
        tables->unknownId = vocabUnk->second;

    BpeModel::Options options;
    options.order = BpeModel::MergeOrder::roundByRound;
    options.repeated = BpeModel::RepeatedPair::keepFirst;
    // Joining two NFC strings need not give NFC: "e" followed by U+0301 becomes the single scalar
    // "é". Without renormalising, such a joined symbol would miss its entry in the indexes.
    options.join = [](std::string_view left, std::string_view right) {
        std::string joined(left);
        joined += right;
        return canonical(joined);
    };
    // The tables outlive their model: it is one of their members.
    const Tables* const owner = tables.get();
    // A plain pointer, because a shared_ptr held by the tables' own member would form a cycle and
    // they would never be freed. The result always has a value, as idOf falls back to unknownId.
    options.idOf = [owner](std::string_view symbol) -> std::optional<std::int64_t> { return owner->idOf(symbol); };
    tables->model = std::make_unique<const BpeModel>(std::move(options), rules);

    return BpeTokenizer(std::move(tables));
}

std::vector<std::int64_t> BpeTokenizer::encode(std::string_view text, bool /*addSpecialTokens*/,
                                               bool prependWordBoundary) const {
    using namespace btd;
    // Normalising has to precede the space replacement below: NFKC turns a no-break space into an
    // ordinary one, which then also becomes a boundary.
    const std::string normalized = vt::nfkc(vt::lowercased(text));
    std::string marked;
    // The mark takes three bytes where a space took one. The 12 spare bytes cover the leading mark
    // and four spaces (3 + 4 * 2 = 11); longer texts just reallocate.
    marked.reserve(normalized.size() + 3 * 4);
    if (prependWordBoundary) marked += kWordBoundary;
    // Going byte by byte is sound because 0x20 never occurs inside a multi-byte UTF-8 sequence.
    // Tabs and line breaks are not replaced.
    for (const char c : normalized) {
        if (c == ' ')
            marked += kWordBoundary;
        else
            marked += c;
    }

    // Symbols start as the graphemes of NFKC text, already in NFC form, so
    // pair and id lookups match up to canonical equivalence.
    std::vector<std::size_t> bounds{0};
    for (const auto grapheme : vt::graphemes(marked)) {
        // Each view lies inside marked, so the pointer difference is its byte offset, and marked
        // must not change meanwhile. "▁hi" gives the bounds 0, 3, 4, 5: one more than there are
        // graphemes.
        bounds.push_back(static_cast<std::size_t>(grapheme.data() - marked.data()) + grapheme.size());
    }
    std::vector<std::int64_t> ids;
    tables_->model->encodeUnits(marked, bounds, ids);
    return ids;
}

const std::map<std::string, std::int64_t>& BpeTokenizer::vocab() const { return tables_->vocab; }
// Holds just the pairs that split properly, so a position here is the pair's rank and may differ
// from its position in the file.
const std::vector<std::pair<std::string, std::string>>& BpeTokenizer::merges() const { return tables_->merges; }
const std::map<std::string, std::int64_t>& BpeTokenizer::addedTokens() const { return tables_->addedTokens; }

}  // namespace nimbrel
