#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.hpp"
#include "nimbrel/tests/support/ParakeetTestSupport.hpp"
#include "platform/Foundation/Cancellation.hpp"

#include <gtest/gtest.h>

namespace tdtDecoderTests {

using nimbrel::ASRConfig;
using nimbrel::TdtDecoderState;
using nimbrel::TdtDecoderV3;
using nimbrel::TdtHypothesis;
using nimbrel::testing::FrameCode;
using orvanta::platform::ml::MLModel;

constexpr std::int64_t kBlank = 8192;

struct Models {
    MLModel decoder;
    MLModel joint;
};

const Models& models() {
    static const Models loaded = [] {
        const auto bundle = nimbrel::testing::parakeetBundle();
        return Models{MLModel::load(bundle / "Decoder.mlmodelc"), MLModel::load(bundle / "JointDecisionv3.mlmodelc")};
    }();
    return loaded;
}

FrameCode blankFrame() { return FrameCode{0, 1, 0.5f}; }

// Ten frames: tokens 5 (frame 1, duration 1), 6 (frame 3, duration 2) and 7 (frame 5, duration 1).
std::vector<FrameCode> threeTokens(std::size_t frameCount = 10) {
    std::vector<FrameCode> frames(frameCount, blankFrame());
    frames[1] = {5, 1, 0.75f};
    frames[3] = {6, 2, 0.5f};
    frames[5] = {7, 1, 0.875f};
    return frames;
}

TdtHypothesis decode(const std::vector<FrameCode>& frames, TdtDecoderState& state, const TdtDecoderV3::Arguments& arguments = {},
                     ASRConfig config = ASRConfig::defaultConfig(), bool timeMajor = false, std::optional<std::int64_t> actualFrames = {}) {
    const auto count = static_cast<std::int64_t>(frames.size());
    TdtDecoderV3 decoder(config);
    return decoder.decodeWithTimings(nimbrel::testing::encoderOutput(frames, 1024, timeMajor), count, actualFrames.value_or(count),
                                     models().decoder, models().joint, state, arguments);
}

float firstValue(const orvanta::platform::ml::MLMultiArray& array) { return static_cast<float>(array.value(0)); }

TEST(TdtDecodeLoop, DecodesTokensFramesDurationsAndConfidencesAndCarriesTheState) {
    auto state = TdtDecoderState::make(2);
    const TdtHypothesis hypothesis = decode(threeTokens(), state);
    EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{5, 6, 7}));
    EXPECT_EQ(hypothesis.timestamps, (std::vector<std::int64_t>{1, 3, 5}));
    EXPECT_EQ(hypothesis.tokenDurations, (std::vector<std::int64_t>{1, 2, 1}));
    EXPECT_EQ(hypothesis.tokenConfidences, (std::vector<float>{0.75f, 0.5f, 0.875f}));
    EXPECT_FLOAT_EQ(hypothesis.score, 2.125f);
    EXPECT_TRUE(hypothesis.suppressedTokens.empty());
    EXPECT_EQ(hypothesis.lastToken, 7);
    // One priming run on blank and one run per token: the generated decoder adds 1 to h and the token to c.
    EXPECT_FLOAT_EQ(firstValue(state.hiddenState), 4.0f);
    EXPECT_FLOAT_EQ(firstValue(state.cellState), static_cast<float>(kBlank + 5 + 6 + 7));
    EXPECT_EQ(state.lastToken, 7);
    ASSERT_TRUE(state.predictorOutput.has_value());
    EXPECT_FLOAT_EQ(firstValue(*state.predictorOutput), 7.0f);
    EXPECT_EQ(state.timeJump, 0);
}

