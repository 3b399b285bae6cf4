#pragma once

// Spoken e-mail and web addresses: "john dot smith at mail dot example" is
// written john.smith@mail.example.

#include <optional>
#include <string>
#include <string_view>

namespace textnorm::itn::en::electronic {

std::optional<std::string> parse(std::string_view span);

// The words of a domain or address part written out, keeping their case;
// a stop word ("is", "the"...) ends the address and the rest is kept as said.
std::string parse_domain_part_with_case(std::string_view words);

}  // namespace textnorm::itn::en::electronic
