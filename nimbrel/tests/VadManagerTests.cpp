/*
 * Checks voice activity detection from single model calls up to speech segments and streaming
 * events. Audio is cut into chunks of 4096 samples; each goes to the model with 64 samples of
 * context and the recurrent state left by the chunk before. A scripted model replaces the real one
 * and returns the first new sample as the probability, so a test chooses probabilities by choosing
 * sample values. The segmentation table skips the model and hands ready-made results to the
 * manager. Streaming follows similar rules one chunk at a time, with the caller holding the state
 * between calls.
 */
#include "nimbrel/VAD/VadManager.hpp"

#include "platform/ML/FakeModelBackend.hpp"
#include "platform/ML/MLModel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>

namespace vadManagerTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;

// What the scripted model saw on each call.
struct SeenCall {
    std::vector<float> audio;
    std::vector<float> hidden;
    std::vector<float> cell;
};

struct ScriptedVad {
    // Shared with the functions made by model(), so calls are still recorded here after the model
    // has been moved into the backend, and a test can clear the list between steps.
    std::shared_ptr<std::vector<SeenCall>> calls = std::make_shared<std::vector<SeenCall>>();
    // Probability: the chunk's first new sample (position 64); hidden: the
    // input hidden state plus one (so it counts calls); cell: the context's
    // first sample.
    ml::FakeModel model(std::string probabilityName = "vad_output", std::string hiddenName = "new_hidden_state",
                        std::string cellName = "new_cell_state") const {
        ml::FakeModel m;
        const auto describe = [](std::string name, std::int64_t n) {
            ml::MLFeatureDescription d;
            d.name = name;
            d.type = ml::MLFeatureType::multiArray;
            d.multiArrayConstraint = ml::MLMultiArrayConstraint{{1, n}, ml::MLMultiArrayDataType::float32};
            return d;
        };
        // 4160 is 64 context samples plus a chunk of 4096, which is why the first new sample is at
        // index 64 and the last at 4159.
        m.description.inputDescriptionsByName = {{"audio_input", describe("audio_input", 4160)},
                                                 {"hidden_state", describe("hidden_state", 128)},
                                                 {"cell_state", describe("cell_state", 128)}};
        // The function captures this copy of the pointer and not `this`, so it does not depend on
        // the ScriptedVad object staying alive.
        auto seen = calls;
        m.predict = [seen, probabilityName, hiddenName, cellName](const ml::MLFeatureProvider& in, ml::MLState*) {
            const auto read = [&](const char* name) {
                const auto a = *in.featureValue(name)->multiArrayValue();
                // Copies the values out, so the record does not change if the caller reuses its
                // input arrays for the next chunk.
                return std::vector<float>(a.data<float>(), a.data<float>() + a.count());
            };
            SeenCall call{read("audio_input"), read("hidden_state"), read("cell_state")};
            ml::MLMultiArray p({1, 1}, ml::MLMultiArrayDataType::float32), h({1, 128}, ml::MLMultiArrayDataType::float32),
                c({1, 128}, ml::MLMultiArrayDataType::float32);
            p.setValue(0, call.audio[64]);
            for (int i = 0; i < 128; ++i) {
                h.setValue(i, call.hidden[static_cast<std::size_t>(i)] + 1.0f);
                c.setValue(i, call.audio[0]);
            }
            // Moving `call` empties its vectors, so the outputs above have to be computed first.
            seen->push_back(std::move(call));
            ml::MLDictionaryFeatureProvider out;
            // An empty name leaves that output out altogether, which is how the tests play a model
            // with a missing output.
            if (!probabilityName.empty()) out.set(probabilityName, ml::MLFeatureValue(p));
            if (!hiddenName.empty()) out.set(hiddenName, ml::MLFeatureValue(h));
            if (!cellName.empty()) out.set(cellName, ml::MLFeatureValue(c));
            return out;
        };
        return m;
    }
};

