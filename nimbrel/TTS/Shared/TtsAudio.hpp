#pragma once

#include <span>
#include <string>
#include <vector>

namespace nimbrel {

// What every synthesiser hands back: mono 32-bit float samples at their rate.
struct TtsAudio {
    std::vector<float> samples;
    int sampleRate = 24000;

    double duration() const noexcept;  // seconds; 0 for an empty or rate-less buffer
    // A mono 16-bit PCM WAV file of the samples (clipped, or first divided by
    // the peak when `normalize`).
    std::string wav(bool normalize = false) const;

    bool operator==(const TtsAudio&) const = default;
};

// The one WAV writer of the synthesisers, for samples not held in a TtsAudio.
// Throws as AudioWAV::data does (a negative rate, data past the header's sizes).
std::string ttsWav(std::span<const float> samples, int sampleRate, bool normalize = false);

}  // namespace nimbrel
