#include <gtest/gtest.h>

#include "nimbrel/tests/support/TestHelpers.hpp"

#include <map>
#include <memory>
#include <stdexcept>

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "platform/ML/FakeModelBackend.hpp"

namespace unifiedRnntDecoderTests {

namespace {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
using Emission = UnifiedRnntDecoder::Emission;

constexpr std::int64_t kBlank = 1024;
constexpr std::int64_t kHidden = 3;

const UnifiedConfig kConfig{70, 13, 13, 16000, 1280, 128, 2, kHidden, kBlank, 10};

ml::MLFeatureDescription arrayInput(const std::string& name, std::vector<std::int64_t> shape, ml::MLMultiArrayDataType type) {
    return {name, ml::MLFeatureType::multiArray, false, ml::MLMultiArrayConstraint{std::move(shape), type, {}, {}}};
}

// The token script the joint model follows: emission n (counted over the
// whole stream) is `token` on `frame`. The decoder counts the tokens it has
// consumed in h[0] and reports it with the token it was fed, so the joint can
// tell where in the script the stream is, and a decoder that lost or
// doubled state hands it a wrong count.
struct Script {
    std::vector<std::pair<std::int64_t, std::int64_t>> steps;  // (frame, token)
    bool withProb = false;
    bool jointDropsTokenId = false;
    bool decoderDropsHOut = false;
    int failJointAtCall = -1;  // 0-based over the joint calls
    int decoderCalls = 0;
    int jointCalls = 0;
    std::map<std::int64_t, int> jointCallsPerFrame;
};

struct Models {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    ml::FakeModelBackend::Registration decoderRegistration;
    ml::FakeModelBackend::Registration jointRegistration;
    ml::MLModel decoder;
    ml::MLModel joint;

