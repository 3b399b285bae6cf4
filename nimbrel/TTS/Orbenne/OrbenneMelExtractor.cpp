/*
 * Turns audio into log-mel frames by padding it, taking filtered spectra one hop apart and
 * applying a floored logarithm. The constructor takes the window and filterbank from tables shared
 * by all instances and passes them to the frame worker that extract() drives.
 */
#include "nimbrel/TTS/Orbenne/OrbenneMelExtractor.hpp"

#include <algorithm>
#include <cmath>

#include "nimbrel/TTS/Shared/HtkMelFrames.hpp"

namespace nimbrel {

namespace {

struct SharedTables {
    std::shared_ptr<const std::vector<float>> window;
    std::shared_ptr<const std::vector<float>> filterbank;
};

// Built on first use; C++ makes the initialisation of a local static happen once even when threads
// race.
const SharedTables& sharedTables() {
    static const SharedTables tables{
        std::make_shared<const std::vector<float>>(OrbenneMelExtractor::periodicHannWindow(OrbenneMelExtractor::nFFT)),
        std::make_shared<const std::vector<float>>(OrbenneMelExtractor::htkMelFilterbank(
            OrbenneMelExtractor::nFFT, OrbenneMelExtractor::nMels, OrbenneMelExtractor::sampleRate))};
    return tables;
}

}  // namespace

OrbenneMelExtractor::OrbenneMelExtractor()
    : hannWindow_(sharedTables().window),
      melFilterbank_(sharedTables().filterbank),
      frames_(std::make_unique<HtkMelFrames>(hannWindow_, melFilterbank_, HtkMelFrames::Spectrum::magnitude)) {}

// Defined here because the unique_ptr needs the complete HtkMelFrames, which the header only
// declares.
OrbenneMelExtractor::~OrbenneMelExtractor() = default;

// Rounds to the nearest hop: 383 samples give 1 frame, 384 give 2. The guard also turns negative
// counts into 0.
int OrbenneMelExtractor::frameCount(int sampleCount) noexcept {
    return sampleCount < 128 ? 0 : (sampleCount + 128) / hop;
}

// Dividing by length, not length - 1, makes it periodic: length 4 gives 0, 0.5, 1, 0.5.
std::vector<float> OrbenneMelExtractor::periodicHannWindow(int length) {
    std::vector<float> window(static_cast<std::size_t>(std::max(length, 0)));
    for (int i = 0; i < length; ++i)
        window[static_cast<std::size_t>(i)] =
            0.5f * (1.0f - std::cos(static_cast<float>(i) * 6.283185f / static_cast<float>(length)));
    return window;
}

std::vector<float> OrbenneMelExtractor::htkMelFilterbank(int nFFT, int nMels, int sampleRate) {
    // The qualifier is needed, as the member of the same name would hide the free function.
    return nimbrel::htkMelFilterbank(nMels, nFFT, sampleRate, 0.0, sampleRate / 2.0);
}

std::vector<std::vector<float>> OrbenneMelExtractor::extract(std::span<const float> audio) {
    if (audio.size() < 128) return {};
    const std::vector<float> padded = reflectPadded(audio, nFFT / 2);
    const std::size_t count = (audio.size() + 128) / hop;
    std::vector<std::vector<float>> out(count, std::vector<float>(nMels));
    for (std::size_t j = 0; j < count; ++j) {
        std::vector<float>& frame = out[j];
        frames_->energies(padded.data() + j * hop, frame.data());
        // The floor keeps silence finite, at about -16.1.
        for (float& v : frame) v = std::log(std::max(v, melFloor));
    }
    return out;
}

}  // namespace nimbrel
