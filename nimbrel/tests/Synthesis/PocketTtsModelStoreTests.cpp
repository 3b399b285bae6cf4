/*
 * Checks how PocketTtsModelStore loads a language pack, caches voices and clones voices, without
 * real models or network. The fixture lays out a pack in a temporary directory, registers fake
 * models by folder name and points the hub address at a local fake hub. A test then builds a
 * store, calls its load methods and compares models, keys, load counts, hub requests and log lines
 * with what it expects. Fake registrations last as long as their handles are held, and load counts
 * belong to the backend rather than to a store, so tests compare snapshots instead of absolute
 * numbers. The later part adds a generated Mimi encoder and projection files for cloning.
 */
#include "nimbrel/TTS/PocketTTS/PocketTtsModelStore.hpp"

#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/PocketTtsErrors.hpp"
#include "nimbrel/tests/support/ScriptedModels.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/ML/MLModelError.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace PocketTtsModelStoreTests {

using namespace nimbrel;
using testsupport::describeArrays;
using testsupport::pocketFailure;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using testsupport::FakeHub;
using Units = ml::MLComputeUnits;
using Placement = PocketTtsModelPlacement;
using Precision = PocketTtsPrecision;
using Language = PocketTtsLanguage;
using Shape = std::vector<std::int64_t>;
using Cloner = PocketTtsVoiceCloner;

const std::string kRepo = "Halvena/pocket-tts-coreml";
// One shape serves every fake cache output, whatever the layer count, so packs of 5, 6 and 24
// layers differ in the number and names of their outputs, not in the size of a cache.
const Shape kCache{2, 1, 512, 16, 64};

// The folders of all placements sit in one list on purpose. writePack creates each of them and
// loadCounts reads each counter, so a store that loads a file of the wrong placement shows up as
// an extra entry. The Mimi encoders are not listed; tests that need their counts read them
// directly.
const std::vector<std::string> kModelFolders{"cond_prefill.mlmodelc",       "cond_prefill_ane.mlmodelc",
                                             "flowlm_step.mlmodelc",        "flowlm_stepv2.mlmodelc",
                                             "flowlm_step_ane.mlmodelc",    "flow_decoder_fused.mlmodelc",
                                             "mimi_decoder.mlmodelc",       "pocket_state.mlmodelc"};

// A prediction on this model returns an empty feature set. That is enough here because the tests
// using it load it and look at its description and configuration but read no prediction from it.
ml::FakeModel fake(ml::MLModelDescription description = {}) {
    return ml::FakeModel{std::move(description), [](const ml::MLFeatureProvider&, ml::MLState*) {
                             return ml::MLDictionaryFeatureProvider();
                         }};
}

// The outputs of a converted conditioning or flow model: one cache and one
// position per layer, named as the converter numbers them.
ml::MLModelDescription layerOutputs(int caches, int positions, std::optional<std::string> transformer,
                                    bool eos) {
    std::vector<std::pair<std::string, Shape>> outputs;
    // Caches take the odd numbers and positions the even ones: layer 0 gives new_cache_1_x and
    // var_2, layer 1 gives new_cache_3_x and var_4, and layer 5 gives new_cache_11_x and var_12.
    for (int i = 0; i < caches; ++i) outputs.push_back({"new_cache_" + std::to_string(2 * i + 1) + "_x", kCache});
    for (int i = 0; i < positions; ++i) outputs.push_back({"var_" + std::to_string(2 * i + 2), {1}});
    // A conditioning model has neither this output nor eos_logit, so its callers pass an empty
    // optional and false. A flow model passes its own output name, which lets a test tell which
    // file the keys were taken from.
    if (transformer) outputs.push_back({*transformer, {1, 1, 1024}});
    if (eos) outputs.push_back({"eos_logit", {1, 1, 1}});
    return describeArrays({{"sequence", {1, 1, 32}}}, outputs);
}

// Passing false leaves out the audio output, which makes the store's Mimi key discovery throw
// while the model itself still loads.
ml::MLModelDescription mimiDescription(bool withAudio = true) {
    std::vector<std::pair<std::string, Shape>> outputs{{"next_offset", {1}}};
    if (withAudio) outputs.push_back({"audio", {1, 1, 1920}});
    return describeArrays({{"latent", {1, 32}}, {"attn0_offset", {1}}}, outputs);
}

// Writes the floats as raw little-endian 32-bit words with no header, so the file is exactly four
// bytes per value.
void writeFloats(const fs::path& file, const std::vector<float>& values) {
    fs::create_directories(file.parent_path());
    std::string bytes(values.size() * 4, '\0');
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t word = 0;
        std::memcpy(&word, &values[i], 4);
        // Shifting picks the bytes from low to high, so the file order does not depend on the
        // host. For example 1.0f is the word 0x3f800000 and is written as 00 00 80 3f.
        for (int b = 0; b < 4; ++b) bytes[i * 4 + static_cast<std::size_t>(b)] = static_cast<char>((word >> (8 * b)) & 0xff);
    }
    std::ofstream(file, std::ios::binary) << bytes;
}

// For files where only the size matters: the content is the same byte repeated, and the length is
// exactly count, which lets a test be off by a single byte.
void writeBytes(const fs::path& file, std::size_t count) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(count, '\x01');
}

// A two-piece tokenizer model message: pieces "<unk>" and "x".
std::string tinyTokenizerModel() {
    // Builds one length-prefixed protobuf entry: field 1 is the text and field 2 the 32-bit float
    // score. For "x" the inner message is 2 + 1 + 1 + 4 = 8 bytes, for "<unk>" it is 2 + 5 + 1 + 4
    // = 12. Both lengths are written as a single byte, which is a valid varint only below 128, so
    // a longer piece would need real varint encoding.
    const auto piece = [](const std::string& text, float score) {
        std::string message = "\x0a" + std::string(1, static_cast<char>(text.size())) + text + "\x15";
        message.append(reinterpret_cast<const char*>(&score), 4);
        return "\x0a" + std::string(1, static_cast<char>(message.size())) + message;
    };
    return piece("<unk>", 0.0f) + piece("x", -1.0f);
}

// Opened in binary mode so that the bytes served by the fake hub are the same as those on disk.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Same description object means same loaded model.
bool sameModel(const ml::MLModel& a, const ml::MLModel& b) { return &a.modelDescription() == &b.modelDescription(); }

