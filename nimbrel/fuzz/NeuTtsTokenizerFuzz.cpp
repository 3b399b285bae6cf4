// Reads arbitrary bytes as the NeuTTS "tokenizer.json" (byte-level BPE with
// its own pre-tokenizer pattern), encodes a few texts, then builds a prompt
// from a fixed speaker reference with and without an emotion and reads the
// codes back. Loading refuses only with TokenizerError or, as documented, the
// JSON parser's own errors and std::invalid_argument for a pattern that
// does not compile; building refuses only with PromptError (or DecodingError
// when the speech tokens' base leaves no id for a code), and the codes come
// back as they went in. Encoding fails only with TokenizerError, for a
// pattern that needs too much work.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nimbrel/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "nimbrel/TTS/NeuTts/Tokenizer/NeuTtsPrompt.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

namespace {

using nimbrel::NeuTtsPrompt;

void prompt(const nimbrel::NeuTtsBpeTokenizer& tokenizer) {
    const NeuTtsPrompt::SpeakerReference reference{{0, 7, 65535}, "Hi \xE2\x80\x9Cthere\xE2\x80\x9D."};
    for (const std::string_view emotion : {"neutral", "happy"}) {
        try {
            const auto ids = NeuTtsPrompt::buildIds(tokenizer, "Bonjour \xEF\xAC\x81n 42!", reference, emotion);
            const auto codes = NeuTtsPrompt::extractCodes(tokenizer, std::span(ids).last(reference.codes.size()));
            if (codes != reference.codes) std::abort();
        } catch (const NeuTtsPrompt::PromptError&) {
        } catch (const NeuTtsPrompt::SpeakerReference::DecodingError&) {
            // A speech-token base so high that a reference code has no id.
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    const auto file = scratch / "tokenizer.json";
    orvanta::fuzzing::writeFile(file, data, size);
    try {
        const nimbrel::NeuTtsBpeTokenizer tokenizer(file);
        constexpr std::string_view texts[] = {
            "", "Hello world, it's 2024.", "  \t\r\n x", "caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80",
            "<|TEXT_PROMPT_START|>", "\xFF\xFE bad", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!"};
        for (const auto text : texts) (void)tokenizer.encode(text);
        prompt(tokenizer);
    } catch (const nimbrel::NeuTtsBpeTokenizer::TokenizerError&) {
    } catch (const nlohmann::json::parse_error&) {
    } catch (const nlohmann::json::out_of_range& e) {
        if (e.id != 406) throw;  // the reader's own error for a number past a double
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
