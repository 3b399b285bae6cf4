#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace textnorm::tn::en::address {

// A house number as it is said: 1905 gives "nineteen zero five", 123 "one
// twenty three".
std::string read_house_number(std::uint32_t number);

// A street type as written ("st", "ave"), in lower case. An address holds
// one before its first comma.
bool is_street_type(std::string_view lower_word);

// A United States street address: "123 N Main St, Springfield, IL 62704".
std::optional<std::string> parse(std::string_view span);

}  // namespace textnorm::tn::en::address
