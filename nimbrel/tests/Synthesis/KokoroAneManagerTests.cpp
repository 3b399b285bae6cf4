#include "nimbrel/TTS/KokoroAne/KokoroAneManager.hpp"

#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/JapaneseDictionaryFixtures.hpp"
#include "nimbrel/tests/support/KokoroAneStoreRig.hpp"
#include "nimbrel/tests/support/KokoroStagedFixtures.hpp"
#include "nimbrel/tests/support/ToneTrack.hpp"
#include "nimbrel/tests/support/TtsFaceChecks.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kokoroAneManagerTests {

using namespace nimbrel;
namespace fs = std::filesystem;
using testsupport::FakeHub;
using testsupport::KokoroAneStoreRig;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;

constexpr const char* kRepo = "Halvena/kokoro-82m-coreml";

std::string errorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "nothing thrown";
}

// What the fake chain saw on one call.
struct ChainCall {
    std::vector<std::int32_t> ids;
    float style = 0;  // the voice pack's value (every value of a test voice is the same)
    float speed = 0;
};

// Managers over the store rig, with a chain that records its calls and
// answers with ten samples per id (the id over 100) and one frame per id.
class KokoroAneManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ModelRegistry::resetForTesting(); }
    void TearDown() override { ModelRegistry::resetForTesting(); }

    std::unique_ptr<KokoroAneManager> manager(KokoroAneVariant variant, KokoroAneOsVersion os = {6, 1}) {
        KokoroAneManager::Options options;
        options.modelStore = std::make_shared<KokoroAneModelStore>(rig.root.path(), KokoroAneComputeUnits::cpuOnly(),
                                                                   variant, KokoroAneVersion::legacy, rig.backend());
        options.systemVersion = [os] { return os; };
        options.chain = [this](const std::vector<std::int32_t>& ids, const std::vector<float>& styleS,
                               const std::vector<float>& styleTimbre, float speed, KokoroAneModelStore&,
                               const std::stop_token&) {
            EXPECT_EQ(styleS.size(), 128u);
            EXPECT_EQ(styleTimbre.size(), 128u);
            calls.push_back({ids, styleS.at(0), speed});
            KokoroAneSynthesisResult r;
            for (const auto id : ids) r.samples.insert(r.samples.end(), 10, static_cast<float>(id) / 100.0f);
            r.encoderTokens = static_cast<std::int64_t>(ids.size());
            r.acousticFrames = static_cast<std::int64_t>(ids.size());
            r.inputIds = ids;
            return r;
        };
        return std::make_unique<KokoroAneManager>(variant, std::move(options));
    }

    std::size_t fetches(const std::string& path) const {
        const std::string wanted = std::string("/") + kRepo + "/resolve/main/" + path;
        return hub.countRequests([&](const FakeHub::Seen& s) { return s.path == wanted; });
    }

    FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    testsupport::LogCapture log;
    KokoroAneStoreRig rig;
    std::vector<ChainCall> calls;
};

// "ab ba. " repeated: Latin letters and punctuation, which a Japanese voice
// takes as phonemes as they stand.
std::string latinPhonemes(std::size_t scalars) {
    std::string text;
    while (text.size() < scalars) text += "ab ba. ";
    text.resize(scalars);
    return text;
}

TEST_F(KokoroAneManagerTest, LongPhonemeStringsAreChunkedOnTheTextRoadOnly) {
    auto m = manager(KokoroAneVariant::japanese);
    const std::string text = latinPhonemes(700);
    EXPECT_EQ(errorText([&] { m->synthesizeFromPhonemesDetailed(text); }),
              "KokoroAne phoneme sequence has 700 characters (max 510).");

    calls.clear();
    const auto result = m->synthesizeDetailed(text, std::nullopt, 1.25f);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(result.phonemes, text);
    EXPECT_EQ(result.normalizedText, std::nullopt);
    EXPECT_EQ(result.encoderTokens, static_cast<std::int64_t>(calls[0].ids.size() + calls[1].ids.size()));
    EXPECT_EQ(result.acousticFrames, result.encoderTokens);
    // The chunks' samples back to back, nothing between them.
    ASSERT_EQ(result.samples.size(), 10 * static_cast<std::size_t>(result.encoderTokens));
    EXPECT_EQ(result.samples[10 * calls[0].ids.size() - 1], 0.0f);  // end token of the first chunk
    EXPECT_EQ(result.samples[10 * calls[0].ids.size()], 0.0f);      // start token of the second
    EXPECT_EQ(result.samples[10 * calls[0].ids.size() + 10], 0.01f);  // its first "a"
    EXPECT_EQ(calls[0].speed, 1.25f);
    // Every scalar but the blanks the chunker trims (at the cut and at the
    // end), and two boundary tokens a chunk.
    EXPECT_EQ(calls[0].ids.size() + calls[1].ids.size(), 698u + 4u);
}