// Registers a fake under `bundle` and loads it by that name, so registering has to come first. The
// registration goes into the caller's optional rather than a local one, and so outlives this
// function; callers declare it before the manager so that the manager is destroyed first.
std::unique_ptr<VadManager> scriptedManager(const std::string& bundle, ml::FakeModel model,
                                            std::optional<ml::FakeModelBackend::Registration>& registration,
                                            VadConfig config = {}) {
    registration.emplace(ml::FakeModelBackend::registerModel(bundle, std::move(model)));
    return std::make_unique<VadManager>(config, ml::MLModel::load(bundle));
}

// Chunks of constant value: the scripted model reads the value back as the
// chunk's probability.
std::vector<float> chunksOf(const std::vector<float>& probabilities) {
    std::vector<float> samples;
    // Each probability fills a whole chunk, so no chunk mixes two values and none needs padding.
    for (float p : probabilities) samples.insert(samples.end(), VadManager::chunkSize, p);
    return samples;
}

// Gives each test its own manager and an empty call list, since gtest builds a new fixture object
// per test. The manager is declared last and is therefore destroyed before the registration and
// the script.
class VadManagerScripted : public ::testing::Test {
protected:
    void SetUp() override { manager = scriptedManager("ScriptedVad.mlmodelc", script.model(), registration); }
    ScriptedVad script;
    std::optional<ml::FakeModelBackend::Registration> registration;
    std::unique_ptr<VadManager> manager;
};

TEST(VadTypes, DefaultsAndDerivedValues) {
    const auto config = VadConfig::defaultConfig();
    EXPECT_FLOAT_EQ(config.defaultThreshold, 0.85f);
    EXPECT_FALSE(config.debugMode);
    EXPECT_EQ(config.computeUnits, ml::MLComputeUnits::cpuAndNeuralEngine);

    VadSegmentationConfig seg;
    // Without an explicit value, the level for silence is the speech threshold minus an offset of
    // 0.15.
    EXPECT_NEAR(seg.effectiveNegativeThreshold(0.85f), 0.70f, 1e-6);
    // 0.1 - 0.15 would be -0.05; the result is held at 0.01 instead.
    EXPECT_FLOAT_EQ(seg.effectiveNegativeThreshold(0.1f), 0.01f) << "never negative";
    seg.negativeThreshold = 0.4f;
    // An explicit value is taken as it is, even when it lies above the speech threshold.
    EXPECT_FLOAT_EQ(seg.effectiveNegativeThreshold(0.1f), 0.4f);

    const VadSegment segment{1.5, 2.25};
    EXPECT_DOUBLE_EQ(segment.duration(), 0.75);
    EXPECT_EQ(segment.startSample(16000), 24000);
    EXPECT_EQ(segment.endSample(16000), 36000);
    EXPECT_EQ(segment.sampleCount(16000), 12000);
    // 0.00003 s is 0.48 samples and becomes 0; 0.00009 s is 1.44 and becomes 1. Truncating the
    // duration instead, 0.96 samples, would give 0.
    EXPECT_EQ((VadSegment{0.00003, 0.00009}.sampleCount(16000)), 1) << "each end is truncated before subtracting";
    // Neither infinity nor 1e300 * 16000 fits a 64-bit sample index, and converting such a value
    // directly would be undefined behaviour, so an exception is required.
    EXPECT_THROW((VadSegment{INFINITY, 1}.startSample(16000)), std::out_of_range);
    EXPECT_THROW((VadSegment{0, 1e300}.endSample(16000)), std::out_of_range);

    const auto stream = VadStreamState::initial();
    EXPECT_FALSE(stream.triggered);
    EXPECT_FALSE(stream.tempEndSample);
    EXPECT_EQ(stream.processedSamples, 0);
    EXPECT_EQ(stream.modelState, VadState::initial());
    EXPECT_EQ(VadState::initial().context, std::vector<float>(64, 0.0f));

    EXPECT_STREQ(VadError(VadError::NotInitialized{}).what(), "VAD system not initialized");
    EXPECT_STREQ(VadError(VadError::ModelLoadingFailed{}).what(), "Failed to load VAD model");
    EXPECT_STREQ(VadError(VadError::ModelProcessingFailed{"x"}).what(), "Model processing failed: x");
}

