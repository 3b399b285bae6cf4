/*
 * Turns a vocabulary file into a token-to-id map and a list of characters into the fixed-length
 * arrays a BERT model takes. The loader splits the text into lines, canonicalizes each one and
 * hands the map to the constructor, which resolves the four special ids or throws. Encoding
 * therefore relies on those ids being present, and it changes no state.
 */
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.hpp"

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Utf8.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

namespace nimbrel {

namespace {

// One overload per error case: a case added to the variant does not compile until it has a message
// here.
struct DescribeBertLoadError {
    using E = MandarinBertTokenizer::LoadError;
    std::string operator()(const E::MissingSpecialToken& c) const {
        return "BERT vocab is missing required special token '" + c.token + "'";
    }
    std::string operator()(const E::EmptyVocab& c) const { return "BERT vocab at " + c.url.string() + " is empty"; }
};

}  // namespace

std::string MandarinBertTokenizer::LoadError::describe(const Case& c) { return std::visit(DescribeBertLoadError{}, c); }

MandarinBertTokenizer MandarinBertTokenizer::load(const std::filesystem::path& vocabURL) {
    const std::string text = orvanta::platform::files::readFile(vocabURL);
    if (!orvanta::platform::isValidUtf8(text)) {
        throw orvanta::platform::files::FileError(vocabURL, "not valid UTF-8 text");
    }
    std::vector<std::string_view> lines;
    // The pieces are views into `text`, which must outlive them. What follows the last newline is
    // a piece too, so "a\nb\n" gives "a", "b" and "".
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.emplace_back(std::string_view(text).substr(start));
            break;
        }
        lines.emplace_back(std::string_view(text).substr(start, end - start));
        start = end + 1;
    }
    if (lines.empty()) throw LoadError(LoadError::EmptyVocab{vocabURL});

    std::unordered_map<std::string, std::int32_t> vocab;
    vocab.reserve(lines.size());
    // Ids go to the model as 32-bit integers: lines past that range cannot be fed.
    const std::size_t usable = std::min<std::size_t>(lines.size(), std::numeric_limits<std::int32_t>::max());
    for (std::size_t i = 0; i < usable; ++i) {
        std::string_view line = lines[i];
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Only an empty last piece is dropped. A blank line elsewhere keeps its number, so in
        // "a\n\nb" the id of "b" is still 2.
        if (line.empty() && i + 1 == lines.size()) continue;
        // When two lines share a canonical form, the later id wins.
        vocab[mandarinCanonical(line)] = static_cast<std::int32_t>(i);
    }
    return MandarinBertTokenizer(std::move(vocab));
}

// The lookups below must use `vocab_`, since the parameter has already been moved from.
MandarinBertTokenizer::MandarinBertTokenizer(std::unordered_map<std::string, std::int32_t> vocab) : vocab_(std::move(vocab)) {
    const auto special = [&](const char* token, std::int32_t& id) {
        const auto it = vocab_.find(token);
        if (it == vocab_.end()) throw LoadError(LoadError::MissingSpecialToken{token});
        id = it->second;
    };
    special("[CLS]", clsId_);
    special("[SEP]", sepId_);
    special("[PAD]", padId_);
    special("[UNK]", unkId_);
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(const std::vector<std::string>& chars, std::int64_t maxLength) const {
    // The floor of 2 keeps `length - 2` from wrapping below zero. With maxLength 6 and ten
    // characters, four are kept; with 0, only [CLS] and [SEP] remain.
    const auto length = static_cast<std::size_t>(std::max<std::int64_t>(maxLength, 2));
    const std::size_t kept = std::min(chars.size(), length - 2);
    Encoded out;
    out.inputIds.reserve(length);
    out.tokenPositionForChar.reserve(kept);
    out.inputIds.push_back(clsId_);
    for (std::size_t i = 0; i < kept; ++i) {
        // Taken before the id is pushed, so character i gets position i + 1, after [CLS].
        // Characters cut off have no entry.
        out.tokenPositionForChar.push_back(static_cast<std::int64_t>(out.inputIds.size()));
        auto it = vocab_.find(chars[i]);
        // Canonicalizing is left to a miss, so a character found as written costs one lookup.
        if (it == vocab_.end()) it = vocab_.find(mandarinCanonical(chars[i]));
        out.inputIds.push_back(it == vocab_.end() ? unkId_ : it->second);
    }
    out.inputIds.push_back(sepId_);
    // The mask must be sized before the ids are padded. Two characters at length 6 give 1 1 1 1 0
    // 0.
    out.attentionMask.assign(out.inputIds.size(), 1);
    out.inputIds.resize(length, padId_);
    out.attentionMask.resize(length, 0);
    out.tokenTypeIds.assign(length, 0);
    return out;
}

}  // namespace nimbrel
