/*
 * Checks three groups of helpers: a cache of reusable multi-arrays, functions that fill and copy
 * such arrays, and functions that build model configurations, model folders and predictions. The
 * cache tests pass arrays out and back, then read the counts kept for each pair of shape and data
 * type. The fill and copy tests run on tightly packed arrays and on ones with padded rows, since a
 * plain walk over memory would be wrong for the latter. The last test replaces the model with a
 * fake whose prediction throws.
 */
#include "nimbrel/Shared/ANEMemoryUtils.hpp"
#include "nimbrel/Shared/MLArrayCache.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"
#include "nimbrel/Shared/MLMultiArrayData.hpp"

#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

namespace mLArrayCacheTests {

using namespace nimbrel;
using orvanta::platform::ml::FakeModel;
using orvanta::platform::ml::FakeModelBackend;
using orvanta::platform::ml::MLDictionaryFeatureProvider;
using orvanta::platform::ml::MLFeatureValue;
using Shape = std::vector<std::int64_t>;

TEST(MLArrayCache, HandsReturnedArraysBackUncleared) {
    MLArrayCache cache(100);
    auto fresh = cache.getArray({1, 4160}, MLMultiArrayDataType::float32);
    // Strides count elements, not bytes, with the last dimension contiguous: for {1, 4160} one
    // step along the first dimension skips 4160 elements.
    EXPECT_EQ(fresh.strides(), (Shape{4160, 1}));
    EXPECT_EQ(fresh.value(10), 0);
    EXPECT_EQ(cache.keyCount(), 0u) << "new arrays are not recorded";
    fresh.setValue(10, 3);
    cache.returnArray(fresh);
    // The marker value 3 survives the round trip, so whoever takes an array from the cache must
    // overwrite it before relying on its contents.
    auto reused = cache.getArray({1, 4160}, MLMultiArrayDataType::float32);
    EXPECT_EQ(reused.dataPointer(), fresh.dataPointer());
    EXPECT_EQ(reused.value(10), 3);
    EXPECT_EQ(cache.keyCount(), 1u) << "an emptied key stays";
    // The data type is part of the key. A float16 request of the same shape must not receive the
    // float32 buffer, which holds elements of another size.
    EXPECT_NE(cache.getArray({1, 4160}, MLMultiArrayDataType::float16).dataPointer(), fresh.dataPointer());
}

// The limit for a key is the budget divided by the number of keys, rounded down, and is applied
// when an array comes back. Returns beyond it are dropped: with one key, 100 of 120 arrays stay.
TEST(MLArrayCache, ReturnLimitsShareTheBudgetAmongKeys) {
    MLArrayCache cache(100);
    for (int i = 0; i < 120; ++i) cache.returnArray(MLMultiArray({4}, MLMultiArrayDataType::float32));
    EXPECT_EQ(cache.cachedCount({4}, MLMultiArrayDataType::float32), 100u);
    for (int k = 1; k <= 3; ++k) {
        for (int i = 0; i < 40; ++i) cache.returnArray(MLMultiArray({k, 8}, MLMultiArrayDataType::float32));
    }
    // The second key came in beside one key (limit 50), the third beside two (33), the fourth beside three (25).
    EXPECT_EQ(cache.cachedCount({1, 8}, MLMultiArrayDataType::float32), 40u);
    // 100 / 3 gives 33, so 7 of the 40 returned arrays are dropped. Older keys keep what they
    // hold, so the total here is 100 + 40 + 33 + 25 = 198, well above the budget.
    EXPECT_EQ(cache.cachedCount({2, 8}, MLMultiArrayDataType::float32), 33u);
    EXPECT_EQ(cache.cachedCount({3, 8}, MLMultiArrayDataType::float32), 25u);
    EXPECT_EQ(cache.cachedCount({4}, MLMultiArrayDataType::float32), 100u) << "nothing is evicted";
}

TEST(MLArrayCache, PrewarmReplacesListsWithAFewArraysEach) {
    struct Case {
        int entries;
        std::size_t each;
    };
    // The expected counts fit a share of 100 / entries with a ceiling of 5: three entries would
    // allow 33 and get 5, thirty get 3, and 150 round down to 0.
    for (const auto& c : {Case{3, 5}, Case{30, 3}, Case{150, 0}}) {
        MLArrayCache cache(100);
        // Two arrays already wait under {1, 1}, which is also the first prewarmed shape. Finding 5
        // afterwards instead of 7 shows that the list is replaced, not extended.
        cache.returnArray(MLMultiArray({1, 1}, MLMultiArrayDataType::float32));
        cache.returnArray(MLMultiArray({1, 1}, MLMultiArrayDataType::float32));
        std::vector<std::pair<Shape, MLMultiArrayDataType>> shapes;
        for (int i = 0; i < c.entries; ++i) shapes.emplace_back(Shape{1, i + 1}, MLMultiArrayDataType::float32);
        cache.prewarm(shapes);
        EXPECT_EQ(cache.cachedCount({1, 1}, MLMultiArrayDataType::float32), c.each) << c.entries;
        EXPECT_EQ(cache.cachedCount({1, c.entries}, MLMultiArrayDataType::float32), c.each) << c.entries;
        // With 150 entries each list is empty, yet its key is still recorded.
        EXPECT_EQ(cache.keyCount(), static_cast<std::size_t>(c.entries));
    }
    MLArrayCache cache(100);
    // The negative dimension makes the first entry fail. The loop must go on to the next one, and
    // the failed shape must leave no key behind.
    cache.prewarm({{Shape{-1}, MLMultiArrayDataType::float32}, {Shape{2}, MLMultiArrayDataType::int32}});
    EXPECT_EQ(cache.cachedCount({2}, MLMultiArrayDataType::int32), 5u) << "a failing entry is skipped";
    EXPECT_EQ(cache.keyCount(), 1u);
    cache.clear();
    EXPECT_EQ(cache.keyCount(), 0u);
    EXPECT_EQ(&sharedMLArrayCache(), &sharedMLArrayCache());
}

TEST(MLMultiArrayData, ResetDataFillsElementsAndSparesPadding) {
    struct Case {
        MLMultiArrayDataType type;
        double value;
    };
    for (const auto& c : {Case{MLMultiArrayDataType::float16, 0}, Case{MLMultiArrayDataType::float16, 1.5}, Case{MLMultiArrayDataType::float32, -2.25},
                          Case{MLMultiArrayDataType::float64, 0.1}, Case{MLMultiArrayDataType::int32, 7}, Case{MLMultiArrayDataType::int8, -3}}) {
        for (bool padded : {false, true}) {
            auto array = padded ? ANEMemoryUtils::createAlignedArray({2, 3}, c.type, true) : MLMultiArray({2, 3}, c.type);
            // Starts from a value that no case uses, so an element that the fill skips shows up as
            // 9.
            for (int i = 0; i < 6; ++i) array.setValue(i, 9);
            resetData(array, c.value);
            for (int i = 0; i < 6; ++i) EXPECT_EQ(array.value(i), c.value) << orvanta::platform::ml::name(c.type) << " " << padded;
            if (padded) {
                // Views the same storage as one flat run with stride 1. Index 3 then falls just
                // behind the three elements of the first row, in the padding that the shaped view
                // never reaches.
                MLMultiArray raw(array.storageOwner(), array.dataPointer(), {32}, c.type, {1});
                EXPECT_EQ(raw.value(3), 0) << "padding untouched";
            }
        }
    }
}

TEST(MLMultiArrayData, CopyDataMovesOrConvertsElements) {
    MLMultiArray source({2, 3}, MLMultiArrayDataType::float32);
    for (int i = 0; i < 6; ++i) source.setValue(i, i * 1.5);
    MLMultiArray same({2, 3}, MLMultiArrayDataType::float32);
    copyData(same, source);
    auto padded = ANEMemoryUtils::createAlignedArray({2, 3}, MLMultiArrayDataType::float32, true);
    copyData(padded, source);
    MLMultiArray ints({2, 3}, MLMultiArrayDataType::int32);
    // The source holds 0, 1.5, 3, 4.5, 6 and 7.5. Conversion to int32 truncates, which gives 0, 1,
    // 3, 4, 6 and 7.
    copyData(ints, source);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(same.value(i), i * 1.5);
        EXPECT_EQ(padded.value(i), i * 1.5);
        EXPECT_EQ(ints.value(i), static_cast<int>(i * 1.5)) << "a type change converts values, never bits";
    }
    // Seven elements cannot be filled from six, so a differing element count is refused.
    EXPECT_THROW(copyData(MLMultiArray({7}, MLMultiArrayDataType::float32), source), std::invalid_argument);
}

