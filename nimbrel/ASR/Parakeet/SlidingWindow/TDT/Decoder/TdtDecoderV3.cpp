/*
 * Decodes one window of encoder frames greedily: the joint network picks a token and a duration
 * for a frame, the duration says how far to move on, and each recorded token is fed to the decoder
 * network for the next projection. Blanks move time without touching the decoder, so one
 * projection serves a whole run of them. On the last chunk a short flush probes the closing frames
 * for leftover tokens. The recurrent state, last token, cached projection and overshoot past the
 * window's end go back into the caller's state, from which the next window resumes.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtJointInputProvider.hpp"
#include "platform/Foundation/Cancellation.hpp"

#include <algorithm>
#include <cmath>

namespace nimbrel {

namespace {

using orvanta::platform::ml::MLMultiArray;
using orvanta::platform::ml::MLMultiArrayDataType;

const std::set<std::int64_t>& defaultPunctuationIds() {
    static const std::set<std::int64_t> ids{7883, 7956, 8020};
    return ids;
}

// Confidences are summed into the hypothesis score, so a single NaN would spoil the total.
float clampedConfidence(float probability) {
    if (!std::isfinite(probability)) return 0;
    return std::clamp(probability, 0.0f, 1.0f);
}

}  // namespace

TdtDecoderV3::TdtDecoderV3(ASRConfig config) : config_(std::move(config)) {}

TdtHypothesis TdtDecoderV3::decodeWithTimings(const MLMultiArray& encoderOutput, std::int64_t encoderSequenceLength,
                                              std::int64_t actualAudioFrames, const orvanta::platform::ml::MLModel& decoderModel,
                                              const orvanta::platform::ml::MLModel& jointModel, TdtDecoderState& decoderState,
                                              const Arguments& arguments) {
    // The early exits leave the caller's state alone, including its time jump, and return a
    // hypothesis that carries a copy of that state but no last token.
    const auto emptyHypothesis = [&] {
        TdtHypothesis empty;
        empty.decState = decoderState;
        return empty;
    };
    if (encoderSequenceLength < 2) return emptyHypothesis();
    const EncoderFrameView frames(encoderOutput, encoderSequenceLength, config_.encoderHiddenSize);
    const TdtConfig& tdt = config_.tdtConfig;
    const std::int64_t blank = tdt.blankId;
    // A model may report more valid frames than its output holds: never read past the output.
    const std::int64_t effectiveLength = std::min({actualAudioFrames, encoderSequenceLength, frames.count()});
    const std::int64_t lastTimestep = effectiveLength - 1;

    std::int64_t timeIndex = 0;
    if (arguments.initialTimeIndexOverride) {
        timeIndex = *arguments.initialTimeIndexOverride;
    } else if (decoderState.timeJump) {
        const std::int64_t jump = *decoderState.timeJump;
        // The jump is how far the previous window's position lay past its end. A jump of 3 with an
        // adjustment of -5 gives -2 and is raised to 0; a jump of 0 with no adjustment starts at
        // frame 25 instead of 0.
        timeIndex = (jump == 0 && arguments.contextFrameAdjustment == 0) ? 25 : std::max<std::int64_t>(0, jump + arguments.contextFrameAdjustment);
    } else {
        timeIndex = arguments.contextFrameAdjustment;
    }
    // A frame before the window does not exist; start at its first frame.
    timeIndex = std::max<std::int64_t>(0, timeIndex);
    if (timeIndex >= effectiveLength) return emptyHypothesis();

    TdtHypothesis hypothesis;
    hypothesis.decState = decoderState;
    hypothesis.lastToken = decoderState.lastToken;

    MLMultiArray targets({1, 1}, MLMultiArrayDataType::int32);
    MLMultiArray targetLength({1}, MLMultiArrayDataType::int32);
    *targetLength.data<std::int32_t>() = 1;
    // Dense steps: the ONNX runtime takes dense inputs, and a padded layout would be
    // repacked element by element on every joint call. Copies still follow the strides.
    const MLMultiArray encoderStep({1, config_.encoderHiddenSize, 1}, MLMultiArrayDataType::float32);
    const MLMultiArray decoderStep({1, TdtDecoderState::hiddenSize, 1}, MLMultiArrayDataType::float32);
    const ReusableJointInputProvider provider(encoderStep, decoderStep);
    const MLMultiArray tokenIdOut({1, 1, 1}, MLMultiArrayDataType::int32);
    const MLMultiArray tokenProbOut({1, 1, 1}, MLMultiArrayDataType::float32);
    const MLMultiArray durationOut({1, 1, 1}, MLMultiArrayDataType::int32);
    float* encoderDest = encoderStep.data<float>();
    const std::int64_t encoderDestStride = encoderStep.strides()[1];

    // This is a shallow copy whose arrays start out as the caller's own, so writes in place reach
    // both until update rebinds them.
    TdtDecoderState working = decoderState;
    std::optional<MLMultiArray> cached = decoderState.predictorOutput;

    // The projection the joint's decoder step holds: the blank steps that follow
    // one decoder call reuse it as it is. Held, so its storage cannot come back
    // as another projection's; forgotten at each decoder call.
    std::optional<MLMultiArray> preparedFrom;
    // The provider keeps references, so the token, length and working state objects must stay
    // alive and in place as long as it is used.
    const ReusableDecoderInputProvider decoderInput(targets, targetLength, working.hiddenState, working.cellState);
    const auto runDecoder = [&](std::int64_t token) -> MLMultiArray {
        *targets.data<std::int32_t>() = static_cast<std::int32_t>(token);
        TdtModelInference::setOutputBackings(modelInference_.decoderPredictionOptions,
                                             {{"h_out", &working.hiddenState}, {"c_out", &working.cellState}});
        const auto output = decoderModel.prediction(decoderInput, modelInference_.decoderPredictionOptions);
        // A decoder call may leave new values at an address already seen, which the pointer test
        // in runJoint could not detect.
        preparedFrom.reset();
        working.update(output);
        const auto* projection = output.find("decoder");
        const MLMultiArray* array = projection ? projection->multiArrayIfAny() : nullptr;
        if (!array) throw ASRError::processingFailed("Invalid decoder output");
        return *array;
    };
    const bool needsTopK = arguments.language.has_value();
    struct Decision {
        std::int64_t label;
        float confidence;
        std::int64_t durationBin;
        TdtJointDecision joint;
    };
    const auto runJoint = [&](const MLMultiArray& projection, std::int64_t frame) {
        // Normalizing is skipped while the projection is unchanged, so in a run of blanks only the
        // encoder frame is refilled.
        if (!preparedFrom || preparedFrom->dataPointer() != projection.dataPointer()) {
            TdtModelInference::normalizeDecoderProjection(projection, decoderStep);
            preparedFrom = projection;
        }
        TdtJointDecision joint = modelInference_.runJointPrepared(frames, frame, decoderStep, jointModel, encoderStep, encoderDest,
                                                                  encoderDestStride, provider, tokenIdOut, tokenProbOut, durationOut, needsTopK);
        return Decision{joint.token, clampedConfidence(joint.probability), joint.durationBin, std::move(joint)};
    };
    // The filters may replace label and confidence, but the duration bin stays the one the joint
    // gave for its original choice.
    const auto applyFilters = [&](Decision& decision) {
        if (!arguments.language) return;
        tokenLanguageFilter(decision.label, decision.confidence, decision.joint.topKIds, decision.joint.topKLogits, arguments.language,
                            arguments.vocabulary, blank);
        if (*arguments.language == Language::french && arguments.vocabulary && decision.joint.topKIds && decision.joint.topKLogits)
            applyEnglishBlocklist(decision.label, decision.confidence, decision.joint.topKIds, decision.joint.topKLogits, arguments.vocabulary, blank);
    };
    // A token before the emission threshold goes to the suppressed lists and adds nothing to the
    // score, yet it still becomes the last token, so the decoder's context runs on unbroken. With
    // a threshold of 100, a token at global frame 99 is suppressed and one at 100 is kept.
    const auto record = [&](std::int64_t label, std::int64_t globalFrame, float confidence, std::int64_t duration) {
        if (!arguments.emitTokensAfterGlobalFrame || globalFrame >= *arguments.emitTokensAfterGlobalFrame) {
            hypothesis.ySequence.push_back(label);
            hypothesis.timestamps.push_back(globalFrame);
            hypothesis.tokenConfidences.push_back(confidence);
            hypothesis.tokenDurations.push_back(duration);
            hypothesis.score += confidence;
        } else {
            hypothesis.suppressedTokens.push_back(label);
            hypothesis.suppressedTimestamps.push_back(globalFrame);
        }
        hypothesis.lastToken = label;
    };
    const auto feedToken = [&](std::int64_t label) {
        MLMultiArray projection = runDecoder(label);
        cached = projection;
        decoderState.predictorOutput = projection;
    };

    // With neither a last token nor a projection the stream is new: the state is zeroed and the
    // decoder primed with blank, so that the first joint call has a projection.
    if (!decoderState.lastToken && !decoderState.predictorOutput) {
        working.reset();
        MLMultiArray primed = runDecoder(blank);
        decoderState.predictorOutput = primed;
        cached = primed;
    }

    // timeIndex and nextIndex may run past the window, and that overshoot is needed later for the
    // time jump. safeTimeIndex is the same position held to the last valid frame for the joint to
    // read.
    std::int64_t safeTimeIndex = std::min(timeIndex, lastTimestep);
    std::int64_t lastEmitFrame = -1;
    std::int64_t symbolsAtFrame = 0;
    std::int64_t tokenCount = 0;
    std::int64_t nextIndex = timeIndex;
    const std::int64_t symbolLimit = tdt.maxSymbolsPerStep;

    while (timeIndex < effectiveLength) {
        orvanta::platform::throwIfStopped(arguments.stopToken);
        // No projection is cached after a window that ended in punctuation, for example; the
        // decoder is then run on the last token.
        const MLMultiArray projection = cached ? *cached : runDecoder(hypothesis.lastToken.value_or(blank));
        Decision decision = runJoint(projection, safeTimeIndex);
        applyFilters(decision);
        std::int64_t duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
        // A blank must advance or the loop would stall. A token may stay on its frame once: if
        // frame 7 yields a token of duration 0, a second one there with duration 0 gets 1, and
        // decoding moves to frame 8.
        if (duration == 0 && (decision.label == blank || (timeIndex == lastEmitFrame && symbolsAtFrame > 0))) duration = 1;
        nextIndex = timeIndex + duration;
        safeTimeIndex = std::min(nextIndex, lastTimestep);
        bool active = nextIndex < effectiveLength;

        // A blank leaves the decoder state as it is, so this loop asks the joint again with the
        // same projection and a later frame until a token appears or the window ends.
        while (decision.label == blank && active) {
            timeIndex = nextIndex;
            orvanta::platform::throwIfStopped(arguments.stopToken);
            decision = runJoint(projection, safeTimeIndex);
            applyFilters(decision);
            duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
            if (decision.label == blank && duration < 2) duration = 1;
            nextIndex = timeIndex + duration;
            safeTimeIndex = std::min(nextIndex, lastTimestep);
            active = nextIndex < effectiveLength;
        }
        // Only a token whose advance stays inside the window is recorded. With 100 frames, a token
        // at frame 97 of duration 3 reaches 100 and ends the loop unrecorded.
        if (decision.label == blank || !active) {
            timeIndex = nextIndex;
            continue;
        }
        tokenCount += 1;
        // Suppressed tokens count towards this limit as well. With a limit of 150, the 151st token
        // ends the loop before it is recorded or fed to the decoder.
        if (tokenCount > tdt.maxTokensPerChunk) break;
        record(decision.label, arguments.globalFrameOffset + timeIndex, decision.confidence, duration);
        feedToken(decision.label);

        // Because a repeated zero duration is raised to 1 above, a frame holds at most two tokens
        // when no bin is negative. The forced step below is therefore reached only with a symbol
        // limit of 1 or 2.
        if (timeIndex == lastEmitFrame) {
            symbolsAtFrame += 1;
            if (symbolsAtFrame < symbolLimit) {
                timeIndex = nextIndex;
                continue;
            }
        } else if (symbolLimit > 1) {
            symbolsAtFrame = 1;
            lastEmitFrame = timeIndex;
            timeIndex = nextIndex;
            continue;
        }
        // The forced step adds one frame to the token's own advance, held to the last frame: with
        // a limit of 1, a token at frame 7 of duration 0 leads to frame 8. Clearing the counters
        // lets the next token start a fresh count.
        nextIndex = std::min(lastTimestep, nextIndex + 1);
        safeTimeIndex = nextIndex;
        symbolsAtFrame = 0;
        lastEmitFrame = -1;
        timeIndex = nextIndex;
    }

    // The flush makes at most symbolLimit joint calls and stops early after enough blanks in a
    // row; a token found on the way restarts the blank count.
    if (arguments.isLastChunk && symbolLimit >= 1) {
        std::int64_t feed = hypothesis.lastToken.value_or(blank);
        std::int64_t consecutiveBlanks = 0;
        std::int64_t t = nextIndex;
        const std::int64_t count = frames.count();
        for (std::int64_t iteration = 0; iteration < symbolLimit && consecutiveBlanks < tdt.consecutiveBlankLimit; ++iteration) {
            orvanta::platform::throwIfStopped(arguments.stopToken);
            const MLMultiArray projection = cached ? *cached : runDecoder(feed);
            // The probes rotate over the current position, the last valid frame and the one before
            // it, each held inside the encoder output. With 100 valid frames, 120 held and t at
            // 102, the first three calls read frames 102, 99 and 98.
            const std::int64_t candidates[3] = {std::min(count - 1, t), std::min(count - 1, lastTimestep),
                                                std::min(count - 1, std::max<std::int64_t>(0, effectiveLength - 2))};
            const Decision decision = runJoint(projection, candidates[iteration % 3]);
            std::int64_t duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
            if (decision.label != blank) {
                // t may lie past the window, so the timestamp is held to its last frame.
                record(decision.label, arguments.globalFrameOffset + std::min(lastTimestep, t), decision.confidence, duration);
                feed = decision.label;
                feedToken(decision.label);
                consecutiveBlanks = 0;
            } else {
                consecutiveBlanks += 1;
            }
            if (duration < 1) duration = 1;
            t = std::min(effectiveLength, t + duration);
        }
    }

    // The last token and time jump are written only from here on, so a cancellation or model error
    // in the loops leaves those two as they were on entry.
    decoderState.hiddenState = working.hiddenState;
    decoderState.cellState = working.cellState;
    decoderState.predictorOutput = cached;
    decoderState.lastToken = hypothesis.lastToken;
    const auto& punctuation = arguments.punctuationTokenIds ? *arguments.punctuationTokenIds : defaultPunctuationIds();
    // Dropping the projection after punctuation makes the next window run the decoder afresh on
    // that token instead of reusing the cached result.
    if (hypothesis.lastToken && punctuation.contains(*hypothesis.lastToken)) decoderState.predictorOutput.reset();
    // Otherwise the distance from the window's end is kept: a position of 102 in a window of 100
    // frames stores 2. It is negative when the token limit stopped the loop early.
    if (arguments.isLastChunk) decoderState.timeJump.reset();
    else decoderState.timeJump = nextIndex - effectiveLength;
    hypothesis.decState = decoderState;
    return hypothesis;
}

}  // namespace nimbrel
