#pragma once

// Fake unified streaming models shared by the streaming recogniser's tests:
// an encoder that replays the window plan and tags every frame with its
// global index, a decoder that counts consumed tokens, and a joint that
// emits a script of (frame, token) steps (UnifiedDecoderFakes.hpp).
#include "nimbrel/tests/support/TestHelpers.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "nimbrel/tests/support/UnifiedDecoderFakes.hpp"
#include "platform/Audio/PcmBuffer.hpp"
#include "platform/ML/FakeModelBackend.hpp"

namespace nimbrel::testsupport::unified_streaming {

namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;

using testsupport::arrayFeature;
using unified_decoder::kBlank;
using unified_decoder::kHidden;
inline const UnifiedConfig kConfig{70, 13, 13, 16000, 1280, 128, 2, kHidden, kBlank, 10};
inline const std::string kEncoderName = "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
inline const std::string kDecoderName = "parakeet_unified_decoder.mlmodelc";
inline const std::string kJointName = "parakeet_unified_joint_decision_single_step.mlmodelc";
inline const std::string kWordMark = "\xE2\x96\x81";

// What the fake models do. The encoder replays the window plan of a stream of
// `totalSamples` (the ordinary windows, then those of the finish), so its
// k-th call knows which global frames it covers; every frame's values carry
// the global frame index, and the joint emits the script's tokens on their
// frames. The decoder counts the tokens it consumed in h[0], so lost or
// doubled state shows up as a wrong token.
struct Script : unified_decoder::DecoderScript {
    Script() { tokenProb = 0.5f; }
    std::int64_t totalSamples = 0;
    std::vector<float> audio;  // the whole stream, to check each window's mel against
    UnifiedMelExtractor mel{UnifiedMelExtractor::makeMelSpectrogram(kConfig), 128, kConfig.windowSamples()};
    std::unique_ptr<UnifiedStreamingWindower> replica = std::make_unique<UnifiedStreamingWindower>(kConfig);
    int encoderCalls = 0;
    int failEncoderAtCall = -1;
    bool encoderDropsLength = false;
    std::vector<std::string> windowErrors;
};

struct Models {
    std::shared_ptr<Script> script;
    std::vector<ml::FakeModelBackend::Registration> registrations;

