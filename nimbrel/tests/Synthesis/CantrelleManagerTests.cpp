/*
 * Runs the speech manager end to end on small generated models, with a fake hub and a temporary
 * home in place of the real ones. Text passes through the lexicon or the G2P models to IPA, which
 * is split into chunks, turned into interspersed symbols and synthesised with pauses between the
 * chunks. The fixture's second synthesiser speaks single chunks over the same models, so the tests
 * can compare audio sample for sample. Model options and front-end files have to be in place
 * before `initialize`, which must succeed before anything is spoken. The later tests cover
 * failures, concurrent calls, cleanup and the first download.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/TTS/Cantrelle/CantrelleError.hpp"
#include "nimbrel/TTS/Cantrelle/CantrelleManager.hpp"
#include "nimbrel/TTS/Cantrelle/CantrelleSymbols.hpp"
#include "nimbrel/TTS/Cantrelle/Pipeline/CantrelleModelStore.hpp"
#include "nimbrel/TTS/Cantrelle/Pipeline/CantrelleSynthesizer.hpp"
#include "nimbrel/tests/support/CantrelleFixtures.hpp"
#include "nimbrel/tests/support/CantrelleTones.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/G2PFixtures.hpp"
#include "nimbrel/tests/support/HeldHubFile.hpp"
#include "nimbrel/tests/support/ToneTrack.hpp"
#include "nimbrel/tests/support/TtsFaceChecks.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace CantrelleManagerTests {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace t = orvanta::testing;
using json = nlohmann::json;
using orvanta::platform::ml::MLComputeUnits;
using testsupport::FakeHub;

using Ids = std::vector<std::int32_t>;

// Base seed of an utterance: chunk k is compared with a reference made with kSeed + k, so the
// third chunk uses 1236.
constexpr std::uint64_t kSeed = 1234;

// Binary mode keeps model files byte for byte. A file that can't be opened reads as an empty
// string, not as an error.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Turns the outcome of a call into a string that tests can compare, success included. Other
// exception types pass through; on a thread of its own that would end the whole process.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const CantrelleError& e) {
        return e.what();
    }
    return "no error";
}

// `count` letters cycling through the alphabet from `first`: no letter repeats its neighbour.
std::string letters(std::size_t count, std::size_t first = 0) {
    // The index wraps after 'z': letters(3, 25) gives "zab". 130 is five full alphabets, so
    // letters(130) runs from 'a' to 'z' five times.
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += static_cast<char>('a' + (first + i) % 26);
    return out;
}

// The English front end's files: generated G2P models, their vocabulary, a small lexicon.
fs::path frontEndFolder() {
    // Built once per process, on first use, and shared by the tests through symlinks. `root` is
    // declared before `folder`, so it exists when the lambda fills it and lasts until the process
    // ends.
    static t::TempDir root;
    static const fs::path folder = [] {
        const fs::path kokoro = root / "kokoro";
        testsupport::makeEnglishG2PModels(kokoro, {"mode=echo"});
        json vocab = {{"grapheme_to_id", json::object()}, {"id_to_phoneme", json::object()}};
        // Input and output ids lie in separate ranges: 'c' (k = 2) goes in as id 6, and id 26
        // comes out as "c".
        for (int k = 0; k < 26; ++k) {
            vocab["grapheme_to_id"][std::string(1, static_cast<char>('a' + k))] = 4 + k;
            vocab["id_to_phoneme"][std::to_string(24 + k)] = std::string(1, static_cast<char>('a' + k));
        }
        t::writeFile(kokoro / "g2p_vocab.json", vocab.dump());
        // These three words are what the "lexicon 3 entries" log checks count, so adding a word
        // here means changing those too. "O" is a single lexicon symbol that the tests expect to
        // be spoken as "oʊ".
        const json lexicon = {{"lower", {{"hello", {"h", "ə", "l", "O"}}, {"world", {"w", "ɜ", "ː", "l", "d"}}, {"cat", {"k", "æ", "t"}}}},
                              {"caseSensitive", json::object()}};
        t::writeFile(kokoro / "us_lexicon_cache.json", lexicon.dump());
        return kokoro;
    }();
    return folder;
}

// Gives each test its own hub, home and model folder, with nano models already placed by the
// constructor. A test that needs other models calls `useModels` again.
class CantrelleManagerTest : public ::testing::Test {
protected:
    CantrelleManagerTest() { useModels({}); }
    // Generated nano models with these options (see cantrelle_fixtures.py).
    void useModels(std::vector<std::string> options) {
        options.push_back("channels=128");
        // The constructor has already placed a nano entry, so it has to go before another can take
        // its name. `fs::remove` takes away a link without touching its target, does nothing if
        // the path is absent, and throws on a folder that isn't empty.
        fs::remove(base.path() / "cantrelle-v2-coreml" / "nano");
        testsupport::placeCantrelleRepo(testsupport::sharedCantrelleRepo(options), base.path(), "nano");
    }
    // The front end where the shared G2P model and the lexicon download look: the default models root.
    void placeFrontEnd(bool withLexicon = true) const {
        // This path lies under the temporary HOME, so the real user's cache isn't touched. Call it
        // once per test and before `initialize`: `create_symlink` throws if the name is already
        // taken.
        const fs::path kokoro = home.path() / ".cache" / "nimbrel" / "Models" / "kokoro";
        fs::create_directories(kokoro);
        for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"})
            fs::create_symlink(frontEndFolder() / name, kokoro / name);
        // Leaving the lexicon out sends the manager to the fake hub for it, which fails with a 404
        // unless the test has added the file there.
        if (withLexicon) fs::create_symlink(frontEndFolder() / "us_lexicon_cache.json", kokoro / "us_lexicon_cache.json");
    }
    // Variant, folder, compute units and the 0.667 must stay equal to those in `reference`, or the
    // sample-for-sample comparisons fail. `reference` has a fixed speed of 1, so it matches
    // managers of the default speed.
    std::unique_ptr<CantrelleManager> manager(float speed = 1.0f) const {
        return std::make_unique<CantrelleManager>(CantrelleVariant::nano, base.path(), MLComputeUnits::cpuOnly, 0.667f, speed);
    }
    // The same chunk through a synthesiser of its own over the same models.
    std::vector<float> reference(const std::string& chunk, std::uint64_t seed) {
        // The store is loaded on the first call and kept for the rest of the test, so `useModels`
        // has to come before the first reference.
        if (!store) {
            store = std::make_shared<CantrelleModelStore>(CantrelleVariant::nano, base.path(), MLComputeUnits::cpuOnly);
            store->loadIfNeeded();
        }
        return CantrelleSynthesizer{store, CantrelleVariant::nano}.synthesize(
            CantrelleSymbols::intersperse(CantrelleSymbols::sequence(chunk)), 0.667f, 1.0f, seed);
    }

    // Declaration order matters here: `hub` must exist before its URL goes into the environment,
    // and `home` before HOME points to it. Destruction runs the other way, so both outlive the
    // variables that name them.
    FakeHub hub;
    t::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    t::ScopedEnv token{"HUB_TOKEN", std::nullopt};
    t::ScopedEnv ci{"CI", std::nullopt};
    t::TempDir home;
    t::ScopedEnv homeEnv{"HOME", home.path().string()};
    t::TempDir base;
    testsupport::LogCapture capture;
    // Null until the first `reference` call; separate from the store the manager loads for itself.
    std::shared_ptr<CantrelleModelStore> store;
};

TEST_F(CantrelleManagerTest, AShortSentenceIsOneChunkWrittenAsA24kHzWav) {
    placeFrontEnd();
    const auto speaker = manager();
    speaker->initialize();
    EXPECT_EQ(speaker->sampleRate(), 24000);
    EXPECT_EQ(speaker->frontEndFailure(), std::nullopt);

    const std::string ipa = "h\u0259\u02C8lo\u028A w\u025C\u02D0ld.";
    const auto samples = speaker->synthesizeIpa(ipa, kSeed);
    // The sentence is short enough to be one chunk, so the output is exactly one reference: no
    // pause is added after it and the seed is used unchanged.
    EXPECT_EQ(samples, reference(ipa, kSeed));

    t::TempDir out;
    const fs::path wav = out / "speech.wav";
    t::writeFile(wav, AudioWAV::data(samples, speaker->sampleRate(), false));
    const auto heard = nimbrel::testing::readWav(wav);
    EXPECT_EQ(heard.sampleRate, 24000);
    EXPECT_EQ(heard.channels, 1);
    EXPECT_EQ(heard.bitsPerSample, 16);
    testsupport::expectCantrelleTones(heard.samples, CantrelleSymbols::intersperse(CantrelleSymbols::sequence(ipa)));
    // Faded ends: silent first and last samples, no click anywhere.
    EXPECT_EQ(heard.samples.front(), 0.0f);
    EXPECT_EQ(heard.samples.back(), 0.0f);
    // A sine of frequency f and amplitude A moves by at most about 2πfA / 24000 between
    // neighbouring samples. A larger step would be a click; the 5% below is slack.
    const double steepest = 2 * M_PI * testsupport::CantrelleToneCode::frequency(158) / 24000 * testsupport::CantrelleToneCode::amplitude(256);
    EXPECT_LT(nimbrel::testing::largestStep(heard.samples), steepest * 1.05);
}

TEST_F(CantrelleManagerTest, TheManagersSpeedScalesEveryDuration) {
    placeFrontEnd();
    // Speed is fixed when the manager is built; `synthesize` takes just the text and the seed. The
    // last argument of the tone check repeats the 2.0 so that the expected durations scale with
    // it.
    const auto fast = manager(2.0f);
    fast->initialize();
    t::TempDir out;
    t::writeFile(out / "fast.wav", AudioWAV::data(fast->synthesize("hello world", kSeed), fast->sampleRate(), false));
    testsupport::expectCantrelleTones(nimbrel::testing::readWav(out / "fast.wav").samples,
                                      CantrelleSymbols::intersperse(CantrelleSymbols::sequence("həloʊ wɜːld")), 2,
                                      2.0f);
}

TEST_F(CantrelleManagerTest, ChunksArePausedByTheirPunctuationAndSeededInTurn) {
    placeFrontEnd(false);
    const auto speaker = manager();
    speaker->initialize();
    // 130 letters then a mark: each window of 240 characters holds one chunk end.
    const std::vector<std::string> endings = {"?", "!", ".", ";", ":", ",", "\u2026", "\u201D", ""};
    std::vector<std::string> chunks;
    std::string ipa;
    for (std::size_t k = 0; k < endings.size(); ++k) {
        // Each chunk starts one letter later, so swapped or repeated chunks would not match their
        // references.
        chunks.push_back(letters(130, k) + endings[k]);
        // Two neighbours can't fit in one window: 131 characters, a space and 131 more make 263,
        // above 240.
        ipa += (k ? " " : "") + chunks.back();
    }
    // Entry k is the silence after chunk k: at 24000 samples a second, 6720 is 0.28 s after "?"
    // and 1920 is 0.08 s. The ellipsis and the closing quote get the same 1920 as a chunk without
    // a mark. There are eight entries for nine chunks, as nothing follows the last one.
    const std::vector<std::size_t> pauses = {6720, 5760, 5280, 3840, 3120, 2160, 1920, 1920};

    const auto samples = speaker->synthesizeIpa(ipa, kSeed);
    // Walks through the output: each pass steps over the pause before a chunk and then the chunk
    // itself, so one wrong length shifts everything after it.
    std::size_t at = 0;
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        SCOPED_TRACE("chunk " + std::to_string(k));
        if (k > 0) {
            // The length checks are ASSERTs because the reads after them would run past the end of
            // a short output.
            ASSERT_LE(at + pauses[k - 1], samples.size());
            for (std::size_t i = 0; i < pauses[k - 1]; ++i) ASSERT_EQ(samples[at + i], 0.0f) << "pause sample " << i;
            at += pauses[k - 1];
        }
        // Each chunk is seeded by its position: chunk 3 uses 1234 + 3 = 1237.
        const auto expected = reference(chunks[k], kSeed + k);
        ASSERT_LE(at + expected.size(), samples.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), samples.begin() + static_cast<std::ptrdiff_t>(at)));
        // The chunk starts right after the pause: its tones line up with its frames.
        testsupport::expectCantrelleTones(std::span(samples).subspan(at, expected.size()),
                                          CantrelleSymbols::intersperse(CantrelleSymbols::sequence(chunks[k])));
        at += expected.size();
    }
    // Nothing may be left over, which also rules out a pause after the last chunk.
    EXPECT_EQ(at, samples.size());
}

TEST_F(CantrelleManagerTest, AChunkWithoutSymbolsIsSkippedButStillSetsTheNextPause) {
    // Unit spread: the noise, hence the seed, shows in every sample.
    useModels({"logs=0", "mode=latent"});
    placeFrontEnd(false);
    const auto speaker = manager();
    speaker->initialize();
    // Parentheses give 130 copies of '7'; braces would make a string from the two values instead.
    // The run is long enough to be a chunk of its own, yet it yields no symbols.
    const std::string first = letters(130) + "?", digits(130, '7'), last = letters(130, 5);
    const auto samples = speaker->synthesizeIpa(first + " " + digits + " " + last, kSeed);
    // The skipped chunk still uses up a seed, so the last one is spoken with kSeed + 2 and not
    // kSeed + 1.
    const auto one = reference(first, kSeed), three = reference(last, kSeed + 2);
    // A single pause is left, and it is that of the digits: 1920 for a chunk without a mark, not
    // the 6720 of the "?" before them, nor the sum of both.
    ASSERT_EQ(samples.size(), one.size() + 1920 + three.size());
    EXPECT_TRUE(std::equal(one.begin(), one.end(), samples.begin()));
    EXPECT_TRUE(std::all_of(samples.begin() + static_cast<std::ptrdiff_t>(one.size()),
                            samples.begin() + static_cast<std::ptrdiff_t>(one.size() + 1920), [](float x) { return x == 0.0f; }));
    EXPECT_TRUE(std::equal(three.begin(), three.end(), samples.end() - static_cast<std::ptrdiff_t>(three.size())));

    // The seed of the second chunk wraps to 0, the generator's default state.
    const auto wrapped = speaker->synthesizeIpa(first + " " + last, std::numeric_limits<std::uint64_t>::max());
    // The largest 64-bit seed plus 1 wraps to 0. Giving the default state as an explicit seed must
    // produce the same audio as that 0.
    const auto second = reference(last, 0x9E3779B97F4A7C15ull);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), wrapped.end() - static_cast<std::ptrdiff_t>(second.size())));
    // Shows that the seed is audible with these models; otherwise the comparison above would prove
    // nothing.
    EXPECT_NE(second, reference(last, 1));
}

// Two different failures: input that is empty or all whitespace is refused as having no phonemes,
// while digits get as far as synthesis and end with no audio.
TEST_F(CantrelleManagerTest, InputsWithNothingToSay) {
    placeFrontEnd(false);
    const auto speaker = manager();
    speaker->initialize();
    EXPECT_EQ(failure([&] { speaker->synthesizeIpa("", 1); }), "Cantrelle input processing failed: no speakable phonemes in input");
    EXPECT_EQ(failure([&] { speaker->synthesizeIpa(" \t\n ", 1); }), "Cantrelle input processing failed: no speakable phonemes in input");
    EXPECT_EQ(failure([&] { speaker->synthesizeIpa("12345", 1); }), "Cantrelle input processing failed: synthesis produced no audio");
    EXPECT_EQ(failure([&] { speaker->synthesize("   ", 1); }), "Cantrelle input processing failed: no speakable phonemes in input");
}

TEST_F(CantrelleManagerTest, TextGoesThroughTheLexiconToTheSameAudioAsItsIpa) {
    placeFrontEnd();
    const auto speaker = manager();
    speaker->initialize();
    EXPECT_TRUE(capture.log->has("Cantrelle nano ready \u2014 lexicon 3 entries, compute cpuOnly"));
    // "Hello" finds the lower-case entry "hello". The IPA has a space before the full stop and no
    // stress mark, and the same seed on both sides makes an exact comparison possible.
    EXPECT_EQ(speaker->synthesize("Hello world.", kSeed), speaker->synthesizeIpa("h\u0259lo\u028A w\u025C\u02D0ld .", kSeed));
}

// Through the synthesiser face: the request's seed, the manager's own speed.
TEST_F(CantrelleManagerTest, SpeaksThroughTheSynthesizerFace) {
    placeFrontEnd();
    const auto speaker = manager();
    speaker->initialize();
    testsupport::expectFaceSpeaksAsFamily(*speaker, TtsBackend::cantrelle, {.text = "Hello world.", .seed = kSeed},
                                          {speaker->synthesize("Hello world.", kSeed), 24000});
}

TEST_F(CantrelleManagerTest, AFailedFrontEndIsReportedAndTextStillSpeaks) {
    // The lexicon is neither cached nor on the hub.
    placeFrontEnd(false);
    const auto speaker = manager();
    speaker->initialize();
    // A missing front end isn't fatal: `initialize` returns normally and the cause is kept for
    // `frontEndFailure`.
    EXPECT_TRUE(speaker->isAvailable());
    const std::string cause =
        "StyleTTS2 download failed: us_lexicon_cache.json: Unexpected response (status 404) while downloading us_lexicon_cache.json";
    EXPECT_EQ(speaker->frontEndFailure(), cause);
    EXPECT_TRUE(capture.log->has("English frontend load failed (" + cause +
                                 "); text synthesis unavailable, use synthesize(ipa:). Detail: " + cause));
    // Without a lexicon every word goes to the neural model (or keeps its letters).
    EXPECT_FALSE(speaker->synthesize("Hello", kSeed).empty());

    // A later initialisation that finds the front end clears the report.
    speaker->cleanup();
    // Checked before the next `initialize`, so it is `cleanup` itself that drops the old report.
    EXPECT_EQ(speaker->frontEndFailure(), std::nullopt);
    fs::create_symlink(frontEndFolder() / "us_lexicon_cache.json",
                       home.path() / ".cache" / "nimbrel" / "Models" / "kokoro" / "us_lexicon_cache.json");
    speaker->initialize();
    EXPECT_EQ(speaker->frontEndFailure(), std::nullopt);
}

TEST_F(CantrelleManagerTest, LifecycleAndModelErrors) {
    placeFrontEnd(false);
    const auto speaker = manager();
    EXPECT_FALSE(speaker->isAvailable());
    const std::string notReady = "Cantrelle backend is not initialized; call initialize() first.";
    EXPECT_EQ(failure([&] { speaker->synthesize("Hello", 1); }), notReady);
    EXPECT_EQ(failure([&] { speaker->synthesizeIpa("a", 1); }), notReady);

    // Concurrent first calls share one initialisation, and each returns only
    // once the front end is there too; later ones do nothing.
    std::vector<std::string> outcomes(4);
    {
        // The block ends by joining the threads, so `outcomes` is complete when it is read. Each
        // thread writes its own element and the vector doesn't grow, so no lock is needed.
        std::vector<std::jthread> callers;
        for (std::size_t i = 0; i < outcomes.size(); ++i)
            callers.emplace_back([&, i] {
                outcomes[i] = failure([&] {
                    speaker->initialize();
                    // Speaking straight after `initialize` tests the wait: a caller let through
                    // too early would find the backend not ready.
                    speaker->synthesize("Hello", 1);
                });
            });
    }
    for (const auto& outcome : outcomes) EXPECT_EQ(outcome, "no error");
    // Also a call arriving while the front end is still loading.
    speaker->cleanup();
    std::string late;
    {
        std::jthread first([&] { speaker->initialize(); });
        // Spins until the models are in, then calls `initialize` while the first call may still be
        // busy with the front end. If the manager never became available, this loop would not end.
        std::jthread second([&] {
            while (!speaker->isAvailable()) std::this_thread::yield();
            late = failure([&] {
                speaker->initialize();
                speaker->synthesize("Hello", 1);
            });
        });
    }
    EXPECT_EQ(late, "no error");
    // Cleared so that the counts below cover just the next round: four concurrent calls and one
    // more after them.
    capture.log->clear();
    speaker->cleanup();
    {
        std::vector<std::jthread> callers;
        for (int i = 0; i < 4; ++i) callers.emplace_back([&] { speaker->initialize(); });
    }
    speaker->initialize();
    EXPECT_EQ(capture.log->count("Cantrelle nano encoder loaded"), 1u);
    // One report for five calls: a failed front end isn't tried again until a `cleanup`.
    EXPECT_EQ(capture.log->count("English frontend load failed"), 1u);
    EXPECT_TRUE(speaker->isAvailable());

    speaker->cleanup();
    EXPECT_FALSE(speaker->isAvailable());
    EXPECT_EQ(failure([&] { speaker->synthesizeIpa("a", 1); }), notReady);
    EXPECT_EQ(failure([&] { speaker->synthesize("Hello", 1); }), notReady);
    speaker->initialize();
    EXPECT_FALSE(speaker->synthesizeIpa("a", 1).empty());

    // No models anywhere: the store's error, and nothing kept.
    t::TempDir empty;
    CantrelleManager orphan(CantrelleVariant::micro, empty.path(), MLComputeUnits::cpuOnly);
    // Just the prefix is compared, as the rest of the message depends on which download failed.
    // The folder is empty and the hub has no models to offer.
    EXPECT_TRUE(failure([&] { orphan.initialize(); }).starts_with("Cantrelle model download failed: "));
    EXPECT_FALSE(orphan.isAvailable());
    EXPECT_EQ(failure([&] { orphan.synthesize("Hello", 1); }), notReady);
}

// A cleanup while the front end is still fetching: nothing of that
// initialisation stays (not even its front-end failure), and the next
// initialize loads again.
TEST_F(CantrelleManagerTest, ACleanupDuringInitializeKeepsNothingOfIt) {
    placeFrontEnd(false);
    testsupport::HeldHubFile held;
    // The body isn't a valid lexicon, so the front end fails once the download is let go. That
    // gives the interrupted call a failure it could wrongly leave behind.
    hub.add("Halvena/kokoro-82m-coreml", "main", "us_lexicon_cache.json", held.held(FakeHub::text("not a lexicon")));

    const auto speaker = manager();
    std::string outcome;
    std::thread first([&] { outcome = failure([&] { speaker->initialize(); }); });
    // Kept in a variable and asserted after the join: a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the process.
    const bool fetching = held.waitUntilServing();
    // Runs while the download is held and must return without waiting for `initialize`, which
    // can't go on until the release on the next line.
    speaker->cleanup();
    held.release();
    first.join();
    ASSERT_TRUE(fetching);
    // The interrupted call ends without an error, although the manager isn't available afterwards.
    EXPECT_EQ(outcome, "no error");
    EXPECT_FALSE(speaker->isAvailable());
    EXPECT_EQ(speaker->frontEndFailure(), std::nullopt);
    EXPECT_EQ(failure([&] { speaker->synthesizeIpa("a", 1); }), "Cantrelle backend is not initialized; call initialize() first.");

    speaker->initialize();
    EXPECT_TRUE(speaker->isAvailable());
    // The same bad lexicon is now reported, which shows that the empty report above came from the
    // cleanup and not from a front end that had loaded.
    EXPECT_NE(speaker->frontEndFailure(), std::nullopt);
    EXPECT_FALSE(speaker->synthesizeIpa("a", 1).empty());
    // One load for each `initialize`: the encoder of the interrupted call was thrown away, not
    // reused.
    EXPECT_EQ(capture.log->count("Cantrelle nano encoder loaded"), 2u);
}

TEST_F(CantrelleManagerTest, DownloadAndCreateFetchesModelsAndFrontEndFromTheHub) {
    // Used just as a source of bytes for the hub. `placeFrontEnd` isn't called either, so models
    // and front end both have to arrive by download.
    const fs::path repo = testsupport::sharedCantrelleRepo({"channels=192"});
    for (const auto& name : ModelNames::Cantrelle::requiredModels())
        hub.add("Halvena/cantrelle-v2-coreml", "main", "micro/" + name + "/model.onnx", FakeHub::text(readAll(repo / name / "model.onnx")));
    for (const char* bundle : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"})
        hub.add("Halvena/kokoro-82m-coreml", "main", std::string(bundle) + "/model.onnx",
                FakeHub::text(readAll(frontEndFolder() / bundle / "model.onnx")));
    for (const char* file : {"g2p_vocab.json", "us_lexicon_cache.json"})
        hub.add("Halvena/kokoro-82m-coreml", "main", file, FakeHub::text(readAll(frontEndFolder() / file)));

    t::TempDir models;
    // The manager comes back already initialised, so the test speaks without calling `initialize`.
    const auto speaker = CantrelleManager::downloadAndCreate(CantrelleVariant::micro, models.path(), MLComputeUnits::all);
    EXPECT_TRUE(speaker->isAvailable());
    EXPECT_EQ(speaker->frontEndFailure(), std::nullopt);
    EXPECT_TRUE(capture.log->has("Cantrelle micro ready \u2014 lexicon 3 entries, compute all"));
    EXPECT_TRUE(fs::exists(models.path() / "cantrelle-v2-coreml" / "micro" / "encoder.mlmodelc" / "model.onnx"));
    // The front end lands where the shared G2P model reads it.
    const fs::path kokoro = home.path() / ".cache" / "nimbrel" / "Models" / "kokoro";
    EXPECT_TRUE(fs::exists(kokoro / "G2PEncoder.mlmodelc" / "model.onnx"));
    EXPECT_TRUE(fs::exists(kokoro / "us_lexicon_cache.json"));
    // "cat" is in the downloaded lexicon as k, æ, t, so these tokens show that its entry was used.
    const Ids tokens = CantrelleSymbols::intersperse(CantrelleSymbols::sequence("k\u00E6t"));
    testsupport::expectCantrelleTones(speaker->synthesize("cat", kSeed), tokens);
}

TEST(CantrelleManagerPauses, PauseTable) {
    // Trailing spaces and tabs are skipped, so "abc. \t " still pauses like "abc." with 5280. A
    // trailing newline isn't: "abc.\n" falls back to 1920, as do the empty chunk and marks without
    // an entry of their own, such as the dash.
    const struct {
        const char* chunk;
        int samples;
    } cases[] = {
        {"abc?", 6720}, {"abc!", 5760}, {"abc.", 5280}, {"abc;", 3840},     {"abc:", 3120},
        {"abc,", 2160}, {"abc", 1920},  {"", 1920},     {"abc. \t ", 5280}, {"abc\u2026", 1920},
        {"abc\u2014", 1920}, {"abc\u201D", 1920}, {"abc.\n", 1920},
    };
    for (const auto& c : cases) EXPECT_EQ(CantrelleManager::pauseSamples(c.chunk), c.samples) << '"' << c.chunk << '"';
}

}  // namespace CantrelleManagerTests
