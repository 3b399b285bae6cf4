/*
 * Rejects a model geometry that cannot work by checking fields in a fixed order and throwing at
 * the first one below its minimum, with its name and value in the message.
 */
#include "nimbrel/ASR/Parakeet/Unified/UnifiedConfig.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"

namespace nimbrel {

void UnifiedConfig::validate() const {
    const auto atLeast = [](const char* name, std::int64_t value, std::int64_t low) {
        if (value < low)
            throw ASRError::processingFailed(std::string("invalid UnifiedConfig: ") + name + " must be at least " + std::to_string(low) +
                                             ", got " + std::to_string(value));
    };
    // Contexts may be zero but the chunk may not, so a default-constructed config fails at
    // chunkFrames.
    atLeast("leftFrames", leftFrames, 0);
    atLeast("chunkFrames", chunkFrames, 1);
    atLeast("rightFrames", rightFrames, 0);
    atLeast("sampleRate", sampleRate, 1);
    atLeast("frameSamples", frameSamples, 1);
    atLeast("melFeatures", melFeatures, 1);
    atLeast("decoderLayers", decoderLayers, 1);
    atLeast("decoderHidden", decoderHidden, 1);
    atLeast("blankIdx", blankIdx, 0);
    atLeast("maxSymbolsPerFrame", maxSymbolsPerFrame, 1);
}

}  // namespace nimbrel
