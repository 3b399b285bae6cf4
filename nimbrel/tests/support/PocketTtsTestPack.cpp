/*
 * Builds a PocketTTS model pack whose speech can be predicted exactly, and computes what it should
 * say. A tokenizer trained on Debian sentences goes into a generated pack, made once per process
 * and copied for tests that alter files. In the pack's audio each token is one frame of a tone
 * with its own pitch, so tests can either synthesise the expected samples or read token ids back
 * from the sound.
 */
#include "nimbrel/tests/support/PocketTtsTestPack.hpp"

#include "nimbrel/tests/support/DebianSentences.hpp"
#include "nimbrel/tests/support/SpmReference.hpp"
#include "nimbrel/tests/support/ToneTrack.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace nimbrel::testing {

namespace fs = std::filesystem;

std::optional<PocketTtsTestPack> writePocketTtsTestPack(const fs::path& dir, const PocketTtsTestPackOptions& options) {
    // An empty result means that the machine lacks the tools or sentences, or that training gave
    // no model.
    if (!spmToolsInstalled()) return std::nullopt;
    const auto sentences = debianReferenceSentences(2000);
    if (sentences.size() < 2000) return std::nullopt;
    const fs::path training = dir / "tokenizer-training";
    fs::create_directories(training);
    const auto tokenizer = trainSpmModel(training, sentences, options.vocabSize);
    if (tokenizer.empty()) return std::nullopt;

    PocketTtsTestPack pack;
    pack.root = dir / "cache";
    // The script is told only the root and the language, so these paths must agree with the layout
    // it writes.
    pack.repository = pack.root / "Models" / "pocket-tts";
    pack.languageRoot = pack.repository / "v2.1" / options.language;
    pack.clonedVoice = pack.root / "voices" / "prompt.voice";
    pack.language = options.language;
    pack.layers = options.layers;
    pack.tableRows = options.tableRows;
    orvanta::testing::runFixtureScript(orvanta::testing::sourcePath("nimbrel/tests/support/pocket_tts_pack.py"),
                                       {pack.root.string(), "tokenizer=" + tokenizer.string(), "language=" + options.language,
                                        "layers=" + std::to_string(options.layers),
                                        "rows=" + std::to_string(options.tableRows),
                                        std::string("eos=") + (options.neverEndsSpeech ? "never" : "text")});
    // Comes after the script, which is given the path of the trained tokenizer.
    fs::remove_all(training);
    return pack;
}

const PocketTtsTestPack* sharedPocketTtsTestPack() {
    static std::once_flag once;
    static std::unique_ptr<orvanta::testing::TempDir> dir;
    static std::optional<PocketTtsTestPack> pack;
    // An empty result is remembered too, so later calls return null without trying again. If the
    // function throws, `call_once` leaves the flag unset and the next call starts over with a new
    // folder.
    std::call_once(once, [] {
        dir = std::make_unique<orvanta::testing::TempDir>();
        pack = writePocketTtsTestPack(dir->path());
    });
    return pack ? &*pack : nullptr;
}

PocketTtsTestPack copyPocketTtsTestPack(const PocketTtsTestPack& pack, const fs::path& dir) {
    PocketTtsTestPack copy = pack;
    copy.root = dir / "cache";
    // `fs::copy` creates only the last folder of a path, so the parents have to exist first.
    fs::create_directories(copy.root);
    fs::copy(pack.root, copy.root, fs::copy_options::recursive);
    // Works on the path text alone: `Models/pocket-tts` below the old root becomes
    // `Models/pocket-tts` below the new one. `copy.root` must already be set, as the lambda reads
    // it by reference.
    const auto moved = [&](const fs::path& p) { return copy.root / p.lexically_relative(pack.root); };
    copy.repository = moved(pack.repository);
    copy.languageRoot = moved(pack.languageRoot);
    copy.clonedVoice = moved(pack.clonedVoice);
    return copy;
}

