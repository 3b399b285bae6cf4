/*
 * Drives the streaming RNN-T greedy decoder through scripted neural networks, so the tokens,
 * frames and state it should give can be worked out by hand. A test puts a Frame list into an
 * encoder array with encoderOutput, and Models registers the scripted networks and builds decoders
 * that load them by name. The prediction network passes on the token it was fed, the joint looks
 * up that token in the frame's script, and the fused network does both in one call. Models and the
 * Script they point to share call counters and failure switches, so a test has to set or reset
 * these before the decode they are meant for.
 */
#include "nimbrel/ASR/Parakeet/Streaming/RnntDecoder.hpp"
#include "nimbrel/tests/support/ScriptedModels.hpp"
#include "platform/ML/FakeModelBackend.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace nimbrel {
// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace of
// DecodeResult. With it a failed comparison shows the tokens and frames in readable form.
void PrintTo(const DecodeResult& result, std::ostream* out) {
    *out << "tokens";
    for (auto t : result.tokenIds) *out << ' ' << t;
    *out << " frames";
    for (auto f : result.tokenFrames) *out << ' ' << f;
    *out << (result.eouDetected ? " eou" : "");
}
}  // namespace nimbrel

namespace rnntEouDecoderTests {

namespace ml = orvanta::platform::ml;
using nimbrel::DecodeResult;
using nimbrel::RnntDecoder;
using nimbrel::RnntDecoderError;

// Blank is also the token a fresh or reset decoder feeds first, so the first step of a test
// records 1026 in the state.
constexpr int kBlank = 1026;
constexpr int kEou = 1024;
// One hidden value for each of the three script places in a frame, so the encoder output doubles
// as the script itself.
constexpr std::int64_t kEncoderHidden = 3;

// Each encoder frame holds up to three tokens for the scripted joint: it
// answers the first with any other last token, the second after the first,
// the third after the second (blank fills the unused places).
using Frame = std::vector<int>;

using nimbrel::testsupport::arrayFeature;
using nimbrel::testsupport::copyOf;
using nimbrel::testsupport::declare;

// The prediction network's state records what went through it: h[0] counts
// the steps taken, h[1] is the last token fed, c[0] sums them.
std::pair<ml::MLMultiArray, ml::MLMultiArray> advance(const ml::MLFeatureProvider& in, int target) {
    // The new state is built on copies, so the arrays passed in keep their values for a decoder
    // that has to fall back on them after a failed call.
    auto h = copyOf(*in.featureValue("h_in")->multiArrayValue());
    auto c = copyOf(*in.featureValue("c_in")->multiArrayValue());
    h.setValue(0, h.value(0) + 1);
    h.setValue(1, target);
    c.setValue(0, c.value(0) + target);
    return {h, c};
}

// Takes the place of the joint's arithmetic. For the frame {6, 7, 8}, last token 5 gives 6, last
// token 6 gives 7 and last token 7 gives 8. A frame {5} is stored as {5, 1026, 1026}, so 5 is
// answered once and then blank.
int scriptedToken(const ml::MLMultiArray& encoderStep, int lastToken) {
    const int first = static_cast<int>(encoderStep.value(0));
    const int second = static_cast<int>(encoderStep.value(1));
    if (lastToken == first) return second;
    // The blank check matters at the start of a stream. There the last token is 1026, which equals
    // the unused second place of a frame {5}. Without the check the answer would be the third
    // place, blank, and 5 would be lost.
    if (second != kBlank && lastToken == second) return static_cast<int>(encoderStep.value(2));
    return first;
}

ml::MLMultiArray tokenArray(int token) {
    ml::MLMultiArray out({1}, ml::MLMultiArrayDataType::int32);
    out.setValue(0, token);
    return out;
}

// The models capture `this`, so a Script must stay at its address for as long as they can be
// called. They read the fields at each prediction, which lets a test change a switch after the
// decoder has loaded its models.
struct Script {
    int decoderSteps = 1;            // time steps of the "decoder" output; only the last is real
    std::atomic<int> jointCalls = 0;
    std::atomic<int> failJointCall = 0;  // 1-based; 0 never
    bool fusedWithoutCOut = false;
    bool fusedWithoutTokenId = false;
    bool decoderWithoutOutput = false;

    // The counter goes up before the comparison, so the first call is number 1 and the default 0
    // matches no call. The failing call is counted too: after a failure at call 4 a retry starts
    // at call 5 and gets through without the switch being cleared.
    void maybeFail() {
        const int call = ++jointCalls;
        if (call == failJointCall) throw std::runtime_error("joint failed");
    }

