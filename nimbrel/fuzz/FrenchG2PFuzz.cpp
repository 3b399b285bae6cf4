// Reads arbitrary bytes as French text for the Kokoro French front end: the
// grammar normaliser, then the G2P over a small lexicon with a fallback that
// answers for some words and fails for one. Only the fallback's error may
// escape, and the answer cache stays within its bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "nimbrel/TTS/Shared/NemoTextNormalizer.hpp"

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

// Stands in for the multilingual model: plain letters read as written, a word
// starting with "zz" fails as a model error would, anything else has no answer.
std::optional<std::string> fallback(const std::string& word) {
    if (word.starts_with("zz")) throw FallbackFailed();
    if (word.empty() || word.size() > 32) return std::nullopt;
    for (const char c : word)
        if (c < 'a' || c > 'z') return std::nullopt;
    return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static nimbrel::FrenchG2P g2p(makeLexicon(), fallback, cacheCapacity);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string normalized =
        nimbrel::NemoTextNormalizer::normalize(text, nimbrel::NemoTextNormalizer::Language::french);
    for (const std::string_view input : {text, std::string_view(normalized)}) {
        try {
            (void)g2p.phonemize(input);
        } catch (const FallbackFailed&) {
        }
    }
    if (g2p.fallbackCacheSize() > cacheCapacity) std::abort();
    return 0;
}
