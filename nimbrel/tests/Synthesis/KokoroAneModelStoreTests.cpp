/*
 * Runs a KokoroAneModelStore against a rig that stands in for the download step, the model
 * backend, the clock and the repository folder. The first tests follow one store through its life:
 * accessors refuse until loadIfNeeded() has finished, a failed or cancelled load leaves nothing
 * usable, and cleanup() returns the store to that state. The version 3 tests pin the order of the
 * checks made before an install and the way model timings are grouped. The front-end tests add a
 * local hub and show which language converters need a load, which work without one, and what is
 * kept in memory or on disk between calls.
 */
#include "nimbrel/TTS/KokoroAne/Pipeline/KokoroAneModelStore.hpp"

#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/JapaneseDictionaryFixtures.hpp"
#include "nimbrel/tests/support/KokoroAneStoreRig.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kokoroAneModelStoreTests {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using testsupport::FakeHub;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using Clock = std::chrono::steady_clock;

// Front-end tests publish files under this repository name and fetches() builds request paths from
// it, so both sides must use the same value or the counts drop to zero.
constexpr const char* kRepo = "Halvena/kokoro-82m-coreml";

using testsupport::KokoroAneStoreRig;
using testsupport::voiceBytes;
using Rig = KokoroAneStoreRig;

// Parent folders are created first because an output stream does not create them. The temporary
// stream is destroyed at the end of its statement, so the bytes are flushed and the file closed
// before the caller goes on.
void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Turns an exception into its message so that tests can compare exact wording. The fallback text
// makes a missing throw show up as an ordinary mismatch. An exception not derived from
// std::exception passes straight through and fails the test.
std::string errorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "nothing thrown";
}

TEST(KokoroAneModelStore, LoadsTheSevenStagesVocabularyAndDefaultVoiceOnce) {
    Rig rig;
    auto store = rig.store();
    EXPECT_FALSE(store->isLoaded());
    // Each accessor names what it lacks: the stage's bundle, the vocabulary file or, for a voice,
    // the repository itself, since without a load there is no folder to look in.
    EXPECT_EQ(errorText([&] { store->model(KokoroAneStage::albert); }), "KokoroAne model 'KokoroAlbert.mlmodelc' not loaded. Call initialize() first.");
    EXPECT_EQ(errorText([&] { store->vocabulary(); }), "KokoroAne model 'vocab.json' not loaded. Call initialize() first.");
    EXPECT_EQ(errorText([&] { store->voicePack("af_heart"); }), "KokoroAne model 'voice pack (repo not initialized)' not loaded. Call initialize() first.");

    // Two first callers share one load.
    rig.duringEnsureModels = [&] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
    // Load counts belong to the fake backend, not to this store, and other tests load the same
    // bundle names. Only the difference from these starting values says what this test caused.
    std::map<KokoroAneStage, int> loadsBefore;
    for (const KokoroAneStage stage : allKokoroAneStages)
        loadsBefore[stage] = ml::FakeModelBackend::loadCount(std::string(bundleName(stage)));
    // The explicit async policy matters: a deferred task would run inside get(), one after the
    // other, and the calls could never overlap. The 50 ms pause in the download hook holds the
    // first load open while the second caller arrives.
    auto a = std::async(std::launch::async, [&] { store->loadIfNeeded(); });
    auto b = std::async(std::launch::async, [&] { store->loadIfNeeded(); });
    a.get();
    b.get();
    EXPECT_EQ(rig.ensureModelsCalls, 1);
    // A difference of 2 for a stage would mean that both callers had loaded it, even if the
    // download itself was shared.
    for (const KokoroAneStage stage : allKokoroAneStages)
        EXPECT_EQ(ml::FakeModelBackend::loadCount(std::string(bundleName(stage))) - loadsBefore[stage], 1) << toRaw(stage);
    EXPECT_TRUE(store->isLoaded());
    EXPECT_EQ(store->vocabulary().map.size(), 12u);
    EXPECT_EQ(store->repoDirectory(), rig.repo);
    EXPECT_EQ(rig.voicesFetched, std::vector<std::string>{"af_heart"});

    // Each stage with its own units, low-precision accumulation allowed.
    for (const KokoroAneStage stage : allKokoroAneStages)
        EXPECT_EQ(rig.configurations.at(std::string(bundleName(stage))).computeUnits,
                  KokoroAneComputeUnits::aneTailGpu().units(stage))
            << toRaw(stage);
    // Guards the loop above: because the preset gives tail and albert different units, applying
    // one setting to all stages could not pass.
    EXPECT_NE(KokoroAneComputeUnits::aneTailGpu().units(KokoroAneStage::tail),
              KokoroAneComputeUnits::aneTailGpu().units(KokoroAneStage::albert));
    for (const auto& [name, configuration] : rig.configurations) EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU) << name;

    // The default voice came with the load; another voice once, then from memory.
    EXPECT_EQ(store->voicePack("af_heart").storage().front(), 1.0f);
    // The first float tells the voices apart: 1 for af_heart, 2 for af_bella. Two requests for
    // af_bella add a single entry to voicesFetched, so the second one was answered from memory.
    EXPECT_EQ(store->voicePack("af_bella").storage().front(), 2.0f);
    EXPECT_EQ(store->voicePack("af_bella").storage().front(), 2.0f);
    EXPECT_EQ(rig.voicesFetched, (std::vector<std::string>{"af_heart", "af_bella"}));
    // Loading a loaded store does nothing, so the call count stays at 1. After cleanup() the same
    // call downloads again and the count becomes 2.
    store->loadIfNeeded();
    EXPECT_EQ(rig.ensureModelsCalls, 1);

    // Cleanup also forgets the repository folder and the voices held in memory: af_bella, served a
    // moment ago, is now refused with the same message as before the first load.
    store->cleanup();
    EXPECT_FALSE(store->isLoaded());
    EXPECT_EQ(errorText([&] { store->voicePack("af_bella"); }), "KokoroAne model 'voice pack (repo not initialized)' not loaded. Call initialize() first.");
    store->loadIfNeeded();
    EXPECT_EQ(rig.ensureModelsCalls, 2);
}

