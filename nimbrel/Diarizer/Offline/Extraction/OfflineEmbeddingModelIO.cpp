/*
 * Carries data between the embedding extractor and its two models. Audio goes through
 * prepareFbankInput into an input array, runFbankBatch turns arrays into features and recentres
 * each on the frames that hold signal, and runEmbeddingModel combines features with a mask packed
 * by prepareWeightsInput and returns flat floats. The free helpers keep no state: they turn model
 * constraints into concrete shapes, find silent frames, resample masks and tile windows. A model
 * that gives too few results or lacks the named output ends in a ProcessingFailed error, not in a
 * partial result.
 */
#include "nimbrel/Diarizer/Offline/Extraction/OfflineEmbeddingModelIO.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "nimbrel/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"
#include "nimbrel/Shared/ANEMemoryOptimizer.hpp"
#include "nimbrel/Shared/ZeroCopyFeatureProvider.hpp"

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace {

// With a fallback of {1, 80}, index 1 and index 3 both give 80; a fallback of {0} gives 1, because
// the entry itself is raised too.
std::int64_t fallbackEntry(const std::vector<std::int64_t>& fallback, std::size_t index) {
    if (fallback.empty()) return 1;
    return std::max<std::int64_t>(1, index < fallback.size() ? fallback[index] : fallback.back());
}

// Keeps the rank of the fallback, so an empty fallback gives an empty shape and not {1}.
std::vector<std::int64_t> raisedFallback(const std::vector<std::int64_t>& fallback) {
    std::vector<std::int64_t> shape(fallback.size());
    for (std::size_t i = 0; i < fallback.size(); ++i) shape[i] = std::max<std::int64_t>(1, fallback[i]);
    return shape;
}

OfflineDiarizationError modelFailure(std::string message) {
    return OfflineDiarizationError(OfflineDiarizationError::ProcessingFailed{std::move(message)});
}

// Every element in logical order (a copy only when the array is strided).
std::vector<float> floatElements(const ml::MLMultiArray& array) {
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    // Only dense float32 has its memory in logical order and in the right type, so only that can
    // be copied as one block. Other arrays go through value(i), one logical index at a time.
    if (array.dataType() == ml::MLMultiArrayDataType::float32 && array.isContiguous()) {
        const float* data = array.data<float>();
        std::copy(data, data + array.count(), values.begin());
    } else {
        for (std::int64_t i = 0; i < array.count(); ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    }
    return values;
}

}  // namespace

namespace OfflineEmbeddingModelIO {

// {1, 1, 160000} gives 160000 and {1, 589, -1} gives 589. {589, 0, 0} gives the fallback, because
// only the last two dimensions are looked at.
std::int64_t resolveElementCount(const std::optional<Constraint>& constraint, std::int64_t fallback) {
    if (!constraint || constraint->shape.empty()) return fallback;
    const auto& shape = constraint->shape;
    if (shape.back() > 0) return shape.back();
    if (shape.size() >= 2 && shape[shape.size() - 2] > 0) return shape[shape.size() - 2];
    return fallback;
}

// Looks at the sources in the same order as sanitizedShape, so the rank found here matches the
// shape built there. A constraint with none of the three gives 0.
std::int64_t dimensionHint(const Constraint& constraint) {
    if (!constraint.enumeratedShapes.empty() && !constraint.enumeratedShapes.front().empty())
        return static_cast<std::int64_t>(constraint.enumeratedShapes.front().size());
    if (!constraint.shape.empty()) return static_cast<std::int64_t>(constraint.shape.size());
    return static_cast<std::int64_t>(constraint.sizeRanges.size());
}

// The rank comes from `shape`; the fallback only fills gaps. {-1, 1, 0} with fallback {32, 1,
// 160000} becomes {32, 1, 160000}, while with the shorter fallback {32, 8} the last dimension
// becomes 8.
std::vector<std::int64_t> sanitizedShape(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& fallback) {
    if (shape.empty()) return raisedFallback(fallback);
    std::vector<std::int64_t> result(shape.size());
    for (std::size_t i = 0; i < shape.size(); ++i) result[i] = shape[i] >= 1 ? shape[i] : fallbackEntry(fallback, i);
    return result;
}

// The first source that is not empty decides alone: enumerated shapes, then the shape, then the
// size ranges. They are not mixed, and the fallback only fills dimensions below 1 unless all three
// are empty.
std::vector<std::int64_t> sanitizedShape(const Constraint& constraint, const std::vector<std::int64_t>& fallback) {
    if (!constraint.enumeratedShapes.empty() && !constraint.enumeratedShapes.front().empty())
        return sanitizedShape(constraint.enumeratedShapes.front(), fallback);
    if (!constraint.shape.empty()) return sanitizedShape(constraint.shape, fallback);
    if (!constraint.sizeRanges.empty()) {
        std::vector<std::int64_t> result(constraint.sizeRanges.size());
        for (std::size_t i = 0; i < result.size(); ++i) {
            // The lower bound is the smallest size the range admits. A range that starts at 0
            // names no usable size, so that dimension takes the fallback's entry.
            const auto lower = constraint.sizeRanges[i].lowerBound;
            result[i] = lower >= 1 ? lower : fallbackEntry(fallback, i);
        }
        return result;
    }
    return raisedFallback(fallback);
}

// Writes into the feature array's own buffer although the reference is const, so the caller sees
// the change without a return value. Other types or ranks are left alone silently, not reported.
void recenterOnSignal(const ml::MLMultiArray& features, const ml::MLMultiArray& audio) {
    if (features.dataType() != ml::MLMultiArrayDataType::float32 || audio.dataType() != ml::MLMultiArrayDataType::float32 ||
        features.shape().size() != 4)
        return;
    const std::int64_t bins = features.shape()[2];
    const std::int64_t frames = features.shape()[3];
    // Strides count elements, not bytes, as they are added to a float pointer below. Using them
    // keeps the walk right when rows are padded.
    const std::int64_t binStride = features.strides()[2];
    const std::int64_t frameStride = features.strides()[3];
    if (bins < 1 || frames < 1) return;

    const auto samples = floatElements(audio);
    const auto silent = SilenceAwareFbank::silentFrames(samples, frames);
    std::vector<std::int64_t> voiced;
    for (std::int64_t t = 0; t < frames; ++t)
        if (!silent[static_cast<std::size_t>(t)]) voiced.push_back(t);
    // An empty list must not get past this point, since the mean below divides by its size.
    if (voiced.empty() || static_cast<std::int64_t>(voiced.size()) == frames) return;

    float* plane = features.data<float>();
    const float count = static_cast<float>(voiced.size());
    for (std::int64_t b = 0; b < bins; ++b) {
        float* row = plane + b * binStride;
        float sum = 0;
        // The mean is complete before any value of the row changes; one combined pass would mix
        // old and shifted values. With a row of {2, 4, 0} whose last frame is silent, the mean is
        // 3 and the row becomes {-1, 1, -3}.
        for (const auto t : voiced) sum += row[t * frameStride];
        const float mean = sum / count;
        for (std::int64_t t = 0; t < frames; ++t) row[t * frameStride] -= mean;
    }
}

// {1, 2, 3} at length 7 is written at offsets 0, 3 and 6 with 3, 3 and 1 values, giving 1, 2, 3,
// 1, 2, 3, 1. A negative length gives an empty window.
std::vector<float> tiledWindow(const std::vector<float>& values, std::int64_t length) {
    std::vector<float> window(static_cast<std::size_t>(std::max<std::int64_t>(0, length)), 0.0f);
    // The loop below advances by values.size(), so with an empty list it would never end.
    if (values.empty()) return window;
    for (std::size_t i = 0; i < window.size(); i += values.size()) {
        const std::size_t n = std::min(values.size(), window.size() - i);
        std::copy_n(values.begin(), n, window.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return window;
}

}  // namespace OfflineEmbeddingModelIO

namespace SilenceAwareFbank {

std::vector<bool> silentFrames(std::span<const float> audio, std::int64_t frameCount) {
    constexpr std::int64_t hop = 160;
    constexpr std::int64_t span = 400;
    const auto n = static_cast<std::int64_t>(audio.size());
    // nonZero[i] is the number of non-zero samples among the first i. Two lookups then settle a
    // frame, however many samples it spans. The extra entry makes index n valid for frames that
    // reach the end.
    std::vector<std::int64_t> nonZero(audio.size() + 1, 0);
    for (std::size_t i = 0; i < audio.size(); ++i) nonZero[i + 1] = nonZero[i] + (audio[i] != 0.0f ? 1 : 0);
    std::vector<bool> silent(static_cast<std::size_t>(std::max<std::int64_t>(0, frameCount)));
    for (std::int64_t f = 0; f < static_cast<std::int64_t>(silent.size()); ++f) {
        // Past n / hop every frame starts at n; saturate rather than overflow.
        const std::int64_t start = f > n / hop ? n : std::min(hop * f, n);
        const std::int64_t end = std::min(start + span, n);
        // Equal counts mean no non-zero sample lies in [start, end). With 1000 samples, frame 6
        // covers 960 to 1000, while frame 7 has start and end at 1000 and is silent. The test is
        // exact, so even a very faint non-zero sample counts as signal.
        silent[static_cast<std::size_t>(f)] = nonZero[static_cast<std::size_t>(end)] == nonZero[static_cast<std::size_t>(start)];
    }
    return silent;
}

}  // namespace SilenceAwareFbank

namespace WeightInterpolation {

InterpolationCoefficients::InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength_)
    : outputLength(std::max<std::int64_t>(1, outputLength_)) {
    inputLength = std::max<std::int64_t>(1, inputLength);
    const float scale = static_cast<float>(outputLength) / static_cast<float>(inputLength);
    const float last = static_cast<float>(inputLength - 1);
    const auto n = static_cast<std::size_t>(outputLength);
    lowerIndices.resize(n);
    upperIndices.resize(n);
    lowerWeights.resize(n);
    upperWeights.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        float p = (static_cast<float>(i) + 0.5f) / scale - 0.5f;
        // Positions outside the input are held at its ends. From 2 to 4 values the raw positions
        // are -0.25, 0.25, 0.75 and 1.25, and the outer two become 0 and 1.
        if (p <= 0) p = 0;
        if (p > last) p = last;
        const float lowerPosition = std::floor(p);
        const auto lower = static_cast<std::int64_t>(lowerPosition);
        // At the last input position both indices are the same and the upper weight is 0, so
        // nothing past the end is read.
        const auto upper = std::min(lower + 1, inputLength - 1);
        const float upperWeight = p - lowerPosition;
        lowerIndices[i] = lower;
        upperIndices[i] = upper;
        upperWeights[i] = upperWeight;
        lowerWeights[i] = 1.0f - upperWeight;
        maxUpperIndex = std::max(maxUpperIndex, upper);
    }
}

std::vector<float> InterpolationCoefficients::interpolate(std::span<const float> input) const {
    // One comparison with the highest index used covers each read below. Input longer than the
    // planned length is accepted and its surplus ignored.
    if (input.empty() || static_cast<std::int64_t>(input.size()) <= maxUpperIndex) return {};
    std::vector<float> output(static_cast<std::size_t>(outputLength));
    for (std::size_t i = 0; i < output.size(); ++i)
        output[i] = input[static_cast<std::size_t>(lowerIndices[i])] * lowerWeights[i] +
                    input[static_cast<std::size_t>(upperIndices[i])] * upperWeights[i];
    return output;
}

}  // namespace WeightInterpolation

// ---- The extractor's model exchanges ----

ml::MLMultiArray OfflineEmbeddingExtractor::prepareFbankInput(const float* chunkPointer, std::int64_t length) const {
    auto array = memoryOptimizer_->createAlignedArray(fbankInputShape_, ml::MLMultiArrayDataType::float32);
    // The smallest of the three limits wins, so neither the source nor the array is overrun. The
    // floor of 0 keeps a negative length from turning into a huge size in the cast.
    const std::int64_t copied = std::max<std::int64_t>(0, std::min({audioSampleCount_, length, array.count()}));
    memoryOptimizer_->optimizedCopy(std::span<const float>(chunkPointer, static_cast<std::size_t>(copied)), array, 0, true);
    return array;
}

// Mask values past weightFrameCount_ or past the array's size are dropped; the mask is not
// resampled here.
ml::MLMultiArray OfflineEmbeddingExtractor::prepareWeightsInput(const std::vector<float>& weights) const {
    auto array = memoryOptimizer_->createAlignedArray(weightInputShape_, ml::MLMultiArrayDataType::float32);
    const std::int64_t copied =
        std::min({static_cast<std::int64_t>(weights.size()), weightFrameCount_, array.count()});
    memoryOptimizer_->optimizedCopy(std::span<const float>(weights.data(), static_cast<std::size_t>(copied)), array, 0, true);
    return array;
}

// Features come back in input order, one per audio array. A single missing output fails the whole
// batch, so callers never have to match up a shortened list.
std::vector<ml::MLMultiArray> OfflineEmbeddingExtractor::runFbankBatch(const std::vector<ml::MLMultiArray>& audioArrays) const {
    if (audioArrays.empty()) return {};
    std::vector<ZeroCopyDiarizerFeatureProvider> providers;
    providers.reserve(audioArrays.size());
    for (const auto& array : audioArrays) providers.emplace_back(std::map<std::string, MLFeatureValue>{{fbankInputName_, MLFeatureValue(array)}});
    std::vector<const ml::MLFeatureProvider*> batch;
    batch.reserve(providers.size());
    // The batch holds addresses of elements in `providers`. They are taken only after the vector
    // is complete, and the vector must stay unchanged until the predictions are done.
    for (const auto& provider : providers) batch.push_back(&provider);

    const auto results = fbankModel_.predictions(batch);
    // Results are paired with their audio by index below, so the counts must agree before that
    // loop starts.
    if (results.size() != audioArrays.size())
        throw modelFailure("FBANK batch produced " + std::to_string(results.size()) + " outputs for " +
                               std::to_string(audioArrays.size()) + " inputs");
    std::vector<ml::MLMultiArray> features;
    features.reserve(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto value = results[i].featureValue(fbankOutputName_);
        const ml::MLMultiArray* array = value ? value->multiArrayIfAny() : nullptr;
        if (!array) throw modelFailure("FBANK model missing " + fbankOutputName_ + " output at batch index " + std::to_string(i));
        // Needs the audio that produced these very features, because silence is judged on the
        // samples. It runs before the array is added to the list.
        OfflineEmbeddingModelIO::recenterOnSignal(*array, audioArrays[i]);
        features.push_back(*array);
    }
    return features;
}

// Goes through the batch path with one array, so single and batched chunks get the same recentring
// and the same checks.
ml::MLMultiArray OfflineEmbeddingExtractor::runFbankModel(const ml::MLMultiArray& audioArray) const {
    auto features = runFbankBatch({audioArray});
    if (features.empty()) throw modelFailure("FBANK model produced no output");
    return std::move(features.front());
}

// Returns each element of the named output as one flat list in logical order; the output's shape
// is not checked or passed on.
std::vector<float> OfflineEmbeddingExtractor::runEmbeddingModel(const ml::MLMultiArray& fbankFeatures,
                                                                const ml::MLMultiArray& weightsArray) const {
    const ZeroCopyDiarizerFeatureProvider provider(
        {{fbankFeatureName_, MLFeatureValue(fbankFeatures)}, {weightInputName_, MLFeatureValue(weightsArray)}});
    const auto output = embeddingModel_.prediction(provider);
    const auto value = output.featureValue(embeddingOutputName_);
    const ml::MLMultiArray* array = value ? value->multiArrayIfAny() : nullptr;
    if (!array) throw modelFailure("Embedding model missing " + embeddingOutputName_ + " output");
    return floatElements(*array);
}

}  // namespace nimbrel