TEST(MLModelConfigurationUtils, ConfigurationFolderAndPrediction) {
    const auto configuration = MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(configuration.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);

    orvanta::testing::TempDir home;
    // Points the data directory at a temporary folder, so the expected paths do not depend on the
    // user's home.
    orvanta::testing::ScopedEnv data("XDG_DATA_HOME", home.path().string());
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(), home.path() / "Nimbrel" / "Models");
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(nimbrel::Repo::vad), home.path() / "Nimbrel" / "Models" / "silero-vad-coreml");
    // Folder names of repositories that share a hub repository nest.
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(nimbrel::Repo::parakeetEou320),
              home.path() / "Nimbrel" / "Models" / "parakeet-eou-streaming" / "320ms");
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Nimbrel")) << "nothing is created";

    FakeModel failing;
    failing.predict = [](const auto&, auto*) -> MLDictionaryFeatureProvider { throw std::runtime_error("model failed"); };
    auto registration = FakeModelBackend::registerModel("Failing.mlmodelc", failing);
    auto model = MLModel::load("Failing.mlmodelc", configuration);
    // Catches by hand instead of using EXPECT_THROW because the message has to be compared as
    // well.
    try {
        compatPrediction(model, MLDictionaryFeatureProvider());
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "model failed") << "errors pass unchanged";
    }
}

}  // namespace mLArrayCacheTests
