/*
 * Builds ordinal words by first producing cardinal words and then changing the last of them. parse
 * splits written text such as "21st" into number and suffix, and checks the suffix against the one
 * the number calls for. A match goes through number_to_ordinal_words and cardinal_to_ordinal; a
 * mismatch keeps the cardinal and speaks the suffix after it.
 */
#include "tn/en/ordinal.hpp"

#include <array>
#include <utility>

#include "tn/en/mod.hpp"

namespace textnorm::tn::en::ordinal {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 32> ORDINAL_WORDS = {{
    {"one", "first"},         {"two", "second"},         {"three", "third"},
    {"four", "fourth"},       {"five", "fifth"},         {"six", "sixth"},
    {"seven", "seventh"},     {"eight", "eighth"},       {"nine", "ninth"},
    {"ten", "tenth"},         {"eleven", "eleventh"},    {"twelve", "twelfth"},
    {"thirteen", "thirteenth"}, {"fourteen", "fourteenth"}, {"fifteen", "fifteenth"},
    {"sixteen", "sixteenth"}, {"seventeen", "seventeenth"}, {"eighteen", "eighteenth"},
    {"nineteen", "nineteenth"}, {"twenty", "twentieth"}, {"thirty", "thirtieth"},
    {"forty", "fortieth"},    {"fifty", "fiftieth"},     {"sixty", "sixtieth"},
    {"seventy", "seventieth"}, {"eighty", "eightieth"},  {"ninety", "ninetieth"},
    {"hundred", "hundredth"}, {"thousand", "thousandth"}, {"million", "millionth"},
    {"billion", "billionth"}, {"trillion", "trillionth"},
}};

// The teens are tested on the last two digits before the last digit is looked at: 11 and 112 take
// "th", while 21 takes "st".
std::string_view expected_suffix(std::int64_t n) {
    const std::int64_t last_two = n % 100;
    if (last_two >= 11 && last_two <= 13) return "th";
    switch (n % 10) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
    }
}

}  // namespace

// Only the last word changes, so 1000 gives "one thousandth". On a match the words are rejoined
// with single spaces; empty input comes back as it was.
std::string cardinal_to_ordinal(std::string_view words) {
    const auto parts = util::split_white_space(words);
    if (parts.empty()) return std::string(words);
    for (const auto& [cardinal, ordinal] : ORDINAL_WORDS) {
        if (parts.back() != cardinal) continue;
        std::string out;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            out.append(parts[i]);
            out.push_back(' ');
        }
        out.append(ordinal);
        return out;
    }
    // Words outside the table just take "th", as "zero" does to become "zeroth".
    return std::string(words) + "th";
}

std::string number_to_ordinal_words(std::int64_t n) {
    return cardinal_to_ordinal(number_to_words(n));
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view text = util::trim(span);
    if (text.size() < 2) return std::nullopt;
    const std::string_view suffix = text.substr(text.size() - 2);
    if (suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") return std::nullopt;

    const std::string number = util::remove_char(text.substr(0, text.size() - 2), ',');
    const auto value = util::parse_i64(number);
    if (!value) return std::nullopt;

    if (suffix == expected_suffix(*value)) return number_to_ordinal_words(*value);
    // With a suffix that does not fit, numbers above 99 are spelled digit by digit: "101th" gives
    // "one zero one th".
    const std::string cardinal = *value <= 99 ? number_to_words(*value) : spell_digits(number);
    return cardinal + " " + std::string(suffix);
}

}  // namespace textnorm::tn::en::ordinal
