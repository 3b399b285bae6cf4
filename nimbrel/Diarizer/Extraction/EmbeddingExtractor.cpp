#include "nimbrel/Diarizer/Extraction/EmbeddingExtractor.hpp"

#include "nimbrel/Diarizer/DiarizerError.hpp"
#include "nimbrel/Shared/ZeroCopyFeatureProvider.hpp"

#include <algorithm>
#include <cstring>

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace {

// Lays the first `filled` values end to end until `length` values are set.
void repeatToFill(float* data, std::int64_t filled, std::int64_t length) {
    if (filled <= 0) return;
    while (filled < length) {
        const std::int64_t count = std::min(length - filled, filled);
        std::memcpy(data + filled, data, static_cast<std::size_t>(count) * sizeof(float));
        filled += count;
    }
}

}  // namespace

EmbeddingExtractor::EmbeddingExtractor(ml::MLModel embeddingModel) : wespeakerModel(std::move(embeddingModel)) {
    logger.info("EmbeddingExtractor ready with ANE memory optimizer");
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(std::span<const float> audio, const std::vector<std::vector<float>>& masks,
                                                                  float minActivityThreshold) {
    std::vector<std::vector<float>> embeddings;
    if (masks.empty()) return embeddings;

    const auto frames = static_cast<std::int64_t>(masks.front().size());
    const MLMultiArray waveform = memoryOptimizer.createAlignedArray({batchRows, windowSamples}, ml::MLMultiArrayDataType::float32);
    const MLMultiArray maskArray = memoryOptimizer.createAlignedArray({batchRows, frames}, ml::MLMultiArrayDataType::float32);

    // The model wants a full window: short audio is repeated so it is not
    // mostly silence. Rows are padded, but row 0 is always contiguous.
    const auto audioLength = static_cast<std::int64_t>(audio.size());
    memoryOptimizer.optimizedCopy(audio, waveform, 0, false);
    if (audioLength > 0 && audioLength < windowSamples) repeatToFill(waveform.data<float>(), audioLength, windowSamples);

    // Frames the real (not repeated) audio covers, halves rounded up.
    const std::int64_t activeFrames = std::min(frames, (frames * audioLength + windowSamples / 2) / windowSamples);

    float* maskRow0 = maskArray.data<float>();
    const std::int64_t rowStride = maskArray.strides().front();
    embeddings.reserve(masks.size());
    for (const auto& mask : masks) {
        float sum = 0;
        for (float weight : mask) sum += weight;
        if (sum < minActivityThreshold) {
            embeddings.emplace_back(embeddingSize, 0.0f);
            continue;
        }

        for (std::int64_t row = 0; row < batchRows; ++row) std::fill_n(maskRow0 + row * rowStride, frames, 0.0f);
        // A mask shorter than the first is bounded here rather than over-read.
        const std::int64_t copied = std::min(activeFrames, static_cast<std::int64_t>(mask.size()));
        std::copy_n(mask.begin(), copied, maskRow0);
        repeatToFill(maskRow0, copied, frames);

        const ZeroCopyDiarizerFeatureProvider input({{"waveform", ml::MLFeatureValue(waveform)}, {"mask", ml::MLFeatureValue(maskArray)}});
        prefetchToNeuralEngine(waveform);
        prefetchToNeuralEngine(maskArray);
        const auto output = wespeakerModel.prediction(input);

        const auto* value = output.find("embedding");
        const MLMultiArray* tensor = value ? value->multiArrayIfAny() : nullptr;
        embeddings.push_back(tensor ? extractEmbeddingOptimized(*tensor, 0) : std::vector<float>(embeddingSize, 0.0f));
    }
    return embeddings;
}

std::vector<float> EmbeddingExtractor::extractEmbeddingOptimized(const MLMultiArray& from, std::int64_t speakerIndex) {
    const std::int64_t offset = speakerIndex * static_cast<std::int64_t>(embeddingSize);
    std::vector<float> embedding(embeddingSize, 0.0f);
    try {
        const MLMultiArray view = memoryOptimizer.createZeroCopyView(from, {static_cast<std::int64_t>(embeddingSize)}, offset);
        for (std::size_t i = 0; i < embeddingSize; ++i) embedding[i] = static_cast<float>(view.value(static_cast<std::int64_t>(i)));
    } catch (const DiarizerError&) {
        // No view (too small or oddly laid out): copy what the tensor holds,
        // never past its end; the rest stays zero.
        const std::int64_t available = std::clamp<std::int64_t>(from.count() - offset, 0, static_cast<std::int64_t>(embeddingSize));
        for (std::int64_t i = 0; i < available; ++i) embedding[static_cast<std::size_t>(i)] = static_cast<float>(from.value(offset + i));
    }
    return embedding;
}

}  // namespace nimbrel