// Frame f carries f + 1 in its first sample.
std::vector<float> markedSamples(std::size_t count) {
    // Samples outside the frame starts stay zero, so the sum over frame f is f + 1. With the
    // generated encoder, which adds up a frame's samples, each frame therefore gets a different
    // value, and swapped or dropped frames change the result.
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; i += Cloner::frameSize) samples[i] = static_cast<float>(i / Cloner::frameSize + 1);
    return samples;
}

// Gives each test its own pack directory, fake hub, environment, captured log and set of
// registered models. A test normally calls writePack and registerModels before it loads a store.
class PocketTtsModelStoreTest : public ::testing::Test {
protected:
    // The registry is static state shared by the tests of a process, so it is reset on both sides
    // of a test. SetUp runs after the members below are built, so the reset happens with the hub
    // address already in the environment; TearDown runs before they are destroyed.
    void SetUp() override { ModelRegistry::resetForTesting(); }
    void TearDown() override { ModelRegistry::resetForTesting(); }

    // Tests that run several cases delete this directory between them, which removes the packs
    // together with the files shared by all languages at its top level.
    fs::path repo() const { return root / "Models" / "pocket-tts"; }
    fs::path pack(Language language) const { return repo() / "v2.1" / std::string(toRaw(language)); }

    // Every model folder of every placement, and the constants, so the
    // downloader finds the pack complete and never goes to the hub for it.
    void writePack(Language language, std::size_t tableRows = 2) {
        // Calling this again on an existing pack rewrites the files listed here, which repairs a
        // damaged one, and leaves others alone. Encoders and projection files placed beforehand
        // survive it.
        const fs::path dir = pack(language);
        for (const auto& folder : kModelFolders) {
            fs::create_directories(dir / folder);
            // The text is not a real model. Loading works because a fake is registered under the
            // folder's name, so registerModels has to run before a store loads this pack.
            std::ofstream(dir / folder / "model.onnx") << "stand-in";
        }
        const fs::path c = dir / "constants_bin";
        writeFloats(c / "bos_emb.bin", std::vector<float>(32, 0.5f));
        // The table holds 1024 floats per row, so the default two rows give 2048 values, the size
        // the load test checks.
        writeFloats(c / "text_embed_table.bin", std::vector<float>(1024 * tableRows, -1.0f));
        writeFloats(c / "bos_before_voice.bin", std::vector<float>(1024, 2.0f));
        std::ofstream(c / "tokenizer.model", std::ios::binary) << tinyTokenizerModel();
    }

    // Stand-ins for the pack's models, with the output names a converted
    // pack of `layers` layers has.
    void registerModels(int layers) {
        using B = ml::FakeModelBackend;
        // The handles are kept in the member because dropping one withdraws its fake. Calling this
        // twice without clearing the member first would leave both sets registered.
        models.push_back(B::registerModel("cond_prefill.mlmodelc", fake(layerOutputs(layers, layers, {}, false))));
        // The two flow models use different names for their transformer output, so the keys a
        // store ends up with reveal whether it read the fp16 or the int8 file.
        models.push_back(B::registerModel("flowlm_step.mlmodelc", fake(layerOutputs(layers, layers, "hidden_fp16", true))));
        models.push_back(B::registerModel("flowlm_stepv2.mlmodelc", fake(layerOutputs(layers, layers, "hidden_int8", true))));
        // These need no output names. For the ANE placement the tests expect keys computed by
        // aneKeys from the layer count, not keys discovered in a description.
        for (const char* name : {"cond_prefill_ane.mlmodelc", "flowlm_step_ane.mlmodelc", "flow_decoder_fused.mlmodelc"})
            models.push_back(B::registerModel(name, fake()));
        models.push_back(B::registerModel("mimi_decoder.mlmodelc", fake(mimiDescription())));
        // One folder is registered once per function name, because the store loads it twice, once
        // as "prefill" and once as "generate".
        models.push_back(B::registerModel("pocket_state.mlmodelc", fake(), "prefill"));
        models.push_back(B::registerModel("pocket_state.mlmodelc", fake(), "generate"));
    }

    // Takes a snapshot of running totals. Its values mean little alone and are meant to be handed
    // to loadsSince later.
    std::map<std::string, int> loadCounts() const {
        std::map<std::string, int> counts;
        for (const auto& folder : kModelFolders) counts[folder] = ml::FakeModelBackend::loadCount(folder);
        return counts;
    }

    // Lists only the folders whose count changed. If cond_prefill went from 3 to 4 and nothing
    // else moved, the result is {cond_prefill: 1}. Comparing it with an expected map thus also
    // proves that no other listed folder was loaded. The at() lookup succeeds because both maps
    // are built from kModelFolders.
    std::map<std::string, int> loadsSince(const std::map<std::string, int>& before) const {
        std::map<std::string, int> loads;
        for (const auto& [folder, count] : loadCounts())
            if (count != before.at(folder)) loads[folder] = count - before.at(folder);
        return loads;
    }

    // Counts all requests the hub has seen so far in this test whose path contains the text, so a
    // test with several cases has to compare the count before and after.
    std::size_t hubFetches(const std::string& pathPart) const {
        return hub.countRequests([&](const FakeHub::Seen& s) { return s.path.find(pathPart) != std::string::npos; });
    }

    // Covers both kinds of accessor: those that throw ModelNotFound and those that return an empty
    // optional or null. voiceData is expected to report the missing repository, which shows it
    // gives up before looking for the voice.
    void expectEmpty(PocketTtsModelStore& store, const std::string& label) {
        SCOPED_TRACE(label);
        EXPECT_EQ(pocketFailure<PocketTTSError::ModelNotFound>([&] { store.condStep(); }), "PocketTTS cond_step model not loaded");
        EXPECT_EQ(pocketFailure<PocketTTSError::ModelNotFound>([&] { store.mimiDecoder(); }), "PocketTTS mimi_decoder model not loaded");
        EXPECT_EQ(pocketFailure<PocketTTSError::ModelNotFound>([&] { store.constants(); }), "PocketTTS constants not loaded");
        EXPECT_EQ(pocketFailure<PocketTTSError::ModelNotFound>([&] { store.repoDir(); }), "PocketTTS repository not loaded");
        EXPECT_EQ(pocketFailure<PocketTTSError::ModelNotFound>([&] { store.voiceData("alba"); }), "PocketTTS repository not loaded");
        EXPECT_FALSE(store.hasCondPrefill());
        EXPECT_FALSE(store.languageRootDirectory());
        EXPECT_FALSE(store.mimiDecoderModel());
        EXPECT_FALSE(store.mimiDecoderKeysCache());
        EXPECT_FALSE(store.condLayerKeys());
        EXPECT_FALSE(store.flowlmLayerKeys());
        EXPECT_FALSE(store.stateModelsStore());
        EXPECT_EQ(store.constantsBundle(), nullptr);
    }

