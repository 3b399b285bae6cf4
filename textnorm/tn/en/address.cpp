/*
 * Reads an address from left to right in one pass: house number, optional compass direction,
 * street words up to the first street type, then whatever follows a comma. Commas are made
 * separate tokens first, so the table lookups see bare words. Each stage adds spoken pieces to one
 * list, which is joined at the end, and a span that breaks the expected order gives nothing.
 */
#include "tn/en/address.hpp"

#include <array>
#include <utility>
#include <vector>

#include "tn/en/date.hpp"
#include "tn/en/mod.hpp"
#include "tn/en/ordinal.hpp"

namespace textnorm::tn::en::address {
namespace {

using Row = std::pair<std::string_view, std::string_view>;

// Keys are lower case because parse lower-cases a token before looking it up here.
constexpr std::array<Row, 16> SUFFIX = {{
    {"st", "Street"},   {"ave", "Avenue"},  {"blvd", "Boulevard"}, {"rd", "Road"},
    {"dr", "Drive"},    {"ln", "Lane"},     {"ct", "Court"},       {"sq", "Square"},
    {"pl", "Place"},    {"ter", "Terrace"}, {"cir", "Circle"},     {"way", "Way"},
    {"pkwy", "Parkway"}, {"hwy", "Highway"}, {"expy", "Expressway"}, {"trl", "Trail"},
}};

// Matched in upper case only, and only for the token right after the house number. "NE" is also a
// state key, so position decides: Northeast there, Nebraska after the comma.
constexpr std::array<Row, 8> DIRECTIONAL = {{
    {"N", "North"}, {"S", "South"}, {"E", "East"}, {"W", "West"},
    {"NE", "Northeast"}, {"NW", "Northwest"}, {"SE", "Southeast"}, {"SW", "Southwest"},
}};

// Upper-case keys compared exactly, so the words "in" and "or" after the comma are not taken for
// Indiana and Oregon.
constexpr std::array<Row, 50> STATE = {{
    {"AL", "Alabama"},        {"AK", "Alaska"},         {"AZ", "Arizona"},
    {"AR", "Arkansas"},       {"CA", "California"},     {"CO", "Colorado"},
    {"CT", "Connecticut"},    {"DE", "Delaware"},       {"FL", "Florida"},
    {"GA", "Georgia"},        {"HI", "Hawaii"},         {"ID", "Idaho"},
    {"IL", "Illinois"},       {"IN", "Indiana"},        {"IA", "Iowa"},
    {"KS", "Kansas"},         {"KY", "Kentucky"},       {"LA", "Louisiana"},
    {"ME", "Maine"},          {"MD", "Maryland"},       {"MA", "Massachusetts"},
    {"MI", "Michigan"},       {"MN", "Minnesota"},      {"MS", "Mississippi"},
    {"MO", "Missouri"},       {"MT", "Montana"},        {"NE", "Nebraska"},
    {"NV", "Nevada"},         {"NH", "New Hampshire"},  {"NJ", "New Jersey"},
    {"NM", "New Mexico"},     {"NY", "New York"},       {"NC", "North Carolina"},
    {"ND", "North Dakota"},   {"OH", "Ohio"},           {"OK", "Oklahoma"},
    {"OR", "Oregon"},         {"PA", "Pennsylvania"},   {"RI", "Rhode Island"},
    {"SC", "South Carolina"}, {"SD", "South Dakota"},   {"TN", "Tennessee"},
    {"TX", "Texas"},          {"UT", "Utah"},           {"VT", "Vermont"},
    {"VA", "Virginia"},       {"WA", "Washington"},     {"WV", "West Virginia"},
    {"WI", "Wisconsin"},      {"WY", "Wyoming"},
}};

// An empty view means "not found", so no row may have an empty spoken form. The result points at
// the table's literals and outlives the key.
template <std::size_t N>
std::string_view lookup(const std::array<Row, N>& table, std::string_view key) {
    for (const auto& [written, spoken] : table) {
        if (written == key) return spoken;
    }
    return {};
}

}  // namespace

// Borrows the year reading, which splits off the last two digits, and swaps the whole word "oh"
// for "zero": 405 goes from "four oh five" to "four zero five".
std::string read_house_number(std::uint32_t number) {
    const std::string year = date::verbalize_year(number);
    std::vector<std::string> words;
    for (std::string_view word : util::split_white_space(year)) {
        words.emplace_back(word == "oh" ? "zero" : word);
    }
    return util::join(words, " ");
}

bool is_street_type(std::string_view lower_word) { return !lookup(SUFFIX, lower_word).empty(); }

std::optional<std::string> parse(std::string_view span) {
    const std::string_view text = util::trim(span);
    if (text.empty() || !util::is_alnum(text.back())) return std::nullopt;

    // Padding the commas turns "St,Springfield" into three tokens, the comma being one of them.
    const std::string spaced = util::replace_all(text, ",", " , ");
    const auto tokens = util::split_white_space(spaced);
    if (tokens.size() < 2) return std::nullopt;

    const auto number = util::parse_u32(tokens[0]);
    if (!number) return std::nullopt;
    std::vector<std::string> pieces{read_house_number(*number)};

    std::size_t i = 1;
    if (const std::string_view direction = lookup(DIRECTIONAL, tokens[1]); !direction.empty()) {
        pieces.emplace_back(direction);
        i = 2;
    }

    bool street_type = false;
    // The increment still runs after the street type is found, so the loop leaves `i` on the token
    // behind it.
    for (; i < tokens.size() && !street_type; ++i) {
        const std::string_view token = tokens[i];
        if (token == ",") return std::nullopt;
        if (const std::string_view type = lookup(SUFFIX, util::to_lower(token)); !type.empty()) {
            pieces.emplace_back(type);
            street_type = true;
        } else if (auto ordinal_words = ordinal::parse(token)) {
            pieces.push_back(std::move(*ordinal_words));
        } else {
            pieces.emplace_back(token);
        }
    }
    // Without a street type, text such as "123 Main" is not accepted as an address.
    if (!street_type) return std::nullopt;

    if (i < tokens.size()) {
        // Only a comma may follow the street type, so "123 Main St Springfield" gives nothing.
        if (tokens[i] != ",") return std::nullopt;
        // Starts on the comma itself, which falls through to the last branch and is kept as a
        // piece.
        for (; i < tokens.size(); ++i) {
            const std::string_view token = tokens[i];
            if (const std::string_view state = lookup(STATE, token); !state.empty()) {
                pieces.emplace_back(state);
            } else if (token.size() == 5 && util::all_digits(token)) {
                pieces.push_back(spell_digits(token));
            } else {
                pieces.emplace_back(token);
            }
        }
    }

    std::string out;
    for (const std::string& piece : pieces) {
        // No space goes before a comma, so "Street", "," and "Springfield" join as "Street,
        // Springfield".
        if (!out.empty() && piece != ",") out.push_back(' ');
        out += piece;
    }
    return out;
}

}  // namespace textnorm::tn::en::address