TEST(VadTypes, SegmentationConfigRefusesOutOfRangeValues) {
    const double nan = std::nan("");
    struct Case {
        const char* label;
        double minSpeech, minSilence, maxSpeech, padding;
        float split;
        std::optional<float> negative;
        float offset;
        double minSilenceAtMax;
        bool refused;
    };
    // Each refused row changes one value of the defaults. An infinite maximum is allowed and means
    // no upper limit, while NaN has to be refused explicitly, because it compares false with any
    // bound.
    const Case cases[] = {
        {"defaults", 0.15, 0.75, 14.0, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, false},
        {"infinite maximum", 0.15, 0.75, INFINITY, 0.1, 0.3f, 0.4f, 0.15f, 0.098, false},
        {"split above 1", 0.15, 0.75, 14.0, 0.1, 1.5f, std::nullopt, 0.15f, 0.098, true},
        {"zero maximum", 0.15, 0.75, 0.0, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, true},
        {"negative padding", 0.15, 0.75, 14.0, -0.1, 0.3f, std::nullopt, 0.15f, 0.098, true},
        {"NaN silence", 0.15, nan, 14.0, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, true},
        {"NaN split", 0.15, 0.75, 14.0, 0.1, static_cast<float>(nan), std::nullopt, 0.15f, 0.098, true},
        {"negative threshold above 1", 0.15, 0.75, 14.0, 0.1, 0.3f, 1.2f, 0.15f, 0.098, true},
        {"negative offset", 0.15, 0.75, 14.0, 0.1, 0.3f, std::nullopt, -0.1f, 0.098, true},
    };
    for (const auto& c : cases) {
        const auto make = [&] {
            return VadSegmentationConfig(c.minSpeech, c.minSilence, c.maxSpeech, c.padding, c.split, c.negative, c.offset,
                                         c.minSilenceAtMax, true);
        };
        if (c.refused) EXPECT_THROW(make(), std::invalid_argument) << c.label;
        else EXPECT_NO_THROW(make()) << c.label;
    }
}

TEST_F(VadManagerScripted, ChunksCarryContextAndStateAndPadWithTheLastSample) {
    EXPECT_TRUE(manager->isAvailable());
    EXPECT_TRUE(manager->process(std::vector<float>{}).empty());
    EXPECT_TRUE(script.calls->empty()) << "empty input needs no model call";

    // One sample more than a chunk forces a second chunk with a single real sample. Dividing by
    // 8192, a power of two, keeps each value exact in single precision, so the comparisons below
    // can use equality.
    std::vector<float> samples(4097);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i) / 8192.0f;
    const auto results = manager->process(samples);
    ASSERT_EQ(results.size(), 2u);
    ASSERT_EQ(script.calls->size(), 2u);
    const auto& first = (*script.calls)[0];
    const auto& second = (*script.calls)[1];
    EXPECT_EQ(std::vector<float>(first.audio.begin(), first.audio.begin() + 64), std::vector<float>(64, 0.0f));
    EXPECT_EQ(first.audio[64], samples[0]);
    EXPECT_EQ(first.audio[4159], samples[4095]);
    EXPECT_EQ(first.hidden, std::vector<float>(128, 0.0f));
    // Second chunk: the first chunk's last 64 samples as context, then the
    // lone last sample repeated (never zeros after real samples).
    for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(second.audio[i], samples[4032 + i]);
    for (std::size_t i = 64; i < 4160; ++i) ASSERT_EQ(second.audio[i], samples[4096]);
    EXPECT_EQ(second.hidden, std::vector<float>(128, 1.0f)) << "the state is carried";
    // The outgoing context is taken from the padded chunk, so it holds 64 copies of the last
    // sample and not the end of the first chunk.
    EXPECT_EQ(results[1].outputState.context, std::vector<float>(64, samples[4096]));

    // `first` and `second` refer to elements of this list and must not be read after it is
    // cleared.
    script.calls->clear();
    const auto again = manager->process(samples);
    EXPECT_EQ((*script.calls)[0].hidden, std::vector<float>(128, 0.0f)) << "nothing carries over between calls";
    EXPECT_EQ(again[1].probability, results[1].probability);

    script.calls->clear();
    manager->process(std::vector<float>{0.25f});
    ASSERT_EQ(script.calls->size(), 1u);
    EXPECT_EQ((*script.calls)[0].audio[4159], 0.25f) << "one sample becomes 4096 copies";
}

