/*
 * Loads multilingual streaming recognisers from throwaway model folders and checks which graphs
 * end up in use, what is logged and what survives a failed or repeated load. A test writes a
 * folder, registers fake graphs under the same bundle names, calls loadModels, then reads the
 * manager's private parts through the access struct. The fakes count their predictions, so the
 * warm-up that runs inside loadModels shows up as a map of graph name to calls. Log lines go to a
 * recording sink that the fixture installs before a test and removes afterwards. Graphs must be
 * registered before the load that needs them, and a Graphs object has to stay alive as long as its
 * models may be run.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "platform/ML/FakeModelBackend.hpp"
#include "platform/ML/MLModelError.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include "nimbrel/tests/support/ScriptedModels.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

namespace nimbrel {

// Reads what a load left in the recogniser.
struct StreamingNemotronMultilingualLoadingTestAccess {
    using Manager = StreamingNemotronMultilingualAsrManager;
    // Spells the loaded graphs as tags in a fixed order, each with a trailing space, so one string
    // comparison covers presence and absence together. A decoder, a joint, the argmax graph and
    // the batched joint give "decoder joint B2 batched ".
    static std::string decodePath(const Manager& m) {
        std::string path;
        if (m.models_.decoder) path += "decoder ";
        if (m.models_.joint) path += "joint ";
        if (m.models_.decoderJointArgmax) path += "B2 ";
        if (m.models_.decoderJointNoEncProj) path += "B3 ";
        if (m.models_.decoderJoint) path += "B1 ";
        if (m.models_.jointNoEncProjBatched) path += "batched ";
        return path;
    }
    static std::int64_t k(const Manager& m) { return m.models_.jointNoEncProjBatchedK; }
    static bool stateful(const Manager& m) { return m.caches_.encoderState.has_value(); }
    static std::optional<std::filesystem::path> directory(const Manager& m) { return m.models_.modelDirectory; }
    // Address of the hidden state's buffer, or null when there is none. Tests compare addresses to
    // prove that a failed load left the very same array in place, not an equal new one.
    static const void* hStateData(const Manager& m) { return m.decoderState_.hState ? m.decoderState_.hState->data<float>() : nullptr; }
    // Takes away one buffer that warm-up needs, which lets a test reach its early exit on an
    // otherwise loaded manager.
    static void dropHState(Manager& m) { m.decoderState_.hState.reset(); }
    // Runs warm-up again on the manager's present state, outside of loadModels, with the prompt
    // now selected.
    static void warmup(Manager& m) { m.models_.warmup(m.caches_, m.decoderState_, m.language_.promptId, m.logger); }
    // True when the front end, tokenizer, caches and reusable decoder buffers all exist. Two
    // contents are checked as well: the token length buffer already holds 1, and the encoder step
    // buffer is a single frame of shape {1, encoderDim, 1}.
    static bool ready(const Manager& m) {
        return m.frontEnd_.melExtractor && m.frontEnd_.prefetchMelExtractor && m.models_.tokenizer && m.caches_.cacheChannel && m.decoderState_.hState && m.decoderState_.cState && m.decoderState_.encoderStepBuf &&
               m.decoderState_.encoderProjStepBuf && m.decoderState_.tokenInputBuf && m.decoderState_.tokenLenBuf && m.decoderState_.tokenLenBuf->data<std::int32_t>()[0] == 1 &&
               m.decoderState_.encoderStepBuf->shape() == std::vector<std::int64_t>{1, m.models_.config.encoderDim, 1};
    }
    static bool batchedOptions(const Manager& m) { return m.models_.jointNoEncProjBatchedPredictionOptions.has_value(); }
};

}  // namespace nimbrel

namespace StreamingNemotronMultilingualLoadingTests {

using Access = nimbrel::StreamingNemotronMultilingualLoadingTestAccess;
using Manager = nimbrel::StreamingNemotronMultilingualAsrManager;
using nimbrel::AppLogger;
namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;

// Keeps every line with its level, to tell warnings from info lines.
class LevelLog : public AppLogger::SystemLog {
public:
    // Accepts all levels, so nothing is dropped here and the logger's minimum level is the
    // remaining filter.
    bool isEnabled(AppLogger::LogType) const override { return true; }
    void write(const std::string&, const std::string&, AppLogger::LogType type, const std::string& message) override {
        std::lock_guard lock(mutex);
        lines.emplace_back(type, message);
    }
    // Matches by prefix and returns the level of the earliest matching line, or nullopt when there
    // is none. A short prefix such as "Smart-spec: " therefore reports on whichever such line was
    // written first.
    std::optional<AppLogger::LogType> level(const std::string& start) const {
        std::lock_guard lock(mutex);
        for (const auto& [type, line] : lines)
            if (line.starts_with(start)) return type;
        return std::nullopt;
    }
    bool has(const std::string& start) const { return level(start).has_value(); }
    // Mutable because the const lookups have to lock it too.
    mutable std::mutex mutex;
    std::vector<std::pair<AppLogger::LogType, std::string>> lines;
};

ml::MLFeatureDescription array(const std::string& name, std::vector<std::int64_t> shape,
                               ml::MLMultiArrayDataType type = ml::MLMultiArrayDataType::float32) {
    return nimbrel::testsupport::arrayFeature(name, std::move(shape), type);
}

// Reads element 0 as a 64-bit integer. The feature must be present, since the lookup result is
// dereferenced unchecked; callers test featureNames first.
std::int64_t firstInt(const ml::MLFeatureProvider& in, const std::string& name) {
    return static_cast<std::int64_t>(in.featureValue(name)->multiArrayValue()->value(std::int64_t{0}));
}

const auto i32 = ml::MLMultiArrayDataType::int32;

// The graphs with the names and shapes of the exported models; each counts
// its predictions and can be made to fail.
struct Graphs {
    // A graph gets an entry on its first prediction, so comparing the whole map with an expected
    // one also proves that no other graph ran.
    std::map<std::string, int> calls;
    // Looked up at prediction time, so names may be added after the graphs have been registered.
    std::set<std::string> failing;
    // Both stay at -1 until a graph with that input runs; after that they hold the value from the
    // latest call.
    std::int64_t promptSeen = -1, tokenSeen = -1;
    bool batchedBackingSeen = false;
    // Keeps the registrations for as long as this object lives, which ties the set of fake graphs
    // to a test's scope.
    std::vector<ml::FakeModelBackend::Registration> registrations;


    // Builds a model whose declared inputs come from the list and whose prediction returns no
    // outputs. The prediction captures this, so the Graphs object must not move and must outlive
    // any call on the model.
    ml::FakeModel counted(const std::string& name, std::vector<ml::MLFeatureDescription> inputs) {
        ml::FakeModel model;
        for (auto& input : inputs) model.description.inputDescriptionsByName[input.name] = input;
        model.predict = [this, name](const ml::MLFeatureProvider& in, ml::MLState*) {
            // Counted before the failure check, so a graph that throws still shows up as having
            // been run.
            ++calls[name];
            if (failing.contains(name)) throw std::runtime_error(name + " failed");
            if (in.featureNames().contains("prompt_id")) promptSeen = firstInt(in, "prompt_id");
            if (in.featureNames().contains("token")) tokenSeen = firstInt(in, "token");
            return ml::MLDictionaryFeatureProvider{};
        };
        return model;
    }

    // Inputs of one decoder step: a token, its length and the two recurrent states. Graphs that
    // fuse decoder and joint also take one encoder frame of width 1024.
    static std::vector<ml::MLFeatureDescription> stepInputs(bool withEncoder) {
        std::vector<ml::MLFeatureDescription> inputs{array("token", {1, 1}, i32), array("token_length", {1}, i32),
                                                     array("h_in", {2, 1, 640}), array("c_in", {2, 1, 640})};
        if (withEncoder) inputs.push_back(array("encoder", {1, 1024, 1}));
        return inputs;
    }

    // The two encoder forms differ in where the cache lives: the stateless one takes three cache
    // arrays as inputs, the stateful one leaves them out and declares a model state instead.
    void encoder(bool stateful) {
        std::vector<ml::MLFeatureDescription> inputs{array("mel", {1, 128, 121}), array("mel_length", {1}, i32),
                                                     array("prompt_id", {1}, i32)};
        if (!stateful) {
            inputs.push_back(array("cache_channel", {1, 24, 56, 1024}));
            inputs.push_back(array("cache_time", {1, 24, 1024, 8}));
            inputs.push_back(array("cache_len", {1}, i32));
        }
        auto model = counted("encoder", inputs);
        if (stateful) model.description.stateDescriptionsByName["cache"] = array("cache", {1, 4});
        registrations.push_back(ml::FakeModelBackend::registerModel("encoder.mlmodelc", std::move(model)));
    }

    // Any stem other than "decoder" or "joint" gets the fused inputs, so the three decoder_joint
    // variants look alike and differ only by bundle name.
    void graph(const std::string& stem) {
        ml::FakeModel model;
        if (stem == "decoder") model = counted(stem, stepInputs(false));
        else if (stem == "joint") model = counted(stem, {array("encoder", {1, 1024, 1}), array("decoder", {1, 640, 1})});
        else model = counted(stem, stepInputs(true));
        registrations.push_back(ml::FakeModelBackend::registerModel(stem + ".mlmodelc", std::move(model)));
    }

    // `projShape` none: the graph declares no "encoder_proj" input.
    void batched(std::optional<std::vector<std::int64_t>> projShape) {
        std::vector<ml::MLFeatureDescription> inputs{array("decoder", {1, 640, 1})};
        // The middle dimension is where the loader's K comes from: {1, 4, 640} is expected to give
        // 4, while the one-dimensional {640} has no such dimension and leaves K at 8.
        if (projShape) inputs.push_back(array("encoder_proj", *projShape));
        ml::FakeModel model = counted("joint_noencproj_batched", inputs);
        model.description.outputDescriptionsByName["token_ids"] = array("token_ids", {1, 4}, i32);
        // Copies the counting prediction before adding the variant with options, so calls made
        // with options are still counted and can still be made to fail.
        auto plain = model.predict;
        model.predictWithOptions = [this, plain](const ml::MLFeatureProvider& in, ml::MLState* state, const ml::MLPredictionOptions& options) {
            plain(in, state);
            // Notes whether the caller supplied its own array for token_ids. If the plain
            // prediction throws, this line is not reached and the flag keeps its earlier value.
            batchedBackingSeen = options.outputBackings.contains("token_ids");
            ml::MLDictionaryFeatureProvider out;
            // Hands back the caller's array when one was supplied, as a backed output would be,
            // and otherwise a fresh {1, 4} array.
            out.set("token_ids", ml::MLFeatureValue(options.outputBackings.contains("token_ids") ? options.outputBackings.at("token_ids")
                                                                                                  : ml::MLMultiArray({1, 4}, i32)));
            return out;
        };
        registrations.push_back(ml::FakeModelBackend::registerModel("joint_noencproj_batched.mlmodelc", std::move(model)));
    }
};

// The temporary stream is closed at the end of the statement, so the text is on disk before a load
// reads it. Existing content is replaced, which the damage steps rely on.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// A model folder: metadata, tokenizer and an (empty) bundle folder per stem;
// the fake backend supplies the graphs by folder name.
void makeFolder(const fs::path& dir, const std::vector<std::string>& stems, std::int64_t chunkMs = 1120) {
    fs::create_directories(dir);
    // No default prompt id or prompt count is given, yet 101 is the prompt expected after a load.
    // The chunk length is the part that differs between folders, so it tells which folder's
    // configuration is in force.
    writeText(dir / "metadata.json", R"({"chunk_ms":)" + std::to_string(chunkMs) +
                                         R"(,"prompt_dictionary":{"auto":101,"fr":7},"lang_tag_token_ids":[2]})");
    // Ids match the other expectations: 2 is the language tag listed in the metadata, and 13087 is
    // the blank that warm-up must feed as its token.
    writeText(dir / "tokenizer.json", R"({"0":"▁bon","1":"jour","2":"<fr>","13087":"<blank>"})");
    for (const auto& stem : stems) fs::create_directories(dir / (stem + ".mlmodelc"));
}

class MultilingualLoading : public ::testing::Test {
protected:
    // The sink and level are static logger settings, so the old level is saved before it is
    // lowered to debug; TearDown puts it back so that later tests are not affected.
    void SetUp() override { AppLogger::setSystemLog(log); previousLevel = AppLogger::minimumLevel(); AppLogger::setMinimumLevel(AppLogger::Level::debug); }
    void TearDown() override { AppLogger::setSystemLog(nullptr); AppLogger::setMinimumLevel(previousLevel); }

    orvanta::testing::TempDir temp;
    std::shared_ptr<LevelLog> log = std::make_shared<LevelLog>();
    AppLogger::Level previousLevel = AppLogger::Level::info;
    // Clears the switch for the whole test, so a value set in the developer's shell cannot change
    // the expected report lines.
    orvanta::testing::ScopedEnv smartSpec{"NIMBREL_ENABLE_SMART_SPECULATIVE", std::nullopt};
};

// Runs one load per folder layout and checks choice, K, log and warm-up together. Among the fused
// graphs the argmax one wins over B3, and B3 over B1; a bare decoder or joint is loaded alongside
// whichever was chosen.
TEST_F(MultilingualLoading, FolderContentsChooseTheDecodePathAndWarmEachChosenGraphOnce) {
    struct Case {
        std::string name;
        std::vector<std::string> stems;
        bool stateful;
        std::optional<std::vector<std::int64_t>> projShape;  // batched joint's "encoder_proj", when the stems have it
        std::string path;
        // 8 is the value expected whenever no width could be read from a batched joint.
        std::int64_t k;
        std::vector<std::string> lines;
        // The exact prediction counts after the load, so a graph that is loaded but not warmed
        // must be left out.
        std::map<std::string, int> warmed;
    };
    // Loaded does not mean warmed. B3 is chosen in the second case but just the encoder runs; the
    // batched joint in the third is reported as enabled with K=8 yet is not run; and a decoder
    // without its joint is not run either.
    const std::vector<Case> cases{
        {"all fused variants",
         {"decoder", "joint", "decoder_joint_argmax", "decoder_joint_noencproj", "decoder_joint", "joint_noencproj_batched"},
         false,
         std::vector<std::int64_t>{1, 4, 640},
         "decoder joint B2 batched ",
         4,
         {"Loaded decoder_joint_argmax — using triple-fusion inner-loop path",
          "Loaded joint_noencproj_batched — smart speculative-blank path available",
          "Smart-spec K = 4 (from joint_noencproj_batched encoder_proj input shape)", "Smart-spec: enabled (default-on; assets present; K=4)"},
         {{"encoder", 1}, {"decoder_joint_argmax", 1}, {"joint_noencproj_batched", 1}}},
        {"B3 over B1",
         {"decoder_joint_noencproj", "decoder_joint"},
         false,
         std::nullopt,
         "B3 ",
         8,
         {"Loaded decoder_joint_noencproj — using B3+B1 inner-loop path",
          "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop"},
         {{"encoder", 1}}},
        {"B1 with a batched joint of unreadable width",
         {"decoder_joint", "joint_noencproj_batched"},
         false,
         std::vector<std::int64_t>{640},
         "B1 batched ",
         8,
         {"Loaded decoder_joint — using merged inner-loop path", "Smart-spec: enabled (default-on; assets present; K=8)"},
         {{"encoder", 1}, {"decoder_joint", 1}}},
        {"bare pair on a stateful encoder",
         {"decoder", "joint"},
         true,
         std::nullopt,
         "decoder joint ",
         8,
         {"Loaded stateful encoder (MLState cache) — using ANE-resident cache path"},
         {{"encoder", 1}, {"decoder", 1}, {"joint", 1}}},
        {"bare decoder alone", {"decoder"}, false, std::nullopt, "decoder ", 8, {}, {{"encoder", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sink is shared by the cases, so lines from the previous one would otherwise satisfy
        // the checks below.
        log->lines.clear();
        const fs::path dir = temp / c.name;
        std::vector<std::string> stems = c.stems;
        stems.push_back("encoder");
        makeFolder(dir, stems);
        // Declared before the manager so that it is destroyed after it, because the models'
        // predictions point back into this object.
        Graphs graphs;
        graphs.encoder(c.stateful);
        for (const auto& stem : c.stems) {
            if (stem == "joint_noencproj_batched") graphs.batched(c.projShape);
            else graphs.graph(stem);
        }
        // The counter belongs to the backend, not to this case, so the check below compares it
        // with this starting value instead of with zero.
        const int fusedLoadsBefore = ml::FakeModelBackend::loadCount("decoder_joint.mlmodelc");

        Manager manager;
        manager.loadModels(dir);

        EXPECT_EQ(Access::decodePath(manager), c.path);
        EXPECT_EQ(Access::k(manager), c.k);
        EXPECT_EQ(Access::stateful(manager), c.stateful);
        EXPECT_TRUE(Access::ready(manager));
        EXPECT_EQ(manager.promptId(), 101);
        for (const auto& line : c.lines) EXPECT_TRUE(log->has(line)) << line;
        // The "Smart-spec K = " line is expected only when K was read from the graph. Its prefix
        // has no colon, so it does not collide with the "Smart-spec: " report.
        if (c.k == 8) {
            EXPECT_FALSE(log->has("Smart-spec K = "));
        }
        // A preferred variant stops the less preferred ones from even being loaded.
        if (c.path.find("B1") == std::string::npos) {
            EXPECT_EQ(ml::FakeModelBackend::loadCount("decoder_joint.mlmodelc"), fusedLoadsBefore);
        }
        // Warm-up: each graph of the chosen path once, on the default prompt and the blank token.
        EXPECT_EQ(graphs.calls, c.warmed);
        EXPECT_EQ(graphs.promptSeen, 101);
        // The encoder has no token input, so tokenSeen is still -1 when it was the one graph
        // warmed.
        if (c.warmed.size() > 1) {
            EXPECT_EQ(graphs.tokenSeen, 13087);
        }
        if (c.warmed.contains("joint_noencproj_batched")) {
            EXPECT_TRUE(graphs.batchedBackingSeen) << "the batched joint warms with its stored options";
        }
        EXPECT_TRUE(log->has("Model warm-up complete"));
        EXPECT_TRUE(log->has("Nemotron multilingual models loaded successfully (1120ms chunks)."));
    }
}

// Checks the text and level of the report for several values of the environment switch, with and
// without the batched joint in the folder.
TEST_F(MultilingualLoading, SmartSpeculativeReportFollowsTheSwitch) {
    struct Case {
        std::optional<std::string> value;
        bool batched;
        std::string line;
        AppLogger::LogType level;
    };
    const std::string missing = "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
    // "0" and "no" or "false" in any of the letter cases tried switch the feature off, and the
    // value is echoed as typed. " no" with its space and "off" do not count as off. With the asset
    // missing, the level depends on whether the variable is set: "1" and even "" give an error,
    // unset gives info.
    const std::vector<Case> cases{
        {"FALSE", false, "Smart-spec: explicitly disabled via NIMBREL_ENABLE_SMART_SPECULATIVE=FALSE", AppLogger::LogType::info},
        {"No", true, "Smart-spec: explicitly disabled via NIMBREL_ENABLE_SMART_SPECULATIVE=No", AppLogger::LogType::info},
        {"0", true, "Smart-spec: explicitly disabled via NIMBREL_ENABLE_SMART_SPECULATIVE=0", AppLogger::LogType::info},
        {"1", false, missing, AppLogger::LogType::error},
        {"", false, missing, AppLogger::LogType::error},
        {" no", false, missing, AppLogger::LogType::error},
        {std::nullopt, false, missing, AppLogger::LogType::info},
        {"off", true, "Smart-spec: enabled (default-on; assets present; K=4)", AppLogger::LogType::info},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        log->lines.clear();
        const fs::path dir = temp / ("spec" + std::to_string(n++));
        makeFolder(dir, c.batched ? std::vector<std::string>{"encoder", "decoder_joint", "joint_noencproj_batched"}
                                  : std::vector<std::string>{"encoder", "decoder_joint"});
        Graphs graphs;
        graphs.encoder(false);
        graphs.graph("decoder_joint");
        if (c.batched) graphs.batched(std::vector<std::int64_t>{1, 4, 640});
        // Replaces the fixture's cleared value for this pass and has to be in place before
        // loadModels runs.
        orvanta::testing::ScopedEnv env("NIMBREL_ENABLE_SMART_SPECULATIVE", c.value);
        Manager manager;
        manager.loadModels(dir);
        EXPECT_EQ(log->level(c.line), c.level);
        // The general prefix finds the first report line of any kind, so an unexpected report at
        // another level ahead of the wanted one would fail here.
        EXPECT_EQ(log->level("Smart-spec: "), c.level) << "one report line only";
    }
}

// Loads a good folder once, then tries damaged folders on the same manager. After each failure the
// first folder's graphs, directory, chunk length and state buffer must still be there.
TEST_F(MultilingualLoading, IncompleteFolderFailsNamingTheFileAndLeavesTheRecogniserAsItWas) {
    Graphs graphs;
    graphs.encoder(false);
    graphs.graph("decoder_joint_argmax");
    graphs.graph("decoder");
    const fs::path good = temp / "good";
    makeFolder(good, {"encoder", "decoder_joint_argmax"});
    Manager manager;
    manager.loadModels(good);
    const void* hState = Access::hStateData(manager);

    struct Case {
        std::string name;
        std::function<void(const fs::path&)> damage;
        std::string message;
    };
    // Each case breaks one thing in an otherwise complete folder; {dir} stands for the folder
    // path, known only once the case runs. In the last one "auto" is 3, but the default prompt id
    // is still 101, which is not below the 16 prompts declared, so the load is refused.
    const std::vector<Case> cases{
        {"no metadata", [](const fs::path& d) { fs::remove(d / "metadata.json"); },
         "metadata.json not found at {dir}/metadata.json. The multilingual variant requires it for prompt_dictionary and lang_tag_token_ids."},
        {"no tokenizer", [](const fs::path& d) { fs::remove(d / "tokenizer.json"); }, "Missing model file: {dir}/tokenizer.json"},
        {"no encoder", [](const fs::path& d) { fs::remove_all(d / "encoder.mlmodelc"); }, "Missing model file: {dir}/encoder.mlmodelc"},
        {"bad metadata", [](const fs::path& d) { writeText(d / "metadata.json", "[1]"); }, "Invalid multilingual metadata.json format"},
        {"prompt outside the table",
         [](const fs::path& d) { writeText(d / "metadata.json", R"({"num_prompts":16,"prompt_dictionary":{"auto":3}})"); },
         "Invalid multilingual streaming configuration: \"default_prompt_id\" must be below num_prompts (16), got 101"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = temp / c.name;
        // Chosen to differ from the good folder in both respects: had anything leaked through, the
        // path would read "decoder " and the chunk length 560.
        makeFolder(dir, {"encoder", "decoder"}, 560);
        c.damage(dir);
        const int encoderLoads = ml::FakeModelBackend::loadCount("encoder.mlmodelc");
        std::string message = c.message;
        // The 5 is the length of "{dir}". Messages without the placeholder are compared as they
        // are.
        if (const auto at = message.find("{dir}"); at != std::string::npos) message.replace(at, 5, dir.string());
        try {
            manager.loadModels(dir);
            ADD_FAILURE() << "load succeeded";
        } catch (const nimbrel::ASRError& error) {
            EXPECT_EQ(std::string(error.what()), "ASR processing failed: " + message);
        }
        // An unchanged count shows that the files and the configuration are checked before the
        // encoder is loaded, so a bad folder costs no model load.
        EXPECT_EQ(ml::FakeModelBackend::loadCount("encoder.mlmodelc"), encoderLoads) << "nothing loaded before the check";
        EXPECT_EQ(Access::decodePath(manager), "B2 ");
        EXPECT_EQ(Access::directory(manager), good);
        EXPECT_EQ(manager.config().chunkMs, 1120);
        EXPECT_EQ(Access::hStateData(manager), hState);
    }
}

// Here the folder passes the file checks and the failure comes later, while graphs are being
// loaded, so some of the new set may already exist. None of it may reach the manager.
TEST_F(MultilingualLoading, FailedReloadKeepsTheOldSetWhole) {
    Graphs graphs;
    graphs.encoder(true);
    graphs.graph("decoder_joint_argmax");
    graphs.batched(std::vector<std::int64_t>{1, 4, 640});
    const fs::path first = temp / "first";
    makeFolder(first, {"encoder", "decoder_joint_argmax", "joint_noencproj_batched"});
    Manager manager;
    manager.loadModels(first);
    // Moves the prompt from the default 101 to 7, so the later check can tell a kept choice from a
    // reset one.
    manager.setLanguage("fr");
    const void* hState = Access::hStateData(manager);

    // A broken decoder in the second folder: the load stops there.
    auto broken = ml::FakeModelBackend::registerLoadFailure("decoder.mlmodelc", "corrupt graph");
    const fs::path second = temp / "second";
    makeFolder(second, {"encoder", "decoder", "decoder_joint"}, 560);
    try {
        manager.loadModels(second);
        ADD_FAILURE() << "load succeeded";
    } catch (const ml::MLModelError& error) {
        const std::string message = error.what();
        // The backend's own error type comes through here, not ASRError, and its text must carry
        // both the bundle path and the cause.
        EXPECT_NE(message.find((second / "decoder.mlmodelc").string()), std::string::npos) << message;
        EXPECT_NE(message.find("corrupt graph"), std::string::npos) << message;
    }
    EXPECT_EQ(Access::decodePath(manager), "B2 batched ");
    EXPECT_EQ(Access::k(manager), 4);
    EXPECT_TRUE(Access::stateful(manager));
    EXPECT_EQ(Access::directory(manager), first);
    EXPECT_EQ(manager.config().chunkMs, 1120);
    EXPECT_EQ(manager.promptId(), 7) << "the prompt chosen after the first load stays";
    EXPECT_EQ(Access::hStateData(manager), hState);
    EXPECT_TRUE(Access::batchedOptions(manager));
}

// The counterpart of the failed reload: the second folder lacks the argmax graph, the batched
// joint and the stateful encoder, so anything left over from the first would show in the checks.
TEST_F(MultilingualLoading, ReloadReplacesTheWholeSetWithNothingOfTheEarlierFolder) {
    const fs::path first = temp / "first";
    makeFolder(first, {"encoder", "decoder_joint_argmax", "joint_noencproj_batched"});
    const fs::path second = temp / "second";
    makeFolder(second, {"encoder", "decoder_joint"}, 560);
    Manager manager;
    {
        // Scoped so that its registrations are gone before the second set registers an encoder
        // under the same bundle name. The manager still holds the first models after the block, so
        // nothing may run them before the next load replaces them.
        Graphs graphs;
        graphs.encoder(true);
        graphs.graph("decoder_joint_argmax");
        graphs.batched(std::vector<std::int64_t>{1, 4, 640});
        manager.loadModels(first);
        // Without this the prompt would be 101 before and after, and the last prompt check would
        // prove nothing.
        manager.setLanguage("fr");
    }
    Graphs graphs;
    graphs.encoder(false);
    graphs.graph("decoder_joint");
    manager.loadModels(second);
    // The earlier argmax graph would have kept B1 from being looked for.
    EXPECT_EQ(Access::decodePath(manager), "B1 ");
    EXPECT_EQ(Access::k(manager), 8);
    EXPECT_FALSE(Access::stateful(manager));
    EXPECT_FALSE(Access::batchedOptions(manager));
    EXPECT_EQ(Access::directory(manager), second);
    EXPECT_EQ(manager.config().chunkMs, 560);
    EXPECT_EQ(manager.promptId(), 101) << "the load starts from the default prompt";
    // The counts come from the second Graphs object, so they cover the reload's warm-up alone.
    EXPECT_EQ(graphs.calls, (std::map<std::string, int>{{"encoder", 1}, {"decoder_joint", 1}}));
}

// Covers two separate rules: a graph that throws during warm-up does not fail the load or stop the
// graphs after it, and warm-up does nothing at all when a buffer it needs is absent.
TEST_F(MultilingualLoading, WarmupFailuresAreDroppedAndTheGuardRunsNothing) {
    const fs::path dir = temp / "dir";
    makeFolder(dir, {"encoder", "decoder", "joint", "joint_noencproj_batched"});
    Graphs graphs;
    graphs.encoder(false);
    graphs.graph("decoder");
    graphs.graph("joint");
    graphs.batched(std::vector<std::int64_t>{1, 2, 640});
    // Both graphs throw when run, not when loaded, so the load itself gets as far as warm-up.
    graphs.failing = {"encoder", "decoder"};
    Manager manager;
    EXPECT_NO_THROW(manager.loadModels(dir));
    // The joint still runs after the decoder failed, and the batched pass after both.
    EXPECT_EQ(graphs.calls, (std::map<std::string, int>{{"encoder", 1}, {"decoder", 1}, {"joint", 1}, {"joint_noencproj_batched", 1}}));
    EXPECT_TRUE(log->has("Model warm-up complete"));
    EXPECT_TRUE(log->has("Nemotron multilingual models loaded successfully"));

    // Counts and lines from the load are cleared first, so whatever appears afterwards comes from
    // the direct warm-up call.
    graphs.calls.clear();
    log->lines.clear();
    Access::dropHState(manager);
    Access::warmup(manager);
    EXPECT_TRUE(graphs.calls.empty());
    // The completion line is missing on the early exit, while it was written above even though two
    // graphs had failed; it means the pass ran to its end, not that the graphs succeeded.
    EXPECT_FALSE(log->has("Model warm-up complete"));
}

}  // namespace StreamingNemotronMultilingualLoadingTests