TEST_F(KokoroAneManagerTest, VoicesEmptyPhonemesAndTheWavFile) {
    auto m = manager(KokoroAneVariant::english);
    // An empty string is spoken: the two boundary tokens alone.
    const auto empty = m->synthesizeFromPhonemesDetailed("");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ids, (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(empty.phonemes, "");
    EXPECT_EQ(calls[0].style, 1.0f);  // af_heart

    m->setDefaultVoice("af_bella");
    (void)m->synthesizeFromPhonemesDetailed("ab");
    EXPECT_EQ(calls.back().style, 2.0f);
    EXPECT_EQ(calls.back().ids, (std::vector<std::int32_t>{0, 1, 2, 0}));
    (void)m->synthesizeFromPhonemesDetailed("ab", "af_heart");
    EXPECT_EQ(calls.back().style, 1.0f);
    EXPECT_EQ(errorText([&] { m->synthesizeFromPhonemesDetailed("ab", "af_nobody"); }).find("KokoroAne voice pack"), 0u);

    const std::string wav = m->synthesizeFromPhonemes("ab");
    ASSERT_EQ(wav.size(), 44u + 2 * 40);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 4), "WAVE");
    std::uint16_t channels = 0, bits = 0;
    std::uint32_t rate = 0;
    std::memcpy(&channels, wav.data() + 22, 2);
    std::memcpy(&rate, wav.data() + 24, 4);
    std::memcpy(&bits, wav.data() + 34, 2);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 24000u);
    EXPECT_EQ(bits, 16);
}

// Through the synthesiser face: the text road with the request's voice and
// speed, else the manager's defaults.
TEST_F(KokoroAneManagerTest, SpeaksThroughTheSynthesizerFace) {
    auto m = manager(KokoroAneVariant::japanese);
    const std::string text = latinPhonemes(700);
    const auto family = m->synthesizeDetailed(text, "af_bella", 1.25f);
    testsupport::expectFaceSpeaksAsFamily(*m, TtsBackend::kokoroAne, {.text = text, .voice = "af_bella", .speed = 1.25f},
                                          {family.samples, static_cast<int>(family.sampleRate)});
    EXPECT_EQ(calls.back().speed, 1.25f);
    EXPECT_EQ(calls.back().style, 2.0f);

    const auto defaults = m->synthesizeDetailed("ab ba.");
    testsupport::expectFaceSpeaksAsFamily(*m, TtsBackend::kokoroAne, {.text = "ab ba."},
                                          {defaults.samples, static_cast<int>(defaults.sampleRate)});
    EXPECT_EQ(calls.back().speed, KokoroAneConstants::defaultSpeed);
}

// A default voice named with an empty text could never be found: refused
// before a store is made, whatever else the options hold.
TEST_F(KokoroAneManagerTest, OptionsAreValidatedBeforeTheStoreIsMade) {
    KokoroAneManager::Options options;
    options.defaultVoice = "";
    EXPECT_EQ(errorText([&] { options.validate(); }),
              "KokoroAne input processing failed: the default voice is named with an empty text");
    EXPECT_EQ(errorText([&] { KokoroAneManager(KokoroAneVariant::english, options); }),
              "KokoroAne input processing failed: the default voice is named with an empty text");
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".cache"));

    options.defaultVoice = "af_bella";
    EXPECT_NO_THROW(options.validate());
    options.defaultVoice.reset();
    EXPECT_NO_THROW(options.validate());
}

