/*
 * Drives the speech manager from text to samples against a fake hub and small generated models:
 * sentences, phonemes, chunking of long input, speed and seed, errors, cleanup and stop requests.
 * The fixture points the hub address and HOME at temporary places, so a download lands in a folder
 * made for the test. Expected audio comes from two routes beside the manager: tones computed from
 * the vocabulary, and the synthesizer called straight on one chunk at a time. A manager must be
 * initialized before it speaks, and calls that come too early are checked as errors.
 */
#include "nimbrel/TTS/Morvique/MorviqueManager.hpp"

#include "nimbrel/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "nimbrel/TTS/Morvique/MorviqueError.hpp"
#include "nimbrel/TTS/Morvique/Pipeline/MorviqueSynthesizer.hpp"
#include "nimbrel/TTS/Shared/PhonemeChunker.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/MorviqueFixtures.hpp"
#include "nimbrel/tests/support/TtsFaceChecks.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stop_token>
#include <string>
#include <vector>

namespace morviqueManagerTests {

using namespace nimbrel;
using namespace nimbrel::testsupport;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using Sentences = std::vector<std::string>;
using Units = ml::MLComputeUnits;

// A sentence ends at a line break, or at white space that follows a closing mark; pieces are
// trimmed and empty ones dropped. In "one\ttwo.\tthree" the first tab follows a letter and stays
// inside its sentence, while the second follows a full stop and splits.
TEST(MorviqueSentences, EndAtLineBreaksAndAtWhiteSpaceAfterAClosingMark) {
    const struct {
        const char* text;
        Sentences sentences;
    } rows[] = {
        {"It works. Does it?\nYes", {"It works.", "Does it?", "Yes"}},
        // A full stop inside a number is followed by no white space.
        {"Pay 2.5 dollars now. Thanks", {"Pay 2.5 dollars now.", "Thanks"}},
        {"Stop.Go", {"Stop.Go"}},
        {"Wait\u2026  then go", {"Wait\u2026", "then go"}},
        {"Really?!  Yes.", {"Really?!", "Yes."}},
        {"one\ttwo.\tthree", {"one\ttwo.", "three"}},
        {"A.\u00A0B", {"A.", "B"}},
        // "\r\n" is one character; every white space after a break is skipped.
        {"Hi!\r\n\r\n  Bye", {"Hi!", "Bye"}},
        {"Line one\u2028Line two\u2029end\u0085x", {"Line one", "Line two", "end", "x"}},
        {"  lead and trail \t\nnext", {"lead and trail", "next"}},
        {". leading", {".", "leading"}},
        // A full stop carrying a combining mark is another character.
        {"end .\u0301 x", {"end .\u0301 x"}},
        {"no break at the end. ", {"no break at the end."}},
        {"   ", {}},
        {"", {}},
        {"\n\n", {}},
    };
    // The quotes around the text let rows made of white space be told apart in a failure message.
    for (const auto& r : rows) EXPECT_EQ(MorviqueManager::sentences(r.text), r.sentences) << '"' << r.text << '"';
}

// Checks the error case with EXPECT, which does not stop the test, so a wrong case still returns
// its text and the caller's comparison can show both differences. Without an error it records a
// failure and returns an empty string. An exception of another type is not caught here and goes on
// to the caller.
template <typename C>
std::string errorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const MorviqueError& error) {
        EXPECT_TRUE(error.is<C>()) << error.what();
        return error.what();
    }
    ADD_FAILURE() << "no MorviqueError";
    return {};
}

// Read once, on first use, straight from the generated repository, so the expected ids do not
// depend on what the manager downloaded.
const KokoroAneVocab& fixtureVocab() {
    static const KokoroAneVocab vocab = KokoroAneVocab::load(morviqueRepoFolder() / "vocab.json");
    return vocab;
}

// The tones the generated models make of one chunk at a speed: its ids
// framed by the boundary token, each for its rounded duration.
std::vector<MorviqueTone> tonesOf(const std::string& chunk, float speed = 1.0f) {
    std::vector<MorviqueTone> tones;
    // The division by the speed comes before the rounding, ties go to the even number and the
    // result is raised to at least one frame: a duration of 0.8 at speed 2 gives 0.4, rounds to 0
    // and becomes 1.
    for (const auto id : fixtureVocab().encode(chunk))
        tones.push_back({id, std::max<std::int64_t>(1, std::llrint(std::nearbyint(morviqueDurationOf(id) / speed)))});
    return tones;
}
// Chunks are encoded one by one and nothing is merged at a seam, so the boundary tokens of
// neighbouring chunks both stay in the list.
std::vector<MorviqueTone> tonesOf(const std::vector<std::string>& chunks, float speed = 1.0f) {
    std::vector<MorviqueTone> tones;
    for (const auto& chunk : chunks) {
        const auto more = tonesOf(chunk, speed);
        tones.insert(tones.end(), more.begin(), more.end());
    }
    return tones;
}

