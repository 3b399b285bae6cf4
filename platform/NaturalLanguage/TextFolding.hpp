#pragma once

#include <string>
#include <string_view>

// Unicode-aware text helpers over UTF-8 strings (ICU underneath). Invalid
// UTF-8 sequences read as U+FFFD.
namespace orvanta::platform::text {

// Full Unicode lower case under `locale` (an ICU locale id such as "fr_FR";
// empty for the root locale): "RÉUNION" gives "réunion", accents are kept.
std::string lowercased(std::string_view utf8, std::string_view locale = {});

// Case-insensitive form: lower case under `locale`, then full case folding
// ("Straße" and "STRASSE" both give "strasse", the "ﬁ" ligature gives "fi").
// Accents are kept.
std::string foldCase(std::string_view utf8, std::string_view locale = {});

// Case- and diacritic-insensitive form: foldCase, then every non-spacing mark
// is stripped after canonical decomposition and the rest recomposed ("L'Été"
// gives "l'ete", "Ç" gives "c"). Letters without a decomposition keep their
// shape: "Œuvre" gives "œuvre", "ø" stays "ø".
std::string foldCaseAndDiacritics(std::string_view utf8, std::string_view locale = {});

// True for the code points of the letter, mark and number categories.
bool isAlphanumeric(char32_t scalar) noexcept;

// True for Unicode white space, line breaks included (the White_Space property).
bool isWhitespace(char32_t scalar) noexcept;

// `utf8` without the white space and line breaks at both ends.
std::string_view trimmedWhitespace(std::string_view utf8) noexcept;

}  // namespace orvanta::platform::text
