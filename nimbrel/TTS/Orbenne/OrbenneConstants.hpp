#pragma once

#include <array>
#include <cstdint>

namespace nimbrel {

// Every number of the Orbenne engine, in one place so the synthesizer, mel
// extractor, continuation planner and manager agree.
struct OrbenneConstants {
    // Rate of the reference audio and of the mel features.
    static constexpr int melSampleRate = 24000;
    // Rate of the produced speech.
    static constexpr int outputSampleRate = 48000;
    static constexpr int nFFT = 1024;
    // Mel hop at 24 kHz.
    static constexpr int hopLength = 256;
    static constexpr int nMels = 100;
    // Floor before the logarithm; its logarithm fills silent vocoder frames.
    static constexpr float logMelFloor = 1e-7f;
    // Reference features are multiplied by it; the decoder state is divided by it for the vocoder.
    static constexpr float featScale = 0.1f;
    // Text encoder input length.
    static constexpr int maxTokens = 256;
    // Decoder frame capacity.
    static constexpr int maxFrames = 1024;
    static constexpr int featDim = 100;
    static constexpr int numSteps = 4;
    // Time-schedule shift.
    static constexpr double tShift = 0.5;
    static constexpr float guidanceScale = 3.0f;
    // Natural speaking speed.
    static constexpr float defaultSpeed = 1.0f;
    // Loudness that quiet references are raised to.
    static constexpr float targetRms = 0.1f;
    // Seconds of reference that condition the model, and the same in samples at 24 kHz.
    static constexpr double maxPromptSeconds = 5.0;
    static constexpr int maxPromptSamples = 120000;
    // Vocoder lengths in frames, ascending.
    static constexpr std::array<int, 2> vocoderBuckets{282, 555};
    // Output samples per frame at 48 kHz.
    static constexpr int hop48k = 512;
    // Seed offered when the caller has none.
    static constexpr std::uint64_t defaultSeed = 42;
    // Largest text for one pass and largest continuation span.
    static constexpr int continuationSpanTokens = 102;
    static constexpr int minimumSpanTokens = 8;
    // Most reference frames per token deemed plausible.
    static constexpr double maxPromptFramesPerToken = 12.0;
    // Redraws offered per span.
    static constexpr int spuriousPauseRetries = 3;
    // Speech threshold below the peak, in dB.
    static constexpr float pauseFloorDb = -45.0f;
    // Shortest gap counted as a pause.
    static constexpr double pauseMinimumSeconds = 0.08;
    // Seed step from one span to the next.
    static constexpr std::uint64_t continuationSeedStride = 64;
    // Most generated frames per span.
    static constexpr int continuationSpanFrameBudget = 468;
    // Crossfade length and trim margin between spans (1440 samples at 48 kHz).
    static constexpr double continuationCrossfadeSeconds = 0.03;
};

}  // namespace nimbrel
