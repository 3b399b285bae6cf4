// The Kokoro manager's WAV files, read back and measured. The generated stage
// models (kokoro_staged_fixtures.py) sound each token id as a tone of
// 120 + 80 × id Hz for as many 600-sample frames as their duration table
// asks, and fall silent when a style input is not the row they were built
// for. The expectations below come from that table, worked out by hand.

#include "nimbrel/TTS/KokoroAne/KokoroAneManager.hpp"

#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/KokoroAneStoreRig.hpp"
#include "nimbrel/tests/support/KokoroStagedFixtures.hpp"
#include "nimbrel/tests/support/ToneTrack.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace KokoroAneChainAudioTests {

using namespace nimbrel;
namespace fs = std::filesystem;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;

// One token of the audio: its tone and how many frames it lasts.
struct Heard {
    double frequency;  // 0 for silence
    std::size_t frames;
};

// Tones for the vocabulary below: a 12 → 1080 Hz, b 7 → 680 Hz, c 33 → 2760 Hz,
// d 19 → 1640 Hz; the boundary token 0 → 120 Hz.
constexpr double kBoundary = 120, kA = 1080, kB = 680, kC = 2760, kD = 1640;

class KokoroAneChainAudio : public ::testing::Test {
protected:
    void SetUp() override { ModelRegistry::resetForTesting(); }
    void TearDown() override { ModelRegistry::resetForTesting(); }

    // A manager over the generated models built for row `row` of af_heart.
    std::unique_ptr<KokoroAneManager> manager(int row) {
        const fs::path repo = root / ("repo" + std::to_string(row));
        if (!fs::exists(repo)) {
            fs::copy(testsupport::kokoroStagedFolder("af_heart", row), repo, fs::copy_options::recursive);
            testsupport::writeBytes(repo / "vocab.json", R"({"a": 12, "b": 7, "c": 33, "d": 19, " ": 4})");
        }
        auto backend = KokoroAneModelStore::defaultBackend();
        backend.ensureModels = [repo](KokoroAneVariant, const std::optional<fs::path>&) { return repo; };
        backend.ensureVoicePack = [](const std::string& voice, const fs::path&, KokoroAneVariant) {
            return orvanta::testing::kokoroVoicesDirectory() / (voice + ".bin");
        };
        KokoroAneManager::Options options;
        options.modelStore = std::make_shared<KokoroAneModelStore>(root.path(), KokoroAneComputeUnits::cpuOnly(),
                                                                   KokoroAneVariant::english, KokoroAneVersion::legacy,
                                                                   backend);
        return std::make_unique<KokoroAneManager>(KokoroAneVariant::english, std::move(options));
    }

    // Writes the bytes as a file and reads them back as a sound file.
    nimbrel::testing::WavContents written(const std::string& bytes) {
        const fs::path path = root / "speech.wav";
        orvanta::testing::writeFile(path, bytes);
        return nimbrel::testing::readWav(path);
    }

    // The file's tones and their lengths in whole frames.
    static std::vector<Heard> heard(const nimbrel::testing::WavContents& wav) {
        EXPECT_EQ(wav.sampleRate, 24000);
        EXPECT_EQ(wav.channels, 1);
        EXPECT_EQ(wav.bitsPerSample, 16);
        EXPECT_EQ(wav.samples.size() % testsupport::kokoroStagedFrame, 0u);
        std::vector<Heard> out;
        for (const auto& run : nimbrel::testing::toneRuns(wav.samples, 24000, testsupport::kokoroStagedFrame, 30)) {
            EXPECT_EQ(run.length % testsupport::kokoroStagedFrame, 0u) << run.start;
            out.push_back({run.frequency, run.length / testsupport::kokoroStagedFrame});
        }
        return out;
    }

    static void expectHeard(const std::vector<Heard>& actual, const std::vector<Heard>& expected) {
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k) {
            EXPECT_NEAR(actual[k].frequency, expected[k].frequency, 10) << "token " << k;
            EXPECT_EQ(actual[k].frames, expected[k].frames) << "token " << k;
        }
    }

    testsupport::FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir root;
    ScopedEnv homeEnv{"HOME", root.path().string()};
};