    ml::FakeModel decoder() {
        ml::FakeModel m;
        declare(m,
                {arrayFeature("targets", {1, 1}, ml::MLMultiArrayDataType::int32),
                 arrayFeature("target_length", {1}, ml::MLMultiArrayDataType::int32), arrayFeature("h_in", {1, 1, 640}),
                 arrayFeature("c_in", {1, 1, 640})},
                {"decoder", "h_out", "c_out"});
        // Hands the fed token on to the joint through the first element of the last time step,
        // which is how the two separate networks act like the fused one. The state outputs come
        // from advance, so they show how many predictions were kept and which token went in last.
        m.predict = [this](const ml::MLFeatureProvider& in, ml::MLState*) {
            const int target = static_cast<int>(in.featureValue("targets")->multiArrayValue()->value(0));
            EXPECT_EQ(in.featureValue("target_length")->multiArrayValue()->value(0), 1.0);
            ml::MLMultiArray out({1, 640, decoderSteps}, ml::MLMultiArrayDataType::float32);
            // The earlier steps hold -7, which no script uses as a token. A joint fed one of them
            // would think nothing had been emitted on the frame.
            for (std::int64_t t = 0; t + 1 < decoderSteps; ++t) out.setValue(std::vector<std::int64_t>{0, 0, t}, -7.0);
            out.setValue(std::vector<std::int64_t>{0, 0, decoderSteps - 1}, target);
            auto [h, c] = advance(in, target);
            ml::MLDictionaryFeatureProvider result;
            if (!decoderWithoutOutput) result.set("decoder", ml::MLFeatureValue(out));
            result.set("h_out", ml::MLFeatureValue(h));
            result.set("c_out", ml::MLFeatureValue(c));
            return result;
        };
        return m;
    }

    ml::FakeModel joint() {
        ml::FakeModel m;
        declare(m, {arrayFeature("encoder_step", {1, kEncoderHidden, 1}), arrayFeature("decoder_step", {1, 640, 1})}, {"token_id"});
        // Reads the last token back from the first element of "decoder_step", where the decoder
        // model put it, and answers from the frame's script. A failure is raised before the inputs
        // are looked at, so a failed call gives no token.
        m.predict = [this](const ml::MLFeatureProvider& in, ml::MLState*) {
            maybeFail();
            const auto step = *in.featureValue("encoder_step")->multiArrayValue();
            const int last = static_cast<int>(in.featureValue("decoder_step")->multiArrayValue()->value(0));
            ml::MLDictionaryFeatureProvider result;
            result.set("token_id", ml::MLFeatureValue(tokenArray(scriptedToken(step, last))));
            return result;
        };
        return m;
    }

    ml::FakeModel fused() {
        ml::FakeModel m;
        declare(m,
                {arrayFeature("targets", {1, 1}, ml::MLMultiArrayDataType::int32), arrayFeature("h_in", {1, 1, 640}),
                 arrayFeature("c_in", {1, 1, 640}), arrayFeature("encoder_step", {1, kEncoderHidden, 1})},
                {"token_id", "h_out", "c_out"});
        // Gives an advanced state with each answer, blank included. The decoder has to drop that
        // state when the token is blank, or h[0] would count queries and not emitted tokens.
        m.predict = [this](const ml::MLFeatureProvider& in, ml::MLState*) {
            maybeFail();
            const int target = static_cast<int>(in.featureValue("targets")->multiArrayValue()->value(0));
            const auto step = *in.featureValue("encoder_step")->multiArrayValue();
            auto [h, c] = advance(in, target);
            ml::MLDictionaryFeatureProvider result;
            if (!fusedWithoutTokenId) result.set("token_id", ml::MLFeatureValue(tokenArray(scriptedToken(step, target))));
            result.set("h_out", ml::MLFeatureValue(h));
            if (!fusedWithoutCOut) result.set("c_out", ml::MLFeatureValue(c));
            return result;
        };
        return m;
    }
};

// Models registered for one test.
struct Models {
    // Declared first so that it exists before the registrations whose models point at it, and is
    // destroyed after them.
    Script script;
    ml::FakeModelBackend::Registration decoderRegistration = ml::FakeModelBackend::registerModel("EouTestDecoder.mlmodelc", script.decoder());
    ml::FakeModelBackend::Registration jointRegistration = ml::FakeModelBackend::registerModel("EouTestJoint.mlmodelc", script.joint());
    ml::FakeModelBackend::Registration fusedRegistration = ml::FakeModelBackend::registerModel("EouTestFused.mlmodelc", script.fused());

