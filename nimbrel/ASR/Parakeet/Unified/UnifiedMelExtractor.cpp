#include "nimbrel/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/Shared/AudioMelSpectrogram.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace nimbrel {

namespace ml = orvanta::platform::ml;

UnifiedMelExtractor::UnifiedMelExtractor(std::shared_ptr<AudioMelSpectrogram> mel, std::int64_t nMels, std::int64_t windowSamples,
                                         std::int64_t hopLength)
    : mel(std::move(mel)), nMels(nMels), hopLength(hopLength), windowSamples(windowSamples), totalFrames(windowSamples / hopLength + 1) {}

std::shared_ptr<AudioMelSpectrogram> UnifiedMelExtractor::makeMelSpectrogram(const UnifiedConfig& config) {
    return std::make_shared<AudioMelSpectrogram>(static_cast<int>(config.sampleRate), static_cast<int>(config.melFeatures), 512, 160, 400,
                                                 0.97f, 1, 5.9604645e-8f, AudioMelSpectrogram::LogFloorMode::additive, false);
}

std::pair<ml::MLMultiArray, ml::MLMultiArray> UnifiedMelExtractor::features(std::span<const float> window, std::int64_t validCount) const {
    if (static_cast<std::int64_t>(window.size()) != windowSamples)
        throw ASRError::processingFailed("Unified mel window holds " + std::to_string(window.size()) + " samples, expected " +
                                         std::to_string(windowSamples));
    auto flat = mel->computeFlatTransposed(window, 0, AudioMelSpectrogram::PaddingMode::center, static_cast<int>(totalFrames));
    const std::int64_t bins = nMels;
    flat.mel.resize(static_cast<std::size_t>(totalFrames * bins), 0.0f);
    const std::int64_t validFrames = std::clamp<std::int64_t>(validCount / hopLength, 0, totalFrames);
    normalizePerFeature(flat.mel, totalFrames, validFrames, bins);

    ml::MLMultiArray melArray({1, bins, totalFrames}, ml::MLMultiArrayDataType::float32);
    float* out = melArray.data<float>();
    for (std::int64_t m = 0; m < bins; ++m)
        for (std::int64_t t = 0; t < totalFrames; ++t) out[m * totalFrames + t] = flat.mel[static_cast<std::size_t>(t * bins + m)];

    ml::MLMultiArray lengthArray({1}, ml::MLMultiArrayDataType::int32);
    lengthArray.data<std::int32_t>()[0] = static_cast<std::int32_t>(validFrames);
    return {std::move(melArray), std::move(lengthArray)};
}

void UnifiedMelExtractor::normalizePerFeature(std::span<float> buffer, std::int64_t frames, std::int64_t validFrames, std::int64_t bins) {
    const auto at = [&](std::int64_t t, std::int64_t m) -> float& { return buffer[static_cast<std::size_t>(t * bins + m)]; };
    if (validFrames < 1) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        return;
    }
    const std::int64_t valid = std::min(validFrames, frames);
    const float count = static_cast<float>(valid);
    const float divisor = valid > 1 ? static_cast<float>(valid - 1) : 1.0f;
    for (std::int64_t m = 0; m < bins; ++m) {
        float sum = 0;
        for (std::int64_t t = 0; t < valid; ++t) sum += at(t, m);
        const float mean = sum / count;
        float squares = 0;
        for (std::int64_t t = 0; t < valid; ++t) {
            const float d = at(t, m) - mean;
            squares += d * d;
        }
        const float deviation = std::sqrt(squares / divisor) + 1e-5f;
        for (std::int64_t t = 0; t < valid; ++t) at(t, m) = (at(t, m) - mean) / deviation;
        for (std::int64_t t = valid; t < frames; ++t) at(t, m) = 0.0f;
    }
}

}  // namespace nimbrel
