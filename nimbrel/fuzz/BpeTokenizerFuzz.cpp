// Reads arbitrary bytes as a tokenizer.json, then encodes a few texts (plain,
// accented, compatibility forms, scripts other than Latin, white space of
// every kind) with and without the word-boundary mark. Loading refuses with
// the tokenizer's own errors or the parser's; encoding never fails, and with
// the mark it always gives at least one id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    orvanta::fuzzing::writeFile(scratch / "tokenizer.json", data, size);
    try {
        const auto tokenizer = nimbrel::BpeTokenizer::load(scratch.path());
        constexpr std::string_view texts[] = {
            "",
            "abc",
            "New York",
            "Caf\xC3\xA9 cafe\xCC\x81",
            "\xEF\xAC\x81\xC2\xA0x\t\r\n",
            "\xE6\x9D\xB1\xE4\xBA\xAC \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 \xD8\xA7\xD9\x84\xD9\x82\xD8\xA7\xD9\x87\xD8\xB1\xD8\xA9",
            "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 \xE2\x96\x81\xE2\x96\x81",
            "\xFF\xFE broken",
        };
        for (const auto text : texts) {
            (void)tokenizer.encode(text, false, false);
            if (tokenizer.encode(text, true, true).empty()) std::abort();
        }
    } catch (const nimbrel::BpeTokenizer::Error&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
