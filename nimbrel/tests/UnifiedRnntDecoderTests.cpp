/*
 * Runs UnifiedRnntDecoder on a synthetic encoder output with a scripted decoder and joint model
 * behind it, and compares the result with the script. The script lists (frame, token) steps and is
 * shared with both fakes, which also count their calls in it. Checks cover the emissions, the
 * number of model calls and the state (last token, h and c) left for the next call. Counters and
 * failure flags outlive a call, so a test has to zero them or count from their current value.
 */
#include <gtest/gtest.h>

#include "nimbrel/tests/support/TestHelpers.hpp"

#include <map>
#include <memory>
#include <stdexcept>

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "nimbrel/tests/support/UnifiedDecoderFakes.hpp"
#include "platform/ML/FakeModelBackend.hpp"

namespace unifiedRnntDecoderTests {

namespace {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
using Emission = UnifiedRnntDecoder::Emission;

using testsupport::unified_decoder::kBlank;
using testsupport::unified_decoder::kHidden;
using Script = testsupport::unified_decoder::DecoderScript;

// The last value caps the symbols emitted on one frame, which the ten-symbol test depends on. The
// 2 and kHidden size the h state, so a reset state holds 2 * kHidden zeros.
const UnifiedConfig kConfig{70, 13, 13, 16000, 1280, 128, 2, kHidden, kBlank, 10};

// Keeps the registrations next to the models loaded under them. Members are destroyed in reverse
// order, so both models go before their registrations do.
struct Models {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    ml::FakeModelBackend::Registration decoderRegistration;
    ml::FakeModelBackend::Registration jointRegistration;
    ml::MLModel decoder;
    ml::MLModel joint;

    // Both fakes get the same script, so one object describes the run and collects the calls of
    // both.
    static Models make() {
        auto script = std::make_shared<Script>();
        auto d = ml::FakeModelBackend::registerModel("UnifiedTestDecoder.mlmodelc", testsupport::unified_decoder::scriptedDecoder(script));
        auto j = ml::FakeModelBackend::registerModel("UnifiedTestJoint.mlmodelc", testsupport::unified_decoder::scriptedJoint(script));
        return Models{script, std::move(d), std::move(j), ml::MLModel::load("UnifiedTestDecoder.mlmodelc"),
                      ml::MLModel::load("UnifiedTestJoint.mlmodelc")};
    }
};

// float32 [1, 2, frames] stored row after row with one spare element per
// row (strides {2(T+1), T+1, 1}): row 0 holds the frame index, row 1 the
// frame index + 100.
ml::MLMultiArray encoderOutput(std::int64_t frames) {
    // For 3 frames a row takes 4 floats, the buffer holds 8, and row 1 starts at index 4. A reader
    // that assumed dense rows would look for it at index 3, the spare slot.
    const std::int64_t row = frames + 1;
    auto* data = static_cast<float*>(ml::allocateAligned(static_cast<std::size_t>(2 * row * 4)));
    for (std::int64_t t = 0; t < frames; ++t) {
        data[t] = static_cast<float>(t);
        data[row + t] = static_cast<float>(100 + t);
    }
    return ml::MLMultiArray(data, {1, 2, frames}, ml::MLMultiArrayDataType::float32, {2 * row, row, 1}, [](void* p) { std::free(p); });
}

// Steps are (frame, token) while an Emission is {token, frame, probability}: with offset 162 the
// step {2, 7} becomes {7, 164, 0}.
std::vector<Emission> expected(const Script& script, std::int64_t offset = 0, float prob = 0) {
    std::vector<Emission> out;
    for (const auto& [frame, token] : script.steps) out.push_back({token, frame + offset, prob});
    return out;
}

// Copies the elements out, so a state saved before a call can be compared with the state after it.
std::vector<float> values(const ml::MLMultiArray& array) {
    std::vector<float> out;
    for (std::int64_t i = 0; i < array.count(); ++i) out.push_back(static_cast<float>(array.value(i)));
    return out;
}

using testsupport::errorText;

}  // namespace

TEST(UnifiedRnntDecoder, EmitsTheScriptedTokensOnTheirGlobalFrames) {
    auto models = Models::make();
    models.script->steps = {{0, 5}, {0, 6}, {2, 7}, {3, 8}, {9, 9}};
    UnifiedRnntDecoder decoder(models.decoder, models.joint, kConfig);
    EXPECT_EQ(decoder.lastToken(), kBlank);
    // 162 is added to the emitted frames but not to the range, which indexes the encoder output:
    // the step on frame 9 comes out as frame 171.
    const auto emissions = decoder.decode(encoderOutput(10), 0, 10, 162);
    EXPECT_EQ(emissions, expected(*models.script, 162));
    // One decoder run to rebuild the prediction output, then one per token;
    // one joint call per token and one blank per frame.
    EXPECT_EQ(models.script->decoderCalls, 1 + 5);
    EXPECT_EQ(models.script->jointCalls, 5 + 10);
    EXPECT_EQ(models.script->jointCallsPerFrame[1], 1);
    EXPECT_EQ(decoder.lastToken(), 9);
}

TEST(UnifiedRnntDecoder, CallsOverConsecutiveRangesEqualOneCall) {
    auto models = Models::make();
    models.script->steps = {{0, 5}, {1, 6}, {1, 7}, {4, 8}, {5, 9}, {5, 10}, {7, 11}};
    const auto encoded = encoderOutput(8);
    UnifiedRnntDecoder whole(models.decoder, models.joint, kConfig);
    const auto once = whole.decode(encoded, 0, 8, 0);
    ASSERT_EQ(once, expected(*models.script));

    // Neighbouring cuts form the ranges. {0, 2, 8} splits right after the two tokens of frame 1,
    // {0, 5, 8} right before the two of frame 5, and {0, 0, 8, 8} adds an empty range at both
    // ends.
    for (const std::vector<std::int64_t>& cuts : std::vector<std::vector<std::int64_t>>{{0, 1, 8}, {0, 2, 8}, {0, 5, 8}, {0, 6, 7, 8},
                                                                                         {0, 0, 8, 8}, {0, 1, 2, 3, 4, 5, 6, 7, 8}}) {
        UnifiedRnntDecoder pieces(models.decoder, models.joint, kConfig);
        std::vector<Emission> joined;
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            const auto part = pieces.decode(encoded, cuts[i], cuts[i + 1], 0);
            joined.insert(joined.end(), part.begin(), part.end());
        }
        EXPECT_EQ(joined, once) << "cuts of " << cuts.size();
        EXPECT_EQ(values(pieces.hState()), values(whole.hState()));
    }

