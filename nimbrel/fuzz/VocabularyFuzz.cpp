// Reads arbitrary bytes as a vocabulary file, then decodes every id it holds
// and a few it does not.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nimbrel/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "nimbrel/Shared/ASRConstants.hpp"
#include "nimbrel/Shared/TokenLanguageFilter.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

// Writes the input to a scratch file, builds a tokenizer from it and sends its ids through
// decoding, punctuation lookup and the script filter. A std::exception ends the run quietly, so a
// crash or an exception of another kind is what shows up.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    const auto file = scratch / "vocab.json";
    orvanta::fuzzing::writeFile(file, data, size);
    try {
        const nimbrel::Tokenizer tokenizer(file);
        std::vector<int> ids{-1, 0, 1, 1 << 30};
        for (const auto& [id, piece] : tokenizer.vocabulary()) ids.push_back(id);
        (void)tokenizer.decode(ids);
        (void)nimbrel::ASRConstants::punctuationTokenIds(tokenizer.vocabulary());
        // The filter takes ids and scores side by side, so the four fixed ids need a score too.
        std::vector<float> logits(ids.size(), 0.5f);
        for (auto script : {nimbrel::Script::latin, nimbrel::Script::cyrillic, nimbrel::Script::greek})
            (void)nimbrel::TokenLanguageFilter::filterTopK(ids, logits, tokenizer.vocabulary(), script);
    } catch (const std::exception&) {
    }
    return 0;
}
