#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "nimbrel/TTS/Shared/SplitMix64.hpp"

namespace nimbrel {

struct ChatterboxNanoModels;

// One Chatterbox Nano synthesis: text to speech tokens with the prefill and
// the stateful decoder, tokens to mel with the flow model, mel to 24 kHz
// samples with the vocoder. Every call has its own decoder state, generator
// and buffers; only the read-only model set is shared, so calls may overlap.
class ChatterboxNanoSynthesizer {
public:
    struct Result {
        std::vector<float> samples;  // 24 kHz mono
        std::int64_t speechTokenCount = 0;  // given to the flow model, silence included
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        std::int64_t decodeSteps = 0;  // tokens drawn, the stop token included
        double flowSeconds = 0;
        double vocoderSeconds = 0;
    };

    explicit ChatterboxNanoSynthesizer(std::shared_ptr<const ChatterboxNanoModels> models);

    // Throws ChatterboxError (textTooLong, generationTooLong,
    // processingFailed); model errors pass through. Equal seed, text,
    // settings and models give equal samples.
    Result synthesize(std::string_view text, float temperature, int topK, float topP, float repetitionPenalty,
                      std::uint64_t seed) const;

    // Draws one token id from `logits`, which it filters in place
    // (temperature, top-k, top-p, then the repetition penalty over the
    // distinct ids of `history`). Advances `rng` by exactly one draw.
    static std::int32_t sample(std::span<float> logits, std::span<const std::int32_t> history, float temperature,
                               int topK, float topP, float repetitionPenalty, SplitMix64& rng);

private:
    std::shared_ptr<const ChatterboxNanoModels> models_;
};

}  // namespace nimbrel
