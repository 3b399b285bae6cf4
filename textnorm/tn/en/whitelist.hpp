#pragma once

// Written abbreviations spoken as words ("Dr." is said doctor), and dotted
// capital initials merged ("U.S.A." is said USA).

#include <optional>
#include <string>
#include <string_view>

namespace textnorm::tn::en::whitelist {

std::optional<std::string> parse(std::string_view span);

std::optional<std::string> merge_initials(std::string_view text);

}  // namespace textnorm::tn::en::whitelist
