/*
 * Runs the paragraph bench command from its arguments to its exit status, with its surroundings
 * replaced: a rig supplies synthetic speech and a scripted engine and records the printed lines
 * and the engines asked for. The tests cover both ways through the command, scoring the
 * transcriptions and dumping the audio with its reference texts. By default the rig cannot speak
 * the English paragraphs, which is enough to turn the status into 1 even when the French ones went
 * through.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "app/SelfTest/Bench.hpp"
#include "app/tests/CaptureTestSupport.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace orvanta::paragraphBenchTests {
namespace {

namespace bench = tools::bench;

// Half a second of silence, a loud second, then silence: one utterance to the segmenter.
std::vector<float> paragraphSpeech() {
    // 8000 + 16000 + 24000 = 48000 samples, the 3.0 s at 16 kHz that the score lines report.
    std::vector<float> samples(8'000, 0.0f);
    for (int i = 0; i < 16'000; ++i) samples.push_back(0.4f * std::sin(static_cast<float>(i) * 0.15f));
    samples.resize(samples.size() + 24'000, 0.0f);
    return samples;
}

// The callbacks in env capture this, so a rig must stay where it was built: a copy would still
// write into the first one. makeEngine reads engine when it is called, which lets a test put in
// another engine after construction.
struct ParagraphRig {
    std::vector<std::string> lines;
    std::vector<bench::EngineChoice> choices;
    std::shared_ptr<testing::ScriptedEngine> engine;
    bench::BenchEnvironment env;
    bool speaksEnglish = false;

    ParagraphRig() {
        engine = std::make_shared<testing::ScriptedEngine>(
            [](const testing::EngineCall&) -> std::optional<SpeechOutput> { return SpeechOutput{"bonjour à tous", "fr", 0.25}; });
        env.print = [this](std::string_view l) { lines.emplace_back(l); };
        env.makeEngine = [this](bench::EngineChoice choice) -> std::shared_ptr<SpeechEngine> {
            choices.push_back(choice);
            return choice == bench::EngineChoice::system ? engine : nullptr;
        };
        // Only the French paragraphs can be spoken, unless asked.
        env.synthesize = [this](const bench::Clip& clip, bool fast) -> std::optional<std::vector<float>> {
            EXPECT_FALSE(fast);
            if (clip.lang != "fr" && !speaksEnglish) return std::nullopt;
            return paragraphSpeech();
        };
    }
};

TEST(ParagraphBench, DumpWritesFloatWavesAndSortedReferences) {
    ParagraphRig rig;
    testing::TempDir dir;
    // Neither level exists yet, so the command has to create the whole path.
    const std::string folder = (dir / "nested" / "out").string();
    EXPECT_EQ(bench::runBench({"orvanta", "--bench", "--paragraphs", "--dump", folder}, rig.env), 1)
        << "the English paragraphs could not be spoken";
    EXPECT_EQ(rig.lines, (std::vector<std::string>{"Synthèse des paragraphes…", "Audio + références écrits dans " + folder}));
    EXPECT_TRUE(rig.choices.empty()) << "no engine in dump mode";

    std::ifstream refsFile(folder + "/refs.json");
    const auto refs = nlohmann::json::parse(refsFile);
    std::vector<std::string> keys;
    for (const auto& [key, value] : refs.items()) keys.push_back(key);
    // Three French paragraphs in three conditions make nine entries; a paragraph that could not be
    // spoken leaves no reference behind.
    EXPECT_EQ(keys, (std::vector<std::string>{"fr1_clean", "fr1_noisy", "fr1_phone", "fr2_clean", "fr2_noisy", "fr2_phone",
                                              "fr3_clean", "fr3_noisy", "fr3_phone"}));
    EXPECT_EQ(refs["fr2_noisy"], bench::paragraphs()[1].second.text);

    std::ifstream wav(folder + "/fr1_phone.wav", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(wav)), std::istreambuf_iterator<char>());
    const std::size_t count = paragraphSpeech().size();
    // A 44-byte header, then 48000 samples of 4 bytes: 192044 bytes in all.
    ASSERT_EQ(bytes.size(), 44 + count * 4);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    // Offsets 20 and 34 hold the low bytes of the little-endian format tag and sample width, so
    // one character is enough for each.
    EXPECT_EQ(bytes[20], 3) << "IEEE float";
    EXPECT_EQ(bytes[34], 32) << "32 bits a sample";
    const auto degraded = bench::degrade(paragraphSpeech(), bench::Condition::phone);
    float first = 0;
    // Sample 10000 lies inside the tone, which runs from 8000 to 24000; one from the silence would
    // prove little. memcpy avoids reading a float from a place in the string that may be
    // unaligned.
    std::memcpy(&first, bytes.data() + 44 + 10'000 * 4, 4);
    EXPECT_FLOAT_EQ(first, degraded[10'000]) << "the degraded samples themselves";
}

TEST(ParagraphBench, ScoresEachParagraphAndConditionThenSummarises) {
    ParagraphRig rig;
    EXPECT_EQ(bench::runBench({"orvanta", "--bench", "--paragraphs", "--engine", "system"}, rig.env), 1)
        << "the English paragraphs could not be spoken";
    // The synthesis notice, the engine's heading, nine scores (three paragraphs by three
    // conditions) and the summary.
    ASSERT_EQ(rig.lines.size(), 1u + 1u + 9u + 1u) << tools::joined(rig.lines, "\n");
    EXPECT_TRUE(rig.lines[1].starts_with("\n=== system — chargé en ")) << rig.lines[1];
    EXPECT_TRUE(rig.lines[2].starts_with("  fr1 propre  WER  ")) << rig.lines[2];
    EXPECT_TRUE(rig.lines[3].starts_with("  fr1 bruité  WER  ")) << rig.lines[3];  // padded by letters, not bytes
    EXPECT_TRUE(rig.lines[4].starts_with("  fr1 phone   WER  ")) << rig.lines[4];
    EXPECT_NE(rig.lines[2].find("(1 énoncés, 3.0 s audio, 0.25 s de calcul)"), std::string::npos) << rig.lines[2];
    EXPECT_TRUE(rig.lines.back().starts_with("RÉSUMÉ paragraphes : global ")) << rig.lines.back();
    // No English clip was scored, so this average has nothing to divide by and must still print as
    // 0.0.
    EXPECT_NE(rig.lines.back().find(" | EN 0.0 % | "), std::string::npos) << "no English was spoken: " << rig.lines.back();
    for (const auto& call : rig.engine->calls()) EXPECT_FALSE(call.locked);
}

// Whichever of --engine and --model comes last decides: after parakeet, --model tiny leads back to
// whisper, and in the other order parakeet wins. The rig has neither engine, so each run asks for
// one, gets none and gives up.
TEST(ParagraphBench, EngineOptionsAndMissingEngines) {
    const struct {
        std::vector<std::string> arguments;
        bench::EngineChoice choice;
    } cases[] = {
        {{"--bench", "--paragraphs"}, bench::EngineChoice::whisper},
        {{"--bench", "--paragraphs", "--engine", "parakeet", "--model", "tiny"}, bench::EngineChoice::whisper},
        {{"--bench", "--paragraphs", "--model", "tiny", "--engine", "parakeet-quorra"}, bench::EngineChoice::parakeet},
    };
    for (const auto& c : cases) {
        ParagraphRig rig;
        EXPECT_EQ(bench::runBench(c.arguments, rig.env), 1);
        EXPECT_EQ(rig.choices, std::vector<bench::EngineChoice>{c.choice});
        EXPECT_EQ(rig.lines.back(), "moteur indisponible");
    }
}

TEST(ParagraphBench, PassesOnlyWhenEveryParagraphIsSpokenAndTranscribedOrWritten) {
    testing::TempDir dir;
    // An ordinary file in the place of a folder: no folder can be created below it, which makes
    // the last case fail.
    testing::writeFile(dir / "a-file", "x");
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool engineAnswers;
        int status;
    };
    const Case cases[] = {
        {"scored", {"--bench", "--paragraphs", "--engine", "system"}, true, 0},
        {"an utterance the engine gave nothing for", {"--bench", "--paragraphs", "--engine", "system"}, false, 1},
        {"written", {"--bench", "--paragraphs", "--dump", (dir / "out").string()}, true, 0},
        {"a folder that cannot be written", {"--bench", "--paragraphs", "--dump", (dir / "a-file" / "out").string()}, true, 1},
    };
    for (const auto& c : cases) {
        ParagraphRig rig;
        rig.speaksEnglish = true;
        rig.engine = std::make_shared<testing::ScriptedEngine>([&](const testing::EngineCall&) -> std::optional<SpeechOutput> {
            if (!c.engineAnswers) return std::nullopt;
            return SpeechOutput{"bonjour", "fr", 0.25};
        });
        EXPECT_EQ(bench::runBench(c.arguments, rig.env), c.status) << c.name << "\n" << tools::joined(rig.lines, "\n");
    }
}

}  // namespace
}  // namespace orvanta::paragraphBenchTests