    // Each call makes a new decoder with its own state, but the decoders of one Models share the
    // script. Joint calls of one therefore count for the others as well, and tests reset the
    // counter before relying on it.
    RnntDecoder reference() { return RnntDecoder(ml::MLModel::load("EouTestDecoder.mlmodelc"), ml::MLModel::load("EouTestJoint.mlmodelc")); }
    RnntDecoder fused() {
        return RnntDecoder(ml::MLModel::load("EouTestDecoder.mlmodelc"), ml::MLModel::load("EouTestJoint.mlmodelc"),
                           ml::MLModel::load("EouTestFused.mlmodelc"));
    }
};

// A 1 x 3 x T encoder output; `frameMajor` stores it transposed (strides
// {3T, 1, 3}), as an encoder may hand it over.
ml::MLMultiArray encoderOutput(const std::vector<Frame>& frames, bool frameMajor = false) {
    const auto count = static_cast<std::int64_t>(frames.size());
    // Hidden value h of frame t lies at h * T + t in the plain layout and at 3 * t + h in the
    // transposed one. With five frames, the script {6, 7, 8} of frame 2 lies at 2, 7, 12 or at 6,
    // 7, 8. A decoder that ignores the strides would read a mix of frames.
    std::vector<std::int64_t> strides = frameMajor ? std::vector<std::int64_t>{kEncoderHidden * count, 1, kEncoderHidden}
                                                   : std::vector<std::int64_t>{kEncoderHidden * count, count, 1};
    auto* data = static_cast<float*>(ml::allocateAligned(sizeof(float) * static_cast<std::size_t>(kEncoderHidden * count)));
    // The array gets the buffer together with its deleter, so the memory must come from an
    // allocator whose blocks std::free accepts.
    ml::MLMultiArray array(data, {1, kEncoderHidden, count}, ml::MLMultiArrayDataType::float32, strides, [](void* p) { std::free(p); });
    for (std::int64_t t = 0; t < count; ++t) {
        for (std::int64_t h = 0; h < kEncoderHidden; ++h) {
            const auto& frame = frames[static_cast<std::size_t>(t)];
            const int value = h < static_cast<std::int64_t>(frame.size()) ? frame[static_cast<std::size_t>(h)] : kBlank;
            // Writing by index goes through the strides, so the same loop fills both layouts.
            array.setValue(std::vector<std::int64_t>{0, h, t}, value);
        }
    }
    return array;
}

// The first two of the 640 elements are enough, since advance writes nowhere else.
std::vector<float> stateValues(const ml::MLMultiArray& array) { return {static_cast<float>(array.value(0)), static_cast<float>(array.value(1))}; }

void expectSameState(const RnntDecoder& a, const RnntDecoder& b) {
    EXPECT_EQ(a.lastToken(), b.lastToken());
    EXPECT_EQ(stateValues(a.hState()), stateValues(b.hState()));
    EXPECT_EQ(stateValues(a.cState()), stateValues(b.cState()));
}

TEST(RnntEouDecoder, TokensFramesBlanksAndTwoSymbolsPerFrame) {
    Models models;
    // Both paths must give the same tokens and state. The fused pass also gets the transposed
    // encoder output, so it covers the strides as well.
    for (const bool fused : {false, true}) {
        SCOPED_TRACE(fused ? "fused" : "reference");
        auto decoder = fused ? models.fused() : models.reference();
        EXPECT_EQ(decoder.usesFusedModel(), fused);
        EXPECT_EQ(decoder.lastToken(), kBlank);
        EXPECT_EQ(decoder.hState().shape(), (std::vector<std::int64_t>{1, 1, 640}));
        // Frame 2 would go on emitting: only two tokens are taken there.
        const auto out = encoderOutput({{5}, {kBlank}, {6, 7, 8}, {9}, {}}, /*frameMajor=*/fused);
        // Frame 0 gives 5 and then blank, and frame 1 gives blank at once. Frame 2 gives 6 and 7
        // and is left before 8 can come. Frame 3 gives 9, and the empty frame 4 reads as blank.
        const auto result = decoder.decodeWithEOU(out, 160, 0, std::nullopt);
        EXPECT_EQ(result, (DecodeResult{{5, 6, 7, 9}, {0, 2, 2, 3}, false}));
        EXPECT_EQ(decoder.lastToken(), 9);
        // The state stays one token behind lastToken. 9 has been emitted, but feeding it back led
        // to blank answers only, so that step was not kept. The four steps kept were fed blank, 5,
        // 6 and 7.
        EXPECT_EQ(stateValues(decoder.hState()), (std::vector<float>{4, 7})) << "the state advanced once per token, last fed 7";
        EXPECT_EQ(stateValues(decoder.cState()), (std::vector<float>{kBlank + 5 + 6 + 7, 0}));
    }
}

TEST(RnntEouDecoder, SpeechAfterTheEndOfUtteranceIsStillDecoded) {
    Models models;
    auto decoder = models.reference();
    // EOU on its own frame, then one right after a token on the same frame.
    const auto out = encoderOutput({{10}, {kEou}, {11}, {12, kEou, 13}, {14}});
    // The end-of-utterance token sets the flag but does not become the last token. On frame 3 the
    // joint gives 12 and then 1024; as 12 stays the last token, 13 is not reached, and frame 4
    // goes on from 12 to 14.
    const auto result = decoder.decodeWithEOU(out, 0, 0, std::nullopt);
    EXPECT_EQ(result, (DecodeResult{{10, 11, 12, 14}, {0, 2, 3, 4}, true}));
    EXPECT_EQ(stateValues(decoder.hState()), (std::vector<float>{4, 12})) << "no state advance for the end-of-utterance token";

    const auto quiet = decoder.decodeWithEOU(encoderOutput({{15}}), 0, 0, std::nullopt);
    EXPECT_FALSE(quiet.eouDetected) << "each call reports its own end of utterance";
}

TEST(RnntEouDecoder, FrameRange) {
    std::vector<Frame> frames;
    // Frame t carries token 100 + t, so a token shows which frame it was read from.
    for (int t = 0; t < 20; ++t) frames.push_back({100 + t});
    const auto out = encoderOutput(frames);
    struct Case {
        int skip;
        std::optional<int> valid;
        int first;
        int end;
    };
    // Columns are frames to skip, valid frame count, first frame decoded and the end of the range.
    // A count of 30 is cut to the 20 frames there are, and no count means all 20. A skip at or
    // past the end, or a count of zero or less, leaves nothing to decode, which the table writes
    // as end 0.
    const Case cases[] = {{0, 16, 0, 16}, {0, 30, 0, 20}, {0, std::nullopt, 0, 20}, {3, 16, 3, 16}, {16, 16, 0, 0},
                          {25, std::nullopt, 0, 0}, {0, 0, 0, 0}, {0, -4, 0, 0}};
    Models models;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.skip) + " " + std::to_string(c.valid.value_or(-1)));
        auto decoder = models.reference();
        models.script.jointCalls = 0;
        const auto result = decoder.decodeWithEOU(out, 0, c.skip, c.valid);
        DecodeResult expected;
        for (int t = c.first; t < c.end; ++t) {
            expected.tokenIds.push_back(100 + t);
            // Frame numbers count from the start of the encoder output, not from the first frame
            // decoded: with 3 skipped, the first token is reported at frame 3.
            expected.tokenFrames.push_back(t);
        }
        EXPECT_EQ(result, expected);
        if (c.end == 0) {
            // An empty range must cost no joint query and leave the decoder as it was made.
            EXPECT_EQ(models.script.jointCalls, 0);
            EXPECT_EQ(decoder.lastToken(), kBlank);
        }
    }
}

