/*
 * Greedy transducer decoding of encoder output. Each frame is offered to the prediction and joint
 * graphs, together with the last emitted token and the recurrent state, until a blank, an
 * end-of-utterance token or the symbol cap closes it. One step runs either through a single fused
 * graph or through the two separate graphs, and both routes yield the same triple of token, hidden
 * state and cell state. Token and state outlive a call, so successive outputs continue one stream
 * until resetState().
 */
#include "nimbrel/ASR/Parakeet/Streaming/RnntDecoder.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace nimbrel {

namespace ml = orvanta::platform::ml;
using ml::MLDictionaryFeatureProvider;
using ml::MLFeatureValue;
using ml::MLMultiArrayDataType;

namespace {

// Only element 0 is written, so the shape must hold at least one element; the callers pass {1, 1}
// and {1}.
ml::MLMultiArray scalarInt32(std::vector<std::int64_t> shape, std::int32_t value) {
    ml::MLMultiArray array(std::move(shape), MLMultiArrayDataType::int32);
    array.data<std::int32_t>()[0] = value;
    return array;
}

// An output that is absent and one that is not a multi-array are reported alike, as MissingOutput
// with the name.
ml::MLMultiArray requireArray(const MLDictionaryFeatureProvider& output, const std::string& name) {
    const auto* value = output.find(name);
    const auto* array = value ? value->multiArrayIfAny() : nullptr;
    if (array == nullptr) throw RnntDecoderError(RnntDecoderError::MissingOutput{name});
    return *array;
}

// The id is read as a double whatever the element type, and checked before the cast because
// converting NaN or infinity to an integer is undefined behaviour.
std::int32_t readTokenId(const MLDictionaryFeatureProvider& output) {
    const auto array = requireArray(output, "token_id");
    if (array.count() < 1) throw RnntDecoderError(RnntDecoderError::MissingOutput{"token_id"});
    const double value = array.value(0);
    if (!std::isfinite(value)) throw std::runtime_error("RNNT decoder: the joint gave a token id that is not a number");
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::string RnntDecoderError::describe(const Case& c) {
    return "RNNT decoder missing expected output: " + std::get<MissingOutput>(c).name;
}

// When a fused model is given, every step uses it and the two separate models stay idle.
RnntDecoder::RnntDecoder(MLModel decoderModel, MLModel jointModel, std::optional<MLModel> fusedModel)
    : decoderModel_(std::move(decoderModel)),
      jointModel_(std::move(jointModel)),
      fusedModel_(std::move(fusedModel)),
      hState_(makeZeroState(layers, hiddenSize)),
      cState_(makeZeroState(layers, hiddenSize)) {}

// Both arrays are built before any member changes, so a failed allocation leaves the old state
// whole. Blank serves as the start token.
void RnntDecoder::resetState() {
    auto h = makeZeroState(layers, hiddenSize);
    auto c = makeZeroState(layers, hiddenSize);
    hState_ = std::move(h);
    cState_ = std::move(c);
    lastToken_ = blankId;
}

RnntDecoder::MLMultiArray RnntDecoder::makeZeroState(int layerCount, int size) {
    // New storage is zero-filled.
    return MLMultiArray({layerCount, 1, size}, MLMultiArrayDataType::float32);
}

// Returned frame numbers are indices into this encoder output, not into the whole stream. When the
// skipped frames reach the end frame, the result is empty and the state unchanged.
DecodeResult RnntDecoder::decodeWithEOU(const MLMultiArray& encoderOutput, int /*timeOffset*/, int skipFrames,
                                        std::optional<int> validOutLen) {
    const auto& shape = encoderOutput.shape();
    if (shape.size() != 3) throw std::invalid_argument("RNNT decoder: the encoder output must be 1 x hidden x frames");
    const std::int64_t hidden = shape[1];
    const std::int64_t frames = shape[2];
    // With 10 frames, a valid length of 8 and 2 skipped frames, the loop visits frames 2 to 7.
    const std::int64_t endFrame = validOutLen ? std::min<std::int64_t>(frames, *validOutLen) : frames;

    // State arrays are only ever replaced, never written in place, so keeping
    // the handles is a full snapshot.
    const MLMultiArray savedH = hState_;
    const MLMultiArray savedC = cState_;
    const std::int32_t savedToken = lastToken_;

    DecodeResult result;
    try {
        for (std::int64_t t = std::max(skipFrames, 0); t < endFrame; ++t) {
            const auto encoderStep = extractEncoderStep(encoderOutput, t, hidden);
            // An emitted token does not advance the frame, so without this cap a model that never
            // gives blank would loop forever.
            for (int symbol = 0; symbol < maxSymbolsPerStep; ++symbol) {
                auto step = fusedModel_ ? runFusedStep(encoderStep) : runReferenceStep(encoderStep);
                if (step.tokenId == eouId) {
                    // Record it and go on: speech can follow within this output.
                    result.eouDetected = true;
                    // This leaves only the symbol loop. The end-of-utterance token is neither
                    // emitted nor fed back, and its step's state is dropped.
                    break;
                }
                // Blank discards the step's new state too. The stored state is the one before
                // lastToken_ was fed, so the next frame feeds the same token from the same state;
                // keeping the new state would feed that token twice.
                if (step.tokenId == blankId) break;
                result.tokenIds.push_back(step.tokenId);
                result.tokenFrames.push_back(static_cast<int>(t));
                // Token and state must change together. If a frame gives 17, 42 and then blank,
                // both tokens carry the same frame number, and the next frame starts from 42 with
                // the state its own step returned.
                lastToken_ = step.tokenId;
                hState_ = std::move(step.hidden);
                cState_ = std::move(step.cell);
            }
        }
    } catch (...) {
        // Tokens found so far are lost with the exception, so the state goes back to match and the
        // same output can be decoded again.
        hState_ = savedH;
        cState_ = savedC;
        lastToken_ = savedToken;
        throw;
    }
    return result;
}

// Copies one frame out as a 1 x hidden x 1 array. The fast path goes through the strides because
// the layout need not be contiguous: with strides 200 and 1, channel 3 of frame 5 is element 605.
RnntDecoder::MLMultiArray RnntDecoder::extractEncoderStep(const MLMultiArray& encoderOutput, std::int64_t timeIndex, std::int64_t hiddenDim) {
    MLMultiArray step({1, hiddenDim, 1}, MLMultiArrayDataType::float32);
    float* out = step.data<float>();
    const auto& strides = encoderOutput.strides();
    if (encoderOutput.dataType() == MLMultiArrayDataType::float32) {
        const float* source = static_cast<const float*>(encoderOutput.dataPointer());
        for (std::int64_t h = 0; h < hiddenDim; ++h) out[h] = source[h * strides[1] + timeIndex * strides[2]];
    } else {
        // Other element types are read as numbers rather than reinterpreted.
        for (std::int64_t h = 0; h < hiddenDim; ++h) {
            const std::array<std::int64_t, 3> index{0, h, timeIndex};
            out[h] = static_cast<float>(encoderOutput.value(index));
        }
    }
    return step;
}

// Keeps the last position only: a 1 x 640 x 2 output gives index 1 of each channel. The caller has
// already checked that there are three dimensions.
RnntDecoder::MLMultiArray RnntDecoder::sliceDecoderStep(const MLMultiArray& decoderOutput) {
    const auto& shape = decoderOutput.shape();
    const std::int64_t hidden = shape[1];
    const std::int64_t last = shape[2] - 1;
    MLMultiArray step({1, hidden, 1}, MLMultiArrayDataType::float32);
    float* out = step.data<float>();
    for (std::int64_t h = 0; h < hidden; ++h) {
        const std::array<std::int64_t, 3> index{0, h, last};
        out[h] = static_cast<float>(decoderOutput.value(index));
    }
    return step;
}

// Does not touch the members; the new state is handed back so that the caller can drop it on
// blank.
RnntDecoder::StepResult RnntDecoder::runFusedStep(const MLMultiArray& encoderStep) const {
    MLDictionaryFeatureProvider input;
    input.set("targets", MLFeatureValue(scalarInt32({1, 1}, lastToken_)));
    input.set("h_in", MLFeatureValue(hState_));
    input.set("c_in", MLFeatureValue(cState_));
    input.set("encoder_step", MLFeatureValue(encoderStep));
    const auto output = fusedModel_->prediction(input);
    const auto token = readTokenId(output);
    auto hidden = requireArray(output, "h_out");
    auto cell = requireArray(output, "c_out");
    return StepResult{token, std::move(hidden), std::move(cell)};
}

RnntDecoder::StepResult RnntDecoder::runReferenceStep(const MLMultiArray& encoderStep) const {
    MLDictionaryFeatureProvider decoderInput;
    decoderInput.set("targets", MLFeatureValue(scalarInt32({1, 1}, lastToken_)));
    decoderInput.set("target_length", MLFeatureValue(scalarInt32({1}, 1)));
    decoderInput.set("h_in", MLFeatureValue(hState_));
    decoderInput.set("c_in", MLFeatureValue(cState_));
    const auto decoderOutput = decoderModel_.prediction(decoderInput);

    auto decoderStep = requireArray(decoderOutput, "decoder");
    // An output with a single position already has the shape the joint takes and passes unchanged.
    if (decoderStep.shape().size() == 3 && decoderStep.shape()[2] >= 2) decoderStep = sliceDecoderStep(decoderStep);

    MLDictionaryFeatureProvider jointInput;
    jointInput.set("encoder_step", MLFeatureValue(encoderStep));
    jointInput.set("decoder_step", MLFeatureValue(decoderStep));
    const auto jointOutput = jointModel_.prediction(jointInput);

    const auto token = readTokenId(jointOutput);
    // The state comes from the prediction graph; the joint supplies only the token.
    auto hidden = requireArray(decoderOutput, "h_out");
    auto cell = requireArray(decoderOutput, "c_out");
    return StepResult{token, std::move(hidden), std::move(cell)};
}

}  // namespace nimbrel
