/*
 * Turns audio samples into one row of log probabilities per CTC frame, using a mel front end and
 * then an encoder. Audio goes into a zero-padded window of fixed size, the front end's features
 * and their length go to the encoder, and the encoder's head output is normalised row by row and
 * cut back to the frames that real audio covers. Longer audio is split into overlapping windows
 * that take the same path one at a time, and their rows are averaged where they overlap. The
 * temperature, blank bias and blank id held by the spotter shape each row as it is normalised, so
 * the merge works on finished log probabilities.
 */
#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>

namespace nimbrel {

namespace ml = orvanta::platform::ml;

// File-local helpers under a name of their own: sources of a folder share unity batches.
namespace ctcInferenceFile {
namespace {

// Null stands both for an output that is absent and for one that holds no array, so callers need a
// single test.
const ml::MLMultiArray* arrayOutput(const ml::MLDictionaryFeatureProvider& outputs, const std::string& name) {
    const ml::MLFeatureValue* value = outputs.find(name);
    return value ? value->multiArrayIfAny() : nullptr;
}

ml::MLMultiArray int32Scalar(std::int64_t value) {
    ml::MLMultiArray array({1}, ml::MLMultiArrayDataType::int32);
    array.setValue(0, static_cast<double>(value));
    return array;
}

// Used for messages: a shape of 1, 4, 10 reads "[1, 4, 10]", and an empty one reads "[]".
std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// The logarithm of the mean of two probabilities given as logarithms.
float logMeanExp(float a, float b) {
    constexpr float ln2 = 0.6931472f;
    // Taking the larger value out first makes one exponential exactly 1, so very negative inputs
    // do not both underflow to zero. For probabilities 0.5 and 0.1 the result is log 0.3.
    const float mx = std::max(a, b);
    // With both inputs at minus infinity, a - mx would be NaN. A single one is fine: its
    // exponential is 0 and the result is mx - ln2.
    if (mx == -std::numeric_limits<float>::infinity()) return mx;
    return mx + std::log(std::exp(a - mx) + std::exp(b - mx)) - ln2;
}

// Runs after the softmax, where subtracting the bias multiplies the blank's probability by
// exp(-blankBias). The row is not normalised again, so with a bias it no longer sums to one. A
// blank id outside the row changes nothing.
void subtractBlankBias(std::vector<float>& row, std::int64_t blankId, float blankBias) {
    if (blankBias != 0.0f && blankId >= 0 && blankId < static_cast<std::int64_t>(row.size()))
        row[static_cast<std::size_t>(blankId)] -= blankBias;
}

}  // namespace
}  // namespace ctcInferenceFile

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, std::int64_t blankId)
    : logger_("CtcKeywordSpotter"), models_(std::move(models)), blankId_(blankId) {}

// Handles one window: prepareAudioArray drops samples beyond maxModelSamples, and `used` carries
// the count that went in. Longer audio has to come through computeLogProbsChunked to be covered in
// full.
CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeWithStagedModels(std::span<const float> audioSamples) const {
    auto [audio, used] = prepareAudioArray(audioSamples);
    const auto frontEnd = models_.melSpectrogram.prediction(makeAudioFeatureProvider(audio, used));
    const ml::MLMultiArray* mel = ctcInferenceFile::arrayOutput(frontEnd, "melspectrogram_features");
    if (!mel) throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");

    // The length may arrive as an array, whose first element counts, or as a plain integer.
    std::optional<std::int64_t> melLength;
    if (const ml::MLFeatureValue* length = frontEnd.find("mel_length")) {
        if (const ml::MLMultiArray* array = length->multiArrayIfAny(); array && array->count() > 0)
            melLength = static_cast<std::int64_t>(array->value(0));
        else if (auto number = length->int64Value())
            melLength = *number;
    }
    // The last axis is only a fallback for a missing length, but with four axes the third one
    // replaces even a reported length: a shape of {1, 1, 100, 80} gives 100.
    const auto& melShape = mel->shape();
    if (!melLength && !melShape.empty()) melLength = melShape.back();
    if (melShape.size() == 4) melLength = melShape[2];

    const auto encoded = models_.encoder.prediction(makeEncoderInput(*mel, melLength));
    const ml::MLMultiArray* head = ctcInferenceFile::arrayOutput(encoded, "ctc_head_raw_output");
    if (!head) head = ctcInferenceFile::arrayOutput(encoded, "ctc_head_output");
    if (!head)
        throw ASRError::processingFailed(
            "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");
    if (debugMode_) logger_.debug("CTC output shape " + ctcInferenceFile::shapeText(head->shape()) + ", mel length " + std::to_string(melLength.value_or(0)));

    CtcLogProbResult result;
    // Trimming comes before the frame count is taken, so the duration below divides the real
    // samples by the frames kept.
    result.logProbs = trimLogProbs(makeLogProbs(*head, temperature_, blankBias_), used);
    result.totalFrames = static_cast<std::int64_t>(result.logProbs.size());
    result.frameDuration = result.totalFrames > 0
                               ? static_cast<double>(used) / static_cast<double>(result.totalFrames) / sampleRate
                               : 0.0;
    result.audioSamplesUsed = used;
    return result;
}

