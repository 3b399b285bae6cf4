#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

// Result of whole-text synthesis; the synthesiser names it SynthesisResult.
struct PocketTtsSynthesisResult {
    // A complete WAV file: 16-bit PCM, mono, 24 kHz, peak-normalised.
    std::string audio;
    // The samples the WAV was made from, post-processed, not normalised.
    std::vector<float> samples;
    int frameCount = 0;
    std::optional<int> eosStep;
};

// One streamed frame; the synthesiser names it AudioFrame.
struct PocketTtsAudioFrame {
    std::vector<float> samples;
    // Step inside its chunk, from 0.
    int frameIndex = 0;
    int chunkIndex = 0;
    int chunkCount = 0;
    // Queued utterance of a session; absent for one-shot streaming.
    std::optional<int> utteranceIndex;
};

}  // namespace nimbrel
