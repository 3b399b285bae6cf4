/*
 * Supplies the steps that tokenizers build on: parsing token files, reading ids, cutting added
 * tokens out of text and tidying punctuation. The splitter sorts its tokens and decomposes their
 * characters once, at construction, and split then compares those pieces with the text position by
 * position. The splitter, the capitalisation and the last-character lookup work on user-perceived
 * characters, through a list of byte offsets one longer than the character count. White-space
 * collapsing goes by scalars and replacement by bytes. The free functions share no state.
 */
#include "nimbrel/TTS/Chatterbox/Tokenizer/ChatterboxTokenizerText.hpp"

#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"
#include "nimbrel/TTS/Chatterbox/Tokenizer/ChatterboxTokenizerJson.hpp"
#include "nimbrel/TTS/Shared/TextCharacters.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Utf8.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace nimbrel::chatterbox_text {

namespace {

// Uses the root locale, so the result does not depend on the process locale. The result can be
// longer than the input: "ß" becomes "SS".
std::string upperCased(std::string_view text) {
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toUpper(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

// The scalar of a one-scalar character, or a negative value.
UChar32 singleScalar(std::string_view character) {
    // The character must not be empty, because U8_NEXT reads a byte before it looks at the length.
    // "e" followed by U+0301 stops at byte 1 of 3 and gives -1, and an ill-formed sequence gives a
    // negative value as well.
    const auto* bytes = reinterpret_cast<const uint8_t*>(character.data());
    const auto length = static_cast<int32_t>(character.size());
    int32_t at = 0;
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    return at == length ? c : -1;
}

// A lowercase character: a lowercase scalar, or a cased character that lower
// casing leaves as it is.
bool isLowercaseCharacter(std::string_view character) {
    const UChar32 scalar = singleScalar(character);
    if (scalar >= 0 && u_hasBinaryProperty(scalar, UCHAR_LOWERCASE)) return true;
    if (orvanta::platform::text::lowercased(character) != character) return false;
    if (scalar >= 0) return u_hasBinaryProperty(scalar, UCHAR_CASED) != 0;
    // Several scalars have no single property to query, so being cased is inferred from a change
    // under upper casing: "e" with a combining accent changes and counts as lowercase.
    return upperCased(character) != character;
}

// A template because the plain and the ordered json are distinct types. 5 and 5.0 both give 5;
// 5.5, true, "5" and 2^63 give nothing.
template <typename Json>
std::optional<std::int64_t> integerOf(const Json& value) {
    if (value.is_number_integer()) {
        // is_number_integer also holds for unsigned values, and one above the signed maximum would
        // come out of the conversion below as a wrong id.
        if (value.is_number_unsigned() && value.template get<std::uint64_t>() >
                                              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return value.template get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.template get<double>();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -9223372036854775808.0 &&
            number < 9223372036854775808.0) {
            return static_cast<std::int64_t>(number);
        }
    }
    return std::nullopt;
}

}  // namespace

nlohmann::json readJsonFile(const std::filesystem::path& path) {
    return nlohmann::json::parse(orvanta::platform::files::readFile(path));
}

nlohmann::ordered_json readOrderedJsonFile(const std::filesystem::path& path) {
    return nlohmann::ordered_json::parse(orvanta::platform::files::readFile(path));
}

std::optional<std::int64_t> tokenIdValue(const nlohmann::json& value) { return integerOf(value); }
std::optional<std::int64_t> tokenIdValue(const nlohmann::ordered_json& value) { return integerOf(value); }

// Sorts indices by lengths measured beforehand, so each token is segmented once for the sort and
// not in every comparison. Lengths 3, 7, 3 give the order 1, 0, 2. Longest first matters because
// split takes the first token that matches.
AddedTokenSplitter::AddedTokenSplitter(std::vector<AddedToken> tokens) : tokens_(std::move(tokens)) {
    std::vector<std::size_t> lengths;
    lengths.reserve(tokens_.size());
    for (const AddedToken& token : tokens_) lengths.push_back(characterViews(token.content).size());
    std::vector<std::size_t> order(tokens_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lengths[a] > lengths[b]; });
    std::vector<AddedToken> sorted;
    sorted.reserve(tokens_.size());
    pieces_.reserve(tokens_.size());
    for (const std::size_t i : order) {
        // Filled in step with pieces_, so that pieces_[t] describes tokens_[t]; split relies on
        // the shared index.
        sorted.push_back(std::move(tokens_[i]));
        std::vector<std::string> pieces;
        for (const std::string_view character : characterViews(sorted.back().content)) {
            pieces.push_back(decomposedText(character));
        }
        pieces_.push_back(std::move(pieces));
    }
    tokens_ = std::move(sorted);
}

// Returns the segments in text order, with ordinary text in its original bytes and not in
// decomposed form. With a token "[a]", "x[a]y" gives "x", the token and "y".
std::vector<Segment> AddedTokenSplitter::split(std::string_view text, bool onlyAtBracket) const {
    std::vector<Segment> segments;
    if (text.empty()) return segments;
    const std::vector<std::size_t> bounds = characterBoundaries(text);
    const std::size_t count = bounds.size() - 1;
    // Decomposed characters, made on first need: most text never meets a token.
    std::vector<std::string> decomposed(count);
    std::vector<bool> ready(count, false);
    auto character = [&](std::size_t k) { return text.substr(bounds[k], bounds[k + 1] - bounds[k]); };
    auto decomposedAt = [&](std::size_t k) -> const std::string& {
        if (!ready[k]) {
            decomposed[k] = decomposedText(character(k));
            ready[k] = true;
        }
        return decomposed[k];
    };
    auto matchingToken = [&](std::size_t k) -> std::optional<std::size_t> {
        for (std::size_t t = 0; t < tokens_.size(); ++t) {
            const std::vector<std::string>& pieces = pieces_[t];
            // Skips tokens longer than the characters left, which also keeps k + j below count in
            // the comparison. The subtraction cannot wrap because callers pass k below count.
            if (pieces.empty() || pieces.size() > count - k) continue;
            bool equal = true;
            for (std::size_t j = 0; j < pieces.size() && equal; ++j) equal = decomposedAt(k + j) == pieces[j];
            if (equal) return t;
        }
        return std::nullopt;
    };

    std::size_t pendingBegin = 0;
    std::size_t k = 0;
    while (k < count) {
        std::optional<std::size_t> token;
        // The whole character must be "[", so a bracket that carries a combining mark does not
        // start a token.
        if (!tokens_.empty() && (!onlyAtBracket || character(k) == "[")) token = matchingToken(k);
        if (!token) {
            ++k;
            continue;
        }
        // Equal offsets mean that nothing lies between two tokens or before the first one, and no
        // empty segment is made.
        if (bounds[k] > bounds[pendingBegin]) {
            segments.push_back(
                {false, 0, std::string(text.substr(bounds[pendingBegin], bounds[k] - bounds[pendingBegin]))});
        }
        segments.push_back({true, tokens_[*token].id, {}});
        // Advances by characters, not bytes. A matched token has at least one piece, so the loop
        // always moves on.
        k += pieces_[*token].size();
        pendingBegin = k;
    }
    // If a token ends the text, pendingBegin equals count and no trailing segment is added.
    if (pendingBegin < count) {
        segments.push_back({false, 0, std::string(text.substr(bounds[pendingBegin]))});
    }
    return segments;
}

std::string capitalizeFirst(std::string_view text) {
    if (text.empty()) return {};
    const std::vector<std::size_t> bounds = characterBoundaries(text);
    // Non-empty text has at least two bounds, so bounds[1] is the end of the first character.
    const std::string_view first = text.substr(0, bounds[1]);
    if (!isLowercaseCharacter(first)) return std::string(text);
    return upperCased(first) + std::string(text.substr(first.size()));
}

std::string collapseWhitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    bool gap = false;
    for (int32_t at = 0; at < length;) {
        const int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        // Ill-formed bytes give a negative scalar; they are not taken for white space and are
        // copied unchanged.
        if (c >= 0 && orvanta::platform::isUnicodeWhitespace(static_cast<char32_t>(c))) {
            gap = true;
            continue;
        }
        // The space is written only when the next kept scalar arrives, so white space at either
        // end disappears: "  a \t b " becomes "a b".
        if (gap && !out.empty()) out.push_back(' ');
        gap = false;
        out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    }
    return out;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // An empty pattern would match at the same place forever, so it leaves the text as it is.
    // Without a hit nothing is allocated.
    if (from.empty() || text.find(from) == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    // The search runs on the original text, so inserted text is never searched again. Replacing
    // "..." by ", " in "...." gives ", .".
    for (std::size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, at)) {
        out.append(text, at, hit - at).append(to);
        at = hit + from.size();
    }
    out.append(text, at);
    text = std::move(out);
}