// One chunk spoken straight by the synthesizer with the generated models.
std::vector<float> direct(const std::string& chunk, float speed, std::uint64_t seed) {
    // The function statics keep both models loaded between calls. They come from the repository
    // folder and not from the manager's cache, which keeps the comparison apart from the manager's
    // own loading.
    static const ml::MLModel text = ml::MLModel::load(morviqueRepoFolder() / "MorviqueText.mlmodelc");
    static const ml::MLModel acoustic = ml::MLModel::load(morviqueRepoFolder() / "MorviqueAcoustic.mlmodelc");
    return MorviqueSynthesizer::synthesize(fixtureVocab().encode(chunk), speed, seed, text, acoustic);
}

// Member order matters: the hub must exist before its address goes into the environment, and the
// home folder before its path does. Destruction runs in reverse, so a scoped variable goes before
// the object it points to.
class MorviqueManagerTest : public ::testing::Test {
protected:
    // Serves the model repository alone. The tests add the front end themselves, since one of them
    // wants it without a lexicon.
    void SetUp() override { serveMorvique(hub, "int8"); }

    FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    // No value here and for the next variable, so that settings of the machine running the tests
    // do not reach the hub client.
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    ScopedEnv ci{"CI", std::nullopt};
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    TempDir models;
    LogCapture capture;
};

TEST_F(MorviqueManagerTest, SpeaksTextSentenceBySentenceThroughTheEnglishFrontEnd) {
    serveMorviqueFrontEnd(hub);
    MorviqueManager manager(MorviqueVariant::int8, models.path(), Units::cpuOnly);
    EXPECT_EQ(manager.sampleRate(), 24000);
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    // The lexicon's tap and glottal stop, and the neural model's tap, reach
    // the vocabulary as "T" and "t"; punctuation stays on its word.
    EXPECT_EQ(manager.phonemes("Data is fun."), "de\u026aT\u0259 \u026az f\u028cn.");
    EXPECT_EQ(manager.phonemes("button"), "b\u028ctn");
    EXPECT_EQ(manager.phonemes("witty zork"), "wiTi z\u0254\u0279k");
    // One text, one string: no sentence split here.
    EXPECT_EQ(manager.phonemes("Go! Hello"), "\u0261o\u028a! h\u0259lo\u028a");

    // Both kinds of sentence end occur: white space after "fun." and a line break after "Go!".
    // "Hello witty zork" has no mark inside and stays whole, which makes three chunks.
    const auto audio = manager.synthesize("Data is fun. Go!\nHello witty zork", 1.0f, 5);
    const std::vector<std::string> chunks{"de\u026aT\u0259 \u026az f\u028cn.", "\u0261o\u028a!", "h\u0259lo\u028a wiTi z\u0254\u0279k"};
    expectMorviqueTones(audio, tonesOf(chunks));
    // Each sentence is its own chunk with its own seed, appended as it is.
    std::vector<float> expected;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // The chunks speak with seeds 5, 6 and 7. The tone check above tells what was said and for
        // how long; this exact comparison also pins the noise in the samples.
        const auto part = direct(chunks[i], 1.0f, 5 + i);
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(audio, expected);
}

TEST_F(MorviqueManagerTest, LongPhonemeStringsAreCutAt510ScalarsAndJoinedWithNoGap) {
    serveMorviqueFrontEnd(hub);
    MorviqueManager manager(MorviqueVariant::int8, models.path(), Units::cpuOnly);
    manager.initialize();
    std::string phonemes;
    // Seven scalars a turn. The schwa takes two bytes in UTF-8, so a limit counted in bytes would
    // cut at another place.
    for (int i = 0; i < 80; ++i) phonemes += "ab d\u0259, ";  // 560 scalars
    // With the two boundary tokens, 510 symbols make 512 ids, the most the synthesizer accepts.
    // The last argument and the punctuation set must match what the manager uses, or the expected
    // cut would move.
    const auto chunks = PhonemeChunker::chunk(phonemes, 510, PhonemeChunker::defaultBoundaryPunctuation(), true);
    ASSERT_EQ(chunks.size(), 2u);

    const std::uint64_t seed = 77;
    const auto audio = manager.synthesizePhonemes(phonemes, 1.0f, seed);
    const auto first = direct(chunks[0], 1.0f, seed);
    const auto second = direct(chunks[1], 1.0f, seed + 1);
    // Has to stop the test on a mismatch, because the comparisons below read from the audio as
    // many samples as the two parts hold.
    ASSERT_EQ(audio.size(), first.size() + second.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), audio.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), audio.begin() + std::ptrdiff_t(first.size())));
    // Across the join: the end token of one chunk, the start token of the next.
    expectMorviqueTones(audio, tonesOf(chunks));
}