TEST_F(VadManagerScripted, ProcessChunkCutsLongChunksAndDefaultsToTheZeroState) {
    // The ramp makes each position recognisable by its value. The 904 samples beyond 4096 reach
    // neither the model nor the context, which comes from positions 4032 to 4095.
    std::vector<float> chunk(5000);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<float>(i);
    const auto result = manager->processChunk(chunk);
    EXPECT_EQ(result.outputState.context, std::vector<float>(chunk.begin() + 4032, chunk.begin() + 4096));
    EXPECT_EQ((*script.calls)[0].audio[4159], 4095.0f);
    EXPECT_EQ(manager->processChunk(chunk, VadState::initial()).probability, result.probability);
    EXPECT_GE(result.processingTime, 0.0);

    const auto empty = manager->processChunk(std::vector<float>{});
    // An empty chunk has no last sample to repeat, so it is filled with zeros and still sent to
    // the model, whereas process() with empty input makes no call.
    EXPECT_EQ(script.calls->back().audio, std::vector<float>(4160, 0.0f));
    EXPECT_FALSE(empty.isVoiceActive);

    // A probability equal to the threshold counts as voice.
    EXPECT_TRUE(manager->processChunk(std::vector<float>(4096, 0.85f)).isVoiceActive);
    EXPECT_FALSE(manager->processChunk(std::vector<float>(4096, 0.84f)).isVoiceActive);
}

TEST(VadManager, OutputsAreFoundByContainedNameInAnyCaseAndMissingOnesFail) {
    ScriptedVad script;
    std::optional<ml::FakeModelBackend::Registration> registration;
    auto renamed = scriptedManager("RenamedVad.mlmodelc",
                                   script.model("Identity_VAD_OUTPUT:0", "model/New_Hidden_State", "NEW_CELL_STATE_1"),
                                   registration);
    // 0.5 read back as the probability, and a hidden state of ones, show that both outputs were
    // found under their altered names.
    const auto result = renamed->processChunk(std::vector<float>(4096, 0.5f));
    EXPECT_FLOAT_EQ(result.probability, 0.5f);
    EXPECT_EQ(result.outputState.hiddenState, std::vector<float>(128, 1.0f));

    struct Case {
        const char* label;
        std::string probability, hidden, cell;
        const char* message;
    };
    // The messages are compared in full. The prefix appears twice because the error for the
    // missing output is itself a VadError whose text is wrapped in another; the plain
    // runtime_error at the end of this test is wrapped once.
    const Case cases[] = {
        {"no probability", "", "new_hidden_state", "new_cell_state", "Model processing failed: Model processing failed: No VAD output"},
        {"no hidden", "vad_output", "", "new_cell_state", "Model processing failed: Model processing failed: No new hidden state output"},
        {"no cell", "vad_output", "new_hidden_state", "", "Model processing failed: Model processing failed: No new cell state output"},
    };
    for (const auto& c : cases) {
        // A new registration per case, declared before `broken` so that it is destroyed after it.
        std::optional<ml::FakeModelBackend::Registration> r;
        auto broken = scriptedManager(std::string("Broken") + c.label + ".mlmodelc", script.model(c.probability, c.hidden, c.cell), r);
        try {
            broken->process(std::vector<float>(10000, 0.9f));
            // Reached only if no exception was thrown; without it, a call that wrongly succeeds
            // would pass unnoticed.
            ADD_FAILURE() << c.label;
        } catch (const VadError& e) {
            EXPECT_TRUE(std::holds_alternative<VadError::ModelProcessingFailed>(e.kind())) << c.label;
            EXPECT_STREQ(e.what(), c.message) << c.label;
        }
    }

    ml::FakeModel failing = script.model();
    // Replaces the behaviour only; the input descriptions set up by model() stay in place.
    failing.predict = [](const ml::MLFeatureProvider&, ml::MLState*) -> ml::MLDictionaryFeatureProvider {
        throw std::runtime_error("runtime refused");
    };
    std::optional<ml::FakeModelBackend::Registration> r;
    auto failingManager = scriptedManager("FailingVad.mlmodelc", failing, r);
    try {
        failingManager->processChunk(std::vector<float>(4096, 0.9f));
        ADD_FAILURE();
    } catch (const VadError& e) {
        EXPECT_STREQ(e.what(), "Model processing failed: runtime refused");
    }
}

