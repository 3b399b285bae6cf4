#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <vector>

// Reads back audio made by generated synthesis models whose output encodes
// their input as tones: each stretch of a known length is a sine whose
// frequency stands for a symbol, silence stands for a pause.
namespace nimbrel::testing {

struct WavContents {
    std::vector<float> samples;  // first channel
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;  // 0 when the file is not PCM
};

// Reads a sound file with libsndfile; throws std::runtime_error when it cannot.
WavContents readWav(const std::filesystem::path& path);

// The strongest frequency of a stretch (Hann window, zero padded FFT,
// parabolic peak), or 0 when the stretch is silent (RMS below `silenceRms`).
double dominantFrequency(std::span<const float> samples, double sampleRate, double silenceRms = 1e-3);

struct ToneRun {
    double frequency = 0;   // mean over the run, 0 for silence
    std::size_t start = 0;  // first sample
    std::size_t length = 0; // samples
};

// Cuts the audio into windows of `window` samples, estimates each window's
// frequency, and merges neighbouring windows whose frequencies differ by
// less than `tolerance` Hz (silent windows merge with silent ones). A last
// partial window is measured too.
std::vector<ToneRun> toneRuns(std::span<const float> samples, double sampleRate, std::size_t window,
                              double tolerance, double silenceRms = 1e-3);

// Largest absolute difference between neighbouring samples: a click shows
// as a jump far above what a smooth tone of the run's frequencies allows.
float largestStep(std::span<const float> samples);

}  // namespace nimbrel::testing
