#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace orvanta::testing {

// Runs a program found on PATH and waits for it; throws std::runtime_error
// when it cannot start or exits with a failure.
void runTool(const std::vector<std::string>& args);

// A sine of `frequency` Hz at `amplitude` (0 to 1, in every channel) made by
// sox into `path`; the file type follows the extension (.wav, .flac, .ogg,
// .aiff…), 16-bit unless `encoding` gives other sox output options, for
// example {"-b", "24"} or {"-e", "floating-point", "-b", "32"}.
std::filesystem::path makeSine(const std::filesystem::path& path, double sampleRate, int channels, double frequency,
                               double seconds, double amplitude, const std::vector<std::string>& encoding = {});

// Speech synthesised by espeak-ng into a WAV file (22050 Hz, mono, 16-bit).
std::filesystem::path speak(const std::filesystem::path& path, const std::string& voice, const std::string& text);

// Real recordings shipped by Debian's pocketsphinx-testdata (16 kHz, mono, 16-bit).
std::vector<std::filesystem::path> pocketsphinxRecordings();

// The frequency of a clean periodic signal, from its rising zero crossings
// (interpolated between samples); 0 when there are fewer than two.
double zeroCrossingFrequency(std::span<const float> samples, double sampleRate);
double rootMeanSquare(std::span<const float> samples);

}  // namespace orvanta::testing