TEST(TdtDecodeLoop, BothEncoderLayoutsDecodeAlike) {
    auto hiddenMajor = TdtDecoderState::make(2);
    auto timeMajor = TdtDecoderState::make(2);
    const auto a = decode(threeTokens(), hiddenMajor);
    const auto b = decode(threeTokens(), timeMajor, {}, ASRConfig::defaultConfig(), true);
    EXPECT_EQ(a.ySequence, b.ySequence);
    EXPECT_EQ(a.timestamps, b.timestamps);
    EXPECT_EQ(a.tokenDurations, b.tokenDurations);
}

TEST(TdtDecodeLoop, StartFrameRules) {
    std::vector<FrameCode> frames(30, blankFrame());
    frames[0] = {3, 1, 0.5f};
    frames[8] = {4, 1, 0.5f};
    frames[26] = {9, 1, 0.5f};
    struct Case {
        std::optional<std::int64_t> timeJump;
        std::int64_t adjustment;
        std::optional<std::int64_t> override;
        std::vector<std::int64_t> tokens;
    };
    const std::vector<Case> cases{
        {std::nullopt, 0, std::nullopt, {3, 4, 9}},  // a fresh stream starts at its first frame
        {0, 0, std::nullopt, {9}},                   // a carried jump of 0 with no adjustment starts at 25
        {3, -5, std::nullopt, {3, 4, 9}},            // max(0, 3 - 5)
        {10, -3, std::nullopt, {4, 9}},              // 7
        {0, 0, 7, {4, 9}},                           // the override wins over the carried jump
        {std::nullopt, 9, std::nullopt, {9}},        // no jump: the adjustment itself
    };
    for (const auto& c : cases) {
        auto state = TdtDecoderState::make(2);
        state.timeJump = c.timeJump;
        TdtDecoderV3::Arguments arguments;
        arguments.contextFrameAdjustment = c.adjustment;
        arguments.initialTimeIndexOverride = c.override;
        EXPECT_EQ(decode(frames, state, arguments).ySequence, c.tokens) << "jump " << c.timeJump.value_or(-99) << " adjustment " << c.adjustment;
    }
}

TEST(TdtDecodeLoop, EarlyExitsLeaveTheStateUntouched) {
    auto state = TdtDecoderState::make(2);
    state.timeJump = 0;  // starts at frame 25, past ten frames
    const auto pastTheEnd = decode(threeTokens(), state);
    EXPECT_TRUE(pastTheEnd.ySequence.empty());
    EXPECT_FALSE(pastTheEnd.lastToken.has_value());
    EXPECT_FALSE(state.predictorOutput.has_value());
    EXPECT_FLOAT_EQ(firstValue(state.hiddenState), 0.0f);
    EXPECT_EQ(state.timeJump, 0);

    auto fresh = TdtDecoderState::make(2);
    TdtDecoderV3 decoder(ASRConfig::defaultConfig());
    const auto oneFrame = decoder.decodeWithTimings(nimbrel::testing::encoderOutput(threeTokens()), 1, 10, models().decoder, models().joint, fresh, {});
    EXPECT_TRUE(oneFrame.ySequence.empty());
    EXPECT_FALSE(fresh.predictorOutput.has_value());

    // Only the frames of real audio are decoded.
    auto limited = TdtDecoderState::make(2);
    EXPECT_EQ(decode(threeTokens(), limited, {}, ASRConfig::defaultConfig(), false, 4).ySequence, (std::vector<std::int64_t>{5}));
}

TEST(TdtDecodeLoop, DurationsAtTheFrameAndAtTheWindowEnd) {
    auto frames = threeTokens();
    frames[2] = {9, 0, 0.5f};  // duration 0: the joint answers blank at the same frame next
    frames[8] = {4, 2, 0.5f};  // carries the pointer to the window end: dropped
    auto state = TdtDecoderState::make(2);
    const auto hypothesis = decode(frames, state);
    EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{5, 9, 6, 7}));
    EXPECT_EQ(hypothesis.timestamps, (std::vector<std::int64_t>{1, 2, 3, 5}));
    EXPECT_EQ(hypothesis.tokenDurations, (std::vector<std::int64_t>{1, 0, 2, 1}));
    EXPECT_EQ(state.timeJump, 0);
}

