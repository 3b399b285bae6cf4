/*
 * Drives the Supertonic-3 manager from model files to audio, using generated models that voice
 * each character as a tone of its own. A test either serves those files from a fake hub or copies
 * them into the cache, then initialises the manager and synthesises. The helpers work out the
 * expected length and pitch from the tagged text, so the audio itself shows which characters were
 * spoken and where the chunks meet. The remaining tests cover loading, cleanup, refusals, and
 * which files are requested from the hub.
 */
#include "nimbrel/TTS/Supertonic3/Supertonic3Manager.hpp"

#include "nimbrel/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"
#include "nimbrel/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"
#include "nimbrel/TTS/Supertonic3/Supertonic3Error.hpp"

#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/ErrorCase.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/HubHome.hpp"
#include "nimbrel/tests/support/Supertonic3Fixtures.hpp"
#include "nimbrel/tests/support/ToneTrack.hpp"
#include "nimbrel/tests/support/TtsFaceChecks.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace supertonic3ManagerTests {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using orvanta::testing::TempDir;
using testsupport::caughtCase;
using testsupport::FakeHub;
using testsupport::HubHome;
using testsupport::supertonic3Repo;
using testsupport::supertonic3RepoFiles;
using E = Supertonic3Error;
using VE = Supertonic3VectorEstimator;

constexpr const char* kRepo = "Halvena/supertonic-3-coreml";
constexpr std::size_t kFrame = 3072;
constexpr double kBin = 44100.0 / kFrame;

// The generated table's id, and the seconds the generated predictor gives a text of n scalars at speed s.
int idOf(char32_t scalar) { return 1 + static_cast<int>(scalar % 80); }
float secondsFor(std::size_t scalars, float speed = 1.05f) {
    // The raw duration is one frame per scalar times 1.05, so 12 scalars give about 0.878 s. The
    // synthesizer's own function then applies the speed, which keeps the expected lengths on the
    // same float arithmetic as the audio.
    return Supertonic3Synthesizer::adjustedDurations({static_cast<float>(scalars) * kFrame * 1.05f / 44100.0f}, speed)[0];
}

// Runs of at least `least` exact zeros: the joins between chunks.
std::vector<std::pair<std::size_t, std::size_t>> zeroRuns(const std::vector<float>& samples, std::size_t least) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    // The body advances i itself, by one past a sounding sample or past a whole run of zeros.
    for (std::size_t i = 0; i < samples.size();) {
        if (samples[i] != 0.0f) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < samples.size() && samples[j] == 0.0f) ++j;
        // A pair holds the start and the length of a run. Tones cross zero too, so callers choose
        // a threshold far above what a tone yields.
        if (j - i >= least) runs.emplace_back(i, j - i);
        i = j;
    }
    return runs;
}

// The tones of the frames of one chunk's audio starting at `start`.
void expectSpelled(const std::vector<float>& samples, std::size_t start, const std::u32string& tagged, int offset,
                   const std::string& label) {
    // The last character is skipped, because a chunk's length is cut to whole samples and its
    // final frame may come out short.
    for (std::size_t t = 0; t + 1 < tagged.size(); ++t) {
        // Keeps the subspan below inside the samples. A failure here leaves this helper but not
        // the test that called it.
        ASSERT_LE(start + (t + 1) * kFrame, samples.size()) << label;
        const double tone = nimbrel::testing::dominantFrequency(
            std::span(samples).subspan(start + t * kFrame, kFrame), 44100.0, 1e-3);
        // Neighbouring ids lie two bins apart, about 28.7 Hz, so a tolerance of 2 Hz cannot
        // confuse them. For '<' with offset 7 the tone is bin 10 + 2 x (61 + 7) = 146, near 2096
        // Hz. The offset depends on the voice style: the callers expect 7 for m3 and 1 for f1.
        EXPECT_NEAR(tone, (10 + 2 * (idOf(tagged[t]) + offset)) * kBin, 2.0) << label << " frame " << t;
    }
}

// A test has to call either cache() or serve() before it initialises a manager, as the home
// directory holds no models by itself.
class Supertonic3ManagerTest : public ::testing::Test, protected HubHome {
protected:
    // The registry's state is static and outlives a fixture, so it is reset on both sides of a
    // test.
    void SetUp() override { ModelRegistry::resetForTesting(); }
    void TearDown() override { ModelRegistry::resetForTesting(); }

