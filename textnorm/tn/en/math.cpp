/*
 * Reads a simple equation by putting spaces around its operators, splitting it into tokens and
 * naming each token. A token that is not an operator, a whole number or a word of letters makes
 * the whole text fail, so "2x = 4" gives nothing.
 */
#include "tn/en/math.hpp"

#include <vector>

#include "tn/en/mod.hpp"

namespace textnorm::tn::en::math {
namespace {

std::string_view operator_word(std::string_view token) {
    if (token.size() != 1) return {};
    switch (token[0]) {
    case '+': return "plus";
    case '-': return "minus";
    case '*': return "times";
    case '/': return "divided by";
    case '=': return "equals";
    default: return {};
    }
}

}  // namespace

std::optional<std::string> parse(std::string_view span) {
    const std::string_view trimmed = util::trim(span);
    // Without "=" the text is not an equation; this leaves "1/2" and "5-3" to other readings.
    if (trimmed.find('=') == std::string_view::npos) return std::nullopt;

    std::string spaced;
    // Three characters for each input character is the upper bound, reached when all are
    // operators.
    spaced.reserve(trimmed.size() * 3);
    for (char c : trimmed) {
        if (c == '=' || c == '+' || c == '-' || c == '*' || c == '/') {
            spaced.push_back(' ');
            spaced.push_back(c);
            spaced.push_back(' ');
        } else {
            spaced.push_back(c);
        }
    }

    // The tokens are used as views, so spaced must stay alive and unchanged until the loop ends.
    const auto tokens = util::split_white_space(spaced);
    if (tokens.empty()) return std::nullopt;
    std::vector<std::string> pieces;
    for (std::string_view token : tokens) {
        if (const std::string_view word = operator_word(token); !word.empty()) {
            pieces.emplace_back(word);
        } else if (util::all_digits(token)) {
            const auto value = util::parse_i64(token);
            if (!value) return std::nullopt;
            pieces.push_back(number_to_words(*value));
        } else if (util::all_letters(token)) {
            // Letters are kept in the case they were written in: "x=5" gives "x equals five".
            pieces.emplace_back(token);
        } else {
            return std::nullopt;
        }
    }
    return util::join(pieces, " ");
}

}  // namespace textnorm::tn::en::math