    static Models make(std::shared_ptr<Script> script) {
        Models models{script, {}};
        ml::FakeModel encoder;
        encoder.description.inputDescriptionsByName = {
            {"mel", arrayFeature("mel", {1, 128, 769}, ml::MLMultiArrayDataType::float32)},
            {"mel_length", arrayFeature("mel_length", {1}, ml::MLMultiArrayDataType::int32)}};
        encoder.predict = [script](const ml::MLFeatureProvider& input, ml::MLState*) {
            const int call = script->encoderCalls++;
            auto plan = script->replica->nextWindow(script->totalSamples, false);
            if (!plan) plan = script->replica->nextWindow(script->totalSamples, true);
            if (!plan) throw std::runtime_error("encoder called after the last window");
            if (call == script->failEncoderAtCall) throw std::runtime_error("encoder failed");
            const auto melLength = static_cast<std::int64_t>(input.featureValue("mel_length")->multiArrayValue()->value(0));
            if (melLength != (plan->endSample - plan->startSample) / 160)
                script->windowErrors.push_back("window " + std::to_string(call) + " has mel length " + std::to_string(melLength));
            std::vector<float> window(static_cast<std::size_t>(kConfig.windowSamples()), 0.0f);
            std::copy(script->audio.begin() + plan->startSample, script->audio.begin() + plan->endSample, window.begin());
            const auto expectedMel = script->mel.features(window, plan->endSample - plan->startSample).first;
            const auto mel = *input.featureValue("mel")->multiArrayValue();
            for (std::int64_t i = 0; i < mel.count(); ++i)
                if (mel.value(i) != expectedMel.value(i)) {
                    script->windowErrors.push_back("window " + std::to_string(call) + " has other audio");
                    break;
                }
            const std::int64_t frames = 96;
            ml::MLMultiArray out({1, 2, frames}, ml::MLMultiArrayDataType::float32);
            for (std::int64_t t = 0; t < frames; ++t) {
                out.setValue(t, static_cast<double>(plan->startFrame + t));
                out.setValue(frames + t, 100.0 + static_cast<double>(plan->startFrame + t));
            }
            ml::MLMultiArray length({1}, ml::MLMultiArrayDataType::int32);
            length.setValue(0, static_cast<double>((melLength + 7) / 8));
            ml::MLDictionaryFeatureProvider result;
            result.set("encoder", ml::MLFeatureValue(out));
            if (!script->encoderDropsLength) result.set("encoder_length", ml::MLFeatureValue(length));
            return result;
        };

        models.registrations.push_back(ml::FakeModelBackend::registerModel(kEncoderName, std::move(encoder)));
        models.registrations.push_back(ml::FakeModelBackend::registerModel(kDecoderName, unified_decoder::scriptedDecoder(script)));
        models.registrations.push_back(ml::FakeModelBackend::registerModel(kJointName, unified_decoder::scriptedJoint(script)));
        return models;
    }
};

inline const std::map<std::int64_t, std::string> kPieces{
    {5, kWordMark + "he"}, {6, "llo"}, {7, kWordMark + "wor"}, {8, "ld"}, {9, kWordMark + "again"}};

// A model folder holding the three (fake) bundles and the vocabulary.
inline void writeModelFolder(const fs::path& dir) {
    fs::create_directories(dir / kEncoderName);
    fs::create_directories(dir / kDecoderName);
    fs::create_directories(dir / kJointName);
    std::string json = "{";
    for (const auto& [id, piece] : kPieces) json += (json.size() > 1 ? "," : "") + ("\"" + std::to_string(id) + "\":\"" + piece + "\"");
    orvanta::testing::writeFile(dir / "vocab.json", json + "}");
}

inline PcmBuffer monoBuffer(const float* data, std::size_t count) {
    auto buffer = PcmBuffer::make(orvanta::platform::audio::PcmFormat::standard(16000, 1), static_cast<std::uint32_t>(count));
    std::memcpy(buffer->floatChannelData(0), data, count * sizeof(float));
    buffer->setFrameLength(static_cast<std::uint32_t>(count));
    return std::move(*buffer);
}

inline std::vector<float> audio(std::int64_t count) {
    std::vector<float> out(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = 0.3f * std::sin(0.05f * static_cast<float>(i)) + 0.01f * static_cast<float>(i % 7);
    return out;
}

struct Stream {
    std::vector<std::int64_t> tokens;
    std::vector<TokenTiming> timings;
    std::string text;
    std::vector<std::string> partials;
};

// Timings the script should give: one 80 ms frame per token, cut back to
// zero length when the next token shares its frame.
inline std::vector<TokenTiming> expectedTimings(const std::vector<std::pair<std::int64_t, std::int64_t>>& steps) {
    std::vector<TokenTiming> out;
    for (const auto& [frame, token] : steps) {
        const double start = 0.08 * static_cast<double>(frame);
        if (!out.empty() && start < out.back().endTime) out.back().endTime = std::max(out.back().startTime, start);
        out.push_back({std::string(kPieces.at(token)).replace(0, kPieces.at(token).rfind(kWordMark, 0) == 0 ? kWordMark.size() : 0,
                                                              kPieces.at(token).rfind(kWordMark, 0) == 0 ? " " : ""),
                       token, start, start + 0.08, 0.5f});
    }
    return out;
}

// Starts the script over for a stream of `totalSamples` samples.
inline void restartScript(Script& script, std::int64_t totalSamples) {
    script.totalSamples = totalSamples;
    script.audio = audio(totalSamples);
    script.replica = std::make_unique<UnifiedStreamingWindower>(kConfig);
    script.encoderCalls = 0;
    script.jointCalls = 0;
    script.jointCallsPerFrame.clear();
}

inline std::unique_ptr<StreamingUnifiedAsrManager> loadedManager(const fs::path& modelFolder) {
    auto manager = std::make_unique<StreamingUnifiedAsrManager>(std::nullopt, kConfig, UnifiedEncoderPrecision::int8);
    manager->loadModels(modelFolder);
    return manager;
}

}  // namespace nimbrel::testsupport::unified_streaming
