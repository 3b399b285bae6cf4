#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace textnorm::tn::en::fraction {

// One fraction without a whole part ("3/4" gives "three quarters"); with
// `allow_half`, "1/2" gives "a half".
std::optional<std::string> parse_simple(std::string_view text, bool allow_half);

// "3/4", "1 1/2" (mixed numbers), "1 / 2".
std::optional<std::string> parse(std::string_view span);

}  // namespace textnorm::tn::en::fraction
