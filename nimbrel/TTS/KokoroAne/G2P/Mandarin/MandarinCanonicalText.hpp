#pragma once

#include <string>
#include <string_view>
#include <vector>

// Text helpers of the g2pW side of the Mandarin front end: characters are
// extended grapheme clusters and keys compare by canonical equivalence.
namespace nimbrel::mandarintext {

// The characters of UTF-8 text, in order.
std::vector<std::string> characters(std::string_view text);

// The canonical (NFC) form used as a dictionary key; text that is already in
// that form comes back unchanged without a copy through ICU.
std::string canonicalKey(std::string_view text);

}  // namespace nimbrel::mandarintext