    fs::path repoDir() const { return home.path() / ".cache" / "nimbrel" / "Models" / "supertonic-3"; }

    // The parent is created first because a recursive copy makes the target directory but not the
    // ones above it.
    void cache() {
        fs::create_directories(repoDir().parent_path());
        fs::copy(supertonic3Repo(), repoDir(), fs::copy_options::recursive);
    }
    void serve() {
        for (const auto& file : supertonic3RepoFiles())
            hub.add(kRepo, "main", file, FakeHub::text(orvanta::platform::files::readFile(supertonic3Repo() / file)));
    }
    std::size_t allRequests() const { return hub.countRequests([](const FakeHub::Seen&) { return true; }); }
    // Matching is by prefix, so a directory name counts the requests for the files inside it.
    std::size_t fetches(const std::string& prefix) const {
        const std::string wanted = std::string("/") + kRepo + "/resolve/main/" + prefix;
        return hub.countRequests([&](const FakeHub::Seen& s) { return s.path.starts_with(wanted); });
    }

    testsupport::LogCapture log;
};

// Text to a WAV file: two paragraphs are two chunks joined by 0.05 s of
// silence (2205 samples), each spelling its tagged text frame by frame.
TEST_F(Supertonic3ManagerTest, TextBecomesA44kHzWavSpellingEachChunk) {
    serve();
    // Without a directory the files go to the default cache under the home directory.
    const auto manager = Supertonic3Manager::downloadAndCreate(std::nullopt, ml::MLComputeUnits::all, VE::defaultBuild());
    ASSERT_TRUE(manager->isAvailable());
    EXPECT_TRUE(log.log->has("Supertonic-3 ready (compute units: all)"));
    const Supertonic3VoiceStyle m3 = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m3, std::nullopt);

    // The second paragraph has no closing mark, and the expected text below shows that a full stop
    // is added before the language tags go on.
    const auto result = manager->synthesize("Good morning.\n\nSee you", "en", m3);
    const std::u32string first = U"<en>Good morning.</en>", second = U"<en>See you.</en>";
    // Tags count as spoken characters: 22 scalars here and 17 in the second chunk, one frame each.
    // Seconds are cut to samples, not rounded.
    const auto firstLength = static_cast<std::size_t>(secondsFor(first.size()) * 44100.0f);
    const auto secondLength = static_cast<std::size_t>(secondsFor(second.size()) * 44100.0f);
    // The reported duration includes the silence between chunks.
    EXPECT_NEAR(result.duration, secondsFor(first.size()) + secondsFor(second.size()) + 0.05f, 1e-5);

    TempDir out;
    const fs::path wav = out.path() / "speech.wav";
    orvanta::platform::files::writeAtomically(wav, AudioWAV::data(result.samples, 44100, false));
    const auto read = nimbrel::testing::readWav(wav);
    EXPECT_EQ(read.sampleRate, 44100);
    EXPECT_EQ(read.channels, 1);
    // Must hold before the frames are inspected, since the second chunk is located by the first
    // chunk's length plus the silence.
    ASSERT_EQ(read.samples.size(), firstLength + 2205 + secondLength);
    // The silence, and the second chunk's first sample (sin 0).
    EXPECT_EQ(zeroRuns(read.samples, 1000), (std::vector<std::pair<std::size_t, std::size_t>>{{firstLength, 2205 + 1}}));
    expectSpelled(read.samples, 0, first, 7, "first");
    expectSpelled(read.samples, firstLength + 2205, second, 7, "second");

    // Without silence the chunks meet directly.
    const auto joined = manager->synthesize("Good morning.\n\nSee you", "en", m3, 2, 1.05f, 0.0f);
    EXPECT_EQ(joined.samples.size(), firstLength + secondLength);
    // The threshold drops to 100 samples so that even a short leftover gap would be found.
    EXPECT_TRUE(zeroRuns(joined.samples, 100).empty());
    EXPECT_NEAR(joined.duration, secondsFor(first.size()) + secondsFor(second.size()), 1e-5);
}

