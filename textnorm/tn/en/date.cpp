/*
 * Turns written dates and years into words by offering the trimmed span to one reader after
 * another, from decades through month-name and numeric dates to quarters, eras and bare years. The
 * first reader that accepts the span decides the wording, so the order in parse settles forms that
 * two readers could take. The readers share verbalize_year for years, and the month-name and
 * numeric readers build their day and month wording with the same two helpers. Nothing is kept
 * between calls.
 */
#include "tn/en/date.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "tn/en/mod.hpp"

namespace textnorm::tn::en::date {
namespace {

// Lower case to match the lower-cased key in parse_month. The index is the month number minus one.
constexpr std::array<std::string_view, 12> MONTH_NAMES = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

// Must stay in the order of MONTH_NAMES, because parse_month uses one index for both tables.
constexpr std::array<std::string_view, 12> MONTH_ABBREVIATIONS = {
    "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

// The index is the day minus one. The first four entries also name the quarters.
constexpr std::array<std::string_view, 31> DAY_ORDINALS = {
    "first",        "second",        "third",        "fourth",       "fifth",
    "sixth",        "seventh",       "eighth",       "ninth",        "tenth",
    "eleventh",     "twelfth",       "thirteenth",   "fourteenth",   "fifteenth",
    "sixteenth",    "seventeenth",   "eighteenth",   "nineteenth",   "twentieth",
    "twenty first", "twenty second", "twenty third", "twenty fourth", "twenty fifth",
    "twenty sixth", "twenty seventh", "twenty eighth", "twenty ninth", "thirtieth",
    "thirty first"};

// Covers the words that can end a round year from verbalize_year: 1910 ends in "ten", 1980 in
// "eighty", 1900 in "hundred" and 2000 in "thousand".
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> DECADE_PLURALS = {{
    {"ten", "tens"},         {"twenty", "twenties"}, {"thirty", "thirties"},
    {"forty", "forties"},    {"fifty", "fifties"},   {"sixty", "sixties"},
    {"seventy", "seventies"}, {"eighty", "eighties"}, {"ninety", "nineties"},
    {"hundred", "hundreds"}, {"thousand", "thousands"},
}};

std::string n(std::uint32_t x) { return number_to_words(static_cast<std::int64_t>(x)); }

std::string_view strip_trailing_dots(std::string_view text) {
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    return text;
}

// The day must already be within 1 to 31, as ordinal_word gives an empty word outside that range
// and the phrase would lack its day.
std::string month_day(std::string_view month, std::uint32_t day) {
    return std::string(month) + " " + std::string(ordinal_word(day));
}

std::string day_of_month(std::uint32_t day, std::string_view month) {
    return "the " + std::string(ordinal_word(day)) + " of " + std::string(month);
}

std::optional<std::string> parse_decade(std::string_view text) {
    std::string owned(text);
    // Removes the space in a detached plural, so "1980 s" becomes "1980s".
    if (owned.size() >= 2 && owned.ends_with(" s")) owned.erase(owned.size() - 2, 1);
    if (owned.size() <= 1 || owned.back() != 's') return std::nullopt;
    std::string_view rest = owned;
    rest.remove_suffix(1);
    // Accepts a leading apostrophe, as in "'80s".
    if (!rest.empty() && rest.front() == '\'') rest.remove_prefix(1);
    if (!util::all_digits(rest)) return std::nullopt;

    if (rest.size() == 4) {
        const auto value = util::parse_u32(rest);
        // Only round tens from 1000 on count as decades, so "1985s" is refused.
        if (!value || *value < 1000 || *value % 10 != 0) return std::nullopt;
        const std::string year = verbalize_year(*value);
        // Only the last word takes the plural: 1980 is read "nineteen eighty", "eighty" becomes
        // "eighties", and the words before it are kept with their space.
        const std::size_t last_space = year.rfind(' ');
        const std::string_view last =
            last_space == std::string::npos ? std::string_view(year) : std::string_view(year).substr(last_space + 1);
        const auto plural = pluralize_decade_word(last);
        if (!plural) return std::nullopt;
        return year.substr(0, last_space == std::string::npos ? 0 : last_space + 1) + std::string(*plural);
    }
    if (rest.size() == 2) {
        const auto value = util::parse_u32(rest);
        if (!value || *value % 10 != 0) return std::nullopt;
        const auto plural = pluralize_decade_word(n(*value));
        if (!plural) return std::nullopt;
        return std::string(*plural);
    }
    return std::nullopt;
}

std::optional<std::string> parse_numeric_date(std::string_view text) {
    char sep = 0;
    for (char candidate : {'/', '-', '.'}) {
        // Exactly two separators give exactly three fields, which the indexing below depends on.
        if (std::count(text.begin(), text.end(), candidate) == 2) {
            sep = candidate;
            break;
        }
    }
    if (sep == 0) return std::nullopt;
    const auto fields = util::split(text, sep);
    const std::string_view f1 = util::trim(fields[0]);
    const std::string_view f2 = util::trim(fields[1]);
    const std::string_view f3 = util::trim(fields[2]);

    // Reached by forms that parse_word_date refuses, such as "Jan/5/2024" with its slashes or
    // "Jan-5-24" with its two-digit year.
    if (const auto month = parse_month(f1)) {
        const auto day = parse_day(f2);
        const auto year = parse_year_field(f3);
        if (!day || !year) return std::nullopt;
        return month_day(*month, *day) + " " + *year;
    }
    // Four characters in the first field mean year, month, day: "2024-01-05" gives "january fifth
    // twenty twenty four".
    if (f1.size() == 4) {
        const auto year = util::parse_plus_u32(f1);
        const auto month_number = util::parse_plus_u32(f2);
        const auto day = parse_day(f3);
        if (!year || !month_number || !day) return std::nullopt;
        const auto month = month_num_name(*month_number);
        if (!month) return std::nullopt;
        return month_day(*month, *day) + " " + verbalize_year(*year);
    }
    const auto year = parse_year_field(f3);
    const auto a = util::parse_plus_u32(f1);
    const auto b = util::parse_plus_u32(f2);
    if (!year || !a || !b) return std::nullopt;
    // A first number above 12 cannot be a month, so it is read as the day: "25/12/2024" gives "the
    // twenty fifth of december twenty twenty four". The limits on both numbers guarantee that
    // month_num_name has a value to dereference.
    if (*a >= 13 && *b >= 1) {
        if (*a > 31 || *b > 12) return std::nullopt;
        return day_of_month(*a, *month_num_name(*b)) + " " + *year;
    }
    // Otherwise the month comes first, even where both orders are possible: "05/06/2024" gives
    // "may sixth twenty twenty four".
    if (*a < 1 || *a > 12 || *b < 1 || *b > 31) return std::nullopt;
    return month_day(*month_num_name(*a), *b) + " " + *year;
}

// The quarter number stands before the letter: "3Q 2023" gives "the third quarter of twenty twenty
// three".
std::optional<std::string> parse_quarter(std::string_view text) {
    const std::size_t q = text.find_first_of("Qq");
    if (q == std::string_view::npos) return std::nullopt;
    const auto quarter = util::parse_plus_u32(util::trim(text.substr(0, q)));
    if (!quarter || *quarter < 1 || *quarter > 4) return std::nullopt;
    const std::string_view year_text = util::trim(text.substr(q + 1));
    // This check on length and digits is what allows the parsed year to be dereferenced untested
    // below.
    if ((year_text.size() != 2 && year_text.size() != 4) || !util::all_digits(year_text)) {
        return std::nullopt;
    }
    const auto year = util::parse_u32(year_text);
    return "the " + std::string(ordinal_word(*quarter)) + " quarter of " + verbalize_year(*year);
}

std::optional<std::string> parse_era(std::string_view text) {
    const std::size_t space = text.rfind(' ');
    if (space == std::string_view::npos) return std::nullopt;
    // Case and dots are dropped before the comparison, so "44 b.c." gives "forty four BC".
    const std::string era = util::remove_char(util::to_upper(util::trim(text.substr(space + 1))), '.');
    if (era != "AD" && era != "BC") return std::nullopt;
    const auto year = util::parse_u32(util::trim(text.substr(0, space)));
    if (!year) return std::nullopt;
    return verbalize_year(*year) + " " + era;
}

std::optional<std::string> parse_bare_year(std::string_view text) {
    if (text.size() != 4 || !util::all_digits(text)) return std::nullopt;
    const auto year = util::parse_u32(text);
    // A bare number is weak evidence of a year, so only 1000 to 2099 passes, and round hundreds
    // such as 1900 or 2000 are refused.
    if (*year < 1000 || *year > 2099 || *year % 100 == 0) return std::nullopt;
    return verbalize_year(*year);
}

}  // namespace

std::string verbalize_year(std::uint32_t y) {
    if (y == 0) return "zero";
    if (y < 100) return n(y);
    const std::uint32_t low = y % 100;
    if (y < 1000) {
        if (low == 0) return n(y / 100) + " hundred";
        if (low < 10) return n(y / 100) + " oh " + n(low);
        return n(y / 100) + " " + n(low);
    }
    // Must precede the "oh" case, or 2005 would come out as "twenty oh five".
    if (y >= 2001 && y <= 2009) return "two thousand " + n(low);
    // Must precede the round-hundred case, or 2000 would come out as "twenty hundred".
    if (y % 1000 == 0) return n(y / 1000) + " thousand";
    if (low == 0) return n(y / 100) + " hundred";
    if (low < 10) return n(y / 100) + " oh " + n(low);
    return n(y / 100) + " " + n(low);
}

std::optional<std::string_view> parse_month(std::string_view text) {
    const std::string key = util::to_lower(strip_trailing_dots(util::trim(text)));
    for (std::size_t i = 0; i < MONTH_NAMES.size(); ++i) {
        // Returns the table's own text, so the view stays valid after `text` is gone.
        if (key == MONTH_NAMES[i] || key == MONTH_ABBREVIATIONS[i]) return MONTH_NAMES[i];
    }
    // The four-letter form is not in the abbreviation table; index 8 is september.
    if (key == "sept") return MONTH_NAMES[8];
    return std::nullopt;
}

std::optional<std::string_view> month_num_name(std::uint32_t number) {
    if (number < 1 || number > 12) return std::nullopt;
    return MONTH_NAMES[number - 1];
}

std::optional<std::uint32_t> parse_day(std::string_view text) {
    text = util::trim(text);
    // Ordinal endings are cut off before parsing, so "21st" is read as 21.
    for (std::string_view suffix : {"st", "nd", "rd", "th"}) {
        while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
    }
    const auto day = util::parse_u32(text);
    if (!day || *day < 1 || *day > 31) return std::nullopt;
    return day;
}

std::string_view ordinal_word(std::uint32_t day) {
    // Callers that need a word must check the range first, as the empty view is easy to miss once
    // concatenated.
    if (day < 1 || day > DAY_ORDINALS.size()) return {};
    return DAY_ORDINALS[day - 1];
}

std::optional<std::string> parse_year_field(std::string_view text) {
    if (!util::all_digits(text)) return std::nullopt;
    if (text.size() == 2) {
        // Spelled digit by digit to keep the leading zero, which the numeric value would lose.
        if (text.front() == '0') return spell_digits(text);
        return n(*util::parse_u32(text));
    }
    if (text.size() == 4) return verbalize_year(*util::parse_u32(text));
    return std::nullopt;
}

std::optional<std::string_view> pluralize_decade_word(std::string_view word) {
    for (const auto& [singular, plural] : DECADE_PLURALS) {
        if (word == singular) return plural;
    }
    return std::nullopt;
}

std::optional<std::string> parse_word_date(std::string_view text) {
    std::string spaced(text);
    // With commas and hyphens turned into spaces, "5-Jan-2024" and "5 Jan 2024" split into the
    // same words.
    for (char& c : spaced) {
        if (c == ',' || c == '-') c = ' ';
    }
    const auto words = util::split_white_space(spaced);
    if (words.size() != 2 && words.size() != 3) return std::nullopt;

    std::optional<std::string> year;
    // A third word must be a four-digit year, with trailing dots allowed; two words make a date
    // without a year.
    if (words.size() == 3) {
        const std::string_view field = strip_trailing_dots(util::trim(words[2]));
        if (field.size() != 4 || !util::all_digits(field)) return std::nullopt;
        year = verbalize_year(*util::parse_u32(field));
    }
    // Looked up in the original text because `spaced` no longer has its commas. "January 5, 2024"
    // thus keeps the pause: "january fifth, twenty twenty four".
    const bool comma = text.find(',') != std::string_view::npos;

    std::string spoken;
    // Word order carries over into speech: "Jan 5" gives "january fifth", while "5 Jan" gives "the
    // fifth of january".
    if (const auto month_first = parse_month(words[0])) {
        const auto day = parse_day(words[1]);
        if (!day) return std::nullopt;
        spoken = month_day(*month_first, *day);
    } else {
        const auto day = parse_day(words[0]);
        const auto month = parse_month(words[1]);
        if (!day || !month) return std::nullopt;
        spoken = day_of_month(*day, *month);
    }
    return with_year(std::move(spoken), year, comma);
}

std::string with_year(std::string date, const std::optional<std::string>& year, bool comma) {
    if (!year) return date;
    return date + (comma ? ", " : " ") + *year;
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view text = util::trim(span);
    if (auto words = parse_decade(text)) return words;
    // The article is cut off because the day-first wording brings its own. Requiring "the " in the
    // result keeps month-first dates from being accepted here with their article lost.
    if (text.starts_with("the ")) {
        if (auto words = parse_word_date(text.substr(4)); words && words->starts_with("the ")) {
            return words;
        }
    }
    if (auto words = parse_word_date(text)) return words;
    if (auto words = parse_numeric_date(text)) return words;
    if (auto words = parse_quarter(text)) return words;
    if (auto words = parse_era(text)) return words;
    return parse_bare_year(text);
}

}  // namespace textnorm::tn::en::date
