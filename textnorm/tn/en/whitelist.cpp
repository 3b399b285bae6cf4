/*
 * Turns a written abbreviation into its spoken form. The trimmed span is first looked up whole in
 * a fixed table, and if it isn't there it is tried as a series of single capital initials; a span
 * that fits neither gives no result.
 */
#include "tn/en/whitelist.hpp"

#include <unordered_map>
#include <vector>

#include "text.hpp"

namespace textnorm::tn::en::whitelist {

namespace {

// Built on the first call and then shared. Keys and values are views of string literals, which
// last for the whole program. Matching is exact in case and dots: "Prof." is found, "Prof" and
// "prof." are not.
const std::unordered_map<std::string_view, std::string_view>& WHITELIST() {
    static const std::unordered_map<std::string_view, std::string_view> table = {
        {"Dr.", "doctor"},       {"Dr", "doctor"},         {"Mrs.", "misses"},       {"Mrs", "misses"},
        {"Mr.", "mister"},       {"Mr", "mister"},         {"Ms.", "miss"},          {"Ms", "miss"},
        {"St.", "saint"},        {"St", "saint"},          {"Prof.", "professor"},   {"Jr.", "junior"},
        {"Sr.", "senior"},       {"Gen.", "general"},      {"Gov.", "governor"},     {"Sgt.", "sergeant"},
        {"Capt.", "captain"},    {"Lt.", "lieutenant"},    {"Rev.", "reverend"},     {"e.g.", "for example"},
        {"i.e.", "that is"},     {"etc.", "et cetera"},    {"vs.", "versus"},        {"vs", "versus"},
        {"ft.", "feet"},         {"in.", "inches"},        {"oz.", "ounces"},        {"lb.", "pounds"},
        {"lbs.", "pounds"},      {"Ave.", "avenue"},       {"Blvd.", "boulevard"},   {"Dept.", "department"},
        {"Inc.", "incorporated"}, {"Corp.", "corporation"}, {"Ltd.", "limited"},     {"Co.", "company"},
        {"No.", "number"},       {"approx.", "approximately"}, {"tv", "TV"},         {"ssn", "SSN"},
        {"401(k)", "four oh one k"},
    };
    return table;
}

}  // namespace

std::optional<std::string> merge_initials(std::string_view text) {
    // At least one dot is required, so "A B" is not merged. The parameter doesn't hide the `text`
    // namespace, because lookup before `::` ignores variables.
    if (!text::contains(text, ".")) return std::nullopt;
    std::string letters;
    std::size_t pieces = 0;
    std::size_t start = 0;
    // Runs one step past the last character so that a final initial without a dot is also handled,
    // as in "U.S.A".
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '.' && text[i] != ' ') continue;
        const std::string_view piece = text.substr(start, i - start);
        start = i + 1;
        // Neighbouring separators leave empty pieces, so "J. R." still gives "JR".
        if (piece.empty()) continue;
        if (piece.size() != 1 || !text::is_ascii_upper(piece[0])) return std::nullopt;
        letters += piece;
        ++pieces;
    }
    // A single initial such as "A." is left alone.
    if (pieces < 2) return std::nullopt;
    return letters;
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view trimmed = text::trim(span);
    if (const auto it = WHITELIST().find(trimmed); it != WHITELIST().end()) return std::string(it->second);
    return merge_initials(trimmed);
}

}  // namespace textnorm::tn::en::whitelist