    // Must be declared before the registry variable, whose initializer asks the hub for its
    // address. Members are destroyed in reverse, so the hub also outlives the environment entry
    // that points to it.
    FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    // This and the next variable are overridden with no value, so that a token or CI setting on
    // the machine running the tests does not influence the result.
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    ScopedEnv ci{"CI", std::nullopt};
    TempDir root;
    testsupport::LogCapture log;
    // Owns the fakes of the running test. Clearing it before registering again is how a test swaps
    // one set of models for another.
    std::vector<ml::FakeModelBackend::Registration> models;
};

// MARK: - Loading

TEST_F(PocketTtsModelStoreTest, LoadsTheFilesOfEachPlacementAndPrecisionWithTheirUnits) {
    // One row of the table: the store's settings, the folders it should load with how often, and
    // the compute units each loaded model should carry.
    struct Case {
        Placement placement;
        Precision precision;
        PocketTtsComputeUnits units;
        std::map<std::string, int> loads;
        // conditioning, flow model, flow decoder, Mimi decoder (or state functions, Mimi decoder)
        std::vector<Units> expectedUnits;
    };
    // The four models each get a different unit, so passing one model's setting to another would
    // be noticed. The encoder is left unset because these cases do not load it.
    const PocketTtsComputeUnits custom{Units::cpuOnly, Units::cpuAndGPU, Units::cpuAndNeuralEngine, Units::all,
                                       std::nullopt};
    // Precision changes the files only for the GPU placement, where int8 takes flowlm_stepv2; the
    // ANE and state placements load the same folders for both. In the state rows with custom
    // units, both functions take the second value, the flow model's cpuAndGPU, and the Mimi
    // decoder takes the fourth, all.
    const Case cases[] = {
        {Placement::gpu, Precision::fp16, {}, {{"cond_prefill.mlmodelc", 1}, {"flowlm_step.mlmodelc", 1},
                                               {"flow_decoder_fused.mlmodelc", 1}, {"mimi_decoder.mlmodelc", 1}},
         {Units::all, Units::all, Units::all, Units::cpuOnly}},
        {Placement::gpu, Precision::int8, custom, {{"cond_prefill.mlmodelc", 1}, {"flowlm_stepv2.mlmodelc", 1},
                                                   {"flow_decoder_fused.mlmodelc", 1}, {"mimi_decoder.mlmodelc", 1}},
         {Units::cpuOnly, Units::cpuAndGPU, Units::cpuAndNeuralEngine, Units::all}},
        {Placement::ane, Precision::fp16, {}, {{"cond_prefill_ane.mlmodelc", 1}, {"flowlm_step_ane.mlmodelc", 1},
                                               {"flow_decoder_fused.mlmodelc", 1}, {"mimi_decoder.mlmodelc", 1}},
         {Units::all, Units::cpuAndNeuralEngine, Units::all, Units::cpuOnly}},
        {Placement::ane, Precision::int8, {}, {{"cond_prefill_ane.mlmodelc", 1}, {"flowlm_step_ane.mlmodelc", 1},
                                               {"flow_decoder_fused.mlmodelc", 1}, {"mimi_decoder.mlmodelc", 1}},
         {Units::all, Units::cpuAndNeuralEngine, Units::all, Units::cpuOnly}},
        {Placement::aneState, Precision::fp16, {}, {{"pocket_state.mlmodelc", 2}, {"mimi_decoder.mlmodelc", 1}},
         {Units::cpuAndNeuralEngine, Units::cpuOnly}},
        {Placement::aneState, Precision::int8, custom, {{"pocket_state.mlmodelc", 2}, {"mimi_decoder.mlmodelc", 1}},
         {Units::cpuAndGPU, Units::all}},
    };
    registerModels(6);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(toRaw(c.placement)) + (c.precision == Precision::int8 ? " int8" : " fp16"));
        // Each case starts from a fresh pack and an empty log, otherwise the log checks below
        // could be met by lines from the previous case.
        fs::remove_all(repo());
        writePack(Language::english);
        log.log->clear();
        PocketTtsModelStore store(Language::english, root.path(), c.precision, c.placement, c.units);
        // Taken after construction, so the difference covers what loadIfNeeded does.
        const auto before = loadCounts();
        store.loadIfNeeded();
        EXPECT_EQ(loadsSince(before), c.loads);
        EXPECT_EQ(store.repoDir(), pack(Language::english));
        EXPECT_EQ(store.constants().bosBeforeVoice, std::vector<float>(1024, 2.0f));
        ASSERT_NE(store.constantsBundle(), nullptr);
        EXPECT_EQ(store.constantsBundle()->textEmbedTable.size(), 2048u);
        EXPECT_EQ(store.mimiDecoderKeysCache()->audioOutput, "audio");
        // The Mimi decoder is the last entry in both forms of the expected list, so back() fits
        // the four-model and the state placements alike.
        EXPECT_EQ(store.mimiDecoder().configuration().computeUnits, c.expectedUnits.back());
        EXPECT_TRUE(log.log->has("Loading PocketTTS CoreML models (language=english, precision=" +
                                 std::string(c.precision == Precision::int8 ? "int8" : "fp16") + ")..."));
        EXPECT_TRUE(log.log->has("PocketTTS constants loaded"));

        if (c.placement == Placement::aneState) {
            const auto state = store.stateModelsStore();
            ASSERT_TRUE(state);
            EXPECT_EQ(state->prefill.configuration().functionName, "prefill");
            EXPECT_EQ(state->generate.configuration().functionName, "generate");
            EXPECT_EQ(state->generate.configuration().computeUnits, c.expectedUnits[0]);
            // A completed load in the state placement still leaves the separate conditioning, flow
            // and decoder models absent, so their accessors go on throwing. Callers have to use
            // stateModelsStore instead.
            EXPECT_EQ(pocketFailure<PocketTTSError::ModelNotFound>([&] { store.condStep(); }), "PocketTTS cond_step model not loaded");
            EXPECT_EQ(pocketFailure<PocketTTSError::ModelNotFound>([&] { store.flowlmStep(); }), "PocketTTS flowlm_step model not loaded");
            EXPECT_EQ(pocketFailure<PocketTTSError::ModelNotFound>([&] { store.flowDecoder(); }), "PocketTTS flow_decoder model not loaded");
            EXPECT_FALSE(store.hasCondPrefill());
            EXPECT_FALSE(store.condLayerKeys());
            EXPECT_FALSE(store.condPrefillLayerKeys());
            EXPECT_TRUE(log.log->has("Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=" +
                                     pocketTtsLabel(c.expectedUnits[0]) + ")"));
        } else {
            EXPECT_FALSE(store.stateModelsStore());
            EXPECT_TRUE(store.hasCondPrefill());
            // Step and prefill are two accessors for one loaded model, which is why the
            // conditioning folder has an expected load count of one and both sets of layer keys
            // are equal.
            EXPECT_TRUE(sameModel(store.condStep(), store.condPrefill()));
            EXPECT_EQ(store.condStep().configuration().computeUnits, c.expectedUnits[0]);
            EXPECT_EQ(store.flowlmStep().configuration().computeUnits, c.expectedUnits[1]);
            EXPECT_EQ(store.flowDecoder().configuration().computeUnits, c.expectedUnits[2]);
            EXPECT_EQ(store.condPrefillLayerKeys(), store.condLayerKeys());
            using Kind = PocketTtsLayerKeys::ModelKind;
            if (c.placement == Placement::ane) {
                // The ANE fakes were registered with empty descriptions, so matching keys can only
                // have come from the layer count of 6.
                EXPECT_EQ(store.condLayerKeys(), PocketTtsLayerKeys::aneKeys(6, Kind::conditioner));
                EXPECT_EQ(store.flowlmLayerKeys(), PocketTtsLayerKeys::aneKeys(6, Kind::flowLM));
            } else {
                // For the GPU placement the keys come from the model's output names, and the first
                // cache belongs to layer 0, numbered 1.
                EXPECT_EQ(store.condLayerKeys()->cacheKeys.front(), "new_cache_1_x");
                EXPECT_EQ(store.condLayerKeys()->positionKeys.size(), 6u);
                EXPECT_EQ(store.flowlmLayerKeys()->transformerOut,
                          c.precision == Precision::int8 ? "hidden_int8" : "hidden_fp16");
                EXPECT_EQ(store.flowlmLayerKeys()->eosLogit, "eos_logit");
            }
            EXPECT_TRUE(log.log->has("Loaded " + std::string(c.placement == Placement::gpu ? "cond_prefill" : "cond_prefill_ane") +
                                     ".mlmodelc (computeUnits=" + pocketTtsLabel(c.expectedUnits[0]) + ")"));
        }

        // A second call loads nothing.
        const auto after = loadCounts();
        // Measured against a new snapshot, since the first one would still include the loads of
        // the first call.
        store.loadIfNeeded();
        EXPECT_TRUE(loadsSince(after).empty());
    }
}

