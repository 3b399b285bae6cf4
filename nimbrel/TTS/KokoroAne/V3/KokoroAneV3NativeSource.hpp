#pragma once

#include <filesystem>
#include <span>
#include <vector>

namespace nimbrel {

// The harmonic excitation of the fast decoder path, computed here instead of
// by a model: an F0 curve becomes a 24 kHz waveform, and the waveform a
// 20-point short-time spectrum (11 magnitude rows, then 11 phase rows).
class KokoroAneV3NativeSource {
public:
    static constexpr const char* parametersFileName = "native-source.json";
    static constexpr std::size_t samplesPerFrame = 300;
    static constexpr std::size_t harmonics = 9;
    static constexpr std::size_t bins = 11;
    static constexpr std::size_t window = 20;
    static constexpr std::size_t hop = 5;
    static constexpr std::size_t maxFrames = 4000;

    struct Parameters {
        std::vector<float> linearWeights;  // "linear_weights", 9
        float linearBias = 0;              // "linear_bias"
        std::vector<float> realBasis;      // "real_basis", 11 x 20 row-major
        std::vector<float> imagBasis;      // "imag_basis", 11 x 20 row-major

        // Throws KokoroAneV3Error invalidInput for a wrong count or a
        // non-finite value.
        void validate() const;
    };

    // Reads "native-source.json". Read and decoding errors pass on as thrown;
    // wrong counts or a non-finite value throw KokoroAneV3Error invalidInput.
    explicit KokoroAneV3NativeSource(const std::filesystem::path& parametersURL);
    explicit KokoroAneV3NativeSource(Parameters parameters);

    const Parameters& parameters() const noexcept { return parameters_; }

    // 300 samples per F0 frame (Hz); 1 to 4000 finite frames.
    std::vector<float> waveform(std::span<const float> f0) const;
    // 22 x F values, row-major, F = samples / 5 + 1.
    std::vector<float> spectrum(std::span<const float> waveform) const;

private:
    Parameters parameters_;
};

}  // namespace nimbrel