TEST(TdtDecodeLoop, BlanksOfTwoFramesOrMoreSkipThoseFrames) {
    // Frames a blank skips hold tokens: any of them decoded means a blank's
    // duration was cut short.
    std::vector<FrameCode> frames(12, blankFrame());
    frames[0] = {0, 3, 0.5f};   // the first decision of the main loop: on to frame 3
    frames[1] = {21, 1, 0.5f};
    frames[2] = {22, 1, 0.5f};
    frames[3] = {0, 2, 0.5f};   // met while skipping blanks: on to frame 5
    frames[4] = {23, 1, 0.5f};
    frames[5] = {24, 1, 0.5f};
    frames[6] = {0, 4, 0.5f};   // after a token: on to frame 10
    frames[7] = {25, 1, 0.5f};
    frames[8] = {26, 1, 0.5f};
    frames[9] = {27, 1, 0.5f};
    frames[10] = {28, 1, 0.5f};
    auto state = TdtDecoderState::make(2);
    const auto hypothesis = decode(frames, state);
    EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{24, 28}));
    EXPECT_EQ(hypothesis.timestamps, (std::vector<std::int64_t>{5, 10}));
}

TEST(TdtDecodeLoop, OneSymbolPerStepForcesTheNextFrame) {
    std::vector<FrameCode> frames(10, blankFrame());
    frames[1] = {5, 1, 0.5f};
    frames[2] = {6, 1, 0.5f};
    frames[3] = {7, 1, 0.5f};
    frames[9] = {8, 0, 0.5f};
    ASRConfig config;
    config.tdtConfig.maxSymbolsPerStep = 1;
    auto state = TdtDecoderState::make(2);
    const auto hypothesis = decode(frames, state, {}, config);
    // 5 at frame 1 moves on to 1 + 1 + 1 = 3; 8 at the last frame is forced onto the last frame again, then blank.
    EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{5, 7, 8}));
    EXPECT_EQ(hypothesis.timestamps, (std::vector<std::int64_t>{1, 3, 9}));
}

TEST(TdtDecodeLoop, TokenCapEndsTheWindowWithANegativeJump) {
    ASRConfig config;
    config.tdtConfig.maxTokensPerChunk = 2;
    auto state = TdtDecoderState::make(2);
    const auto hypothesis = decode(threeTokens(), state, {}, config);
    EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{5, 6}));
    EXPECT_EQ(state.timeJump, 6 - 10);  // the third decision (frame 5, duration 1) stopped the loop
    EXPECT_EQ(state.lastToken, 6);
}

TEST(TdtDecodeLoop, TokensBeforeTheEmissionFrameAreSuppressedButStillFed) {
    auto frames = threeTokens(14);
    frames[12] = {11, 1, 0.5f};
    TdtDecoderV3::Arguments arguments;
    arguments.globalFrameOffset = 90;
    arguments.emitTokensAfterGlobalFrame = 100;
    auto state = TdtDecoderState::make(2);
    const auto hypothesis = decode(frames, state, arguments);
    EXPECT_EQ(hypothesis.suppressedTokens, (std::vector<std::int64_t>{5, 6, 7}));
    EXPECT_EQ(hypothesis.suppressedTimestamps, (std::vector<std::int64_t>{91, 93, 95}));
    EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{11}));
    EXPECT_EQ(hypothesis.timestamps, (std::vector<std::int64_t>{102}));
    EXPECT_FLOAT_EQ(firstValue(state.hiddenState), 5.0f);
}