    // After a reset the same input decodes the same way again.
    whole.reset();
    EXPECT_EQ(whole.lastToken(), kBlank);
    EXPECT_EQ(values(whole.hState()), std::vector<float>(2 * kHidden, 0));
    EXPECT_EQ(whole.decode(encoded, 0, 8, 0), once);
}

TEST(UnifiedRnntDecoder, AnEmptyRangeRunsTheDecoderOnceAndKeepsTheState) {
    auto models = Models::make();
    models.script->steps = {{0, 5}, {1, 6}};
    UnifiedRnntDecoder decoder(models.decoder, models.joint, kConfig);
    const auto encoded = encoderOutput(3);
    ASSERT_EQ(decoder.decode(encoded, 0, 1, 0).size(), 1u);
    const auto h = values(decoder.hState());
    // Zeroed so that the counts below belong to the empty call alone.
    models.script->decoderCalls = models.script->jointCalls = 0;
    EXPECT_TRUE(decoder.decode(encoded, 1, 1, 0).empty());
    // The single run rebuilds the prediction output; the h it returns is not kept, as the equal
    // states below show.
    EXPECT_EQ(models.script->decoderCalls, 1);
    EXPECT_EQ(models.script->jointCalls, 0);
    EXPECT_EQ(decoder.lastToken(), 5);
    EXPECT_EQ(values(decoder.hState()), h);
    EXPECT_EQ(decoder.decode(encoded, 1, 3, 0), (std::vector<Emission>{{6, 1, 0}}));
}

