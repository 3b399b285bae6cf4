// Reads arbitrary bytes as Spanish text for the Kokoro Spanish front end: the
// grammar normaliser, then the G2P with and without a small lexicon. The G2P
// never fails and never emits bytes that are not UTF-8.
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <string_view>

#include "nimbrel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"
#include "nimbrel/TTS/Shared/NemoTextNormalizer.hpp"
#include "platform/Foundation/Utf8.hpp"
#include "nimbrel/fuzz/GrammarsLoaded.hpp"

namespace {

nimbrel::KokoroAneLexicon makeLexicon() {
    nimbrel::KokoroAneLexicon lexicon;
    lexicon.lower = {
        {"hola", "ˈola"},   {"mundo", "mˈundo"}, {"el", "ˈel"},       {"niño", "nˈiɲo"}, {"ciudad", "θjuðˈað"},
        {"un", "ˈun"},      {"cien", "θjˈen"},   {"dos", "dˈos"},     {"tres", "tɾˈes"}, {"años", "ˈaɲos"},
        {"rápidamente", "rˌapiðamˈente"},        {"guerra", "ɡˈera"}, {"pingüino", "piŋɡwˈino"},
    };
    lexicon.caseSensitive = {{"Madrid", "maðɾˈið"}, {"ONU", "ˈonu"}};
    return lexicon;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nimbrel::fuzzing::loadGrammars(nimbrel::NemoTextNormalizer::Language::spanish);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const nimbrel::KokoroAneLexicon lexicon = makeLexicon();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string normalized =
        nimbrel::NemoTextNormalizer::normalize(text, nimbrel::NemoTextNormalizer::Language::spanish);
    if (!orvanta::platform::isValidUtf8(nimbrel::SpanishG2P::phonemize(text, nimbrel::KokoroAneLexicon::empty))) {
        std::abort();
    }
    if (!orvanta::platform::isValidUtf8(nimbrel::SpanishG2P::phonemize(normalized, lexicon))) std::abort();
    return 0;
}
