/*
 * Spells out one token by cutting it into runs of letters, runs of digits and single symbols, then
 * joining the spoken pieces. A character with no spoken form rejects the whole token. Flags set
 * along the way decide at the end whether the mix of characters calls for spelling out at all.
 */
#include "tn/en/word.hpp"

#include <vector>

#include "text.hpp"
#include "tn/en/mod.hpp"

namespace textnorm::tn::en::word {

namespace {

// Characters not listed, such as "-" and ".", give nothing, which makes `parse` refuse the whole
// token. Both the degree sign and the similar-looking masculine ordinal U+00BA read as "degree".
std::optional<std::string_view> symbol_word(char32_t c) {
    switch (c) {
    case U'#': return "hash";
    case U'$': return "dollar";
    case U'%': return "percent";
    case U'&': return "and";
    case U'*': return "asterisk";
    case U'+': return "plus";
    case U'/': return "slash";
    case U'=': return "equal sign";
    case U'@': return "at";
    case U'^': return "circumflex";
    case U'_': return "underscore";
    case U'|': return "vertical bar";
    case U'~': return "tilde";
    case U'£': return "pound";
    case U'¥': return "yen";
    case U'§': return "section";
    case U'©': return "copyright";
    case U'®': return "registered trademark";
    case U'\u00B0': return "degree";
    case U'\u00BA': return "degree";
    case U'\u20A9': return "won";
    case U'€': return "euro";
    case U'\u2122': return "trademark";
    default: return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> parse(std::string_view span) {
    const std::string_view token = text::trim(span);
    if (token.empty() || text::contains_white_space(token)) return std::nullopt;
    // Without this exit the slash would be read aloud, as "and slash or".
    if (text::equals_ignore_ascii_case(token, "and/or")) return std::nullopt;

    std::vector<std::string> pieces;
    bool symbol = false;
    bool letters = false;
    bool digits = false;
    for (std::size_t pos = 0; pos < token.size();) {
        const char c = token[pos];
        if (text::is_ascii_alpha(c) || text::is_ascii_digit(c)) {
            const bool alpha = text::is_ascii_alpha(c);
            std::size_t end = pos;
            while (end < token.size() &&
                   (alpha ? text::is_ascii_alpha(token[end]) : text::is_ascii_digit(token[end]))) {
                ++end;
            }
            const std::string_view run = token.substr(pos, end - pos);
            pieces.push_back(alpha ? std::string(run) : spell_digits(run));
            (alpha ? letters : digits) = true;
            pos = end;
            continue;
        }
        // Nothing else in this branch moves `pos`, so the loop depends on `decode` advancing it
        // past the character.
        const auto word = symbol_word(text::decode(token, pos));
        if (!word) return std::nullopt;
        pieces.emplace_back(*word);
        symbol = true;
    }
    bool has_lower = false;
    for (char c : token) has_lower = has_lower || text::is_ascii_lower(c);
    // One symbol is enough to go on. Without any, the token needs letters, digits and a lowercase
    // letter: "abc123" passes, while "ABC123", "hello" and "42" are refused.
    if (!symbol && !(letters && digits && has_lower)) return std::nullopt;
    std::string out = text::join(std::span<const std::string>(pieces));
    if (out == token) return std::nullopt;
    return out;
}

}  // namespace textnorm::tn::en::word