TEST(RnntEouDecoder, StateCarriedAcrossCallsEqualsOneCall) {
    const std::vector<Frame> frames = {{20}, {21, 22}, {kBlank}, {23}, {kEou}, {24, 25, 26}, {27}};
    Models models;
    auto whole = models.reference();
    const auto once = whole.decodeWithEOU(encoderOutput(frames), 0, 0, std::nullopt);

    auto split = models.reference();
    // The cut after frame 2 leaves 22 as the last token, which the second call has to take up.
    // That call gets the other memory layout, so the carried state must not depend on it.
    const auto first = split.decodeWithEOU(encoderOutput({frames.begin(), frames.begin() + 3}), 0, 0, std::nullopt);
    const auto second = split.decodeWithEOU(encoderOutput({frames.begin() + 3, frames.end()}, true), 0, 0, std::nullopt);
    std::vector<int> tokens = first.tokenIds;
    tokens.insert(tokens.end(), second.tokenIds.begin(), second.tokenIds.end());
    EXPECT_EQ(tokens, once.tokenIds);
    EXPECT_EQ(second.tokenFrames, (std::vector<int>{0, 2, 2, 3})) << "frames count within each output";
    EXPECT_TRUE(second.eouDetected);
    expectSameState(split, whole);

    split.resetState();
    EXPECT_EQ(split.lastToken(), kBlank);
    EXPECT_EQ(stateValues(split.hState()), (std::vector<float>{0, 0}));
    // After a reset the same frames give the same result as on a new decoder, so no token or flag
    // is left over.
    EXPECT_EQ(split.decodeWithEOU(encoderOutput(frames), 0, 0, std::nullopt), once);
}

