#pragma once

// Fixed spoken phrases and their written forms ("doctor" is written dr.).

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace textnorm::itn::en::whitelist {

std::optional<std::string> parse(std::string_view span);

// The spoken phrases (lower case): a span this class rewrites holds one of them.
std::span<const std::string_view> spoken_phrases();

}  // namespace textnorm::itn::en::whitelist