    static Models make() {
        auto script = std::make_shared<Script>();
        ml::FakeModel decoder;
        decoder.description.inputDescriptionsByName = {
            {"targets", arrayInput("targets", {1, 1}, ml::MLMultiArrayDataType::int32)},
            {"target_length", arrayInput("target_length", {1}, ml::MLMultiArrayDataType::int32)},
            {"h_in", arrayInput("h_in", {2, 1, kHidden}, ml::MLMultiArrayDataType::float32)},
            {"c_in", arrayInput("c_in", {2, 1, kHidden}, ml::MLMultiArrayDataType::float32)}};
        decoder.predict = [script](const ml::MLFeatureProvider& input, ml::MLState*) {
            ++script->decoderCalls;
            const auto token = input.featureValue("targets")->multiArrayValue()->value(0);
            const auto h = *input.featureValue("h_in")->multiArrayValue();
            if (input.featureValue("target_length")->multiArrayValue()->value(0) != 1) throw std::runtime_error("target_length");
            ml::MLMultiArray hOut({2, 1, kHidden}, ml::MLMultiArrayDataType::float32);
            ml::MLMultiArray cOut({2, 1, kHidden}, ml::MLMultiArrayDataType::float32);
            for (std::int64_t i = 0; i < hOut.count(); ++i) hOut.setValue(i, h.value(i));
            hOut.setValue(0, h.value(0) + 1);
            cOut.setValue(0, token);
            ml::MLMultiArray out({1, 2, 1}, ml::MLMultiArrayDataType::float32);
            out.setValue(0, hOut.value(0));
            out.setValue(1, token);
            ml::MLDictionaryFeatureProvider result;
            result.set("decoder", ml::MLFeatureValue(out));
            if (!script->decoderDropsHOut) result.set("h_out", ml::MLFeatureValue(hOut));
            result.set("c_out", ml::MLFeatureValue(cOut));
            return result;
        };
        ml::FakeModel joint;
        joint.description.inputDescriptionsByName = {
            {"encoder_step", arrayInput("encoder_step", {1, 2, 1}, ml::MLMultiArrayDataType::float32)},
            {"decoder_step", arrayInput("decoder_step", {1, 2, 1}, ml::MLMultiArrayDataType::float32)}};
        joint.predict = [script](const ml::MLFeatureProvider& input, ml::MLState*) {
            const int call = script->jointCalls++;
            if (call == script->failJointAtCall) throw std::runtime_error("joint failed");
            const auto encoder = *input.featureValue("encoder_step")->multiArrayValue();
            const auto step = *input.featureValue("decoder_step")->multiArrayValue();
            const auto frame = static_cast<std::int64_t>(encoder.value(0));
            ++script->jointCallsPerFrame[frame];
            const auto consumed = static_cast<std::size_t>(step.value(0)) - 1;  // the start token is not counted
            std::int64_t token = kBlank;
            if (encoder.value(1) != 100.0 + static_cast<double>(frame)) token = 9001;  // a wrongly read encoder frame
            else if (consumed > 0 && step.value(1) != static_cast<double>(script->steps[consumed - 1].second)) token = 9002;
            else if (consumed < script->steps.size() && script->steps[consumed].first == frame) token = script->steps[consumed].second;
            ml::MLMultiArray tokenId({1}, ml::MLMultiArrayDataType::int32);
            tokenId.setValue(0, static_cast<double>(token));
            ml::MLDictionaryFeatureProvider result;
            if (!script->jointDropsTokenId) result.set("token_id", ml::MLFeatureValue(tokenId));
            if (script->withProb) {
                ml::MLMultiArray prob({1}, ml::MLMultiArrayDataType::float32);
                prob.setValue(0, 0.25);
                result.set("token_prob", ml::MLFeatureValue(prob));
            }
            return result;
        };
        auto d = ml::FakeModelBackend::registerModel("UnifiedTestDecoder.mlmodelc", std::move(decoder));
        auto j = ml::FakeModelBackend::registerModel("UnifiedTestJoint.mlmodelc", std::move(joint));
        return Models{script, std::move(d), std::move(j), ml::MLModel::load("UnifiedTestDecoder.mlmodelc"),
                      ml::MLModel::load("UnifiedTestJoint.mlmodelc")};
    }
};

// float32 [1, 2, frames] stored row after row with one spare element per
// row (strides {2(T+1), T+1, 1}): row 0 holds the frame index, row 1 the
// frame index + 100.
ml::MLMultiArray encoderOutput(std::int64_t frames) {
    const std::int64_t row = frames + 1;
    auto* data = static_cast<float*>(ml::allocateAligned(static_cast<std::size_t>(2 * row * 4)));
    for (std::int64_t t = 0; t < frames; ++t) {
        data[t] = static_cast<float>(t);
        data[row + t] = static_cast<float>(100 + t);
    }
    return ml::MLMultiArray(data, {1, 2, frames}, ml::MLMultiArrayDataType::float32, {2 * row, row, 1}, [](void* p) { std::free(p); });
}

std::vector<Emission> expected(const Script& script, std::int64_t offset = 0, float prob = 0) {
    std::vector<Emission> out;
    for (const auto& [frame, token] : script.steps) out.push_back({token, frame + offset, prob});
    return out;
}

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
    models.script->decoderCalls = models.script->jointCalls = 0;
    EXPECT_TRUE(decoder.decode(encoded, 1, 1, 0).empty());
    EXPECT_EQ(models.script->decoderCalls, 1);
    EXPECT_EQ(models.script->jointCalls, 0);
    EXPECT_EQ(decoder.lastToken(), 5);
    EXPECT_EQ(values(decoder.hState()), h);
    EXPECT_EQ(decoder.decode(encoded, 1, 3, 0), (std::vector<Emission>{{6, 1, 0}}));
}

TEST(UnifiedRnntDecoder, StopsAFrameAfterTenSymbols) {
    auto models = Models::make();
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
    models.script->withProb = true;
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
    const std::vector<Failure> failures{
        {"joint throws", [](Script& s) { s.failJointAtCall = s.jointCalls + 4; }, ""},
        {"no token_id", [](Script& s) { s.jointDropsTokenId = true; }, "ASR processing failed: Unified joint decision missing token_id"},
        {"no h_out", [](Script& s) { s.decoderDropsHOut = true; }, "ASR processing failed: Unified decoder failed"},
    };
    for (const auto& failure : failures) {
        UnifiedRnntDecoder decoder(models.decoder, models.joint, kConfig);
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
    EXPECT_THROW((void)decoder.decode(encoded, 0, 4, 0), ASRError);
    EXPECT_THROW((void)decoder.decode(encoded, -1, 2, 0), ASRError);
    EXPECT_EQ(decoder.lastToken(), kBlank);
    EXPECT_EQ(decoder.decode(encoded, 0, 3, 0), (std::vector<Emission>{{5, 0, 0}}));
}

}  // namespace unifiedRnntDecoderTests
