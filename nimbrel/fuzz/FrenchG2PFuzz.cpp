// Reads arbitrary bytes as French text for the Kokoro French front end: the
// grammar normaliser, then the G2P over a small lexicon with the spelling
// rules as its fallback, failing for some words. Only the fallback's error may
// escape, the answer cache stays within its bound, no word the rules can read
// is reported unread and no byte that is not UTF-8 is emitted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "nimbrel/TTS/Shared/NemoTextNormalizer.hpp"
#include "platform/Foundation/Utf8.hpp"
#include "nimbrel/fuzz/GrammarsLoaded.hpp"

namespace {

constexpr std::size_t cacheCapacity = 8;

struct FallbackFailed : std::runtime_error {
    FallbackFailed() : std::runtime_error("fallback failed") {}
};

nimbrel::KokoroAneLexicon makeLexicon() {
    nimbrel::KokoroAneLexicon lexicon;
    lexicon.lower = {
        {"les", "lˈe"},     {"amis", "amˈi"},   {"un", "ˈœ̃"},       {"ami", "amˈi"},    {"bonjour", "bɔ̃ʒˈuʁ"},
        {"monde", "mˈɔ̃d"},  {"est", "ˈɛ"},      {"il", "ˈil"},      {"elle", "ˈɛl"},    {"petit", "pətˈi"},
        {"enfant", "ɑ̃fˈɑ̃"}, {"deux", "dˈø"},    {"trois", "tʁwˈa"}, {"neuf", "nˈœf"},   {"ans", "ˈɑ̃"},
        {"héros", "eʁˈo"},  {"haricot", "aʁikˈo"}, {"l'", "l"},     {"aujourd'hui", "oʒuʁdɥˈi"},
        {"très", "tʁˈɛ"},   {"grand", "ɡʁˈɑ̃"},  {"homme", "ˈɔm"},   {"vingt", "vˈɛ̃"},   {"cent", "sˈɑ̃"},
    };
    lexicon.caseSensitive = {{"Paris", "paʁˈi"}, {"SNCF", "ɛsɛnseˈɛf"}};
    lexicon.hAspireWords = {"héros", "haricot"};
    return lexicon;
}

// The store's fallback without the multilingual model: the spelling rules; a
// word starting with "zz" fails as a model error would.
std::optional<std::string> fallback(const std::string& word) {
    if (word.starts_with("zz")) throw FallbackFailed();
    return nimbrel::FrenchPhonology::spellingIpa(word);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nimbrel::fuzzing::loadGrammars(nimbrel::NemoTextNormalizer::Language::french);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static nimbrel::FrenchG2P g2p(makeLexicon(), fallback, cacheCapacity);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // As the synthesiser reads it: codes and lists set apart first, which must not cut a character.
    const std::string apart = nimbrel::FrenchPhonology::forNormalizer(text);
    if (orvanta::platform::isValidUtf8(text) && !orvanta::platform::isValidUtf8(apart)) std::abort();
    const std::string normalized =
        nimbrel::NemoTextNormalizer::normalize(apart, nimbrel::NemoTextNormalizer::Language::french);
    for (const std::string_view input : {text, std::string_view(normalized)}) {
        try {
            std::vector<std::string> unread;
            if (!orvanta::platform::isValidUtf8(g2p.phonemize(input, &unread))) std::abort();
            for (const std::string& word : unread)
                if (nimbrel::FrenchPhonology::spellingIpa(word)) std::abort();
        } catch (const FallbackFailed&) {
        }
    }
    if (g2p.fallbackCacheSize() > cacheCapacity) std::abort();
    return 0;
}
