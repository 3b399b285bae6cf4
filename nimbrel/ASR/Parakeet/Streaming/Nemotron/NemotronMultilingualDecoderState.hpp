#pragma once

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <optional>

namespace nimbrel {

// The prediction network's committed state (LSTM state and last token) and
// the step buffers every decode step reuses.
struct NemotronMultilingualDecoderState {
    using MLMultiArray = orvanta::platform::ml::MLMultiArray;

    std::optional<MLMultiArray> hState;
    std::optional<MLMultiArray> cState;
    std::int32_t lastToken = 0;
    std::optional<MLMultiArray> encoderStepBuf;
    std::optional<MLMultiArray> encoderProjStepBuf;
    std::optional<MLMultiArray> encProjReusable;
    std::optional<MLMultiArray> encProjBatchReusable;
    std::optional<MLMultiArray> tokenInputBuf;
    std::optional<MLMultiArray> tokenLenBuf;

    // Zero LSTM state of the configuration's geometry, the blank as last token.
    void reset(const NemotronMultilingualStreamingConfig& config);
    // The four step buffers; one that cannot be made is left for the chunk pipeline to do without.
    void makeStepBuffers(const NemotronMultilingualStreamingConfig& config);
    // The token input, in the reusable buffer when asked and there is one.
    MLMultiArray tokenInput(std::int32_t token, bool preallocate);
    MLMultiArray tokenLengthInput(bool preallocate);
};

}  // namespace nimbrel
