// Reads arbitrary text as the "config" entry an LS-EEND model carries. Decoding
// refuses only with the JSON reader's errors (syntax, a missing member, a
// value of the wrong kind), as documented, or LSEENDError for a geometry out
// of range; a record it accepts validates again after a round trip through
// its stored form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nimbrel/Diarizer/LS-EEND/LSEENDError.hpp"
#include "nimbrel/Diarizer/LS-EEND/LSEENDMetadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto metadata = nimbrel::LSEENDMetadata::fromConfigText(text);
        if (metadata.melFrames() < 1 || metadata.nFFT() < metadata.winLength || metadata.headDim() < 0) std::abort();
        const auto again = nimbrel::LSEENDMetadata::fromConfigText(nlohmann::json(metadata).dump());
        if (again.melFrames() != metadata.melFrames() || again.frameDurationSeconds != metadata.frameDurationSeconds)
            std::abort();
    } catch (const nimbrel::LSEENDError&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
