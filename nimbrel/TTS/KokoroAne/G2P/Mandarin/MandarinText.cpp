/*
 * Passes character splitting and composition to the shared text helpers, and joins ranges of
 * characters for lookup.
 */
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"

#include "nimbrel/TTS/Shared/TextCharacters.hpp"

namespace nimbrel {

std::vector<std::string> mandarinCharacters(std::string_view text) { return characterStrings(text); }

std::string mandarinCanonical(std::string_view text) { return composedText(text); }

std::string mandarinCanonicalJoin(const std::vector<std::string>& characters, std::size_t from, std::size_t count) {
    std::string joined;
    // A range past the end is cut short.
    for (std::size_t k = from; k < from + count && k < characters.size(); ++k) joined += characters[k];
    // Composed after joining, since a mark may combine across pieces.
    return mandarinCanonical(joined);
}

}  // namespace nimbrel
