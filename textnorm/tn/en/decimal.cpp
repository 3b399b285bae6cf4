/*
 * Reads decimals and scaled numbers by first splitting off a scale word or letter, then wording
 * the number that remains. The whole part is read as a quantity, the fraction digit by digit, and
 * the scale is appended as written. ends_with_scale uses the same split, so it agrees with parse
 * on what counts as a scale.
 */
#include "tn/en/decimal.hpp"

#include <array>

#include "tn/en/mod.hpp"

namespace textnorm::tn::en::decimal {
namespace {

// None of these words ends with another, so their order does not affect the match.
constexpr std::array<std::string_view, 6> SCALE_SUFFIXES = {
    "billion", "million", "trillion", "quadrillion", "quintillion", "thousand"};

constexpr std::string_view SCALE_LETTERS = "BGKMT";

struct Split {
    std::string_view body;
    std::string_view suffix;
};

Split split_suffix(std::string_view text) {
    for (std::string_view word : SCALE_SUFFIXES) {
        if (!text.ends_with(word)) continue;
        const std::string_view body = util::trim_end(text.substr(0, text.size() - word.size()));
        // A scale needs something before it, so "million" alone is not split.
        if (!body.empty()) return {body, text.substr(text.size() - word.size())};
    }
    // A letter counts only after a space: "5 M" is split, "5M" is not.
    if (text.size() > 1 && SCALE_LETTERS.find(text.back()) != std::string_view::npos &&
        text[text.size() - 2] == ' ') {
        const std::string_view body = util::trim_end(text.substr(0, text.size() - 1));
        if (!body.empty()) return {body, text.substr(text.size() - 1)};
    }
    return {text, {}};
}

}  // namespace

bool ends_with_scale(std::string_view text) {
    return split_suffix(text).suffix.size() > 0;
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view text = util::trim(span);
    if (text.empty()) return std::nullopt;
    const auto [body, suffix] = split_suffix(text);

    std::string words;
    const std::size_t dot = body.find('.');
    if (dot == std::string_view::npos) {
        // Without a dot, only a scaled integer such as "5 million" is accepted here.
        if (suffix.empty()) return std::nullopt;
        std::string_view digits = body;
        const bool negative = !digits.empty() && digits.front() == '-';
        if (negative) digits.remove_prefix(1);
        const auto value = util::parse_i64(digits);
        if (!value) return std::nullopt;
        words = (negative ? "minus " : "") + number_to_words(*value);
    } else {
        const std::string_view fraction = body.substr(dot + 1);
        // Also refuses a second dot, as in "1.2.3".
        if (!util::all_digits(fraction)) return std::nullopt;
        std::string_view integer = body.substr(0, dot);
        // The test on `dot` keeps front() from being called on an empty whole part.
        const bool negative = dot != 0 && integer.front() == '-';
        if (negative) integer.remove_prefix(1);
        const std::string sign = negative ? "minus " : "";
        // With no whole part, ".5" gives "point five" and "-.5" gives "minus point five".
        if (integer.empty()) {
            words = sign + "point " + spell_digits(fraction);
        } else {
            const auto value = util::parse_i64(integer);
            if (!value) return std::nullopt;
            words = sign + number_to_words(*value) + " point " + spell_digits(fraction);
        }
    }
    if (!suffix.empty()) {
        words.push_back(' ');
        words.append(suffix);
    }
    return words;
}

}  // namespace textnorm::tn::en::decimal