// Breaks the load at three points in turn: a bundle folder missing from the repository, a model
// the backend rejects, and a missing default voice. After each one the store must report itself as
// not loaded, and repairing the cause must be enough for a later call to succeed.
TEST(KokoroAneModelStore, AFailedLoadKeepsNothingAndTheNextCallStartsOver) {
    Rig rig;
    auto store = rig.store();
    fs::remove_all(rig.repo / "KokoroNoise_v2.mlmodelc");
    EXPECT_EQ(errorText([&] { store->loadIfNeeded(); }), "KokoroAne model 'KokoroNoise_v2.mlmodelc' not loaded. Call initialize() first.");
    EXPECT_FALSE(store->isLoaded());
    // The albert bundle was present all along, yet it is unavailable too: stages are not handed
    // out from a partly finished load.
    EXPECT_EQ(errorText([&] { store->model(KokoroAneStage::albert); }), "KokoroAne model 'KokoroAlbert.mlmodelc' not loaded. Call initialize() first.");
    fs::create_directories(rig.repo / "KokoroNoise_v2.mlmodelc");

    // A model the runtime refuses: its own error, unchanged.
    auto refused = ml::FakeModelBackend::registerLoadFailure("KokoroVocoder.mlmodelc", "bad graph");
    // The registered failure lasts as long as its handle. Moving the handle into the short scope
    // below ends it, so the next failure comes from the missing voice and not from the vocoder.
    EXPECT_THROW(store->loadIfNeeded(), ml::MLModelError);
    EXPECT_FALSE(store->isLoaded());
    { auto drop = std::move(refused); }

    // The default voice is part of the load: without it the store is not
    // marked loaded, and the next call tries again from the download.
    fs::remove(rig.repo / "af_heart.bin");
    EXPECT_THROW(store->loadIfNeeded(), KokoroAneError);
    EXPECT_FALSE(store->isLoaded());
    // The message speaks of the repository and not of af_bella, which shows that the folder is not
    // kept for voice lookups when the load fails at its last part.
    EXPECT_EQ(errorText([&] { store->voicePack("af_bella"); }), "KokoroAne model 'voice pack (repo not initialized)' not loaded. Call initialize() first.");
    write(rig.repo / "af_heart.bin", voiceBytes(1.0f));
    // Earlier failed attempts have already raised this counter, so the check is relative: exactly
    // one more call means that the retry went back to the download step.
    const int before = rig.ensureModelsCalls;
    store->loadIfNeeded();
    EXPECT_EQ(rig.ensureModelsCalls, before + 1);
    EXPECT_TRUE(store->isLoaded());
}

