#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace nimbrel {

// The fixed numbers of the StyleTTS2 engine: output rate, token-axis sizes of
// the converted models, mel front end, diffusion schedule and style blend.
struct StyleTTS2Constants {
    static constexpr int sampleRate = 24000;
    // Equal to the mel hop; one alignment frame is this many output samples.
    static constexpr int hopSamples = 300;
    // The decoder's last samples are an edge artefact; dropped from every synthesis.
    static constexpr int tailTrimSamples = 50;

    // Token-axis length of the default BERT and sampler models.
    static constexpr int defaultBertTokens = 57;
    // Token-axis lengths of the bucket models, ascending.
    static constexpr std::array<int, 3> bucketTokenSizes{64, 128, 256};
    // A chunk of this many characters encodes to at most the largest bucket
    // with its leading pad id.
    static constexpr int maxPhonemeChunkChars =
        *std::max_element(bucketTokenSizes.begin(), bucketTokenSizes.end()) - 1;

    static constexpr int melNFFT = 2048;
    static constexpr int melWinLength = 1200;
    static constexpr int melHopLength = 300;
    static constexpr int melNMels = 80;
    static constexpr int melFilterSampleRate = 16000;
    static constexpr float melLogMean = -4.0f;
    static constexpr float melLogStd = 4.0f;
    static constexpr float melLogEpsilon = 1e-5f;

    static constexpr int diffusionSteps = 5;
    static constexpr double sigmaMin = 0.0001;
    static constexpr double sigmaMax = 3.0;
    static constexpr double rhoSchedule = 9.0;

    static constexpr float defaultAlpha = 0.3f;
    static constexpr float defaultBeta = 0.7f;

    // A full style vector (reference encoder and sampler output).
    static constexpr int styleDim = 256;
    // Values below this index are the decoder's half (`ref`), the rest the
    // duration and F0/N half (`s`).
    static constexpr int refSplit = 128;
    static constexpr bool applyHifiganAsrShift = true;
};

static_assert(StyleTTS2Constants::maxPhonemeChunkChars == 255);

}  // namespace nimbrel
