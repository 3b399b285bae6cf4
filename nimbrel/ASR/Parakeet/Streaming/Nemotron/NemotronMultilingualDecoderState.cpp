/*
 * Prepares what the prediction network needs between and during decode steps. reset() sets the
 * starting LSTM state and last token, while makeStepBuffers() allocates small input arrays once.
 * The two input methods then hand out those arrays, or fresh ones when reuse is not wanted or the
 * buffer is absent.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualDecoderState.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"

#include <exception>
#include <limits>
#include <string>

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace {

// Width of the prediction network's output, fixed by the exported graphs.
constexpr std::int64_t decoderStatePredictionWidth = 640;

}  // namespace

void NemotronMultilingualDecoderState::reset(const NemotronMultilingualStreamingConfig& config) {
    const std::vector<std::int64_t> stateShape{config.decoderLayers, 1, config.decoderHidden};
    hState = EncoderCacheManager::createZeroArray(stateShape, ml::MLMultiArrayDataType::float32);
    cState = EncoderCacheManager::createZeroArray(stateShape, ml::MLMultiArrayDataType::float32);
    // lastToken has 32 bits, so a blank id outside that range is refused here; the cast below
    // would otherwise turn it into another token id.
    if (config.blankIdx < std::numeric_limits<std::int32_t>::min() || config.blankIdx > std::numeric_limits<std::int32_t>::max()) {
        throw ASRError::processingFailed("blank id " + std::to_string(config.blankIdx) + " does not fit 32 bits");
    }
    lastToken = static_cast<std::int32_t>(config.blankIdx);
}

void NemotronMultilingualDecoderState::makeStepBuffers(const NemotronMultilingualStreamingConfig& config) {
    // Each buffer has its own try block, so one failed allocation does not cost the others.
    try {
        encoderStepBuf.emplace(std::vector<std::int64_t>{1, config.encoderDim, 1}, ml::MLMultiArrayDataType::float32);
    } catch (const std::exception&) {
        encoderStepBuf.reset();
    }
    try {
        encoderProjStepBuf.emplace(std::vector<std::int64_t>{1, 1, decoderStatePredictionWidth}, ml::MLMultiArrayDataType::float32);
    } catch (const std::exception&) {
        encoderProjStepBuf.reset();
    }
    try {
        MLMultiArray token({1, 1}, ml::MLMultiArrayDataType::int32);
        // Built aside and moved in, so a failure keeps an earlier buffer, whose fixed {1, 1} shape
        // still fits.
        tokenInputBuf = std::move(token);
    } catch (const std::exception&) {
    }
    try {
        MLMultiArray length({1}, ml::MLMultiArrayDataType::int32);
        // Written once here; tokenLengthInput() returns the buffer without setting it again, so
        // its content must stay 1.
        length.data<std::int32_t>()[0] = 1;
        tokenLenBuf = std::move(length);
    } catch (const std::exception&) {
    }
}

NemotronMultilingualDecoderState::MLMultiArray NemotronMultilingualDecoderState::tokenInput(std::int32_t token, bool preallocate) {
    if (preallocate && tokenInputBuf) {
        // The one buffer is rewritten on each preallocated call, so a token has to be used before
        // the next is requested.
        tokenInputBuf->setValue(std::int64_t{0}, token);
        return *tokenInputBuf;
    }
    MLMultiArray input({1, 1}, ml::MLMultiArrayDataType::int32);
    input.setValue(std::int64_t{0}, token);
    return input;
}

NemotronMultilingualDecoderState::MLMultiArray NemotronMultilingualDecoderState::tokenLengthInput(bool preallocate) {
    if (preallocate && tokenLenBuf) return *tokenLenBuf;
    MLMultiArray length({1}, ml::MLMultiArrayDataType::int32);
    length.setValue(std::int64_t{0}, 1);
    return length;
}

}  // namespace nimbrel