// The layer count comes from the language, not from the model: a 24-layer language with 6-layer
// models has to fail key discovery, and the same files succeed once models with 24 layers are
// registered.
TEST_F(PocketTtsModelStoreTest, TwentyFourLayerPacksAreCheckedAgainstTheirLayerCount) {
    writePack(Language::german24L);
    // Projection files in place, so the cached pack needs nothing from the hub.
    writeBytes(pack(Language::german24L) / "constants_bin" / "speaker_proj_weight.bin", 131072);
    // 131072 bytes are 32768 floats of four bytes, the size the store accepts for a projection
    // file.
    writeBytes(repo() / "encoder_recover_pinv.bin", 131072);
    registerModels(6);
    PocketTtsModelStore six(Language::german24L, root.path(), Precision::fp16, Placement::gpu);
    EXPECT_THROW(six.loadIfNeeded(), PocketTtsLayerKeys::DiscoveryError);
    // The 6-layer fakes are withdrawn before the 24-layer ones go in, so that the second store
    // cannot meet an old one.
    models.clear();
    registerModels(24);
    PocketTtsModelStore store(Language::german24L, root.path(), Precision::fp16, Placement::gpu);
    store.loadIfNeeded();
    EXPECT_EQ(store.flowlmLayerKeys()->cacheKeys.size(), 24u);
    EXPECT_EQ(store.repoDir(), pack(Language::german24L));
    // Covers both loads, the failed one included: neither downloaded a file.
    EXPECT_EQ(hubFetches("/resolve/"), 0u);
}