// Two promises fix the order of events without sleeping: the load reports that it is inside the
// download hook, cleanup() runs, and only then may the hook return.
TEST(KokoroAneModelStore, CleanupDuringALoadCancelsIt) {
    Rig rig;
    auto store = rig.store();
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    rig.duringEnsureModels = [&] {
        entered.set_value();
        released.wait();
    };
    auto load = std::async(std::launch::async, [&] { store->loadIfNeeded(); });
    // Without this wait cleanup() could run before the load had started, find nothing to cancel,
    // and let the load succeed.
    entered.get_future().wait();
    store->cleanup();
    release.set_value();
    // The future carries the worker's exception to this thread. The interrupted caller gets a
    // cancellation, not a quiet return with an empty store.
    EXPECT_THROW(load.get(), orvanta::platform::CancellationError);
    EXPECT_FALSE(store->isLoaded());
    // The hook has to be replaced before loading again, because calling set_value() a second time
    // on the same promise throws.
    rig.duringEnsureModels = [] {};
    store->loadIfNeeded();
    EXPECT_TRUE(store->isLoaded());
}

// The checks run in a fixed order: variant, then compute units, then installation. Each attempt is
// built to fail at one of them, and its message tells how far it got.
TEST(KokoroAneModelStore, VersionThreeChecksTheVariantThenTheRouting) {
    Rig rig;
    auto backend = rig.backend();
    int installs = 0;
    // Counts the call and throws, so the text "installing" proves that both checks were passed,
    // without any version 3 assets.
    backend.ensureV3Assets = [&](KokoroAneVariant, const std::optional<fs::path>&) -> fs::path {
        ++installs;
        throw std::runtime_error("installing");
    };
    // Every attempt gets a new store, so no failure can influence the next one.
    const auto attempt = [&](KokoroAneVariant variant, KokoroAneComputeUnits units) {
        KokoroAneModelStore store(rig.root.path(), units, variant, KokoroAneVersion::v3, backend);
        return errorText([&] { store.loadIfNeeded(); });
    };
    const std::string routing =
        "KokoroAne input processing failed: ANE-v3 uses its validated hybrid ANE/GPU routing; use default compute units";
    // Spanish fails on its variant before its routing is looked at.
    const std::string spanish = attempt(KokoroAneVariant::spanish, KokoroAneComputeUnits::cpuOnly());
    EXPECT_NE(spanish, routing);
    EXPECT_NE(spanish, "installing");
    // English and Japanese pass the variant check and fail on the units. The install count is
    // still 0 afterwards, so a refused routing costs no download.
    EXPECT_EQ(attempt(KokoroAneVariant::english, KokoroAneComputeUnits::cpuOnly()), routing);
    EXPECT_EQ(attempt(KokoroAneVariant::japanese, KokoroAneComputeUnits::allAne()), routing);
    EXPECT_EQ(installs, 0);
    // The named tail-GPU preset and the default units are both accepted. Each attempt reaches the
    // installer once, which makes the count 2.
    EXPECT_EQ(attempt(KokoroAneVariant::english, KokoroAneComputeUnits::aneTailGpu()), "installing");
    EXPECT_EQ(attempt(KokoroAneVariant::mandarin, KokoroAneComputeUnits::defaultUnits()), "installing");
    EXPECT_EQ(installs, 2);

    // No pipeline, no version 3 run (a legacy store never has one).
    auto legacy = rig.store();
    legacy->loadIfNeeded();
    EXPECT_EQ(errorText([&] { legacy->synthesizeV3({0, 0}, std::vector<float>(128), std::vector<float>(128), 1.0f); }),
              "KokoroAne model 'ANE-v3' not loaded. Call initialize() first.");
}

