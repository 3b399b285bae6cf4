/*
 * Turns one chunk of audio into per-frame activity of three local speakers. getSegments pads or
 * cuts the audio, runs the model and copies batch 0 of its scores into nested vectors, which
 * powersetConversionOptimized decodes. That decoder marks speakers in a scratch array and drops to
 * the vector-only fallback when the array cannot be made. Both decoders share markSpeakers, so
 * they give the same activity.
 */
#include "nimbrel/Diarizer/Segmentation/SegmentationProcessor.hpp"

#include "nimbrel/Diarizer/DiarizerError.hpp"
#include "nimbrel/Shared/ZeroCopyFeatureProvider.hpp"

#include <algorithm>
#include <optional>

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace {

// Local speakers of each powerset class; -1 ends a row.
constexpr int kPowerset[SegmentationProcessor::classCount][2] = {{-1, -1}, {0, -1}, {1, -1}, {2, -1}, {0, 1}, {0, 2}, {1, 2}};

// Index of the first largest score; NaN never wins over an earlier score.
std::size_t firstMaximum(const std::vector<float>& scores) {
    // Strict comparison keeps the earlier of equal scores: {0.1, 0.7, 0.7} gives 1. A NaN in
    // position 0 stays the winner, because no score compares greater than it.
    std::size_t best = 0;
    for (std::size_t c = 1; c < scores.size(); ++c)
        if (scores[c] > scores[best]) best = c;
    return best;
}

// Calls `set` once for each local speaker of the winning class: class 5 gives 0 and 2, class 0
// gives none. The range check must come before the table lookup, since a model with more than
// classCount classes could otherwise index past the last row.
template <typename Set>
void markSpeakers(const std::vector<float>& scores, Set&& set) {
    if (scores.empty()) return;
    const std::size_t winner = firstMaximum(scores);
    if (winner >= static_cast<std::size_t>(SegmentationProcessor::classCount)) return;
    for (int speaker : kPowerset[winner])
        if (speaker >= 0) set(speaker);
}

}  // namespace

SegmentationProcessor::Output SegmentationProcessor::getSegments(std::span<const float> audioChunk, const ml::MLModel& segmentationModel,
                                                                 std::int64_t chunkSize) {
    const MLMultiArray audio = memoryOptimizer.createAlignedArray({1, 1, std::max<std::int64_t>(chunkSize, 0)}, ml::MLMultiArrayDataType::float32);
    // The smaller of the two lengths keeps the copy inside both buffers. With chunkSize 160000 and
    // 100000 samples, the last 60000 values stay zero. A negative chunkSize counts as 0 here and
    // in the shape above.
    const auto copied = std::min<std::int64_t>(static_cast<std::int64_t>(audioChunk.size()), std::max<std::int64_t>(chunkSize, 0));
    // Zero-cleared already, so a short chunk is padded by leaving the rest.
    std::copy_n(audioChunk.begin(), copied, audio.data<float>());
    prefetchToNeuralEngine(audio);

    const ZeroCopyDiarizerFeatureProvider input({{"audio", ml::MLFeatureValue(audio)}});
    auto output = segmentationModel.prediction(input);

    const ml::MLFeatureValue* value = output.find("segments");
    // Null both when the feature is absent and when it holds something other than an array, so one
    // check covers both.
    const MLMultiArray* tensor = value ? value->multiArrayIfAny() : nullptr;
    if (!tensor) throw DiarizerError(DiarizerError::ProcessingFailed{"Missing segments output from segmentation model"});
    const auto& shape = tensor->shape();
    if (shape.size() < 3) throw DiarizerError(DiarizerError::ProcessingFailed{"Unexpected segments output shape from segmentation model"});

    // Only batch 0 is read; through the strides, so any layout or element type works.
    const std::int64_t frames = shape[1];
    const std::int64_t classes = shape[2];
    std::vector<std::vector<std::vector<float>>> scores(1, std::vector<std::vector<float>>(static_cast<std::size_t>(frames)));
    // The plain offset f * classes holds only for gapless rows: with 7 classes, frame 2 starts at
    // element 14. Padded rows or another element type must take the indexed path below.
    const bool packedFloats = tensor->dataType() == ml::MLMultiArrayDataType::float32 && tensor->isContiguous();
    for (std::int64_t f = 0; f < frames; ++f) {
        auto& row = scores[0][static_cast<std::size_t>(f)];
        row.resize(static_cast<std::size_t>(classes));
        if (packedFloats) {
            const float* from = tensor->data<float>() + f * classes;
            std::copy_n(from, classes, row.begin());
        } else {
            for (std::int64_t c = 0; c < classes; ++c) {
                const std::int64_t index[] = {0, f, c};
                row[static_cast<std::size_t>(c)] = static_cast<float>(tensor->value(std::span<const std::int64_t>(index)));
            }
        }
    }
    // The scores were copied out above, so decoding no longer needs the output and it can be moved
    // to the caller. `tensor` points into that output and must not be used after this.
    return Output{powersetConversionOptimized(scores), std::move(output)};
}

