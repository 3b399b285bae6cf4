/*
 * Turns 16 kHz samples into a log-mel tensor by running the shared front end and transposing its
 * frame-major result.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"

#include "nimbrel/Shared/AudioMelSpectrogram.hpp"

#include <stdexcept>
#include <string>

namespace nimbrel {

namespace ml = orvanta::platform::ml;

namespace {

std::unique_ptr<AudioMelSpectrogram> makeFrontEnd(std::int64_t nMels) {
    // Checked while still 64 bits wide, so the narrowing to int below cannot change the value.
    if (nMels < 1 || nMels > 1024)
        throw std::invalid_argument("mel bins must be between 1 and 1024, got " + std::to_string(nMels));
    return std::make_unique<AudioMelSpectrogram>(16000, static_cast<int>(nMels), 512, 160, 400, 0.97f, 1, 5.9604645e-08f,
                                                 AudioMelSpectrogram::LogFloorMode::additive, false);
}

}  // namespace

NemotronMelExtractor::NemotronMelExtractor(std::int64_t bins) : mel(makeFrontEnd(bins)), nMels(bins) {}
// Defined here because unique_ptr needs the complete AudioMelSpectrogram to delete it, and the
// header only declares that class.
NemotronMelExtractor::~NemotronMelExtractor() = default;
NemotronMelExtractor::NemotronMelExtractor(NemotronMelExtractor&&) noexcept = default;
NemotronMelExtractor& NemotronMelExtractor::operator=(NemotronMelExtractor&&) noexcept = default;

ml::MLMultiArray NemotronMelExtractor::melSpectrogram(std::span<const float> samples) const {
    // A move leaves the source's pointer null while nMels keeps its value, so the pointer is what
    // tells.
    if (!mel) throw std::logic_error("NemotronMelExtractor used after being moved from");
    const auto flat = mel->computeFlatTransposed(samples, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    const std::int64_t frames = flat.numFrames;
    ml::MLMultiArray out({1, nMels, frames}, ml::MLMultiArrayDataType::float32);
    // With 128 bins and 17 frames, bin 2 of frame 3 moves from index 3 * 128 + 2 = 386 to 2 * 17 +
    // 3 = 37.
    float* dst = out.data<float>();
    // Frame-major in, bin-major out: [0, m, t] = value m of frame t.
    for (std::int64_t t = 0; t < frames; ++t)
        for (std::int64_t m = 0; m < nMels; ++m)
            dst[m * frames + t] = flat.mel[static_cast<std::size_t>(t * nMels + m)];
    return out;
}

}  // namespace nimbrel
