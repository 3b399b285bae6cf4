#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Text steps shared by the two Chatterbox tokenizers (multilingual and Nano).
namespace nimbrel::chatterbox_text {

struct AddedToken {
    std::string content;
    std::int64_t id = 0;
};

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// Token text (or merge rule) → id (or rank); looked up by string_view.
using TokenTable = std::unordered_map<std::string, std::int64_t, StringHash, std::equal_to<>>;

// A piece of text between added tokens, or one added token.
struct Segment {
    bool added = false;
    std::int64_t id = 0;
    std::string text;
};

// Cuts the added tokens (longest first, as given) out of `text`, walking it
// by user-perceived characters; tokens match by canonical equivalence and
// must end on a character boundary. With `onlyAtBracket`, tokens are tried
// only where a "[" character starts.
std::vector<Segment> splitAddedTokens(std::string_view text, const std::vector<AddedToken>& addedTokens,
                                      bool onlyAtBracket);

// Sorts added tokens by their length in user-perceived characters, longest
// first; equal lengths keep their order.
void sortLongestFirst(std::vector<AddedToken>& addedTokens);

// Merges adjacent symbols by rank ("left right" → rank, lowest first, the
// leftmost on ties), one merge per pass, until no pair has a rank.
void mergeSymbols(std::vector<std::string>& symbols, const TokenTable& mergeRank);

// The puncNorm steps both tokenizers share.
// Upper-cases the first character when it is lowercase.
std::string capitalizeFirst(std::string_view text);
// Splits at white space, drops empty pieces, joins with one space.
std::string collapseWhitespace(std::string_view text);
// Replaces every occurrence of `from`, left to right.
void replaceAll(std::string& text, std::string_view from, std::string_view to);
// Removes trailing spaces.
void trimTrailingSpaces(std::string& text);
// The last user-perceived character, or empty.
std::string_view lastCharacter(std::string_view text);

}  // namespace nimbrel::chatterbox_text