// Each range fits one window, so no sample is dropped on the way. Empty audio still gives one
// range, [0, 0), and runs the models once on padding alone.
CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeLogProbsChunked(std::span<const float> audioSamples) const {
    const auto sampleCount = static_cast<std::int64_t>(audioSamples.size());
    std::vector<CtcLogProbResult> chunks;
    for (const auto& [start, end] : chunkRanges(sampleCount)) {
        if (debugMode_) logger_.debug("CTC chunk [" + std::to_string(start) + ", " + std::to_string(end) + ")");
        chunks.push_back(computeWithStagedModels(audioSamples.subspan(static_cast<std::size_t>(start),
                                                                      static_cast<std::size_t>(end - start))));
    }
    return mergeChunkResults(chunks, sampleCount);
}

std::vector<std::pair<std::int64_t, std::int64_t>> CtcKeywordSpotter::chunkRanges(std::int64_t sampleCount) {
    // The overlap must be smaller than the window, or start would never advance. With a window of
    // 100 and an overlap of 20, 250 samples give [0, 100), [80, 180) and [160, 250).
    constexpr std::int64_t stride = maxModelSamples - chunkOverlapSamples;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (std::int64_t start = 0;;) {
        ranges.emplace_back(start, std::min(start + maxModelSamples, sampleCount));
        // Stopping at the first range that reaches the end avoids a last one lying wholly inside
        // the overlap. With the same sizes, 101 samples end in [80, 101), still longer than the
        // overlap.
        if (start + maxModelSamples >= sampleCount) break;
        start += stride;
        if (start >= sampleCount) break;
    }
    return ranges;
}

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::mergeChunkResults(const std::vector<CtcLogProbResult>& chunks,
                                                                         std::int64_t sampleCount) {
    // Written as a negation so that a NaN duration is turned away along with zero, before it is
    // used as a divisor.
    if (chunks.empty() || !(chunks.front().frameDuration > 0)) return {};
    // A second range exists only when the first fills the window, so with several chunks this
    // duration is free of the rounding that trimming a short one brings.
    const double firstDuration = chunks.front().frameDuration;
    // The cast rounds down: an overlap of 1 s with frames of 0.3 s shares 3 frames.
    const auto overlapFrames = static_cast<std::int64_t>(
        (static_cast<double>(chunkOverlapSamples) / static_cast<double>(sampleRate)) / firstDuration);

    CtcLogProbs merged;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const CtcLogProbs& frames = chunks[i].logProbs;
        if (frames.empty()) continue;
        if (i == 0) {
            merged = frames;
            continue;
        }
        // Capped by both sides, so the subtraction for `base` cannot wrap below zero.
        const std::int64_t shared = std::min({static_cast<std::int64_t>(frames.size()),
                                              static_cast<std::int64_t>(merged.size()), overlapFrames});
        // The tail of the merged rows lines up with the head of the new ones. With 10 rows on each
        // side and 3 shared, rows 7 to 9 are averaged with rows 0 to 2 and the other 7 are
        // appended, giving 17.
        const std::size_t base = merged.size() - static_cast<std::size_t>(std::max<std::int64_t>(shared, 0));
        for (std::int64_t j = 0; j < shared; ++j) {
            const auto& before = merged[base + static_cast<std::size_t>(j)];
            const auto& after = frames[static_cast<std::size_t>(j)];
            std::vector<float> row(std::min(before.size(), after.size()));
            // The mean is taken over probabilities, not their logarithms, so a token one window
            // finds nearly impossible does not drag the other window's score down without limit.
            for (std::size_t v = 0; v < row.size(); ++v) row[v] = ctcInferenceFile::logMeanExp(before[v], after[v]);
            merged[base + static_cast<std::size_t>(j)] = std::move(row);
        }
        merged.insert(merged.end(), frames.begin() + std::max<std::int64_t>(shared, 0), frames.end());
    }

    CtcLogProbResult result;
    result.totalFrames = static_cast<std::int64_t>(merged.size());
    result.logProbs = std::move(merged);
    result.frameDuration = firstDuration;
    // The whole input's length, since adding up the chunks would count the overlaps twice.
    result.audioSamplesUsed = sampleCount;
    return result;
}

