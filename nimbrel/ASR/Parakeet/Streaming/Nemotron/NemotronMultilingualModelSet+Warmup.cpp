/*
 * Runs the loaded graphs once on silent input, so that first-run costs are paid before real audio
 * arrives. The encoder goes first with the stream's caches, then the fused decode graph or the
 * separate decoder and joint, then the batched joint if present. Results are thrown away and the
 * caches and decoder state are only read, so they must have been set up before the call. A failing
 * graph is logged at debug level and does not stop the load.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualModelSet.hpp"

#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualDecoderState.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualEncoderCaches.hpp"

#include "platform/ML/MLFeatureValue.hpp"

#include <exception>
#include <limits>
#include <stdexcept>

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace {

// Width of the prediction network's output, fixed by the exported graphs.
constexpr std::int64_t warmupPredictionWidth = 640;

// Writes the first element only, so it suits the one-element shapes {1} and {1, 1} used here. A
// value outside 32 bits throws, and the caller's try block turns that into a debug line.
ml::MLMultiArray warmupInt32(std::int64_t value, std::vector<std::int64_t> shape) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        throw std::out_of_range("warm-up value does not fit 32 bits");
    }
    ml::MLMultiArray array(std::move(shape), ml::MLMultiArrayDataType::int32);
    array.data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

ml::MLMultiArray warmupZeros(std::vector<std::int64_t> shape) {
    ml::MLMultiArray array(std::move(shape), ml::MLMultiArrayDataType::float32);
    float* values = array.data<float>();
    // count() is the product of the dimensions: shape {1, 640, 1} writes 640 floats.
    for (std::int64_t i = 0; i < array.count(); ++i) values[i] = 0.0f;
    return array;
}

}  // namespace

void NemotronMultilingualModelSet::warmup(const NemotronMultilingualEncoderCaches& caches,
                                          const NemotronMultilingualDecoderState& decoderState, std::int32_t promptId,
                                          const AppLogger& logger) const {
    // Without an encoder, its three caches and both decoder state arrays there is nothing valid to
    // feed, so the warm-up ends here, without the completion message.
    if (!encoder || !caches.cacheChannel || !caches.cacheTime || !caches.cacheLen || !decoderState.hState || !decoderState.cState) return;

    // A failed warm-up only means the first chunk pays the first-run cost;
    // the load goes on, and the real chunk reports any lasting fault.
    const auto dropped = [&logger](const char* graph, const std::exception& error) {
        logger.debug(std::string("Warm-up of ") + graph + " failed: " + error.what());
    };

    // Pass 1: the encoder, on a silent chunk with the streaming state as inputs.
    try {
        ml::MLDictionaryFeatureProvider input;
        input.set("mel", ml::MLFeatureValue(warmupZeros({1, config.melFeatures, config.totalMelFrames})));
        // The length matches the full mel width, so the whole silent chunk counts as valid input
        // and none of it as padding.
        input.set("mel_length", ml::MLFeatureValue(warmupInt32(config.totalMelFrames, {1})));
        input.set("cache_channel", ml::MLFeatureValue(*caches.cacheChannel));
        input.set("cache_time", ml::MLFeatureValue(*caches.cacheTime));
        input.set("cache_len", ml::MLFeatureValue(*caches.cacheLen));
        input.set("prompt_id", ml::MLFeatureValue(warmupInt32(promptId, {1})));
        if (encoder->modelDescription().stateDescriptionsByName.empty()) {
            (void)encoder->prediction(input, ml::MLPredictionOptions{});
        } else {
            // A stateful encoder runs only with a state; a scratch one keeps
            // the recogniser's own state as the load left it.
            ml::MLState scratch = encoder->makeState();
            (void)encoder->prediction(input, scratch, ml::MLPredictionOptions{});
        }
    } catch (const std::exception& error) {
        dropped("encoder", error);
    }

    // Pass 2: the one decode path the pipeline will take, on a blank step.
    std::optional<ml::MLMultiArray> token;
    std::optional<ml::MLMultiArray> tokenLength;
    std::optional<ml::MLMultiArray> encoderFrame;
    // These three tensors are shared by the prediction attempts below, so they are built once in
    // optionals that outlive this try block. If one cannot be built, the function returns and the
    // batched joint is not warmed either.
    try {
        token = warmupInt32(config.blankIdx, {1, 1});
        tokenLength = warmupInt32(1, {1});
        encoderFrame = warmupZeros({1, config.encoderDim, 1});
    } catch (const std::exception& error) {
        dropped("decoder inputs", error);
        return;
    }
    // The fused graphs take the encoder frame together with the token and state. The bare decoder
    // is given no "encoder" input, since the frame goes to the joint instead.
    const auto predictionInput = [&](bool withEncoder) {
        ml::MLDictionaryFeatureProvider input;
        input.set("token", ml::MLFeatureValue(*token));
        input.set("token_length", ml::MLFeatureValue(*tokenLength));
        input.set("h_in", ml::MLFeatureValue(*decoderState.hState));
        input.set("c_in", ml::MLFeatureValue(*decoderState.cState));
        if (withEncoder) input.set("encoder", ml::MLFeatureValue(*encoderFrame));
        return input;
    };
    // The argmax graph wins when both fused graphs are loaded. The failure message below repeats
    // this choice to name the right graph.
    const MLModel* fused = decoderJointArgmax ? &*decoderJointArgmax : decoderJoint ? &*decoderJoint : nullptr;
    if (fused) {
        try {
            (void)fused->prediction(predictionInput(true), ml::MLPredictionOptions{});
        } catch (const std::exception& error) {
            dropped(decoderJointArgmax ? "decoder_joint_argmax" : "decoder_joint", error);
        }
    } else if (decoder && joint) {
        try {
            (void)decoder->prediction(predictionInput(false), ml::MLPredictionOptions{});
        } catch (const std::exception& error) {
            dropped("decoder", error);
        }
        // A separate try block, and zeros in place of the decoder's output, let the joint be
        // warmed even when the decoder failed.
        try {
            ml::MLDictionaryFeatureProvider input;
            input.set("encoder", ml::MLFeatureValue(*encoderFrame));
            input.set("decoder", ml::MLFeatureValue(warmupZeros({1, warmupPredictionWidth, 1})));
            (void)joint->prediction(input, ml::MLPredictionOptions{});
        } catch (const std::exception& error) {
            dropped("joint", error);
        }
    }

    // Pass 3: the batched joint, with its own output backings when it has them.
    if (jointNoEncProjBatched) {
        try {
            ml::MLDictionaryFeatureProvider input;
            // Here the frames lie on the middle axis: with a batch of 8 the shape is {1, 8, 640},
            // or 5120 floats. The decoder input keeps its width on that axis, {1, 640, 1}, and
            // serves all the frames.
            input.set("encoder_proj", ml::MLFeatureValue(warmupZeros({1, jointNoEncProjBatchedK, warmupPredictionWidth})));
            input.set("decoder", ml::MLFeatureValue(warmupZeros({1, warmupPredictionWidth, 1})));
            (void)jointNoEncProjBatched->prediction(input, jointNoEncProjBatchedPredictionOptions.value_or(ml::MLPredictionOptions{}));
        } catch (const std::exception& error) {
            dropped("joint_noencproj_batched", error);
        }
    }

    // Also reached when a graph failed above; the debug lines tell which ones did.
    logger.info("Model warm-up complete");
}

}  // namespace nimbrel
