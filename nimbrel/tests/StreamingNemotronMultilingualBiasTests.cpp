/*
 * Checks how a multilingual recogniser gets from a step graph that returns only the chosen token
 * to one that returns scores, which it needs to favour the terms of a custom vocabulary. Scripted
 * graphs give fixed scores, so the decoded text shows directly whether a boost was applied. A
 * typical test builds a model folder, loads it, sets terms and decodes one chunk, then compares
 * the text, the graphs called, the number of graph loads and the log lines. Terms may be set
 * before or after loading, and both orders have to end in the same state. Graphs must be
 * registered with the fake backend before the manager loads them.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include "nimbrel/tests/support/ScriptedModels.hpp"

#include <fstream>
#include <map>
#include <mutex>
#include <set>

namespace nimbrel {

// Reads the custom vocabulary state a call left in the recogniser.
struct StreamingNemotronMultilingualBiasTestAccess {
    using Manager = StreamingNemotronMultilingualAsrManager;
    // Null when no bias is in force. The manager keeps ownership, so the pointer is only good
    // until the bias is next rebuilt or cleared.
    static NemotronVocabularyBias* bias(Manager& m) { return m.vocabulary_.bias.get(); }
    static const std::vector<NemotronBiasTerm>& terms(const Manager& m) { return m.vocabulary_.terms; }
    // The graph and its prediction options are separate optionals; the tests check that loading
    // the graph late also fills the options, and that a failed load leaves both empty.
    static bool logitsGraph(const Manager& m) { return m.models_.decoderJoint.has_value(); }
    static bool logitsGraphOptions(const Manager& m) { return m.models_.decoderJointPredictionOptions.has_value(); }
};

}  // namespace nimbrel

namespace StreamingNemotronMultilingualBiasTests {

using nimbrel::AppLogger;
using nimbrel::ASRError;
using nimbrel::NemotronBiasTerm;
using Access = nimbrel::StreamingNemotronMultilingualBiasTestAccess;
using Manager = nimbrel::StreamingNemotronMultilingualAsrManager;
namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;
using ml::MLMultiArray;
using DT = ml::MLMultiArrayDataType;
// The system log's types: warnings and errors both arrive as `error`; the
// console mirror's tag tells them apart.
using Level = AppLogger::LogType;

// Scored ids 0..5: "▁the", "▁gran", "dal", "<fr>", "▁cat", blank; the
// tokenizer also has a piece for id 6, beyond the joint's vocabulary.
constexpr std::int64_t V = 6;
// Same as blank_idx in the metadata that makeFolder writes. With vocab_size 5 the pieces are ids 0
// to 4, and the blank brings the number of scores to V = 6.
constexpr int blank = 5;
// Comes to 17920 samples. makeFolder's metadata states no chunk length, so this figure has to
// agree with the one the manager uses by itself.
constexpr std::int64_t chunkSamples = 112 * 160;

// These texts are compared in full, so rewording a message in the manager means changing it here
// as well.
const std::string loadedLine =
    "Loaded decoder_joint for custom vocabulary — the fused-argmax (B2) path exposes no logits, so biased decoding uses B1";
const std::string activeLine =
    "Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax (decoder_joint_argmax) asset so "
    "emissions can be biased";
const std::string disabledLine =
    "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax (decoder_joint_argmax) asset is loaded. "
    "Vocabulary biasing is DISABLED. Ship the decoder_joint_noencproj or decoder_joint asset to enable it.";
const std::string noTermsLine = "Custom vocabulary: no usable terms after length/weight guards";

// Every line with its level.
class LevelLog : public AppLogger::SystemLog {
public:
    // Accepts each type, so the logger's minimum level, which SetUp lowers to debug, is the filter
    // left to think about.
    bool isEnabled(AppLogger::LogType) const override { return true; }
    // Keeps the type and the message and drops the two leading strings.
    void write(const std::string&, const std::string&, AppLogger::LogType type, const std::string& message) override {
        std::lock_guard lock(mutex);
        lines.emplace_back(type, message);
    }
    // The lines that start with "Custom vocabulary" or "Loaded decoder_joint for", in order.
    std::vector<std::pair<Level, std::string>> vocabularyLines() const {
        // Builds a copy under the lock, so the caller can compare it while other lines are still
        // being written.
        std::lock_guard lock(mutex);
        std::vector<std::pair<Level, std::string>> found;
        for (const auto& line : lines)
            if (line.second.starts_with("Custom vocabulary") || line.second.starts_with("Loaded decoder_joint for")) found.push_back(line);
        return found;
    }
    void clear() {
        std::lock_guard lock(mutex);
        lines.clear();
    }
    // Mutable because vocabularyLines is const and still has to lock.
    mutable std::mutex mutex;
    std::vector<std::pair<Level, std::string>> lines;
};

float first(const ml::MLFeatureProvider& in, const std::string& name) {
    const auto value = in.featureValue(name);
    // An absent input or one that is not an array counts as 0, which the scripts read as "no token
    // emitted yet".
    if (!value || !value->multiArrayValue()) return 0;
    return static_cast<float>(value->multiArrayValue()->value(std::int64_t{0}));
}

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// caller goes on.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// Scripted graphs under the exported names. Every step graph returns
// h_out = h_in + 1, so h counts the tokens emitted since the last reset.
// The scores are the same on every layout: blank 10, and 6 on the piece the
// term "Grandal" needs next ("▁gran" first, then "dal"), so only a boost of
// more than 4 spells the term; the argmax graph returns the plain choice.
class MultilingualBias : public ::testing::Test {
protected:
    void SetUp() override {
        AppLogger::setSystemLog(log);
        // The minimum level is shared by the whole process, so the old one is remembered and
        // restored in TearDown.
        previousLevel = AppLogger::minimumLevel();
        AppLogger::setMinimumLevel(AppLogger::Level::debug);
    }
    void TearDown() override {
        AppLogger::setSystemLog(nullptr);
        AppLogger::setMinimumLevel(previousLevel);
    }

    // `count` is the number of tokens emitted so far. With the default boost of 4.5, "▁gran"
    // reaches 6 + 4.5 = 10.5 at count 0 and beats the blank's 10; "dal" does the same at count 1.
    // From count 2 on no piece is raised, the blank wins and the text stays "grandal".
    static MLMultiArray logits(int count) {
        MLMultiArray scores({1, 1, 1, V}, DT::float32);
        scores.setValue(std::int64_t{blank}, 10.0);
        if (count == 0) scores.setValue(std::int64_t{1}, 6.0);
        if (count == 1) scores.setValue(std::int64_t{2}, 6.0);
        return scores;
    }

    static void addState(ml::MLDictionaryFeatureProvider& out, const ml::MLFeatureProvider& in) {
        MLMultiArray h({1, 1, 2}, DT::float32);
        // The graphs keep no memory of their own, so the count travels through the decoder state.
        // It goes up on each call, blank steps included, and so equals the emitted tokens only if
        // the caller keeps the new state after a real token and drops it after a blank.
        h.setValue(std::int64_t{0}, first(in, "h_in") + 1);
        out.set("h_out", ml::MLFeatureValue(h));
        out.set("c_out", ml::MLFeatureValue(MLMultiArray({1, 1, 2}, DT::float32)));
    }

    void registerGraph(const std::string& stem, std::function<ml::MLDictionaryFeatureProvider(const ml::MLFeatureProvider&)> run) {
        ml::FakeModel model;
        // Logits of a fixed shape, so the graph gets a preallocated backing.
        if (stem == "joint" || (stem.starts_with("decoder_joint") && stem != "decoder_joint_argmax")) {
            // The argmax graph is left out because it returns "token_id" and has no logits to
            // describe.
            model.description.outputDescriptionsByName["logits"] = nimbrel::testsupport::arrayFeature("logits", {1, 1, 1, V});
        }
        // The lambda holds a pointer to the fixture so it can add to `calls`, so a registered
        // graph must not run after the fixture is gone.
        model.predict = [this, stem, run](const ml::MLFeatureProvider& in, ml::MLState*) {
            calls.push_back(stem);
            return run(in);
        };
        // The registered name equals the bundle folder's name in makeFolder, which is how an empty
        // folder gets a working graph.
        registrations.push_back(ml::FakeModelBackend::registerModel(stem + ".mlmodelc", std::move(model)));
    }

    // Registers the graphs of `stems` (and the encoder) with the backend.
    void registerGraphs(const std::set<std::string>& stems) {
        registerGraph("encoder", [](const ml::MLFeatureProvider&) {
            ml::MLDictionaryFeatureProvider out;
            // Four matches encoder_dim, and the last dimension gives two frames to decode. The
            // values do not matter, since no step graph reads them.
            out.set("encoded", ml::MLFeatureValue(MLMultiArray({1, 4, 2}, DT::float32)));
            return out;
        });
        for (const std::string& stem : stems) {
            if (stem == "decoder") {
                registerGraph(stem, [](const ml::MLFeatureProvider& in) {
                    ml::MLDictionaryFeatureProvider out;
                    MLMultiArray decoderOut({1, 2, 1}, DT::float32);
                    // In the split layout the joint never sees h_in, so the decoder passes the
                    // count on as the first value of its output, and the joint reads it back from
                    // its "decoder" input. The state itself is returned by the decoder alone.
                    decoderOut.setValue(std::int64_t{0}, first(in, "h_in"));
                    out.set("decoder_out", ml::MLFeatureValue(decoderOut));
                    addState(out, in);
                    return out;
                });
            } else if (stem == "joint") {
                registerGraph(stem, [](const ml::MLFeatureProvider& in) {
                    ml::MLDictionaryFeatureProvider out;
                    out.set("logits", ml::MLFeatureValue(logits(static_cast<int>(first(in, "decoder")))));
                    return out;
                });
            } else if (stem == "decoder_joint_argmax") {
                registerGraph(stem, [](const ml::MLFeatureProvider& in) {
                    ml::MLDictionaryFeatureProvider out;
                    const MLMultiArray scores = logits(static_cast<int>(first(in, "h_in")));
                    // Picks the highest score, the lower id on a tie. The blank's 10 beats 6 at
                    // each count, so this graph returns 5 every time and a decode through it gives
                    // empty text.
                    std::int64_t best = 0;
                    for (std::int64_t v = 1; v < V; ++v)
                        if (scores.value(v) > scores.value(best)) best = v;
                    MLMultiArray id({1}, DT::int32);
                    id.setValue(std::int64_t{0}, static_cast<double>(best));
                    out.set("token_id", ml::MLFeatureValue(id));
                    addState(out, in);
                    return out;
                });
            } else {
                // decoder_joint, decoder_joint_noencproj: logits.
                registerGraph(stem, [](const ml::MLFeatureProvider& in) {
                    ml::MLDictionaryFeatureProvider out;
                    // The two single-graph layouts share this script, so a difference between them
                    // in a test comes from the manager's choice and not from the scores.
                    out.set("logits", ml::MLFeatureValue(logits(static_cast<int>(first(in, "h_in")))));
                    addState(out, in);
                    return out;
                });
            }
        }
    }

    // A model folder: metadata, tokenizer and an empty bundle folder per stem.
    fs::path makeFolder(const std::string& name, const std::vector<std::string>& stems) {
        const fs::path folder = dir / name;
        fs::create_directories(folder);
        // The cache shapes, the language tag id and the blank here must fit the scripts above:
        // decoder_hidden 2 goes with the {1, 1, 2} states, and id 3 is the "<fr>" piece.
        writeText(folder / "metadata.json",
                  R"({"vocab_size":5,"blank_idx":5,"encoder_dim":4,"decoder_hidden":2,"decoder_layers":1,)"
                  R"("cache_channel_shape":[1,1,2],"cache_time_shape":[1,1,2],"prompt_dictionary":{"auto":101},"lang_tag_token_ids":[3]})");
        writeText(folder / "tokenizer.json", R"({"0":"▁the","1":"▁gran","2":"dal","3":"<fr>","4":"▁cat","5":"<blank>","6":"▁grandal"})");
        fs::create_directories(folder / "encoder.mlmodelc");
        // The bundles are empty folders: they make a graph count as present, while its behaviour
        // comes from the registration. A stem can thus be in the folder and still fail to load.
        for (const auto& stem : stems) fs::create_directories(folder / (stem + ".mlmodelc"));
        return folder;
    }

    // One chunk of a new stream; the text and the graphs that scored it.
    std::string decodeOnce() {
        // Resetting returns the state to zero, so the scripts begin again at count 0. Clearing
        // `calls` limits graphsUsed to this decode.
        manager.reset();
        calls.clear();
        // Silence will do, because the scripted encoder ignores its input.
        manager.process(std::vector<float>(chunkSamples, 0.0f));
        return manager.finish();
    }
    // A set drops order and repeats, leaving only which graphs took part.
    std::set<std::string> graphsUsed() const { return {calls.begin(), calls.end()}; }

    // Leaves the weight unset, so the default boost applies, and gives no alternative spellings.
    static std::vector<NemotronBiasTerm> grandal() { return {{"Grandal", std::nullopt, std::nullopt}}; }

    orvanta::testing::TempDir dir;
    std::shared_ptr<LevelLog> log = std::make_shared<LevelLog>();
    AppLogger::Level previousLevel = AppLogger::Level::info;
    std::vector<ml::FakeModelBackend::Registration> registrations;
    std::vector<std::string> calls;
    // Declared last and so destroyed first, while the registrations and `calls`, which its graphs
    // use, are still there.
    Manager manager;
};

TEST_F(MultilingualBias, TermsSetAfterLoadingLoadTheLogitsGraphAndTheNextDecodeSpellsTheTerm) {
    registerGraphs({"decoder_joint_argmax", "decoder_joint"});
    const fs::path folder = makeFolder("b2", {"decoder_joint_argmax", "decoder_joint"});
    // Load counts run on across tests, so each check measures the rise from a figure taken
    // beforehand.
    const int logitsLoads = ml::FakeModelBackend::loadCount("decoder_joint.mlmodelc");
    manager.loadModels(folder);
    // B2 is preferred at loading: the logits graph is only loaded for a vocabulary.
    EXPECT_FALSE(Access::logitsGraph(manager));
    EXPECT_EQ(decodeOnce(), "");
    EXPECT_EQ(graphsUsed(), (std::set<std::string>{"encoder", "decoder_joint_argmax"}));

    log->clear();
    manager.setCustomVocabulary(grandal());
    // ASSERT and not EXPECT: the checks that follow make no sense without a bias.
    ASSERT_NE(Access::bias(manager), nullptr);
    EXPECT_TRUE(Access::logitsGraph(manager));
    EXPECT_TRUE(Access::logitsGraphOptions(manager)) << "the graph loaded late gets its output backings too";
    EXPECT_EQ(ml::FakeModelBackend::loadCount("decoder_joint.mlmodelc"), logitsLoads + 1);
    EXPECT_EQ(log->vocabularyLines(), (std::vector<std::pair<Level, std::string>>{{Level::info, loadedLine}, {Level::info, activeLine}}));

    EXPECT_EQ(decodeOnce(), "grandal");
    // The argmax graph is absent from the set, so the switch is complete and no step of the biased
    // decode went through it.
    EXPECT_EQ(graphsUsed(), (std::set<std::string>{"encoder", "decoder_joint"}));
    // Each stream starts matching afresh.
    EXPECT_EQ(decodeOnce(), "grandal");

    // Cleared: no bias, back on the argmax graph; the logits graph stays loaded.
    manager.setCustomVocabulary({});
    // Clearing removes the bias at once, without another load. That the graph stays in memory is
    // what lets the next set of terms skip the load count.
    EXPECT_EQ(Access::bias(manager), nullptr);
    EXPECT_TRUE(Access::logitsGraph(manager));
    EXPECT_EQ(decodeOnce(), "");
    EXPECT_EQ(graphsUsed(), (std::set<std::string>{"encoder", "decoder_joint_argmax"}));

    // Set again: the loaded graph is reused, not loaded a second time.
    manager.setCustomVocabulary(grandal());
    EXPECT_EQ(ml::FakeModelBackend::loadCount("decoder_joint.mlmodelc"), logitsLoads + 1);
    EXPECT_EQ(decodeOnce(), "grandal");
}

TEST_F(MultilingualBias, TermsSetBeforeLoadingTakeEffectAtLoad) {
    registerGraphs({"decoder_joint_argmax", "decoder_joint"});
    // No tokenizer yet: kept quietly, no bias.
    manager.setCustomVocabulary(grandal());
    // The terms are stored even though they cannot be turned into pieces without a tokenizer;
    // loadModels below applies them with no further call.
    EXPECT_EQ(Access::terms(manager), grandal());
    EXPECT_EQ(Access::bias(manager), nullptr);
    EXPECT_TRUE(log->vocabularyLines().empty());

    manager.loadModels(makeFolder("b2", {"decoder_joint_argmax", "decoder_joint"}));
    ASSERT_NE(Access::bias(manager), nullptr);
    EXPECT_TRUE(Access::logitsGraph(manager));
    // Same two lines in the same order as when terms are set after loading, so both orders report
    // alike.
    EXPECT_EQ(log->vocabularyLines(), (std::vector<std::pair<Level, std::string>>{{Level::info, loadedLine}, {Level::info, activeLine}}));
    EXPECT_EQ(decodeOnce(), "grandal");
}

TEST_F(MultilingualBias, RebuildChoosesItsGraphAndReportsOnEveryFolderLayout) {
    struct Case {
        std::string name;
        std::set<std::string> graphs;     // registered and in the folder
        std::vector<NemotronBiasTerm> terms;
        bool bias;
        // Whether setting the terms loads decoder_joint as an extra. It is false where that graph
        // was already loaded with the folder.
        bool loadsLogitsGraph;
        std::vector<std::pair<Level, std::string>> lines;
    };
    // The limit is strict: weights 10.0 and 6.5 are over 6.0 and are counted, while "The" at
    // exactly 6.0 keeps its weight, hence "2 term(s)" for three terms.
    const std::string weightLine =
        "Custom vocabulary: 2 term(s) with weight > 6.0 use the 4.5 default instead (a weight that large is a CTC rescoring value, not "
        "a per-token logit bonus)";
    // The rows without a usable term show the guards: "ok" has two letters, a weight of 0 gives no
    // boost, and "a b" is refused as well, while the three-letter "Cat" and "The" pass above. In
    // the last row the logits graph is loaded before the terms are sifted, so the load is reported
    // although no bias comes of it.
    const std::vector<Case> cases{
        {"argmax alone", {"decoder_joint_argmax"}, grandal(), false, false, {{Level::error, disabledLine}}},
        // The bare pair has logits: no extra graph, even with decoder_joint in the folder.
        {"argmax and bare pair", {"decoder_joint_argmax", "decoder", "joint", "decoder_joint"}, grandal(), true, false,
         {{Level::info, activeLine}}},
        {"without projection", {"decoder_joint_noencproj"}, grandal(), true, false, {}},
        {"logits graph", {"decoder_joint"}, grandal(), true, false, {}},
        {"oversized weights",
         {"decoder_joint"},
         {{"Grandal", 10.0f, std::nullopt}, {"Cat", 6.5f, std::nullopt}, {"The", 6.0f, std::nullopt}},
         true,
         false,
         {{Level::error, weightLine}}},
        {"no usable term",
         {"decoder_joint"},
         {{"ok", std::nullopt, std::nullopt}, {"Grandal", 0.0f, std::nullopt}, {"a b", std::nullopt, std::nullopt}},
         false,
         false,
         {{Level::error, noTermsLine}}},
        {"no usable term on the argmax graph",
         {"decoder_joint_argmax", "decoder_joint"},
         {{"ok", std::nullopt, std::nullopt}},
         false,
         true,
         {{Level::info, loadedLine}, {Level::error, noTermsLine}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the graphs of the previous case before registering the next ones, so that a layout
        // is not helped by a graph it does not list.
        registrations.clear();
        registerGraphs(c.graphs);
        Manager fresh;
        fresh.loadModels(makeFolder(c.name, {c.graphs.begin(), c.graphs.end()}));
        // Taken after loadModels, because layouts with decoder_joint and no argmax graph load it
        // there. Only loads caused by setting the terms are counted.
        const int logitsLoads = ml::FakeModelBackend::loadCount("decoder_joint.mlmodelc");
        log->clear();
        fresh.setCustomVocabulary(c.terms);
        EXPECT_EQ(Access::bias(fresh) != nullptr, c.bias);
        EXPECT_EQ(ml::FakeModelBackend::loadCount("decoder_joint.mlmodelc") - logitsLoads, c.loadsLogitsGraph ? 1 : 0);
        EXPECT_EQ(log->vocabularyLines(), c.lines);
        // Each rebuild reports again.
        log->clear();
        fresh.setCustomVocabulary(c.terms);
        // On the second call the graph is already loaded, so its "Loaded" line is missing. The
        // last case goes from 2 lines to 1; a case with one warning keeps it.
        EXPECT_EQ(log->vocabularyLines().size(), c.lines.size() - (c.loadsLogitsGraph ? 1 : 0));
    }
}

TEST_F(MultilingualBias, OversizedWeightsBoostByTheDefaultAndSpecialTokensOutsideTheVocabularyAreNotPieces) {
    registerGraphs({"decoder_joint"});
    manager.loadModels(makeFolder("b1", {"decoder_joint"}));
    manager.setCustomVocabulary({{"Grandal", 10.0f, std::nullopt}, {"Cat", 2.0f, std::vector<std::string>{"Kat"}}});
    nimbrel::NemotronVocabularyBias* bias = Access::bias(manager);
    ASSERT_NE(bias, nullptr);
    // Three entries from two terms: the alternative spelling "Kat" gets an entry of its own, after
    // "Grandal" and "Cat".
    ASSERT_EQ(bias->entries().size(), 3u);
    // The weight 10.0 is above the 6.0 limit and is replaced by 4.5, while 2.0 is within it and is
    // used as given.
    EXPECT_FLOAT_EQ(bias->entries()[0].boost, 4.5f);
    EXPECT_FLOAT_EQ(bias->entries()[1].boost, 2.0f);
    // Spellings are lowercased and get the word-start mark U+2581, the form in which the tokenizer
    // writes its pieces.
    EXPECT_EQ(bias->entries()[2].pieceForm, U"\u2581kat");
    // Only ids below vocab_size are pieces: id 6 is not, though it spells the whole term.
    EXPECT_TRUE(bias->pieceById().contains(4));
    EXPECT_FALSE(bias->pieceById().contains(6));
    EXPECT_FALSE(bias->pieceById().contains(blank));
    EXPECT_EQ(decodeOnce(), "grandal");
}

TEST_F(MultilingualBias, AFailingLogitsGraphLoadLeavesDecodingAsItWasAndALaterSetRetries) {
    registerGraphs({"decoder_joint_argmax"});
    // Kept in a variable so that the failure stays registered while the manager tries to load the
    // graph. The folder contains the bundle, so this is a load that fails and not a missing file.
    auto failure = ml::FakeModelBackend::registerLoadFailure("decoder_joint.mlmodelc", "graph unreadable");
    const fs::path folder = makeFolder("b2", {"decoder_joint_argmax", "decoder_joint"});
    manager.loadModels(folder);
    log->clear();

    ::testing::internal::CaptureStderr();
    // A failed extra graph is not passed to the caller as an exception: the recogniser still works
    // without a bias, so the trouble is only logged.
    EXPECT_NO_THROW(manager.setCustomVocabulary(grandal()));
    const std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("[WARN] [Nimbrel.NemotronMultilingualStreaming] Custom vocabulary: failed to load decoder_joint from "),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("[ERROR] [Nimbrel.NemotronMultilingualStreaming] " + disabledLine), std::string::npos) << console;
    EXPECT_EQ(Access::bias(manager), nullptr);
    // Neither the graph nor its options may be left half set, or a later rebuild could take the
    // graph for loaded.
    EXPECT_FALSE(Access::logitsGraph(manager));
    EXPECT_FALSE(Access::logitsGraphOptions(manager));
    const auto lines = log->vocabularyLines();
    // The cause comes first and the consequence second: the load failure, then the line saying
    // that biasing is disabled.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, Level::error);
    EXPECT_TRUE(lines[0].second.starts_with("Custom vocabulary: failed to load decoder_joint from " + folder.string() + ": "))
        << lines[0].second;
    EXPECT_NE(lines[0].second.find("graph unreadable"), std::string::npos) << lines[0].second;
    EXPECT_EQ(lines[1], std::make_pair(Level::error, disabledLine));
    EXPECT_EQ(Access::terms(manager), grandal()) << "the terms are kept for a later rebuild";

    // Decoding goes on, unbiased, on the argmax graph.
    EXPECT_EQ(decodeOnce(), "");
    EXPECT_EQ(graphsUsed(), (std::set<std::string>{"encoder", "decoder_joint_argmax"}));

    // Once the graph loads, setting the terms again biases.
    registerGraphs({"decoder_joint"});
    // No folder is given again, so the manager has to remember where it loaded from in order to
    // retry.
    manager.setCustomVocabulary(grandal());
    ASSERT_NE(Access::bias(manager), nullptr);
    EXPECT_EQ(decodeOnce(), "grandal");
}

TEST_F(MultilingualBias, AFailedFolderLoadKeepsTheBiasAndTheGraphLoadedForIt) {
    registerGraphs({"decoder_joint_argmax", "decoder_joint"});
    manager.loadModels(makeFolder("good", {"decoder_joint_argmax", "decoder_joint"}));
    manager.setCustomVocabulary(grandal());
    ASSERT_NE(Access::bias(manager), nullptr);

    const fs::path broken = makeFolder("broken", {"decoder_joint_argmax", "decoder_joint"});
    // The graphs in this folder are fine, so the load gets as far as the tokenizer problem with
    // new models possibly in hand. None of them may replace the old set.
    fs::remove(broken / "tokenizer.json");
    EXPECT_ANY_THROW(manager.loadModels(broken));
    EXPECT_NE(Access::bias(manager), nullptr);
    EXPECT_TRUE(Access::logitsGraph(manager));
    // Checking the text as well shows that the old tokenizer, graphs and bias still fit together,
    // not just that the pointers survived.
    EXPECT_EQ(decodeOnce(), "grandal");
}

TEST_F(MultilingualBias, ASharedSetNeverTakesTheLogitsGraphOfAnEarlierFolder) {
    registerGraphs({"decoder_joint_argmax", "decoder_joint"});
    manager.setCustomVocabulary(grandal());
    manager.loadModels(makeFolder("own", {"decoder_joint_argmax", "decoder_joint"}));
    ASSERT_TRUE(Access::logitsGraph(manager));
    // Taken after the first folder has loaded the graph, so an equal count later means the shared
    // set caused no load.
    const int logitsLoads = ml::FakeModelBackend::loadCount("decoder_joint.mlmodelc");

    // A set with only the argmax graph: the earlier folder's decoder_joint does not belong to it.
    const auto shared = Manager::preloadShared(makeFolder("shared", {"decoder_joint_argmax"}));
    log->clear();
    manager.loadFromShared(shared);
    // The manager must forget the earlier folder when it takes a shared set. Otherwise it would
    // load that folder's decoder_joint and score the new encoder's output with a graph from
    // another model.
    EXPECT_EQ(ml::FakeModelBackend::loadCount("decoder_joint.mlmodelc"), logitsLoads);
    EXPECT_FALSE(Access::logitsGraph(manager));
    EXPECT_EQ(Access::bias(manager), nullptr);
    // The terms set at the start are still held, so the shared load rebuilds the bias by itself
    // and reports why it cannot.
    EXPECT_EQ(log->vocabularyLines(), (std::vector<std::pair<Level, std::string>>{{Level::error, disabledLine}}));
    EXPECT_EQ(decodeOnce(), "");
}

TEST_F(MultilingualBias, SettingTermsFromInsideADecodeIsRefusedAndChangesNothing) {
    registerGraphs({"decoder_joint"});
    manager.loadModels(makeFolder("b1", {"decoder_joint"}));
    manager.setCustomVocabulary(grandal());
    // Kept to compare addresses afterwards: the same pointer means the bias was neither cleared
    // nor rebuilt.
    const nimbrel::NemotronVocabularyBias* bias = Access::bias(manager);
    std::string refusal;
    // The callback runs while process is still decoding, so the nested call arrives in the middle
    // of a decode. Catching the error inside the callback lets that decode go on to its end.
    manager.setPartialCallback([&](const std::string&) {
        try {
            manager.setCustomVocabulary({});
        } catch (const ASRError& error) {
            refusal = error.what();
        }
    });
    EXPECT_EQ(decodeOnce(), "grandal");
    // `refusal` starts empty, so this check also fails if the callback never ran or the nested
    // call was accepted.
    EXPECT_NE(refusal.find("A decode is already running on this recogniser"), std::string::npos) << refusal;
    EXPECT_EQ(Access::terms(manager), grandal());
    EXPECT_EQ(Access::bias(manager), bias);
}

}  // namespace StreamingNemotronMultilingualBiasTests
