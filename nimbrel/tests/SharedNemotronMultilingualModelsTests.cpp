/*
 * Drives the preload of a shared model set, and its installation into recognisers, against fake
 * graphs that a backend serves by folder name. A typical test registers the graphs, builds a model
 * folder in a temporary directory, snapshots the load counters, preloads the folder and then
 * checks the counters, the captured log or a recogniser's private state. The backend's
 * registrations and counters are reached through static calls, so tests measure differences
 * between snapshots, and a graph must be registered before the preload that is to find it.
 * Installing a set takes no path and is expected to load nothing, which is why sharing can be
 * proved by counting loads.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualDownload.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/SharedNemotronMultilingualModels.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/tests/support/ScriptedModels.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/ML/MLModelError.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace nimbrel {

// Reads what an install left in a recogniser.
struct SharedNemotronMultilingualModelsTestAccess {
    using Manager = StreamingNemotronMultilingualAsrManager;
    using Array = orvanta::platform::ml::MLMultiArray;
    // Hands out a reference into the manager, so it is valid only while that manager lives, and a
    // later install or cleanup changes what it shows.
    static const std::optional<orvanta::platform::ml::MLState>& encoderState(const Manager& m) { return m.caches_.encoderState; }
    static const std::optional<orvanta::platform::ml::MLPredictionOptions>& batchedOptions(const Manager& m) {
        return m.models_.jointNoEncProjBatchedPredictionOptions;
    }
    static const std::optional<orvanta::platform::ml::MLModel>& batched(const Manager& m) { return m.models_.jointNoEncProjBatched; }
    static const std::optional<orvanta::platform::ml::MLModel>& encoder(const Manager& m) { return m.models_.encoder; }
    static std::int64_t k(const Manager& m) { return m.models_.jointNoEncProjBatchedK; }
    // Dereferences each buffer without a check, so call it only on a manager that has a set
    // installed. The order is fixed so that two managers can be compared index by index.
    static std::vector<const void*> buffers(const Manager& m) {
        return {m.decoderState_.encoderStepBuf->data<float>(), m.decoderState_.encoderProjStepBuf->data<float>(), m.decoderState_.tokenInputBuf->data<std::int32_t>(),
                m.decoderState_.tokenLenBuf->data<std::int32_t>(), m.decoderState_.hState->data<float>(), m.caches_.cacheChannel->data<float>()};
    }
    // The last term reads the token length buffer, which is only allowed because the term before
    // it has already found the buffer present. Requiring the value 1 shows that the install filled
    // the buffer as well as allocating it.
    static bool ready(const Manager& m) {
        return m.frontEnd_.melExtractor && m.frontEnd_.prefetchMelExtractor && m.models_.tokenizer && m.caches_.cacheChannel && m.decoderState_.hState && m.decoderState_.cState && m.decoderState_.encoderStepBuf &&
               m.decoderState_.encoderProjStepBuf && m.decoderState_.tokenInputBuf && m.decoderState_.tokenLenBuf && m.decoderState_.tokenLenBuf->data<std::int32_t>()[0] == 1;
    }
};

}  // namespace nimbrel

namespace SharedNemotronMultilingualModelsTests {

using nimbrel::ASRError;
using Access = nimbrel::SharedNemotronMultilingualModelsTestAccess;
using Manager = nimbrel::StreamingNemotronMultilingualAsrManager;
using nimbrel::SharedNemotronMultilingualModels;
using nimbrel::testsupport::CapturedLog;
namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;

const auto i32 = ml::MLMultiArrayDataType::int32;

ml::MLFeatureDescription array(const std::string& name, std::vector<std::int64_t> shape,
                               ml::MLMultiArrayDataType type = ml::MLMultiArrayDataType::float32) {
    return nimbrel::testsupport::arrayFeature(name, std::move(shape), type);
}

// Gives an empty string for any other kind of error, so comparing the result with a non-empty
// expected message also fails when the kind is wrong.
std::string failure(const ASRError& e) {
    const auto* failed = std::get_if<ASRError::ProcessingFailed>(&e.kind());
    return failed ? failed->message : std::string();
}

// The stream is a temporary that closes at the end of the statement, so the text is on disk before
// the caller goes on to preload the folder.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The defaults matter to later checks: "auto" maps to prompt 101 and "fr" to 7, and the single
// language tag id 2 is the "<fr>" entry of the tokenizer below.
const std::string kMetadata = R"({"chunk_ms":1120,"prompt_dictionary":{"auto":101,"fr":7},"lang_tag_token_ids":[2]})";
const std::string kTokenizer = R"({"0":"▁bon","1":"jour","2":"<fr>","13087":"<blank>"})";

// Graphs under the exported names. The stateful encoder adds 1 to its state
// per prediction; the batched joint writes 7 into its "token_ids" backing.
struct Graphs {
    // Holds the registration handles so that they last as long as this object does.
    std::vector<ml::FakeModelBackend::Registration> registrations;

    void encoder() {
        ml::FakeModel model;
        // This state description is what marks the encoder as stateful. The stateless encoder of a
        // later test differs by leaving it out.
        model.description.stateDescriptionsByName["cache"] = array("cache", {1, 4});
        model.predict = [](const ml::MLFeatureProvider&, ml::MLState* state) {
            if (state) {
                // The array refers to the state's own storage, so the write outlives this call.
                // Each prediction adds 1, so a stream's first value equals the number of
                // predictions run on its state.
                auto cache = state->multiArray("cache");
                cache.setValue(std::int64_t{0}, cache.value(std::int64_t{0}) + 1.0);
            }
            return ml::MLDictionaryFeatureProvider{};
        };
        registrations.push_back(ml::FakeModelBackend::registerModel("encoder.mlmodelc", std::move(model)));
    }
    void graph(const std::string& stem) {
        ml::FakeModel model;
        model.description.inputDescriptionsByName["token"] = array("token", {1, 1}, i32);
        model.predict = [](const ml::MLFeatureProvider&, ml::MLState*) { return ml::MLDictionaryFeatureProvider{}; };
        registrations.push_back(ml::FakeModelBackend::registerModel(stem + ".mlmodelc", std::move(model)));
    }
    // The middle dimension of the projection shape is the window K that a preload reports: {1, 4,
    // 640} gives 4 and {1, 6, 640} gives 6.
    void batched(std::vector<std::int64_t> projShape) {
        ml::FakeModel model;
        model.description.inputDescriptionsByName["encoder_proj"] = array("encoder_proj", std::move(projShape));
        model.description.outputDescriptionsByName["token_ids"] = array("token_ids", {1, 4}, i32);
        model.predictWithOptions = [](const ml::MLFeatureProvider&, ml::MLState*, const ml::MLPredictionOptions& options) {
            // Writes into the caller's backing array when there is one, so the 7 shows up in the
            // options of the recogniser that made the call. Without a backing it falls back to a
            // fresh array.
            ml::MLMultiArray ids = options.outputBackings.contains("token_ids") ? options.outputBackings.at("token_ids")
                                                                                 : ml::MLMultiArray({1, 4}, i32);
            ids.setValue(std::int64_t{0}, 7.0);
            ml::MLDictionaryFeatureProvider out;
            out.set("token_ids", ml::MLFeatureValue(ids));
            return out;
        };
        registrations.push_back(ml::FakeModelBackend::registerModel("joint_noencproj_batched.mlmodelc", std::move(model)));
    }
    // Registers every stem in kStems whatever the folder under test holds. Which graphs get loaded
    // is then decided by the folder contents and the preload, not by what the backend can offer.
    void all(std::vector<std::int64_t> projShape = {1, 4, 640}) {
        encoder();
        for (const char* stem : {"decoder", "joint", "decoder_joint", "decoder_joint_argmax", "decoder_joint_noencproj"}) graph(stem);
        batched(std::move(projShape));
    }
};

// Only stems listed here are counted, so a graph added to Graphs::all must be added here too or
// its loads go unnoticed.
const std::vector<std::string> kStems{"decoder", "joint", "decoder_joint", "decoder_joint_argmax", "decoder_joint_noencproj",
                                      "joint_noencproj_batched", "encoder"};

std::map<std::string, int> loadCounts() {
    std::map<std::string, int> counts;
    for (const auto& stem : kStems) counts[stem] = ml::FakeModelBackend::loadCount(stem + ".mlmodelc");
    return counts;
}

// Drops stems whose count did not move. With the encoder going from 3 to 4 and the rest unchanged,
// the result is {encoder: 1}, so comparing whole maps also proves that no other listed graph was
// loaded.
std::map<std::string, int> loadsSince(const std::map<std::string, int>& before) {
    std::map<std::string, int> loads;
    for (const auto& [stem, count] : loadCounts())
        if (count != before.at(stem)) loads[stem] = count - before.at(stem);
    return loads;
}

// A model folder: metadata, tokenizer and an (empty) bundle folder per stem;
// the fake backend supplies the graphs by folder name.
void makeFolder(const fs::path& dir, const std::vector<std::string>& stems) {
    writeText(dir / "metadata.json", kMetadata);
    writeText(dir / "tokenizer.json", kTokenizer);
    for (const auto& stem : stems) fs::create_directories(dir / (stem + ".mlmodelc"));
}

class SharedModels : public ::testing::Test {
protected:
    // The logger is set through a static call and would outlast the fixture, so TearDown detaches
    // the captured log before the next test starts.
    void SetUp() override { nimbrel::AppLogger::setSystemLog(log); }
    void TearDown() override { nimbrel::AppLogger::setSystemLog(nullptr); }

    orvanta::testing::TempDir temp;
    std::shared_ptr<CapturedLog> log = std::make_shared<CapturedLog>();
    // Gives the variable no value for the length of the test, so that a setting in the surrounding
    // environment cannot sway the results.
    orvanta::testing::ScopedEnv batchedUnits{"NIMBREL_JOINT_BATCHED_CU", std::nullopt};
    Graphs graphs;
};

TEST_F(SharedModels, TwoRecognisersShareTheGraphsButNotTheirStreamState) {
    graphs.all();
    const fs::path dir = temp / "set";
    makeFolder(dir, {"encoder", "decoder", "joint", "decoder_joint", "joint_noencproj_batched"});
    const auto before = loadCounts();
    const SharedNemotronMultilingualModels shared = Manager::preloadShared(dir);
    // The folder lacks the argmax and noencproj graphs. They are registered all the same, so their
    // absence from this map shows that the preload goes by the folder.
    EXPECT_EQ(loadsSince(before),
              (std::map<std::string, int>{{"encoder", 1}, {"decoder", 1}, {"joint", 1}, {"decoder_joint", 1}, {"joint_noencproj_batched", 1}}));
    EXPECT_TRUE(shared.encoderIsStateful);
    EXPECT_EQ(shared.config.chunkMs, 1120);
    EXPECT_TRUE(log->has("Encoder has MLState — per-stream state will be allocated on consumer init"));
    EXPECT_TRUE(log->has("Loaded shared decoder_joint.mlmodelc"));
    EXPECT_TRUE(log->has("Shared models preload complete — ready for N consumers"));
    EXPECT_EQ(log->count("Lean B1 ship"), 0u);

    Manager a, b;
    // Moves the prompt away from its default before the install. Otherwise the check for 101 below
    // would pass even if the install left the prompt alone.
    a.setPromptId(7);
    a.setLanguage("fr");
    a.loadFromShared(shared);
    b.loadFromShared(shared);
    // The snapshot dates from before the preload, so 1 is the preload's own load. Two managers
    // loading for themselves would make it 3.
    EXPECT_EQ(loadsSince(before).at("encoder"), 1) << "installing a set loads nothing";
    EXPECT_TRUE(log->has("Nemotron multilingual manager initialized from shared models (1120ms chunks)."));
    for (const Manager* m : {&a, &b}) {
        EXPECT_TRUE(Access::ready(*m));
        EXPECT_EQ(Access::k(*m), 4);
        EXPECT_EQ(m->promptId(), 101) << "the prompt goes back to the default";
    }

    // Nothing a stream writes is shared.
    const auto bufA = Access::buffers(a), bufB = Access::buffers(b);
    for (std::size_t i = 0; i < bufA.size(); ++i) EXPECT_NE(bufA[i], bufB[i]) << "buffer " << i;
    // These have to be assertions that stop the test, because the lines below dereference the
    // optionals.
    ASSERT_TRUE(Access::encoderState(a) && Access::encoderState(b));
    ASSERT_TRUE(Access::batchedOptions(a) && Access::batchedOptions(b));

    // Feed a: its encoder state and output backing move, b's do not.
    ml::MLState stateA = *Access::encoderState(a);
    Access::encoder(a)->prediction(ml::MLDictionaryFeatureProvider{}, stateA);
    ml::MLDictionaryFeatureProvider projInput;
    projInput.set("encoder_proj", ml::MLFeatureValue(ml::MLMultiArray({1, 4, 640}, ml::MLMultiArrayDataType::float32)));
    // The model is the shared one and only the options belong to a. If both managers held the same
    // backing array, the 7 would also appear in b.
    Access::batched(a)->prediction(projInput, *Access::batchedOptions(a));
    EXPECT_EQ(Access::encoderState(a)->multiArray("cache").value(std::int64_t{0}), 1.0);
    EXPECT_EQ(Access::encoderState(b)->multiArray("cache").value(std::int64_t{0}), 0.0);
    EXPECT_EQ(Access::batchedOptions(a)->outputBackings.at("token_ids").value(std::int64_t{0}), 7.0);
    EXPECT_EQ(Access::batchedOptions(b)->outputBackings.at("token_ids").value(std::int64_t{0}), 0.0);

    // Cleaning one up leaves the other, and the set, usable.
    a.cleanup();
    EXPECT_FALSE(Access::ready(a));
    EXPECT_TRUE(Access::ready(b));
    EXPECT_EQ(Access::encoderState(b)->multiArray("cache").value(std::int64_t{0}), 0.0);
    // Installs from the set already in memory, with no second preload, which shows that cleanup
    // drops a's hold on the graphs without spoiling the set.
    a.loadFromShared(shared);
    EXPECT_TRUE(Access::ready(a));
}

TEST_F(SharedModels, FolderContentsChooseTheGraphsOrAreRefused) {
    // One folder layout and its expected outcome. An empty projShape stands for {1, 4, 640}. For a
    // refused folder only the error text and the missing completion message are checked, so loads
    // and lean are not compared.
    struct Case {
        std::string name;
        std::vector<std::string> stems;
        std::vector<std::int64_t> projShape;
        // The text "DIR" in the message is replaced by the folder's path, which is known only at
        // run time.
        std::string error;  // empty: the preload succeeds
        std::map<std::string, int> loads;
        bool lean = false;
    };
    const std::string noPath = ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + joint.mlmodelc.";
    const std::string smartSpec = "Smart-spec asset joint_noencproj_batched present but bare decoder/joint missing — K=";
    const std::string smartSpecEnd = " needs both. Either add them or remove the smart-spec asset.";
    // The rows fix the choice among fused graphs: argmax wins over noencproj, which wins over the
    // plain decoder_joint, and just one of them is loaded. A bare decoder beside a fused graph is
    // still loaded, and then the lean message must not appear. The batched graph needs both bare
    // graphs, so the K=6 row is refused although it has a decoder.
    const std::vector<Case> cases{
        {"fused only", {"encoder", "decoder_joint"}, {}, "", {{"encoder", 1}, {"decoder_joint", 1}}, true},
        {"bare pair only", {"encoder", "decoder", "joint"}, {}, "", {{"encoder", 1}, {"decoder", 1}, {"joint", 1}}},
        {"every fused graph",
         {"encoder", "decoder_joint", "decoder_joint_noencproj", "decoder_joint_argmax"},
         {},
         "",
         {{"encoder", 1}, {"decoder_joint_argmax", 1}},
         true},
        {"B3 before B1", {"encoder", "decoder_joint", "decoder_joint_noencproj", "decoder"}, {}, "",
         {{"encoder", 1}, {"decoder", 1}, {"decoder_joint_noencproj", 1}}},
        {"batched with the bare pair, no fused graph",
         {"encoder", "decoder", "joint", "joint_noencproj_batched"},
         {1, 4, 640},
         "",
         {{"encoder", 1}, {"decoder", 1}, {"joint", 1}, {"joint_noencproj_batched", 1}}},
        {"bare decoder alone", {"encoder", "decoder"}, {}, "No decode path in DIR" + noPath, {}},
        {"batched without the bare pair, K=4", {"encoder", "decoder_joint", "joint_noencproj_batched"}, {1, 4, 640},
         smartSpec + "4" + smartSpecEnd, {}},
        {"batched without the bare pair, K=6", {"encoder", "decoder_joint", "decoder", "joint_noencproj_batched"}, {1, 6, 640},
         smartSpec + "6" + smartSpecEnd, {}},
        {"no encoder", {"decoder_joint"}, {}, "Neither encoder.mlmodelc nor encoder.mlpackage found in DIR", {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh registrations for each row, because the shape of the batched graph, and with it
        // the K in the message, differs between rows.
        Graphs local;
        local.all(c.projShape.empty() ? std::vector<std::int64_t>{1, 4, 640} : c.projShape);
        // Each row gets its own numbered folder, so bundles left by an earlier row cannot change
        // which graphs are found.
        const fs::path dir = temp / std::to_string(n++);
        makeFolder(dir, c.stems);
        // Without this, a message logged by an earlier row could satisfy the checks of this one.
        log->clear();
        const auto before = loadCounts();
        if (c.error.empty()) {
            const SharedNemotronMultilingualModels shared = Manager::preloadShared(dir);
            EXPECT_EQ(loadsSince(before), c.loads);
            // Comparing with the flag tests both directions: the message must be there for a lean
            // folder and absent for the others.
            EXPECT_EQ(log->has("Lean B1 ship: bare decoder/joint omitted; using fused decode path only."), c.lean);
            for (const auto& [stem, count] : c.loads) {
                if (stem != "encoder") {
                    EXPECT_TRUE(log->has("Loaded shared " + stem + ".mlmodelc")) << stem;
                }
            }
        } else {
            std::string expected = c.error;
            // The smart-spec messages contain no "DIR" and pass through unchanged.
            if (const auto at = expected.find("DIR"); at != std::string::npos) expected.replace(at, 3, dir.string());
            try {
                Manager::preloadShared(dir);
                // Needed because a preload that wrongly succeeds throws nothing and would
                // otherwise pass in silence. It records the failure and lets the remaining rows
                // run.
                ADD_FAILURE() << "no error";
            } catch (const ASRError& e) {
                EXPECT_EQ(failure(e), expected);
            }
            EXPECT_FALSE(log->has("Shared models preload complete — ready for N consumers"));
        }
    }
}

TEST_F(SharedModels, MissingMetadataIsReportedBeforeAnyModelIsLoaded) {
    graphs.all();
    const fs::path dir = temp / "nometa";
    makeFolder(dir, {"encoder", "decoder_joint"});
    fs::remove(dir / "metadata.json");
    const auto before = loadCounts();
    try {
        Manager::preloadShared(dir);
        ADD_FAILURE() << "no error";
    } catch (const ASRError& e) {
        EXPECT_EQ(failure(e), "metadata.json not found at " + (dir / "metadata.json").string() + ".");
    }
    // An empty map means the metadata is read before any graph, so a bad folder costs no model
    // load.
    EXPECT_TRUE(loadsSince(before).empty());

    // Values a recogniser narrows to 32 bits are refused by the preload.
    writeText(dir / "metadata.json", R"({"blank_idx":4294967296,"lang_tag_token_ids":[2]})");
    // 4294967296 is 2^32, whose low 32 bits are all zero, so plain narrowing would turn it into
    // blank id 0 without any sign of trouble.
    EXPECT_THROW(Manager::preloadShared(dir), ASRError);
    EXPECT_TRUE(loadsSince(before).empty());
}

TEST_F(SharedModels, PackagesAreCompiledOnceAndKeptBesideThem) {
    graphs.all();
    const fs::path dir = temp / "packages";
    makeFolder(dir, {"encoder"});
    // Only the package form of the fused graph exists at this point. The first preload has to
    // compile it and leave the .mlmodelc folder beside it.
    writeText(dir / "decoder_joint.mlpackage" / "model.onnx", "package graph");
    Manager::preloadShared(dir);
    EXPECT_TRUE(log->has("Compiled + loaded shared decoder_joint.mlpackage"));
    EXPECT_TRUE(fs::exists(dir / "decoder_joint.mlmodelc"));
    // Clears the first run's messages, so the zero count for "Compiling" speaks for the second run
    // alone, which must pick up the compiled folder.
    log->clear();
    Manager::preloadShared(dir);
    EXPECT_TRUE(log->has("Loaded shared decoder_joint.mlmodelc"));
    EXPECT_EQ(log->count("Compiling"), 0u);
}

TEST_F(SharedModels, InstallingReplacesTheEarlierSetWholeAndAdoptsItsConfiguration) {
    graphs.all();
    const fs::path full = temp / "full", lean = temp / "lean";
    makeFolder(full, {"encoder", "decoder", "joint", "decoder_joint", "joint_noencproj_batched"});
    makeFolder(lean, {"encoder", "decoder_joint"});
    ml::MLModelConfiguration custom;
    // Differs from the default of cpuAndNeuralEngine, so the compute units seen on a manager tell
    // which set it adopted.
    custom.computeUnits = ml::MLComputeUnits::cpuOnly;
    const auto withBatched = Manager::preloadShared(full, custom);
    // The lean folder's encoder keeps no state.
    ml::FakeModel stateless;
    stateless.predict = [](const ml::MLFeatureProvider&, ml::MLState*) { return ml::MLDictionaryFeatureProvider{}; };
    // Registers a second graph under a name already in use, so the order counts: the full set has
    // loaded its stateful encoder by now, and only the next preload gets this one. The handle is
    // kept in a variable so that the registration lasts through that preload.
    const auto statelessEncoder = ml::FakeModelBackend::registerModel("encoder.mlmodelc", std::move(stateless));
    const auto withoutBatched = Manager::preloadShared(lean);
    EXPECT_TRUE(withBatched.encoderIsStateful);
    EXPECT_FALSE(withoutBatched.encoderIsStateful);
    EXPECT_EQ(withBatched.mlConfiguration.computeUnits, ml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(withoutBatched.mlConfiguration.computeUnits, ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(withoutBatched.mlConfiguration.allowLowPrecisionAccumulationOnGPU);

    Manager m;
    m.loadFromShared(withBatched);
    EXPECT_EQ(m.mlConfiguration().computeUnits, ml::MLComputeUnits::cpuOnly);
    ASSERT_TRUE(Access::batched(m));
    EXPECT_EQ(Access::k(m), 4);
    EXPECT_TRUE(Access::encoderState(m));
    // Installs over a live set with no cleanup between. Whatever the lean set lacks must be
    // cleared, or the batched graph and encoder state of the full set would linger beside the new
    // encoder.
    m.loadFromShared(withoutBatched);
    EXPECT_FALSE(Access::encoderState(m)) << "no state of the earlier encoder survives";
    EXPECT_FALSE(Access::batched(m));
    EXPECT_FALSE(Access::batchedOptions(m));
    EXPECT_EQ(Access::k(m), SharedNemotronMultilingualModels::defaultBatchedJointWindow) << "no window of the earlier set";
    EXPECT_EQ(m.mlConfiguration().computeUnits, ml::MLComputeUnits::cpuAndNeuralEngine);

    // A set whose streaming state cannot be made leaves the recogniser as it was.
    nimbrel::NemotronMultilingualStreamingConfig broken = withBatched.config;
    // A negative dimension cannot be allocated. The set itself is still built without complaint,
    // and the failure comes only when the install creates the stream caches.
    broken.cacheChannelShape = {1, -5};
    const SharedNemotronMultilingualModels bad(withBatched.encoder, withBatched.decoder, withBatched.joint, withBatched.decoderJoint,
                                               std::nullopt, std::nullopt, withBatched.jointNoEncProjBatched, broken,
                                               withBatched.tokenizer, withBatched.mlConfiguration);
    EXPECT_ANY_THROW(m.loadFromShared(bad));
    // The refused set carries a batched graph and cpuOnly, the lean set neither. Finding no
    // batched graph and cpuAndNeuralEngine afterwards proves that the failed install replaced
    // nothing, so new state has to be complete before the old is given up.
    EXPECT_FALSE(Access::batched(m));
    EXPECT_TRUE(Access::ready(m));
    EXPECT_EQ(m.mlConfiguration().computeUnits, ml::MLComputeUnits::cpuAndNeuralEngine);
}

TEST_F(SharedModels, ASetRefusesToHoldNoDecodePathOrTwoFusedGraphs) {
    graphs.all();
    const fs::path dir = temp / "ok";
    makeFolder(dir, {"encoder", "decoder", "joint"});
    const auto ok = Manager::preloadShared(dir);
    // A decoder without its joint is only half of the bare pair, and with no fused graph given
    // there is no way to decode.
    EXPECT_THROW(SharedNemotronMultilingualModels(ok.encoder, ok.decoder, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                  std::nullopt, ok.config, ok.tokenizer, ok.mlConfiguration),
                 ASRError);
    // Loaded directly, although makeFolder created no such bundle here, because the fake backend
    // goes by the folder name.
    const auto fused = ml::MLModel::load(dir / "decoder_joint.mlmodelc");
    // The same graph fills two fused slots. The rule looks at how many slots are filled, not at
    // whether the graphs differ, and a usable bare pair does not excuse it.
    EXPECT_THROW(SharedNemotronMultilingualModels(ok.encoder, ok.decoder, ok.joint, fused, fused, std::nullopt, std::nullopt, ok.config,
                                                  ok.tokenizer, ok.mlConfiguration),
                 ASRError);
    // The bare pair is complete here, so the null tokenizer alone accounts for the refusal.
    EXPECT_THROW(SharedNemotronMultilingualModels(ok.encoder, ok.decoder, ok.joint, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                  ok.config, nullptr, ok.mlConfiguration),
                 ASRError);
}

TEST_F(SharedModels, DownloadAndPreloadFetchesThenLoadsInOneCall) {
    using nimbrel::testsupport::FakeHub;
    graphs.all();
    // Clears what the registry may hold from earlier tests before the address of the fake hub is
    // put into the environment.
    nimbrel::ModelRegistry::resetForTesting();
    FakeHub hub;
    orvanta::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    orvanta::testing::ScopedEnv token{"HUB_TOKEN", std::nullopt};
    const std::string repo = "Halvena/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML";
    // The request for "fr" at 1120 ms must resolve to this folder: the language picks "latin" and
    // the chunk length picks "1120ms".
    hub.add(repo, "main", "latin/1120ms/metadata.json", FakeHub::text(kMetadata));
    hub.add(repo, "main", "latin/1120ms/tokenizer.json", FakeHub::text(kTokenizer));
    // The file contents do not matter to the loads, since the graphs come from the fake backend.
    // They only give the download something to fetch.
    hub.add(repo, "main", "latin/1120ms/encoder.mlmodelc/model.onnx", FakeHub::text("encoder graph"));
    hub.add(repo, "main", "latin/1120ms/decoder_joint.mlmodelc/model.onnx", FakeHub::text("fused graph"));

    const fs::path root = temp / "models";
    int reports = 0;
    const auto before = loadCounts();
    const SharedNemotronMultilingualModels shared = nimbrel::StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(
        "fr", 1120, root, std::nullopt, [&](const nimbrel::DownloadProgress&) { ++reports; });
    const fs::path variant = root / "nemotron-multilingual" / "latin" / "1120ms";
    EXPECT_TRUE(fs::exists(variant / "decoder_joint.mlmodelc" / "model.onnx"));
    EXPECT_GT(reports, 0);
    // The hub offers no bare decoder or joint, so the lean layout is loaded even though the
    // backend has all seven graphs registered.
    EXPECT_EQ(loadsSince(before), (std::map<std::string, int>{{"encoder", 1}, {"decoder_joint", 1}}));
    EXPECT_TRUE(shared.decoderJoint.has_value());
    EXPECT_EQ(shared.tokenizer->langTagTokenIds().size(), 1u);
    EXPECT_TRUE(log->has("Preloading shared Nemotron multilingual models from " + variant.string() + "..."));

    // Cached now: the second call preloads without asking the hub.
    hub.clearRequests();
    const auto again = nimbrel::NemotronMultilingualDownload::downloadAndPreloadShared("fr", 1120, root);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(again.decoderJoint.has_value());

    // A preload failure passes through and keeps the fetched files.
    const auto broken = ml::FakeModelBackend::registerLoadFailure("decoder_joint.mlmodelc", "broken graph");
    try {
        nimbrel::NemotronMultilingualDownload::downloadAndPreloadShared("fr", 1120, root);
        ADD_FAILURE() << "no error";
    } catch (const ml::MLModelError& e) {
        EXPECT_NE(std::string(e.what()).find("broken graph"), std::string::npos);
    }
    // Keeping the files means that a later attempt need not fetch them again.
    EXPECT_TRUE(fs::exists(variant / "metadata.json"));
}

}  // namespace SharedNemotronMultilingualModelsTests
