#include <gtest/gtest.h>

#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/TestHelpers.hpp"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "platform/Audio/PcmBuffer.hpp"
#include "platform/ML/FakeModelBackend.hpp"

namespace UnifiedStreamingTests {

namespace {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;
using orvanta::testing::TempDir;
using testsupport::errorText;

constexpr std::int64_t kBlank = 1024;
constexpr std::int64_t kHidden = 3;
const UnifiedConfig kConfig{70, 13, 13, 16000, 1280, 128, 2, kHidden, kBlank, 10};
const std::string kEncoderName = "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc";
const std::string kDecoderName = "parakeet_unified_decoder.mlmodelc";
const std::string kJointName = "parakeet_unified_joint_decision_single_step.mlmodelc";
const std::string kWordMark = "\xE2\x96\x81";

ml::MLFeatureDescription arrayInput(const std::string& name, std::vector<std::int64_t> shape, ml::MLMultiArrayDataType type) {
    return {name, ml::MLFeatureType::multiArray, false, ml::MLMultiArrayConstraint{std::move(shape), type, {}, {}}};
}

// What the fake models do. The encoder replays the window plan of a stream of
// `totalSamples` (the ordinary windows, then those of the finish), so its
// k-th call knows which global frames it covers; every frame's values carry
// the global frame index, and the joint emits the script's tokens on their
// frames. The decoder counts the tokens it consumed in h[0], so lost or
// doubled state shows up as a wrong token.
struct Script {
    std::int64_t totalSamples = 0;
    std::vector<float> audio;  // the whole stream, to check each window's mel against
    UnifiedMelExtractor mel{UnifiedMelExtractor::makeMelSpectrogram(kConfig), 128, kConfig.windowSamples()};
    std::vector<std::pair<std::int64_t, std::int64_t>> steps;  // (global frame, token)
    std::unique_ptr<UnifiedStreamingWindower> replica = std::make_unique<UnifiedStreamingWindower>(kConfig);
    int encoderCalls = 0;
    int failEncoderAtCall = -1;
    bool encoderDropsLength = false;
    int jointCalls = 0;
    int failJointAtCall = -1;
    std::map<std::int64_t, int> jointCallsPerFrame;
    std::vector<std::string> windowErrors;
};

struct Models {
    std::shared_ptr<Script> script;
    std::vector<ml::FakeModelBackend::Registration> registrations;

