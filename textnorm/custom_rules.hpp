#pragma once

// Process-wide custom spoken-to-written rules: a spoken phrase (matched on
// the whole span, whatever its letter case) and the text that replaces it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace textnorm::custom_rules {

// Adds a rule, or replaces the written form of the rule with the same key.
void add_rule(std::string_view spoken, std::string_view written);
// Removes every rule with that key; true when one was removed.
bool remove_rule(std::string_view spoken);
void clear_rules();
std::size_t rule_count();

// The most words any key has: a longer span matches no rule.
std::size_t max_key_words();

// The class entry: the written form of the first rule whose key equals the
// lower-cased, trimmed span.
std::optional<std::string> parse(std::string_view span);

}  // namespace textnorm::custom_rules