TEST(UnifiedRnntDecoder, StopsAFrameAfterTenSymbols) {
    auto models = Models::make();
    // Two more than the cap: tokens 100 to 109 come out, while 110 and 111 are never emitted, not
    // even on frame 1.
    for (std::int64_t i = 0; i < 12; ++i) models.script->steps.push_back({0, 100 + i});
    UnifiedRnntDecoder decoder(models.decoder, models.joint, kConfig);
    const auto emissions = decoder.decode(encoderOutput(2), 0, 2, 0);
    ASSERT_EQ(emissions.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(emissions[i], (Emission{100 + static_cast<std::int64_t>(i), 0, 0}));
    EXPECT_EQ(models.script->jointCallsPerFrame[0], 10);  // no eleventh call for the frame
    EXPECT_EQ(models.script->jointCallsPerFrame[1], 1);
}

TEST(UnifiedRnntDecoder, ReportsTheJointProbabilityWhenGiven) {
    auto models = Models::make();
    models.script->steps = {{0, 5}, {1, 6}};
    models.script->tokenProb = 0.25f;
    UnifiedRnntDecoder decoder(models.decoder, models.joint, kConfig);
    EXPECT_EQ(decoder.decode(encoderOutput(2), 0, 2, 0), expected(*models.script, 0, 0.25f));
}

TEST(UnifiedRnntDecoder, AFailedCallLeavesTheStateAsItWasSoARetryDuplicatesNothing) {
    auto models = Models::make();
    models.script->steps = {{0, 5}, {1, 6}, {2, 7}, {2, 8}, {3, 9}, {5, 10}};
    const auto encoded = encoderOutput(6);
    UnifiedRnntDecoder reference(models.decoder, models.joint, kConfig);
    const auto whole = reference.decode(encoded, 0, 6, 0);

    struct Failure {
        const char* label;
        std::function<void(Script&)> arm;
        std::string message;  // empty: the model's own error passes through
    };
    // The joint failure is placed relative to the calls made so far, because the reference run
    // shares the script. That run makes 12 calls and the first range 4, so it is armed at 20. By
    // then tokens 7 and 8 and the blank that ends frame 2 have been decoded, and the failed call
    // must discard them.
    const std::vector<Failure> failures{
        {"joint throws", [](Script& s) { s.failJointAtCall = s.jointCalls + 4; }, ""},
        {"no token_id", [](Script& s) { s.jointDropsTokenId = true; }, "ASR processing failed: Unified joint decision missing token_id"},
        {"no h_out", [](Script& s) { s.decoderDropsHOut = true; }, "ASR processing failed: Unified decoder failed"},
    };
    for (const auto& failure : failures) {
        UnifiedRnntDecoder decoder(models.decoder, models.joint, kConfig);
        // Runs before the failure is armed, so tokens 5 and 6 and the state after them are what
        // the failing call must leave in place.
        auto first = decoder.decode(encoded, 0, 2, 0);
        const auto h = values(decoder.hState());
        const auto c = values(decoder.cState());
        failure.arm(*models.script);
        if (failure.message.empty()) EXPECT_THROW((void)decoder.decode(encoded, 2, 6, 0), std::runtime_error) << failure.label;
        else EXPECT_EQ(errorText([&] { (void)decoder.decode(encoded, 2, 6, 0); }), failure.message) << failure.label;
        EXPECT_EQ(decoder.lastToken(), 6) << failure.label;
        EXPECT_EQ(values(decoder.hState()), h) << failure.label;
        EXPECT_EQ(values(decoder.cState()), c) << failure.label;

        *models.script = Script{models.script->steps};
        // The script was overwritten in place, which clears the failure flags and counters while
        // the registered models keep pointing to the same object.
        const auto rest = decoder.decode(encoded, 2, 6, 0);
        first.insert(first.end(), rest.begin(), rest.end());
        EXPECT_EQ(first, whole) << failure.label;
    }
}

TEST(UnifiedRnntDecoder, RefusesAFrameRangeOutsideTheEncoderOutput) {
    auto models = Models::make();
    models.script->steps = {{0, 5}};
    UnifiedRnntDecoder decoder(models.decoder, models.joint, kConfig);
    const auto encoded = encoderOutput(3);
    // With three frames, an end of 4 and a start of -1 are both refused, and the last token shows
    // that neither attempt emitted token 5.
    EXPECT_THROW((void)decoder.decode(encoded, 0, 4, 0), ASRError);
    EXPECT_THROW((void)decoder.decode(encoded, -1, 2, 0), ASRError);
    EXPECT_EQ(decoder.lastToken(), kBlank);
    EXPECT_EQ(decoder.decode(encoded, 0, 3, 0), (std::vector<Emission>{{5, 0, 0}}));
}

}  // namespace unifiedRnntDecoderTests
