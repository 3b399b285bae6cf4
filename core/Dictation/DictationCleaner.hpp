#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/Dictation/Glossary.hpp"

// Turns a raw dictated transcript into text ready to be typed: spoken
// commands become punctuation and line breaks, hesitations and stuttered
// small words go, the glossary fixes spellings, spacing is repaired,
// sentences start with a capital and a longer text ends with a period.
namespace orvanta::DictationCleaner {

// The words whose immediate repetition counts as a stutter (lower case).
bool isRepeatable(std::string_view lowerCaseWord);

std::string clean(std::string_view text, const std::vector<GlossaryPair>& glossary);

}  // namespace orvanta::DictationCleaner
