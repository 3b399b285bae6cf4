#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

class TextRegex;

// Raw English text to the form the Orbenne G2P reads: typographic and
// full-width punctuation folded to ASCII marks, common abbreviations
// expanded, e-mail and web addresses read mark by mark ("at", "dot",
// "slash"), and numbers, money, fractions, decimals, percentages and
// ordinals spelled out. Output is for the G2P's tokenizer, not for display:
// number words carry spaces on both sides. Pure; any thread may call it.
namespace OrbenneEnglishNormalizer {

// mapPunctuations, then expandAbbreviations, then normalizeNumbers. Bytes
// that are not UTF-8 are read as U+FFFD, so none reach the output;
// `unreadWords`, when given, receives U+FFFD once when the output holds it
// (a voice cannot say it), and nothing otherwise.
std::string normalize(std::string_view text, std::vector<std::string>* unreadWords = nullptr);

std::string mapPunctuations(std::string_view text);
std::string expandAbbreviations(std::string_view text);
std::string normalizeNumbers(std::string_view text);

// Every match of `regex` replaced by `transform` of its groups (group 0 the
// whole match, a group that took no part empty).
std::string replace(const TextRegex& regex, std::string_view text,
                    const std::function<std::string(const std::vector<std::string_view>&)>& transform);

// The amount after "$" (digits with "." and ","), as digits and units.
std::string expandDollars(std::string_view text);
std::string expandFraction(std::int64_t numerator, std::int64_t denominator);
// Words with spaces around; four-digit numbers from 1001 to 2999 read as years.
std::string expandNumber(std::int64_t n);
std::string cardinalWords(std::int64_t n);
// "21st" to "twenty-first"; a token without a leading number comes back unchanged.
std::string ordinalWords(std::string_view token);
// "twenty-one" to "twenty-first".
std::string ordinalize(std::string_view words);

}  // namespace OrbenneEnglishNormalizer

}  // namespace nimbrel
