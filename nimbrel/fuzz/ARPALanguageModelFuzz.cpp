// Reads arbitrary bytes as an ARPA file; a model that loads is scored and
// decodes a small matrix with the beam search.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nimbrel/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CTC/CtcDecoding.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

// Only ARPAError is an accepted outcome; another exception escapes and ends the run as a finding.
// The scratch folder is static, so all inputs reuse one file path.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    const auto file = scratch / "model.arpa";
    orvanta::fuzzing::writeFile(file, data, size);
    try {
        const auto model = nimbrel::ARPALanguageModel::load(file);
        std::vector<std::string> words{"", "unknown"};
        for (const auto& [word, entry] : model.unigrams) words.push_back(word);
        for (const auto& word : words) {
            (void)model.score(word);
            for (const auto& prev : words) (void)model.score(word, prev);
            // Bounds the quadratic pair scoring: up to 64 words are paired in full, while a longer
            // list stops after its first word.
            if (words.size() > 64) break;
        }
        nimbrel::CtcVocabulary vocabulary;
        for (std::size_t i = 0; i < words.size() && i < 6; ++i) vocabulary[static_cast<int>(i) + 1] = "\xE2\x96\x81" + words[i];
        vocabulary[7] = "s";
        // Five identical frames of eight scores, for ids 0 to 7. Id 0 has no vocabulary entry, nor
        // do some of ids 3 to 6 when the model lists few words.
        const nimbrel::CtcLogProbs frames(5, std::vector<float>{-0.5f, -1.0f, -1.5f, -2.0f, -1.2f, -0.9f, -3.0f, -0.7f});
        (void)nimbrel::ctcBeamSearch(frames, vocabulary, &model, 4, 0.5f, 1.0f, 0, 8);
    } catch (const nimbrel::ARPAError&) {
    }
    return 0;
}
