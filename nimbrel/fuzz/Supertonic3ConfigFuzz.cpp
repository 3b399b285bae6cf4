// Reads arbitrary text as a Supertonic3 model folder's "tts.json". Decoding
// refuses only with its documented std::runtime_error; a configuration it
// accepts encodes and decodes back to itself, and one without a problem keeps
// the latent sizes inside 32-bit arithmetic.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "nimbrel/TTS/Supertonic3/Supertonic3Config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto config = nimbrel::Supertonic3Config::decode(text);
        const auto again = nimbrel::Supertonic3Config::decode(config.encode());
        if (again.ae.sampleRate != config.ae.sampleRate || again.ae.baseChunkSize != config.ae.baseChunkSize ||
            again.ttl.chunkCompressFactor != config.ttl.chunkCompressFactor || again.ttl.latentDim != config.ttl.latentDim)
            std::abort();
        if (!config.problem()) {
            const std::int64_t chunk = std::int64_t{config.ae.baseChunkSize} * config.ttl.chunkCompressFactor;
            if (config.ae.sampleRate < 1 || chunk < 1 || chunk > 65536 || config.ttl.latentDim < 1) std::abort();
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
