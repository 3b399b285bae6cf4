#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace textnorm::tn::en::math {

// A simple equation: "2 + 2 = 4" gives "two plus two equals four".
std::optional<std::string> parse(std::string_view span);

}  // namespace textnorm::tn::en::math