// Results with given probabilities, for the segmentation walk alone.
std::vector<VadResult> resultsOf(const std::vector<float>& probabilities) {
    std::vector<VadResult> results;
    // 0.85 repeats the default threshold, so the voice flag agrees with what the manager itself
    // would have set. The state is a placeholder for these tests.
    for (float p : probabilities) results.push_back(VadResult{p, p >= 0.85f, 0, VadState::initial()});
    return results;
}

std::vector<float> repeated(std::initializer_list<std::pair<float, int>> runs) {
    std::vector<float> out;
    for (const auto& [p, n] : runs) out.insert(out.end(), static_cast<std::size_t>(n), p);
    return out;
}

TEST_F(VadManagerScripted, SegmentationWalk) {
    VadSegmentationConfig noPadding;
    // Without padding, the expected ranges fall on chunk borders and show the decisions of the
    // walk directly.
    noPadding.speechPadding = 0;
    VadSegmentationConfig mostRecent = noPadding;
    // Changes which pause an overlong run is cut at: the latest one instead of the longest.
    mostRecent.useMaxPossibleSilenceAtMaxSpeech = false;
    VadSegmentationConfig explicitNegative;
    // Moves the level for speech as well: 0.4 plus the offset of 0.15 is 0.55, so chunks of 0.6
    // count as speech although the default threshold is 0.85.
    explicitNegative.negativeThreshold = 0.4f;
    VadSegmentationConfig widePadding;
    // 0.3 s is 4800 samples on each side, more than the one-chunk gap of 4096 in the case that
    // uses it. The two segments then share the gap, 2048 samples each, instead of overlapping.
    // With a minimum silence of 0, the first silent chunk closes the run.
    widePadding.speechPadding = 0.3;
    widePadding.minSilenceDuration = 0;

    // Without padding the maximum is 224000 - 4096 = 219904 samples, 53.7
    // chunks: a run from 0 passes it at chunk 54.
    const auto split = [](float first, float second) {
        // 63 chunks with a one-chunk pause at chunk 20 and a two-chunk pause at chunk 31. If the
        // first is 0.2, below the split level of 0.3, the run is cut there although the other
        // pause is longer. If both are 0.5, neither is quiet enough and the longer one wins.
        // Speech resumes after the pause, at chunk 21 or 33.
        return repeated({{0.9f, 20}, {first, 1}, {0.9f, 10}, {second, 2}, {0.9f, 30}});
    };
    struct Case {
        const char* label;
        std::vector<float> probabilities;
        std::int64_t total;
        VadSegmentationConfig config;
        std::vector<std::pair<std::int64_t, std::int64_t>> expected;  // sample ranges
    };
    // By default, silence is below 0.70 and must last 0.75 s, or 12000 samples, to close a run. It
    // is measured from the start of the first silent chunk to the start of the current one: with
    // silence from chunk 5, chunk 7 gives 8192 and chunk 8 gives 12288, so the fourth silent chunk
    // closes the run. Speech shorter than 0.15 s, or 2400 samples, is dropped, as with the 1000
    // samples at the end of the fifth case.
    const std::vector<Case> cases = {
        {"never speech", repeated({{0.5f, 10}}), 40960, {}, {}},
        {"empty results", {}, 40960, {}, {}},
        {"zero total", {0.9f}, 0, {}, {}},
        {"speech then silence stays open to the end", {0.9f, 0.1f}, 8192, {}, {{0, 8192}}},
        {"run at the last chunk shorter than the minimum", {0.1f, 0.1f, 0.9f}, 8192 + 1000, {}, {}},
        {"closed at the fourth silent chunk", repeated({{0.9f, 5}, {0.1f, 4}, {0.9f, 5}}), 14 * 4096, noPadding,
         {{0, 5 * 4096}, {9 * 4096, 14 * 4096}}},
        {"three silent chunks keep the run open", repeated({{0.9f, 5}, {0.1f, 3}, {0.9f, 5}}), 13 * 4096, noPadding,
         {{0, 13 * 4096}}},
        // The 0.8 chunks keep the silence pending; the next silent chunk closes
        // the run where the silence began.
        {"in-between probabilities neither start nor end", repeated({{0.8f, 3}, {0.9f, 2}, {0.1f, 2}, {0.8f, 5}, {0.1f, 2}}),
         14 * 4096, noPadding, {{3 * 4096, 5 * 4096}}},
        {"long run split at the quiet silence", split(0.2f, 0.5f), 63 * 4096, noPadding,
         {{0, 20 * 4096}, {21 * 4096, 63 * 4096}}},
        {"long run split at the longest loud silence", split(0.5f, 0.5f), 63 * 4096, noPadding,
         {{0, 31 * 4096}, {33 * 4096, 63 * 4096}}},
        {"long run split at the most recent silence", repeated({{0.9f, 20}, {0.5f, 2}, {0.9f, 10}, {0.5f, 1}, {0.9f, 30}}),
         63 * 4096, mostRecent, {{0, 32 * 4096}, {33 * 4096, 63 * 4096}}},
        {"long run without silence cut where the limit passes", repeated({{0.9f, 60}}), 60 * 4096, noPadding,
         {{0, 54 * 4096}, {55 * 4096, 60 * 4096}}},
        {"touching after padding", repeated({{0.9f, 5}, {0.1f, 1}, {0.9f, 8}}), 14 * 4096, widePadding,
         {{0, 5 * 4096 + 2048}, {5 * 4096 + 2048, 14 * 4096}}},
        {"explicit negative threshold", repeated({{0.6f, 3}, {0.3f, 4}}), 7 * 4096, explicitNegative,
         {{0, 3 * 4096 + 1600}}},
    };
    for (const auto& c : cases) {
        const auto segments = manager->segmentSpeech(resultsOf(c.probabilities), c.total, c.config);
        std::vector<std::pair<std::int64_t, std::int64_t>> got;
        // Segments are in seconds; they are turned back into samples at 16 kHz to compare with the
        // table.
        for (const auto& s : segments) got.emplace_back(s.startSample(16000), s.endSample(16000));
        EXPECT_EQ(got, c.expected) << c.label;
    }
    // The defaults pad: one chunk of speech in 8192 samples is 0 s to 0.512 s.
    const auto padded = manager->segmentSpeech(resultsOf({0.9f, 0.1f}), 8192);
    ASSERT_EQ(padded.size(), 1u);
    // 8192 / 16000 = 0.512: the padding of 0.1 s is cut off at the end of the audio.
    EXPECT_DOUBLE_EQ(padded[0].endTime, 0.512);
}

