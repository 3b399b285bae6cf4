/*
 * Reads fractions and mixed numbers as words. parse closes up the spaces around the slash, so a
 * space that is left separates a whole number from its fraction; parse_simple then reads the
 * fraction itself. If either part fails to parse, the whole text gives nothing.
 */
#include "tn/en/fraction.hpp"

#include "tn/en/mod.hpp"
#include "tn/en/ordinal.hpp"

namespace textnorm::tn::en::fraction {
namespace {

bool is_ordinal_suffix(std::string_view two) {
    return util::equals_ignore_case(two, "nd") || util::equals_ignore_case(two, "rd") ||
           util::equals_ignore_case(two, "st") || util::equals_ignore_case(two, "th");
}

}  // namespace

std::optional<std::string> parse_simple(std::string_view text, bool allow_half) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto numerator = util::parse_signed_i64(util::trim(text.substr(0, slash)));
    if (!numerator) return std::nullopt;

    std::string_view den_text = util::trim(text.substr(slash + 1));
    // The size test keeps at least one character before the suffix. The suffix is cut only after
    // digits; other text stays as it is and is left to the number parser.
    if (den_text.size() > 2 && is_ordinal_suffix(den_text.substr(den_text.size() - 2)) &&
        util::all_digits(den_text.substr(0, den_text.size() - 2))) {
        den_text.remove_suffix(2);  // "3/4th" reads as 3/4
    }
    const auto denominator = util::parse_signed_i64(den_text);
    if (!denominator) return std::nullopt;

    const std::int64_t num = *numerator;
    const std::int64_t den = *denominator;
    // A denominator of one has no fraction word, so "5/1" gives "five over one".
    if (den == 1) return number_to_words(num) + " over one";
    // Applies only after a whole number: "1 1/2" gives "one and a half", while "1/2" alone gives
    // "one half".
    if (num == 1 && den == 2 && allow_half) return std::string("a half");

    std::string word;
    switch (den) {
    case 2: word = num == 1 ? "half" : "halves"; break;
    case 3: word = num == 1 ? "third" : "thirds"; break;
    case 4: word = num == 1 ? "quarter" : "quarters"; break;
    default:
        word = ordinal::number_to_ordinal_words(den);
        // Every numerator but 1 takes the plural, zero included, as in "zero thirds" for "0/3".
        if (num != 1) word.push_back('s');
        break;
    }
    return number_to_words(num) + " " + word;
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view trimmed = util::trim(span);
    if (trimmed.find('/') == std::string_view::npos) return std::nullopt;
    const std::string text = util::replace_all(util::replace_all(trimmed, " /", "/"), "/ ", "/");

    const std::size_t space = text.find(' ');
    if (space == std::string::npos) return parse_simple(text, false);

    const std::string_view view = text;
    const auto whole = util::parse_signed_i64(util::trim(view.substr(0, space)));
    if (!whole) return std::nullopt;
    const auto part = parse_simple(util::trim(view.substr(space + 1)), true);
    if (!part) return std::nullopt;
    return number_to_words(*whole) + " and " + *part;
}

}  // namespace textnorm::tn::en::fraction