    static Models make(std::shared_ptr<Script> script) {
        Models models{script, {}};
        ml::FakeModel encoder;
        encoder.description.inputDescriptionsByName = {
            {"mel", arrayInput("mel", {1, 128, 769}, ml::MLMultiArrayDataType::float32)},
            {"mel_length", arrayInput("mel_length", {1}, ml::MLMultiArrayDataType::int32)}};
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

        ml::FakeModel decoder;
        decoder.description.inputDescriptionsByName = {
            {"targets", arrayInput("targets", {1, 1}, ml::MLMultiArrayDataType::int32)},
            {"target_length", arrayInput("target_length", {1}, ml::MLMultiArrayDataType::int32)},
            {"h_in", arrayInput("h_in", {2, 1, kHidden}, ml::MLMultiArrayDataType::float32)},
            {"c_in", arrayInput("c_in", {2, 1, kHidden}, ml::MLMultiArrayDataType::float32)}};
        decoder.predict = [](const ml::MLFeatureProvider& input, ml::MLState*) {
            const auto token = input.featureValue("targets")->multiArrayValue()->value(0);
            const auto h = *input.featureValue("h_in")->multiArrayValue();
            ml::MLMultiArray hOut({2, 1, kHidden}, ml::MLMultiArrayDataType::float32);
            ml::MLMultiArray cOut({2, 1, kHidden}, ml::MLMultiArrayDataType::float32);
            for (std::int64_t i = 0; i < hOut.count(); ++i) hOut.setValue(i, h.value(i));
            hOut.setValue(0, h.value(0) + 1);
            ml::MLMultiArray out({1, 2, 1}, ml::MLMultiArrayDataType::float32);
            out.setValue(0, hOut.value(0));
            out.setValue(1, token);
            ml::MLDictionaryFeatureProvider result;
            result.set("decoder", ml::MLFeatureValue(out));
            result.set("h_out", ml::MLFeatureValue(hOut));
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
            const auto encoded = *input.featureValue("encoder_step")->multiArrayValue();
            const auto step = *input.featureValue("decoder_step")->multiArrayValue();
            const auto frame = static_cast<std::int64_t>(encoded.value(0));
            ++script->jointCallsPerFrame[frame];
            const auto consumed = static_cast<std::size_t>(step.value(0)) - 1;
            std::int64_t token = kBlank;
            if (encoded.value(1) != 100.0 + static_cast<double>(frame)) token = 9001;
            else if (consumed > 0 && step.value(1) != static_cast<double>(script->steps[consumed - 1].second)) token = 9002;
            else if (consumed < script->steps.size() && script->steps[consumed].first == frame) token = script->steps[consumed].second;
            ml::MLMultiArray tokenId({1}, ml::MLMultiArrayDataType::int32);
            tokenId.setValue(0, static_cast<double>(token));
            ml::MLMultiArray prob({1}, ml::MLMultiArrayDataType::float32);
            prob.setValue(0, 0.5);
            ml::MLDictionaryFeatureProvider result;
            result.set("token_id", ml::MLFeatureValue(tokenId));
            result.set("token_prob", ml::MLFeatureValue(prob));
            return result;
        };
        models.registrations.push_back(ml::FakeModelBackend::registerModel(kEncoderName, std::move(encoder)));
        models.registrations.push_back(ml::FakeModelBackend::registerModel(kDecoderName, std::move(decoder)));
        models.registrations.push_back(ml::FakeModelBackend::registerModel(kJointName, std::move(joint)));
        return models;
    }
};

const std::map<std::int64_t, std::string> kPieces{
    {5, kWordMark + "he"}, {6, "llo"}, {7, kWordMark + "wor"}, {8, "ld"}, {9, kWordMark + "again"}};

// A model folder holding the three (fake) bundles and the vocabulary.
void writeModelFolder(const fs::path& dir) {
    fs::create_directories(dir / kEncoderName);
    fs::create_directories(dir / kDecoderName);
    fs::create_directories(dir / kJointName);
    std::string json = "{";
    for (const auto& [id, piece] : kPieces) json += (json.size() > 1 ? "," : "") + ("\"" + std::to_string(id) + "\":\"" + piece + "\"");
    orvanta::testing::writeFile(dir / "vocab.json", json + "}");
}

PcmBuffer monoBuffer(const float* data, std::size_t count) {
    auto buffer = PcmBuffer::make(orvanta::platform::audio::PcmFormat::standard(16000, 1), static_cast<std::uint32_t>(count));
    std::memcpy(buffer->floatChannelData(0), data, count * sizeof(float));
    buffer->setFrameLength(static_cast<std::uint32_t>(count));
    return std::move(*buffer);
}

std::vector<float> audio(std::int64_t count) {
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
std::vector<TokenTiming> expectedTimings(const std::vector<std::pair<std::int64_t, std::int64_t>>& steps) {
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

class UnifiedStreaming : public ::testing::Test {
protected:
    const std::vector<std::pair<std::int64_t, std::int64_t>> kSteps{{0, 5}, {0, 6}, {12, 7}, {13, 8}, {25, 9},
                                                                    {40, 5}, {70, 6}, {78, 7}, {120, 8}, {156, 9}};

    TempDir dir;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    Models models = Models::make(script);

    void SetUp() override {
        writeModelFolder(dir.path());
        script->steps = kSteps;
    }

    std::unique_ptr<StreamingUnifiedAsrManager> loaded() {
        auto manager = std::make_unique<StreamingUnifiedAsrManager>(std::nullopt, kConfig, UnifiedEncoderPrecision::int8);
        manager->loadModels(dir.path());
        return manager;
    }

    void restartScript(std::int64_t totalSamples) {
        script->totalSamples = totalSamples;
        script->audio = audio(totalSamples);
        script->replica = std::make_unique<UnifiedStreamingWindower>(kConfig);
        script->encoderCalls = 0;
        script->jointCalls = 0;
        script->jointCallsPerFrame.clear();
    }

    // Feeds `samples` in blocks of `block`, processing after each block.
    Stream stream(StreamingUnifiedAsrManager& manager, const std::vector<float>& samples, std::size_t block) {
        restartScript(static_cast<std::int64_t>(samples.size()));
        Stream out;
        manager.setPartialTranscriptCallback([&out](const std::string& text) { out.partials.push_back(text); });
        for (std::size_t at = 0; at < samples.size(); at += block) {
            manager.appendAudio(monoBuffer(samples.data() + at, std::min(block, samples.size() - at)));
            manager.processBufferedAudio();
        }
        out.text = manager.finish();
        out.tokens = manager.accumulatedTokenIds();
        out.timings = manager.consumeTokenTimings();
        return out;
    }

    std::vector<std::int64_t> scriptTokens() const {
        std::vector<std::int64_t> out;
        for (const auto& step : kSteps) out.push_back(step.second);
        return out;
    }

    // Every frame up to `frames` was run through the joint exactly once per
    // token on it plus the closing blank, and no other frame was.
    void expectEachFrameDecodedOnce(std::int64_t frames) {
        std::map<std::int64_t, int> expected;
        for (std::int64_t f = 0; f < frames; ++f) expected[f] = 1;
        for (const auto& step : kSteps)
            if (step.first < frames) ++expected[step.first];
        EXPECT_EQ(script->jointCallsPerFrame, expected);
        EXPECT_TRUE(script->windowErrors.empty()) << script->windowErrors.front();
    }
};

}  // namespace

TEST_F(UnifiedStreaming, AnyBlockSizeGivesTheTokensAndTimingsOfOneCall) {
    // 200000 samples: 157 frames, more than one window is trimmed away, and
    // the stream ends between two window ends.
    const auto samples = audio(200000);
    auto manager = loaded();
    const auto reference = stream(*manager, samples, samples.size());
    EXPECT_EQ(reference.tokens, scriptTokens());
    EXPECT_EQ(reference.timings, expectedTimings(kSteps));
    EXPECT_EQ(reference.text, "hello world again hello world again");
    expectEachFrameDecodedOnce(157);

    for (const std::size_t block : {std::size_t{1}, std::size_t{160}, std::size_t{16640}, std::size_t{160000}}) {
        SCOPED_TRACE("block " + std::to_string(block));
        manager->reset();
        const auto result = stream(*manager, samples, block);
        EXPECT_EQ(result.tokens, reference.tokens);
        EXPECT_EQ(result.timings, reference.timings);
        EXPECT_EQ(result.text, reference.text);
        expectEachFrameDecodedOnce(157);
    }
}

TEST_F(UnifiedStreaming, PartialTranscriptsFollowTheCommittedChunks) {
    const auto samples = audio(100000);
    auto manager = loaded();
    restartScript(100000);
    std::vector<std::string> partials;
    manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });

