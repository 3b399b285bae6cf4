#pragma once

#include "platform/ML/MLModel.hpp"
#include "platform/ML/MLMultiArray.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/Errors/TypedError.hpp"

namespace nimbrel {

struct RnntDecoderErrorCases {
    struct MissingOutput {
        std::string name;
    };
    using Case = std::variant<MissingOutput>;
};

class RnntDecoderError : public orvanta::platform::TypedError<RnntDecoderError, RnntDecoderErrorCases> {
public:
    using TypedError::TypedError;
    // "RNNT decoder missing expected output: <name>"
    static std::string describe(const Case& c);
};

struct DecodeResult {
    std::vector<int> tokenIds;     // never blank or end-of-utterance
    std::vector<int> tokenFrames;  // encoder frame of each token, within the decoded output
    bool eouDetected = false;      // the end-of-utterance token came up in this call
    bool operator==(const DecodeResult&) const = default;
};

// Greedy RNN-T decoding of the end-of-utterance model, one encoder output
// at a time, carrying the prediction network's state (h, c, last token)
// from call to call. Each step runs the prediction and joint networks, or
// the fused network that does both when one is given. Not thread-safe: one
// recogniser owns it.
class RnntDecoder {
public:
    using MLModel = orvanta::platform::ml::MLModel;
    using MLMultiArray = orvanta::platform::ml::MLMultiArray;

    static constexpr std::int32_t blankId = 1026;
    static constexpr std::int32_t eouId = 1024;
    static constexpr int maxSymbolsPerStep = 2;
    static constexpr int hiddenSize = 640;
    static constexpr int layers = 1;

    RnntDecoder(MLModel decoderModel, MLModel jointModel, std::optional<MLModel> fusedModel = std::nullopt);

    // Zero h and c, last token blank.
    void resetState();

    // Decodes frames [skipFrames, min(T, validOutLen)) of a 1 x hidden x T
    // float encoder output. Frame indices in the result are relative to this
    // output (`timeOffset` is the caller's business and changes nothing).
    // An end-of-utterance token is recorded and decoding goes on with the
    // next frame, so speech after it in the same output is kept. On any
    // error the state is put back as it was before the call, so a retry
    // decodes the same tokens once; the error propagates (model errors
    // unchanged, RnntDecoderError for a missing output).
    DecodeResult decodeWithEOU(const MLMultiArray& encoderOutput, int timeOffset, int skipFrames, std::optional<int> validOutLen);

    const MLMultiArray& hState() const noexcept { return hState_; }
    const MLMultiArray& cState() const noexcept { return cState_; }
    std::int32_t lastToken() const noexcept { return lastToken_; }
    bool usesFusedModel() const noexcept { return fusedModel_.has_value(); }

private:
    struct StepResult {
        std::int32_t tokenId = 0;
        MLMultiArray hidden;
        MLMultiArray cell;
    };

    static MLMultiArray makeZeroState(int layerCount, int size);
    static MLMultiArray extractEncoderStep(const MLMultiArray& encoderOutput, std::int64_t timeIndex, std::int64_t hiddenDim);
    static MLMultiArray sliceDecoderStep(const MLMultiArray& decoderOutput);
    StepResult runFusedStep(const MLMultiArray& encoderStep) const;
    StepResult runReferenceStep(const MLMultiArray& encoderStep) const;

    MLModel decoderModel_;
    MLModel jointModel_;
    std::optional<MLModel> fusedModel_;
    MLMultiArray hState_;
    MLMultiArray cState_;
    std::int32_t lastToken_ = blankId;
};

}  // namespace nimbrel