// Durations are added up per stage by model name. The two entries worth 100 are traps: "Decoder"
// has no underscore and "XAlbert_1" does not begin with the stage name, so a looser match would
// push decoder to 107 or albert to 104.
TEST(KokoroAneModelStore, VersionThreeTimingsByModelKey) {
    const auto t = KokoroAneModelStore::v3Timings({{"Albert_128", 4}, {"Decoder_256", 7}, {"PostAlbert", 1.5}, {"Alignment", 2},
                                                   {"Prosody", 3}, {"NativeSource", 0.25}, {"SourceGenerator", 9}, {"Noise", 5},
                                                   {"Vocoder", 6}, {"Decoder", 100}, {"XAlbert_1", 100}});
    EXPECT_EQ(t.albert, 4);
    EXPECT_EQ(t.decoder, 7);  // only names beginning with "Decoder_"
    EXPECT_EQ(t.postAlbert, 1.5);
    EXPECT_EQ(t.alignment, 2);
    EXPECT_EQ(t.prosody, 3);
    EXPECT_EQ(t.noise, 5);
    EXPECT_EQ(t.vocoder, 6);
    EXPECT_EQ(t.tail, 0);  // absent
    EXPECT_EQ(t.nativeSource, 0.25);
    EXPECT_EQ(t.generator, 9);
    // A bare "Albert" does count, unlike a bare "Decoder", and several sizes of one stage are
    // summed: 1 + 2 = 3.
    EXPECT_EQ(KokoroAneModelStore::v3Timings({{"Albert", 1}, {"Albert_64", 2}}).albert, 3);
}

// The front ends: the local hub serves the shared lexicon files.
class KokoroAneStoreFrontEnds : public ::testing::Test {
protected:
    // Members are constructed before SetUp() runs, so the environment overrides below are already
    // in place when the registry is reset. Resetting again in TearDown() keeps the local hub's
    // settings out of later tests.
    void SetUp() override { ModelRegistry::resetForTesting(); }
    void TearDown() override { ModelRegistry::resetForTesting(); }

    // Counts requests whose path matches exactly, whatever the answer was: a request that ended in
    // 404 is counted like a successful one.
    std::size_t fetches(const std::string& path) const {
        const std::string wanted = std::string("/") + kRepo + "/resolve/main/" + path;
        return hub.countRequests([&](const FakeHub::Seen& s) { return s.path == wanted; });
    }

    // Declaration order matters here: the hub must exist before its address is put into the
    // environment, and the home folder before HOME names it. Destruction runs in reverse, so each
    // override goes before the object it refers to.
    FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    testsupport::LogCapture log;
    Rig rig;
};

// The variant is checked before anything is fetched, which the zero request count confirms for the
// French and Japanese loaders.
TEST_F(KokoroAneStoreFrontEnds, EachLoaderRefusesAnotherVariantsStore) {
    auto french = rig.store(KokoroAneVariant::french);
    EXPECT_EQ(errorText([&] { french->japaneseG2PPipeline(); }),
              "KokoroAne input processing failed: Japanese G2P requested on a non-japanese store");
    auto japanese = rig.store(KokoroAneVariant::japanese);
    EXPECT_EQ(errorText([&] { japanese->frenchG2PPipeline(); }),
              "KokoroAne input processing failed: French G2P requested on a non-french store");
    EXPECT_EQ(hub.countRequests([](const FakeHub::Seen&) { return true; }), 0u);  // nothing downloaded

    // The Spanish lexicon loads on any store.
    hub.add(kRepo, "main", "es_lexicon_cache.json", FakeHub::text(R"({"lower": {"méxico": ["mˈe", "xiko"]}})"));
    // Phoneme pieces are joined without a separator: "mˈe" and "xiko" become "mˈexiko".
    EXPECT_EQ(french->spanishLexicon().lower.at("méxico"), "mˈexiko");
    EXPECT_TRUE(log.log->has("Loaded Spanish lexicon (1 exceptions)"));
}

