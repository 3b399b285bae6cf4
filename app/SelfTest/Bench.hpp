#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/SelfTest/ToolSupport.hpp"

namespace orvanta {
class SpeechEngine;
}

namespace orvanta::tools::bench {

// A test clip: its language, the voice that speaks it and the sentence, which
// is also the reference transcript. A clip with a recording is read from that
// file instead of being spoken.
struct Clip {
    std::string lang;
    std::string voice;
    std::string text;
    std::filesystem::path recording;
};

// How the audio is spoiled before transcription.
enum class Condition { clean, noisy, phone, fast };
inline constexpr Condition allConditions[] = {Condition::clean, Condition::noisy, Condition::phone, Condition::fast};
std::string_view label(Condition condition);  // "propre", "bruité (SNR 12 dB)", …
std::optional<Condition> conditionFromLabel(std::string_view text);

// The clip spoken (or read) as 16 kHz mono samples with half a second of
// silence on each side; nothing when speaking or reading failed. The spoken
// file is removed afterwards.
std::optional<std::vector<float>> synthesize(const Clip& clip, bool fast);
// An audio file as 16 kHz mono samples; nothing when it cannot be read.
std::optional<std::vector<float>> readMono16k(const std::filesystem::path& file);

std::vector<float> degrade(std::span<const float> samples, Condition condition);

// Word error rate over folded tokens: 0 for a perfect transcript, above 1
// with many extra words.
double wer(std::string_view reference, std::string_view hypothesis);

// The mean, 0 for none.
double mean(const std::vector<double>& values);

// Signals that are not speech, at 16 kHz.
std::vector<float> noise(std::size_t count);
std::vector<float> tone(std::size_t count);
std::vector<float> music(std::size_t count);

// What the gate test asks of a speech gate.
struct GateProbe {
    std::function<bool(std::span<const float>)> containsSpeech;
    // Peak probability and voiced ratio; nothing without a model.
    std::function<std::optional<std::pair<float, double>>(std::span<const float>)> probabilities;
};
// Feeds the gate the speech clips (which should pass) and four non-speech
// signals (which should be blocked) and prints what happened; true when all
// did as they should.
bool gateTest(const std::vector<std::vector<float>>& speech, const GateProbe& gate, const Printer& print);

// The corpora: the short one, the hard one, and the recordings of read
// speech the system recogniser's test data ships (none when not installed).
const std::vector<Clip>& clips();
const std::vector<Clip>& hardClips();
std::vector<Clip> recordedClips(const std::filesystem::path& folder = "/usr/share/pocketsphinx/test/data/librivox");

enum class EngineChoice { whisper, parakeet, system };
struct BenchOptions {
    EngineChoice engine = EngineChoice::whisper;
    std::vector<std::string> models;
    bool hard = false;
};
BenchOptions parseBenchOptions(const std::vector<std::string>& arguments);
// "--engine system" names the system recogniser; "apple", its older name, is still taken.
bool namesSystemEngine(std::string_view value);

struct BenchEnvironment {
    Printer print;
    // The engine of a choice; null when this build has none of that kind.
    std::function<std::shared_ptr<SpeechEngine>(EngineChoice)> makeEngine;
    std::function<std::optional<std::vector<float>>(const Clip&, bool fast)> synthesize;
    std::function<GateProbe()> gate;
    // The real recordings added to the corpus.
    std::function<std::vector<Clip>()> recordings;
};

// The longer, meeting-like paragraphs of `--bench --paragraphs`, by key.
const std::vector<std::pair<std::string, Clip>>& paragraphs();
// `--bench --paragraphs`: each paragraph under three listening conditions,
// cut by the utterance segmenter and transcribed; a line per paragraph and
// condition, then a summary. With `--dump F` the audio and references are
// written to F instead. `environment` must be complete. 0 when every
// paragraph was spoken and transcribed (or written); else 1.
int paragraphBench(const std::vector<std::string>& arguments, const BenchEnvironment& environment);

// `--bench` (or `--bench --paragraphs`, see above): every clip transcribed twice by each model, a line per clip, a
// Markdown row per model, then the gate test. 0 when every clip was made and
// transcribed by every model and the gate test passed; 1 when a clip could
// not be made, a model could not load or gave nothing for a clip, or the
// gate let a signal through or stopped speech.
int runBench(const std::vector<std::string>& arguments, BenchEnvironment environment = {});

}  // namespace orvanta::tools::bench
