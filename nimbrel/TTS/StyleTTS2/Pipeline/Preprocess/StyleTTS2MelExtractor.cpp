/*
 * Turns mono audio into a normalised log-mel matrix. The constructor checks the sizes and builds
 * the window and filterbank once. Each compute call then pads the signal, slides a frame of nFFT
 * samples along it by the hop, and stores the scaled log energies of each frame as one column.
 */
#include "nimbrel/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "nimbrel/TTS/Shared/HtkMelFrames.hpp"

namespace nimbrel {

StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate,
                                             float mean, float std, float logEpsilon)
    : nFFT_(nFFT), winLength_(winLength), hopLength_(hopLength), nMels_(nMels), mean_(mean), std_(std), logEps_(logEpsilon) {
    if (nFFT < 2 || nFFT % 2 != 0 || winLength <= 0 || winLength > nFFT || hopLength <= 0 || nMels <= 0 ||
        filterSampleRate <= 0)
        throw std::invalid_argument("StyleTTS2MelExtractor: unusable spectrogram parameters");
    window_ = std::make_shared<const std::vector<float>>(hannWindowPadded(winLength, nFFT));
    melFilterbank_ = std::make_shared<const std::vector<float>>(
        htkMelFilterbank(nMels, nFFT, filterSampleRate, 0.0, filterSampleRate / 2.0));
}

StyleTTS2MelExtractor::~StyleTTS2MelExtractor() = default;

// Unusable lengths give all zeros instead of an exception. For 1200 in 2048 the offset is 424 and
// the peak of 1 falls on index 1024; dividing by winLength, not winLength - 1, makes the window
// periodic.
std::vector<float> StyleTTS2MelExtractor::hannWindowPadded(int winLength, int nFFT) {
    std::vector<float> window(static_cast<std::size_t>(std::max(nFFT, 0)), 0.0f);
    if (winLength <= 0 || winLength > nFFT) return window;
    const int offset = (nFFT - winLength) / 2;
    for (int i = 0; i < winLength; ++i)
        window[static_cast<std::size_t>(offset + i)] =
            static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * i / winLength)));
    return window;
}

StyleTTS2MelExtractor::Result StyleTTS2MelExtractor::compute(std::span<const float> audio) const {
    const std::vector<float> padded = reflectPadded(audio, static_cast<std::size_t>(nFFT_ / 2));
    Result result;
    // Too little audio gives zero frames, and the unsigned subtraction below cannot wrap.
    if (padded.size() < static_cast<std::size_t>(nFFT_)) return result;
    // One second at 24 kHz pads to 26048 samples: (26048 - 2048) / 300 + 1 = 81 frames.
    const std::size_t frames = (padded.size() - static_cast<std::size_t>(nFFT_)) / static_cast<std::size_t>(hopLength_) + 1;
    result.frames = static_cast<int>(frames);
    result.mel.resize(static_cast<std::size_t>(nMels_) * frames);

    // Each call owns its DFT scratch, so concurrent calls never share one.
    HtkMelFrames analysis(window_, melFilterbank_, HtkMelFrames::Spectrum::power);
    std::vector<float> energies(static_cast<std::size_t>(nMels_));
    for (std::size_t t = 0; t < frames; ++t) {
        analysis.energies(padded.data() + t * static_cast<std::size_t>(hopLength_), energies.data());
        for (std::size_t k = 0; k < energies.size(); ++k)
            result.mel[k * frames + t] = (std::log(logEps_ + energies[k]) - mean_) / std_;
    }
    return result;
}

}  // namespace nimbrel
