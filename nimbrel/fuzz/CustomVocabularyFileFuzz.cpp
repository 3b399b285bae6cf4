// Reads arbitrary bytes as a custom vocabulary file through the loader that
// picks the format, then reads every term and value it returned. The loader
// refuses only with CustomVocabularyError; every term it keeps has a text
// and no empty alias list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "nimbrel/fuzz/QuietLogs.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    nimbrel::fuzzing::quietLogs();
    const auto file = scratch / "vocabulary";
    orvanta::fuzzing::writeFile(file, data, size);
    try {
        const auto vocabulary = nimbrel::CustomVocabularyContext::loadVocabularyFile(file);
        std::size_t total = 0;
        for (const auto& term : vocabulary.terms) {
            if (term.text.empty()) std::abort();
            if (term.aliases && term.aliases->empty()) std::abort();
            if (term.minSimilarity && !(*term.minSimilarity >= 0.0f && *term.minSimilarity <= 1.0f)) std::abort();
            total += term.textLowercased.size();
            if (term.aliases)
                for (const auto& alias : *term.aliases) total += alias.size();
        }
        (void)total;
    } catch (const nimbrel::CustomVocabularyError& error) {
        (void)error.what();
    }
    return 0;
}