std::pair<ml::MLMultiArray, std::int64_t> CtcKeywordSpotter::prepareAudioArray(std::span<const float> samples) const {
    // The model's own description decides the array's rank and element type. Without a constraint
    // on "audio" it is one axis of float32, and a type other than float16 is also filled as
    // float32.
    const auto& inputs = models_.melSpectrogram.modelDescription().inputDescriptionsByName;
    std::size_t rank = 1;
    auto type = ml::MLMultiArrayDataType::float32;
    if (const auto audio = inputs.find("audio"); audio != inputs.end() && audio->second.multiArrayConstraint) {
        rank = audio->second.multiArrayConstraint->shape.size();
        if (audio->second.multiArrayConstraint->dataType == ml::MLMultiArrayDataType::float16)
            type = ml::MLMultiArrayDataType::float16;
    }
    // The array spans the full window whatever the input's length, which is what trimLogProbs
    // relies on later.
    ml::MLMultiArray array(rank == 2 ? std::vector<std::int64_t>{1, maxModelSamples} : std::vector<std::int64_t>{maxModelSamples},
                           type);
    const std::size_t used = std::min(samples.size(), static_cast<std::size_t>(maxModelSamples));
    // Fresh arrays are zero-filled: the positions past `used` are the padding.
    if (type == ml::MLMultiArrayDataType::float16) {
        orvanta::platform::signal::convertToFloat16(samples.first(used), std::span(array.data<ml::Float16>(), used));
    } else {
        std::copy_n(samples.begin(), used, array.data<float>());
    }
    return {array, static_cast<std::int64_t>(used)};
}

// The length passed on is the number of real samples, not the padded size of the array.
ml::MLDictionaryFeatureProvider CtcKeywordSpotter::makeAudioFeatureProvider(const ml::MLMultiArray& audio, std::int64_t length) {
    return ml::MLDictionaryFeatureProvider(
        {{"audio", ml::MLFeatureValue(audio)}, {"audio_length", ml::MLFeatureValue(ctcInferenceFile::int32Scalar(length))}});
}

ml::MLDictionaryFeatureProvider CtcKeywordSpotter::makeEncoderInput(const ml::MLMultiArray& melFeatures,
                                                                    std::optional<std::int64_t> melLength) {
    const auto& shape = melFeatures.shape();
    const std::int64_t length = melLength.value_or(shape.empty() ? 0 : shape.back());
    // A reported length of zero ends here too, since the fallback above applies only when there is
    // no value.
    if (length < 1) throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");
    ml::MLDictionaryFeatureProvider input({{"melspectrogram_features", ml::MLFeatureValue(melFeatures)},
                                           {"mel_length", ml::MLFeatureValue(ctcInferenceFile::int32Scalar(length))}});
    // Only a failed allocation is forgiven; other errors still reach the caller.
    try {
        ml::MLMultiArray one({1, 1, 1, 1}, ml::MLMultiArrayDataType::float16);
        one.setValue(0, 1.0);
        input.set("input_1", ml::MLFeatureValue(one));
    } catch (const std::bad_alloc&) {
        // Optional for the encoder: leave it out rather than fail.
    }
    return input;
}

