/*
 * Reads a number with a unit as words. parse tries four forms in order: a decimal joined to a
 * unit, two sides with an area or volume unit, a number before a unit from the table, and a rate
 * with "/". The first that succeeds gives the result. The shared unit table is built on first use
 * and not changed afterwards, and may_end_measure answers from the same tables whether a last word
 * could close a measure.
 */
#include "tn/en/measure.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "tn/en/mod.hpp"

namespace textnorm::tn::en::measure {
namespace {

using UnitMap = std::unordered_map<std::string_view, UnitInfo>;

// Keys are matched with their case, so "MB" is found and "mb" is not. The static table is filled
// once, and its views point at string literals, so they stay valid for the whole run.
const UnitMap& units() {
    static const UnitMap UNITS = [] {
        struct Row {
            std::vector<std::string_view> keys;
            UnitInfo info;
        };
        const std::vector<Row> rows = {
            {{"mm"}, {"millimeter", "millimeters"}},
            {{"cm"}, {"centimeter", "centimeters"}},
            {{"m"}, {"meter", "meters"}},
            {{"km"}, {"kilometer", "kilometers"}},
            {{"in"}, {"inch", "inches"}},
            {{"ft"}, {"foot", "feet"}},
            {{"yd"}, {"yard", "yards"}},
            {{"mi"}, {"mile", "miles"}},
            {{"mg"}, {"milligram", "milligrams"}},
            {{"g"}, {"gram", "grams"}},
            {{"kg"}, {"kilogram", "kilograms"}},
            {{"lb", "lbs"}, {"pound", "pounds"}},
            {{"oz"}, {"ounce", "ounces"}},
            {{"t"}, {"ton", "tons"}},
            {{"ml"}, {"milliliter", "milliliters"}},
            {{"l", "L"}, {"liter", "liters"}},
            {{"gal"}, {"gallon", "gallons"}},
            {{"km/h", "kmh", "kph"}, {"kilometer per hour", "kilometers per hour"}},
            {{"mph"}, {"mile per hour", "miles per hour"}},
            {{"m/s"}, {"meter per second", "meters per second"}},
            {{"mbps"}, {"megabit per second", "megabits per second"}},
            {{"gbps"}, {"gigabit per second", "gigabits per second"}},
            {{"kbps"}, {"kilobit per second", "kilobits per second"}},
            {{"s", "sec"}, {"second", "seconds"}},
            {{"min"}, {"minute", "minutes"}},
            {{"h", "hr", "hrs"}, {"hour", "hours"}},
            {{"\u00B0C", "C"}, {"degree Celsius", "degrees Celsius"}},
            {{"\u00B0F", "F"}, {"degree Fahrenheit", "degrees Fahrenheit"}},
            {{"\u00B0K"}, {"kelvin", "kelvin"}},
            {{"KB"}, {"kilobyte", "kilobytes"}},
            {{"MB"}, {"megabyte", "megabytes"}},
            {{"GB"}, {"gigabyte", "gigabytes"}},
            {{"TB"}, {"terabyte", "terabytes"}},
            {{"sq ft"}, {"square foot", "square feet"}},
            {{"sq m"}, {"square meter", "square meters"}},
            {{"sq km"}, {"square kilometer", "square kilometers"}},
            {{"mm\u00B3"}, {"cubic millimeter", "cubic millimeters"}},
            {{"cm\u00B3"}, {"cubic centimeter", "cubic centimeters"}},
            {{"m\u00B3"}, {"cubic meter", "cubic meters"}},
            {{"km\u00B3"}, {"cubic kilometer", "cubic kilometers"}},
            {{"Hz"}, {"hertz", "hertz"}},
            {{"kHz"}, {"kilohertz", "kilohertz"}},
            {{"MHz"}, {"megahertz", "megahertz"}},
            {{"GHz"}, {"gigahertz", "gigahertz"}},
            {{"psi"}, {"p s i", "p s i"}},
            {{"atm"}, {"atmosphere", "atmospheres"}},
            {{"%"}, {"percent", "percent"}},
        };
        UnitMap map;
        for (const Row& row : rows) {
            // emplace keeps the first entry for a key, so a key repeated in a later row would have
            // no effect.
            for (std::string_view key : row.keys) map.emplace(key, row.info);
        }
        return map;
    }();
    return UNITS;
}

// Only plural words are listed, because two sides are always spoken before the unit: "1x1 m2"
// gives "one by one square meters".
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> DIMENSION_UNITS = {{
    {"m2", "square meters"},       {"m\u00B2", "square meters"},
    {"m3", "cubic meters"},        {"m\u00B3", "cubic meters"},
    {"km2", "square kilometers"},  {"km\u00B2", "square kilometers"},
    {"cm2", "square centimeters"}, {"cm\u00B2", "square centimeters"},
    {"mm2", "square millimeters"}, {"mm\u00B2", "square millimeters"},
    {"ft2", "square feet"},
    {"km3", "cubic kilometers"},   {"km\u00B3", "cubic kilometers"},
}};

constexpr std::array<std::string_view, 4> SCALE_WORDS = {"thousand", "million", "billion", "trillion"};

// Digits (commas removed) read in "and" style; nothing when they are not a
// plain number in range.
std::optional<std::string> and_words(std::string_view digits) {
    const auto value = util::parse_u128(digits);
    if (!value || !fits_number_words_and(*value)) return std::nullopt;
    return number_to_words_and(*value);
}

// A. "2.5-inch", "1.5x".
std::optional<std::string> parse_joined_unit(std::string_view text) {
    std::string_view number;
    std::string unit;
    // A dash takes priority over a closing "x". The call to back() below needs text that is not
    // empty, which parse checks first.
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        number = text.substr(0, dash);
        unit = text.substr(dash + 1);
        if (unit.empty()) return std::nullopt;
    } else if (text.back() == 'x' || text.back() == 'X') {
        number = text.substr(0, text.size() - 1);
        unit = "x";
    } else {
        return std::nullopt;
    }
    // This also turns away negative numbers: in "-2.5 km" the dash comes first and "2.5 km" would
    // be the unit, so the text goes on to parse_number_unit.
    if (!util::all_letters(unit)) return std::nullopt;
    const std::size_t dot = number.find('.');
    // A decimal point is required, so "10-inch" is not read here. "2.5-inch" gives "two point five
    // inch", with the unit as written and no plural.
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view fraction = number.substr(dot + 1);
    if (!util::all_digits(fraction)) return std::nullopt;
    const auto integer = and_words(util::remove_char(number.substr(0, dot), ','));
    if (!integer) return std::nullopt;
    return *integer + " point " + spell_digits(fraction) + " " + unit;
}

// B. "10x20 m2".
std::optional<std::string> parse_dimensions(std::string_view text) {
    // The first space must separate the sides from the unit. "10x20 m2" gives "ten by twenty
    // square meters", but "10 x 20 m2" finds no unit after its first space and gives nothing.
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view unit = text.substr(space + 1);
    const auto row = std::find_if(DIMENSION_UNITS.begin(), DIMENSION_UNITS.end(),
                                  [&](const auto& r) { return r.first == unit; });
    if (row == DIMENSION_UNITS.end()) return std::nullopt;
    const std::string_view sides = text.substr(0, space);
    const std::size_t x = sides.find_first_of("xX");
    if (x == std::string_view::npos) return std::nullopt;
    const auto left = and_words(sides.substr(0, x));
    const auto right = and_words(sides.substr(x + 1));
    if (!left || !right) return std::nullopt;
    return *left + " by " + *right + " " + std::string(row->second);
}

// C, for one candidate unit: the number before it.
std::optional<std::string> read_quantity(std::string_view key, std::string_view number,
                                         const UnitInfo& unit) {
    // Decades are not seconds: "1990 s".
    if (key == "s" && number.size() == 4 && util::all_digits(number) && number.back() == '0') {
        return std::nullopt;
    }

    // "5 million km".
    if (util::contains_white_space(number)) {
        const auto words = util::split_white_space(number);
        const std::string last = util::to_lower(words.back());
        if (std::find(SCALE_WORDS.begin(), SCALE_WORDS.end(), last) != SCALE_WORDS.end()) {
            // The offset is a pointer difference, which is valid only because the words are views
            // into number. For "5 million" it leaves "5" before the scale word.
            const std::string_view before = util::trim_end(
                number.substr(0, static_cast<std::size_t>(words.back().data() - number.data())));
            if (auto count = and_words(util::remove_char(before, ','))) {
                // A scaled count always takes the plural: "1 million km" gives "one million
                // kilometers". If the part before the scale word is not a plain whole number, the
                // checks below reject the text because of its space.
                return *count + " " + last + " " + std::string(unit.plural);
            }
        }
    }

    const bool negative = !number.empty() && number.front() == '-';
    // The sign is removed before the digit check and spoken as "minus", so "-1 °C" gives "minus
    // one degree Celsius".
    if (negative) number = util::trim(number.substr(1));
    const std::string digits = util::remove_char(number, ',');
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (!util::is_digit(c) && c != '.') return std::nullopt;
    }
    const std::string sign = negative ? "minus " : "";

