#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace textnorm::tn::en::electronic {

// `explicit_address`: the text is an e-mail address or a web address with a
// protocol or "www."; `top_level_label`: the word is the last label of a host.
std::string case_word(std::string_view word, bool explicit_address, bool top_level_label);
std::string render_label(std::string_view label, bool explicit_address, bool top_level_label);
std::string render_remainder(std::string_view text, bool explicit_address);
std::string render_domain_path(std::string_view text, bool explicit_address);
bool is_bare_domain(std::string_view text);
std::string_view digit_word(char c);
std::optional<std::string> parse_email(std::string_view text);

// E-mail and web addresses, bare domains, IPv4 addresses, "yes/no" pairs.
std::optional<std::string> parse(std::string_view span);

}  // namespace textnorm::tn::en::electronic