// A failed fetch gives an empty lexicon instead of an error and is remembered. Although the hub
// has the file by then, 299 seconds later there is still no request; at 300 seconds the wait is
// over and the fetch succeeds. The rig's clock is moved by hand, so the test does not wait.
TEST_F(KokoroAneStoreFrontEnds, SpanishLexiconFailureWaitsFiveMinutesBeforeTheNextTry) {
    auto store = rig.store(KokoroAneVariant::spanish);
    EXPECT_TRUE(store->spanishLexicon().lower.empty());
    EXPECT_EQ(fetches("es_lexicon_cache.json"), 1u);
    EXPECT_TRUE(log.log->find("Spanish lexicon unavailable (").ends_with("); using spelling rules only"))
        << log.log->find("Spanish lexicon unavailable (");

    hub.add(kRepo, "main", "es_lexicon_cache.json", FakeHub::text(R"({"lower": {"sr": ["sˈeɲoɾ"]}})"));
    rig.now += std::chrono::seconds(299);
    EXPECT_TRUE(store->spanishLexicon().lower.empty());
    EXPECT_EQ(fetches("es_lexicon_cache.json"), 1u);
    rig.now += std::chrono::seconds(1);
    EXPECT_EQ(store->spanishLexicon().lower.at("sr"), "sˈeɲoɾ");
    EXPECT_EQ(fetches("es_lexicon_cache.json"), 2u);
    EXPECT_EQ(store->spanishLexicon().lower.size(), 1u);  // kept
    EXPECT_EQ(fetches("es_lexicon_cache.json"), 2u);
}

TEST_F(KokoroAneStoreFrontEnds, FrenchConverterIsBuiltOnceFromTheSharedLexicon) {
    hub.add(kRepo, "main", "fr_lexicon_cache.json",
            FakeHub::text(R"({"lower": {"bonjour": ["bɔ̃ʒuʁ"], "monde": ["mɔ̃d"]}})"));
    auto store = rig.store(KokoroAneVariant::french);
    const auto g2p = store->frenchG2PPipeline();
    EXPECT_EQ(g2p->lexicon().lower.size(), 2u);
    EXPECT_TRUE(log.log->has("Loaded French G2P (2 lexicon entries)"));
    EXPECT_TRUE(fs::exists(home / ".cache/nimbrel/Models/kokoro/fr_lexicon_cache.json"));
    // Comparing pointers tells a kept converter from a rebuilt one.
    EXPECT_EQ(store->frenchG2PPipeline(), g2p);
    EXPECT_EQ(fetches("fr_lexicon_cache.json"), 1u);
    // Cleanup drops the converter in memory but leaves the lexicon on disk, so the rebuild yields
    // a new object while the fetch count stays at 1.
    store->cleanup();
    EXPECT_NE(store->frenchG2PPipeline(), g2p);  // rebuilt from the cached file
    EXPECT_EQ(fetches("fr_lexicon_cache.json"), 1u);
}

TEST_F(KokoroAneStoreFrontEnds, JapaneseConverterWorksBeforeAnyModelLoad) {
    nimbrel::testing::japanese::TinyDictionary tiny;
    // Each entry's feature text ends in two kana spellings. For は they are ワ and ハ, and the
    // expected "βa" follows the first one, so the particle is read as spoken and not as written.
    tiny.words = {{"今日", 0, 0, 100, "名詞,キョー,キョウ"}, {"は", 0, 0, 100, "助詞,ワ,ハ"}};
    tiny.wordList = {"今日"};
    // The dictionary already lies in the repository's g2p folder, so the converter can be built
    // from local files while the model download count stays at 0.
    tiny.write(rig.repo / "g2p");
    auto store = rig.store(KokoroAneVariant::japanese);
    EXPECT_FALSE(store->isLoaded());
    const auto g2p = store->japaneseG2PPipeline();
    EXPECT_EQ(g2p->phonemize("今日は"), "kʲoː βa");
    EXPECT_TRUE(log.log->has("Loaded Japanese G2P (MeCab + Cutlet)"));
    EXPECT_EQ(store->japaneseG2PPipeline(), g2p);
    EXPECT_EQ(rig.ensureModelsCalls, 0);
}