    if (const std::size_t dot = digits.find('.'); dot != std::string::npos) {
        const std::string_view view = digits;
        const std::string_view integer = view.substr(0, dot);
        const std::string_view fraction = view.substr(dot + 1);
        // Exactly two parts, and digits after the point.
        if (fraction.empty() || fraction.find('.') != std::string_view::npos) return std::nullopt;
        std::int64_t whole = 0;
        // A missing whole part counts as zero, so ".5 kg" gives "zero point five kilograms".
        if (!integer.empty()) {
            const auto value = util::parse_i64(integer);
            if (!value) return std::nullopt;
            whole = *value;
        }
        // The cast cannot meet a negative value, since only digits and points passed the loop
        // above. Decimals take the plural even for "1.0 km".
        return sign + number_to_words_and(static_cast<u128>(whole)) + " point " +
               spell_digits(fraction) + " " + std::string(unit.plural);
    }

    const auto value = util::parse_u128(digits);
    if (!value || !fits_number_words_and(*value)) return std::nullopt;
    // Only a count of exactly 1 is singular; zero takes the plural. "1,250 kg" gives "one thousand
    // two hundred and fifty kilograms".
    return sign + number_to_words_and(*value) + " " +
           std::string(*value == 1 ? unit.singular : unit.plural);
}

