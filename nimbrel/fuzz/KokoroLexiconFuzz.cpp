// Reads arbitrary bytes as a Kokoro lexicon cache ("fr_lexicon_cache.json",
// "es_lexicon_cache.json"), then runs the French and Spanish front ends over
// a text made of the words it holds, so phoneme strings from the file reach
// the phrase rules. The loader refuses only with KokoroAneError and never
// keeps part of a file; the front ends take any lexicon.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "nimbrel/fuzz/QuietLogs.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    nimbrel::fuzzing::quietLogs();
    const auto file = scratch / "fr_lexicon_cache.json";
    orvanta::fuzzing::writeFile(file, data, size);

    std::optional<nimbrel::KokoroAneLexicon> lexicon;
    try {
        lexicon.emplace(file);
    } catch (const nimbrel::KokoroAneError&) {
        return 0;
    }

    // A few words of each table, as a reader would meet them in a sentence.
    std::string text;
    std::size_t taken = 0;
    for (const auto* table : {&lexicon->lower, &lexicon->caseSensitive}) {
        std::size_t fromTable = 0;
        for (const auto& [word, phonemes] : *table) {
            if (++fromTable > 6 || word.size() > 64) break;
            text += word + (taken++ % 3 == 2 ? ", " : " ");
        }
    }
    for (const auto& word : lexicon->hAspireWords) {
        if (word.size() > 64) break;
        text += "les " + word + " ";
        break;
    }
    text += "l'homme est là.";

    nimbrel::FrenchG2P french(*lexicon, [](const std::string& word) -> std::optional<std::string> {
        if (word.size() % 2 == 0) return std::nullopt;
        return std::string("bɔ̃ʒuʁ");
    });
    (void)french.phonemize(text);
    (void)nimbrel::SpanishG2P::phonemize(text, *lexicon);
    return 0;
}
