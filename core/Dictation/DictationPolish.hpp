#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/Dictation/Glossary.hpp"
#include "core/LLM/LLMRequest.hpp"
#include "core/Settings/DictationMode.hpp"

// The language-model rewrite of a dictation, and the clean-up of a plain-text
// model answer that other features reuse. Pure functions.
namespace orvanta::DictationPolish {

// The rewrite request for `mode` (`raw` and `clean` ask for punctuation
// fixes only): one system block with the instruction, the rules and the
// glossary's spellings; the first 6000 characters of `text` between
// "<dictée>" tags; 900 output tokens.
LLMRequest request(DictationMode mode, std::string_view text, const std::vector<GlossaryPair>& glossary,
                   std::string_view model);

// The answer trimmed, without code fences, and without one pair of outer
// straight double quotes or guillemets.
std::string tidy(std::string_view answer);

}  // namespace orvanta::DictationPolish