TEST_F(KokoroAneManagerTest, JapaneseTextThatLooksLikePhonemesPassesThrough) {
    nimbrel::testing::japanese::TinyDictionary tiny;
    tiny.words = {{"今日", 0, 0, 100, "名詞,キョー,キョウ"}, {"は", 0, 0, 100, "助詞,ワ,ハ"}, {"一", 0, 0, 100, "名詞,イチ,イチ"}};
    tiny.wordList = {"今日"};
    tiny.write(rig.repo / "g2p");
    auto m = manager(KokoroAneVariant::japanese);

    const auto asGiven = m->synthesizeDetailed("ab, ba.");
    EXPECT_EQ(asGiven.phonemes, "ab, ba.");
    EXPECT_EQ(asGiven.normalizedText, std::nullopt);
    const auto spoken = m->synthesizeDetailed("今日は");
    EXPECT_EQ(spoken.phonemes, "kʲoː βa");
    EXPECT_EQ(spoken.normalizedText, "今日は");
    // A digit, or nothing at all, takes the converter's road.
    const auto withDigit = m->synthesizeDetailed("ab 1");
    EXPECT_NE(withDigit.normalizedText, std::nullopt);
    EXPECT_NE(withDigit.phonemes, "ab 1");
    EXPECT_EQ(errorText([&] { m->phonemes(""); }), "KokoroAne input processing failed: Japanese G2P received empty text.");
}

TEST_F(KokoroAneManagerTest, MandarinTextWithoutHanziIsTakenAsPhonemes) {
    testsupport::writeBytes(rig.repo / "zf_001.bin", testsupport::voiceBytes(1.0f));
    auto m = manager(KokoroAneVariant::mandarin);
    const auto result = m->synthesizeDetailed("ab ba.");
    EXPECT_EQ(result.normalizedText, std::nullopt);
    EXPECT_EQ(result.phonemes, "ab ba.");
    EXPECT_EQ(rig.voicesFetched, std::vector<std::string>{"zf_001"});
    // With Chinese characters the pipeline is needed, and its files are not there.
    EXPECT_NE(errorText([&] { m->phonemes("中国"); }), "nothing thrown");
}

// Numbers in Mandarin text are read by the Mandarin front end before the
// shared normaliser, which would leave %, : and / as symbols and say 二 for 两.
TEST_F(KokoroAneManagerTest, MandarinNumbersAreReadAsTheFrontEndReadsThem) {
    testsupport::writeBytes(rig.repo / "zf_001.bin", testsupport::voiceBytes(1.0f));
    fs::create_directories(rig.repo / "g2p");
    orvanta::testing::runTool({"/usr/bin/python3",
                               orvanta::testing::sourcePath("nimbrel/tests/support/mandarin_pinyin_dict.py").string(),
                               (rig.repo / "g2p").string()});
    auto m = manager(KokoroAneVariant::mandarin);
    const std::pair<const char*, const char*> cases[] = {
        {"利润增长了12.5%。", "利润增长了百分之十二点五。"},
        {"我们10:30出发。", "我们十点三十分出发。"},
        {"大约3/4的人同意。", "大约四分之三的人同意。"},
        {"他买了2本书。", "他买了两本书。"},
        {"会议2023年召开。", "会议二零二三年召开。"},
        {"温度是－５度。", "温度是负五度。"},
    };
    for (const auto& [written, said] : cases) EXPECT_EQ(m->phonemes(written), m->phonemes(said)) << written;
}

TEST_F(KokoroAneManagerTest, SpanishOutputWithoutLettersIsRefused) {
    auto m = manager(KokoroAneVariant::spanish);
    EXPECT_EQ(errorText([&] { m->phonemes("¿¡!?"); }),
              "KokoroAne input processing failed: G2P produced no phonemes for '¿¡!?'.");
    const auto result = m->synthesizeDetailed("hola");
    EXPECT_EQ(result.normalizedText, "hola");
    EXPECT_EQ(result.phonemes, m->phonemes("hola"));
    EXPECT_FALSE(result.phonemes.empty());
}

