/*
 * Tests how many threads a model runs with. The thread count is decided from a setting, from
 * whether the model is heavy and from the core count; heaviness is judged from output shapes
 * alone, and the core count follows the calling thread's affinity. The last case applies the
 * process-wide setting to real fixture models, loading them again under each value, and a guard
 * object puts the setting back at the end of the scope.
 */
#include "platform/ML/ModelThreads.hpp"

#include "platform/ML/MLModel.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <thread>

namespace modelThreadsTests {

using namespace orvanta::platform::ml;

namespace {

MLModelDescription withOutputs(const std::vector<std::vector<std::int64_t>>& shapes) {
    MLModelDescription description;
    MLFeatureDescription cache;
    cache.name = "cache";
    cache.type = MLFeatureType::multiArray;
    // 1 x 1536 x 1 x 224 is 344,064 elements, more than the 240,000 of the front end below that
    // counts as heavy. If inputs were counted, the light cases would turn heavy too.
    cache.multiArrayConstraint = MLMultiArrayConstraint{{1, 1536, 1, 224}, MLMultiArrayDataType::float16};
    description.inputDescriptionsByName["cache"] = cache;  // inputs do not count
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        MLFeatureDescription feature;
        // Numbered names keep the map keys distinct, so two equal shapes still give two outputs.
        feature.name = "y" + std::to_string(i);
        feature.type = MLFeatureType::multiArray;
        feature.multiArrayConstraint = MLMultiArrayConstraint{shapes[i], MLMultiArrayDataType::float32};
        description.outputDescriptionsByName[feature.name] = feature;
    }
    return description;
}

// Restores the process-wide count whatever a case set.
struct ThreadSetting {
    // 0 is the automatic choice. As a destructor this also runs when a failed assertion leaves the
    // test early.
    ~ThreadSetting() { setModelThreadCount(0); }
};

}  // namespace

TEST(ModelThreads, ASettingWinsElseSmallModelsRunAloneAndHeavyOnesOnEveryCore) {
    struct Case {
        int setting;
        bool heavy;
        int cores;
        int threads;
    };
    // A setting is not capped by the cores: 3 on one core stays 3. With no setting, a core count
    // of 0 still gives one thread.
    for (const auto& c : {Case{0, false, 8, 1}, Case{0, true, 8, 8}, Case{0, true, 1, 1}, Case{0, true, 0, 1},
                          Case{3, false, 8, 3}, Case{3, true, 1, 3}, Case{1, true, 8, 1}}) {
        EXPECT_EQ(threadsForModel(c.setting, c.heavy, c.cores), c.threads) << c.setting << " " << c.heavy << " " << c.cores;
    }
}

TEST(ModelThreads, HeavyMeansACallYieldsManyValues) {
    struct Case {
        std::vector<std::vector<std::int64_t>> outputs;
        bool heavy;
    };
    // The limit is inclusive: an output of heavyOutputElements - 1 values is light, one of exactly
    // heavyOutputElements is heavy. The free dimension makes 1 x 1 x 256 = 256 values.
    const std::vector<Case> cases{
        {{{1, 1}, {1, 128}, {1, 128}}, false},         // a voice-activity chunk
        {{{1, 1, 51865}, {1, 1536, 1, 1}}, false},     // a decoder step
        {{{1, 80, 1, 3000}}, true},                    // a 30 s front end
        {{{1, 384, 8, 1500}}, true},                   // an encoder
        {{{1, heavyOutputElements - 1}}, false},
        {{{1, 64}, {heavyOutputElements}}, true},
        {{{1, -1, 256}}, false},                       // a free dimension counts once
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(isHeavyModel(withOutputs(cases[i].outputs)), cases[i].heavy) << i;
}

// Under `taskset -c N` the runtime would otherwise start a worker per core
// of the machine on that one processor.
TEST(ModelThreads, CoresAreThoseThisThreadMayRunOn) {
    EXPECT_GE(availableCores(), 1);
    // sched_setaffinity with pid 0 binds only the calling thread, so the narrowing ends with this
    // one and later tests keep their cores.
    std::thread([] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
        // Processor 0 may not be in the allowed set, so the lowest allowed one is looked up.
        int first = 0;
        while (!CPU_ISSET(first, &allowed)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(availableCores(), 1);
    }).join();
}

TEST(ModelThreads, ModelsLoadAndPredictWithEveryChoice) {
    ThreadSetting restore;
    orvanta::testing::TempDir dir;
    const auto small = orvanta::testing::makeOnnxFixture(dir.path(), "Double.mlmodelc", "double");
    // Heavy: the automatic choice opens it again with more threads.
    const auto front = orvanta::testing::makeOnnxFixture(dir.path(), "MelSpectrogram.mlmodelc", "log_mel");
    MLMultiArray x({1, 4}, MLMultiArrayDataType::float32);
    for (int i = 0; i < 4; ++i) x.setValue(i, i);
    MLMultiArray audio({480000}, MLMultiArrayDataType::float32);
    // A sawtooth from -0.5 to 0.49375 that repeats every 160 samples, so each run gets the same
    // input.
    for (std::int64_t i = 0; i < audio.count(); ++i) audio.data<float>()[i] = static_cast<float>(i % 160) / 160.0F - 0.5F;
    std::optional<std::vector<float>> first;
    // The automatic choice comes first and so supplies the reference features for the fixed
    // counts.
    for (const int setting : {0, 1, 3}) {
        SCOPED_TRACE(setting);
        setModelThreadCount(setting);
        EXPECT_EQ(modelThreadCount(), setting);
        // Loaded after the setting changes, so that the new count can take effect. x holds 0, 1,
        // 2, 3, which makes the last doubled value 6.
        const auto doubled = *MLModel::load(small).prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(x)}})).featureValue("y")->multiArrayValue();
        EXPECT_EQ(doubled.value(3), 6.0);
        const auto mel = *MLModel::load(front)
                              .prediction(MLDictionaryFeatureProvider({{"audio", MLFeatureValue(audio)}}))
                              .featureValue("melspectrogram_features")
                              ->multiArrayValue();
        std::vector<float> values(mel.data<float>(), mel.data<float>() + mel.count());
        if (!first) first = values;
        EXPECT_EQ(values, *first) << "every thread count gives the same features";
    }
    // A negative count is stored as 0, the automatic choice.
    setModelThreadCount(-4);
    EXPECT_EQ(modelThreadCount(), 0);
}

}  // namespace modelThreadsTests
