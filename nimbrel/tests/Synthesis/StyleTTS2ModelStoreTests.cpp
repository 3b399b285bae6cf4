/*
 * Drives the StyleTTS2 model store against a fake hub and a fake model backend, so no real graph
 * runs. The fixture gives every known bundle a fake model that carries the bundle's name, and the
 * tests read that name back to see which file a token count or accessor led to. Hub request counts
 * show what was downloaded, and load counts show what was loaded or reused. Accessors work only
 * between a finished load and an unload. The threaded tests cover overlapping loads and an unload
 * that arrives while a file is still on its way.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "nimbrel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/HeldHubFile.hpp"
#include "nimbrel/tests/support/HubHome.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace StyleTTS2ModelStoreTests {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using orvanta::testing::TempDir;
using testsupport::FakeHub;
using Units = ml::MLComputeUnits;

constexpr const char* kStyleRepo = "Halvena/StyleTTS-2-coreml";

// Turns a call into a comparable string: the message of a StyleTTS2Error, or "no error" when the
// call returns. Other exception types are not caught here, so an error of the wrong type cannot
// pass as a match.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const StyleTTS2Error& e) {
        return e.what();
    }
    return "no error";
}

// Which bundle a loaded model came from.
std::string bundleOf(const ml::MLModel& model) { return model.modelDescription().creatorDefinedMetadata.at("bundle"); }

class StyleTTS2ModelStoreTest : public ::testing::Test {
protected:
    StyleTTS2ModelStoreTest() {
        // Every model, defaults and buckets, stands in as a C++ model named after its bundle.
        for (const auto& name : ModelNames::StyleTTS2::allModels()) {
            ml::FakeModel model;
            model.description.creatorDefinedMetadata["bundle"] = name;
            model.predict = [](const ml::MLFeatureProvider&, ml::MLState*) { return ml::MLDictionaryFeatureProvider{}; };
            // The registration is kept in the fixture because a fake applies only while its
            // registration lives.
            fakes.push_back(ml::FakeModelBackend::registerModel(name, std::move(model)));
            hub.hub.add(kStyleRepo, "main", "iteration_3/compiled/" + name + "/model.onnx", FakeHub::text("graph of " + name));
            // Read at construction, so that loads() starts from zero in each test. If earlier
            // tests loaded a bundle 3 times, the baseline is 3 and the next load reads as 4 - 3 =
            // 1.
            baseline[name] = ml::FakeModelBackend::loadCount(name);
        }
    }
    // Loads of a bundle during this test (the backend counts for the whole process).
    int loads(const std::string& bundle) const { return ml::FakeModelBackend::loadCount(bundle) - baseline.at(bundle); }
    std::size_t requests() const { return hub.hub.requests().size(); }
    fs::path repoDir() const { return root.path() / "styletts2"; }

    // `bundle` on the hub, served only once `held` lets it go.
    void hold(const std::string& bundle, const testsupport::HeldHubFile& held) {
        // Same path and content as the constructor served, so only the timing of the reply
        // changes. It must be called before the store fetches the bundle, since a cached bundle is
        // not requested again.
        hub.hub.add(kStyleRepo, "main", "iteration_3/compiled/" + bundle + "/model.onnx",
                    held.held(FakeHub::text("graph of " + bundle)));
    }

    testsupport::HubHome hub;
    TempDir root;
    std::vector<ml::FakeModelBackend::Registration> fakes;
    // Holds only the names from allModels(); loads() uses at(), which throws for any other name.
    std::map<std::string, int> baseline;
    testsupport::LogCapture capture;
};

TEST_F(StyleTTS2ModelStoreTest, LoadsTheEightDefaultsOnceAndAgainAfterAnUnload) {
    StyleTTS2ModelStore store(root.path(), Units::all);
    // Nothing before the first load, not even a bucket download.
    EXPECT_EQ(failure([&] { store.textEncoder(); }), "StyleTTS2 manager has not been initialized. Call initialize() first.");
    EXPECT_EQ(failure([&] { store.bertModel(100); }), "StyleTTS2 manager has not been initialized. Call initialize() first.");
    EXPECT_EQ(failure([&] { store.repoDir(); }), "StyleTTS2 manager has not been initialized. Call initialize() first.");
    // The refused calls reached no network: readiness is checked before a bucket is resolved to a
    // download.
    EXPECT_EQ(requests(), 0u);

    store.loadIfNeeded();
    EXPECT_TRUE(store.isLoaded());
    EXPECT_EQ(store.repoDir(), repoDir());
    // The accessors are wrapped in lambdas that refer to the store, so one table serves twice: for
    // the loaded models here and for the refusals after the unload.
    const std::vector<std::pair<std::function<ml::MLModel()>, std::string>> accessors{
        {[&] { return store.textEncoder(); }, "text_encoder_fp16.mlmodelc"},
        {[&] { return store.bert(); }, "bert_fp16.mlmodelc"},
        {[&] { return store.refEncoder(); }, "ref_encoder_fp16.mlmodelc"},
        {[&] { return store.fusedDiffusionSampler(); }, "fused_diffusion_sampler_fp16.mlmodelc"},
        {[&] { return store.durationPredictor(); }, "duration_predictor_fp16.mlmodelc"},
        {[&] { return store.fusedF0nHarSource(); }, "fused_f0n_har_source.mlmodelc"},
        {[&] { return store.decoderPre(); }, "decoder_pre_fp16.mlmodelc"},
        {[&] { return store.decoderUpsample(); }, "decoder_upsample_fp16.mlmodelc"},
    };
    for (const auto& [get, bundle] : accessors) {
        EXPECT_EQ(bundleOf(get()), bundle);
        EXPECT_EQ(loads(bundle), 1) << bundle;
        EXPECT_TRUE(capture.log->has("Loaded " + bundle));
    }
    EXPECT_TRUE(capture.log->has("Loading StyleTTS2 CoreML models from " + repoDir().string() + "\u2026"));
    // The elapsed time differs from run to run, so only the start of the message and its unit are
    // compared.
    EXPECT_TRUE(capture.log->find("StyleTTS2 default models loaded in ").ends_with("s"));

    // A second call on a loaded store does nothing: no request goes out and the load count stays
    // at 1.
    hub.hub.clearRequests();
    store.loadIfNeeded();
    EXPECT_EQ(requests(), 0u);
    EXPECT_EQ(loads("text_encoder_fp16.mlmodelc"), 1);

    (void)store.bertModel(64);
    // The 64-token bucket was loaded just before, so the unload has a bucket to drop as well as
    // the eight defaults.
    store.unload();
    for (const auto& [get, bundle] : accessors)
        EXPECT_EQ(failure([&] { get(); }), "StyleTTS2 manager has not been initialized. Call initialize() first.") << bundle;
    EXPECT_EQ(failure([&] { store.bertModel(64); }), "StyleTTS2 manager has not been initialized. Call initialize() first.");

    // From the cache on disk: the models load again, the hub is not asked.
    hub.hub.clearRequests();
    store.loadIfNeeded();
    EXPECT_EQ(requests(), 0u);
    // One load from the first call and one after the unload. Files survive an unload, loaded
    // models do not.
    EXPECT_EQ(loads("text_encoder_fp16.mlmodelc"), 2);
    EXPECT_EQ(bundleOf(store.decoderUpsample()), "decoder_upsample_fp16.mlmodelc");
    // The bucket was dropped too: loaded again on demand.
    (void)store.bertModel(64);
    EXPECT_EQ(loads("bert_fp16_t64.mlmodelc"), 2);
}

TEST_F(StyleTTS2ModelStoreTest, EachModelHasItsPlacementUnlessOnlyTheCpuIsAsked) {
    // The first column is what the caller asks for, the rest what each model must get, in the
    // order of the checks below. Asking for cpuAndGPU gives the same row as all; only cpuOnly
    // overrides the per-model placement.
    const struct {
        Units requested;
        Units textEncoder, bert, refEncoder, sampler, duration, f0n, decoderPre, decoderUpsample;
    } cases[] = {
        {Units::all, Units::cpuOnly, Units::all, Units::cpuAndGPU, Units::all, Units::cpuOnly, Units::cpuOnly,
         Units::cpuAndNeuralEngine, Units::cpuOnly},
        {Units::cpuAndGPU, Units::cpuOnly, Units::all, Units::cpuAndGPU, Units::all, Units::cpuOnly, Units::cpuOnly,
         Units::cpuAndNeuralEngine, Units::cpuOnly},
        {Units::cpuOnly, Units::cpuOnly, Units::cpuOnly, Units::cpuOnly, Units::cpuOnly, Units::cpuOnly, Units::cpuOnly,
         Units::cpuOnly, Units::cpuOnly},
    };
    for (const auto& c : cases) {
        // Names the failing row in the test output by the integer value of the requested units.
        SCOPED_TRACE(static_cast<int>(c.requested));
        // The placement is given at construction, so each row needs its own store. They share one
        // root, so later rows load from the files the first one downloaded.
        StyleTTS2ModelStore store(root.path(), c.requested);
        store.loadIfNeeded();
        const auto units = [](const ml::MLModel& m) { return m.configuration().computeUnits; };
        EXPECT_EQ(units(store.textEncoder()), c.textEncoder);
        EXPECT_EQ(units(store.bert()), c.bert);
        EXPECT_EQ(units(store.refEncoder()), c.refEncoder);
        EXPECT_EQ(units(store.fusedDiffusionSampler()), c.sampler);
        EXPECT_EQ(units(store.durationPredictor()), c.duration);
        EXPECT_EQ(units(store.fusedF0nHarSource()), c.f0n);
        EXPECT_EQ(units(store.decoderPre()), c.decoderPre);
        EXPECT_EQ(units(store.decoderUpsample()), c.decoderUpsample);
        // Buckets take the placement of their default model.
        EXPECT_EQ(units(store.bertModel(100)), c.bert);
        // 100 tokens lead to the 128 bucket and 200 to the 256 bucket, so these are bucket bundles
        // and not the defaults checked above.
        EXPECT_EQ(units(store.samplerModel(200)), c.sampler);
    }
}

// The defaults serve up to 57 tokens. From 58 on, the smallest bucket that is not below the count
// is taken: 58 and 64 give 64, 65 gives 128, 129 and 256 give 256.
TEST_F(StyleTTS2ModelStoreTest, TokenCountsPickTheDefaultOrTheSmallestBucketThatFits) {
    StyleTTS2ModelStore store(root.path(), Units::all);
    store.loadIfNeeded();
    hub.hub.clearRequests();
    const struct {
        int tokens;
        const char* bert;
        const char* sampler;
    } cases[] = {
        {0, "bert_fp16.mlmodelc", "fused_diffusion_sampler_fp16.mlmodelc"},
        {40, "bert_fp16.mlmodelc", "fused_diffusion_sampler_fp16.mlmodelc"},
        {57, "bert_fp16.mlmodelc", "fused_diffusion_sampler_fp16.mlmodelc"},
        {58, "bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"},
        {64, "bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"},
        {65, "bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"},
        {129, "bert_fp16_t256.mlmodelc", "fused_diffusion_sampler_fp16_t256.mlmodelc"},
        {256, "bert_fp16_t256.mlmodelc", "fused_diffusion_sampler_fp16_t256.mlmodelc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bundleOf(store.bertModel(c.tokens)), c.bert) << c.tokens;
        EXPECT_EQ(bundleOf(store.samplerModel(c.tokens)), c.sampler) << c.tokens;
    }
    // Each bucket bundle was fetched and loaded once.
    for (const char* bundle : {"bert_fp16_t64.mlmodelc", "bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t256.mlmodelc"}) {
        // 58 and 64 tokens share one bucket, as do 129 and 256, so a count of 1 shows that the
        // second call reused the loaded model.
        EXPECT_EQ(loads(bundle), 1) << bundle;
        EXPECT_TRUE(fs::exists(repoDir() / bundle / "model.onnx")) << bundle;
    }
    // The first call for a bucket fetches both its bert and its sampler bundle, even though only
    // one of them was asked for.
    EXPECT_TRUE(capture.log->has("Fetching StyleTTS2 bucket T=64 (2 bundles)"));
    EXPECT_TRUE(capture.log->has("Loaded bert_fp16_t128.mlmodelc"));

    hub.hub.clearRequests();
    EXPECT_EQ(failure([&] { store.samplerModel(300); }), "No StyleTTS2 token-axis bucket fits 300 tokens (max bucket = 256).");
    EXPECT_EQ(failure([&] { store.bertModel(257); }), "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
    // A count above the largest bucket is refused before the hub is contacted.
    EXPECT_EQ(requests(), 0u);
    // resolveBucket looks at buckets alone: 1 gives 64, although a model call with so few tokens
    // would use the default. An exact fit such as 128 stays in its own bucket.
    EXPECT_EQ(store.resolveBucket(1), 64);
    EXPECT_EQ(store.resolveBucket(128), 128);
    EXPECT_EQ(failure([&] { store.resolveBucket(257); }), "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
}

TEST_F(StyleTTS2ModelStoreTest, AFailedLoadKeepsNothingAndTheNextCallTriesAgain) {
    StyleTTS2ModelStore store(root.path(), Units::all);
    {
        // The failure lasts only as long as this registration. When the block ends, the fixture's
        // working fake answers again and the retry below can succeed.
        auto broken = ml::FakeModelBackend::registerLoadFailure("decoder_pre_fp16.mlmodelc", "bad graph");
        EXPECT_EQ(failure([&] { store.loadIfNeeded(); }),
                  "StyleTTS2 model appears corrupted: decoder_pre_fp16.mlmodelc (bad graph)");
    }
    // The models loaded before the failure are not kept: the store is not half loaded.
    EXPECT_FALSE(store.isLoaded());
    EXPECT_EQ(failure([&] { store.textEncoder(); }), "StyleTTS2 manager has not been initialized. Call initialize() first.");
    store.loadIfNeeded();
    EXPECT_EQ(bundleOf(store.decoderPre()), "decoder_pre_fp16.mlmodelc");

    // A bucket the hub does not have.
    hub.hub.remove(kStyleRepo, "main", "iteration_3/compiled/fused_diffusion_sampler_fp16_t128.mlmodelc/model.onnx");
    // 100 tokens need the 128 bucket, and losing the sampler half is enough to fail it. The error
    // names the bucket, and the text after the dash comes from the failed download, so only the
    // start is compared.
    EXPECT_TRUE(failure([&] { store.samplerModel(100); }).starts_with("StyleTTS2 download failed: bucket T=128 \u2014 "));

    // Nothing on the hub at all, in a fresh root.
    TempDir empty;
    // A fresh root is needed because the first one already has this bundle on disk and would load
    // without asking the hub.
    hub.hub.remove(kStyleRepo, "main", "iteration_3/compiled/bert_fp16.mlmodelc/model.onnx");
    StyleTTS2ModelStore bare(empty.path(), Units::all);
    EXPECT_TRUE(failure([&] { bare.loadIfNeeded(); }).starts_with("StyleTTS2 download failed: "));
    EXPECT_FALSE(bare.isLoaded());
}

TEST_F(StyleTTS2ModelStoreTest, OverlappingFirstLoadsShareOneLoad) {
    StyleTTS2ModelStore store(root.path(), Units::all);
    constexpr int kCallers = 4;
    std::barrier start(kCallers);
    // Sized up front so that each thread writes its own element and the vector never reallocates
    // while they run.
    std::vector<std::string> bert(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] {
            // The barrier is used twice. This wait releases all four threads into loadIfNeeded
            // together; the next holds them until every load has returned, so that the bucket
            // calls overlap as well.
            start.arrive_and_wait();
            store.loadIfNeeded();
            start.arrive_and_wait();
            bert[i] = bundleOf(store.bertModel(100));
        });
    for (auto& t : callers) t.join();
    for (const auto& name : ModelNames::StyleTTS2::requiredModels())
        EXPECT_EQ(loads(name), 1) << name;
    // Four callers asked for 100 tokens at once, yet the 128 bucket was loaded a single time and
    // handed to all of them.
    EXPECT_EQ(loads("bert_fp16_t128.mlmodelc"), 1);
    for (const auto& name : bert) EXPECT_EQ(name, "bert_fp16_t128.mlmodelc");
}

// An unload while the defaults or a bucket are still fetching: that load is
// dropped when it lands, and the next call loads again.
TEST_F(StyleTTS2ModelStoreTest, AnUnloadDuringALoadKeepsNothingOfIt) {
    const std::string notReady = "StyleTTS2 manager has not been initialized. Call initialize() first.";
    StyleTTS2ModelStore store(root.path(), Units::all);
    {
        testsupport::HeldHubFile held;
        hold("decoder_pre_fp16.mlmodelc", held);
        std::string outcome;
        std::thread loader([&] { outcome = failure([&] { store.loadIfNeeded(); }); });
        // The result is stored, not asserted at once: a failed ASSERT leaves the function, and
        // destroying a thread that was not joined ends the process. It is checked after the join.
        const bool fetching = held.waitUntilServing();
        // This must return while the download is still held. An unload that waited for the load
        // would be stuck, because the release comes only on the next line.
        store.unload();
        held.release();
        loader.join();
        ASSERT_TRUE(fetching);
        // The interrupted caller gets no error, so a normal return from loadIfNeeded does not
        // prove that the store is still loaded.
        EXPECT_EQ(outcome, "no error");
    }
    EXPECT_FALSE(store.isLoaded());
    EXPECT_EQ(failure([&] { store.textEncoder(); }), notReady);
    EXPECT_EQ(failure([&] { store.repoDir(); }), notReady);
    store.loadIfNeeded();
    // The dropped load had already loaded this model once; the new call loads it a second time.
    EXPECT_EQ(loads("text_encoder_fp16.mlmodelc"), 2);
    EXPECT_EQ(store.repoDir(), repoDir());

    {
        testsupport::HeldHubFile held;
        hold("bert_fp16_t128.mlmodelc", held);
        std::string bucket;
        std::thread loader([&] { bucket = bundleOf(store.bertModel(100)); });
        const bool fetching = held.waitUntilServing();
        store.unload();
        held.release();
        loader.join();
        ASSERT_TRUE(fetching);
        // The caller that was waiting still receives its model. Only the store's own copy is
        // dropped, which is why the later calls have to load the bucket again.
        EXPECT_EQ(bucket, "bert_fp16_t128.mlmodelc");
    }
    EXPECT_EQ(failure([&] { store.bertModel(100); }), notReady);
    store.loadIfNeeded();
    EXPECT_EQ(bundleOf(store.bertModel(100)), "bert_fp16_t128.mlmodelc");
    // One load for the bucket dropped by the unload and one for the call after the reload.
    EXPECT_EQ(loads("bert_fp16_t128.mlmodelc"), 2);
}

}  // namespace StyleTTS2ModelStoreTests
