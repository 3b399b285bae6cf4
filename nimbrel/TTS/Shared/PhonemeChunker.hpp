#pragma once

#include <set>
#include <string>
#include <vector>

namespace nimbrel {

// Cuts a long phoneme (or text) string into pieces an acoustic model accepts,
// preferring to end each piece at a blank or a punctuation mark.
struct PhonemeChunker {
    // Characters (UTF-8, one character each) after which a piece may end.
    static const std::set<std::string>& defaultBoundaryPunctuation();

    // Lengths count Unicode scalars when `countsUnicodeScalars`, else characters
    // (extended grapheme clusters). `maxLength` must be at least 1.
    static std::vector<std::string> chunk(const std::string& text, int maxLength,
                                          const std::set<std::string>& boundaryPunctuation = defaultBoundaryPunctuation(),
                                          bool countsUnicodeScalars = false);
};

}  // namespace nimbrel
