#pragma once

#include <string_view>

// Character classes shared by the dictation text rules. "White space" there
// means the Unicode space separators (no-break spaces included) and the tab;
// line breaks are kept apart so a rule can trim one without the other.
namespace orvanta::DictationText {

bool isWhiteSpace(char32_t scalar) noexcept;

// U+000A to U+000D, U+0085, U+2028 and U+2029.
bool isLineBreak(char32_t scalar) noexcept;

// `text` without white space (but with its line breaks) at both ends.
std::string_view trimWhiteSpace(std::string_view text) noexcept;

}  // namespace orvanta::DictationText
