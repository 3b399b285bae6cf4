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

// What goes between text that ends with `before` and `text` put right after
// it, as a typist would write them: one space, except after white space, a
// line break or an opening bracket or quote, before white space, a line
// break, a closing bracket or quote or the punctuation that follows a word
// (, . … ; : ! ?), and when either side is empty.
std::string_view separatorBetween(std::string_view before, std::string_view text) noexcept;

}  // namespace orvanta::DictationText
