#pragma once

#include "nimbrel/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "platform/ML/MLModel.hpp"

#include <cstdint>
#include <vector>

namespace nimbrel {

// Greedy transducer decoding of unified encoder output, one joint decision
// per step, keeping the prediction network's state and last token between
// calls so a stream can be decoded in pieces. Not thread-safe: its owner
// serialises calls.
class UnifiedRnntDecoder final {
public:
    struct Emission {
        std::int64_t token = 0;
        std::int64_t frame = 0;  // global encoder frame
        float prob = 0;
        bool operator==(const Emission&) const = default;
    };

    // Zero states, lastToken = blankIdx (the start-of-sequence token).
    UnifiedRnntDecoder(orvanta::platform::ml::MLModel decoderModel, orvanta::platform::ml::MLModel jointDecisionModel, UnifiedConfig config);
    UnifiedRnntDecoder(const UnifiedRnntDecoder&) = delete;
    UnifiedRnntDecoder& operator=(const UnifiedRnntDecoder&) = delete;

    void reset();

    // Decodes local frames [frameBegin, frameEnd) of `encoded` (float32
    // [1, D, T]); emissions are stamped globalFrameOffset + local frame. The
    // stored state changes only when the whole call succeeds. Throws model
    // errors, or ASRError processingFailed for missing outputs and for a
    // range outside the encoder output.
    std::vector<Emission> decode(const orvanta::platform::ml::MLMultiArray& encoded, std::int64_t frameBegin, std::int64_t frameEnd,
                                 std::int64_t globalFrameOffset);

    std::int32_t lastToken() const noexcept { return lastToken_; }
    const orvanta::platform::ml::MLMultiArray& hState() const noexcept { return hState_; }
    const orvanta::platform::ml::MLMultiArray& cState() const noexcept { return cState_; }
    const UnifiedConfig& config() const noexcept { return config_; }

private:
    struct DecoderStep {
        orvanta::platform::ml::MLMultiArray output;
        orvanta::platform::ml::MLMultiArray h;
        orvanta::platform::ml::MLMultiArray c;
    };

    DecoderStep runDecoder(std::int32_t token, const orvanta::platform::ml::MLMultiArray& h, const orvanta::platform::ml::MLMultiArray& c) const;
    static orvanta::platform::ml::MLMultiArray zeroState(const UnifiedConfig& config);
    static orvanta::platform::ml::MLMultiArray extractEncoderStep(const orvanta::platform::ml::MLMultiArray& encoded, std::int64_t timeIndex);

    orvanta::platform::ml::MLModel decoderModel_;
    orvanta::platform::ml::MLModel jointDecisionModel_;
    UnifiedConfig config_;
    orvanta::platform::ml::MLMultiArray hState_;
    orvanta::platform::ml::MLMultiArray cState_;
    std::int32_t lastToken_;
};

}  // namespace nimbrel