TEST_F(MorviqueManagerTest, ChunkIKeepsSeedPlusIWhenEarlierChunksAreSkipped) {
    serveMorviqueFrontEnd(hub);
    MorviqueManager manager(MorviqueVariant::int8, models.path(), Units::cpuOnly);
    manager.initialize();
    // 510 symbols the vocabulary lacks make an empty first chunk.
    std::string phonemes;
    // Fills the first chunk exactly to the limit, so that "ab" begins the second one.
    for (int i = 0; i < 510; ++i) phonemes += "\u0298";
    phonemes += "ab";
    for (const std::uint64_t seed : {std::uint64_t{9}, std::numeric_limits<std::uint64_t>::max()}) {
        const auto audio = manager.synthesizePhonemes(phonemes, 1.0f, seed);
        // The empty chunk adds no samples but still uses up its seed: with 9 given, "ab" is spoken
        // with 10. Adding 1 to the largest value is well defined for an unsigned type.
        EXPECT_EQ(audio, direct("ab", 1.0f, seed + 1)) << seed;
        expectMorviqueTones(audio, tonesOf("ab"));
    }
    // The maximum seed wraps to 0 for the second chunk, which draws like the golden seed.
    EXPECT_EQ(manager.synthesizePhonemes(phonemes, 1.0f, std::numeric_limits<std::uint64_t>::max()),
              direct("ab", 1.0f, 0x9E3779B97F4A7C15ull));
    // Shows that the seed makes a difference at all; without this the equalities above could hold
    // for audio that ignores it.
    EXPECT_NE(manager.synthesizePhonemes(phonemes, 1.0f, 9), manager.synthesizePhonemes(phonemes, 1.0f, 10));
}

TEST_F(MorviqueManagerTest, TheSpeedReachesEveryChunk) {
    serveMorviqueFrontEnd(hub);
    MorviqueManager manager(MorviqueVariant::int8, models.path(), Units::cpuOnly);
    manager.initialize();
    for (const float speed : {0.5f, 2.0f}) {
        SCOPED_TRACE(speed);
        // The expected frame counts are computed for the same speed, so a chunk spoken at the
        // default speed would fail by its durations.
        expectMorviqueTones(manager.synthesizePhonemes("abd sik", speed, 1), tonesOf("abd sik", speed));
    }
    // A zero speed is refused before it can divide a duration, and the manager passes on the same
    // text that the synthesizer gives.
    EXPECT_EQ(errorText<MorviqueError::InputProcessingFailed>([&] { manager.synthesizePhonemes("ab", 0.0f, 1); }),
              "Morvique input processing failed: speed must be > 0, got 0.0");
}

// Through the synthesiser face: the request's speed and seed, else the defaults.
TEST_F(MorviqueManagerTest, SpeaksThroughTheSynthesizerFace) {
    serveMorviqueFrontEnd(hub);
    MorviqueManager manager(MorviqueVariant::int8, models.path(), Units::cpuOnly);
    manager.initialize();
    const std::string text = "Data is fun. Go!\nHello witty zork";
    // The same speed and seed go through both paths, so the samples can be compared exactly; 24000
    // is the sample rate expected with them.
    testsupport::expectFaceSpeaksAsFamily(manager, TtsBackend::morvique, {.text = text, .speed = 2.0f, .seed = 5},
                                          {manager.synthesize(text, 2.0f, 5), 24000});
    // Speed and seed are left out of the request, which must then equal synthesize() with its own
    // default arguments.
    testsupport::expectFaceSpeaksAsFamily(manager, TtsBackend::morvique, {.text = "Go!"},
                                          {manager.synthesize("Go!"), 24000});
}

TEST_F(MorviqueManagerTest, NothingSpeakableIsAnInputError) {
    serveMorviqueFrontEnd(hub);
    MorviqueManager manager(MorviqueVariant::int8, models.path(), Units::cpuOnly);
    manager.initialize();
    // Three ways to end with nothing to say: no input, white space alone, and symbols the
    // vocabulary does not hold.
    for (const char* phonemes : {"", "   ", "\u0298\u0298"})
        EXPECT_EQ(errorText<MorviqueError::InputProcessingFailed>([&] { manager.synthesizePhonemes(phonemes); }),
                  "Morvique input processing failed: no speakable phonemes in input")
            << '"' << phonemes << '"';
    // White space splits into no sentences, so no chunk is formed, and the call reports an error
    // where it could have returned empty audio.
    EXPECT_EQ(errorText<MorviqueError::InputProcessingFailed>([&] { manager.synthesize("  \n "); }),
              "Morvique input processing failed: no speakable phonemes in input");
}

