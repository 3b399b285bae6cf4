#pragma once

#include <string>
#include <string_view>

// The language model writes mathematics in LaTeX; the interface renders it,
// and speech needs it back as plain text.
namespace orvanta::MathStyle {

// Writing-style instructions added to the system prompt (six lines, no final line break).
extern const std::string_view promptBlock;

// Whether the text holds LaTeX math worth rendering: \( … \), \[ … \], $$, or a
// $…$ pair around something mathematical (so a price in dollars does not count).
bool containsMath(std::string_view text);

// LaTeX turned into readable Unicode text: delimiters dropped, common commands
// replaced by their symbols, simple fractions and roots rewritten, braces removed.
std::string plain(std::string_view text);

}  // namespace orvanta::MathStyle