// A word the front end cannot read is an error naming it, never speech with
// the word missing.
TEST_F(KokoroAneManagerTest, WordsNoFrontEndCanReadAreRefusedByName) {
    auto spanish = manager(KokoroAneVariant::spanish);
    EXPECT_EQ(errorText([&] { spanish->phonemes("hola привет, hola"); }),
              "KokoroAne input processing failed: G2P could not read 'привет' in 'hola привет, hola'.");
    EXPECT_TRUE(calls.empty());

    // English: the neural model has no answer (as in CI, where it is not loaded).
    const ScopedEnv ci{"CI", "true"};
    hub.add(kRepo, "main", "us_lexicon_cache.json",
            FakeHub::text(R"({"lower": {"butter": ["b", "ˈ", "ʌ", "ɾ", "ə", "ɹ"]}, "caseSensitive": {}})"));
    auto english = manager(KokoroAneVariant::english);
    EXPECT_EQ(errorText([&] { english->synthesizeDetailed("butter zorblax butter"); }),
              "KokoroAne input processing failed: G2P could not read 'zorblax' in 'butter zorblax butter'.");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(english->phonemes("butter"), "bˈʌTəɹ");
    // Bytes that are not UTF-8 are named as U+FFFD, in a message that is UTF-8.
    EXPECT_EQ(errorText([&] { english->synthesizeDetailed("butter \xFF butter"); }),
              "KokoroAne input processing failed: G2P could not read '\uFFFD' in 'butter \uFFFD butter'.");
    EXPECT_TRUE(calls.empty());
}

// Without the multilingual model (nothing to download here) French words
// outside the lexicon are read by the spelling rules, with one warning.
TEST_F(KokoroAneManagerTest, FrenchReadsWordsOutsideTheLexiconWithoutTheModel) {
    hub.add(kRepo, "main", "fr_lexicon_cache.json", FakeHub::text(R"({"lower": {"bonjour": ["bɔ̃ʒˈuʁ"]}})"));
    auto m = manager(KokoroAneVariant::french);
    EXPECT_EQ(m->phonemes("Bonjour, validez vos modifications."), "bɔ̃ʒˈuʁ, validˈe vo modifikasjˈɔ̃.");
    EXPECT_EQ(m->phonemes("Quittez sans enregistrer."), "kitˈe sɑ̃z ɑ̃ʁʒistʁˈe.");
    EXPECT_EQ(log.log->count("Multilingual G2P unavailable ("), 1u);
    EXPECT_EQ(errorText([&] { m->phonemes("Bonjour привет"); }),
              "KokoroAne input processing failed: G2P could not read 'привет' in 'Bonjour привет'.");
}

TEST_F(KokoroAneManagerTest, EnglishLexiconFlapsCustomWordsAndDegradedPhonemisers) {
    hub.add(kRepo, "main", "us_lexicon_cache.json",
            FakeHub::text(R"({"lower": {"butter": ["b", "ˈ", "ʌ", "ɾ", "ə", "ɹ"], "a": ["ə"]}, "caseSensitive": {}})"));
    auto m = manager(KokoroAneVariant::english);
    EXPECT_EQ(m->phonemes("A butter."), "ə bˈʌTəɹ.");  // every flap spoken as T
    EXPECT_EQ(m->synthesizeDetailed("butter").normalizedText, "butter");
    EXPECT_EQ(fetches("us_lexicon_cache.json"), 1u);

    // New overrides: the phonemiser is rebuilt with them.
    m->setEnglishCustomLexicon({{"butter", "bˈʌtəɹ"}});
    EXPECT_EQ(m->phonemes("a butter"), "ə bˈʌtəɹ");
    m->setEnglishCustomLexicon({});
    EXPECT_EQ(m->phonemes("butter"), "bˈʌTəɹ");
    EXPECT_EQ(log.log->count("English lexicon unavailable"), 0u);
}