// Whatever step fails, the store keeps nothing of that load, so the caller
// never sees a half-loaded store reported as loaded, and the next call loads
// again from the start.
TEST_F(PocketTtsModelStoreTest, AFailedLoadKeepsNothingAndTheNextCallLoadsAgain) {
    using B = ml::FakeModelBackend;
    using Check = std::function<bool(const std::exception&)>;
    // The cases fail with different exception types, so each row carries a check that tests the
    // dynamic type of whatever was thrown.
    const Check modelError = [](const std::exception& e) { return dynamic_cast<const ml::MLModelError*>(&e) != nullptr; };
    const Check layerKeys = [](const std::exception& e) {
        return dynamic_cast<const PocketTtsLayerKeys::DiscoveryError*>(&e) != nullptr;
    };
    const Check mimiKeys = [](const std::exception& e) {
        return dynamic_cast<const PocketTtsMimiKeys::DiscoveryError*>(&e) != nullptr;
    };
    const Check constants = [](const std::exception& e) {
        return dynamic_cast<const PocketTtsConstantsLoader::LoadError*>(&e) != nullptr;
    };
    // breakIt gets the pack directory and either registers a faulty model or damages a file. The
    // registrations it returns keep a model fault alive, so the caller decides when that fault
    // ends.
    struct Case {
        std::string label;
        Placement placement;
        std::function<std::vector<B::Registration>(const fs::path& pack)> breakIt;
        Check expected;
    };
    // The inner lambda captures the name by value because it is called long after this function
    // has returned.
    const auto failing = [](std::string name) {
        return [name](const fs::path&) {
            std::vector<B::Registration> r;
            r.push_back(B::registerLoadFailure(name, "refused"));
            return r;
        };
    };
    // The replacement is registered on top of the regular fake of the same name and answers in its
    // place while its handle is held.
    const auto replacing = [](std::string name, ml::MLModelDescription description) {
        return [name, description](const fs::path&) {
            std::vector<B::Registration> r;
            r.push_back(B::registerModel(name, fake(description)));
            return r;
        };
    };
    // This fault is on disk and is not undone by dropping the empty result. The writePack call
    // before the retry puts the file back.
    const auto noTokenizer = [](const fs::path& pack) {
        fs::remove(pack / "constants_bin" / "tokenizer.model");
        return std::vector<B::Registration>{};
    };
    // The rows fail at different stages, from the first model to the constants, so models loaded
    // before the fault must be dropped too. In the two name rows for the layered models, one has 5
    // layers instead of 6 and the other has 6 layers but no eos_logit.
    const Case cases[] = {
        {"conditioning load", Placement::gpu, failing("cond_prefill.mlmodelc"), modelError},
        {"flow model load", Placement::gpu, failing("flowlm_step.mlmodelc"), modelError},
        {"flow decoder load", Placement::ane, failing("flow_decoder_fused.mlmodelc"), modelError},
        {"mimi decoder load", Placement::gpu, failing("mimi_decoder.mlmodelc"), modelError},
        {"conditioning names", Placement::gpu, replacing("cond_prefill.mlmodelc", layerOutputs(5, 5, {}, false)), layerKeys},
        {"flow model names", Placement::gpu, replacing("flowlm_step.mlmodelc", layerOutputs(6, 6, "hidden", false)), layerKeys},
        {"mimi names", Placement::ane, replacing("mimi_decoder.mlmodelc", mimiDescription(false)), mimiKeys},
        {"constants", Placement::gpu, noTokenizer, constants},
        {"state function", Placement::aneState,
         [](const fs::path&) {
             // Only the "prefill" function: loading "generate" fails.
             std::vector<B::Registration> r;
             // The order matters: the failure covers the whole folder, and the "prefill" fake
             // added after it takes over for that function, so "generate" is left with the
             // failure. The store then fails with one of its two functions already loaded.
             r.push_back(B::registerLoadFailure("pocket_state.mlmodelc", "no state"));
             r.push_back(B::registerModel("pocket_state.mlmodelc", fake(), "prefill"));
             return r;
         },
         modelError},
        {"state mimi names", Placement::aneState, replacing("mimi_decoder.mlmodelc", mimiDescription(false)), mimiKeys},
        {"state constants", Placement::aneState, noTokenizer, constants},
    };
    registerModels(6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(repo());
        writePack(Language::english);
        PocketTtsModelStore store(Language::english, root.path(), Precision::fp16, c.placement);
        {
            // The faults live until the end of this block. After it the regular fakes answer
            // again, so the later load of the same store can succeed.
            const auto faults = c.breakIt(pack(Language::english));
            try {
                store.loadIfNeeded();
                // Reached only when the load returns normally, which would otherwise pass
                // unnoticed.
                ADD_FAILURE() << "loaded";
            } catch (const std::exception& e) {
                EXPECT_TRUE(c.expected(e)) << e.what();
            }
            // Checked right after the failure and before any retry, since a later load would fill
            // the store again.
            expectEmpty(store, c.label);
            // Still broken: the second call tries again and fails again.
            EXPECT_ANY_THROW(store.loadIfNeeded());
        }
        writePack(Language::english);
        // Uses the same store object, to show that an earlier failure is not remembered.
        store.loadIfNeeded();
        EXPECT_TRUE(store.mimiDecoderModel());
        EXPECT_TRUE(store.mimiDecoderKeysCache());
        EXPECT_NE(store.constantsBundle(), nullptr);
        EXPECT_EQ(store.languageRootDirectory(), pack(Language::english));
        // The two kinds of contents exclude each other: state models are present for the state
        // placement alone, layer keys for the others.
        EXPECT_EQ(store.stateModelsStore().has_value(), c.placement == Placement::aneState);
        EXPECT_EQ(store.condLayerKeys().has_value(), c.placement != Placement::aneState);
    }
}

// The fakes are registered, so model loading would work if it were reached. The absence of any
// load shows that the store stops at the missing files.
TEST_F(PocketTtsModelStoreTest, AFailedDownloadKeepsNothing) {
    // No pack on disk and none on the hub.
    registerModels(6);
    PocketTtsModelStore store(Language::english, root.path(), Precision::fp16, Placement::gpu);
    const auto before = loadCounts();
    EXPECT_ANY_THROW(store.loadIfNeeded());
    expectEmpty(store, "download");
    EXPECT_TRUE(loadsSince(before).empty());
}

// Six threads ask a new store to load at the same moment. One load must serve them all, and none
// may return before it is complete. The table of 4001 rows has 4001 * 1024 = 4097024 floats, about
// 16 MB to read.
TEST_F(PocketTtsModelStoreTest, ConcurrentFirstLoadsShareOneLoad) {
    // A full-size embedding table makes the load long enough to overlap.
    writePack(Language::english, 4001);
    registerModels(6);
    PocketTtsModelStore store(Language::english, root.path(), Precision::fp16, Placement::gpu);
    const auto before = loadCounts();
    constexpr int callers = 6;
    // Holds each thread until all six have arrived, so that their calls start together instead of
    // one after the other.
    std::latch start(callers);
    std::vector<std::jthread> threads;
    std::atomic<int> failures = 0;
    for (int i = 0; i < callers; ++i)
        threads.emplace_back([&] {
            start.arrive_and_wait();
            try {
                store.loadIfNeeded();
                // Checked inside the thread, straight after the call returns: a caller that merely
                // saw a load in progress and returned early would find no constants here.
                if (!store.constantsBundle()) ++failures;
            } catch (...) {
                // An exception that left the thread function would end the whole process, so it is
                // counted and reported by the main thread.
                ++failures;
            }
        });
    // Destroying a jthread joins it, so from here on the counters, the log and the store are no
    // longer being changed.
    threads.clear();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(log.log->count("Loading PocketTTS CoreML models"), 1u);
    EXPECT_EQ(loadsSince(before), (std::map<std::string, int>{{"cond_prefill.mlmodelc", 1},
                                                              {"flowlm_step.mlmodelc", 1},
                                                              {"flow_decoder_fused.mlmodelc", 1},
                                                              {"mimi_decoder.mlmodelc", 1}}));
}

// MARK: - Voices

