/*
 * Runs a greedy transducer loop: the decoder model turns the last token and its states into an
 * output, and the joint model combines that output with one encoder frame to pick the next token.
 * A blank moves on to the next frame, while another token is emitted and fed back to the decoder.
 * Between calls the object stores the last token with the states from before that token was fed,
 * so a later call first reruns the decoder to recover its output. Call reset before an unrelated
 * stream, or decoding continues from the old context.
 */
#include "nimbrel/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedDecoderFeatureProvider.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedJointDecisionFeatureProvider.hpp"

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace {

// Gives null both for a missing output and for one that is not an array. The pointer refers into
// outputs, so it must not outlive them.
const ml::MLMultiArray* arrayOutput(const ml::MLDictionaryFeatureProvider& outputs, const std::string& name) {
    const auto* value = outputs.find(name);
    return value ? value->multiArrayIfAny() : nullptr;
}

}  // namespace

// config_ is declared before the state arrays, so it is already initialised when zeroState reads
// it.
UnifiedRnntDecoder::UnifiedRnntDecoder(ml::MLModel decoderModel, ml::MLModel jointDecisionModel, UnifiedConfig config)
    : decoderModel_(std::move(decoderModel)),
      jointDecisionModel_(std::move(jointDecisionModel)),
      config_(config),
      hState_(zeroState(config_)),
      cState_(zeroState(config_)),
      lastToken_(static_cast<std::int32_t>(config_.blankIdx)) {}

void UnifiedRnntDecoder::reset() {
    // Both arrays first, so a failed allocation leaves the old state whole.
    auto h = zeroState(config_);
    auto c = zeroState(config_);
    hState_ = std::move(h);
    cState_ = std::move(c);
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

// Nothing is written here, so the start state relies on a new MLMultiArray being zero-filled.
ml::MLMultiArray UnifiedRnntDecoder::zeroState(const UnifiedConfig& config) {
    return ml::MLMultiArray({config.decoderLayers, 1, config.decoderHidden}, ml::MLMultiArrayDataType::float32);
}

// Feeds a single token as a batch of one and returns the output with the states after that token.
// The stored members are left alone, which lets decode discard its work on failure.
UnifiedRnntDecoder::DecoderStep UnifiedRnntDecoder::runDecoder(std::int32_t token, const ml::MLMultiArray& h, const ml::MLMultiArray& c) const {
    ml::MLMultiArray targets({1, 1}, ml::MLMultiArrayDataType::int32);
    targets.data<std::int32_t>()[0] = token;
    ml::MLMultiArray targetLength({1}, ml::MLMultiArrayDataType::int32);
    targetLength.data<std::int32_t>()[0] = 1;
    const UnifiedDecoderFeatureProvider input(h, c, std::move(targets), std::move(targetLength));
    const auto outputs = decoderModel_.prediction(input);
    const auto* output = arrayOutput(outputs, "decoder");
    const auto* hOut = arrayOutput(outputs, "h_out");
    const auto* cOut = arrayOutput(outputs, "c_out");
    if (!output || !hOut || !cOut) throw ASRError::processingFailed("Unified decoder failed");
    return {*output, *hOut, *cOut};
}

ml::MLMultiArray UnifiedRnntDecoder::extractEncoderStep(const ml::MLMultiArray& encoded, std::int64_t timeIndex) {
    const std::int64_t width = encoded.shape()[1];
    const auto strides = encoded.strides();
    const float* source = encoded.data<float>();
    ml::MLMultiArray step({1, width, 1}, ml::MLMultiArrayDataType::float32);
    float* out = step.data<float>();
    // Uses the array's strides, so padded layouts work too. For shape [1, 4, 10] with strides [40,
    // 10, 1], time index 3 reads elements 3, 13, 23 and 33.
    for (std::int64_t i = 0; i < width; ++i) out[i] = source[timeIndex * strides[2] + i * strides[1]];
    return step;
}

std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const ml::MLMultiArray& encoded, std::int64_t frameBegin,
                                                                     std::int64_t frameEnd, std::int64_t globalFrameOffset) {
    // Reading past the encoder output would touch foreign memory: refuse
    // such a range up front, before any state is worked on.
    if (frameBegin < frameEnd) {
        if (encoded.shape().size() != 3 || encoded.dataType() != ml::MLMultiArrayDataType::float32)
            throw ASRError::processingFailed("Unified encoder output must be float32 [1, D, T]");
        if (frameBegin < 0 || frameEnd > encoded.shape()[2])
            throw ASRError::processingFailed("Unified decoder frame range [" + std::to_string(frameBegin) + ", " + std::to_string(frameEnd) +
                                             ") outside " + std::to_string(encoded.shape()[2]) + " encoder frames");
    }

    // Work on local handles; the stored state is replaced only at the end.
    std::int32_t token = lastToken_;
    ml::MLMultiArray h = hState_;
    ml::MLMultiArray c = cState_;
    // From here on, step is the decoder's result for the current token, h and c. This runs even
    // for an empty frame range, so a model error can surface there too.
    DecoderStep step = runDecoder(token, h, c);
    const auto blank = static_cast<std::int32_t>(config_.blankIdx);

    std::vector<Emission> emissions;
    for (std::int64_t t = frameBegin; t < frameEnd; ++t) {
        const ml::MLMultiArray encoderStep = extractEncoderStep(encoded, t);
        // The cap ends a frame whose joint decision keeps giving non-blank tokens; without it the
        // loop might not finish.
        for (std::int64_t symbol = 0; symbol < config_.maxSymbolsPerFrame; ++symbol) {
            const UnifiedJointDecisionFeatureProvider input(encoderStep, step.output);
            const auto outputs = jointDecisionModel_.prediction(input);
            const auto* tokenId = arrayOutput(outputs, "token_id");
            if (!tokenId || tokenId->count() < 1) throw ASRError::processingFailed("Unified joint decision missing token_id");
            const auto k = static_cast<std::int32_t>(tokenId->value(0));
            // The decoder is not advanced on a blank, so the same step meets the next frame.
            if (k == blank) break;
            const auto* tokenProb = arrayOutput(outputs, "token_prob");
            // A missing probability is tolerated and reported as 0, unlike a missing token.
            const float prob = tokenProb && tokenProb->count() > 0 ? static_cast<float>(tokenProb->value(0)) : 0.0f;
            emissions.push_back({k, globalFrameOffset + t, prob});
            // Keeps the states from before k, because rerunning k from them must reproduce step in
            // the next call.
            h = step.h;
            c = step.c;
            step = runDecoder(k, h, c);
            token = k;
        }
    }

    lastToken_ = token;
    hState_ = std::move(h);
    cState_ = std::move(c);
    return emissions;
}

}  // namespace nimbrel
