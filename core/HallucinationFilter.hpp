#pragma once

#include <string_view>

namespace orvanta::HallucinationFilter {

// True for the phantom texts speech recognisers produce on silence, music or
// noise: blank or punctuation-only text, bracketed sound tags ("[Musique]",
// "(rires)"), anything with "♪", subtitle credits and sign-offs, and one or
// two words repeated six times or more.
bool isHallucination(std::string_view text);

}  // namespace orvanta::HallucinationFilter