TEST(RnntEouDecoder, FailedCallLeavesTheStateAsItWas) {
    const std::vector<Frame> before = {{30}};
    const std::vector<Frame> chunk = {{31}, {32}, {33}};
    for (const bool fused : {false, true}) {
        SCOPED_TRACE(fused ? "fused" : "reference");
        Models models;
        auto clean = fused ? models.fused() : models.reference();
        // This decoder runs without a failure and gives the result and state that the retry must
        // reach.
        clean.decodeWithEOU(encoderOutput(before), 0, 0, std::nullopt);
        const auto expected = clean.decodeWithEOU(encoderOutput(chunk), 0, 0, std::nullopt);

        auto decoder = fused ? models.fused() : models.reference();
        decoder.decodeWithEOU(encoderOutput(before), 0, 0, std::nullopt);
        // Two joint queries per frame: the fourth of the chunk comes after 31 and 32 were emitted.
        models.script.jointCalls = 0;
        // Calls 1 and 2 give 31 and blank, call 3 gives 32 and call 4 throws. By then the decoder
        // has moved on by two tokens that the caller will not receive.
        models.script.failJointCall = 4;
        EXPECT_THROW(decoder.decodeWithEOU(encoderOutput(chunk), 0, 0, std::nullopt), std::runtime_error);
        EXPECT_EQ(decoder.lastToken(), 30);
        // Back to the state after the first call: one step kept, fed with blank. Token 30 is the
        // last token but has not gone into the state yet.
        EXPECT_EQ(stateValues(decoder.hState()), (std::vector<float>{1, kBlank}));
        EXPECT_EQ(decoder.decodeWithEOU(encoderOutput(chunk), 0, 0, std::nullopt), expected) << "the retry emits each token once";
        expectSameState(decoder, clean);
    }
}

TEST(RnntEouDecoder, MissingOutputsAreNamed) {
    struct Case {
        const char* name;
        bool fused;
        void (*breakIt)(Script&);
    };
    const Case cases[] = {
        {"c_out", true, [](Script& s) { s.fusedWithoutCOut = true; }},
        {"token_id", true, [](Script& s) { s.fusedWithoutTokenId = true; }},
        {"decoder", false, [](Script& s) { s.decoderWithoutOutput = true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Models models;
        auto decoder = c.fused ? models.fused() : models.reference();
        // A good call comes first, so the decoder holds token 40 and a state that the failing call
        // could spoil.
        decoder.decodeWithEOU(encoderOutput({{40}}), 0, 0, std::nullopt);
        c.breakIt(models.script);
        try {
            decoder.decodeWithEOU(encoderOutput({{41}}), 0, 0, std::nullopt);
            ADD_FAILURE() << "no error";
        } catch (const RnntDecoderError& error) {
            // std::get throws when the error is of another kind, so the test also fails if the
            // right text comes with the wrong kind.
            EXPECT_EQ(std::get<RnntDecoderError::MissingOutput>(error.kind()).name, c.name);
            EXPECT_EQ(std::string(error.what()), std::string("RNNT decoder missing expected output: ") + c.name);
        }
        EXPECT_EQ(decoder.lastToken(), 40);
        EXPECT_EQ(stateValues(decoder.hState()), (std::vector<float>{1, kBlank}));
    }
}

TEST(RnntEouDecoder, OnlyTheLastStepOfTheDecoderOutputReachesTheJoint) {
    Models models;
    models.script.decoderSteps = 2;  // step 0 holds -7, step 1 the real output
    auto decoder = models.reference();
    // Were step 0 used, the joint would take frame 0's token as not yet emitted and repeat it.
    EXPECT_EQ(decoder.decodeWithEOU(encoderOutput({{50}, {51}}), 0, 0, std::nullopt), (DecodeResult{{50, 51}, {0, 1}, false}));
}

}  // namespace rnntEouDecoderTests
