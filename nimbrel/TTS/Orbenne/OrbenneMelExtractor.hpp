#pragma once

#include "nimbrel/TTS/Orbenne/OrbenneConstants.hpp"

#include <memory>
#include <span>
#include <vector>

namespace nimbrel {

class HtkMelFrames;

// 100-band natural-log mel magnitudes of a 24 kHz reference recording:
// reflect padding by 512, periodic Hann window of 1024, hop 256, DFT
// magnitude, HTK mel filters over 0 to 12 kHz, floor 1e-7. The window and
// filterbank are built once per process and shared; each instance owns its
// DFT work buffers, so one instance serves one thread at a time.
class OrbenneMelExtractor {
public:
    static constexpr int nFFT = OrbenneConstants::nFFT;
    static constexpr int hop = OrbenneConstants::hopLength;
    static constexpr int nMels = OrbenneConstants::nMels;
    static constexpr int sampleRate = OrbenneConstants::melSampleRate;
    static constexpr float melFloor = OrbenneConstants::logMelFloor;  // before the logarithm

    OrbenneMelExtractor();
    ~OrbenneMelExtractor();
    OrbenneMelExtractor(const OrbenneMelExtractor&) = delete;
    OrbenneMelExtractor& operator=(const OrbenneMelExtractor&) = delete;

    // (sampleCount + 128) / 256: the frames extract() gives, 0 below 128.
    static int frameCount(int sampleCount) noexcept;

    // Frames in order, each nMels values; none below 128 samples.
    std::vector<std::vector<float>> extract(std::span<const float> audio);

    const std::vector<float>& hannWindow() const noexcept { return *hannWindow_; }
    // Band-major: band m, bin k at m * 513 + k.
    const std::vector<float>& melFilterbankFlat() const noexcept { return *melFilterbank_; }

    // 0.5 (1 - cos(i * 6.283185 / length)) in single precision.
    static std::vector<float> periodicHannWindow(int length);
    static std::vector<float> htkMelFilterbank(int nFFT, int nMels, int sampleRate);

private:
    std::shared_ptr<const std::vector<float>> hannWindow_;
    std::shared_ptr<const std::vector<float>> melFilterbank_;
    std::unique_ptr<HtkMelFrames> frames_;
};

}  // namespace nimbrel