TEST_F(KokoroAneManagerTest, EnglishWithoutLexiconRetriesEveryCallAndWarnsOnlyForStoreFailures) {
    auto m = manager(KokoroAneVariant::english);
    m->setEnglishCustomLexicon({{"butter", "bˈʌɾəɹ"}});
    EXPECT_EQ(m->phonemes("butter, butter"), "bˈʌTəɹ, bˈʌTəɹ");  // punctuation from the vocabulary
    EXPECT_EQ(m->phonemes("butter"), "bˈʌTəɹ");
    EXPECT_EQ(fetches("us_lexicon_cache.json"), 2u);  // not cached: asked again
    EXPECT_EQ(log.log->count("English lexicon unavailable"), 0u);

    // A store that cannot load: a warning at each call, the overrides still work.
    auto backend = rig.backend();
    backend.ensureModels = [](KokoroAneVariant, const std::optional<fs::path>&) -> fs::path {
        throw std::runtime_error("no models here");
    };
    KokoroAneManager::Options options;
    options.modelStore = std::make_shared<KokoroAneModelStore>(std::nullopt, KokoroAneComputeUnits::cpuOnly(),
                                                               KokoroAneVariant::english, KokoroAneVersion::legacy, backend);
    KokoroAneManager broken(KokoroAneVariant::english, std::move(options));
    broken.setEnglishCustomLexicon({{"butter", "bˈʌtəɹ"}});
    EXPECT_EQ(broken.phonemes("butter"), "bˈʌtəɹ");
    EXPECT_EQ(broken.phonemes("butter"), "bˈʌtəɹ");
    EXPECT_EQ(log.log->count("English lexicon unavailable (no models here); using BART G2P only"), 2u);
}

TEST_F(KokoroAneManagerTest, InitializeWarnsOnTheFaultySystemBuildsAndStopsAtTheFirstFailure) {
    for (const auto& [os, warned] : std::vector<std::pair<KokoroAneOsVersion, bool>>{
             {{26, 4}, true}, {{26, 5}, true}, {{26, 6}, false}, {{26, 3}, false}, {{27, 4}, false}}) {
        log.log->clear();
        auto m = manager(KokoroAneVariant::japanese, os);
        m->initialize();
        EXPECT_EQ(log.log->count("This system build has a known bug"), warned ? 1u : 0u) << os.major << "." << os.minor;
        EXPECT_TRUE(m->isAvailable());
    }

    // English: the neural G2P files are not on the hub.
    auto english = manager(KokoroAneVariant::english);
    EXPECT_NE(errorText([&] { english->initialize(); }), "nothing thrown");
    EXPECT_TRUE(english->isAvailable());  // the store loaded before the front end failed
    const auto asked = hub.countRequests([](const FakeHub::Seen&) { return true; });
    EXPECT_NE(errorText([&] { english->initialize(); }), "nothing thrown");
    EXPECT_GT(hub.countRequests([](const FakeHub::Seen&) { return true; }), asked);  // not marked ready

    auto japanese = manager(KokoroAneVariant::japanese);
    EXPECT_EQ(errorText([&] { japanese->initialize(std::set<std::string>{"jf_alpha", "jf_nobody"}); })
                  .find("KokoroAne voice pack"),
              0u);
}

TEST_F(KokoroAneManagerTest, CancellationBetweenChunksAndCleanup) {
    auto m = manager(KokoroAneVariant::japanese);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(m->synthesizeDetailed(latinPhonemes(700), std::nullopt, 1.0f, stop.get_token()),
                 orvanta::platform::CancellationError);
    EXPECT_TRUE(calls.empty());

    (void)m->synthesizeDetailed("ab");
    EXPECT_TRUE(m->isAvailable());
    m->cleanup();
    EXPECT_FALSE(m->isAvailable());
    (void)m->synthesizeDetailed("ab");  // loads again on demand
    EXPECT_TRUE(m->isAvailable());
    EXPECT_EQ(rig.ensureModelsCalls, 2);
}

