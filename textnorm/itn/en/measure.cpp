/*
 * Splits a quantity into number words and unit words, then joins the written number to a unit
 * symbol. parse tries the forms with "per" first and falls back to parse_number_and_unit, which
 * peels the unit off the end of the text and hands what is left to read_number. Both look units up
 * in the same two tables, directly or through get_unit_symbol. takes_word builds its word set from
 * those tables too, so a new row there also admits its words. The text helpers match lower-case
 * words, which parse prepares and other callers must supply.
 */
#include "itn/en/measure.hpp"

#include <unordered_set>

#include "itn/en/cardinal.hpp"
#include "itn/en/decimal.hpp"
#include "text.hpp"

namespace textnorm::itn::en::measure {

namespace {

// Order matters: the first matching row wins ("kilo watt hours" before "watt hours").
constexpr std::pair<std::string_view, std::string_view> UNITS[] = {
    {" kilo watt hours", "kWh"},
    {" giga watt hours", "gWh"},
    {" mega watt hours", "MWh"},
    {" watt hours", "Wh"},
    {" kilograms force", "kgf"},
    {" astronomical units", "au"},
    {" miles per hour", "mph"},
    {" kilometers per hour", "km/h"},
    {" square kilometers", "km²"},
    {" square kilometer", "km²"},
    {" square meters", "m²"},
    {" square meter", "m²"},
    {" square feet", "sq ft"},
    {" square foot", "sq ft"},
    {" square miles", "sq mi"},
    {" square mile", "sq mi"},
    {" cubic meters", "m³"},
    {" cubic meter", "m³"},
    {" cubic deci meters", "dm³"},
    {" cubic decimeters", "dm³"},
    {" peta bytes", "pb"},
    {" petabytes", "pb"},
    {" giga bytes", "gb"},
    {" gigabytes", "gb"},
    {" mega bytes", "mb"},
    {" megabytes", "mb"},
    {" kilo bytes", "kb"},
    {" kilobytes", "kb"},
    {" kilobits", "kb"},
    {" bytes", "b"},
    {" megawatts", "mW"},
    {" megawatt", "mW"},
    {" kilowatts", "kW"},
    {" kilowatt", "kW"},
    {" gigawatts", "gW"},
    {" watts", "W"},
    {" watt", "W"},
    {" horsepower", "hp"},
    {" gigabits per second", "gbps"},
    {" gigabit per second", "gbps"},
    {" megabits per second", "mbps"},
    {" megabit per second", "mbps"},
    {" degrees celsius", "°C"},
    {" degree celsius", "°C"},
    {" degrees fahrenheit", "°F"},
    {" degree fahrenheit", "°F"},
    {" kelvin", "K"},
    {" megahertz", "mhz"},
    {" kilohertz", "khz"},
    {" hertz", "hz"},
    {" milli volt", "mv"},
    {" millivolts", "mv"},
    {" volts", "v"},
    {" volt", "v"},
    {" mega siemens", "ms"},
    {" micrometers", "μm"},
    {" micrometer", "μm"},
    {" nanometers", "nm"},
    {" nanometer", "nm"},
    {" millimeters", "mm"},
    {" millimeter", "mm"},
    {" centimeters", "cm"},
    {" centimeter", "cm"},
    {" kilometers", "km"},
    {" kilometer", "km"},
    {" meters", "m"},
    {" meter", "m"},
    {" feet", "ft"},
    {" foot", "ft"},
    {" miles", "mi"},
    {" mile", "mi"},
    {" ounces", "oz"},
    {" ounce", "oz"},
    {" kilograms", "kg"},
    {" kilogram", "kg"},
    {" grams", "g"},
    {" gram", "g"},
    {" kilo liters", "kl"},
    {" milliliters", "ml"},
    {" milliliter", "ml"},
    {" liters", "l"},
    {" liter", "l"},
    {" c c", "cc"},
    {" hectares", "ha"},
    {" hectare", "ha"},
    {" hours", "h"},
    {" hour", "h"},
    {" lumens", "lm"},
    {" lumen", "lm"},
    {" percent", "%"},
};

// Unit words known only as a whole word.
constexpr std::pair<std::string_view, std::string_view> EXTRA_WORDS[] = {
    {"foot", "ft"},          {"feet", "ft"},          {"mile", "mi"},           {"miles", "mi"},
    {"hour", "h"},           {"hours", "h"},          {"gram", "g"},            {"grams", "g"},
    {"meter", "m"},          {"meters", "m"},         {"liter", "l"},           {"liters", "l"},
    {"litre", "l"},          {"litres", "l"},         {"second", "s"},          {"seconds", "s"},
    {"minute", "min"},       {"minutes", "min"},      {"hectare", "ha"},        {"hectares", "ha"},
    {"kilogram", "kg"},      {"kilograms", "kg"},     {"kilometer", "km"},      {"kilometers", "km"},
    {"decimeter", "dm"},     {"decimeters", "dm"},    {"deci meter", "dm"},     {"deci meters", "dm"},
    {"nanometer", "nm"},     {"nanometers", "nm"},    {"centimeter", "cm"},     {"centimeters", "cm"},
    {"millimeter", "mm"},    {"millimeters", "mm"},   {"micrometer", "μm"},     {"micrometers", "μm"},
    {"milliliter", "ml"},    {"milliliters", "ml"},
};

// Whole numbers through the cardinal reader, anything with "point" through
// the decimal class.
std::optional<std::string> read_number(std::string_view words) {
    // The "point " test below looks at the very start of the text, so leading spaces have to go
    // first.
    words = text::trim(words);
    if (text::contains(words, " point ") || words.starts_with("point ")) return decimal::parse(words);
    const auto value = cardinal::words_to_number(words);
    if (!value) return std::nullopt;
    return text::to_decimal(*value);
}

}  // namespace

std::span<const std::pair<std::string_view, std::string_view>> get_unit_mappings() { return UNITS; }

// Compares the whole expression, not its end. UNITS is searched first, each key with and without
// its final "s", so "watt hour" matches the " watt hours" row and gives "Wh". EXTRA_WORDS then
// adds names that UNITS lacks, such as "litre" and "second"; its keys must match exactly, which is
// why it lists singular and plural separately.
std::optional<std::string> get_unit_symbol(std::string_view words) {
    const std::string_view word = text::trim(words);
    for (const auto& [key, symbol] : UNITS) {
        const std::string_view k = text::trim(key);
        if (word == k || word == text::trim_end_matches(k, "s")) return std::string(symbol);
    }
    for (const auto& [extra, symbol] : EXTRA_WORDS) {
        if (word == extra) return std::string(symbol);
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view lower) {
    std::string_view rest = lower;
    bool negative = false;
    // The sign is taken off before the unit is looked for and put back on the finished number, so
    // read_number sees only what follows "minus".
    if (rest.size() > 5 && rest.starts_with("minus ")) {
        rest.remove_prefix(6);
        negative = true;
    }
    std::string_view number_words;
    std::string unit;
    if (rest.size() > 14 && rest.ends_with(" miles per hour")) {
        unit = "mph";
        number_words = rest.substr(0, rest.size() - 15);
    } else if (const auto at = rest.rfind(" square "); at != std::string_view::npos) {
        // The eight bytes skipped are " square ", leaving the plain unit name. "ten square meters"
        // gives "m" and so "m²"; feet and miles are written "sq ft" and "sq mi" instead. An
        // unknown unit ends the attempt here, without a try at the suffix table.
        const auto symbol = get_unit_symbol(rest.substr(at + 8));
        if (!symbol) return std::nullopt;
        unit = *symbol == "ft" ? "sq ft" : *symbol == "mi" ? "sq mi" : *symbol + "²";
        number_words = rest.substr(0, at);
    } else if (const auto cubic = rest.rfind(" cubic "); cubic != std::string_view::npos) {
        // Works like the square case with the seven bytes of " cubic ". "two cubic deci meters"
        // finds "deci meters" in EXTRA_WORDS and becomes "dm³".
        const auto symbol = get_unit_symbol(rest.substr(cubic + 7));
        if (!symbol) return std::nullopt;
        unit = *symbol + "³";
        number_words = rest.substr(0, cubic);
    } else {
        bool found = false;
        for (const auto& [key, symbol] : UNITS) {
            // The leading space in each key makes the suffix start at a word boundary: " meters"
            // cannot match the end of "kilometers". It also belongs to the part cut off, so the
            // number words keep no trailing space from it.
            if (!rest.ends_with(key)) continue;
            unit = std::string(symbol);
            number_words = rest.substr(0, rest.size() - key.size());
            found = true;
            break;
        }
        if (!found) return std::nullopt;
    }
    auto number = read_number(number_words);
    if (!number) return std::nullopt;
    return std::make_pair(negative ? "-" + *number : *number, unit);
}

// The set is built once, on the first call. Its views point into the string literals of the
// tables, so they stay valid for the whole run. Multi-word names are split, which is how "per",
// "square" and "cubic" get in, from names such as "miles per hour". Words of decimal numbers are
// left to the decimal class.
bool takes_word(std::string_view lower_word) {
    // Every word of a unit name, also with the plural "s" taken off the name.
    static const std::unordered_set<std::string_view> UNIT_WORDS = [] {
        std::unordered_set<std::string_view> words;
        const auto add = [&](std::string_view name) {
            for (std::string_view w : text::split_white_space(name)) words.insert(w);
        };
        for (const auto& [key, symbol] : UNITS) {
            add(key);
            add(text::trim_end_matches(text::trim(key), "s"));
        }
        for (const auto& [extra, symbol] : EXTRA_WORDS) add(extra);
        return words;
    }();
    return UNIT_WORDS.contains(lower_word) || decimal::takes_word(lower_word);
}

std::optional<std::string> parse(std::string_view span) {
    const std::string lower_owned = text::to_lower(span);
    // Everything below holds views into lower_owned, which therefore has to live until the
    // function returns.
    const std::string_view lower = text::trim(lower_owned);
    std::optional<std::string> result;
    // The suffix is 15 bytes long, the same number that is cut off below. A failed number leaves
    // result empty, and the fallback at the end gets the whole text again; that path can also
    // strip a leading "minus".
    if (lower.size() >= 15 && lower.ends_with(" miles per hour")) {
        if (auto n = read_number(lower.substr(0, lower.size() - 15))) result = *n + " mph";
    } else if (constexpr std::string_view kgf = " kilograms force per square centimeter";
               lower.size() >= kgf.size() && lower.ends_with(kgf)) {
        // This phrase has its own branch because the general " per square " branch expects nothing
        // but a number on its left, and here the unit "kilograms force" stands there.
        if (auto n = read_number(lower.substr(0, lower.size() - kgf.size()))) result = *n + " kgf/cm²";
    } else if (auto sq = text::split_once(lower, " per square ")) {
        // Reads a bare count per area: "five per square meter" has 5 on the left and "m" on the
        // right, giving "5 /m²". This test and the cubic one come before plain " per ", which
        // would match the same text.
        auto n = read_number(sq->first);
        auto symbol = get_unit_symbol(sq->second);
        if (n && symbol) result = *n + " /" + *symbol + "²";
    } else if (auto cu = text::split_once(lower, " per cubic ")) {
        auto n = read_number(cu->first);
        auto symbol = get_unit_symbol(cu->second);
        if (n && symbol) result = *n + " /" + *symbol + "³";
    } else if (auto per = text::split_once(lower, " per ")) {
        // Here the left side must carry its own unit. "five kilometers per hour" splits into "five
        // kilometers", read as 5 and "km", and "hour", read as "h", which gives "5 km/h".
        auto first = parse_number_and_unit(per->first);
        auto symbol = get_unit_symbol(per->second);
        if (first && symbol) result = first->first + " " + first->second + "/" + *symbol;
    }
    if (result) return result;
    // Reached by spans without "per" and by those whose "per" branch could not read one of its
    // sides.
    if (auto whole = parse_number_and_unit(lower)) return whole->first + " " + whole->second;
    return std::nullopt;
}

}  // namespace textnorm::itn::en::measure
