// Reads arbitrary bytes as English text for the shared English front end:
// the normaliser (engine grammars, then the fixed rules) and the phonemiser
// over a small lexicon, with a fallback that knows words of plain letters
// only. Normalising never fails; phonemising fails only with the Kokoro
// error, and otherwise gives text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/TTS/Shared/EnglishTextNormalizer.hpp"
#include "platform/Foundation/Utf8.hpp"
#include "nimbrel/fuzz/GrammarsLoaded.hpp"

namespace {

std::vector<std::string> symbols(std::string_view phonemes) {
    std::vector<std::string> out;
    for (const char32_t c : orvanta::platform::decodeUtf8Lossy(phonemes)) {
        std::string s;
        orvanta::platform::appendUtf8(s, c);
        out.push_back(std::move(s));
    }
    return out;
}

nimbrel::KokoroAneEnglishPhonemizer makePhonemizer() {
    nimbrel::KokoroAneEnglishPhonemizer p;
    const std::pair<const char*, const char*> lower[] = {
        {"hello", "həlˈO"}, {"world", "wˈɜɹld"}, {"the", "ðə"},   {"cat", "kˈæt"},     {"dogs", "dˈɔɡz"},
        {"of", "ʌv"},       {"a", "ə"},          {"is", "ɪz"},    {"one", "wˈʌn"},     {"two", "tˈu"},
        {"three", "θɹˈi"},  {"hundred", "hˈʌndɹəd"}, {"twenty", "twˈɛnti"}, {"first", "fˈɜɹst"},
        {"mother-in-law", "mˈʌðəɹɪnlˌɔ"}, {"don't", "dˈOnt"}, {"'em", "əm"}, {"o'clock", "əklˈɑk"},
        {"us", "ˈʌs"},      {"ai", "ˈI"},        {"90s", "nˈIntiz"}, {"café", "kæfˈA"},
    };
    for (const auto& [w, ph] : lower) p.wordToPhonemes[w] = symbols(ph);
    const std::pair<const char*, const char*> cased[] = {
        {"A", "ˈA"}, {"B", "bˈi"}, {"C", "sˈi"}, {"I", "ˈI"}, {"N", "ˈɛn"}, {"S", "ˈɛs"},
        {"T", "tˈi"}, {"U", "jˈu"}, {"US", "jˌuˈɛs"}, {"Polish", "pˈOlɪʃ"},
    };
    for (const auto& [w, ph] : cased) p.caseSensitiveWordToPhonemes[w] = symbols(ph);
    p.customLexicon = {{"Orvanta", "ɔɹvˈæntə"}, {"x-ray", "ˈɛksɹˌA"}};
    p.allowedPunctuation = {",", ".", "!", "?", ";", ":", "—", "'", "\"", "(", ")"};
    return p;
}

// Stands in for the neural model: ASCII letter keys are read letter by
// letter; anything else is not known.
std::optional<std::vector<std::string>> fallback(const std::string& key) {
    if (key.empty() || key.size() > 64) return std::nullopt;
    std::vector<std::string> out;
    for (const char c : key) {
        if (c < 'a' || c > 'z') return std::nullopt;
        out.emplace_back(1, c);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nimbrel::fuzzing::loadGrammars(nimbrel::NemoTextNormalizer::Language::english);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const nimbrel::KokoroAneEnglishPhonemizer phonemizer = makePhonemizer();
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    (void)nimbrel::EnglishTextNormalizer::detail::spellNumericForms(text);
    const std::string normalized = nimbrel::EnglishTextNormalizer::normalizeForFrontend(text);
    for (const std::string_view input : {text, std::string_view(normalized)}) {
        try {
            if (phonemizer.phonemize(input, fallback).empty()) std::abort();
        } catch (const nimbrel::KokoroAneError&) {
        }
    }
    return 0;
}