TEST_F(PocketTtsModelStoreTest, VoicesAreLoadedOnceAndCachedByTheNameAsked) {
    writePack(Language::english);
    registerModels(6);
    // The voice file is made outside the pack so that the store cannot find it on disk and has to
    // fetch it from the hub.
    TempDir scratch;
    const fs::path published = scratch / "alba.safetensors";
    // Runs the fixture script to write a valid voice whose 6 layers match the English pack.
    orvanta::testing::runFixtureScript(orvanta::testing::sourcePath("nimbrel/tests/support/pocket_tts_fixtures.py"),
                                       {"voice", published.string(), "layers=6", "seq=3", "case=valid"});
    hub.add(kRepo, "main", "v2.1/english/constants_bin/alba.safetensors", FakeHub::text(readAll(published)));

    PocketTtsModelStore store(Language::english, root.path(), Precision::fp16, Placement::gpu);
    // Asking for a voice does not trigger a load by itself; loadIfNeeded has to come first.
    EXPECT_EQ(pocketFailure<PocketTTSError::ModelNotFound>([&] { store.voiceData("alba"); }), "PocketTTS repository not loaded");
    store.loadIfNeeded();

    constexpr int callers = 4;
    std::latch start(callers);
    // Sized in advance, so each thread writes its own element and the vector needs no lock.
    std::vector<PocketTtsVoiceData> voices(callers);
    {
        // The inner block joins the threads before the results are read.
        std::vector<std::jthread> threads;
        for (int i = 0; i < callers; ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                voices[static_cast<std::size_t>(i)] = store.voiceData("alba");
            });
    }
    // Read through the loader directly from the pack directory. This has to follow the threads,
    // because their request is what downloads the file to that place.
    const PocketTtsVoiceData expected = PocketTtsConstantsLoader::loadVoice("alba", pack(Language::english));
    // Makes sure the comparison covers a real cache snapshot and not two empty ones.
    ASSERT_TRUE(expected.cacheSnapshot);
    for (const auto& voice : voices) EXPECT_EQ(voice, expected);
    // One request for four simultaneous callers: the first fetch is shared, not repeated.
    EXPECT_EQ(hubFetches("alba.safetensors"), 1u);

    // Kept by the name asked: a second name for the same file is a second
    // entry; neither goes back to the disk or the hub.
    EXPECT_EQ(store.voiceData("alba!"), expected);
    // With the file gone, the next two answers can come only from memory. "alba!" had to be asked
    // once before this, while the file was still readable.
    fs::remove(pack(Language::english) / "constants_bin" / "alba.safetensors");
    EXPECT_EQ(store.voiceData("alba"), expected);
    EXPECT_EQ(store.voiceData("alba!"), expected);
    EXPECT_EQ(hubFetches("alba.safetensors"), 1u);

    // A voice that cannot be had is not cached: the next call asks again.
    EXPECT_ANY_THROW(store.voiceData("nobody"));
    EXPECT_ANY_THROW(store.voiceData("nobody"));
    // One request for each failed call, so a voice that is published later can still be picked up
    // by the same store.
    EXPECT_EQ(hubFetches("nobody.safetensors"), 2u);
}

// MARK: - Voice cloning

class PocketTtsModelStoreCloning : public PocketTtsModelStoreTest {
protected:
    // The generated encoder gives value (f, d) = sum of frame f's samples + d.
    void writeEncoder(const fs::path& folder) {
        // Builds a real, loadable model instead of registering a fake, because cloning needs
        // actual predictions. It covers 125 frames with 1024 values each.
        orvanta::testing::runFixtureScript(orvanta::testing::sourcePath("nimbrel/tests/support/pocket_tts_fixtures.py"),
                                           {"encoder", folder.string(), "frames=125", "width=1024"});
    }
    // The shared encoder lies at the top of the repository and the pack's own encoder inside the
    // language directory. The names differ too, v2 against v3, which lets load counts and hub
    // requests tell them apart.
    fs::path sharedEncoder() const { return repo() / "mimi_encoderv2.mlmodelc"; }
    fs::path packEncoder(Language language) const { return pack(language) / "mimi_encoderv3.mlmodelc"; }
    // Of the two projection files this one is shared by all languages while the other belongs to a
    // pack, so a change here affects the clones of every language that uses the projection.
    fs::path recoverPinv() const { return repo() / "encoder_recover_pinv.bin"; }
    fs::path speakerProj(Language language) const { return pack(language) / "constants_bin" / "speaker_proj_weight.bin"; }

    // Each file gets 32768 floats, which is exactly the 131072 bytes the store checks for.
    void writeProjection(Language language) {
        writeFloats(recoverPinv(), projection.encoderRecoverPinv);
        writeFloats(speakerProj(language), projection.targetProj);
    }

    // Writes the pack and returns a store with both the models and the encoder loaded. Encoder
    // files must be in place before the call, since the encoder is chosen here; projection files
    // may be changed afterwards because they are read when cloning.
    std::unique_ptr<PocketTtsModelStore> loadedStore(Language language) {
        writePack(language);
        auto store = std::make_unique<PocketTtsModelStore>(language, root.path(), Precision::fp16, Placement::ane);
        store->loadIfNeeded();
        store->loadMimiEncoderIfNeeded();
        return store;
    }

    // Computes the expected voice without the store: same samples, a freshly loaded encoder, and
    // the projection held in memory rather than read from disk. Equality with it shows which
    // encoder the store used and whether it applied the projection.
    PocketTtsVoiceData reference(const fs::path& encoder, bool withProjection) const {
        return Cloner::cloneVoice(samples, ml::MLModel::load(encoder),
                                  withProjection ? std::optional(projection) : std::nullopt);
    }

    void SetUp() override {
        PocketTtsModelStoreTest::SetUp();
        // The layer count does not have to match the language here. The tests of this fixture that
        // load a pack use the ANE placement, whose fakes carry no output names to check.
        registerModels(24);
        for (std::size_t i = 0; i < projection.encoderRecoverPinv.size(); ++i) {
            // The values repeat with periods 7 and 5, so the two matrices differ and are not
            // constant. For i = 8 the first gets 1 * 0.125 - 0.25 = -0.125 and the second 3 * 0.5
            // - 1 = 0.5. One loop is enough because both have the same length.
            projection.encoderRecoverPinv[i] = static_cast<float>(i % 7) * 0.125f - 0.25f;
            projection.targetProj[i] = static_cast<float>(i % 5) * 0.5f - 1.0f;
        }
    }

    Cloner::SpeakerProjection projection{std::vector<float>(32768), std::vector<float>(32768)};
    const std::vector<float> samples = markedSamples(24000);
};

