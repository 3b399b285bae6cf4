/*
 * Compares the mel features that the streaming manager hands to its encoder with features computed
 * from scratch for each chunk. Fake models record the encoder input and always answer blank, so
 * decoding plays no part in the result. appendChunks works out independently which samples each
 * chunk should hold, and the test feeds the same audio through process(), finish() and reset().
 * Both lists are then compared in call order, so the expected chunks must be appended in the order
 * the audio is fed.
 */
#include "nimbrel/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "nimbrel/tests/support/ScriptedModels.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

namespace StreamingEouMelReuseTests {

namespace ml = orvanta::platform::ml;
namespace audio = orvanta::platform::audio;
using nimbrel::AudioMelSpectrogram;
using nimbrel::parameters;
using nimbrel::StreamingChunkSize;
using nimbrel::StreamingEouAsrManager;
using nimbrel::testsupport::arrayFeature;
using nimbrel::testsupport::copyOf;
using nimbrel::testsupport::declare;

// The fakes put this id in every encoder frame and joint answer, so no token is decoded.
constexpr int kBlank = 1026;

// Models that only record the features each encoder call gets; the decoder
// never emits a token.
struct RecordingModels {
    // One flattened copy of "audio_signal" for each encoder call, in call order.
    std::vector<std::vector<float>> features;
    // Held for as long as this object lives, next to the list that the encoder fake writes to.
    std::vector<ml::FakeModelBackend::Registration> registrations;

    // The encoder fake captures this object's address, so the object must stay where it was built
    // and outlive any manager that uses it.
    explicit RecordingModels(StreamingChunkSize size) {
        const auto& p = parameters(size);
        ml::FakeModel encoder;
        declare(encoder,
                {arrayFeature("audio_signal", {1, 128, p.melFrames}), arrayFeature("audio_length", {1}, ml::MLMultiArrayDataType::int32),
                 arrayFeature("pre_cache", {1, 128, p.preCacheSize}), arrayFeature("cache_last_channel", {17, 1, 70, 512}),
                 arrayFeature("cache_last_time", {17, 1, 512, 8}),
                 arrayFeature("cache_last_channel_len", {1}, ml::MLMultiArrayDataType::int32)},
                {"encoded_output", "new_pre_cache", "new_cache_last_channel", "new_cache_last_time", "new_cache_last_channel_len"});
        encoder.predict = [this, p](const ml::MLFeatureProvider& in, ml::MLState*) {
            const auto signal = *in.featureValue("audio_signal")->multiArrayValue();
            const auto* values = static_cast<const float*>(signal.dataPointer());
            // Copies the values out, so the record doesn't depend on what happens to the input
            // tensor after the call.
            features.emplace_back(values, values + signal.count());
            // Has one frame more than validOutputLen, with three slots per frame to match the
            // joint's "encoder_step" input.
            ml::MLMultiArray encoded({1, 3, p.validOutputLen + 1}, ml::MLMultiArrayDataType::float32);
            for (std::int64_t i = 0; i < encoded.count(); ++i) encoded.setValue(i, kBlank);
            ml::MLDictionaryFeatureProvider out;
            out.set("encoded_output", ml::MLFeatureValue(encoded));
            // The caches go back as they came, since this test looks only at the features and
            // never at how the caches develop.
            out.set("new_pre_cache", ml::MLFeatureValue(copyOf(*in.featureValue("pre_cache")->multiArrayValue())));
            out.set("new_cache_last_channel", ml::MLFeatureValue(copyOf(*in.featureValue("cache_last_channel")->multiArrayValue())));
            out.set("new_cache_last_time", ml::MLFeatureValue(copyOf(*in.featureValue("cache_last_time")->multiArrayValue())));
            out.set("new_cache_last_channel_len", ml::MLFeatureValue(copyOf(*in.featureValue("cache_last_channel_len")->multiArrayValue())));
            return out;
        };
        ml::FakeModel decoder;
        declare(decoder,
                {arrayFeature("targets", {1, 1}, ml::MLMultiArrayDataType::int32),
                 arrayFeature("target_length", {1}, ml::MLMultiArrayDataType::int32), arrayFeature("h_in", {1, 1, 640}),
                 arrayFeature("c_in", {1, 1, 640})},
                {"decoder", "h_out", "c_out"});
        decoder.predict = [](const ml::MLFeatureProvider& in, ml::MLState*) {
            ml::MLDictionaryFeatureProvider result;
            // What the decoder returns here has no effect, because the joint below ignores its
            // inputs.
            result.set("decoder", ml::MLFeatureValue(ml::MLMultiArray({1, 640, 1}, ml::MLMultiArrayDataType::float32)));
            result.set("h_out", ml::MLFeatureValue(copyOf(*in.featureValue("h_in")->multiArrayValue())));
            result.set("c_out", ml::MLFeatureValue(copyOf(*in.featureValue("c_in")->multiArrayValue())));
            return result;
        };
        ml::FakeModel joint;
        declare(joint, {arrayFeature("encoder_step", {1, 3, 1}), arrayFeature("decoder_step", {1, 640, 1})}, {"token_id"});
        joint.predict = [](const ml::MLFeatureProvider&, ml::MLState*) {
            ml::MLMultiArray out({1}, ml::MLMultiArrayDataType::int32);
            out.setValue(0, kBlank);
            ml::MLDictionaryFeatureProvider result;
            result.set("token_id", ml::MLFeatureValue(out));
            return result;
        };
        registrations.push_back(ml::FakeModelBackend::registerModel("streaming_encoder.mlmodelc", std::move(encoder)));
        registrations.push_back(ml::FakeModelBackend::registerModel("decoder.mlmodelc", std::move(decoder)));
        registrations.push_back(ml::FakeModelBackend::registerModel("joint_decision.mlmodelc", std::move(joint)));
    }
};

// A fixed seed makes a run repeatable. The test gives its three stretches of audio different
// seeds, so frames carried over from one to another would show up as a mismatch.
std::vector<float> noise(std::size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> out(count);
    for (auto& s : out) s = dist(rng);
    return out;
}

// Copies the samples, so the span has to stay valid only during the call.
audio::PcmBuffer pcm(std::span<const float> samples) {
    auto buffer = audio::PcmBuffer::make(audio::PcmFormat::standard(16000, 1), static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0));
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return std::move(*buffer);
}

