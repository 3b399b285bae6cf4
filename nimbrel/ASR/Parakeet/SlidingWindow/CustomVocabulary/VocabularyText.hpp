#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The Unicode facilities the vocabulary code compares and cleans texts with
// (ICU underneath). Texts are UTF-8; invalid sequences read as U+FFFD.
namespace nimbrel::vocabularytext {

// Full Unicode lower-case mapping, root locale.
std::string lowercased(std::string_view text);
std::string nfkc(std::string_view text);
std::string nfc(std::string_view text);
// Canonical decomposition without the combining marks, recomposed: "Café" gives "Cafe".
std::string foldingDiacritics(std::string_view text);

// User-perceived characters (extended grapheme clusters), as views into `text`.
std::vector<std::string_view> graphemes(std::string_view text);
std::size_t graphemeCount(std::string_view text);

// The first scalar of a text (U+FFFD for invalid UTF-8, 0 for an empty text).
char32_t firstScalar(std::string_view text);
std::u32string scalars(std::string_view text);
void appendScalar(std::string& out, char32_t scalar);

bool isControlOrFormat(char32_t scalar);  // categories Cc and Cf
bool isWhiteSpace(char32_t scalar);       // the White_Space property, line breaks included
bool isLineBreak(char32_t scalar);        // U+000A-U+000D, U+0085, U+2028, U+2029
bool isSpaceSeparator(char32_t scalar);   // category Zs
bool isLetterOrMark(char32_t scalar);     // categories L and M
bool isDecimalDigit(char32_t scalar);     // category Nd
bool isAlphabetic(char32_t scalar);       // the Alphabetic property
bool hasNumericType(char32_t scalar);     // any Unicode numeric type
bool isUppercase(char32_t scalar);        // the Uppercase property

}  // namespace nimbrel::vocabularytext
