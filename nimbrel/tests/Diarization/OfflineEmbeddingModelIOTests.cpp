/*
 * Exercises the helpers that prepare arrays for an embedding model: reading a shape out of a
 * constraint, resampling a mask, tiling samples to a window, finding silent frames and recentring
 * features on the voiced ones. Small builders supply the constraints, feature arrays and audio.
 * Recentring depends on the silence rule, so both tests work with the same framing of 400-sample
 * frames that start every 160 samples.
 */
#include "nimbrel/Diarizer/Offline/Extraction/OfflineEmbeddingModelIO.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace OfflineEmbeddingModelIOTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
using Shape = std::vector<std::int64_t>;

ml::MLMultiArrayConstraint constraint(Shape shape, std::vector<Shape> enumerated = {},
                                      std::vector<ml::MLMultiArrayConstraint::SizeRange> ranges = {}) {
    ml::MLMultiArrayConstraint c;
    c.shape = std::move(shape);
    c.enumeratedShapes = std::move(enumerated);
    c.sizeRanges = std::move(ranges);
    return c;
}

TEST(OfflineEmbeddingModelIO, ShapeUtilitiesReadConstraintsWithFallbacks) {
    using namespace OfflineEmbeddingModelIO;
    // Dimensions of zero or below are skipped, so {7, -1} counts as 7 and {1, 0} as 1. The
    // fallback is returned when no positive dimension is left, as with {0}, an empty shape or no
    // constraint.
    EXPECT_EQ(resolveElementCount(std::nullopt, 589), 589);
    EXPECT_EQ(resolveElementCount(constraint({}), 589), 589);
    EXPECT_EQ(resolveElementCount(constraint({1, 0}), 589), 1);
    EXPECT_EQ(resolveElementCount(constraint({0}), 589), 589);
    EXPECT_EQ(resolveElementCount(constraint({1, 160000}), 5), 160000);
    EXPECT_EQ(resolveElementCount(constraint({7, -1}), 5), 7);

    // The rank comes from the first source that has one: an enumerated shape (4), then the plain
    // shape (2), then the number of size ranges (3), and 0 when all are empty.
    EXPECT_EQ(dimensionHint(constraint({1, 2}, {{1, 2, 3, 4}})), 4);
    EXPECT_EQ(dimensionHint(constraint({1, 2}, {{}})), 2);
    EXPECT_EQ(dimensionHint(constraint({}, {}, {{1, 5}, {1, -1}, {2, 3}})), 3);
    EXPECT_EQ(dimensionHint(constraint({})), 0);

    EXPECT_EQ(sanitizedShape(Shape{1, -1}, Shape{1, 160000}), (Shape{1, 160000}));
    // Past the fallback's end its last entry is used; an empty fallback gives 1.
    EXPECT_EQ(sanitizedShape(Shape{0, 0, 0}, Shape{2, 9}), (Shape{2, 9, 9}));
    EXPECT_EQ(sanitizedShape(Shape{0, 4}, Shape{}), (Shape{1, 4}));
    EXPECT_EQ(sanitizedShape(Shape{}, Shape{0, 3}), (Shape{1, 3}));

    // The enumerated shape wins over the plain one, and its 0 is replaced by the fallback entry at
    // the same index, giving {1, 2, 8}.
    EXPECT_EQ(sanitizedShape(constraint({1, 1, 5}, {{1, 0, 8}}), Shape{1, 2, 3}), (Shape{1, 2, 8}));
    EXPECT_EQ(sanitizedShape(constraint({1, -1}), Shape{1, 589}), (Shape{1, 589}));
    // Without a shape, the lower bound of each range is used: 1, then 0 which falls back to 7,
    // then 16, although the fallback has just two entries.
    EXPECT_EQ(sanitizedShape(constraint({}, {}, {{1, 4}, {0, -1}, {16, 32}}), Shape{1, 7}), (Shape{1, 7, 16}));
    EXPECT_EQ(sanitizedShape(constraint({}), Shape{0, 5}), (Shape{1, 5}));
}

TEST(OfflineEmbeddingModelIO, InterpolationBlendsAtHalfFrameCentres) {
    using WeightInterpolation::InterpolationCoefficients;
    const std::vector<float> up{0, 1};
    // Output i reads position (i + 0.5) · 2/4 − 0.5, that is −0.25, 0.25, 0.75 and 1.25. The outer
    // two are clamped to the ends, hence 0 and 1.
    EXPECT_EQ(InterpolationCoefficients(2, 4).interpolate(up), (std::vector<float>{0, 0.25f, 0.75f, 1}));
    const std::vector<float> down{0, 1, 1, 0};
    EXPECT_EQ(InterpolationCoefficients(4, 2).interpolate(down), (std::vector<float>{0.5f, 0.5f}));

    std::vector<float> mask(589);
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<float>(i % 7) / 7.0f;
    EXPECT_EQ(InterpolationCoefficients(589, 589).interpolate(mask), mask);

    EXPECT_TRUE(InterpolationCoefficients(4, 2).interpolate(std::vector<float>{}).empty());
    // Too short an input is refused rather than read past its end.
    EXPECT_TRUE(InterpolationCoefficients(4, 2).interpolate(std::vector<float>{1, 1}).empty());
}

