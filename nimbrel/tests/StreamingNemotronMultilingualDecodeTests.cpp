/*
 * Exercises the two token loops of the streaming multilingual chunk decoder, the frame-by-frame
 * one and the windowed speculative one, against fake graphs whose answers are scripted. A test
 * installs a choice of graph layouts, scripts a token per graph, frame and emitted-token count,
 * and runs a chunk into a staged state. Results are read from that state, from a log of graph
 * evaluations and from the manager. Until the staged state is committed, the manager's transcript
 * and recurrent state must stay as they were, which the failure tests depend on. Fakes read the
 * script and the fault switches when they are evaluated, so a test can change behaviour in the
 * middle of a chunk.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace nimbrel {

// Installs graphs and buffers the way the loaders would, and runs the decode paths.
struct StreamingNemotronMultilingualDecodeTestAccess {
    using Manager = StreamingNemotronMultilingualAsrManager;
    using Model = std::optional<orvanta::platform::ml::MLModel>;
    using Array = orvanta::platform::ml::MLMultiArray;
    using State = NemotronMultilingualChunkDecodeState;

    // An empty optional means the layout is absent, and the decoder must then choose among the
    // others.
    struct Graphs {
        Model decoder, joint, decoderJoint, decoderJointArgmax, decoderJointNoEncProj, jointNoEncProjBatched;
    };
    // Replaces the config, tokenizer and all six graphs, and puts the recurrent state back to the
    // start of a stream. The bias, transcript, window size, counters and reusable buffers are not
    // touched, so a test that installs several layouts in turn has to reset those itself where
    // they matter.
    static void install(Manager& m, const NemotronMultilingualStreamingConfig& config,
                        std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer, Graphs graphs) {
        m.models_.config = config;
        m.models_.tokenizer = std::move(tokenizer);
        m.models_.decoder = std::move(graphs.decoder);
        m.models_.joint = std::move(graphs.joint);
        m.models_.decoderJoint = std::move(graphs.decoderJoint);
        m.models_.decoderJointArgmax = std::move(graphs.decoderJointArgmax);
        m.models_.decoderJointNoEncProj = std::move(graphs.decoderJointNoEncProj);
        m.models_.jointNoEncProjBatched = std::move(graphs.jointNoEncProjBatched);
        // h and c get separate arrays of shape {layers, 1, hidden}. The fakes keep their token
        // count in element 0 of h, so a fresh install makes the script's count start at 0 again.
        Array h({config.decoderLayers, 1, config.decoderHidden}, orvanta::platform::ml::MLMultiArrayDataType::float32);
        m.decoderState_.hState = h;
        m.decoderState_.cState = Array({config.decoderLayers, 1, config.decoderHidden}, orvanta::platform::ml::MLMultiArrayDataType::float32);
        // With no token emitted yet, the blank id stands in as the previous token fed to the first
        // evaluation.
        m.decoderState_.lastToken = static_cast<std::int32_t>(config.blankIdx);
    }
    // The manager takes ownership. Replacing the bias also discards the text that the previous one
    // had observed.
    static void setBias(Manager& m, std::unique_ptr<NemotronVocabularyBias> bias) { m.vocabulary_.bias = std::move(bias); }
    static NemotronVocabularyBias* bias(Manager& m) { return m.vocabulary_.bias.get(); }
    // The accessors below hand out references, so a test can plant a buffer or value before a run
    // and read afterwards what the run left there.
    static std::optional<Array>& tokenInputBuf(Manager& m) { return m.decoderState_.tokenInputBuf; }
    static std::optional<Array>& tokenLenBuf(Manager& m) { return m.decoderState_.tokenLenBuf; }
    static std::optional<Array>& encoderStepBuf(Manager& m) { return m.decoderState_.encoderStepBuf; }
    static std::optional<Array>& encoderProjStepBuf(Manager& m) { return m.decoderState_.encoderProjStepBuf; }
    static std::optional<Array>& batchBuf(Manager& m) { return m.decoderState_.encProjBatchReusable; }
    // Number of frames scored by one batched joint evaluation; the tests use 4 and 8, and check
    // that values below 1 are refused.
    static std::int64_t& windowSize(Manager& m) { return m.models_.jointNoEncProjBatchedK; }
    // Added to the frame index within a chunk to place a token on the stream: base 100 and local
    // frame 3 give absolute frame 103.
    static std::int64_t& frameBase(Manager& m) { return m.transcript_.absoluteFrameBase; }
    static std::vector<std::int64_t>& ids(Manager& m) { return m.transcript_.accumulatedTokenIds; }
    static std::vector<TokenTiming>& timings(Manager& m) { return m.transcript_.accumulatedTokenTimings; }
    static std::optional<std::string>& language(Manager& m) { return m.transcript_.firstDetectedLanguage; }
    static std::int32_t lastToken(const Manager& m) { return m.decoderState_.lastToken; }
    // Reads element 0 of the committed h, which under the fakes is the number of tokens committed
    // since the last install.
    static float h0(const Manager& m) { return static_cast<float>(m.decoderState_.hState->value(std::int64_t{0})); }
    // Order is windows run, windows that were all blank, windows that hit a token. The counters
    // keep growing over the life of the manager, so a test that loops has to compare differences.
    static std::array<std::int64_t, 3> counters(const Manager& m) {
        return {m.stats_.specWindowsTotal, m.stats_.specWindowsAllBlank, m.stats_.specWindowsHitNonBlank};
    }

    // Builds a new decoder for each call around the manager's own members. The bias pointer is
    // fetched at that moment, so a bias installed between two calls is picked up by the next one.
    static NemotronMultilingualChunkDecoder decoder(Manager& m) {
        return NemotronMultilingualChunkDecoder(m.models_, m.decoderState_, m.transcript_, m.vocabulary_.bias.get(), m.stats_);
    }
    static State begin(Manager& m) { return decoder(m).begin(); }
    static void frames(Manager& m, State& s, const Array& encoded, const std::optional<Array>& proj) { decoder(m).decodeFrames(s, encoded, proj); }
    static void speculative(Manager& m, State& s, const Array& encoded, const Array& proj) {
        decoder(m).runSpeculativeBlankDecodeV2(s, encoded, proj);
    }
    // Moves the staged tokens, timings and recurrent state into the manager. A state that is
    // simply dropped instead leaves no trace in the transcript.
    static void commit(Manager& m, State&& s) { decoder(m).commit(std::move(s)); }
    static std::optional<std::string> piece(std::int64_t id, const NemotronMultilingualTokenizer* t) { return NemotronMultilingualChunkDecoder::tokenizerPiece(id, t); }
};

}  // namespace nimbrel

namespace StreamingNemotronMultilingualDecodeTests {

using nimbrel::ASRError;
using Access = nimbrel::StreamingNemotronMultilingualDecodeTestAccess;
using Manager = nimbrel::StreamingNemotronMultilingualAsrManager;
namespace ml = orvanta::platform::ml;
using ml::MLMultiArray;
using DT = ml::MLMultiArrayDataType;

constexpr std::int64_t V = 6;      // ids 0..5, blank 5
constexpr std::int64_t blank = 5;
constexpr std::int64_t D = 4;      // encoder width
// The decoder refuses projections 320 or 641 wide, so the fakes and the test tensors have to agree
// with it on this width.
constexpr std::int64_t P = 640;    // projection width
constexpr std::int64_t H = 2;      // decoder hidden

nimbrel::NemotronMultilingualStreamingConfig smallConfig() {
    nimbrel::NemotronMultilingualStreamingConfig c;
    // The configured size leaves out the blank: ids 0 to 4 are counted here, and blank id 5 brings
    // a logits row to V = 6 scores.
    c.vocabSize = V - 1;
    c.blankIdx = blank;
    c.encoderDim = D;
    c.decoderHidden = H;
    c.decoderLayers = 1;
    // Ids 3 and 4 are the language tags "<fr>" and "<en>" of the test vocabulary, so they are
    // decoded as tokens but get no timing.
    c.langTagTokenIds = {3, 4};
    return c;
}

// One graph evaluation as a fake saw it: which graph, on which frame (-1 when
// the graph sees no frame), after how many emitted tokens (h carries the count),
// with which input token.
struct Call {
    // Label under which the fake logs itself. The bare joint logs "joint" here but asks the script
    // under the name "bare".
    std::string graph;
    int frame = 0;
    int count = 0;
    // Set to -1 by the joint and batched fakes, which receive no token input.
    int token = 0;
};

// The message of a processingFailed error (empty for another case).
std::string failure(const ASRError& e) {
    // get_if yields null when the error holds another alternative, so a wrong kind of error shows
    // up as an empty message in the comparison instead of a crash.
    const auto* failed = std::get_if<ASRError::ProcessingFailed>(&e.kind());
    return failed ? failed->message : std::string();
}

// Element 0 is enough to identify a frame or a count because the fakes and helpers put the value
// there. The input must exist and be an array, since both lookups are dereferenced directly.
float first(const ml::MLFeatureProvider& in, const std::string& name) {
    return static_cast<float>(in.featureValue(name)->multiArrayValue()->value(std::int64_t{0}));
}

// Scripted graphs of every layout. Frames of "encoded" and "encoder_proj"
// hold frame + 1 in every channel (0 marks a padded batch row); each
// evaluation returns h_out = h_in + 1, so h counts the emitted tokens; the
// script picks the token of (graph, frame, count).
class MultilingualDecode : public ::testing::Test {
protected:
    using Script = std::function<int(const std::string& graph, int frame, int count)>;

    // Registers one fake per graph, whatever the test goes on to install. The lambdas capture the
    // fixture and read script, drop and alterLogits at evaluation time, so setting those members
    // after SetUp still takes effect.
    void SetUp() override {
        {
            // The inner scope closes the stream, so the vocabulary is fully written before the
            // tokenizer opens the file.
            std::ofstream vocab(dir.path() / "vocab.json");
            // Id 2 is left out on purpose of the map, which gives the tests a token that has no
            // piece.
            vocab << R"({"0":"▁hello","1":"▁world","3":"<fr>","4":"<en>","5":"<blank>"})";
        }
        tokenizer = std::make_shared<nimbrel::NemotronMultilingualTokenizer>(dir.path() / "vocab.json", std::set<std::int64_t>{3, 4});
        graphs.decoder = fake("dec_decoder", [this](const ml::MLFeatureProvider& in) {
            // h_in carries the count. It equals the number of emitted tokens only because the
            // decoder keeps h_out after a token and discards it after a blank; a loop that also
            // kept it after blanks would shift every count the scripts test for.
            const int count = static_cast<int>(first(in, "h_in"));
            calls.push_back({"decoder", -1, count, static_cast<int>(first(in, "token"))});
            ml::MLDictionaryFeatureProvider out;
            if (drop != "decoder") {
                MLMultiArray decoderOut({1, H, 2}, DT::float32);
                // Hands the count on to the joint, which has no h input. Only element 0 is
                // written, so the joint sees the right count only if the decoder passes that step
                // of the output along.
                decoderOut.setValue(std::int64_t{0}, count);
                out.set("decoder_out", ml::MLFeatureValue(decoderOut));
            }
            addState(out, in, "decoder");
            return out;
        });
        graphs.joint = fake("dec_joint", [this](const ml::MLFeatureProvider& in) {
            // Undoes the frame + 1 encoding of the helpers: value 1 is frame 0.
            const int frame = static_cast<int>(first(in, "encoder")) - 1;
            const int count = static_cast<int>(first(in, "decoder"));
            calls.push_back({"joint", frame, count, -1});
            ml::MLDictionaryFeatureProvider out;
            if (drop != "joint") out.set("logits", ml::MLFeatureValue(oneHot(script("bare", frame, count))));
            return out;
        });
        graphs.decoderJoint = fused("dec_b1", "B1", "encoder", "logits");
        graphs.decoderJointArgmax = fused("dec_b2", "B2", "encoder", "token_id");
        graphs.decoderJointNoEncProj = fused("dec_b3", "B3", "encoder_proj", "logits");
        graphs.jointNoEncProjBatched = fake("dec_batched", [this](const ml::MLFeatureProvider& in) {
            const MLMultiArray batch = *in.featureValue("encoder_proj")->multiArrayValue();
            const int count = static_cast<int>(first(in, "decoder"));
            // The row count comes from the tensor itself, so it shows the window size the decoder
            // really used, padding included.
            const std::int64_t rows = batch.shape()[1];
            MLMultiArray logits({1, rows, 1, V}, halfLogits ? DT::float16 : DT::float32);
            std::vector<int> frames;
            for (std::int64_t r = 0; r < rows; ++r) {
                // Row r starts at r * P, so its first channel identifies the frame: value 9 is
                // frame 8, and an untouched zero row gives -1.
                const int frame = static_cast<int>(batch.value(r * P)) - 1;
                frames.push_back(frame);
                // A padded row scores as blank without consulting the script, so a script sees
                // only real frames. All rows share one count because the window is scored with a
                // single decoder output.
                const MLMultiArray row = oneHot(frame < 0 ? static_cast<int>(blank) : script("batched", frame, count));
                for (std::int64_t v = 0; v < V; ++v) logits.setValue(r * V + v, row.value(v));
            }
            // Recorded before alterLogits runs, so a hook that looks at batchRows.size() already
            // sees the current evaluation counted.
            batchRows.push_back(frames);
            calls.push_back({"batched", frames[0], count, -1});
            ml::MLDictionaryFeatureProvider out;
            if (alterLogits) logits = alterLogits(logits);
            if (drop != "batched") out.set("logits", ml::MLFeatureValue(logits));
            return out;
        });
    }

    // Registers the behaviour under a model file name and loads it back through the ordinary model
    // interface. The registration is stored in the fixture so that it lasts as long as the models
    // do. The prediction's state argument is ignored, since the recurrent state travels through
    // h_in and h_out.
    std::optional<ml::MLModel> fake(const std::string& name, std::function<ml::MLDictionaryFeatureProvider(const ml::MLFeatureProvider&)> run) {
        ml::FakeModel model;
        model.predict = [run](const ml::MLFeatureProvider& in, ml::MLState*) { return run(in); };
        registrations.push_back(ml::FakeModelBackend::registerModel(name + ".mlmodelc", model));
        return ml::MLModel::load(name + ".mlmodelc");
    }

    // Builds a graph that does the decoder and joint steps in one evaluation. The frame input is
    // "encoder" or "encoder_proj", and the result is either a row of logits or a finished token
    // id, which is what decides whether a bias can act on it.
    std::optional<ml::MLModel> fused(const std::string& name, const std::string& label, const std::string& frameInput,
                                     const std::string& tokenOutput) {
        return fake(name, [this, label, frameInput, tokenOutput](const ml::MLFeatureProvider& in) {
            const int frame = static_cast<int>(first(in, frameInput)) - 1;
            const int count = static_cast<int>(first(in, "h_in"));
            calls.push_back({label, frame, count, static_cast<int>(first(in, "token"))});
            // The script runs before drop is tested, so a script that sets drop makes this same
            // evaluation lose its output.
            const int token = script(label, frame, count);
            ml::MLDictionaryFeatureProvider out;
            if (drop != label + ":" + tokenOutput) {
                if (tokenOutput == "token_id") {
                    MLMultiArray id({1}, DT::int32);
                    id.setValue(std::int64_t{0}, token);
                    out.set("token_id", ml::MLFeatureValue(id));
                } else {
                    out.set("logits", ml::MLFeatureValue(oneHot(token)));
                }
            }
            addState(out, in, label);
            return out;
        });
    }

    // Adds the recurrent outputs, with h one higher than it came in. Either can be withheld by a
    // key such as "B1:h_out" or "decoder:c_out".
    void addState(ml::MLDictionaryFeatureProvider& out, const ml::MLFeatureProvider& in, const std::string& label) {
        MLMultiArray h({1, 1, H}, DT::float32);
        h.setValue(std::int64_t{0}, first(in, "h_in") + 1);
        if (drop != label + ":h_out") out.set("h_out", ml::MLFeatureValue(h));
        if (drop != label + ":c_out") out.set("c_out", ml::MLFeatureValue(MLMultiArray({1, 1, H}, DT::float32)));
    }

    // Score 10 on the token (and on the blank too when ties are asked for).
    MLMultiArray oneHot(int token) const {
        MLMultiArray logits({1, 1, 1, V}, DT::float32);
        logits.setValue(std::int64_t{token}, 10.0);
        if (tieWithBlank) logits.setValue(blank, 10.0);
        // Written last, so an entry here replaces a score set above it. With the blank scripted
        // and {0: 6}, the row is 6 for id 0, 10 for id 5.
        for (const auto& [id, value] : extraLogits) logits.setValue(std::int64_t{id}, value);
        return logits;
    }

    // Channels come before frames, so channel d of frame t sits at d * frames + t. With 2 frames,
    // channel 3 of frame 1 is element 7 and holds 2.
    static MLMultiArray encoded(std::int64_t frames) {
        MLMultiArray e({1, D, frames}, DT::float32);
        for (std::int64_t d = 0; d < D; ++d)
            for (std::int64_t t = 0; t < frames; ++t) e.setValue(d * frames + t, static_cast<double>(t + 1));
        return e;
    }
    // Frames come before channels here, the reverse of encoded(), so frame t occupies a contiguous
    // run starting at t * width. Type and width can be varied to build projections the decoder
    // must refuse.
    static MLMultiArray projection(std::int64_t frames, DT type = DT::float32, std::int64_t width = P) {
        MLMultiArray e({1, frames, width}, type);
        for (std::int64_t t = 0; t < frames; ++t)
            for (std::int64_t c = 0; c < width; ++c) e.setValue(t * width + c, static_cast<double>(t + 1));
        return e;
    }

    // Installs only the named layouts ("B1", "B2", "B3", "bare", "batched").
    void use(std::set<std::string> layouts) {
        Access::Graphs g;
        // The speculative loop runs the bare decoder once per window, so "batched" needs it too.
        // The joint comes with it, which means {"batched"} alone still has a bare pair to drain
        // hit frames with.
        if (layouts.contains("bare") || layouts.contains("batched")) {
            g.decoder = graphs.decoder;
            g.joint = graphs.joint;
        }
        if (layouts.contains("B1")) g.decoderJoint = graphs.decoderJoint;
        if (layouts.contains("B2")) g.decoderJointArgmax = graphs.decoderJointArgmax;
        if (layouts.contains("B3")) g.decoderJointNoEncProj = graphs.decoderJointNoEncProj;
        if (layouts.contains("batched")) g.jointNoEncProjBatched = graphs.jointNoEncProjBatched;
        // The graphs are copied out of the fixture, so use() can be called repeatedly. Each call
        // also returns the recurrent state to zero tokens.
        Access::install(manager, smallConfig(), tokenizer, g);
    }

    void useBias() {
        // The pieces keep the tokenizer's word marker, while the phrase to boost is given as plain
        // "hello".
        std::unordered_map<int, std::string> pieces{{0, "▁hello"}, {1, "▁world"}, {3, "<fr>"}, {5, "<blank>"}};
        Access::setBias(manager, nimbrel::NemotronVocabularyBias::make({{"hello", std::nullopt, std::nullopt}}, pieces));
        ASSERT_NE(Access::bias(manager), nullptr);
    }

    std::vector<std::string> graphsCalled() const {
        std::vector<std::string> names;
        for (const Call& c : calls) names.push_back(c.graph);
        return names;
    }

    // Runs one chunk through the frame loop and returns it uncommitted. Two calls without a commit
    // in between therefore start from the same token and count.
    Access::State decodeFrames(std::int64_t frames, bool withProjection = false) {
        Access::State s = Access::begin(manager);
        std::optional<MLMultiArray> proj;
        if (withProjection) proj = projection(frames);
        Access::frames(manager, s, encoded(frames), proj);
        return s;
    }

    orvanta::testing::TempDir dir;
    std::shared_ptr<const nimbrel::NemotronMultilingualTokenizer> tokenizer;
    std::vector<ml::FakeModelBackend::Registration> registrations;
    Access::Graphs graphs;
    Manager manager;
    // Blank everywhere unless a test says otherwise, so a test that leaves it alone emits tokens
    // only through extraLogits and a bias.
    Script script = [](const std::string&, int, int) { return static_cast<int>(blank); };
    std::vector<Call> calls;
    // Frame index of each row, one entry per batched evaluation, with -1 for padding.
    std::vector<std::vector<int>> batchRows;
    // Names the one output to withhold: "decoder", "joint" or "batched" for the main output of
    // those graphs, "label:output" for the outputs of fused graphs and for recurrent state. Empty
    // withholds nothing.
    std::string drop;
    bool halfLogits = false;
    bool tieWithBlank = false;
    std::map<int, float> extraLogits;
    // Reshapes or retypes what the batched joint returns.
    std::function<MLMultiArray(const MLMultiArray&)> alterLogits;
};

// ---- Frame loop ----

TEST_F(MultilingualDecode, FrameCarriesAtMostTenTokensOnEveryLayout) {
    for (const std::string& layout : std::vector<std::string>{"B1", "B2", "B3", "bare"}) {
        SCOPED_TRACE(layout);
        calls.clear();
        use({layout});
        // Ignores the count, so frame 0 would yield tokens without end. Only the per-frame limit
        // of ten moves the loop on to frame 1.
        script = [](const std::string&, int frame, int) { return frame == 0 ? 0 : static_cast<int>(blank); };
        const Access::State s = decodeFrames(2, layout == "B3");
        EXPECT_EQ(s.newTokens, std::vector<std::int64_t>(10, 0));
        ASSERT_EQ(s.timings.size(), 10u);
        EXPECT_DOUBLE_EQ(s.timings.back().startTime, 0.0);
        // Ten evaluations on frame 0 (no eleventh), then one blank on frame 1 after the tenth token.
        const std::string scored = layout == "bare" ? "joint" : layout;
        std::vector<std::pair<int, int>> seen;
        for (const Call& c : calls)
            if (c.graph == scored) seen.emplace_back(c.frame, c.count);
        ASSERT_EQ(seen.size(), 11u);
        EXPECT_EQ(seen[9], std::make_pair(0, 9));
        EXPECT_EQ(seen[10], std::make_pair(1, 10));
        // The closing blank changes neither the last token nor h. The eleventh evaluation returned
        // h = 11, and the staged value stays at 10.
        EXPECT_EQ(s.token, 0);
        EXPECT_FLOAT_EQ(static_cast<float>(s.h.value(std::int64_t{0})), 10.0f);
    }
}

// Without a bias the order is B3, B2, B1, then the bare pair, with B3 requiring a projection. With
// a bias B2 drops behind B1 and the bare pair, because it returns a finished id and offers no
// scores to boost; it still runs when nothing else is installed.
TEST_F(MultilingualDecode, LayoutChoiceFollowsPreferenceAndBias) {
    struct Row {
        std::set<std::string> layouts;
        bool bias;
        bool projection;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {{"B1", "B2", "B3", "bare"}, false, true, {"B3"}},
        {{"B1", "B3"}, false, false, {"B1"}},  // no "encoder_proj": B3 cannot run
        {{"B1", "B2", "bare"}, false, false, {"B2"}},
        {{"B1", "B2", "bare"}, true, false, {"B1"}},
        {{"B2", "bare"}, true, false, {"decoder", "joint"}},
        {{"B2"}, true, false, {"B2"}},
        {{"B1", "bare"}, false, false, {"B1"}},
        {{"bare"}, true, false, {"decoder", "joint"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.layouts) + (row.bias ? " bias" : ""));
        calls.clear();
        use(row.layouts);
        if (row.bias) useBias();
        decodeFrames(1, row.projection);
        EXPECT_EQ(graphsCalled(), row.expected);
    }
    use({});
    EXPECT_THROW(
        {
            try {
                // The message is compared here and the error rethrown, so the outer macro still
                // checks that it was thrown.
                decodeFrames(1);
            } catch (const ASRError& e) {
                EXPECT_EQ(failure(e), "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
                throw;
            }
        },
        ASRError);
}

TEST_F(MultilingualDecode, BiasChangesTheChoiceOnLogitLayoutsOnlyAndObservesEveryToken) {
    // The blank scores 10 and "▁hello" 6: boosted by 4.5 it wins.
    extraLogits = {{0, 6.0f}};
    use({"B1", "B2"});
    useBias();
    // The script answers blank, so the token comes from the boost alone: 6 + 4.5 = 10.5 beats 10.
    // Only the first token is asserted, because the same scores are offered again on the following
    // steps.
    Access::State s = decodeFrames(1);
    ASSERT_FALSE(s.newTokens.empty());
    EXPECT_EQ(s.newTokens.front(), 0);
    EXPECT_EQ(graphsCalled().front(), "B1");
    EXPECT_EQ(Access::bias(manager)->tail(), U"\u2581hello");

    // Only B2 with a bias: the id comes from the graph untouched, yet it is observed.
    calls.clear();
    use({"B2"});
    // A fresh bias starts with nothing observed, so the tail checked below can only come from this
    // B2 run.
    useBias();
    script = [](const std::string&, int frame, int count) { return frame == 0 && count == 0 ? 1 : static_cast<int>(blank); };
    s = decodeFrames(1);
    EXPECT_EQ(s.newTokens, std::vector<std::int64_t>{1});
    EXPECT_EQ(Access::bias(manager)->tail(), U"\u2581world");
}

TEST_F(MultilingualDecode, LanguageTagsGetNoTimingAndTheFirstLanguageIsKept) {
    use({"B1"});
    // <fr> then ▁hello on frame 0, <en> on frame 1.
    script = [](const std::string&, int frame, int count) {
        if (frame == 0 && count == 0) return 3;
        if (frame == 0 && count == 1) return 0;
        if (frame == 1 && count == 2) return 4;
        return static_cast<int>(blank);
    };
    // Both tags are emitted and fed back like ordinary tokens, which is why <en> is scripted at
    // count 2 and h ends at 3. Only ▁hello gets a timing, and the chunk reports its first tag,
    // "fr".
    Access::State s = decodeFrames(2);
    EXPECT_EQ(s.newTokens, (std::vector<std::int64_t>{3, 0, 4}));
    ASSERT_EQ(s.timings.size(), 1u);
    EXPECT_EQ(s.timings[0].tokenId, 0);
    EXPECT_EQ(s.detectedLanguage, "fr");
    EXPECT_EQ(s.token, 4);

    Access::commit(manager, std::move(s));
    EXPECT_EQ(Access::language(manager), "fr");
    EXPECT_EQ(Access::ids(manager), (std::vector<std::int64_t>{3, 0, 4}));
    EXPECT_EQ(Access::lastToken(manager), 4);
    EXPECT_FLOAT_EQ(Access::h0(manager), 3.0f);

    // A later chunk's different tag leaves the recorded language alone.
    calls.clear();
    // The commit carried three tokens over, so this chunk starts at count 3 rather than 0. A
    // script keyed on count 0 would not fire here.
    script = [](const std::string&, int frame, int count) { return frame == 0 && count == 3 ? 4 : static_cast<int>(blank); };
    s = decodeFrames(1);
    // The staged state reports the language of its own chunk; it is the commit that refuses to
    // overwrite one already recorded.
    EXPECT_EQ(s.detectedLanguage, "en");
    Access::commit(manager, std::move(s));
    EXPECT_EQ(Access::language(manager), "fr");

    // This lookup strips the word marker ("hello"), whereas a timing keeps it ("▁hello"). An id
    // without a piece and a null tokenizer both give no value.
    EXPECT_EQ(Access::piece(3, tokenizer.get()), "<fr>");
    EXPECT_EQ(Access::piece(0, tokenizer.get()), "hello");
    EXPECT_EQ(Access::piece(2, tokenizer.get()), std::nullopt);
    EXPECT_EQ(Access::piece(0, nullptr), std::nullopt);
}

TEST_F(MultilingualDecode, TimingsLieOnTheStreamTimeLine) {
    use({"B1"});
    Access::frameBase(manager) = 100;
    // ▁hello on frame 3, then id 2 (no piece) on frame 4.
    script = [](const std::string&, int frame, int count) {
        if (frame == 3 && count == 0) return 0;
        if (frame == 4 && count == 1) return 2;
        return static_cast<int>(blank);
    };
    const Access::State s = decodeFrames(5);
    ASSERT_EQ(s.timings.size(), 2u);
    EXPECT_EQ(s.timings[0].token, "▁hello");
    EXPECT_EQ(s.timings[0].tokenId, 0);
    // Absolute frame 100 + 3 = 103, at 0.08 s per frame, starts at 8.24 s, and the token lasts one
    // frame, to 8.32 s.
    EXPECT_DOUBLE_EQ(s.timings[0].startTime, 103 * 0.08);
    EXPECT_NEAR(s.timings[0].startTime, 8.24, 1e-9);
    EXPECT_NEAR(s.timings[0].endTime, 8.32, 1e-9);
    EXPECT_FLOAT_EQ(s.timings[0].confidence, 1.0f);
    // A token without a piece is still timed, with empty text, so timings stay in step with the
    // ordinary tokens.
    EXPECT_EQ(s.timings[1].token, "");
    EXPECT_NEAR(s.timings[1].startTime, 8.32, 1e-9);
}

TEST_F(MultilingualDecode, TokenBuffersAreReusedUnlessDisabled) {
    use({"B1", "bare"});
    Access::tokenInputBuf(manager) = MLMultiArray({1, 1}, DT::int32);
    // 77 lies outside the test ids 0 to 5, so finding it again proves that the run did not write
    // to the buffer.
    Access::tokenInputBuf(manager)->setValue(std::int64_t{0}, 77);
    Access::tokenLenBuf(manager) = MLMultiArray({1}, DT::int32);
    Access::tokenLenBuf(manager)->setValue(std::int64_t{0}, 1);
    Access::encoderStepBuf(manager) = MLMultiArray({1, D, 1}, DT::float32);
    script = [](const std::string&, int frame, int count) { return frame == 0 && count == 0 ? 1 : static_cast<int>(blank); };
    // Setting the variable to "0" disables reuse as well, so it is not read as an on/off value.
    for (const std::optional<std::string>& value : {std::optional<std::string>("0"), std::optional<std::string>("")}) {
        orvanta::testing::ScopedEnv env("NIMBREL_DISABLE_TOKEN_PREALLOC", value);
        calls.clear();
        decodeFrames(2);
        EXPECT_EQ(Access::tokenInputBuf(manager)->value(std::int64_t{0}), 77) << "the buffer stays untouched";
        // Frame 0 emits token 1, frame 0 is asked again with token 1 and gives blank, then frame 1
        // gives blank: three evaluations. The chunk is not committed, so each pass of the loop
        // repeats them exactly.
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[1].token, 1);
        EXPECT_EQ(calls[2].frame, 1);
    }
    orvanta::testing::ScopedEnv env("NIMBREL_DISABLE_TOKEN_PREALLOC", std::nullopt);
    calls.clear();
    decodeFrames(2);
    // The reusable buffers are scratch space outside the staged state, so token 1 remains in this
    // one although nothing was committed.
    EXPECT_EQ(Access::tokenInputBuf(manager)->value(std::int64_t{0}), 1);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].token, 1);
    EXPECT_EQ(calls[2].frame, 1) << "the reusable encoder step moved to frame 1";
}

struct MissingOutput {
    std::set<std::string> layouts;
    bool projection;
    // Key put into the fixture's drop member, in the form the fakes compare against.
    std::string drop;
    std::string message;
};

TEST_F(MultilingualDecode, MissingOutputsNameTheGraph) {
    const std::vector<MissingOutput> rows = {
        {{"B3"}, true, "B3:logits", "B3+B1 fused decoder_joint_noencproj failed"},
        {{"B3"}, true, "B3:c_out", "B3+B1 fused decoder_joint_noencproj failed"},
        {{"B2"}, false, "B2:token_id", "Triple-fused decoder_joint_argmax failed"},
        {{"B2"}, false, "B2:h_out", "Triple-fused decoder_joint_argmax failed"},
        {{"B1"}, false, "B1:logits", "Fused decoder_joint failed"},
        {{"B1"}, false, "B1:h_out", "Fused decoder_joint failed"},
        {{"bare"}, false, "decoder", "Decoder failed"},
        {{"bare"}, false, "decoder:h_out", "Decoder failed"},
        {{"bare"}, false, "joint", "Joint failed"},
    };
    // The script stays at blank, where h and c would be discarded anyway, and a missing state
    // output is still an error. The decoder has to check for the outputs before it acts on the
    // token.
    for (const MissingOutput& row : rows) {
        SCOPED_TRACE(row.drop);
        use(row.layouts);
        drop = row.drop;
        try {
            decodeFrames(1, row.projection);
            ADD_FAILURE() << "no error";
        } catch (const ASRError& e) {
            EXPECT_EQ(failure(e), row.message);
        }
    }
}

TEST_F(MultilingualDecode, AFailedChunkLeavesTheCommittedStateUntouched) {
    use({"B1"});
    Access::frameBase(manager) = 7;
    Access::ids(manager) = {1};
    Access::timings(manager) = {nimbrel::TokenTiming{"▁world", 1, 0.0, 0.08, 1.0f}};
    const std::int32_t tokenBefore = Access::lastToken(manager);
    // Tokens on frames 0 and 1, then the graph loses its logits on frame 2.
    script = [this](const std::string&, int frame, int count) {
        // Takes effect within the same evaluation, since the fake consults the script before it
        // attaches its logits.
        if (frame == 2) drop = "B1:logits";
        // Matching count to frame gives exactly one token on frame 0 and one on frame 1: after the
        // first token the count is 1, so frame 0 turns blank.
        return frame < 2 && count == frame ? 0 : static_cast<int>(blank);
    };
    Access::State s = Access::begin(manager);
    EXPECT_THROW(Access::frames(manager, s, encoded(4), std::nullopt), ASRError);
    EXPECT_EQ(s.newTokens.size(), 2u);  // staged only, and dropped by the pipeline
    EXPECT_EQ(Access::ids(manager), std::vector<std::int64_t>{1});
    EXPECT_EQ(Access::timings(manager).size(), 1u);
    EXPECT_EQ(Access::lastToken(manager), tokenBefore);
    EXPECT_FLOAT_EQ(Access::h0(manager), 0.0f);
    EXPECT_EQ(Access::frameBase(manager), 7);

    // Offered again, the chunk decodes from the same state: no duplicate.
    drop.clear();
    script = [](const std::string&, int frame, int count) { return frame < 2 && count == frame ? 0 : static_cast<int>(blank); };
    // Starting again from the committed state puts the count back at 0. Reusing the failed state
    // would keep its two staged tokens and emit them twice.
    s = Access::begin(manager);
    Access::frames(manager, s, encoded(4), std::nullopt);
    Access::commit(manager, std::move(s));
    EXPECT_EQ(Access::ids(manager), (std::vector<std::int64_t>{1, 0, 0}));
    EXPECT_EQ(Access::timings(manager).size(), 3u);
    // The second new token is on local frame 1, and the base of 7 makes that absolute frame 8.
    EXPECT_NEAR(Access::timings(manager)[2].startTime, 8 * 0.08, 1e-9);
}

// ---- Speculative blank decoding ----

class MultilingualSpeculative : public MultilingualDecode {
protected:
    // Counterpart of decodeFrames() for the window loop. It takes the projection as mandatory,
    // since the batched joint scores projected frames, while encoded serves drain layouts that
    // read "encoder".
    Access::State speculate(std::int64_t frames, DT projType = DT::float32) {
        Access::State s = Access::begin(manager);
        Access::speculative(manager, s, encoded(frames), projection(frames, projType));
        return s;
    }
    // First frame of each window in order of evaluation. Entries from earlier runs count too
    // unless batchRows is cleared.
    std::vector<int> windowStarts() const {
        std::vector<int> starts;
        for (const auto& rows : batchRows) starts.push_back(rows[0]);
        return starts;
    }
};

TEST_F(MultilingualSpeculative, AllBlankChunkPassesOverWindows) {
    use({"batched", "B1"});
    Access::windowSize(manager) = 4;
    const Access::State s = speculate(10);
    // Ten frames in windows of four take three rounds, and each round runs the decoder once and
    // the batched joint once.
    EXPECT_EQ(graphsCalled(), (std::vector<std::string>{"decoder", "batched", "decoder", "batched", "decoder", "batched"}));
    EXPECT_EQ(windowStarts(), (std::vector<int>{0, 4, 8}));
    EXPECT_EQ(batchRows[2], (std::vector<int>{8, 9, -1, -1})) << "rows past the end are zeros";
    EXPECT_EQ(Access::counters(manager), (std::array<std::int64_t, 3>{3, 3, 0}));
    EXPECT_TRUE(s.newTokens.empty());
    EXPECT_EQ(s.token, blank);
    // The decoder returned h = 1 for each window, and an all-blank window throws it away, so the
    // state ends where it began.
    EXPECT_FLOAT_EQ(static_cast<float>(s.h.value(std::int64_t{0})), 0.0f);
    ASSERT_TRUE(Access::batchBuf(manager));
    EXPECT_EQ(Access::batchBuf(manager)->shape(), (std::vector<std::int64_t>{1, 4, 640}));

    // No frames: nothing runs, but a changed K still replaces the batch tensor.
    calls.clear();
    // The tensor is resized before the frame loop is entered, which is why a chunk without frames
    // still shows the new shape.
    Access::windowSize(manager) = 8;
    EXPECT_TRUE(speculate(0).newTokens.empty());
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(Access::batchBuf(manager)->shape(), (std::vector<std::int64_t>{1, 8, 640}));
    EXPECT_EQ(Access::counters(manager), (std::array<std::int64_t, 3>{3, 3, 0}));
}

TEST_F(MultilingualSpeculative, HitDrainsItsFrameAndTheNextWindowFollowsIt) {
    for (const DT type : {DT::float32, DT::float16}) {
        SCOPED_TRACE(ml::name(type));
        calls.clear();
        batchRows.clear();
        // A float16 projection also feeds the B3 drain, converted.
        const std::string drainLayout = type == DT::float16 ? "B3" : "B1";
        use({"batched", drainLayout});
        Access::windowSize(manager) = 4;
        Access::frameBase(manager) = 0;
        halfLogits = type == DT::float16;
        // The manager and its counters outlive the loop pass, so the second type is measured
        // against what the first left behind.
        const auto before = Access::counters(manager);
        script = [](const std::string&, int frame, int count) { return frame == 2 && count == 0 ? 1 : static_cast<int>(blank); };
        const Access::State s = speculate(10, type);
        // The hit on row 2 gives up the rest of the first window, so frame 3 is scored again with
        // the new token. Windows cover 0-3, 3-6 and 7-9 plus one padded row.
        EXPECT_EQ(windowStarts(), (std::vector<int>{0, 3, 7}));
        EXPECT_EQ(batchRows[2], (std::vector<int>{7, 8, 9, -1}));
        EXPECT_EQ(graphsCalled(),
                  (std::vector<std::string>{"decoder", "batched", drainLayout, "decoder", "batched", "decoder", "batched"}));
        EXPECT_EQ(calls[2].frame, 2);  // the drain runs on the hit frame with the window's state
        EXPECT_EQ(calls[2].count, 1);
        EXPECT_EQ(calls[3].token, 1);  // the next window decodes after the emitted token
        const auto after = Access::counters(manager);
        EXPECT_EQ(after[0] - before[0], 3);
        EXPECT_EQ(after[1] - before[1], 2);
        EXPECT_EQ(after[2] - before[2], 1);
        // The window itself supplies this token; the drain only asks frame 2 for more, gets a
        // blank and adds nothing.
        EXPECT_EQ(s.newTokens, std::vector<std::int64_t>{1});
        ASSERT_EQ(s.timings.size(), 1u);
        EXPECT_NEAR(s.timings[0].startTime, 0.16, 1e-9);
        EXPECT_EQ(s.token, 1);
        EXPECT_FLOAT_EQ(static_cast<float>(s.h.value(std::int64_t{0})), 1.0f);
    }
}

TEST_F(MultilingualSpeculative, WindowAndDrainShareTheTenTokenLimit) {
    for (const std::string& drainLayout : std::vector<std::string>{"B1", "B2", "B3", "bare"}) {
        SCOPED_TRACE(drainLayout);
        calls.clear();
        batchRows.clear();
        use({"batched", drainLayout});
        Access::windowSize(manager) = 4;
        // Frame 1 yields a token whatever the state; the last frame too.
        script = [](const std::string&, int frame, int) { return frame == 1 || frame == 5 ? 0 : static_cast<int>(blank); };
        // The window at 0 hits frame 1, and the next one, covering 2 to 5, hits frame 5 in its
        // last row. Each hit gives one token from the window and nine from the drain, so 2 * 10 =
        // 20, and the loop ends after frame 5.
        const Access::State s = speculate(6);
        EXPECT_EQ(s.newTokens.size(), 20u);
        int drainSteps = 0;
        const std::string scored = drainLayout == "bare" ? "joint" : drainLayout;
        for (const Call& c : calls)
            if (c.graph == scored && c.frame == 1) ++drainSteps;
        EXPECT_EQ(drainSteps, 9);
        EXPECT_EQ(windowStarts(), (std::vector<int>{0, 2}));
        ASSERT_EQ(s.timings.size(), 20u);
        // The first ten tokens belong to frame 1 (0.08 s), the other ten to frame 5 (5 * 0.08 =
        // 0.40 s).
        EXPECT_NEAR(s.timings[9].startTime, 0.08, 1e-9);
        EXPECT_NEAR(s.timings[10].startTime, 0.40, 1e-9);
    }
}

TEST_F(MultilingualSpeculative, RowChoiceBreaksTiesLowAndTakesBoosts) {
    use({"batched", "B1"});
    Access::windowSize(manager) = 4;
    // Token 1 ties with the blank on frame 2: the lower id wins.
    tieWithBlank = true;
    // Restricted to the batched graph so that the drain answers a plain blank. If B1 tied as well,
    // the drain would emit further tokens on frame 2.
    script = [](const std::string& graph, int frame, int) { return graph == "batched" && frame == 2 ? 1 : static_cast<int>(blank); };
    // Row choice has to agree for float32 and float16 logits. The last pass leaves halfLogits set,
    // so the bias cases below score float16 rows; 5.5, 5.75 and 10 are exact in that type, which
    // keeps the tie a true tie.
    for (const bool half : {false, true}) {
        halfLogits = half;
        EXPECT_EQ(speculate(4).newTokens, std::vector<std::int64_t>{1});
    }
    tieWithBlank = false;

    // With a bias, a candidate strictly above the blank's score wins a row;
    // one that only ties it, or lies outside the row, does not.
    useBias();
    script = [](const std::string&, int, int) { return static_cast<int>(blank); };
    extraLogits = {{0, 5.5f}};  // 5.5 + 4.5 = 10: a tie with the blank
    EXPECT_TRUE(speculate(4).newTokens.empty());
    // 5.75 + 4.5 = 10.25 is strictly above the blank's 10. Unlike the unbiased tie above, equality
    // is not enough here, although id 0 is lower than the blank.
    extraLogits = {{0, 5.75f}};
    // Keeps what the run writes to stderr out of the test output; the captured text is not
    // examined.
    testing::internal::CaptureStderr();
    const Access::State s = speculate(4);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(s.newTokens.empty());
    EXPECT_EQ(s.newTokens.front(), 0);
    EXPECT_NEAR(s.timings.front().startTime, 0.0, 1e-9);
}

TEST_F(MultilingualSpeculative, FailuresNameTheStage) {
    struct Row {
        std::string layout;
        std::string drop;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"B1", "decoder", "Speculative decoder failed"},
        {"B1", "decoder:c_out", "Speculative decoder failed"},
        {"B1", "batched", "Speculative joint_noencproj_batched failed"},
        {"B3", "B3:logits", "Drain B3+B1 failed"},
        {"B2", "B2:token_id", "Drain B2 failed"},
        {"B1", "B1:h_out", "Drain B1 failed"},
        {"bare", "joint", "Drain joint failed"},
    };
    // The script puts a token on frame 0 so that the window hits and the drain is reached. Rows
    // that drop "decoder" or "batched" outputs fail earlier, in the window stage, hence the
    // different messages.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.drop);
        use({"batched", row.layout});
        drop = row.drop;
        script = [](const std::string&, int frame, int count) { return frame == 0 && count == 0 ? 1 : static_cast<int>(blank); };
        try {
            speculate(3);
            ADD_FAILURE() << "no error";
        } catch (const ASRError& e) {
            EXPECT_EQ(failure(e), row.message);
        }
    }
    // The drain's own bare decoder, after the window decoder went through.
    use({"batched"});
    drop.clear();
    script = [this](const std::string& graph, int frame, int count) {
        // Window and drain use the same decoder fake, so a fixed drop would already fail the
        // window. Setting it while the batched joint runs lets the window's decoder pass and hits
        // the drain's call.
        if (graph == "batched") drop = "decoder";
        return frame == 0 && count == 0 ? 1 : static_cast<int>(blank);
    };
    try {
        speculate(3);
        ADD_FAILURE() << "no error";
    } catch (const ASRError& e) {
        EXPECT_EQ(failure(e), "Drain decoder failed");
    }
    drop.clear();
    calls.clear();
    // A projection of the wrong width is refused before any evaluation.
    Access::State s = Access::begin(manager);
    EXPECT_THROW(Access::speculative(manager, s, encoded(2), projection(2, DT::float32, 320)), ASRError);
    EXPECT_TRUE(calls.empty());
}

// A projection or batched output the window loop cannot read fails the
// chunk cleanly: nothing read out of bounds, nothing committed, and the
// chunk offered again decodes as if the failure had not happened.
TEST_F(MultilingualSpeculative, MisshapenInputsFailTheChunkAndCommitNothing) {
    const std::string badProjection = "Speculative decoding needs a float encoder_proj of width 640";
    const std::string badLogits = "Speculative joint_noencproj_batched returned logits of an unexpected shape";
    // Makes a hook that copies the first keepRows rows into an array of another shape or type. The
    // rank 3 and rank 5 variants hold the same 24 values as a good result, so only checking the
    // element count would not catch them. Captures are by value because the hook outlives this
    // call.
    const auto logitsOf = [](std::vector<std::int64_t> shape, DT type, std::int64_t keepRows) {
        return [shape, type, keepRows](const MLMultiArray& full) {
            MLMultiArray out(shape, type);
            // The smaller bound keeps the copy within the output array when its shape holds fewer
            // values than keepRows * V.
            for (std::int64_t i = 0; i < std::min(out.count(), keepRows * V); ++i) out.setValue(i, full.value(i));
            return out;
        };
    };
    struct Row {
        std::string name;
        std::int64_t window = 4;
        // When set, the projection itself is the fault, and the loop below also expects that no
        // graph was evaluated.
        std::optional<MLMultiArray> proj;  // default: 6 frames of float32, 640 wide
        // Installed as alterLogits; left empty, the batched joint's output goes through unchanged.
        std::function<MLMultiArray(const MLMultiArray&)> logits;
        bool laterWindow = false;  // the logits go wrong only after a token was emitted
        std::string message;
    };
    const std::vector<Row> rows = {
        {"window of 0", 0, {}, {}, false, "Speculative window size must be at least 1"},
        {"negative window", -2, {}, {}, false, "Speculative window size must be at least 1"},
        {"projection 320 wide", 4, projection(6, DT::float32, 320), {}, false, badProjection},
        {"projection 641 wide", 4, projection(6, DT::float32, 641), {}, false, badProjection},
        {"float64 projection", 4, projection(6, DT::float64), {}, false, badProjection},
        {"int32 projection", 4, projection(6, DT::int32), {}, false, badProjection},
        {"projection of rank 2", 4, MLMultiArray({6, P}, DT::float32), {}, false, badProjection},
        {"projection one frame short", 4, projection(5), {}, false, "encoder_proj has fewer frames than encoded"},
        {"logits of rank 3", 4, {}, logitsOf({1, 4, V}, DT::float32, 4), false, badLogits},
        {"logits of rank 5", 4, {}, logitsOf({1, 4, 1, V, 1}, DT::float32, 4), false, badLogits},
        {"logits one row short", 4, {}, logitsOf({1, 3, 1, V}, DT::float32, 3), false, badLogits},
        {"int32 logits", 4, {}, logitsOf({1, 4, 1, V}, DT::int32, 4), false, badLogits},
        {"logits one row short after a token", 4, {}, logitsOf({1, 3, 1, V}, DT::float32, 3), true, badLogits},
    };
    // A token on frame 0 and one on frame 4, each time after what came before.
    const Script tokens = [](const std::string& graph, int frame, int count) {
        if (graph == "batched" || graph == "B1") {
            if (frame == 0 && count == 0) return 0;
            if (frame == 4 && count == 1) return 1;
        }
        return static_cast<int>(blank);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        use({"batched", "B1"});
        calls.clear();
        batchRows.clear();
        Access::windowSize(manager) = row.window;
        // A transcript that already has content lets the checks after the failure tell "unchanged"
        // from "empty".
        Access::frameBase(manager) = 7;
        Access::ids(manager) = {1};
        Access::timings(manager) = {nimbrel::TokenTiming{"▁world", 1, 0.0, 0.08, 1.0f}};
        const std::int32_t tokenBefore = Access::lastToken(manager);
        script = tokens;
        alterLogits = row.logits;
        if (row.laterWindow) {
            // The current evaluation is already in batchRows, so the first window sees size 1 and
            // passes; the second sees size 2 and gets the bad logits, after token 0 was staged.
            alterLogits = [this, full = row.logits](const MLMultiArray& logits) { return batchRows.size() < 2 ? logits : full(logits); };
        }

        Access::State s = Access::begin(manager);
        try {
            Access::speculative(manager, s, encoded(6), row.proj ? *row.proj : projection(6));
            ADD_FAILURE() << "no error";
        } catch (const ASRError& e) {
            EXPECT_EQ(failure(e), row.message);
        }
        EXPECT_EQ(s.newTokens.size(), row.laterWindow ? 1u : 0u);  // staged only
        // Only projection faults can be seen up front. Bad logits come to light after the window's
        // graphs have run, so those rows make no claim about calls.
        if (row.proj) {
            EXPECT_TRUE(calls.empty()) << "refused before any evaluation";
        }
        EXPECT_EQ(Access::ids(manager), std::vector<std::int64_t>{1});
        EXPECT_EQ(Access::timings(manager).size(), 1u);
        EXPECT_EQ(Access::lastToken(manager), tokenBefore);
        EXPECT_FLOAT_EQ(Access::h0(manager), 0.0f);
        EXPECT_EQ(Access::frameBase(manager), 7);

        // Offered again with sound inputs: the same two tokens, once each.
        Access::windowSize(manager) = 4;
        alterLogits = nullptr;
        // speculate() begins from the committed state, so the token staged by a late failure is
        // gone and the chunk yields 0 and 1 once each.
        s = speculate(6);
        Access::commit(manager, std::move(s));
        EXPECT_EQ(Access::ids(manager), (std::vector<std::int64_t>{1, 0, 1}));
        ASSERT_EQ(Access::timings(manager).size(), 3u);
        // Base 7 places the tokens of local frames 0 and 4 at absolute frames 7 and 11, or 0.56 s
        // and 0.88 s.
        EXPECT_NEAR(Access::timings(manager)[1].startTime, 7 * 0.08, 1e-9);
        EXPECT_NEAR(Access::timings(manager)[2].startTime, 11 * 0.08, 1e-9);
    }
}

}  // namespace StreamingNemotronMultilingualDecodeTests
