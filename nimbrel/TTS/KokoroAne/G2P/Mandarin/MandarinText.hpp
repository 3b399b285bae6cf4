#pragma once

// Character helpers shared by the Mandarin front end: text is handled as
// user-perceived characters and compared in canonical (NFC) form.

#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// The user-perceived characters of UTF-8 text, each as written.
std::vector<std::string> mandarinCharacters(std::string_view text);

// The canonical composition of UTF-8 text; two canonically equivalent strings
// give the same result. Ill-formed UTF-8 comes back unchanged.
std::string mandarinCanonical(std::string_view text);

// The characters joined in canonical form.
std::string mandarinCanonicalJoin(const std::vector<std::string>& characters, std::size_t from, std::size_t count);

}  // namespace nimbrel