    // Not yet a whole first window (26 frames): nothing runs.
    manager->appendAudio(monoBuffer(samples.data(), 33279));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->processedChunks(), 0);
    EXPECT_EQ(manager->getPartialTranscript(), "");

    // The first window commits frames 0-12 and keeps 13-25 as look-ahead.
    manager->appendAudio(monoBuffer(samples.data() + 33279, 1));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->processedChunks(), 1);
    EXPECT_EQ(partials, (std::vector<std::string>{"hello wor"}));

    // The second commits 13-25; the third (26-38) emits nothing and calls nobody.
    manager->appendAudio(monoBuffer(samples.data() + 33280, 33280));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->processedChunks(), 3);
    EXPECT_EQ(partials, (std::vector<std::string>{"hello wor", "hello world again"}));
    EXPECT_EQ(manager->consumeTokenTimings().size(), 5u);
    EXPECT_TRUE(manager->consumeTokenTimings().empty());

    manager->appendAudio(monoBuffer(samples.data() + 66560, samples.size() - 66560));
    EXPECT_EQ(manager->finish(), "hello world again hello wor");
    EXPECT_EQ(partials.back(), "hello world again hello wor");
    expectEachFrameDecodedOnce(79);
}

TEST_F(UnifiedStreaming, RetryAfterAFailedWindowNeitherDuplicatesNorSkips) {
    const auto samples = audio(200000);
    struct Case {
        const char* name;
        int failEncoderAtCall;
        int failJointAtCall;
    };
    // A joint failure inside the second window (its 3rd joint call, after
    // frame 13's token), and an encoder failure of the third window.
    for (const Case c : {Case{"decode", -1, 16 + 2}, Case{"encoder", 2, -1}}) {
        SCOPED_TRACE(c.name);
        auto manager = loaded();
        restartScript(200000);
        script->failEncoderAtCall = c.failEncoderAtCall;
        script->failJointAtCall = c.failJointAtCall;
        int failures = 0;
        for (std::size_t at = 0; at < samples.size(); at += 16640) {
            manager->appendAudio(monoBuffer(samples.data() + at, std::min<std::size_t>(16640, samples.size() - at)));
            try {
                manager->processBufferedAudio();
            } catch (const std::runtime_error& error) {
                ++failures;
                EXPECT_TRUE(std::string(error.what()).find("failed") != std::string::npos);
            }
        }
        EXPECT_EQ(failures, 1);
        EXPECT_EQ(manager->finish(), "hello world again hello world again");
        EXPECT_EQ(manager->accumulatedTokenIds(), scriptTokens());
        EXPECT_EQ(manager->consumeTokenTimings(), expectedTimings(kSteps));
        EXPECT_TRUE(script->windowErrors.empty());
        script->failEncoderAtCall = -1;
        script->failJointAtCall = -1;
    }
}

