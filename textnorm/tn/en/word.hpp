#pragma once

// A single written token mixing letters, digits and symbols, spelled out
// ("abc123" is said abc one two three, "a&b" a and b).

#include <optional>
#include <string>
#include <string_view>

namespace textnorm::tn::en::word {

std::optional<std::string> parse(std::string_view span);

}  // namespace textnorm::tn::en::word
