// Reads arbitrary bytes as a NeuTTS speaker reference ("samples/<name>.json")
// through its loader, then builds a prompt from it with a fixed tokenizer and
// reads the codes back. Loading refuses only with DecodingError, building
// only with PromptError; the codebook's codes of an accepted prompt come back
// in order (a code outside it is kept as the file has it, and no speech token
// reads back as it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "nimbrel/TTS/NeuTts/NeuTtsConstants.hpp"
#include "nimbrel/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "nimbrel/TTS/NeuTts/Tokenizer/NeuTtsPrompt.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

namespace {

using nimbrel::NeuTtsPrompt;

// Byte-level pieces for a few letters, the markers and the speech tokens'
// base, as the released vocabulary lays them out.
std::unique_ptr<nimbrel::NeuTtsBpeTokenizer> tokenizer(const orvanta::fuzzing::ScratchFolder& scratch) {
    const auto file = scratch / "tokenizer.json";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << R"({
      "model": {"vocab": {"H": 0, "i": 1, "\u0120": 2, "a": 3, "Hi": 4, "<|speech_0|>": 100},
                "merges": ["H i"]},
      "added_tokens": [{"id": 10, "content": "<|TEXT_PROMPT_START|>"}, {"id": 11, "content": "<|TEXT_PROMPT_END|>"},
                       {"id": 12, "content": "<|SPEECH_GENERATION_START|>"}, {"id": 13, "content": "<|HAPPY|>"}]})";
    return std::make_unique<nimbrel::NeuTtsBpeTokenizer>(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    static const auto fixed = tokenizer(scratch);
    const auto file = scratch / "emily.json";
    orvanta::fuzzing::writeFile(file, data, size);
    try {
        const auto reference = NeuTtsPrompt::SpeakerReference::load(file);
        if (NeuTtsPrompt::SpeakerReference::decode(reference.encode()) != reference) std::abort();
        for (const std::string_view emotion : {"neutral", "happy"}) {
            try {
                const auto ids = NeuTtsPrompt::buildIds(*fixed, "Hi a", reference, emotion);
                if (ids.size() < reference.codes.size() + 3) std::abort();
                const auto codes = NeuTtsPrompt::extractCodes(*fixed, std::span(ids).last(reference.codes.size()));
                std::vector<int> inCodebook;
                for (const int code : reference.codes)
                    if (code >= 0 && code < nimbrel::NeuTtsConstants::codebookSize) inCodebook.push_back(code);
                if (codes != inCodebook) std::abort();
            } catch (const NeuTtsPrompt::PromptError&) {
            }
        }
    } catch (const NeuTtsPrompt::SpeakerReference::DecodingError&) {
    }
    return 0;
}