TEST_F(UnifiedStreaming, FinishTranscribesEveryBufferedSampleOnce) {
    auto manager = loaded();
    // Shorter than one window: only finish runs, over every sample.
    script->steps = {{0, 5}, {0, 6}, {15, 7}};
    restartScript(20000);
    const auto shortStream = audio(20000);
    manager->appendAudio(monoBuffer(shortStream.data(), shortStream.size()));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->processedChunks(), 0);
    EXPECT_EQ(manager->finish(), "hello wor");
    EXPECT_EQ(manager->processedChunks(), 1);

    // A second finish, and audio after it, run nothing until reset.
    manager->appendAudio(monoBuffer(shortStream.data(), shortStream.size()));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->finish(), "hello wor");
    EXPECT_EQ(manager->processedChunks(), 1);

    // A stream ending exactly at a window end: the extra window decodes the
    // look-ahead frames 26-38 only.
    manager->reset();
    script->steps = {{25, 5}, {26, 6}, {38, 9}};
    restartScript(49920);
    const auto exact = audio(49920);
    manager->appendAudio(monoBuffer(exact.data(), exact.size()));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), "he");
    EXPECT_EQ(manager->finish(), "hello again");
    EXPECT_EQ(manager->processedChunks(), 3);
    const auto timings = manager->consumeTokenTimings();
    ASSERT_EQ(timings.size(), 3u);
    EXPECT_DOUBLE_EQ(timings.front().startTime, 2.0);  // timings restart at 0 s after reset
    EXPECT_DOUBLE_EQ(timings.back().startTime, 0.08 * 38);
}