TEST_F(MorviqueManagerTest, NeedsInitializeAndAfterCleanupOnlyTheStoreReloads) {
    serveMorviqueFrontEnd(hub);
    MorviqueManager manager(MorviqueVariant::int8, models.path(), Units::cpuOnly);
    const std::string notInitialized = "Morvique backend is not initialized; call initialize() first.";
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(errorText<MorviqueError::NotInitialized>([&] { manager.synthesize("Go!"); }), notInitialized);
    EXPECT_EQ(errorText<MorviqueError::NotInitialized>([&] { manager.synthesizePhonemes("ab"); }), notInitialized);
    EXPECT_EQ(errorText<MorviqueError::NotInitialized>([&] { manager.phonemes("Go!"); }), notInitialized);
    // Neither the constructor nor the refused calls reached the hub; fetching starts with
    // initialize().
    EXPECT_EQ(hub.requests().size(), 0u);

    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    // Drops the models and the vocabulary but not the front end, which is why phonemes() still
    // answers below although it threw before the first initialize().
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(errorText<MorviqueError::NotInitialized>([&] { manager.synthesize("Go!"); }), notInitialized);
    EXPECT_EQ(errorText<MorviqueError::NotInitialized>([&] { manager.synthesizePhonemes("ab"); }), notInitialized);
    // The front end stays prepared; without the vocabulary it runs on the neural model alone.
    capture.log->clear();
    EXPECT_EQ(manager.phonemes("witty"), "wiTi");
    EXPECT_TRUE(capture.log->has("English lexicon unavailable (" + notInitialized + "); using BART G2P only"));

    hub.clearRequests();
    // Must bring back only what cleanup() dropped. The request list was emptied just before, so
    // one fetch would show.
    manager.initialize();
    EXPECT_EQ(hub.requests().size(), 0u) << "the cache and the prepared front end are used";
    expectMorviqueTones(manager.synthesize("Go!"), tonesOf("\u0261o\u028a!"));
}

TEST_F(MorviqueManagerTest, WithoutALexiconPhonemesStillSpeakAndWordsGoToTheNeuralModel) {
    serveMorviqueFrontEnd(hub, false);
    // With no folder given, the files go below HOME, which the fixture has pointed at a temporary
    // folder.
    MorviqueManager manager(MorviqueVariant::int8, std::nullopt, Units::cpuAndNeuralEngine);
    manager.initialize();
    EXPECT_TRUE(fs::exists(home.path() / ".cache" / "nimbrel" / "Models" / "morvique-8m-coreml" / "int8" / "vocab.json"));
    expectMorviqueTones(manager.synthesizePhonemes("ab"), tonesOf("ab"));
    // The capital letter does not change the phonemes, and the full stop stays on its word.
    EXPECT_EQ(manager.phonemes("Witty zork."), "wiTi z\u0254\u0279k.");
}

TEST_F(MorviqueManagerTest, GpuUnitsFailInitializeBeforeAnyDownload) {
    serveMorviqueFrontEnd(hub);
    MorviqueManager manager(MorviqueVariant::int8, models.path(), Units::cpuAndGPU);
    // The units are checked first, so a refused manager costs no download and stays unavailable.
    EXPECT_EQ(errorText<MorviqueError::UnsupportedComputeUnits>([&] { manager.initialize(); }),
              "Morvique does not support compute units cpuAndGPU: the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine.");
    EXPECT_EQ(hub.requests().size(), 0u);
    EXPECT_FALSE(manager.isAvailable());
}

TEST_F(MorviqueManagerTest, AStopRequestEndsTheCallBeforeTheNextChunk) {
    serveMorviqueFrontEnd(hub);
    MorviqueManager manager(MorviqueVariant::int8, models.path(), Units::cpuOnly);
    manager.initialize();
    std::stop_source stop;
    // Requested before the calls begin, so the token is already set when the first chunk is due
    // and the test needs no second thread or timing.
    stop.request_stop();
    EXPECT_THROW(manager.synthesizePhonemes("ab", 1.0f, 0, stop.get_token()), orvanta::platform::CancellationError);
    EXPECT_THROW(manager.synthesize("Go!", 1.0f, 0, stop.get_token()), orvanta::platform::CancellationError);
}

}  // namespace morviqueManagerTests
