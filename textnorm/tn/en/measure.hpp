#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace textnorm::tn::en::measure {

// The words of one unit.
struct UnitInfo {
    std::string_view singular;  // after a count of exactly 1, and in "per" phrases
    std::string_view plural;    // after every other count and every decimal
};

// "5 km", "-1 °C", "2.5-inch", "10x20 m2", "100 kg/m".
std::optional<std::string> parse(std::string_view span);

// Whether a measure may end with this word: a unit ("km"), a dimension unit
// ("m2") or a number with a unit joined to it ("5kg"). Every measure of more
// than one word ends so, unless it is a rate holding "/".
bool may_end_measure(std::string_view last_word);

}  // namespace textnorm::tn::en::measure
