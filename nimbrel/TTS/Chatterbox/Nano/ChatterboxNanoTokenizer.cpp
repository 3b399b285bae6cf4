/*
 * Turns text into token ids in stages: added tokens are cut out first and map straight to their
 * ids, a regular expression splits the runs between them, and the BPE model appends each piece's
 * ids to one shared list. The constructor loads the vocabulary, merges and added tokens that
 * encoding later only reads. puncNorm is a separate string pass that encode does not run, so
 * callers apply it first.
 */
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"

#include "nimbrel/Shared/Bpe/BpeModel.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"
#include "nimbrel/TTS/Chatterbox/Tokenizer/ChatterboxTokenizerJson.hpp"
#include "nimbrel/TTS/Shared/TextRegex.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace nimbrel {

namespace {

using chatterbox_text::TokenTable;

[[noreturn]] void malformedNanoTokenizer(std::string message) {
    throw ChatterboxError::malformedAsset(std::move(message));
}

// A JSON object of token text → integer id, in the file's member order.
template <typename Json>
std::vector<std::pair<std::string, std::int64_t>> tokenIdObject(const Json& root, const std::string& fileName) {
    if (!root.is_object()) malformedNanoTokenizer(fileName + ": not an object");
    // Entries copy the token text, so the parsed JSON may be destroyed before the caller's loop
    // begins.
    std::vector<std::pair<std::string, std::int64_t>> entries;
    entries.reserve(root.size());
    for (const auto& [token, value] : root.items()) {
        const auto id = chatterbox_text::tokenIdValue(value);
        if (!id) malformedNanoTokenizer(fileName + ": non-integer id for '" + token + "'");
        entries.emplace_back(token, *id);
    }
    return entries;
}

}  // namespace

ChatterboxNanoTokenizer::ChatterboxNanoTokenizer(const std::filesystem::path& vocabURL,
                                                 const std::filesystem::path& mergesURL,
                                                 const std::filesystem::path& addedTokensURL) {
    for (auto& [token, id] : tokenIdObject(chatterbox_text::readJsonFile(vocabURL), vocabURL.filename().string())) {
        vocab_.insert_or_assign(std::move(token), id);
    }

    const std::string merges = orvanta::platform::files::readFile(mergesURL);
    if (!orvanta::platform::isValidUtf8(merges)) {
        throw orvanta::platform::files::FileError(mergesURL, "not UTF-8 text", EILSEQ);
    }
    // Ranks count the rule lines; a pair listed again takes the later rank.
    std::vector<BpeModel::Merge> rules;
    std::int64_t rank = 0;
    // The bound includes merges.size() so a last line without a newline is still read. For "a b\n"
    // the second pass starts at 4, sees an empty line and ends the loop.
    for (std::size_t at = 0; at <= merges.size();) {
        std::size_t end = merges.find('\n', at);
        if (end == std::string::npos) end = merges.size();
        const std::string_view line = std::string_view(merges).substr(at, end - at);
        at = end + 1;
        if (line.empty() || line.front() == '#') continue;
        // A rejected line still uses up a rank: if the second of three rule lines fails, the
        // others keep ranks 0 and 2.
        if (auto pair = BpeModel::mergeOfRule(line, rank)) rules.push_back(*std::move(pair));
        ++rank;
    }

    // Member order matters here: equal-length tokens keep it.
    std::vector<chatterbox_text::AddedToken> added;
    for (auto& [content, id] :
         tokenIdObject(chatterbox_text::readOrderedJsonFile(addedTokensURL), addedTokensURL.filename().string())) {
        added.push_back({std::move(content), id});
    }
    addedTokens_ = chatterbox_text::AddedTokenSplitter(std::move(added));

    // Alternatives are tried left to right. The lookahead leaves the last space of a run to the
    // following word, so "a  b" splits into "a", " " and " b"; the final \s+ takes white space
    // directly before a word, such as a newline.
    splitRegex_ = std::make_unique<TextRegex>(
        "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+");

    BpeModel::Options options;
    options.order = BpeModel::MergeOrder::pairAtATime;
    options.repeated = BpeModel::RepeatedPair::keepLast;
    // The callback captures this and reads vocab_ on lookup, so the tokenizer must not move while
    // model_ exists.
    options.idOf = [this](std::string_view symbol) -> std::optional<std::int64_t> {
        const auto found = vocab_.find(symbol);
        if (found == vocab_.end()) return std::nullopt;
        return found->second;
    };
    model_ = std::make_unique<const BpeModel>(std::move(options), rules);
}

// Defined here because the header only forward-declares BpeModel and TextRegex, and unique_ptr
// needs complete types to delete them.
ChatterboxNanoTokenizer::~ChatterboxNanoTokenizer() = default;

const std::array<std::string, 256>& ChatterboxNanoTokenizer::bytesToUnicode() { return byteLevelChars(); }

void ChatterboxNanoTokenizer::validate(std::int64_t embeddingRows) const {
    chatterbox_text::checkTokenIds(vocab_, addedTokens_.tokens(), embeddingRows, "");
}

std::vector<std::int64_t> ChatterboxNanoTokenizer::encode(std::string_view text) const {
    std::vector<std::int64_t> ids;
    for (const chatterbox_text::Segment& segment : addedTokens_.split(text, false)) {
        if (segment.added) {
            ids.push_back(segment.id);
            continue;
        }
        const std::string_view run = segment.text;
        // Match offsets are relative to run, and each match is encoded alone, so no merge crosses
        // a piece boundary.
        for (const TextRegex::Match& match : splitRegex_->findAll(run)) {
            model_->encodeBytes(run.substr(match.begin, match.end - match.begin), ids);
        }
    }
    return ids;
}

std::string ChatterboxNanoTokenizer::puncNorm(std::string_view text) {
    if (text.empty()) return "You need to add some text for me to talk.";
    std::string out = chatterbox_text::collapseWhitespace(chatterbox_text::capitalizeFirst(text));
    // Order matters: " ," comes after the entries that create commas, so "a : b" becomes "a , b"
    // and then "a, b".
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> replacements{{
        {"\u2026", ", "},
        {":", ","},
        {"\u2014", "-"},
        {"\u2013", "-"},
        {" ,", ","},
        {"\u201C", "\""},
        {"\u201D", "\""},
        {"\u2018", "'"},
        {"\u2019", "'"},
    }};
    for (const auto& [from, to] : replacements) chatterbox_text::replaceAll(out, from, to);
    chatterbox_text::trimTrailingSpaces(out);
    static constexpr std::array<std::string_view, 5> endings{".", "!", "?", "-", ","};
    // Text trimmed to nothing stays empty instead of becoming a lone period. A closing quote is
    // not an ending, so a final "hi" in quotes gains a period after the quote.
    if (!out.empty() &&
        std::find(endings.begin(), endings.end(), chatterbox_text::lastCharacter(out)) == endings.end()) {
        out += ".";
    }
    return out;
}

}  // namespace nimbrel