// Through the synthesiser face: the voice is the style file, the language
// and speed the request's, the steps and silence the defaults; a request
// without a style file or a language is refused with the family's errors.
TEST_F(Supertonic3ManagerTest, SpeaksThroughTheSynthesizerFace) {
    cache();
    Supertonic3Manager manager(std::nullopt, ml::MLComputeUnits::cpuOnly, VE::fp16Dynamic());
    manager.initialize();
    const fs::path styleFile = Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::m1, std::nullopt);
    const Supertonic3VoiceStyle m1 = Supertonic3VoiceStyle::load(styleFile);
    // The family call gives the reference audio. Steps are spelled out because the speed follows
    // them in the argument list; the silence keeps its default.
    const auto family = manager.synthesize("Good morning.\n\nSee you", "fr", m1, Supertonic3Constants::defaultTotalSteps,
                                           1.2f);
    testsupport::expectFaceSpeaksAsFamily(
        manager, TtsBackend::supertonic3,
        {.text = "Good morning.\n\nSee you", .voice = styleFile.string(), .language = "fr", .speed = 1.2f},
        {family.samples, 44100});

    // Each request lacks one thing, so the error can be tied to it: no style file, no language,
    // then a style path that does not exist.
    caughtCase<E, E::VoiceStyleLoadFailed>([&] { manager.generate({.text = "Hi", .language = "en"}); });
    caughtCase<E, E::UnsupportedLanguage>([&] { manager.generate({.text = "Hi", .voice = styleFile.string()}); });
    caughtCase<E, E::VoiceStyleLoadFailed>(
        [&] { manager.generate({.text = "Hi", .voice = (home.path() / "none.json").string(), .language = "en"}); });
}

// Japanese and Korean chunks hold 57 characters, the others 70.
TEST_F(Supertonic3ManagerTest, ChunkLimitFollowsTheLanguage) {
    cache();
    Supertonic3Manager manager(std::nullopt, ml::MLComputeUnits::cpuOnly, VE::fp16Dynamic());
    manager.initialize();
    const Supertonic3VoiceStyle m1 = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m1, std::nullopt);
    // 64 characters in two words.
    std::string text;
    // This gives 32 characters, a space and 31 more. The space is the one place where the text can
    // be split between words.
    for (int i = 0; i < 64; ++i) {
        if (i == 32) text += " ";
        else text += "\u3042";
    }
    // At 64 characters the text passes the Japanese limit and splits at the space, leaving one
    // join. The threshold of 2000 lies just below the 2205 samples of silence. In French the same
    // text fits one chunk and has no join.
    EXPECT_EQ(zeroRuns(manager.synthesize(text, "ja", m1, 1).samples, 2000).size(), 1u);
    EXPECT_EQ(zeroRuns(manager.synthesize(text, "fr", m1, 1).samples, 2000).size(), 0u);
}

