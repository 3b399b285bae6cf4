// Reads arbitrary bytes as the English pronunciation lexicon the StyleTTS2
// engine loads ("us_lexicon_cache.json", kept to the text cleaner's symbols),
// then phonemizes a text made of the words it holds (and a few it does not)
// without the neural model. Loading refuses only with TTSError; every id the
// phonemes encode to is one of the text cleaner's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "nimbrel/fuzz/QuietLogs.hpp"
#include "nimbrel/TTS/Shared/LexiconAssetCache.hpp"
#include "nimbrel/TTS/Shared/TTSError.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "nimbrel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

namespace {

const std::set<std::string>& cleanerSymbols() {
    static const std::set<std::string> symbols = [] {
        std::set<std::string> out;
        for (const auto& entry : nimbrel::StyleTTS2TextCleaner::dictionary()) out.insert(std::string(entry.first));
        return out;
    }();
    return symbols;
}

void phonemize(nimbrel::LexiconAssetCache::Lexicons lexicons) {
    std::string text = "Hello, Dr. Smith: 42 caf\xC3\xA9s!";
    std::size_t taken = 0;
    for (const auto* lexicon : {&lexicons.word, &lexicons.caseSensitive})
        for (auto it = lexicon->begin(); it != lexicon->end() && taken < 16; ++it, ++taken) text += " " + it->first;
    const nimbrel::StyleTTS2Phonemizer phonemizer(std::move(lexicons.word), std::move(lexicons.caseSensitive),
                                                 [](const std::string&) { return std::optional<std::vector<std::string>>(); });
    try {
        const auto vocabulary = nimbrel::StyleTTS2TextCleaner::vocabularySize();
        for (const auto id : phonemizer.encode(text))
            if (id < 0 || id >= vocabulary) std::abort();
    } catch (const nimbrel::StyleTTS2Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    nimbrel::fuzzing::quietLogs();
    orvanta::fuzzing::writeFile(scratch / "us_lexicon_cache.json", data, size);
    nimbrel::LexiconAssetCache cache;
    try {
        cache.ensureLoaded(scratch.path(), cleanerSymbols());
    } catch (const nimbrel::TTSError&) {
        return 0;
    }
    phonemize(cache.lexicons());
    return 0;
}
