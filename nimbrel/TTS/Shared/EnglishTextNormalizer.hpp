#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::EnglishTextNormalizer {

// Turns written English into speakable words before phonemisation: roman
// list markers ("(ii)", "II. "), then roman numerals after names and
// numbering words and abbreviations (EnglishWordForms), then the forms whose
// symbols the grammar leaves glued (money, percentages, degrees, units,
// telephone numbers, dates, ranges: EnglishWrittenForms), then the grammar
// normaliser of the text normalisation engine, then fixed rules for clock
// times with a.m./p.m., decades, decimals, ordinals, leading zeros, years and
// cardinals on what the engine left as written (all of it when it read
// nothing). Dots trailing off before a lower-case word ("land... let") are
// a comma's pause, not the sentence's end.
// Numbers inside larger tokens (3.5.1, 5G, 10:30) are left to the engine;
// one grouped by thousands separators that it left (past the billions) is
// read whole. E-mail and web addresses are read mark by mark first
// (EnglishAddresses). Never fails: text no rule touches comes back unchanged.
// Bytes that are not UTF-8 are read as U+FFFD, so none reach the output;
// `unreadWords`, when given, receives U+FFFD once when the text holds it (a
// voice cannot say it), and nothing otherwise. Any thread may call it.
std::string normalizeForFrontend(std::string_view text, std::vector<std::string>* unreadWords = nullptr);

namespace detail {
// The fixed rules alone, as run after the engine; the
// engine rewrites most numbers itself, so tests reach the rules here.
std::string spellNumericForms(std::string_view text);
}  // namespace detail

}  // namespace nimbrel::EnglishTextNormalizer