TEST(OfflineEmbeddingModelIO, TilingRepeatsFromTheStart) {
    using OfflineEmbeddingModelIO::tiledWindow;
    EXPECT_EQ(tiledWindow({1, 2, 3}, 8), (std::vector<float>{1, 2, 3, 1, 2, 3, 1, 2}));
    EXPECT_EQ(tiledWindow({}, 3), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(tiledWindow({4, 5, 6}, 2), (std::vector<float>{4, 5}));
}

TEST(OfflineEmbeddingModelIO, SilentFramesAreSpansWithoutANonZeroSample) {
    std::vector<float> audio(1000, 0.0f);
    audio[0] = 1;      // frames 0
    audio[500] = -1;   // frames 1 (160..559), 2 (320..719), 3 (480..879)
    const auto silent = SilenceAwareFbank::silentFrames(audio, 8);
    EXPECT_EQ(silent, (std::vector<bool>{false, false, false, false, true, true, true, true}));
    audio[999] = 0.5f;  // frame 4 (640..999) and 5 (800..999), frame 6 starts at 960
    // Frame 7 would start at 1120, past the 1000 samples, and so counts as silent.
    EXPECT_EQ(SilenceAwareFbank::silentFrames(audio, 8), (std::vector<bool>{false, false, false, false, false, false, false, true}));
    EXPECT_EQ(SilenceAwareFbank::silentFrames({}, 2), (std::vector<bool>{true, true}));
}

// Features [1, 1, 2 bins, 4 frames]; audio of 4 hops (frame t covers 160·t .. 160·t + 399).
ml::MLMultiArray features(const std::vector<float>& values) {
    // Values go in by flat index, so the first four are bin 0 over time and the next four bin 1.
    ml::MLMultiArray array({1, 1, 2, 4}, ml::MLMultiArrayDataType::float32);
    for (std::size_t i = 0; i < values.size(); ++i) array.setValue(static_cast<std::int64_t>(i), values[i]);
    return array;
}

std::vector<float> valuesOf(const ml::MLMultiArray& array) {
    std::vector<float> values;
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(static_cast<float>(array.value(i)));
    return values;
}

ml::MLMultiArray audio(std::int64_t voicedSamples, std::int64_t total = 1000) {
    ml::MLMultiArray array({1, 1, total}, ml::MLMultiArrayDataType::float32);
    // Samples from voicedSamples on are not written; the tests rely on them reading as zero.
    for (std::int64_t i = 0; i < voicedSamples; ++i) array.setValue(i, 0.1);
    return array;
}

TEST(OfflineEmbeddingModelIO, RecentringUsesTheVoicedFramesOnly) {
    const std::vector<float> raw{1, 2, 3, 10, 4, 6, 8, 20};
    // 400 voiced samples: frames 0..2 hold signal (frame 2 starts at 320), frame 3 (480..) is the zero tail.
    auto tail = features(raw);
    OfflineEmbeddingModelIO::recenterOnSignal(tail, audio(400));
    // The mean over frames 0..2 is 2 for the first bin and 6 for the second. It is subtracted from
    // the silent frame too, so 10 becomes 8 and 20 becomes 14.
    EXPECT_EQ(valuesOf(tail), (std::vector<float>{-1, 0, 1, 8, -2, 0, 2, 14}));

    for (const std::int64_t voiced : {0, 1000}) {
        auto untouched = features(raw);
        OfflineEmbeddingModelIO::recenterOnSignal(untouched, audio(voiced));
        EXPECT_EQ(valuesOf(untouched), raw) << voiced;
    }

    // Only rank-4 float32 features over float32 audio.
    ml::MLMultiArray rank3({2, 4, 1}, ml::MLMultiArrayDataType::float32);
    rank3.setValue(0, 5);
    OfflineEmbeddingModelIO::recenterOnSignal(rank3, audio(400));
    EXPECT_EQ(rank3.value(0), 5);
    ml::MLMultiArray doubles({1, 1, 2, 4}, ml::MLMultiArrayDataType::float64);
    doubles.setValue(0, 5);
    OfflineEmbeddingModelIO::recenterOnSignal(doubles, audio(400));
    EXPECT_EQ(doubles.value(0), 5);
}

TEST(OfflineEmbeddingModelIO, RecentringTouchesOnlyTheFirstPlane) {
    ml::MLMultiArray array({2, 1, 1, 4}, ml::MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < 8; ++i) array.setValue(i, static_cast<double>(i + 1));
    OfflineEmbeddingModelIO::recenterOnSignal(array, audio(161));  // frames 0 and 1 voiced
    // Sample 160, the last voiced one, is the first of frame 1, so the mean is (1 + 2) / 2 = 1.5.
    // The second plane keeps 5 to 8.
    EXPECT_EQ(valuesOf(array), (std::vector<float>{-0.5f, 0.5f, 1.5f, 2.5f, 5, 6, 7, 8}));
}

}  // namespace OfflineEmbeddingModelIOTests
