#pragma once

#include <set>
#include <string>

namespace nimbrel::EnglishInitialisms {

// Words the English phonemisers always spell letter by letter, before any
// lexicon lookup; compared case-sensitively with a whole word.
const std::set<std::string>& letterNameOverrides();

}  // namespace nimbrel::EnglishInitialisms
