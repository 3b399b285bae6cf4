/*
 * Drives the StyleTTS2 manager from model download to finished samples, against small generated
 * models served by a local hub. Expected audio comes from a second pipeline that the fixture runs
 * over the manager's own model folder, with ids worked out outside the manager. The generated
 * decoder plays one tone per token, so samples can also be turned back into ids and compared with
 * the input. Each test has its own hub, home and model folder, and the G2P files must lie under
 * that home before the manager is initialised, or initialising fails.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <barrier>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/TTS/G2P/G2PModel.hpp"
#include "nimbrel/TTS/Shared/PhonemeChunker.hpp"
#include "nimbrel/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Constants.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "nimbrel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "nimbrel/TTS/StyleTTS2/StyleTTS2Manager.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/G2PFixtures.hpp"
#include "nimbrel/tests/support/HeldHubFile.hpp"
#include "nimbrel/tests/support/SpeechModelFixtures.hpp"
#include "nimbrel/tests/support/ToneTrack.hpp"
#include "nimbrel/tests/support/TtsFaceChecks.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace StyleTTS2ManagerTests {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace t = orvanta::testing;
using json = nlohmann::json;
using orvanta::platform::ml::MLComputeUnits;
using testsupport::FakeHub;
using Ids = std::vector<std::int32_t>;

constexpr const char* kStyleRepo = "Halvena/StyleTTS-2-coreml";
constexpr const char* kNotInitialized = "StyleTTS2 manager has not been initialized. Call initialize() first.";
constexpr float kAlpha = 0.3f;
constexpr float kBeta = 0.7f;
// Seeds the manager and the comparison pipeline alike. The style draw depends on the seed, so the
// exact sample comparisons hold only while both sides use the same one.
constexpr std::uint64_t kSeed = 42;

// Turns a StyleTTS2Error into its message, and a normal return into "no error". An exception of
// another type passes through and fails the test, so a broken setup can't be mistaken for the
// expected refusal.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const StyleTTS2Error& e) {
        return e.what();
    }
    return "no error";
}

std::string readAll(const fs::path& path) {
    // Binary mode keeps the model bytes as they are. A file that can't be opened gives an empty
    // string, not an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One word list for both sides: frontEndFolder writes it to the JSON cache the manager loads, and
// the tests build their own phonemizer from it. A new word also changes the "3 lower entries" log
// line that a test looks for.
const StyleTTS2Phonemizer::Lexicon& lexicon() {
    static const StyleTTS2Phonemizer::Lexicon words{
        {"hello", {"h", "ə", "l", "ˈ", "O"}}, {"world", {"w", "ˈ", "ɜ", "ː", "l", "d"}}, {"cat", {"k", "ˈ", "æ", "t"}}};
    return words;
}

// The English front end's files: generated G2P models that read a word's
// letters back, their vocabulary and a small lexicon.
fs::path frontEndFolder() {
    // Static, and declared before the folder whose initialiser uses it. The tests' homes hold only
    // symlinks into this directory, so it has to last for the whole run.
    static t::TempDir root;
    static const fs::path folder = [] {
        const fs::path kokoro = root / "kokoro";
        testsupport::makeEnglishG2PModels(kokoro, {"mode=echo"});
        json vocab = {{"grapheme_to_id", json::object()}, {"id_to_phoneme", json::object()}};
        // Letters take grapheme ids 4 to 29 and phoneme ids 24 to 49, so 'c' is 6 going in and 26
        // coming out. The ranges overlap, but each has its own table.
        for (int k = 0; k < 26; ++k) {
            vocab["grapheme_to_id"][std::string(1, static_cast<char>('a' + k))] = 4 + k;
            vocab["id_to_phoneme"][std::to_string(24 + k)] = std::string(1, static_cast<char>('a' + k));
        }
        t::writeFile(kokoro / "g2p_vocab.json", vocab.dump());
        json lower = json::object();
        for (const auto& [word, phonemes] : lexicon()) lower[word] = phonemes;
        t::writeFile(kokoro / "us_lexicon_cache.json", json{{"lower", lower}, {"caseSensitive", json::object()}}.dump());
        return kokoro;
    }();
    return folder;
}

// A real recording (16 kHz: the manager resamples it to 24 kHz).
fs::path reference() {
    const auto recordings = t::pocketsphinxRecordings();
    // This is not a StyleTTS2Error, so failure() lets it through, and a machine without the
    // recordings fails loudly.
    if (recordings.empty()) throw std::runtime_error("no pocketsphinx recordings");
    return recordings.front();
}

// The ids the generated decoder spells, one tone per frame of 300 samples
// at 200 + 40 id Hz; a token lasting several frames is one run, so
// neighbouring equal ids show once.
Ids spokenIds(const std::vector<float>& samples) {
    Ids ids;
    for (const auto& run : nimbrel::testing::toneRuns(samples, 24000, 300, 20.0)) {
        // Stretches without a tone are skipped and do not end a run: the same id on both sides of
        // one is still listed once.
        if (run.frequency == 0) continue;
        // Inverts the decoder's rule. Id 43 sounds at 200 + 40 x 43 = 1920 Hz, and (1920 - 200) /
        // 40 gives 43 again; rounding absorbs a measuring error of just under 20 Hz. The pad, id
        // 0, is audible too, at 200 Hz.
        const auto id = static_cast<std::int32_t>(std::lround((run.frequency - 200.0) / 40.0));
        if (ids.empty() || ids.back() != id) ids.push_back(id);
    }
    return ids;
}

// Brings expected ids into the form spokenIds can hear: {0, 5, 5, 7} becomes {0, 5, 7}. Only
// neighbours are folded, so {5, 7, 5} stays as it is.
Ids withoutRepeats(const Ids& ids) {
    Ids out;
    for (auto id : ids)
        if (out.empty() || out.back() != id) out.push_back(id);
    return out;
}

class StyleTTS2ManagerTest : public ::testing::Test {
protected:
    StyleTTS2ManagerTest() {
        // The generated model set, served by the local hub as the real repository lays it out.
        const fs::path models = testsupport::sharedFixtureFolder("styletts2_fixtures.py", "models");
        for (const auto& entry : fs::recursive_directory_iterator(models))
            if (entry.is_regular_file())
                hub.add(kStyleRepo, "main", "iteration_3/compiled/" + fs::relative(entry.path(), models).generic_string(),
                        FakeHub::text(readAll(entry.path())));
    }
    fs::path kokoro() const { return home.path() / ".cache" / "nimbrel" / "Models" / "kokoro"; }
    // The front end where the shared G2P model and the lexicon download look: the default models root.
    void placeFrontEnd(bool withLexicon = true) const {
        // Call it once per test: create_symlink throws when the name already exists.
        fs::create_directories(kokoro());
        for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"})
            fs::create_symlink(frontEndFolder() / name, kokoro() / name);
        // Left out when a test writes a lexicon of its own, so that the name is free and does not
        // point into the folder all tests share.
        if (withLexicon) fs::create_symlink(frontEndFolder() / "us_lexicon_cache.json", kokoro() / "us_lexicon_cache.json");
    }
    // The front end goes in first, because initialize() fails when it can't get the G2P files.
    std::unique_ptr<StyleTTS2Manager> ready() {
        placeFrontEnd();
        auto manager = std::make_unique<StyleTTS2Manager>(base.path(), MLComputeUnits::cpuOnly);
        manager->initialize();
        return manager;
    }
    // The same ids through a pipeline of its own over the same model folder.
    std::vector<float> direct(const Ids& ids, const fs::path& referenceFile, std::uint64_t seed = kSeed) {
        // The store is loaded on the first call and kept, so a test that compares many chunks
        // loads the models once.
        if (!store) {
            store = std::make_shared<StyleTTS2ModelStore>(base.path(), MLComputeUnits::cpuOnly);
            store->loadIfNeeded();
        }
        // The extractor is built here with its own numbers instead of asking the manager for its
        // mel, so a change to the manager's preprocessing shows up as different audio.
        const StyleTTS2MelExtractor mel(2048, 1200, 300, 80, 16000, -4.0f, 4.0f, 1e-5f);
        const auto audio = AudioConverter::withSampleRate(24000).resampleAudioFile(referenceFile);
        const auto spectrogram = mel.compute(audio);
        return StyleTTS2Synthesizer(store).synthesize(ids, spectrogram.mel, spectrogram.frames, kAlpha, kBeta, seed);
    }
    std::size_t requests() const { return hub.requests().size(); }

    // Declaration order matters: the hub must exist before its URL goes into the environment, and
    // the home folder before HOME is set to it. Members are destroyed in reverse, so each override
    // goes before the thing it points to.
    FakeHub hub;
    t::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    t::ScopedEnv token{"HUB_TOKEN", std::nullopt};
    t::ScopedEnv ci{"CI", std::nullopt};
    t::TempDir home;
    t::ScopedEnv homeEnv{"HOME", home.path().string()};
    t::TempDir base;
    testsupport::LogCapture capture;
    // Stays null until direct() is first called.
    std::shared_ptr<StyleTTS2ModelStore> store;
};

TEST_F(StyleTTS2ManagerTest, NothingRunsBeforeInitialize) {
    StyleTTS2Manager manager(base.path());
    EXPECT_FALSE(manager.isAvailable());
    // The reference is never read: a missing file would fail otherwise.
    const fs::path missing = base.path() / "missing.wav";
    const Ids ids{0, 5};
    EXPECT_EQ(failure([&] { manager.synthesize("hello", missing, kAlpha, kBeta, kSeed); }), kNotInitialized);
    EXPECT_EQ(failure([&] { manager.synthesizeIpa("h\u0259lO", missing, kAlpha, kBeta, kSeed); }), kNotInitialized);
    EXPECT_EQ(failure([&] { manager.synthesize(ids, missing, kAlpha, kBeta, kSeed); }), kNotInitialized);
    // One full frame of 80 bands, so the mel matches the frame count and the only thing left to
    // refuse is the missing initialisation.
    const std::vector<float> mel(80, 0.0f);
    EXPECT_EQ(failure([&] { manager.synthesize(ids, mel, 1, kAlpha, kBeta, kSeed); }), kNotInitialized);
    EXPECT_EQ(failure([&] { manager.referenceMel(missing); }), kNotInitialized);
    // Neither building the manager nor the refused calls reached the hub.
    EXPECT_EQ(requests(), 0u);
}

TEST_F(StyleTTS2ManagerTest, ShortTextIsOnePipelineCallWrittenAsA24kHzWav) {
    const auto manager = ready();
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_EQ(manager->lexiconFailure(), std::nullopt);
    EXPECT_TRUE(capture.log->has("Loaded phoneme lexicon cache: 3 lower entries, 0 case-sensitive entries"));
    EXPECT_TRUE(capture.log->has("StyleTTS2 ready (compute units: cpuOnly)"));
    // The models came from the hub into the caller's folder; the G2P files stay in the default root.
    EXPECT_TRUE(fs::exists(base.path() / "styletts2" / "text_encoder_fp16.mlmodelc" / "model.onnx"));
    EXPECT_FALSE(fs::exists(base.path() / "kokoro"));

    const std::string text = "Hello cat.";
    const std::string ipa = StyleTTS2Phonemizer(lexicon(), {}).phonemize(text);
    const Ids ids = StyleTTS2TextCleaner::encode(ipa, true);
    // Asking encode for the pad puts id 0 in front.
    ASSERT_EQ(ids.front(), 0);
    const auto samples = manager->synthesize(text, reference(), kAlpha, kBeta, kSeed);
    // Compared sample for sample, without a tolerance: both sides get the same ids, reference,
    // alpha, beta and seed.
    EXPECT_EQ(samples, direct(ids, reference()));

    t::TempDir out;
    t::writeFile(out / "speech.wav", AudioWAV::data(samples, StyleTTS2Constants::sampleRate, false));
    const auto heard = nimbrel::testing::readWav(out / "speech.wav");
    EXPECT_EQ(heard.sampleRate, 24000);
    EXPECT_EQ(heard.channels, 1);
    EXPECT_EQ(spokenIds(heard.samples), withoutRepeats(ids));

    // The IPA path encodes the string whole with its pad; the same audio.
    EXPECT_EQ(manager->synthesizeIpa(ipa, reference(), kAlpha, kBeta, kSeed), samples);
}

// Through the synthesiser face: the request's reference and seed, the
// default alpha and beta.
TEST_F(StyleTTS2ManagerTest, SpeaksThroughTheSynthesizerFace) {
    const auto manager = ready();
    const std::string text = "Hello cat.";
    testsupport::expectFaceSpeaksAsFamily(
        *manager, TtsBackend::styletts2, {.text = text, .referenceAudio = reference(), .seed = kSeed},
        {manager->synthesize(text, reference(), StyleTTS2Constants::defaultAlpha, StyleTTS2Constants::defaultBeta,
                             kSeed),
         StyleTTS2Constants::sampleRate});
}

TEST_F(StyleTTS2ManagerTest, LongTextIsChunkedAndTheChunksJoinedEndToEnd) {
    const auto manager = ready();
    std::string text;
    // Thirty pieces of 13 characters give 390 characters of text, enough for more than one chunk.
    // "the" and "sat" are not in the lexicon, so G2P words are mixed with lexicon words.
    for (int i = 0; i < 30; ++i) text += i % 2 ? "hello world, " : "the cat sat. ";
    const std::string ipa = StyleTTS2Phonemizer(lexicon(), {}).phonemize(text);
    // 255 leaves room for the pad: 255 + 1 = 256, the bound checked on each chunk's ids below.
    const auto chunks = PhonemeChunker::chunk(ipa, 255);
    ASSERT_GE(chunks.size(), 2u);

    const auto samples = manager->synthesize(text, reference(), kAlpha, kBeta, kSeed);
    std::vector<float> joined;
    for (const auto& chunk : chunks) {
        const Ids ids = StyleTTS2TextCleaner::encode(chunk, true);
        ASSERT_LE(ids.size(), 256u);
        const auto part = direct(ids, reference());
        // Every chunk starts with its own pad. Only the first seconds are
        // read back: the generated decoder's float phase drifts over long audio.
        const std::size_t heard = 24000 * 3;
        // Three seconds are 72000 samples, or 240 decoder frames of 300.
        ASSERT_GT(part.size(), heard);
        const Ids spoken = spokenIds(std::vector<float>(part.begin(), part.begin() + heard));
        const Ids expected = withoutRepeats(ids);
        ASSERT_GT(spoken.size(), 40u);
        // The last id heard is left out, since the three-second cut may fall inside its token.
        // With 41 ids heard, the first 40 are compared.
        EXPECT_EQ(Ids(spoken.begin(), spoken.end() - 1), Ids(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(spoken.size() - 1)));
        joined.insert(joined.end(), part.begin(), part.end());
    }
    // The chunks follow each other with no gap or blend, and each is spoken with the same seed:
    // direct() gets kSeed every time.
    EXPECT_EQ(samples, joined);
}

TEST_F(StyleTTS2ManagerTest, TokenIdsAreUsedAsGivenAndAMelMayBeComputedOnce) {
    const auto manager = ready();
    // No two neighbours are equal, so the ids heard can be compared without folding repeats first.
    const Ids ids{43, 44, 16, 45};
    const auto fromFile = manager->synthesize(ids, reference(), kAlpha, kBeta, kSeed);
    EXPECT_EQ(fromFile, direct(ids, reference()));
    EXPECT_EQ(spokenIds(fromFile), ids);  // no pad in front

    const auto mel = manager->referenceMel(reference());
    EXPECT_EQ(manager->synthesize(ids, mel.mel, mel.frames, kAlpha, kBeta, kSeed), fromFile);
    // Another seed, another style draw: the generated sampler adds the noise.
    EXPECT_NE(manager->synthesize(ids, mel.mel, mel.frames, kAlpha, kBeta, kSeed + 1), fromFile);

    // An empty list is not answered with silence: the call fails on the text encoder's token
    // shape.
    EXPECT_TRUE(failure([&] { manager->synthesize(Ids{}, reference(), kAlpha, kBeta, kSeed); })
                    .starts_with("StyleTTS2 text_encoder.tokens tensor shape mismatch"));
}

TEST_F(StyleTTS2ManagerTest, ReferenceRecordingsThatCannotBeReadOrAreEmpty) {
    const auto manager = ready();
    const Ids ids{0, 43};
    EXPECT_TRUE(failure([&] { manager->synthesize(ids, base.path() / "missing.wav", kAlpha, kBeta, kSeed); })
                    .starts_with("StyleTTS2 reference audio could not be loaded: "));
    t::writeFile(base.path() / "noise.wav", "not a sound file");
    EXPECT_TRUE(failure([&] { manager->synthesizeIpa("ab", base.path() / "noise.wav", kAlpha, kBeta, kSeed); })
                    .starts_with("StyleTTS2 reference audio could not be loaded: "));

    // A file without samples still gives one mel frame: synthesis goes on.
    const fs::path empty = base.path() / "empty.wav";
    // A valid WAV with no samples in it, unlike the two files above, which can't be loaded at all.
    // Its frame count is 0 / 300 + 1 = 1.
    t::writeFile(empty, AudioWAV::data(std::vector<float>{}, 24000, false));
    EXPECT_EQ(manager->referenceMel(empty).frames, 1);
    EXPECT_EQ(spokenIds(manager->synthesize(ids, empty, kAlpha, kBeta, kSeed)), ids);
}

TEST_F(StyleTTS2ManagerTest, ALexiconWithoutUsableEntriesLeavesEveryWordToTheG2PModelAndSaysSo) {
    placeFrontEnd(false);
    t::writeFile(kokoro() / "us_lexicon_cache.json", R"({"lower": {}, "caseSensitive": {}})");
    StyleTTS2Manager manager(base.path(), MLComputeUnits::cpuOnly);
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    // An assertion that stops the test, because the next line dereferences the value.
    ASSERT_TRUE(manager.lexiconFailure().has_value());
    EXPECT_TRUE(capture.log->has("Lexicon cache load failed (" + *manager.lexiconFailure() + "); falling back to G2P-only path"));
    // The generated G2P model reads the letters back.
    const auto samples = manager.synthesize("cat", reference(), kAlpha, kBeta, kSeed);
    // The lexicon spells "cat" as k, ˈ, æ, t. Hearing c, a, t instead shows that the word went
    // through the G2P model.
    EXPECT_EQ(spokenIds(samples), withoutRepeats(StyleTTS2TextCleaner::encode("cat", true)));
}

TEST_F(StyleTTS2ManagerTest, AWordTheG2PModelFailsOnFailsTheTextInsteadOfVanishing) {
    const auto manager = ready();
    // The home moves: the shared G2P model reads its files again, from a root without them.
    t::TempDir elsewhere;
    // Must come after ready(), which needs the G2P files under the first home. The lexicon is
    // already loaded by then and goes on working.
    t::ScopedEnv movedHome{"HOME", elsewhere.path().string()};
    // "hello" is in the lexicon and "dog" is not, yet the whole call fails: no audio is returned
    // for the part that could be spoken.
    EXPECT_TRUE(failure([&] { manager->synthesize("hello dog", reference(), kAlpha, kBeta, kSeed); })
                    .starts_with("StyleTTS2 phonemization failed: G2P failed for 'dog': "));
    // Words the lexicon knows need no G2P model.
    const Ids ids = StyleTTS2TextCleaner::encode(StyleTTS2Phonemizer(lexicon(), {}).phonemize("hello"), true);
    EXPECT_EQ(spokenIds(manager->synthesize("hello", reference(), kAlpha, kBeta, kSeed)), withoutRepeats(ids));
}

TEST_F(StyleTTS2ManagerTest, InitializeRunsOnceAndAgainAfterCleanupWithoutTheNetwork) {
    placeFrontEnd();
    StyleTTS2Manager manager(base.path(), MLComputeUnits::cpuOnly);
    constexpr int kCallers = 3;
    // Releases the three threads together, so that their initialize() calls overlap.
    std::barrier start(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&] {
            start.arrive_and_wait();
            manager.initialize();
        });
    for (auto& c : callers) c.join();
    EXPECT_TRUE(manager.isAvailable());
    // One load for three callers: the ones that did not do the work neither repeat it nor fail.
    EXPECT_EQ(capture.log->count("StyleTTS2 ready"), 1u);
    EXPECT_EQ(capture.log->count("Loaded text_encoder_fp16.mlmodelc"), 1u);

    manager.initialize();
    EXPECT_EQ(capture.log->count("StyleTTS2 ready"), 1u);

    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(failure([&] { manager.synthesize(Ids{0, 43}, reference(), kAlpha, kBeta, kSeed); }), kNotInitialized);
    // Forgets the first download, so the count below covers only the second initialize().
    hub.clearRequests();
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(requests(), 0u);
    // The log is not cleared, so this is one load before the cleanup and one after it.
    EXPECT_EQ(capture.log->count("Loaded text_encoder_fp16.mlmodelc"), 2u);
    EXPECT_EQ(spokenIds(manager.synthesize(Ids{0, 43}, reference(), kAlpha, kBeta, kSeed)), (Ids{0, 43}));
}

// A cleanup while the first initialisation is still fetching: that load is
// dropped when it lands, and the next initialize loads again.
TEST_F(StyleTTS2ManagerTest, ACleanupDuringInitializeKeepsNothingOfThatLoad) {
    placeFrontEnd();
    const std::string path = "iteration_3/compiled/decoder_pre_fp16.mlmodelc/model.onnx";
    testsupport::HeldHubFile held;
    // Replaces one model file that the fixture already registered with a copy the hub holds back,
    // which stops the first load half way.
    hub.add(kStyleRepo, "main", path,
            held.held(FakeHub::text(readAll(testsupport::sharedFixtureFolder("styletts2_fixtures.py", "models") /
                                            "decoder_pre_fp16.mlmodelc" / "model.onnx"))));

    StyleTTS2Manager manager(base.path(), MLComputeUnits::cpuOnly);
    std::string firstOutcome;
    std::thread first([&] { firstOutcome = failure([&] { manager.initialize(); }); });
    // Kept and asserted only after the join. An ASSERT here would return while the thread is still
    // joinable, and destroying such a thread ends the process.
    const bool fetching = held.waitUntilServing();
    // The cleanup has to return while the download is still held, since the release comes after
    // it; one that waited for the load would hang the test.
    manager.cleanup();
    held.release();
    first.join();
    ASSERT_TRUE(fetching);
    // The overtaken initialize() returns normally, so a caller can't tell from it that the manager
    // is ready; isAvailable() shows that it is not.
    EXPECT_EQ(firstOutcome, "no error");
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(failure([&] { manager.synthesize(Ids{0, 43}, reference(), kAlpha, kBeta, kSeed); }), kNotInitialized);

    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(spokenIds(manager.synthesize(Ids{0, 43}, reference(), kAlpha, kBeta, kSeed)), (Ids{0, 43}));
}

TEST_F(StyleTTS2ManagerTest, AFailedInitializeLeavesTheManagerUnloadedAndTheNextCallTriesAgain) {
    // No G2P files anywhere: the hub has no kokoro repository.
    StyleTTS2Manager manager(base.path(), MLComputeUnits::cpuOnly);
    EXPECT_TRUE(failure([&] { manager.initialize(); }).starts_with("StyleTTS2 download failed: kokoro G2P assets: "));
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(failure([&] { manager.synthesize("hello", reference(), kAlpha, kBeta, kSeed); }), kNotInitialized);

    // The same manager is used again: the failed attempt must not be remembered as the outcome.
    placeFrontEnd();
    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(spokenIds(manager.synthesize(Ids{0, 43}, reference(), kAlpha, kBeta, kSeed)), (Ids{0, 43}));
}

TEST_F(StyleTTS2ManagerTest, DownloadAndCreateGivesAReadyManagerOrTheFirstError) {
    placeFrontEnd();
    const auto manager = StyleTTS2Manager::downloadAndCreate(base.path(), MLComputeUnits::cpuOnly);
    EXPECT_TRUE(manager->isAvailable());

    // A fresh folder, because the base folder already holds every model file and could be loaded
    // without asking the hub for the one removed next.
    t::TempDir bare;
    hub.remove(kStyleRepo, "main", "iteration_3/compiled/decoder_pre_fp16.mlmodelc/model.onnx");
    EXPECT_TRUE(failure([&] { StyleTTS2Manager::downloadAndCreate(bare.path(), MLComputeUnits::cpuOnly); })
                    .starts_with("StyleTTS2 download failed: "));
}

}  // namespace StyleTTS2ManagerTests
