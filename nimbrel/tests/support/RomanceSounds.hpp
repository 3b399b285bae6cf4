#pragma once

// How French and Spanish text sounds on the program's path: the front end's
// own rewriting, the text normaliser, then the front end with no lexicon
// (French spelling by rules alone); phoneme letters only, as the checks
// against espeak-ng compare them.

#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"
#include "nimbrel/TTS/Shared/NemoTextNormalizer.hpp"
#include "nimbrel/tests/support/EspeakReference.hpp"

namespace nimbrel::testing {

inline FrenchG2P& frenchByRules() {
    static FrenchG2P g2p(KokoroAneLexicon{}, [](const std::string& word) { return FrenchPhonology::spellingIpa(word); });
    return g2p;
}

// Phoneme letters only: no stress, length, blanks or marks; for Spanish the
// diphthong letters written out, as the reference writes them.
inline std::string frenchLetters(std::string_view phonemes) {
    return kokoroText::utf8(comparablePhonemes(kokoroText::scalars(phonemes)));
}
inline std::string spanishLetters(std::string_view phonemes) {
    return kokoroText::utf8(comparableSpanishPhonemes(kokoroText::scalars(phonemes)));
}

inline std::string frenchSound(const std::string& input, std::vector<std::string>* unread = nullptr) {
    namespace NTN = NemoTextNormalizer;
    const std::string normalized = NTN::normalize(FrenchPhonology::forNormalizer(input), NTN::Language::french);
    return frenchLetters(frenchByRules().phonemize(normalized, unread));
}

inline std::string spanishSound(const std::string& input, std::vector<std::string>* unread = nullptr) {
    namespace NTN = NemoTextNormalizer;
    const std::string normalized = NTN::normalize(SpanishG2P::forNormalizer(input), NTN::Language::spanish);
    return spanishLetters(SpanishG2P::phonemize(normalized, KokoroAneLexicon::empty, unread));
}

}  // namespace nimbrel::testing
