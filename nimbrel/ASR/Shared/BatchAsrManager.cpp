/*
 * Wraps a recogniser's own recognise with the clock and the audio length, so both are measured
 * alike for each recogniser that uses it. The file overload converts first and then joins the
 * sample path, so its processing time leaves the conversion out.
 */
#include "nimbrel/ASR/Shared/BatchAsrManager.hpp"

#include "nimbrel/Shared/AudioConverter.hpp"

#include <chrono>

namespace nimbrel {

BatchAsrResult BatchAsrResult::from(const ASRResult& result) {
    BatchAsrResult out;
    out.text = result.text;
    out.tokenTimings = result.tokenTimings;
    out.confidence = result.confidence;
    out.duration = result.duration;
    out.processingTime = result.processingTime;
    return out;
}

BatchAsrResult BatchAsrManager::transcribeBatch(std::span<const float> samples) {
    const auto start = std::chrono::steady_clock::now();
    BatchAsrResult result = recognise(samples);
    // The cast keeps fractions: 24000 samples give 1.5 s, where integer division would give 1.
    result.duration = static_cast<double>(samples.size()) / sampleRate;
    result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

BatchAsrResult BatchAsrManager::transcribeBatch(const std::filesystem::path& file) {
    const auto samples = AudioConverter().resampleAudioFile(file);
    return transcribeBatch(std::span<const float>(samples));
}

}  // namespace nimbrel
