/*
 * Rewrites spoken dates, years, decades, eras and quarters in written form. parse trims and
 * lower-cases the span, then tries one matcher after another, and the first that gives a result
 * wins. A matcher that recognises its shape but cannot read the rest gives nothing, so the later
 * ones still get their turn. Matching runs on the lower-case copy, while month names come from the
 * given words to keep their case. Years after a month, in a quarter or alone go through
 * parse_year_number; eras and decades have rules of their own.
 */
#include "itn/en/date.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "itn/en/cardinal.hpp"
#include "itn/en/ordinal.hpp"

namespace textnorm::itn::en::date {

namespace {

using cardinal::words_to_number;
using Words = std::vector<std::string_view>;

constexpr std::array<std::string_view, 12> MONTHS = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december",
};

constexpr std::pair<std::string_view, std::string_view> QUARTERS[] = {
    {"first quarter of ", "Q1"},
    {"second quarter of ", "Q2"},
    {"third quarter of ", "Q3"},
    {"fourth quarter of ", "Q4"},
};

constexpr std::pair<std::string_view, std::string_view> ERAS[] = {
    {" b c", "BC"}, {" bc", "BC"}, {" a d", "AD"}, {" ad", "AD"},
};

constexpr std::pair<std::string_view, int> DECADES[] = {
    {"twenties", 20}, {"thirties", 30}, {"forties", 40}, {"fifties", 50},
    {"sixties", 60},  {"seventies", 70}, {"eighties", 80}, {"nineties", 90},
};

// These are digits to put in front of a decade, so "nineteen nineties" is 19 and 90 joined as
// text, 1990s. YEAR_CENTURIES holds whole years to add to instead.
constexpr std::pair<std::string_view, int> DECADE_CENTURIES[] = {
    {"ten", 10},      {"eleven", 11},    {"twelve", 12},   {"thirteen", 13},
    {"fourteen", 14}, {"fifteen", 15},   {"sixteen", 16},  {"seventeen", 17},
    {"eighteen", 18}, {"nineteen", 19},  {"twenty", 20},   {"twenty one", 21},
};

constexpr std::pair<std::string_view, int> YEAR_CENTURIES[] = {
    {"eleven", 1100},   {"twelve", 1200},   {"thirteen", 1300}, {"fourteen", 1400},
    {"fifteen", 1500},  {"sixteen", 1600},  {"seventeen", 1700}, {"eighteen", 1800},
    {"nineteen", 1900}, {"twenty", 2000},
};

constexpr std::array<std::string_view, 9> ELEVEN_TO_NINETEEN = {
    "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen",
};
constexpr std::array<std::string_view, 10> TEN_TO_NINETEEN = {
    "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen",
};
constexpr std::array<std::string_view, 8> TENS = {
    "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety",
};

template <typename Container>
bool one_of(const Container& set, std::string_view word) {
    for (std::string_view w : set) {
        if (w == word) return true;
    }
    return false;
}

// A failed reading or a sum beyond 128 bits gives nothing, so callers can pass a reading in
// unchecked.
std::optional<i128> add(i128 base, std::optional<i128> more) {
    if (!more) return std::nullopt;
    i128 sum = 0;
    if (__builtin_add_overflow(base, *more, &sum)) return std::nullopt;
    return sum;
}

std::string join_from(const Words& words, std::size_t first) {
    return text::join(std::span(words).subspan(first));
}

// "Q1 2024".
std::optional<std::string> quarter(std::string_view lower) {
    for (const auto& [prefix, label] : QUARTERS) {
        if (!lower.starts_with(prefix)) continue;
        if (auto year = parse_year_number(lower.substr(prefix.size()))) {
            return std::string(label) + " " + text::to_decimal(*year);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// "1984BC", "500AD".
std::optional<std::string> era(std::string_view lower) {
    for (const auto& [suffix, label] : ERAS) {
        if (!lower.ends_with(suffix)) continue;
        const std::string_view number = lower.substr(0, lower.size() - suffix.size());
        const Words words = text::split_white_space(number);
        std::optional<i128> year;
        if (words.size() >= 2) {
            const auto first = words_to_number(words[0]);
            const auto rest = words_to_number(join_from(words, 1));
            // Both parts must be below 100 for a year said in two halves: "nineteen eighty four"
            // is 19 and 84, so 1984. In "five hundred" the rest is 100, so the whole is read as
            // one number below, 500.
            if (first && *first >= 1 && *first <= 99 && rest && *rest >= 0 && *rest <= 99) {
                year = *first * 100 + *rest;
            }
        }
        if (!year) year = words_to_number(number);
        if (!year) return std::nullopt;
        return text::to_decimal(*year) + std::string(label);
    }
    return std::nullopt;
}

// "90s", "1990s".
std::optional<std::string> decade(std::string_view lower) {
    for (const auto& [word, value] : DECADES) {
        if (!lower.ends_with(word)) continue;
        const std::string_view prefix = text::trim(lower.substr(0, lower.size() - word.size()));
        if (prefix.empty()) return std::to_string(value) + "s";
        for (const auto& [century, hundreds] : DECADE_CENTURIES) {
            if (prefix == century) return std::to_string(hundreds) + std::to_string(value) + "s";
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// The month as it was written: the first word of the given text equal to the
// month name whatever its case.
std::string written_month(const Words& given_words, std::string_view month) {
    for (std::string_view w : given_words) {
        if (text::to_lower(w) == month) return std::string(w);
    }
    return std::string(month);
}

// "5 january 2020" from "the fifth of january twenty twenty".
std::optional<std::string> day_of_month(std::string_view lower, const Words& given_words) {
    if (!lower.starts_with("the ")) return std::nullopt;
    // In "the fifth of january twenty twenty" the left part is the ordinal, and the right part
    // must start with the month.
    const auto parts = text::split_once(lower.substr(4), " of ");
    if (!parts) return std::nullopt;
    const auto ordinal = ordinal::parse(parts->first);
    if (!ordinal) return std::nullopt;
    const Words rest = text::split_white_space(parts->second);
    if (rest.empty() || !find_month(rest[0])) return std::nullopt;
    const std::string day = parse_day_of_month(*ordinal);
    const std::string month = written_month(given_words, rest[0]);
    if (rest.size() == 1) return day + " " + month;
    // Words after the month must read as a year; otherwise the whole date is given up rather than
    // written without them.
    if (auto year = parse_year_number(join_from(rest, 1))) return day + " " + month + " " + text::to_decimal(*year);
    return std::nullopt;
}

// "january 2020".
std::optional<std::string> month_and_year(const Words& words, const Words& given_words) {
    if (words.size() < 2 || !find_month(words[0])) return std::nullopt;
    if (auto year = parse_year_number(join_from(words, 1))) {
        return std::string(given_words[0]) + " " + text::to_decimal(*year);
    }
    return std::nullopt;
}

// "january 21", "january 21 2020".
std::optional<std::string> month_and_day(const Words& words, const Words& given_words) {
    if (words.size() < 2 || !find_month(words[0])) return std::nullopt;
    const std::string month(given_words[0]);
    // k counts the month and the words of the ordinal, so ordinals of one to three words are
    // tried. For "january twenty first" k = 3 joins "twenty first", which uses up the words and
    // gives "january 21".
    const std::size_t last_k = std::min<std::size_t>(words.size(), 4);
    for (std::size_t k = 2; k <= last_k; ++k) {
        const auto ordinal = ordinal::parse(text::join(std::span(words).subspan(1, k - 1)));
        if (!ordinal) continue;
        const std::string day = parse_day_of_month(*ordinal);
        if (k == words.size()) return month + " " + day;
        if (auto year = parse_year_number(join_from(words, k))) return month + " " + day + " " + text::to_decimal(*year);
    }
    // No ordinal led to a date, so the day may be a plain number of one word: "january five twenty
    // twenty" becomes "january 5 2020".
    const auto day = words_to_number(words[1]);
    if (!day || *day < 1 || *day > 31) return std::nullopt;
    const std::string written_day = text::to_decimal(*day);
    if (words.size() == 2) return month + " " + written_day;
    if (auto year = parse_year_number(join_from(words, 2))) {
        return month + " " + written_day + " " + text::to_decimal(*year);
    }
    return std::nullopt;
}

// A bare year, only in the shapes that are clearly said as a year.
std::optional<std::string> year_alone(std::string_view lower, const Words& words) {
    bool year_like = lower.size() > 11 && (lower.starts_with("two thousand") || lower.starts_with("one thousand"));
    // Two words need eleven to nineteen followed by ten or more, as in "nineteen eighty", or
    // twenty followed by ten to nineteen, as in "twenty ten". "twenty one" is left out, being the
    // number 21 as well.
    if (words.size() == 2) {
        year_like = year_like ||
                    (one_of(ELEVEN_TO_NINETEEN, words[0]) && (one_of(TEN_TO_NINETEEN, words[1]) || one_of(TENS, words[1]))) ||
                    (words[0] == "twenty" && one_of(TEN_TO_NINETEEN, words[1]));
    }
    if (words.size() >= 3) {
        // The first word is enough here because parse_year_number still has to accept the text:
        // "twenty one thousand" passes this test but is 21,000 and is refused there.
        year_like = year_like || one_of(ELEVEN_TO_NINETEEN, words[0]) || words[0] == "twenty";
    }
    if (!year_like) return std::nullopt;
    if (auto year = parse_year_number(lower)) return text::to_decimal(*year);
    return std::nullopt;
}

}  // namespace

bool find_month(std::string_view lower_word) { return one_of(MONTHS, lower_word); }

std::string parse_day_of_month(std::string_view ordinal) {
    std::string digits;
    for (char c : ordinal) {
        if (text::is_ascii_digit(c)) digits.push_back(c);
    }
    return digits;
}

std::optional<i128> parse_year_number(std::string_view lower) {
    const Words words = text::split_white_space(lower);
    if (words.empty()) return std::nullopt;
    // Both thousand phrases are 12 characters long, which is where the rest is cut. In "two
    // thousand and five" the rest is "five" once "and " is gone, giving 2005.
    if (lower.size() >= 12 && lower.starts_with("two thousand")) {
        std::string_view rest = text::trim(lower.substr(12));
        rest = text::trim(text::trim_start_matches(rest, "and "));
        if (rest.empty()) return 2000;
        return add(2000, words_to_number(rest));
    }
    if (lower.starts_with("one thousand")) {
        const std::string_view rest = text::trim(lower.substr(12));
        if (rest.empty()) return 1000;
        return add(1000, words_to_number(rest));
    }
    // Adding the words up would make "nineteen eighty four" 103, so a leading century word is
    // first taken as hundreds: 1900 plus 84.
    if (words.size() >= 2) {
        for (const auto& [century, hundreds] : YEAR_CENTURIES) {
            if (words[0] != century) continue;
            const std::string rest = join_from(words, 1);
            const std::string_view r = rest;
            // The spoken zero is cut off and what follows is added: "nineteen oh five" is 1900
            // plus 5.
            if (r.starts_with("oh ")) return add(hundreds, words_to_number(r.substr(3)));
            if (r.starts_with("o ")) return add(hundreds, words_to_number(r.substr(2)));
            // A rest of 100 or more means the first word belongs to a larger number. "nineteen
            // hundred five" has the rest "hundred five", 105, so the loop ends and the full text
            // gives 1905 below.
            if (auto value = words_to_number(r); value && *value < 100) return hundreds + *value;
            break;
        }
    }
    const auto value = words_to_number(lower);
    // These bounds keep "five" or 21,000 from passing as a year. The readings returned earlier do
    // not go through them.
    if (value && *value >= 100 && *value <= 9999) return value;
    return std::nullopt;
}

bool takes_word(std::string_view lower_word) {
    // The "a" of "a d" is not listed because cardinal::is_number_word already accepts it as a
    // filler. A word that a matcher above starts to accept must be let through here too, or the
    // sentence search skips the spans that hold it.
    static constexpr std::string_view WORDS[] = {"the", "of", "quarter", "b", "c", "bc", "d", "ad"};
    for (std::string_view w : WORDS) {
        if (w == lower_word) return true;
    }
    if (ordinal::takes_word(lower_word) || find_month(lower_word)) return true;
    // Decades and "two thousand ..." are matched on the text, so they may be
    // glued to the word before or after.
    for (const auto& [word, value] : DECADES) {
        if (lower_word.ends_with(word)) return true;
    }
    // This lets "two thousandfive" through, which parse_year_number reads as 2005.
    return lower_word.starts_with("thousand");
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view given = text::trim(span);
    const std::string lower_owned = text::to_lower(given);
    const std::string_view lower = lower_owned;
    const Words words = text::split_white_space(lower);
    Words given_words = text::split_white_space(given);
    // The month matchers use index 0 of both lists for the same word, so the lengths have to
    // agree; falling back to the lower-case words loses the written case but keeps the positions
    // right.
    if (given_words.size() != words.size()) given_words = words;  // lower-casing never moves white space

    if (auto r = quarter(lower)) return r;
    if (auto r = era(lower)) return r;
    if (auto r = decade(lower)) return r;
    if (auto r = day_of_month(lower, given_words)) return r;
    // Goes before month_and_day, so words after the month that read as a year are not split into a
    // day and a rest: "january nineteen eighty four" is "january 1984".
    if (auto r = month_and_year(words, given_words)) return r;
    if (auto r = month_and_day(words, given_words)) return r;
    return year_alone(lower, words);
}

}  // namespace textnorm::itn::en::date