CtcLogProbs CtcKeywordSpotter::makeLogProbs(const ml::MLMultiArray& from, float temperature, float blankBias) const {
    const auto& shape = from.shape();
    const auto& strides = from.strides();
    std::int64_t frames = 0, classes = 0, frameStride = 0, classStride = 0;
    // Three axes are read as batch, frame, class, and four as batch, class, a middle axis, frame.
    // Just index 0 of the batch and middle axes is used.
    if (shape.size() == 3) {
        frames = shape[1], classes = shape[2], frameStride = strides[1], classStride = strides[2];
    } else if (shape.size() == 4) {
        classes = shape[1], frames = shape[3], classStride = strides[1], frameStride = strides[3];
    } else {
        throw ASRError::processingFailed("Unexpected CTC output rank: " + ctcInferenceFile::shapeText(shape));
    }
    // An empty batch (or middle axis) holds no frame either, whatever T and V say.
    if (frames < 1 || classes < 1 || shape[0] < 1 || (shape.size() == 4 && shape[2] < 1)) return {};

    // Straight through the strides for the usual element types.
    const float* f32 = from.dataType() == ml::MLMultiArrayDataType::float32 ? from.data<float>() : nullptr;
    const ml::Float16* f16 = from.dataType() == ml::MLMultiArrayDataType::float16 ? from.data<ml::Float16>() : nullptr;

    CtcLogProbs result(static_cast<std::size_t>(frames));
    std::vector<float> row(static_cast<std::size_t>(classes));
    for (std::int64_t t = 0; t < frames; ++t) {
        for (std::int64_t v = 0; v < classes; ++v) {
            // Strides rather than axis sizes, because rows may be padded in memory: with a frame
            // stride of 16 and a class stride of 1, frame 2, class 3 is at 35, even if there are
            // only 10 classes.
            const std::int64_t offset = t * frameStride + v * classStride;
            float value = 0.0f;
            if (f32) {
                value = f32[offset];
            } else if (f16) {
                value = static_cast<float>(f16[offset]);
            } else {
                // Other element types are read by full index, in the same axis order as above, at
                // the cost of a small vector per element.
                const std::vector<std::int64_t> index =
                    shape.size() == 3 ? std::vector<std::int64_t>{0, t, v} : std::vector<std::int64_t>{0, v, 0, t};
                value = static_cast<float>(from.value(index));
            }
            row[static_cast<std::size_t>(v)] = value;
        }
        auto normalised = logSoftmax(row, temperature);
        ctcInferenceFile::subtractBlankBias(normalised, blankId_, blankBias);
        result[static_cast<std::size_t>(t)] = std::move(normalised);
    }
    return result;
}

// The temperature must be positive; above 1 it flattens the row. For {2, 0} at temperature 2 the
// scaled values are {1, 0}, s is about 1.368, and the result is about {-0.313, -1.313}.
std::vector<float> CtcKeywordSpotter::logSoftmax(std::span<const float> row, float temperature) {
    if (row.empty()) return {};
    std::vector<float> out(row.begin(), row.end());
    if (temperature != 1.0f)
        for (auto& x : out) x /= temperature;
    // With the maximum subtracted, no exponential exceeds 1 and the sum is at least 1, so neither
    // large scores nor very negative ones break the logarithm.
    const float m = *std::max_element(out.begin(), out.end());
    float s = 0.0f;
    for (const float x : out) s += std::exp(x - m);
    const float logS = std::log(s);
    for (auto& x : out) x = x - m - logS;
    return out;
}

// The same steps as makeLogProbs for scores already held as rows, with the blank id passed in. An
// empty row stays in place as an empty row, so frame indexes still match the input.
CtcLogProbs CtcKeywordSpotter::applyLogSoftmax(const CtcLogProbs& rawLogits, std::int64_t blankId, float temperature,
                                               float blankBias) {
    CtcLogProbs result;
    result.reserve(rawLogits.size());
    for (const auto& row : rawLogits) {
        auto normalised = logSoftmax(row, temperature);
        if (!normalised.empty()) ctcInferenceFile::subtractBlankBias(normalised, blankId, blankBias);
        result.push_back(std::move(normalised));
    }
    return result;
}

CtcLogProbs CtcKeywordSpotter::trimLogProbs(CtcLogProbs matrix, std::int64_t audioSampleCount) {
    const auto frames = static_cast<std::int64_t>(matrix.size());
    if (frames == 0 || audioSampleCount >= maxModelSamples) return matrix;
    // The front end always sees a full window: its frames stand for maxModelSamples samples.
    const double samplesPerFrame = static_cast<double>(maxModelSamples) / static_cast<double>(frames);
    // Rounds up to keep a frame that is only partly real audio: with a window of 1000 samples and
    // 10 frames, 250 samples cover 2.5 frames and 3 are kept.
    const auto validFrames = static_cast<std::int64_t>(std::ceil(static_cast<double>(audioSampleCount) / samplesPerFrame));
    // At least one row stays even when there are no samples, and never more than the matrix has.
    const std::int64_t kept = std::max<std::int64_t>(1, std::min(frames, validFrames));
    matrix.resize(static_cast<std::size_t>(kept));
    return matrix;
}

}  // namespace nimbrel