// Loading the pack does not load the encoder, which has its own load call. Each of the three
// accessors must say so.
TEST_F(PocketTtsModelStoreCloning, CloningNeedsTheEncoderLoaded) {
    writePack(Language::english);
    PocketTtsModelStore store(Language::english, root.path(), Precision::fp16, Placement::ane);
    store.loadIfNeeded();
    const std::string message = "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.";
    EXPECT_EQ(pocketFailure<PocketTTSError::ModelNotFound>([&] { store.cloneVoice(samples); }), message);
    // The file does not exist, yet the message is about the encoder: that check comes before the
    // audio is read.
    EXPECT_EQ(pocketFailure<PocketTTSError::ModelNotFound>([&] { store.cloneVoice(root / "voice.wav"); }), message);
    EXPECT_EQ(pocketFailure<PocketTTSError::ModelNotFound>([&] { store.mimiEncoder(); }), message);
}

TEST_F(PocketTtsModelStoreCloning, SharedEncoderClonesUseTheProjectionWhenBothFilesAreRight) {
    writeEncoder(sharedEncoder());
    {
        SCOPED_TRACE("english without projection files: cloned as encoded, nothing logged");
        auto store = loadedStore(Language::english);
        EXPECT_FALSE(store->mimiEncoderIsPackLocal());
        log.log->clear();
        EXPECT_EQ(store->cloneVoice(samples), reference(sharedEncoder(), false));
        // Counting by prefix catches any projection warning whatever its ending. English needs no
        // projection, so its absence is not worth a warning.
        EXPECT_EQ(log.log->count("PocketTTS projection"), 0u);
        EXPECT_EQ(log.log->count("PocketTTS speaker"), 0u);
        EXPECT_EQ(log.log->count("PocketTTS live"), 0u);
    }
    {
        SCOPED_TRACE("german with both projection files");
        writeProjection(Language::german);
        auto store = loadedStore(Language::german);
        EXPECT_FALSE(store->mimiEncoderIsPackLocal());
        const auto voice = store->cloneVoice(samples);
        EXPECT_EQ(voice, reference(sharedEncoder(), true));
        // Guards the check above it: if the projection left the voice unchanged, that check would
        // pass without the projection being used.
        EXPECT_NE(voice, reference(sharedEncoder(), false));
        // Read once per store: later clones use the kept projection.
        fs::remove(recoverPinv());
        // The missing file would otherwise lead to an unprojected voice or an error, so an equal
        // result means the projection was kept in memory.
        EXPECT_EQ(store->cloneVoice(samples), voice);
    }
    {
        SCOPED_TRACE("german_24l with a short projection file, then a right one");
        writeProjection(Language::german24L);
        // Overwrites one file of the pair just written, one byte short of 131072, while the other
        // stays right. A single wrong file is enough for the whole projection to be left out.
        writeBytes(speakerProj(Language::german24L), 131071);
        auto store = loadedStore(Language::german24L);
        log.log->clear();
        // The 24-layer pack still returns a voice without the projection and warns about it,
        // unlike the 6-layer packs, which refuse.
        EXPECT_EQ(store->cloneVoice(samples), reference(sharedEncoder(), false));
        EXPECT_TRUE(log.log->has(
            "PocketTTS projection file speaker_proj_weight.bin has 131071 bytes, expected 131072; ignoring."));
        EXPECT_TRUE(log.log->has("PocketTTS speaker projection assets missing for german_24l (need "
                                 "encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in constants_bin). "
                                 "Live voice cloning will not place the voice correctly until they are available."));
        // One byte too many is as wrong as one too few.
        writeProjection(Language::german24L);
        // The pair was rewritten just before, so this time only the shared file is wrong and the
        // warning has to name that one.
        writeBytes(recoverPinv(), 131073);
        log.log->clear();
        EXPECT_EQ(store->cloneVoice(samples), reference(sharedEncoder(), false));
        EXPECT_TRUE(log.log->has(
            "PocketTTS projection file encoder_recover_pinv.bin has 131073 bytes, expected 131072; ignoring."));
        writeProjection(Language::german24L);
        // The same store now applies the projection, so a failed read is not remembered:
        // correcting the files is enough, without creating a new store.
        EXPECT_EQ(store->cloneVoice(samples), reference(sharedEncoder(), true));
    }
}

// Notes: the shared encoder without the projection gives garbled speech for
// the 6-layer non-English packs, so the store refuses instead of returning it.
TEST_F(PocketTtsModelStoreCloning, SixLayerNonEnglishPacksRefuseTheUnprojectedSharedEncoder) {
    // Only the shared encoder is provided, and no projection files, which is the combination that
    // must be refused.
    writeEncoder(sharedEncoder());
    for (const Language language : {Language::german, Language::italian, Language::portuguese, Language::spanish}) {
        const std::string raw(toRaw(language));
        SCOPED_TRACE(raw);
        auto store = loadedStore(language);
        // Drops the messages of loading, so the error line looked for below must come from the
        // clone call.
        log.log->clear();
        try {
            store->cloneVoice(samples);
            ADD_FAILURE() << "cloned";
        } catch (const PocketTTSError& e) {
            // The alternative is asserted first because std::get throws when the variant holds
            // another one.
            ASSERT_TRUE(std::holds_alternative<PocketTTSError::ProcessingFailed>(e.kind()));
            EXPECT_EQ(std::get<PocketTTSError::ProcessingFailed>(e.kind()).reason,
                      "PocketTTS live voice cloning for the " + raw +
                          " (6-layer) pack requires the pack-local mimi_encoderv3.mlmodelc, which is unavailable. "
                          "Retry once the encoder can be downloaded, or use the 24-layer variant (" + raw + "_24l).");
        }
        // The log line carries an extra clause on what the fallback would produce, which the
        // exception text leaves out, so the two strings have to be kept up to date separately.
        EXPECT_TRUE(log.log->has("PocketTTS live voice cloning for the " + raw +
                                 " (6-layer) pack requires the pack-local mimi_encoderv3.mlmodelc, which is unavailable "
                                 "\u2014 the shared-encoder fallback produces garbled/truncated output for this pack. "
                                 "Retry once the encoder can be downloaded, or use the 24-layer variant (" + raw +
                                 "_24l)."));
    }
}

