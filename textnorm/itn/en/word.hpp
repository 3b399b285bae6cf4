#pragma once

// Spelled letters before a number ("b two" is written b2), and a number word
// with trailing punctuation ("twenty," is written 20,). Whole-text only.

#include <optional>
#include <string>
#include <string_view>

namespace textnorm::itn::en::word {

std::optional<std::string> parse(std::string_view span);

}  // namespace textnorm::itn::en::word
