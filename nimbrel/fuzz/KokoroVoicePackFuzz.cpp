// Reads arbitrary bytes as a Kokoro voice file (raw little-endian style
// rows) through both loaders: the voice pack of the synthesiser, then the
// version 3 installer's look for a voice already on disk. The pack refuses
// only with KokoroAneError; a pack that loads gives 128-value halves for any
// length, and writes back the same bytes. The installer takes a local file
// only when it is a whole, finite-exponent table, and otherwise (without
// pins) refuses to fetch one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "nimbrel/fuzz/QuietLogs.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "nimbrel/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const orvanta::fuzzing::ScratchFolder scratch;
    nimbrel::fuzzing::quietLogs();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto file = scratch / "af_heart.bin";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(size));

    try {
        const auto pack = nimbrel::KokoroAneVoicePack::load(file);
        if (size != nimbrel::KokoroAneVoicePack::rawByteCount || pack.binaryData() != bytes) std::abort();
        for (const std::int64_t count : {std::int64_t{-5}, std::int64_t{0}, std::int64_t{1}, std::int64_t{77},
                                         std::int64_t{510}, std::int64_t{100000}}) {
            const auto slice = pack.slice(count);
            if (slice.styleS.size() != 128 || slice.styleTimbre.size() != 128) std::abort();
        }
    } catch (const nimbrel::KokoroAneError&) {
        if (size == nimbrel::KokoroAneVoicePack::rawByteCount) std::abort();
    }

    const bool valid = nimbrel::KokoroAneV3Assets::validVoiceData(bytes);
    try {
        const auto found = nimbrel::KokoroAneV3Assets::ensureVoice("af_heart", nimbrel::KokoroAneVariant::english,
                                                                   scratch.path(), nimbrel::KokoroAneV3Assets::Pins{});
        if (!valid || found != file) std::abort();
    } catch (const nimbrel::KokoroAneError&) {
        if (valid) std::abort();
    }
    return 0;
}
