/*
 * Measures a sample buffer in seconds and turns samples into WAV bytes through one shared
 * converter call.
 */
#include "nimbrel/TTS/Shared/TtsAudio.hpp"

#include "nimbrel/Shared/AudioConverter.hpp"

namespace nimbrel {

double TtsAudio::duration() const noexcept {
    // Avoids dividing by zero; 12000 samples at a rate of 24000 give 0.5.
    if (sampleRate <= 0) return 0;
    return static_cast<double>(samples.size()) / static_cast<double>(sampleRate);
}

std::string TtsAudio::wav(bool normalize) const { return ttsWav(samples, sampleRate, normalize); }

std::string ttsWav(std::span<const float> samples, int sampleRate, bool normalize) {
    return AudioWAV::data(samples, static_cast<double>(sampleRate), normalize);
}

}  // namespace nimbrel
