#pragma once

// Fixed spoken phrases and their written forms ("doctor" is written dr.).

#include <optional>
#include <string>
#include <string_view>

namespace textnorm::itn::en::whitelist {

std::optional<std::string> parse(std::string_view span);

}  // namespace textnorm::itn::en::whitelist