TEST_F(UnifiedStreaming, UnknownIdsCountButAddNoTextAndWordsGroupPieces) {
    script->steps = {{0, 5}, {0, 6}, {3, 77}, {4, 7}, {4, 8}};
    auto manager = loaded();
    restartScript(40000);
    std::vector<std::string> partials;
    manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    const auto samples = audio(40000);
    manager->appendAudio(monoBuffer(samples.data(), samples.size()));
    EXPECT_EQ(manager->finish(), "hello world");
    EXPECT_EQ(manager->accumulatedTokenIds(), (std::vector<std::int64_t>{5, 6, 77, 7, 8}));
    const auto words = manager->consumeWordTimings();
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].word, "hello");
    EXPECT_EQ(words[1].word, "world");
    EXPECT_DOUBLE_EQ(words[1].startTime, 0.32);
    EXPECT_TRUE(manager->consumeTokenTimings().empty());
    EXPECT_FALSE(partials.empty());
}

TEST_F(UnifiedStreaming, ErrorsAndLoading) {
    StreamingUnifiedAsrManager fresh(std::nullopt, kConfig, UnifiedEncoderPrecision::int8);
    const std::string notInitialized = ASRError(ASRError::NotInitialized{}).what();
    EXPECT_EQ(errorText([&] { fresh.processBufferedAudio(); }), notInitialized);
    EXPECT_EQ(errorText([&] { fresh.finish(); }), notInitialized);
    EXPECT_EQ(fresh.displayName(), "Parakeet Unified 0.6B (2080ms)");
    EXPECT_EQ(StreamingUnifiedAsrManager(std::nullopt, UnifiedConfig{70, 7, 1, 16000, 1280, 128, 2, 640, 1024, 10},
                                         UnifiedEncoderPrecision::int8)
                  .displayName(),
              "Parakeet Unified 0.6B (640ms)");

    // A folder lacking a file is refused by name, and the working set stays.
    auto manager = loaded();
    TempDir other;
    writeModelFolder(other.path());
    fs::remove_all(other.path() / kJointName);
    EXPECT_EQ(errorText([&] { manager->loadModels(other.path()); }),
              "ASR processing failed: Missing model file: " + (other.path() / kJointName).string());
    orvanta::testing::writeFile(other.path() / kJointName / "model.onnx", "");
    orvanta::testing::writeFile(other.path() / "vocab.json", "not json");
    EXPECT_NE(errorText([&] { manager->loadModels(other.path()); }), "no error");
    script->steps = {{0, 5}};
    restartScript(20000);
    const auto samples = audio(20000);
    manager->appendAudio(monoBuffer(samples.data(), samples.size()));
    EXPECT_EQ(manager->finish(), "he");

    // An encoder without its length output.
    manager->reset();
    restartScript(20000);
    script->encoderDropsLength = true;
    manager->appendAudio(monoBuffer(samples.data(), samples.size()));
    EXPECT_EQ(errorText([&] { manager->finish(); }), "ASR processing failed: Unified encoder failed to produce output");

    // Cleanup drops the models; reset keeps them.
    manager->cleanup();
    EXPECT_EQ(errorText([&] { manager->processBufferedAudio(); }), notInitialized);
}

TEST_F(UnifiedStreaming, FailedInt8EncoderLoadIsExplainedInTheLog) {
    testsupport::LogCapture capture;
    auto failing = ml::FakeModelBackend::registerLoadFailure(kEncoderName, "no plan");
    StreamingUnifiedAsrManager manager(std::nullopt, kConfig, UnifiedEncoderPrecision::int8);
    EXPECT_NE(errorText([&] { manager.loadModels(dir.path()); }), "no error");
    EXPECT_EQ(capture.log->count("int8 unified encoder failed to load."), 1u);
    EXPECT_EQ(errorText([&] { manager.processBufferedAudio(); }), ASRError(ASRError::NotInitialized{}).what());
}

}  // namespace UnifiedStreamingTests
