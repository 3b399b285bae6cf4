#pragma once

#include <span>
#include <vector>

namespace orvanta::bench {

// Takes steady noise (hiss, a line's white noise) out of 16 kHz speech, for
// the foreign-speech probe: short-time spectra, the noise spectrum read from
// the utterance's quietest frames, a Wiener gain per bin with a floor,
// overlap-add. Tried as a way to keep the foreign-speech tag apart under
// noise; it did not (bench/README.md), so the engine does not use it.
struct NoiseSuppressor {
    static constexpr std::size_t frameLength = 512;  // 32 ms
    static constexpr std::size_t hop = frameLength / 4;
    struct Settings {
        // The frames whose energy is among this lowest share set the noise.
        double quietShare = 0.15;
        // Gain never below this (-20 dB): less of the warble a full cut leaves.
        double gainFloor = 0.1;
        // How much of the previous frame's clean estimate the prior
        // speech-to-noise ratio keeps (decision-directed).
        double smoothing = 0.98;
        // Noise over-estimated by this factor: the quiet frames' average
        // sits under the noise's peaks.
        double overEstimate = 1.5;
        // Above this frequency (Hz, 16 kHz audio) nothing is kept: a
        // telephone line carries nothing there but the noise. 0: no cut.
        double bandTop = 0;
        // Off: the cut above alone, every bin under it kept whole.
        bool wiener = true;
    };

    // The same length as `samples`; a copy when it is too short to hold a
    // frame.
    static std::vector<float> suppress(std::span<const float> samples, const Settings& settings);
    static std::vector<float> suppress(std::span<const float> samples) { return suppress(samples, Settings{}); }
};

}  // namespace orvanta::bench