TEST_F(VadManagerScripted, SegmentSpeechAudioCutsTheSamples) {
    VadSegmentationConfig noPadding;
    noPadding.speechPadding = 0;
    // Five silent chunks are enough to close the run, which covers chunks 2 to 4. The two leading
    // silent chunks show that the slice is cut at an offset and not from the start of the samples.
    const auto samples = chunksOf(repeated({{0.1f, 2}, {0.9f, 3}, {0.1f, 5}}));
    const auto slices = manager->segmentSpeechAudio(samples, noPadding);
    ASSERT_EQ(slices.size(), 1u);
    EXPECT_EQ(slices[0].size(), 3u * 4096u);  // the run ends where the closing silence began
    EXPECT_EQ(slices[0].front(), 0.9f);
    EXPECT_EQ(manager->segmentSpeech(samples, noPadding).size(), 1u);
}

TEST_F(VadManagerScripted, StreamingEvents) {
    auto state = manager->makeStreamState();
    std::vector<std::pair<int, VadStreamEvent>> events;
    // The 0.8 chunk at index 12 lies between the two levels. From chunk 10 to the start of chunk
    // 13 there are 12288 samples, just over the 12000 required.
    const auto probabilities = repeated({{0.9f, 10}, {0.1f, 2}, {0.8f, 1}, {0.1f, 1}, {0.1f, 3}});
    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        const auto result = manager->processStreamingChunk(std::vector<float>(4096, probabilities[i]), state);
        if (result.event) events.emplace_back(static_cast<int>(i), *result.event);
        EXPECT_FLOAT_EQ(result.probability, probabilities[i]);
        // The manager returns the new state instead of keeping it, so leaving this out would treat
        // each chunk as the first of a stream.
        state = result.state;
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, 0);
    // The padding would put the start at -1600; it is held at 0. No time is set, because this loop
    // does not ask for seconds.
    EXPECT_EQ(events[0].second, (VadStreamEvent{VadStreamEvent::Kind::speechStart, 0, std::nullopt}));
    // Silence from chunk 10; the 0.8 chunk neither ends nor resets it, so it
    // closes at chunk 13 and reports the first silent chunk's start plus the padding.
    EXPECT_EQ(events[1].first, 13);
    EXPECT_TRUE(events[1].second.isEnd());
    EXPECT_EQ(events[1].second.sampleIndex, 40960 + 1600);
    EXPECT_FALSE(state.triggered);

    // A run opened at sample 40960 starts at 39360, in seconds too.
    VadStreamState at40960 = manager->makeStreamState();
    // Sets up the middle of a stream without feeding ten chunks first. The same state serves each
    // call below, which works because the calls leave it unchanged.
    at40960.processedSamples = 40960;
    const struct {
        int decimals;
        double time;
    } rounding[] = {{2, 2.46}, {0, 2.0}, {3, 2.46}};
    // 40960 minus 1600 samples of padding is 39360, or 2.46 s. Rounding to no decimals gives 2.0,
    // and a third decimal adds nothing. Only the time is rounded; the sample index stays exact.
    for (const auto& r : rounding) {
        const auto result = manager->processStreamingChunk(std::vector<float>(4096, 0.9f), at40960, {}, true, r.decimals);
        ASSERT_TRUE(result.event);
        EXPECT_EQ(result.event->sampleIndex, 39360);
        EXPECT_DOUBLE_EQ(*result.event->time, r.time) << r.decimals;
    }

    // A short final chunk counts its real length.
    const auto tail = manager->processStreamingChunk(std::vector<float>(1000, 0.1f), at40960);
    // 40960 + 1000, and not 45056, which a full chunk would give; otherwise later sample positions
    // would run ahead of the audio.
    EXPECT_EQ(tail.state.processedSamples, 41960);

    // An explicit negative threshold of 0.3 puts speech at 0.45 (plus one
    // rounding step of single precision), whatever the detector's own threshold.
    VadSegmentationConfig low;
    low.negativeThreshold = 0.3f;
    // Both calls start from a new state, so the second is not affected by the run that the first
    // one opened.
    EXPECT_TRUE(manager->processStreamingChunk(std::vector<float>(4096, 0.46f), manager->makeStreamState(), low).event);
    EXPECT_FALSE(manager->processStreamingChunk(std::vector<float>(4096, 0.44f), manager->makeStreamState(), low).event);
}

}  // namespace vadManagerTests
