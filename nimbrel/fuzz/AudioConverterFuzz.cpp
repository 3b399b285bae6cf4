// Reads arbitrary bytes as an audio file (WAV, FLAC, Ogg… whatever the
// decoder recognises) and converts it to 16 kHz mono floats.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "nimbrel/Shared/AudioConverter.hpp"
#include "platform/Audio/AudioFile.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    static const nimbrel::AudioConverter converter;
    const auto file = scratch / "input.audio";
    orvanta::fuzzing::writeFile(file, data, size);
    try {
        const auto samples = converter.resampleAudioFile(file);
        for (float s : samples)
            if (std::isinf(s)) break;  // a float file may hold anything; reading it must not crash
    } catch (const std::exception&) {
    }
    return 0;
}