namespace pocket_pack {

double toneFrequency(int tokenId) { return 200.0 + 10.0 * tokenId; }

// One frame per token, then the silent tail; a negative `tailFrames` adds nothing.
std::vector<int> expectedFrameValues(std::span<const int> tokens, int tailFrames) {
    std::vector<int> values(tokens.begin(), tokens.end());
    values.insert(values.end(), static_cast<std::size_t>(std::max(tailFrames, 0)), silence);
    return values;
}

namespace {

// The decoder's arithmetic, in 32-bit floats as the model does it.
float frequencyOf(int value) { return value >= 0 ? 200.0f + static_cast<float>(value) * 10.0f : 0.0f; }

// The phase is counted in cycles, and 0.08 is the length of a frame in seconds. At 210 Hz a frame
// has 16.8 cycles, so a phase of 0 becomes 0.8; a silent frame has frequency 0 and leaves the
// phase as it was.
float nextPhase(float phase, float frequency) { return std::fmod(phase + frequency * 0.08f, 1.0f); }

}  // namespace

// `phase` is where the first frame starts, in cycles. Frames beyond the end of `amplitudes` use
// `baseAmplitude`, and negative values are silent whatever amplitude is given.
std::vector<float> expectedAudio(std::span<const int> values, float phase, std::span<const float> amplitudes) {
    std::vector<float> out;
    out.reserve(values.size() * samplesPerFrame);
    constexpr float twoPi = static_cast<float>(2.0 * M_PI);
    for (std::size_t k = 0; k < values.size(); ++k) {
        const float f = frequencyOf(values[k]);
        const float amp = values[k] < 0 ? 0.0f : (k < amplitudes.size() ? amplitudes[k] : baseAmplitude);
        for (int n = 0; n < samplesPerFrame; ++n) {
            // The division is done in double and then rounded to float; changing the precision or
            // the order of these steps alters the last bits of the samples.
            const float t = static_cast<float>(static_cast<double>(n) / 24000.0);
            const float cycles = std::fmod(phase + t * f, 1.0f);
            out.push_back(amp * std::sin(cycles * twoPi));
        }
        phase = nextPhase(phase, f);
    }
    return out;
}

// Gives the starting phase for `expectedAudio` when the audio continues after `values`, so that a
// later part can be computed alone.
float phaseAfter(std::span<const int> values, float phase) {
    for (const int v : values) phase = nextPhase(phase, frequencyOf(v));
    return phase;
}

std::vector<int> frameValues(std::span<const float> samples, double rate) {
    std::vector<int> values;
    for (std::size_t start = 0; start + samplesPerFrame <= samples.size(); start += samplesPerFrame) {
        const double f = dominantFrequency(samples.subspan(start, samplesPerFrame), rate, 0.05);
        // Inverts `toneFrequency`: 503 Hz gives 30.3 and so token 30. Rounding tolerates errors of
        // just under 5 Hz.
        values.push_back(f <= 0 ? silence : static_cast<int>(std::lround((f - 200.0) / 10.0)));
    }
    return values;
}

std::vector<int> frameValues(const fs::path& wav) {
    const auto contents = readWav(wav);
    // The frame length is a fixed number of samples, so the frames line up only if the file has
    // the rate at which the pack speaks.
    return frameValues(contents.samples, contents.sampleRate);
}

// The peaks can serve as `amplitudes` for `expectedAudio`. An incomplete last frame is ignored, as
// in `frameValues`.
std::vector<float> frameAmplitudes(std::span<const float> samples) {
    std::vector<float> peaks;
    for (std::size_t start = 0; start + samplesPerFrame <= samples.size(); start += samplesPerFrame) {
        float peak = 0;
        for (std::size_t i = start; i < start + samplesPerFrame; ++i) peak = std::max(peak, std::abs(samples[i]));
        peaks.push_back(peak);
    }
    return peaks;
}

}  // namespace pocket_pack

}  // namespace nimbrel::testing
