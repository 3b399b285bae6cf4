#pragma once

#include "platform/ML/MLFeatureValue.hpp"
#include "platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <optional>

namespace nimbrel {

// Recurrent state of the prediction network, carried from one window to the
// next. Copies share the arrays; the copying constructor below does not.
struct TdtDecoderState {
    static constexpr std::int64_t hiddenSize = 640;

    orvanta::platform::ml::MLMultiArray hiddenState;
    orvanta::platform::ml::MLMultiArray cellState;
    std::optional<std::int64_t> lastToken;
    std::optional<orvanta::platform::ml::MLMultiArray> predictorOutput;
    std::optional<std::int64_t> timeJump;

    // Zeroed [decoderLayers, 1, 640] float arrays; throws the allocator's error.
    explicit TdtDecoderState(std::int64_t decoderLayers);
    // An independent deep copy of the arrays, last token and time jump; no predictor output.
    static TdtDecoderState copying(const TdtDecoderState& other);
    // As the constructor, but a failure is an ASRError "Failed to allocate decoder state: ...".
    static TdtDecoderState make(std::int64_t decoderLayers);

    // Takes "h_out" and "c_out" when present as arrays.
    void update(const orvanta::platform::ml::MLFeatureProvider& output);
    // Back to a stream of which nothing has been heard (the arrays keep their identity).
    void reset();
};

}  // namespace nimbrel
