#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace textnorm::tn::en::telephone {

// The digit groups of a telephone number, in order; space, "(", ")", "-" and
// "." end a group, other characters are ignored.
std::vector<std::string> split_phone_groups(std::string_view text);

// The digits of a group as digit words ("five five five").
std::string spell_digit_group(std::string_view group);

// "(555) 123-4567", "+1 555 123 4567", "1-800-FLOWERS".
std::optional<std::string> parse(std::string_view span);

}  // namespace textnorm::tn::en::telephone
