/*
 * Tests the speech benchmark from its parts up to a whole run. The first tests pin the arithmetic:
 * word error rate, degraded audio, generated signals, and files resampled to 16 kHz. The command
 * tests then cover option parsing, the help text, the gate check on speech and noise, and the run
 * itself. For the run, a BenchEnvironment supplies the engine, speech synthesis, gate, recordings
 * and printer, so the exit status and printed lines depend on scripted answers. Clips pass from
 * synthesis to the engine, which tells them apart by sample count alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "app/SelfTest/Bench.hpp"
#include "app/Shell/LaunchMode.hpp"
#include "core/PlatformWords.hpp"
#include "app/tests/CaptureTestSupport.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace orvanta::benchToolsTests {
namespace {

namespace bench = tools::bench;

TEST(BenchPipeline, WordErrorRateFoldsCaseAccentsAndPunctuation) {
    // Errors are counted against the reference words, so extra words alone can bring the rate to
    // 1: `a b` heard as `a b c d` has two insertions over two words. Apostrophes and hyphens split
    // words, which makes `Pouvez-vous m'aider` four words, and losing `m` costs 1/4. In the last
    // case one word is dropped and one added, 2/4. An empty reference has no words to divide by,
    // and a word heard there scores 1.
    const struct {
        const char* reference;
        const char* hypothesis;
        double expected;
    } cases[] = {
        {"", "", 0},
        {"", "bonjour", 1},
        {"bonjour", "", 1},
        {"Quelle est la capitale de l'Australie ?", "quelle est la capitale de l australie", 0},
        {"a b", "a b c d", 1},
        {"Pouvez-vous m'aider", "pouvez vous aider", 0.25},
        {"élève modèle", "ELEVE modele", 0},
        {"one two three four", "one three four five", 0.5},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(bench::wer(c.reference, c.hypothesis), c.expected) << c.reference;
}

TEST(BenchPipeline, DegradeKeepsLengthsAndLevels) {
    const std::vector<float> five{1, 3, 5, 7, 9};
    EXPECT_EQ(bench::degrade(five, bench::Condition::clean), five);
    EXPECT_EQ(bench::degrade(five, bench::Condition::fast), five);
    // The phone condition averages samples by pairs and then doubles their number again, so an odd
    // last sample is lost: five samples make two pairs and then four samples, and one sample makes
    // none.
    EXPECT_EQ(bench::degrade(five, bench::Condition::phone).size(), 4u);
    EXPECT_TRUE(bench::degrade(std::vector<float>{1}, bench::Condition::phone).empty());
    // Pairs averaged (2, 6), their window mean (4) removed, then interpolated.
    EXPECT_EQ(bench::degrade(std::vector<float>{1, 3, 5, 7}, bench::Condition::phone),
              (std::vector<float>{-2, 0, 2, 2}));
    EXPECT_TRUE(bench::degrade({}, bench::Condition::noisy).empty());
    EXPECT_EQ(bench::degrade(std::vector<float>(100, 0.0f), bench::Condition::noisy), std::vector<float>(100, 0.0f));
    // Noise 12 dB under the signal: the added part's RMS is a quarter of it.
    const std::vector<float> tone = bench::tone(48000);
    const auto noisy = bench::degrade(tone, bench::Condition::noisy);
    // Both sums are energies over the same samples, so ten times the log of their ratio is the
    // level gap in dB. The noise is random, which is why the result gets a margin of 0.3.
    double signal = 0, added = 0;
    for (std::size_t i = 0; i < tone.size(); ++i) {
        signal += tone[i] * tone[i];
        added += (noisy[i] - tone[i]) * (noisy[i] - tone[i]);
    }
    EXPECT_NEAR(10 * std::log10(signal / added), 12.0, 0.3);
    EXPECT_EQ(bench::conditionFromLabel("téléphone (8 kHz)"), bench::Condition::phone);
    EXPECT_FALSE(bench::conditionFromLabel("phone"));
}

TEST(BenchPipeline, SignalsAndSpokenClips) {
    const auto n = bench::noise(48000);
    EXPECT_TRUE(std::all_of(n.begin(), n.end(), [](float v) { return v >= -0.15f && v <= 0.15f; }));
    EXPECT_NE(n, bench::noise(48000)) << "no seed: two runs differ";
    EXPECT_NEAR(bench::tone(48000)[10], 0.3f * std::sin(2 * 3.1415925f * 440 * 10 / 16000.0f), 1e-6);
    EXPECT_TRUE(bench::music(0).empty());

    const auto spoken = bench::synthesize({"en", "Samantha", "What is the capital of Australia?", {}}, false);
    ASSERT_TRUE(spoken);
    // The clip carries 8000 zero samples, half a second, at each end, as checked just below. A
    // length above 24000 therefore leaves more than half a second for the speech between them.
    ASSERT_GT(spoken->size(), 16000u + 8000u);
    EXPECT_TRUE(std::all_of(spoken->begin(), spoken->begin() + 8000, [](float v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(spoken->end() - 8000, spoken->end(), [](float v) { return v == 0; }));
    const auto fast = bench::synthesize({"en", "Samantha", "What is the capital of Australia?", {}}, true);
    ASSERT_TRUE(fast);
    EXPECT_LT(fast->size(), spoken->size());
    EXPECT_FALSE(bench::synthesize({"en", "", "missing", std::filesystem::path("/nonexistent/clip.wav")}, false));

    const auto recorded = bench::recordedClips();
    ASSERT_EQ(recorded.size(), 5u);
    EXPECT_EQ(recorded[1].text, "he was not an ill disposed young man");
    const auto read = bench::synthesize(recorded[1], false);
    ASSERT_TRUE(read);
    EXPECT_GT(read->size(), 16000u * 2);
}

// A file at any rate reads to its whole duration at 16 kHz, the resampler's
// held-back tail included, and its last samples still carry the tone.
TEST(BenchPipeline, FilesAtAnyRateReadToTheirWholeDuration) {
    testing::TempDir dir;
    const struct {
        double rate;
        int channels;
    } files[] = {{8000, 1}, {22050, 1}, {44100, 2}, {48000, 2}, {16000, 1}};
    for (const auto& f : files) {
        const auto path = testing::makeSine(dir / (std::to_string(static_cast<int>(f.rate)) + ".wav"), f.rate,
                                            f.channels, 440, 0.75, 0.5);
        const auto samples = bench::readMono16k(path);
        ASSERT_TRUE(samples) << f.rate;
        EXPECT_NEAR(static_cast<double>(samples->size()), 0.75 * 16000, 2) << f.rate;
        // A 0.5 sine has an RMS of 0.354: the last 10 ms, and the last
        // millisecond, hold it.
        const std::span<const float> all(*samples);
        EXPECT_NEAR(testing::rootMeanSquare(all.last(160)), 0.354, 0.03) << f.rate;
        // At 440 Hz a cycle lasts about 36 samples, so 16 samples hold less than half of one and
        // their RMS depends on the phase. That is why this check is a lower bound, while the 160
        // samples above span over four cycles and average out.
        EXPECT_GT(testing::rootMeanSquare(all.last(16)), 0.25) << f.rate;
    }
}

TEST(BenchCommand, OptionsPickTheEngineAndModels) {
    using Args = std::vector<std::string>;
    auto o = bench::parseBenchOptions({"orvanta", "--bench"});
    EXPECT_EQ(o.engine, bench::EngineChoice::whisper);
    EXPECT_EQ(o.models, Args{"openai_whisper-large-v3-v20240930_turbo_632MB"});
    EXPECT_FALSE(o.hard);
    // Repeated `--model` options add up, and a last one with no value after it is ignored.
    o = bench::parseBenchOptions({"--bench", "--model", "a", "--hard", "--model", "b", "--model"});
    EXPECT_EQ(o.models, (Args{"a", "b"}));
    EXPECT_TRUE(o.hard);
    // Parakeet brings its own single model, so the `--model` given here is dropped.
    o = bench::parseBenchOptions({"--bench", "--engine", "parakeet", "--model", "a"});
    EXPECT_EQ(o.engine, bench::EngineChoice::parakeet);
    EXPECT_EQ(o.models, Args{"parakeet-tdt-v3"});
    o = bench::parseBenchOptions({"--engine", "apple", "--engine", "whisper"});
    EXPECT_EQ(o.engine, bench::EngineChoice::whisper) << "a later choice replaces an earlier one";
    // "system" names the system recogniser; "apple", its older name, still does.
    for (const char* name : {"system", "apple"})
        EXPECT_EQ(bench::parseBenchOptions({"--engine", name}).engine, bench::EngineChoice::system) << name;
}

// The developer help names each engine the bench can run here, by a name
// the bench reads as that engine.
TEST(BenchCommand, TheHelpNamesTheEnginesOfThisBuild) {
    const std::string help = orvanta::helpText(true);
    const auto start = help.find("[--engine ");
    ASSERT_NE(start, std::string::npos) << help;
    const auto from = start + std::string_view("[--engine ").size();
    std::string list = help.substr(from, help.find(']', from) - from);
    std::vector<bench::EngineChoice> named;
    // Splits the list at each bar. With no bar left, find returns npos and min turns it into the
    // list's end; `at` then becomes size + 1 and the loop stops. The `<=` lets an empty name after
    // a trailing bar be tested as well.
    for (std::size_t at = 0; at <= list.size();) {
        const auto bar = std::min(list.find('|', at), list.size());
        const std::string name = list.substr(at, bar - at);
        const auto engine = bench::parseBenchOptions({"--engine", name}).engine;
        // Whisper is also what the options give when no engine is chosen, so a name the parser did
        // not take up would come out as whisper. Only the word whisper itself may give that
        // engine.
        EXPECT_TRUE(engine != bench::EngineChoice::whisper || name == "whisper") << name << " is no engine here";
        // Older names still parse but are not offered.
        if (engine == bench::EngineChoice::system) {
            EXPECT_EQ(name, orvanta::PlatformWords::systemEngineOption);
        }
        named.push_back(engine);
        at = bar + 1;
    }
    for (auto engine : {bench::EngineChoice::system, bench::EngineChoice::parakeet, bench::EngineChoice::whisper})
        EXPECT_NE(std::find(named.begin(), named.end(), engine), named.end()) << list;
}

TEST(BenchCommand, GateTestCountsSpeechAndShowsMissingProbabilities) {
    std::vector<std::string> lines;
    const tools::Printer print = [&](std::string_view l) { lines.emplace_back(l); };
    int asked = 0;
    // This gate passes everything and has no probabilities. Noise getting through is a failure
    // even with no speech to judge, and the absent peak is printed as -1.00.
    bench::GateProbe open{[&](std::span<const float>) { return ++asked, true; },
                          [](std::span<const float>) { return std::optional<std::pair<float, double>>(); }};
    EXPECT_FALSE(bench::gateTest({}, open, print)) << "noise passes";
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2], "  parole : 0/0 passent");
    EXPECT_EQ(lines[3], "  bruit blanc → PASSE (faux positif) (pic -1.00)");

    lines.clear();
    // Passes a signal when a sample exceeds 0.5, so the clip of 0.1 is stopped: two of three pass,
    // and one blocked speech clip is enough for a false result. The probe dereferences
    // max_element, so gateTest must hand it non-empty signals.
    bench::GateProbe loud{[](std::span<const float> s) { return std::any_of(s.begin(), s.end(), [](float v) { return v > 0.5f; }); },
                          [](std::span<const float> s) {
                              const float peak = *std::max_element(s.begin(), s.end());
                              return std::optional<std::pair<float, double>>({peak, 0.25});
                          }};
    EXPECT_FALSE(bench::gateTest(
        {std::vector<float>(10, 1.0f), std::vector<float>(10, 0.1f), std::vector<float>(10, 1.0f)}, loud, print))
        << "speech #1 is stopped";
    EXPECT_EQ(lines[1], "  parole #0 → passe (pic 1.00, ratio 0.25)");
    EXPECT_EQ(lines[2], "  parole #1 → BLOQUÉE (pic 0.10, ratio 0.25)");
    EXPECT_EQ(lines[3], "  parole : 2/3 passent");
    EXPECT_EQ(lines[7], "  silence → bloqué (pic 0.00)");
    // Loud speech passes, every signal (none above 0.5) is stopped.
    EXPECT_TRUE(bench::gateTest({std::vector<float>(10, 1.0f)}, loud, print));
}

TEST(BenchCommand, RunScoresEveryRenderedClipTwice) {
    std::vector<std::string> lines;
    // Answers each readable clip with the same English sentence. The first pass reports 1.0 s and
    // the pass with the language locked 0.5 s, so the printed row shows which time went to which
    // column. A length of 16000 marks the third clip, the only one synthesize makes shorter.
    auto engine = std::make_shared<testing::ScriptedEngine>([](const testing::EngineCall& call) -> std::optional<SpeechOutput> {
        if (call.samples == 16000) return std::nullopt;  // one clip the engine cannot read
        return SpeechOutput{"what is the capital of australia", "en", call.locked ? 0.5 : 1.0};
    });
    bench::BenchEnvironment env;
    env.print = [&](std::string_view l) { lines.emplace_back(l); };
    // Whisper gets no engine, which the second run relies on: whisper is the default choice, so a
    // bare `--bench` finds no model to run.
    env.makeEngine = [&](bench::EngineChoice choice) -> std::shared_ptr<SpeechEngine> {
        return choice == bench::EngineChoice::whisper ? nullptr : engine;
    };
    int spoken = 0;
    env.synthesize = [&](const bench::Clip&, bool) -> std::optional<std::vector<float>> {
        ++spoken;
        if (spoken == 2) return std::nullopt;
        return std::vector<float>(spoken == 3 ? 16000 : 32000, 0.0f);
    };
    env.gate = [] {
        return bench::GateProbe{[](std::span<const float>) { return true; },
                                [](std::span<const float>) { return std::optional<std::pair<float, double>>(); }};
    };
    env.recordings = [] { return std::vector<bench::Clip>{}; };
    // A clip not spoken, one the engine could not read and a gate that lets
    // everything through: the scores are printed and the run fails.
    EXPECT_EQ(bench::runBench({"--bench", "--engine", "parakeet"}, env), 1);
    auto has = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
    EXPECT_TRUE(has("  échec de synthèse pour « Pouvez-vous m'expliquer la différence entre un processus et un thread ? »"));
    // The unreadable clip is asked once, since a failed first pass is not followed by a locked
    // one; the other eight are asked twice, 1 + 16 = 17 calls.
    EXPECT_EQ(engine->calls().size(), 1u + 2u * 8u) << "9 rendered clips, one unreadable: 8 scored, twice each";
    const auto row = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("  → | parakeet-tdt-v3 | "); });
    ASSERT_NE(row, lines.end());
    // English all recognised, French clips heard as English; the unreadable
    // clip still counts in the denominator.
    EXPECT_TRUE(row->ends_with(" | 100.0 % | 77.1 % | 5/9 | 1.00 s | 0.50 s | 0.50 |")) << *row;
    EXPECT_TRUE(has("  [en→en] WER   0%  détection+décodage 1.00s / langue verrouillée 0.50s  « what is the capital of australia »"));

    lines.clear();
    EXPECT_EQ(bench::runBench({"--bench"}, env), 1) << "no model ran";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("  modèle indisponible"); }));
}

TEST(BenchCommand, RunPassesOnlyWhenEveryClipIsMadeAndReadAndTheGateHolds) {
    struct Case {
        const char* name;
        int unspokenClip;   // 1-based; 0 none
        int unreadClip;     // 1-based; 0 none
        bool gateLetsNoiseThrough;
        int status;
    };
    // Each failing row breaks one thing alone, so its status can come from nothing else. The first
    // row passes although French clips too get the English sentence: wrong words worsen the scores
    // but not the exit status.
    const Case cases[] = {
        {"all well", 0, 0, false, 0},
        {"a clip not spoken", 3, 0, false, 1},
        {"a clip the engine gave nothing for", 0, 4, false, 1},
        {"noise through the gate", 0, 0, true, 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        // Starts at zero for each case and is raised before it is compared, so clips count from 1
        // and an unspokenClip of 0 matches none.
        int spoken = 0;
        auto engine = std::make_shared<testing::ScriptedEngine>([&](const testing::EngineCall& call) -> std::optional<SpeechOutput> {
            // Clip n is 16000 + n samples long, so an unreadClip of 4 refuses the call with 16004.
            // With 0 the length sought is 16000, which no clip has.
            if (call.samples == 16000 + static_cast<std::size_t>(c.unreadClip)) return std::nullopt;
            return SpeechOutput{"what is the capital of australia", "en", 0.5};
        });
        bench::BenchEnvironment env;
        env.print = [&](std::string_view l) { lines.emplace_back(l); };
        env.makeEngine = [&](bench::EngineChoice) -> std::shared_ptr<SpeechEngine> { return engine; };
        env.synthesize = [&](const bench::Clip&, bool) -> std::optional<std::vector<float>> {
            ++spoken;
            if (spoken == c.unspokenClip) return std::nullopt;
            // A length per clip, so the engine can tell them apart; loud enough to pass.
            return std::vector<float>(16000 + static_cast<std::size_t>(spoken), 0.9f);
        };
        env.gate = [&] {
            return bench::GateProbe{[&](std::span<const float> s) { return c.gateLetsNoiseThrough || s.front() > 0.5f; },
                                    [](std::span<const float>) { return std::optional<std::pair<float, double>>(); }};
        };
        env.recordings = [] { return std::vector<bench::Clip>{}; };
        EXPECT_EQ(bench::runBench({"--bench", "--engine", "apple"}, env), c.status) << c.name << "\n"
                                                                                   << tools::joined(lines, "\n");
    }
}

}  // namespace
}  // namespace orvanta::benchToolsTests