TEST(TdtDecodeLoop, LastWindowFlushPicksUpATokenDroppedAtTheEnd) {
    auto frames = threeTokens();
    frames[9] = {11, 4, 0.625f};
    TdtDecoderV3::Arguments arguments;
    arguments.isLastChunk = true;
    auto state = TdtDecoderState::make(2);
    const auto hypothesis = decode(frames, state, arguments);
    EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{5, 6, 7, 11}));
    EXPECT_EQ(hypothesis.timestamps, (std::vector<std::int64_t>{1, 3, 5, 9}));
    EXPECT_EQ(hypothesis.tokenDurations.back(), 4);
    EXPECT_FALSE(state.timeJump.has_value());
    EXPECT_EQ(state.lastToken, 11);
    // Without the flush the same window keeps three tokens and carries a jump.
    auto notLast = TdtDecoderState::make(2);
    EXPECT_EQ(decode(frames, notLast).ySequence.size(), 3u);
    EXPECT_EQ(notLast.timeJump, 13 - 10);
}

TEST(TdtDecodeLoop, LastWindowFlushCyclesThroughItsThreeFrames) {
    // Eight frames of real audio in an output of ten: the flush starts at
    // frame 8 and asks, in turn, frames 8 (past the audio, blank), 7 (the last
    // frame) and 6 (the one before it), then again from the first. Both
    // tokens were dropped by the main loop, their durations reaching the end.
    std::vector<FrameCode> frames(10, blankFrame());
    frames[6] = {21, 2, 0.5f};
    frames[7] = {22, 1, 0.5f};
    TdtDecoderV3::Arguments arguments;
    arguments.isLastChunk = true;
    auto state = TdtDecoderState::make(2);
    const auto hypothesis = decode(frames, state, arguments, ASRConfig::defaultConfig(), false, 8);
    // Ten passes: blank, 22, 21, blank, 22, 21, blank, 22, 21, blank; the
    // generated joint answers from the frame alone, so a token comes back
    // each time its frame is asked again. Flushed tokens take the last frame.
    EXPECT_EQ(hypothesis.ySequence, (std::vector<std::int64_t>{22, 21, 22, 21, 22, 21}));
    EXPECT_EQ(hypothesis.timestamps, (std::vector<std::int64_t>{7, 7, 7, 7, 7, 7}));
    EXPECT_EQ(state.lastToken, 21);
}

TEST(TdtDecodeLoop, CarriedProjectionSkipsTheDecoderUnlessTheWindowEndedOnPunctuation) {
    auto state = TdtDecoderState::make(2);
    decode(threeTokens(), state);
    ASSERT_FLOAT_EQ(firstValue(state.hiddenState), 4.0f);
    std::vector<FrameCode> silence(10, blankFrame());
    TdtDecoderV3::Arguments fromStart;
    fromStart.initialTimeIndexOverride = 0;
    decode(silence, state, fromStart);
    EXPECT_FLOAT_EQ(firstValue(state.hiddenState), 4.0f);  // no decoder run at all

    auto punctuated = TdtDecoderState::make(2);
    auto frames = threeTokens();
    frames[5] = {7883, 1, 0.5f};
    decode(frames, punctuated);
    EXPECT_EQ(punctuated.lastToken, 7883);
    EXPECT_FALSE(punctuated.predictorOutput.has_value());
    decode(silence, punctuated, fromStart);
    EXPECT_GT(firstValue(punctuated.hiddenState), 4.0f);  // the decoder re-ran on the carried token

    // A caller's own punctuation set replaces the default one.
    auto custom = TdtDecoderState::make(2);
    TdtDecoderV3::Arguments arguments;
    arguments.punctuationTokenIds = std::set<std::int64_t>{7};
    decode(threeTokens(), custom, arguments);
    EXPECT_FALSE(custom.predictorOutput.has_value());
}

TEST(TdtDecodeLoop, CancellationEndsTheCall) {
    std::stop_source source;
    source.request_stop();
    TdtDecoderV3::Arguments arguments;
    arguments.stopToken = source.get_token();
    auto state = TdtDecoderState::make(2);
    EXPECT_THROW(decode(threeTokens(), state, arguments), orvanta::platform::CancellationError);
}

}  // namespace tdtDecoderTests