TEST_F(PocketTtsModelStoreCloning, PackEncoderClonesNeverReadTheProjection) {
    writeEncoder(sharedEncoder());
    writePack(Language::german);
    writeEncoder(packEncoder(Language::german));
    // At 12 bytes both files would cause a size warning if they were read, so the missing warning
    // below shows that the store did not look at them.
    writeBytes(recoverPinv(), 12);
    writeBytes(speakerProj(Language::german), 12);
    auto store = loadedStore(Language::german);
    EXPECT_TRUE(store->mimiEncoderIsPackLocal());
    log.log->clear();
    EXPECT_EQ(store->cloneVoice(samples), reference(packEncoder(Language::german), false));
    EXPECT_EQ(log.log->count("PocketTTS projection file"), 0u);

    // The file form reads the audio first and gives the same voice.
    const fs::path wav = root / "voice.wav";
    std::ofstream(wav, std::ios::binary) << AudioWAV::data(samples, 24000, false);
    // Compares the length of the prompt, not its values.
    EXPECT_EQ(store->cloneVoice(wav).promptLength, reference(packEncoder(Language::german), false).promptLength);
}

// Loads an encoder without loading the pack first, and shows which one is picked, on which units,
// and when the hub is asked.
TEST_F(PocketTtsModelStoreCloning, EncoderChoicePerLanguage) {
    using B = ml::FakeModelBackend;
    std::vector<B::Registration> encoders;
    // Fakes are enough here because nothing is predicted. Both are registered at once, so the
    // choice depends on the files and the language, not on which model could be loaded.
    encoders.push_back(B::registerModel("mimi_encoderv2.mlmodelc", fake()));
    encoders.push_back(B::registerModel("mimi_encoderv3.mlmodelc", fake()));
    const auto loads = [] {
        return std::pair{B::loadCount("mimi_encoderv2.mlmodelc"), B::loadCount("mimi_encoderv3.mlmodelc")};
    };
    fs::create_directories(sharedEncoder());
    std::ofstream(sharedEncoder() / "model.onnx") << "stand-in";
    for (const Language language : {Language::english, Language::german}) {
        fs::create_directories(packEncoder(language));
        std::ofstream(packEncoder(language) / "model.onnx") << "stand-in";
    }

    // packEncoderOnDisk describes the directory at the time of the case, packLocal the encoder
    // that should be chosen, and asksHub whether a download should be attempted.
    struct Case {
        Language language;
        bool packEncoderOnDisk;
        PocketTtsComputeUnits units;
        bool packLocal;
        Units expectedUnits;
        bool asksHub;
    };
    // Sets the encoder's unit alone, to show that a caller's choice replaces the default
    // cpuAndGPU.
    PocketTtsComputeUnits cpu;
    cpu.mimiEncoder = Units::cpuOnly;
    const Case cases[] = {
        // English never asks for a pack encoder, even with one on disk.
        {Language::english, true, {}, false, Units::cpuAndGPU, false},
        {Language::german, true, cpu, true, Units::cpuOnly, false},
        // No pack encoder to be had (the hub has none): the shared one.
        {Language::german, false, {}, false, Units::cpuAndGPU, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(toRaw(c.language)) + (c.packEncoderOnDisk ? " with" : " without") + " pack encoder");
        // This deletion is not undone, so the German case that needs its pack encoder has to stand
        // before the one without it.
        if (!c.packEncoderOnDisk) fs::remove_all(packEncoder(c.language));
        PocketTtsModelStore store(c.language, root.path(), Precision::fp16, Placement::gpu, c.units);
        const auto before = loads();
        // Requests add up over the cases of the test, so the later check looks for an increase.
        const auto asked = hubFetches("mimi_encoderv3");
        store.loadMimiEncoderIfNeeded();
        store.loadMimiEncoderIfNeeded();
        const auto after = loads();
        // The load method was called twice, so a count of one for the chosen encoder also shows
        // that the second call did nothing. The other encoder must not be loaded at all.
        EXPECT_EQ(after.first - before.first, c.packLocal ? 0 : 1);
        EXPECT_EQ(after.second - before.second, c.packLocal ? 1 : 0);
        EXPECT_EQ(store.mimiEncoderIsPackLocal(), c.packLocal);
        EXPECT_EQ(store.mimiEncoder().configuration().computeUnits, c.expectedUnits);
        EXPECT_EQ(hubFetches("mimi_encoderv3") > asked, c.asksHub);
    }
}

// The encoder has its own load guard to test, separate from that of the pack. Four threads are
// released together and joined at the end of the block.
TEST_F(PocketTtsModelStoreCloning, ConcurrentEncoderLoadsShareOneLoad) {
    writeEncoder(sharedEncoder());
    PocketTtsModelStore store(Language::english, root.path(), Precision::fp16, Placement::gpu);
    constexpr int callers = 4;
    std::latch start(callers);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < callers; ++i)
            threads.emplace_back([&] {
                start.arrive_and_wait();
                store.loadMimiEncoderIfNeeded();
            });
    }
    EXPECT_EQ(log.log->count("Loading Mimi encoder for voice cloning..."), 1u);
    // Cloning works here although loadIfNeeded was not called, and the equal result shows that the
    // shared load left a usable encoder.
    EXPECT_EQ(store.cloneVoice(samples), reference(sharedEncoder(), false));
}

// Availability asks whether an encoder file is there, not whether one is loaded, and the answer is
// worked out again on each call as files disappear.
TEST_F(PocketTtsModelStoreCloning, EncoderAvailabilityLooksAtTheLoadedPackOnly) {
    writePack(Language::german);
    writeEncoder(packEncoder(Language::german));
    writeEncoder(sharedEncoder());
    PocketTtsModelStore store(Language::german, root.path(), Precision::fp16, Placement::ane);
    // Both encoders are already on disk, but the store knows no pack directory until its load has
    // finished, so the answer is still no.
    EXPECT_FALSE(store.isMimiEncoderAvailable());
    store.loadIfNeeded();
    EXPECT_TRUE(store.isMimiEncoderAvailable());
    fs::remove_all(packEncoder(Language::german));
    // Either encoder is enough: with the pack's own gone, the shared one still counts.
    EXPECT_TRUE(store.isMimiEncoderAvailable());
    fs::remove_all(sharedEncoder());
    EXPECT_FALSE(store.isMimiEncoderAvailable());
    // Asking about availability never starts a download, even for the last question, when no
    // encoder was left.
    EXPECT_EQ(hubFetches("/resolve/"), 0u);
}

}  // namespace PocketTtsModelStoreTests
