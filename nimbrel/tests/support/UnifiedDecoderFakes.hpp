#pragma once

// Fake unified decoder and joint that follow a token script: emission n
// (counted over the whole stream) is `token` on `frame`. The encoder frames
// they read carry the frame index in row 0 and the index + 100 in row 1. The
// decoder counts the tokens it has consumed in h[0] and reports it with the
// token it was fed, so the joint can tell where in the script the stream is,
// and a decoder that lost or doubled state hands it a wrong count.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "nimbrel/tests/support/ScriptedModels.hpp"
#include "platform/ML/FakeModelBackend.hpp"

namespace nimbrel::testsupport::unified_decoder {

namespace ml = orvanta::platform::ml;

inline constexpr std::int64_t kBlank = 1024;
inline constexpr std::int64_t kHidden = 3;

using testsupport::arrayFeature;

struct DecoderScript {
    std::vector<std::pair<std::int64_t, std::int64_t>> steps;  // (global frame, token)
    std::optional<float> tokenProb;                            // the joint's "token_prob"; none: not given
    bool jointDropsTokenId = false;
    bool decoderDropsHOut = false;
    int failJointAtCall = -1;  // 0-based over the joint calls
    int decoderCalls = 0;
    int jointCalls = 0;
    std::map<std::int64_t, int> jointCallsPerFrame;
};

inline ml::FakeModel scriptedDecoder(std::shared_ptr<DecoderScript> script) {
    ml::FakeModel decoder;
    decoder.description.inputDescriptionsByName = {
        {"targets", arrayFeature("targets", {1, 1}, ml::MLMultiArrayDataType::int32)},
        {"target_length", arrayFeature("target_length", {1}, ml::MLMultiArrayDataType::int32)},
        {"h_in", arrayFeature("h_in", {2, 1, kHidden}, ml::MLMultiArrayDataType::float32)},
        {"c_in", arrayFeature("c_in", {2, 1, kHidden}, ml::MLMultiArrayDataType::float32)}};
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
    return decoder;
}

inline ml::FakeModel scriptedJoint(std::shared_ptr<DecoderScript> script) {
    ml::FakeModel joint;
    joint.description.inputDescriptionsByName = {
        {"encoder_step", arrayFeature("encoder_step", {1, 2, 1}, ml::MLMultiArrayDataType::float32)},
        {"decoder_step", arrayFeature("decoder_step", {1, 2, 1}, ml::MLMultiArrayDataType::float32)}};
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
        if (script->tokenProb) {
            ml::MLMultiArray prob({1}, ml::MLMultiArrayDataType::float32);
            prob.setValue(0, *script->tokenProb);
            result.set("token_prob", ml::MLFeatureValue(prob));
        }
        return result;
    };
    return joint;
}

}  // namespace nimbrel::testsupport::unified_decoder
