/*
 * Runs two models in a row, the first turning a waveform into features and the second turning
 * those into an embedding, then scales the result to unit length. That scaling is what lets cosine
 * be a plain dot product. An audio file is resampled first and then takes the same path as samples
 * in memory.
 */
#include "nimbrel/Speaker/CampPlusEmbedder.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nimbrel {

namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;

// Passing false reuses models that are already on disk and downloads only when they are not.
CampPlusEmbedder CampPlusEmbedder::load(const DownloadProgressHandler& progressHandler) {
    return CampPlusEmbedder(CampPlusModels::load(CampPlusModels::download(false, progressHandler)));
}

std::vector<float> CampPlusEmbedder::embed(const fs::path& audioURL) {
    const auto samples = AudioConverter().resampleAudioFile(audioURL);
    return embed(std::span<const float>(samples));
}

std::vector<float> CampPlusEmbedder::embed(std::span<const float> audio) {
    // Held through both predictions, so concurrent callers on one embedder take turns. The file
    // overload resamples before it gets here, outside the lock.
    std::lock_guard lock(mutex_);
    ml::MLMultiArray waveform({1, static_cast<std::int64_t>(audio.size())}, ml::MLMultiArrayDataType::float32);
    float* samples = waveform.data<float>();
    // Samples are scaled from the unit range to that of 16-bit audio: 0.5 becomes 16384.
    for (std::size_t i = 0; i < audio.size(); ++i) samples[i] = audio[i] * 32768.0f;

    const auto prepared = models_.preprocessor.prediction(ml::MLDictionaryFeatureProvider({{"waveform", ml::MLFeatureValue(waveform)}}));
    const auto featureValue = prepared.featureValue("features");
    // An absent feature and one that holds no array both end up empty here, so they raise the same
    // error.
    const auto features = featureValue ? featureValue->multiArrayValue() : std::nullopt;
    if (!features) throw ASRError::processingFailed("CAM++ preprocessor produced no `features`");

    const auto output = models_.model.prediction(ml::MLDictionaryFeatureProvider({{"feats", ml::MLFeatureValue(*features)}}));
    const auto embeddingValue = output.featureValue("embedding");
    const auto embedding = embeddingValue ? embeddingValue->multiArrayValue() : std::nullopt;
    if (!embedding) throw ASRError::processingFailed("CAM++ produced no `embedding`");

    std::vector<float> values(static_cast<std::size_t>(embedding->count()));
    // A strided float array cannot be copied as one block: read it per element.
    if (embedding->dataType() == ml::MLMultiArrayDataType::float32 && embedding->isContiguous()) {
        if (!values.empty()) std::memcpy(values.data(), embedding->data<float>(), values.size() * sizeof(float));
    } else {
        // Element types other than float32 also come this way and are converted one by one.
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(embedding->value(static_cast<std::int64_t>(i)));
    }

    double sumOfSquares = 0;
    for (float v : values) sumOfSquares += static_cast<double>(v) * v;
    // The floor avoids a division by zero, so an all-zero embedding stays all zeros. Values 3 and
    // 4 have norm 5 and become 0.6 and 0.8.
    const double norm = std::max(std::sqrt(sumOfSquares), 1e-9);
    for (float& v : values) v = static_cast<float>(v / norm);
    return values;
}

// Nothing is normalised here, so vectors that are not of unit length give a scaled dot product and
// not a cosine.
float CampPlusEmbedder::cosine(std::span<const float> a, std::span<const float> b) noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    float sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

}  // namespace nimbrel