TEST_F(KokoroAneChainAudio, TextAndPhonemesGiveTheTokensToneByTone) {
    auto m = manager(3);  // four scalars take row 3
    m->setEnglishCustomLexicon({{"dab", "dabc"}});
    // Durations at speed 1: 0 → 1, d 5.5 → 6, a 3.5 → 4, b 3.5 → 4, c 4.5 → 5 (halves round up);
    // at speed 2 each is halved first: 0.5 → 1, 2.75 → 3, 1.75 → 2, 1.75 → 2, 2.25 → 2.
    const struct {
        float speed;
        std::vector<Heard> expected;
    } rows[] = {
        {1.0f, {{kBoundary, 1}, {kD, 6}, {kA, 4}, {kB, 4}, {kC, 5}, {kBoundary, 1}}},
        {2.0f, {{kBoundary, 1}, {kD, 3}, {kA, 2}, {kB, 2}, {kC, 2}, {kBoundary, 1}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.speed);
        const auto fromText = written(m->synthesize("dab", std::nullopt, r.speed));
        expectHeard(heard(fromText), r.expected);
        const auto fromPhonemes = written(m->synthesizeFromPhonemes("dabc", std::nullopt, r.speed));
        expectHeard(heard(fromPhonemes), r.expected);
        EXPECT_EQ(fromText.samples, fromPhonemes.samples);
        // Tones at the models' amplitude, 0.5, kept by the 16-bit file.
        const float peak = *std::max_element(fromText.samples.begin(), fromText.samples.end());
        EXPECT_NEAR(peak, 0.5f, 2e-3f);
    }
}

TEST_F(KokoroAneChainAudio, TheVoiceRowFollowsThePhonemeCount) {
    auto m = manager(3);
    // Three scalars take row 2 and another voice its own rows: the models
    // refuse either style and every frame is silent.
    const struct {
        const char* phonemes;
        const char* voice;
        std::size_t frames;  // boundary tokens and the letters' durations
    } rows[] = {
        {"dab", "af_heart", 1 + 6 + 4 + 4 + 1},
        {"dabc", "af_bella", 1 + 6 + 4 + 4 + 5 + 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.phonemes + std::string(" ") + r.voice);
        const auto wav = written(m->synthesizeFromPhonemes(r.phonemes, std::string(r.voice)));
        expectHeard(heard(wav), {{0, r.frames}});
    }
}

TEST_F(KokoroAneChainAudio, LongTextIsSpokenChunkByChunkWithNothingBetween) {
    // 1020 scalars with no place to cut: two chunks of 510, each taking the last row.
    auto m = manager(509);
    std::string phonemes;
    while (phonemes.size() < 1020) phonemes += "abcd";
    m->setEnglishCustomLexicon({{"abcd", phonemes}});
    // At speed 3: 0 and a, b → 1 frame, c 1.5 → 2, d 1.83 → 2.
    std::vector<Heard> chunk{{kBoundary, 1}};
    for (int k = 0; k < 510 / 4; ++k)
        chunk.insert(chunk.end(), {{kA, 1}, {kB, 1}, {kC, 2}, {kD, 2}});
    chunk.insert(chunk.end(), {{kA, 1}, {kB, 1}, {kBoundary, 1}});
    // The second chunk starts at "cd": it follows the first without a gap.
    std::vector<Heard> expected = chunk;
    expected.back().frames = 2;  // the first chunk's end token and the second's start token
    expected.insert(expected.end(), {{kC, 2}, {kD, 2}});
    for (int k = 0; k < (510 - 2) / 4; ++k)
        expected.insert(expected.end(), {{kA, 1}, {kB, 1}, {kC, 2}, {kD, 2}});
    expected.push_back({kBoundary, 1});
    const auto wav = written(m->synthesize("abcd", std::nullopt, 3.0f));
    expectHeard(heard(wav), expected);
}

}  // namespace KokoroAneChainAudioTests
