// Reads arbitrary bytes as a Supertonic3 voice-style file through its loader.
// Loading refuses only with Supertonic3Error; a style it accepts has the two
// documented shapes and is named after its file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "nimbrel/TTS/Supertonic3/Supertonic3Error.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    const auto file = scratch / "M1.json";
    orvanta::fuzzing::writeFile(file, data, size);
    try {
        const auto style = nimbrel::Supertonic3VoiceStyle::load(file);
        if (style.name != "M1" || style.ttlDims != std::vector<std::int64_t>{1, 50, 256} ||
            style.dpDims != std::vector<std::int64_t>{1, 8, 16})
            std::abort();
    } catch (const nimbrel::Supertonic3Error&) {
    }
    return 0;
}
