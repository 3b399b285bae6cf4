#pragma once

// Spoken quantities with units: "five kilometers per hour" is written 5 km/h.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace textnorm::itn::en::measure {

std::optional<std::string> parse(std::string_view span);

// Whether a span this class rewrites may hold the word (lower case), besides
// the number words every such class reads (cardinal::is_number_word).
bool takes_word(std::string_view lower_word);

// Number words followed by unit words, as (written signed number, unit symbol).
std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view lower);

// The symbol of one unit expression ("kilometers", "watt hour").
std::optional<std::string> get_unit_symbol(std::string_view words);

// The ordered unit table: spoken key (with one leading space), symbol.
std::span<const std::pair<std::string_view, std::string_view>> get_unit_mappings();

}  // namespace textnorm::itn::en::measure