// The real pinyin tables (Debian's go-pinyin, converted at test time) and
// small segmentation tables in the repository's "g2p" folder.
void placeMandarinAssets(const fs::path& repo, bool truncatedEmit) {
    const fs::path g2p = repo / "g2p";
    fs::create_directories(g2p);
    // Needs Python at this path as well as the system's pinyin data. The script receives the
    // output folder as its only argument.
    orvanta::testing::runTool({"/usr/bin/python3",
                               orvanta::testing::sourcePath("nimbrel/tests/support/mandarin_pinyin_dict.py").string(),
                               g2p.string()});
    // One row of four scores is reused for the start, every transition and the three characters,
    // since the tests look only at whether the tables parse. The three characters reappear in the
    // log as "emit chars=3".
    const MandarinJiebaHmmTables::Row row{-1.0, -2.0, -3.0, -4.0};
    const MandarinJiebaHmmTables tables(row, {row, row, row, row}, {{U'中', row}, {U'国', row}, {U'人', row}});
    const auto bytes = tables.encoded();
    write(g2p / "jieba_hmm_start.bin", bytes.start);
    write(g2p / "jieba_hmm_trans.bin", bytes.trans);
    // Leaving off the last 3 bytes damages only the emit table; the start and transition files
    // stay whole.
    write(g2p / "jieba_hmm_emit.bin", truncatedEmit ? bytes.emit.substr(0, bytes.emit.size() - 3) : bytes.emit);
}

TEST_F(KokoroAneStoreFrontEnds, MandarinPipelineNeedsALoadAndDegradesWithoutItsOptionalParts) {
    auto french = rig.store(KokoroAneVariant::french);
    EXPECT_EQ(errorText([&] { french->mandarinG2PPipeline(); }),
              "KokoroAne input processing failed: Mandarin G2P requested on a non-mandarin store");
    auto store = rig.store(KokoroAneVariant::mandarin);
    // Unlike the Japanese converter, this one is refused until a load has supplied the repository
    // folder.
    EXPECT_EQ(errorText([&] { store->mandarinG2PPipeline(); }),
              "KokoroAne model 'Mandarin G2P (repo not initialized)' not loaded. Call initialize() first.");

    // The default voice is part of a load, so the Mandarin store gets its voice file before
    // loadIfNeeded() is called.
    write(rig.repo / "zf_001.bin", voiceBytes(1.0f));
    placeMandarinAssets(rig.repo, false);
    // A lexicon set before the pipeline exists goes into it when it is built.
    store->setMandarinCustomLexicon(MandarinCustomLexicon::parse("中国 zhong1 guo2\n"));
    store->loadIfNeeded();
    const auto g2p = store->mandarinG2PPipeline();
    EXPECT_EQ(g2p->customLexicon().count(), 1u);
    EXPECT_TRUE(g2p->jiebaHmm().has_value());
    EXPECT_EQ(g2p->g2pw(), nullptr);  // the hub has no polyphone model
    EXPECT_TRUE(log.log->has("Loaded jieba HMM tables (emit chars=3)"));
    // Checks that the line ends with this text, by comparing its position with the line length
    // minus its own length. An empty line fails as well, because "not found" differs from the
    // wrapped subtraction.
    EXPECT_EQ(log.log->find("Loaded Mandarin G2P (").find(", jieba=true, g2pw=off)"),
              log.log->find("Loaded Mandarin G2P (").size() - std::string(", jieba=true, g2pw=off)").size());
    EXPECT_EQ(store->mandarinG2PPipeline(), g2p);
    // A later lexicon replaces the built pipeline's in place.
    store->setMandarinCustomLexicon(MandarinCustomLexicon::empty());
    // The pointer obtained earlier sees the change, so callers already holding the pipeline get
    // the new lexicon too.
    EXPECT_EQ(g2p->customLexicon().count(), 0u);

    // Cut segmentation tables: a warning, and the pipeline without them.
    store->cleanup();
    log.log->clear();
    placeMandarinAssets(rig.repo, true);
    store->loadIfNeeded();
    const auto withoutHmm = store->mandarinG2PPipeline();
    EXPECT_FALSE(withoutHmm->jiebaHmm().has_value());
    EXPECT_TRUE(log.log->find("Jieba HMM tables failed to parse (").ends_with("); HMM segmentation disabled."));
    EXPECT_TRUE(log.log->find("Loaded Mandarin G2P (").ends_with(", jieba=false, g2pw=off)"));
}

}  // namespace kokoroAneModelStoreTests