// The default chain: the staged synthesizer over the store's generated
// stage models, whose frames sound each token id for its duration.
TEST(KokoroAneManagerChain, PhonemesBecomeTheGeneratedModelsTones) {
    const TempDir root;
    const fs::path repo = root / "repo";
    fs::copy(testsupport::kokoroStagedFolder("af_heart", 3), repo, fs::copy_options::recursive);
    testsupport::writeBytes(repo / "vocab.json", R"({"a": 12, "b": 7, "c": 33, "d": 19})");
    auto backend = KokoroAneModelStore::defaultBackend();
    backend.ensureModels = [&](KokoroAneVariant, const std::optional<fs::path>&) { return repo; };
    backend.ensureVoicePack = [](const std::string& voice, const fs::path&, KokoroAneVariant) {
        return orvanta::testing::kokoroVoicesDirectory() / (voice + ".bin");
    };
    KokoroAneManager::Options options;
    options.modelStore = std::make_shared<KokoroAneModelStore>(root.path(), KokoroAneComputeUnits::cpuOnly(),
                                                               KokoroAneVariant::english, KokoroAneVersion::legacy, backend);
    KokoroAneManager manager(KokoroAneVariant::english, std::move(options));

    // Four scalars: row 3 of af_heart, the row the generated models check.
    const auto result = manager.synthesizeFromPhonemesDetailed("abcd");
    const std::vector<std::int32_t> ids{0, 12, 7, 33, 19, 0};
    EXPECT_EQ(result.inputIds, ids);
    EXPECT_EQ(result.predictedDurations, (std::vector<std::int32_t>{1, 4, 4, 5, 6, 1}));
    EXPECT_EQ(result.phonemes, "abcd");
    const auto runs = nimbrel::testing::toneRuns(result.samples, 24000, testsupport::kokoroStagedFrame, 30);
    ASSERT_EQ(runs.size(), ids.size());
    for (std::size_t t = 0; t < ids.size(); ++t)
        EXPECT_NEAR(runs[t].frequency, testsupport::kokoroStagedToneOf(ids[t]), 10) << t;
}

// A version 3 store: the manager sends the ids to the store's pipeline
// (generated models of kokoro_v3_fixtures.py), never to the staged chain.
TEST(KokoroAneManagerChain, VersionThreeStoresRunTheirOwnPipeline) {
    const TempDir dir;
    const fs::path root =
        testsupport::runFixtureScript("kokoro_v3_fixtures.py", "install", dir / "root", {});
    testsupport::writeBytes(root / "vocab.json", R"({"a": 20, "b": 21, "c": 22})");
    // Every row: timbre value 0 at 0.25 and prosody value 0 at 0.5, the pair the models read.
    std::vector<float> voice(KokoroAneVoicePack::elementCount, 0.0f);
    for (std::size_t row = 0; row < 510; ++row) {
        voice[row * 256] = 0.25f;
        voice[row * 256 + 128] = 0.5f;
    }
    testsupport::writeBytes(dir / "voice.bin", KokoroAneVoicePack(voice).binaryData());
    KokoroAneModelStore::Backend backend = KokoroAneModelStore::defaultBackend();
    std::vector<std::string> voices;
    backend.ensureV3Assets = [&](KokoroAneVariant, const std::optional<fs::path>&) { return root; };
    backend.ensureV3Voice = [&](const std::string& name, KokoroAneVariant, const fs::path&) {
        voices.push_back(name);
        return dir / "voice.bin";
    };
    KokoroAneManager::Options options;
    options.modelStore = std::make_shared<KokoroAneModelStore>(dir.path(), KokoroAneComputeUnits::aneTailGpu(),
                                                               KokoroAneVariant::english, KokoroAneVersion::v3, backend);
    options.chain = [](const std::vector<std::int32_t>&, const std::vector<float>&, const std::vector<float>&, float,
                       KokoroAneModelStore&, const std::stop_token&) -> KokoroAneSynthesisResult {
        ADD_FAILURE() << "the staged chain ran for a version 3 store";
        return {};
    };
    KokoroAneManager manager(KokoroAneVariant::english, std::move(options));
    const auto result = manager.synthesizeFromPhonemesDetailed("abcab");
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(voices, std::vector<std::string>{"af_heart"});
    EXPECT_EQ(result.inputIds, (std::vector<std::int32_t>{0, 20, 21, 22, 20, 21, 0}));
    EXPECT_EQ(result.encoderTokens, 7);
    EXPECT_EQ(result.predictedDurations.size(), 7u);
    EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(result.acousticFrames) * 600);
    EXPECT_GT(result.timings.albert, 0.0);
    EXPECT_GT(result.timings.postAlbert, 0.0);
    EXPECT_EQ(result.phonemes, "abcab");
}

}  // namespace kokoroAneManagerTests