SegmentationProcessor::Segments SegmentationProcessor::powersetConversionOptimized(const std::vector<std::vector<std::vector<float>>>& scores) {
    const auto batches = static_cast<std::int64_t>(scores.size());
    std::int64_t frames = 0;
    // Batches may differ in length; the scratch array is sized for the longest one.
    for (const auto& batch : scores) frames = std::max(frames, static_cast<std::int64_t>(batch.size()));
    std::optional<MLMultiArray> scratch;
    try {
        // Relies on the array arriving zero-cleared: the marking pass writes only ones, so an old
        // value would read as an active speaker.
        scratch = memoryOptimizer.createAlignedArray({batches, frames, speakerCount}, ml::MLMultiArrayDataType::float32);
    } catch (const DiarizerError&) {
        // Only a DiarizerError leads to the fallback; other exceptions pass through.
        return powersetConversionFallback(scores);
    }
    // The scratch rows are padded: address it through its strides.
    float* data = scratch->data<float>();
    // Strides count floats, not bytes, because they are added to a float pointer. With strides[1]
    // = 16 and strides[2] = 1, speaker 1 of frame 2 in batch 0 is at 33.
    const auto& strides = scratch->strides();
    Segments result(scores.size());
    for (std::int64_t b = 0; b < batches; ++b) {
        const auto& batch = scores[static_cast<std::size_t>(b)];
        const auto batchFrames = static_cast<std::int64_t>(batch.size());
        for (std::int64_t f = 0; f < batchFrames; ++f) {
            float* row = data + b * strides[0] + f * strides[1];
            markSpeakers(batch[static_cast<std::size_t>(f)], [&](int speaker) { row[speaker * strides[2]] = 1.0f; });
        }
        auto& out = result[static_cast<std::size_t>(b)];
        out.reserve(batch.size());
        for (std::size_t f = 0; f < batch.size(); ++f) {
            std::vector<float> activity(speakerCount, 0.0f);
            const float* row = data + b * strides[0] + static_cast<std::int64_t>(f) * strides[1];
            for (int s = 0; s < speakerCount; ++s) activity[static_cast<std::size_t>(s)] = row[s * strides[2]];
            out.push_back(std::move(activity));
        }
    }
    return result;
}

// Needs no scratch array, as each frame's own zeroed vector is marked directly. A frame without
// scores still adds a row of three zeros, which keeps frame indices aligned with the input.
SegmentationProcessor::Segments SegmentationProcessor::powersetConversionFallback(const std::vector<std::vector<std::vector<float>>>& scores) {
    Segments result;
    result.reserve(scores.size());
    for (const auto& batch : scores) {
        auto& out = result.emplace_back();
        out.reserve(batch.size());
        for (const auto& frame : batch) {
            std::vector<float> activity(speakerCount, 0.0f);
            markSpeakers(frame, [&](int speaker) { activity[static_cast<std::size_t>(speaker)] = 1.0f; });
            out.push_back(std::move(activity));
        }
    }
    return result;
}

}  // namespace nimbrel