bool is_single_letter(std::string_view key) { return key.size() == 1 && util::is_letter(key[0]); }

// C. A number and a unit from the table.
std::optional<std::string> parse_number_unit(std::string_view text) {
    std::vector<std::pair<std::string_view, const UnitInfo*>> candidates;
    for (const auto& [key, info] : units()) {
        // The size test leaves at least one character before the unit, which the next line reads.
        if (text.size() <= key.size() || !text.ends_with(key)) continue;
        const char before = text[text.size() - key.size() - 1];
        // A single letter needs a space before it, so "5 m" is a measure and "5m" is not. "%" is
        // not a letter, so "5%" is accepted.
        if (before == ' ' || (!is_single_letter(key) && util::is_digit(before))) {
            candidates.emplace_back(key, &info);
        }
    }
    // The map has no fixed order, so sorting makes the result predictable: for "5 sq km" the key
    // "sq km" is tried before "km". Two different keys of equal length cannot both end the same
    // text, so no ties arise.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [key, info] : candidates) {
        const std::string_view number = util::trim(text.substr(0, text.size() - key.size()));
        if (number.empty()) continue;
        if (auto words = read_quantity(key, number, *info)) return words;
    }
    return std::nullopt;
}

}  // namespace

bool may_end_measure(std::string_view last_word) {
    if (units().contains(last_word)) return true;
    if (std::any_of(DIMENSION_UNITS.begin(), DIMENSION_UNITS.end(),
                    [&](const auto& row) { return row.first == last_word; })) {
        return true;
    }
    // A unit of more than one letter may follow a digit directly.
    for (std::size_t i = 1; i < last_word.size(); ++i) {
        // Each place after a digit is tried as the start of a unit: "1.5kg" fails with ".5kg" and
        // succeeds with "kg". The single-letter rule must stay the same as in parse_number_unit,
        // or the two would disagree on words like "5m".
        if (!util::is_digit(last_word[i - 1])) continue;
        const std::string_view key = last_word.substr(i);
        if (!is_single_letter(key) && units().contains(key)) return true;
    }
    return false;
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view text = util::trim(span);
    if (text.empty()) return std::nullopt;
    if (auto words = parse_joined_unit(text)) return words;
    if (auto words = parse_dimensions(text)) return words;
    if (auto words = parse_number_unit(text)) return words;

    // D. A rate with a unit after "/": "100 kg/m", "5/km".
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // Only the first slash divides the text, and all that follows must be one key. Units with
    // their own slash, such as "km/h", were already tried as whole keys above.
    const auto unit = units().find(util::trim(text.substr(slash + 1)));
    if (unit == units().end()) return std::nullopt;
    const std::string_view left = util::trim(text.substr(0, slash));
    // The left side holds no slash, so this recursion goes one level deep at most. "100 kg/m"
    // gives "one hundred kilograms per meter"; in "5/km" the left side is a bare number, which
    // and_words reads instead.
    auto words = parse(left);
    if (!words) words = and_words(util::remove_char(left, ','));
    if (!words) return std::nullopt;
    return *words + " per " + std::string(unit->second.singular);
}

}  // namespace textnorm::tn::en::measure
