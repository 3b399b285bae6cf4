#pragma once

// The generated PocketTTS language pack (pocket_tts_pack.py) and the audio
// its models make: every frame is 1920 samples of one tone (200 + 10 × token
// id Hz) or silence, with the phase carried from frame to frame. The script's
// header documents the encoding; the constants here mirror it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::testing {

struct PocketTtsTestPackOptions {
    std::string language = "english";  // folder name under v2.1/
    int layers = 6;
    int tableRows = 512;
    int vocabSize = 500;
    // The step models never signal end of speech: every chunk runs to its frame budget.
    bool neverEndsSpeech = false;
};

struct PocketTtsTestPack {
    std::filesystem::path root;          // the download root ("directory" of the store and downloader)
    std::filesystem::path repository;    // root/Models/pocket-tts
    std::filesystem::path languageRoot;  // repository/v2.1/<language>
    std::filesystem::path clonedVoice;   // a cloned-voice file of 4 prompt frames
    std::string language;
    int layers = 0;
    int tableRows = 0;

    std::filesystem::path model(std::string_view name) const { return languageRoot / (std::string(name) + ".mlmodelc"); }
    std::filesystem::path constants() const { return languageRoot / "constants_bin"; }
};

// Trains a small tokenizer with spm_train on Debian Reference sentences and
// writes the pack under `dir`. Nothing when the tools or the text are missing.
std::optional<PocketTtsTestPack> writePocketTtsTestPack(const std::filesystem::path& dir,
                                                        const PocketTtsTestPackOptions& options = {});
// One English 6-layer pack per test process, written on first use into a
// temporary folder that lives until the process ends; null when it cannot be.
// Read it only: a store or downloader given its root removes the flow model
// of the precision it does not use; such tests work on a copy.
const PocketTtsTestPack* sharedPocketTtsTestPack();
// A copy of the pack's whole root under `dir`, with the paths moved along.
PocketTtsTestPack copyPocketTtsTestPack(const PocketTtsTestPack& pack, const std::filesystem::path& dir);

namespace pocket_pack {

inline constexpr float textMark = 3000.0f, generatedMark = -3000.0f, voiceMark = 2000.0f;
inline constexpr float bos0 = -7.0f, bosBeforeVoice0 = -9.0f;
inline constexpr float initialPhase = 0.25f;  // cycles, from mimi_init_state/upsample_partial.bin
inline constexpr float baseAmplitude = 0.5f;
inline constexpr float noiseToAmplitude = 0.02f;  // amplitude = 0.5 + 0.02 × noise[0]
inline constexpr int sampleRate = 24000;
inline constexpr int samplesPerFrame = 1920;
inline constexpr int silence = -1;
// Snapshot voices: name, first payload, positions.
struct SnapshotVoice {
    std::string_view name;
    float firstPayload;
    int positions;
};
inline constexpr SnapshotVoice alba{"alba", 100.0f, 5}, marius{"marius", 200.0f, 9};
inline constexpr int clonedVoiceFrames = 4;

// The frequency that stands for a token id.
double toneFrequency(int tokenId);
// The frame values a chunk makes: its token ids, then `tailFrames` silent frames
// (the step model signals end of speech once the tokens are used up).
std::vector<int> expectedFrameValues(std::span<const int> tokens, int tailFrames);
// The samples the Mimi decoder makes for frame values, starting at `phase`,
// each tone frame with amplitude `amplitudes[k]` (0.5 for every frame when empty).
std::vector<float> expectedAudio(std::span<const int> values, float phase = initialPhase,
                                 std::span<const float> amplitudes = {});
// The phase after those frames.
float phaseAfter(std::span<const int> values, float phase = initialPhase);
// Reads frame values back from audio cut at 1920-sample frames: the token id
// whose tone a frame holds, `silence` for a silent frame. A trailing partial
// frame is ignored.
std::vector<int> frameValues(std::span<const float> samples, double rate = sampleRate);
// The same for a written sound file (its first channel).
std::vector<int> frameValues(const std::filesystem::path& wav);
// The peak amplitude of every whole frame (0.5 + 0.02 × the frame's first noise value).
std::vector<float> frameAmplitudes(std::span<const float> samples);

}  // namespace pocket_pack

}  // namespace nimbrel::testing
