/*
 * Runs the Cohere pipeline on a fake encoder and a fake decoder to check how a recording is cut
 * into windows. Both fakes write into one shared Recorder: the encoder notes the feature length it
 * is handed, the decoder counts its steps. Each row of the table goes through transcribe and
 * transcribeLong, and the recorded lengths must match the row in order. The recorder is emptied
 * before each run, because the fakes keep adding to it.
 */
#include <gtest/gtest.h>

#include "nimbrel/ASR/Cohere/CoherePipeline.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace CohereWindowsTests {

namespace {

using nimbrel::CohereMelSpectrogram;
using nimbrel::CoherePipeline;
namespace ml = orvanta::platform::ml;
namespace t = orvanta::testing;

ml::MLFeatureDescription arrayInput(const std::string& name, std::vector<std::int64_t> shape, ml::MLMultiArrayDataType type) {
    ml::MLFeatureDescription d;
    d.name = name;
    d.type = ml::MLFeatureType::multiArray;
    d.multiArrayConstraint = ml::MLMultiArrayConstraint{std::move(shape), type, {}, {}};
    return d;
}

// A C++ encoder that notes each pass's feature length, and a decoder that
// ends every transcript at once while counting its steps.
struct Recorder {
    std::mutex mutex;
    std::vector<int> featureLengths;
    int decoderSteps = 0;
};

}  // namespace

TEST(CohereWindows, LongRecordingsGoIn35SecondWindowsEvery30Seconds) {
    auto recorder = std::make_shared<Recorder>();
    ml::FakeModel encoder;
    encoder.description.inputDescriptionsByName["input_features"] = arrayInput("input_features", {1, 128, 3500}, ml::MLMultiArrayDataType::float32);
    encoder.description.inputDescriptionsByName["feature_length"] = arrayInput("feature_length", {1}, ml::MLMultiArrayDataType::int32);
    encoder.predict = [recorder](const ml::MLFeatureProvider& input, ml::MLState*) {
        const auto length = input.featureValue("feature_length")->multiArrayValue();
        std::lock_guard lock(recorder->mutex);
        recorder->featureLengths.push_back(length->data<std::int32_t>()[0]);
        ml::MLDictionaryFeatureProvider out;
        out.set("hidden_states", ml::MLFeatureValue(ml::MLMultiArray({1, 438, 4}, ml::MLMultiArrayDataType::float32)));
        return out;
    };
    ml::FakeModel decoder;
    decoder.description.inputDescriptionsByName["k_cache_0"] = arrayInput("k_cache_0", {1, 8, 108, 128}, ml::MLMultiArrayDataType::float16);
    decoder.predict = [recorder](const ml::MLFeatureProvider& input, ml::MLState*) {
        {
            std::lock_guard lock(recorder->mutex);
            ++recorder->decoderSteps;
        }
        ml::MLDictionaryFeatureProvider out;
        ml::MLMultiArray logits({1, 1, 16384}, ml::MLMultiArrayDataType::float32);
        // Every step puts token 3 ahead, and the expected counts rest on that being the end token:
        // it has to be ignored during the first nine prompt steps and ends the window at the
        // tenth.
        logits.data<float>()[3] = 1.0f;
        out.set("logits", ml::MLFeatureValue(logits));
        for (int i = 0; i < 8; ++i) {
            for (const char* kind : {"k_cache_", "v_cache_"}) {
                // Each cache goes back unchanged under its own name plus "_out", so k_cache_0
                // returns as k_cache_0_out. The inputs are read by name, so the pipeline has to
                // pass all 16 of them at every step.
                const std::string name = kind + std::to_string(i);
                out.set(name + "_out", *input.featureValue(name));
            }
        }
        return out;
    };
    const auto encoderRegistration = ml::FakeModelBackend::registerModel("cohere_encoder.mlmodelc", encoder);
    const auto decoderRegistration = ml::FakeModelBackend::registerModel("cohere_decoder_cache_external_v2.mlmodelc", decoder);

    t::TempDir dir;
    std::filesystem::create_directories(dir / "cohere_decoder_cache_external_v2.mlmodelc");
    t::writeFile(dir / "vocab.json", "{\"5\": \"a\"}");
    const auto models = CoherePipeline::loadModels(dir.path(), dir.path(), dir.path(), CoherePipeline::DecoderVariant::v2,
                                                   ml::MLComputeUnits::cpuOnly);
    const CoherePipeline pipeline(std::make_shared<const CohereMelSpectrogram>(
        CohereMelSpectrogram::Config{16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 5.9604645e-08f, 1e-5f}));

    struct Row {
        std::size_t samples;
        std::vector<int> featureLengths;  // one per window: its samples / 160, at most 3500
    };
    // Another window starts 480000 samples after the last one only if that one stopped short of
    // the end. So 560000 samples need one window, although 480000 lies inside them, and one sample
    // more brings a second. That second window holds 80001 samples, and 80001 / 160 is cut down to
    // 500.
    const std::vector<Row> rows = {
        {160, {1}},
        {560000, {3500}},
        {560001, {3500, 500}},          // [0, 560000) and [480000, 560001)
        {1040000, {3500, 3500}},        // [480000, 1040000)
        {1040001, {3500, 3500, 500}},   // the last [960000, 1040001)
        {2000000, {3500, 3500, 3500, 3500}},  // the last [1440000, 2000000) ends it exactly
    };
    for (const auto& row : rows) {
        // Both entry points must cut the audio in the same way, so each row runs twice against the
        // same expectation.
        for (const bool viaLong : {false, true}) {
            recorder->featureLengths.clear();
            recorder->decoderSteps = 0;
            // Only the length of the audio matters: neither fake looks at the sample values.
            const std::vector<float> audio(row.samples, 0.01f);
            const auto result = viaLong ? pipeline.transcribeLong(audio, models, nimbrel::CohereAsrConfig::Language::german, 20, 1.0f, 0)
                                        : pipeline.transcribe(audio, models, nimbrel::CohereAsrConfig::Language::german, 20, 1.0f, 0);
            EXPECT_EQ(recorder->featureLengths, row.featureLengths) << row.samples << (viaLong ? " long" : "");
            // Ten prompt steps per window; the end token at the tenth.
            EXPECT_EQ(recorder->decoderSteps, 10 * static_cast<int>(row.featureLengths.size())) << row.samples;
            EXPECT_TRUE(result.tokenIds.empty());
            // Ten steps stay below the limit of 20 passed above, so the end token stops the
            // decoder and not the limit.
            EXPECT_FALSE(result.reachedStepLimit);
        }
    }
    // No tokens asked for: no decoder step at all.
    recorder->decoderSteps = 0;
    (void)pipeline.transcribe(std::vector<float>(16000, 0.01f), models, nimbrel::CohereAsrConfig::Language::german, 0, 1.0f, 0);
    // Only the decoder is held to zero here; whether the encoder ran is not checked.
    EXPECT_EQ(recorder->decoderSteps, 0);
}

}  // namespace CohereWindowsTests
