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

// Token text → id; looked up by string_view.
using TokenTable = std::unordered_map<std::string, std::int64_t, StringHash, std::equal_to<>>;

// A piece of text between added tokens, or one added token.
struct Segment {
    bool added = false;
    std::int64_t id = 0;
    std::string text;
};

// The added tokens of a tokenizer, longest first (by user-perceived
// characters; equal lengths keep their order), and the cutting of them out of
// text. Tokens match by canonical equivalence and end on a character
// boundary; a token with empty content never matches.
class AddedTokenSplitter {
public:
    AddedTokenSplitter() = default;
    explicit AddedTokenSplitter(std::vector<AddedToken> tokens);

    const std::vector<AddedToken>& tokens() const noexcept { return tokens_; }

    // Walks `text` by user-perceived characters; at each position the first
    // token (in order) that matches there is cut out. With `onlyAtBracket`,
    // tokens are tried only where a "[" character stands.
    std::vector<Segment> split(std::string_view text, bool onlyAtBracket) const;

private:
    std::vector<AddedToken> tokens_;
    // Per token, the canonical decomposition of each of its characters.
    std::vector<std::vector<std::string>> pieces_;
};

// Checks that every vocabulary and added-token id is a row of the embedding
// table; the first one outside is a malformed asset, its message starting with
// `prefix`.
void checkTokenIds(const TokenTable& vocab, const std::vector<AddedToken>& added, std::int64_t embeddingRows,
                   std::string_view prefix);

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