void trimTrailingSpaces(std::string& text) {
    while (!text.empty() && text.back() == ' ' && lastCharacter(text) == " ") text.pop_back();
}

std::string_view lastCharacter(std::string_view text) {
    if (text.empty()) return {};
    const std::vector<std::size_t> bounds = characterBoundaries(text);
    // The last two bounds enclose the last character: for "abc" they are 2 and 3, which gives "c".
    // The view points into the caller's text.
    return text.substr(bounds[bounds.size() - 2]);
}

// Valid ids run from 0 to embeddingRows - 1, so with 10 rows 9 passes and 10 throws. The
// vocabulary is unordered, so which of several bad entries gets reported is not fixed.
void checkTokenIds(const TokenTable& vocab, const std::vector<AddedToken>& added, std::int64_t embeddingRows,
                   std::string_view prefix) {
    const std::string limit = "0..<" + std::to_string(embeddingRows);
    for (const auto& [token, id] : vocab) {
        if (id < 0 || id >= embeddingRows) {
            throw ChatterboxError::malformedAsset(std::string(prefix) + "vocab id " + std::to_string(id) + " for '" +
                                                  token + "' outside " + limit);
        }
    }
    for (const AddedToken& token : added) {
        if (token.id < 0 || token.id >= embeddingRows) {
            throw ChatterboxError::malformedAsset(std::string(prefix) + "added-token id " + std::to_string(token.id) +
                                                  " for '" + token.content + "' outside " + limit);
        }
    }
}

}  // namespace nimbrel::chatterbox_text