TEST_F(Supertonic3ManagerTest, LifecycleAndRefusals) {
    cache();
    Supertonic3Manager manager;
    // A style can be loaded before the manager is initialised, so the refusal below is about the
    // manager alone.
    const Supertonic3VoiceStyle m1 = Supertonic3VoiceStyle::load(repoDir() / "voice_styles" / "M1.json");
    caughtCase<E, E::NotInitialized>([&] { manager.synthesize("Hi", "en", m1); });
    EXPECT_FALSE(manager.isAvailable());

    // Concurrent first calls share one load.
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&] { manager.initialize(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(log.log->count("Supertonic-3 ready"), 1u);
    EXPECT_EQ(log.log->count("Supertonic-3 models loaded in "), 1u);
    // Initialising a manager that is already loaded does nothing, so the ready message is not
    // logged again.
    manager.initialize();
    EXPECT_EQ(log.log->count("Supertonic-3 ready"), 1u);

    caughtCase<E, E::EmptyText>([&] { manager.synthesize(" \n\t ", "en", m1); });
    // Emoji are removed during normalization, so a text made of nothing else counts as empty.
    caughtCase<E, E::EmptyText>([&] { manager.synthesize("\U0001F600\U0001F389", "en", m1); });
    // The message is taken from the exception itself. If nothing is thrown, the comparison below
    // fails.
    const std::string unsupported = [&] {
        try {
            manager.synthesize("Hi", "xx", m1);
        } catch (const E& e) {
            return std::string(e.what());
        }
        return std::string();
    }();
    EXPECT_EQ(unsupported, "Supertonic3 unsupported language 'xx'. Available: en, ko, ja, ar, bg, cs, da, de, el, es, et, "
                           "fi, fr, hi, hr, hu, id, it, lt, lv, nl, pl, pt, ro, ru, sk, sl, sv, tr, uk, vi, na");
    // A silence must convert to a sample count. NaN has none, and 1e30 s would be about 4.4e34
    // samples, beyond a 64-bit integer.
    EXPECT_THROW(manager.synthesize("Hi", "en", m1, 1, 1.0f, std::nanf("")), std::invalid_argument);
    EXPECT_THROW(manager.synthesize("Hi", "en", m1, 1, 1.0f, 1e30f), std::invalid_argument);
    // A negative silence is no silence.
    EXPECT_EQ(manager.synthesize("Hi.\n\nHo.", "en", m1, 1, 1.05f, -1.0f).samples.size(),
              2 * static_cast<std::size_t>(secondsFor(12) * 44100.0f));

    // Cleanup drops the models; initialising again reads the cache, no network.
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    caughtCase<E, E::NotInitialized>([&] { manager.synthesize("Hi", "en", m1); });
    manager.initialize();
    // Counts both loads, the first one and the one after cleanup.
    EXPECT_EQ(log.log->count("Supertonic-3 assets found in cache at "), 2u);
    // "Hi" becomes "<en>Hi.</en>", which is 12 scalars.
    EXPECT_EQ(manager.synthesize("Hi", "en", m1, 1).samples.size(), static_cast<std::size_t>(secondsFor(12) * 44100.0f));
    EXPECT_EQ(allRequests(), 0u);
}

// A bad character table fails the load and keeps nothing; a bad tts.json
// loads with the defaults and says so.
TEST_F(Supertonic3ManagerTest, BadCompanionFilesAreVisible) {
    cache();
    Supertonic3Manager manager;
    // An object, a fraction, a string among the numbers and text that is not JSON are each refused
    // as a table.
    for (const char* bad : {"{\"a\":1}", "[1, 2.5]", "[1, \"x\"]", "nope"}) {
        orvanta::platform::files::writeAtomically(repoDir() / "unicode_indexer.json", bad);
        // The same manager is used throughout, so a failed load must leave it able to try again.
        caughtCase<E, E::UnicodeIndexerLoadFailed>([&] { manager.initialize(); });
        EXPECT_FALSE(manager.isAvailable()) << bad;
    }
    // A good table has to be back in place first, or the load would fail before showing how
    // tts.json is handled.
    fs::copy_file(supertonic3Repo() / "unicode_indexer.json", repoDir() / "unicode_indexer.json",
                  fs::copy_options::overwrite_existing);
    orvanta::platform::files::writeAtomically(repoDir() / "tts.json", R"({"ae":{"sample_rate":44100}})");
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    // A fallback to the defaults still counts as a successful load, so a caller has to ask for the
    // problem to learn of it.
    ASSERT_TRUE(manager.configProblem().has_value());
    EXPECT_EQ(*manager.configProblem(), "key 'ttl' not found in the configuration");
    manager.cleanup();
    // The problem belongs to the loaded models and is cleared with them.
    EXPECT_EQ(manager.configProblem(), std::nullopt);
}

// The dynamic int8 build fetches its one estimator and the shared files, nothing else.
TEST_F(Supertonic3ManagerTest, DownloadsOnlyTheChosenBuild) {
    serve();
    // A base directory apart from the home directory lets the last check show that the default
    // cache stays untouched.
    TempDir base;
    const auto manager = Supertonic3Manager::downloadAndCreate(base.path(), ml::MLComputeUnits::cpuAndGPU,
                                                               VE::dynamic(Supertonic3Quantization::int8));
    EXPECT_TRUE(log.log->has("Supertonic-3 ready (compute units: cpuAndGPU)"));
    EXPECT_GE(fetches("VectorEstimatorVariants/VectorEstimator_int8.mlmodelc"), 1u);
    EXPECT_EQ(fetches("VectorEstimatorVariants/VectorEstimator_L"), 0u);
    // This is the estimator at the top of the repository. The prefix ends in ".mlmodelc", so it
    // does not match the files in the variants directory.
    EXPECT_EQ(fetches("VectorEstimator.mlmodelc"), 0u);
    // Must be counted before the next step, which asks for a voice style that creating the manager
    // did not fetch.
    EXPECT_EQ(fetches("voice_styles/"), 0u);
    const auto style = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::f1, base.path());
    const auto result = manager->synthesize("Hi", "en", style, 2);
    expectSpelled(result.samples, 0, U"<en>Hi.</en>", 1, "f1");
    EXPECT_FALSE(fs::exists(repoDir()));
}

}  // namespace supertonic3ManagerTests
