#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "nimbrel/Shared/AppLogger.hpp"

namespace nimbrel {

class StyleTTS2ModelSource;

// One sequence of StyleTTS2 token ids and a reference mel to 24 kHz mono
// speech in the reference's style, through the eight models: text encoder,
// BERT, reference encoder, fused diffusion sampler, duration predictor, fused
// F0/N/harmonic source, decoder pre and decoder upsample. Keeps no state
// between calls; concurrent calls share only the models.
class StyleTTS2Synthesizer {
public:
    explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelSource> store);

    // `referenceMel`: 80 x referenceMelFrames values, band-major. Throws
    // StyleTTS2Error: invalidTensorShape for no token ids, an id outside the
    // symbol table, a mel of another
    // size and model outputs of the wrong size; noBucketAvailable above 256
    // ids; textTooLong; inferenceFailed; notInitialized; and the store's
    // bucket errors.
    std::vector<float> synthesize(std::span<const std::int32_t> tokenIds, std::span<const float> referenceMel,
                                  std::int64_t referenceMelFrames, float alpha, float beta,
                                  std::uint64_t noiseSeed) const;

private:
    // Buffers for the large frame-level model inputs, reused by later calls
    // once no handle to them is left (fresh pages every call cost more than
    // the copying itself).
    struct Scratch;

    AppLogger logger_;
    std::shared_ptr<StyleTTS2ModelSource> store_;
    std::shared_ptr<Scratch> scratch_;
};

}  // namespace nimbrel
