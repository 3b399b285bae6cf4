#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Unicode helpers of the Kokoro language front ends: user-perceived
// characters, composed form, case mapping, character properties and scalar
// arrays. ASCII text takes fast paths.
namespace nimbrel::kokoroText {

// The user-perceived characters (extended grapheme clusters), as views into `text`.
std::vector<std::string_view> characters(std::string_view text);
// Canonical composed form (NFC).
std::string composed(std::string_view text);
// Canonical decomposition (NFD).
std::string decomposed(std::string_view text);
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// Properties of a character, read from its first scalar.
char32_t firstScalar(std::string_view character);
bool isLetter(std::string_view character);
bool isWhitespace(std::string_view character);
bool isNumeric(std::string_view character);
bool isDiacritic(char32_t scalar);

// The phonemes without the stress marks "ˈ" and "ˌ".
std::string withoutStressMarks(std::string_view phonemes);

std::u32string scalars(std::string_view text);
std::string utf8(std::u32string_view scalars);
void appendUtf8(std::string& out, char32_t scalar);

}  // namespace nimbrel::kokoroText