// The chunks the recogniser sees for one buffer's worth of audio: whole
// chunks advancing by the shift, then (on finish) the zero-padded rest.
void appendChunks(std::vector<std::vector<float>>& chunks, const std::vector<float>& samples, StreamingChunkSize size, bool finish) {
    const auto& p = parameters(size);
    const auto chunk = static_cast<std::size_t>(p.chunkSamples), shift = static_cast<std::size_t>(p.shiftSamples);
    std::size_t at = 0;
    // The unsigned subtraction can't wrap as long as the shift is no larger than the chunk: `at`
    // advances only while a whole chunk remains, so it never passes the end.
    for (; samples.size() - at >= chunk; at += shift) chunks.emplace_back(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                                                          samples.begin() + static_cast<std::ptrdiff_t>(at + chunk));
    if (!finish) return;
    // Stepping by the shift can give more than one padded chunk. With chunk 2560 and shift 1280,
    // 8320 samples give five whole chunks, then padded ones at 6400 with 1920 real samples and at
    // 7680 with 640.
    for (; at < samples.size(); at += shift) {
        std::vector<float> padded(chunk, 0.0f);
        std::copy(samples.begin() + static_cast<std::ptrdiff_t>(at), samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), at + chunk)),
                  padded.begin());
        chunks.push_back(std::move(padded));
    }
}

// `block` must be above 0, or the loop never advances. The last block may be shorter than the
// others.
void feed(StreamingEouAsrManager& manager, const std::vector<float>& samples, std::size_t block) {
    for (std::size_t at = 0; at < samples.size(); at += block)
        manager.process(pcm(std::span<const float>(samples).subspan(at, std::min(block, samples.size() - at))));
}

// Every chunk's features equal the whole-chunk computation bit for bit,
// through overlapping chunks, the padded finish, audio after the finish and
// a reset (frames must never be taken over across those).
TEST(StreamingEouMelReuse, FeaturesEqualTheWholeChunkComputation) {
    for (auto size : {StreamingChunkSize::ms160, StreamingChunkSize::ms320}) {
        SCOPED_TRACE(parameters(size).durationMs);
        const auto& p = parameters(size);
        // Declared before the manager, so it is destroyed after it and the fakes' captured pointer
        // stays valid.
        RecordingModels models(size);
        orvanta::testing::TempDir folder;
        for (const char* name : {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc"})
            std::filesystem::create_directories(folder / name);
        // The temporary stream is closed at the end of this statement, so the vocabulary is
        // complete on disk before the models are loaded.
        std::ofstream(folder / "vocab.json") << R"({"10": "a"})";
        StreamingEouAsrManager manager({}, size);
        manager.loadModelsFrom(folder.path());

        const std::size_t chunk = static_cast<std::size_t>(p.chunkSamples), shift = static_cast<std::size_t>(p.shiftSamples);
        // A remainder on the hop grid: the chunk after the finish lines up with the last padded one.
        const auto first = noise(chunk + 4 * shift + 640, 1);
        // For the 160 ms size this is 5153 samples: whole chunks start at 0, 1280 and 2560, and
        // the 1313 samples from 3840 on never reach the encoder.
        const auto afterFinish = noise(chunk + 2 * shift + 33, 2);  // its tail is dropped by the reset
        const auto afterReset = noise(chunk + shift + 2 * shift / 3, 3);
        std::vector<std::vector<float>> expectedChunks;
        appendChunks(expectedChunks, first, size, true);
        appendChunks(expectedChunks, afterFinish, size, false);
        appendChunks(expectedChunks, afterReset, size, true);

        // Blocks of 777 samples don't divide the chunk or the shift, so chunk borders fall inside
        // blocks.
        feed(manager, first, 777);
        manager.finish();
        feed(manager, afterFinish, 320);
        manager.reset();
        feed(manager, afterReset, 1000);
        manager.finish();

        AudioMelSpectrogram reference(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-08f, AudioMelSpectrogram::LogFloorMode::additive,
                                      false);
        ASSERT_EQ(models.features.size(), expectedChunks.size());
        for (std::size_t i = 0; i < expectedChunks.size(); ++i) {
            // Each chunk is computed in full from its own samples, with nothing taken from the
            // chunk before it.
            const auto expected = reference.computeFlat(expectedChunks[i], 0.0f).mel;
            // Equal sizes are required first, since the comparison below reads that many bytes
            // from both arrays.
            ASSERT_EQ(models.features[i].size(), expected.size()) << "chunk " << i;
            // Comparing bytes is stricter than comparing floats: even 0 and -0 would count as
            // different.
            EXPECT_EQ(std::memcmp(models.features[i].data(), expected.data(), expected.size() * sizeof(float)), 0) << "chunk " << i;
        }
    }
}

}  // namespace StreamingEouMelReuseTests
