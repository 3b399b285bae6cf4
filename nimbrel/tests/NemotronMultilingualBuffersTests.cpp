/*
 * Checks the helpers that carry mel frames from one chunk to the next and cut single steps out of
 * encoder and decoder tensors. Inputs are filled by a formula that encodes the position, and most
 * tests build them both densely and with gaps, so a helper that ignored strides would return wrong
 * numbers. Results are read as dense float data and compared with the formula at the source
 * position. The last test feeds unusable shapes, types, buffers and indices and expects ASRError
 * of kind ProcessingFailed.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualBuffers.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace NemotronMultilingualBuffersTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
using ml::MLMultiArray;
using Buffers = NemotronMultilingualBuffers;
using Value = std::function<float(std::int64_t, std::int64_t)>;

// Distinct value for every (a, b) of a tensor, tagged by `seed`.
Value pattern(float seed) {
    // With seed 5000, element (2, 3) is 5203. Values stay distinct while b is below 100, which
    // holds for the sizes used here.
    return [seed](std::int64_t a, std::int64_t b) { return seed + static_cast<float>(a) * 100.0f + static_cast<float>(b); };
}

MLMultiArray dense(std::int64_t n1, std::int64_t n2, const Value& value) {
    MLMultiArray array({1, n1, n2}, ml::MLMultiArrayDataType::float32);
    float* data = array.data<float>();
    for (std::int64_t a = 0; a < n1; ++a)
        for (std::int64_t b = 0; b < n2; ++b) data[a * n2 + b] = value(a, b);
    return array;
}

// The same elements in padded storage, every other slot on axis 2 and three
// spare slots per row, the gaps holding NaN: reading them shows.
MLMultiArray strided(std::int64_t n1, std::int64_t n2, const Value& value) {
    // For n2 = 4 a row takes 11 slots: values at 0, 2, 4 and 6, gaps elsewhere.
    const std::int64_t rowStride = 2 * n2 + 3;
    auto storage = std::shared_ptr<float[]>(new float[static_cast<std::size_t>(n1 * rowStride + 1)]);
    // NaN compares unequal to any number, itself included, so a gap that reaches a result fails
    // EXPECT_EQ.
    std::fill(storage.get(), storage.get() + n1 * rowStride + 1, std::nanf(""));
    for (std::int64_t a = 0; a < n1; ++a)
        for (std::int64_t b = 0; b < n2; ++b) storage[static_cast<std::size_t>(a * rowStride + 2 * b)] = value(a, b);
    // The first argument shares ownership of the storage, so the block outlives this function for
    // as long as the array holds it.
    MLMultiArray array(std::shared_ptr<void>(storage, storage.get()), storage.get(), {1, n1, n2},
                       ml::MLMultiArrayDataType::float32, {n1 * rowStride, rowStride, 2});
    // With one element or none, the strides never separate two elements, so contiguity is not
    // checked.
    if (array.count() > 1) {
        EXPECT_FALSE(array.isContiguous());
    }
    return array;
}

using Make = MLMultiArray (*)(std::int64_t, std::int64_t, const Value&);
const std::vector<std::pair<std::string, Make>> kLayouts{{"dense", &dense}, {"strided", &strided}};

// Element (a, b) of a dense result.
float resultAt(const MLMultiArray& array, std::int64_t a, std::int64_t b) {
    // Takes the frame count as the row stride, so it suits the contiguous results of the helpers
    // but not a strided input.
    return array.data<float>()[a * array.shape()[2] + b];
}

// Runs one call and passes only if it throws ASRError of kind ProcessingFailed. A normal return,
// or another std::exception, is recorded as a failure without stopping, so the remaining cases
// still run.
void expectProcessingFailed(const std::function<void()>& call, const std::string& label) {
    try {
        call();
        ADD_FAILURE() << label << ": no error";
    } catch (const ASRError& error) {
        EXPECT_TRUE(std::holds_alternative<ASRError::ProcessingFailed>(error.kind())) << label;
    } catch (const std::exception& other) {
        ADD_FAILURE() << label << ": " << other.what();
    }
}

// Two cache frames out of six in total leave room for four chunk frames.
constexpr std::int64_t kBins = 3, kPre = 2, kTotal = 6;

TEST(NemotronMultilingualBuffers, PrependPlacesCacheAtStartAndChunkAtPreEncodeCache) {
    struct Case { std::optional<std::int64_t> cacheFrames; std::int64_t chunkFrames; std::int64_t chunkBins; };
    // No cache (first chunk), a full and a short cache (not right-aligned);
    // a chunk shorter than, equal to and longer than the room left; a chunk
    // with more bins than used.
    const std::vector<Case> cases{{std::nullopt, 4, kBins}, {2, 4, kBins}, {1, 2, kBins}, {2, 7, kBins}, {0, 3, kBins + 2}};
    for (const auto& c : cases) {
        for (const auto& [layout, make] : kLayouts) {
            const std::string label = layout + " cache " + std::to_string(c.cacheFrames.value_or(-1)) + " chunk " +
                                      std::to_string(c.chunkFrames);
            std::optional<MLMultiArray> cache;
            if (c.cacheFrames) cache = make(kBins, *c.cacheFrames, pattern(1000));
            const MLMultiArray chunk = make(c.chunkBins, c.chunkFrames, pattern(5000));
            const MLMultiArray out = Buffers::prependMelCachePure(cache, chunk, kTotal, kBins, kPre);
            ASSERT_EQ(out.shape(), (std::vector<std::int64_t>{1, kBins, kTotal})) << label;
            const std::int64_t cached = c.cacheFrames.value_or(0);
            for (std::int64_t f = 0; f < kBins; ++f) {
                for (std::int64_t t = 0; t < kTotal; ++t) {
                    // Frames that neither source covers must be zero. A one-frame cache with a
                    // two-frame chunk gives cache 0, zero, chunk 0, chunk 1, zero, zero; of a
                    // seven-frame chunk only the first four fit.
                    float expected = 0;
                    if (t < cached) expected = pattern(1000)(f, t);
                    // The chunk starts at kPre whatever the cache length, and no cache here
                    // exceeds kPre, so the two ranges cannot overlap.
                    if (t >= kPre && t - kPre < c.chunkFrames) expected = pattern(5000)(f, t - kPre);
                    EXPECT_EQ(resultAt(out, f, t), expected) << label << " at " << f << "," << t;
                }
            }
        }
    }
}

TEST(NemotronMultilingualBuffers, ExtractKeepsTheLastFramesInOrder) {
    for (const std::int64_t frames : {std::int64_t{5}, std::int64_t{2}, std::int64_t{1}}) {
        for (const auto& [layout, make] : kLayouts) {
            const MLMultiArray cache = Buffers::extractMelCachePure(make(kBins, frames, pattern(7)), kBins, kPre);
            // A short chunk gives a shorter cache, not a padded one: five frames keep frames 3 and
            // 4, one frame keeps just itself.
            const std::int64_t kept = std::min(frames, kPre);
            ASSERT_EQ(cache.shape(), (std::vector<std::int64_t>{1, kBins, kept})) << layout << frames;
            for (std::int64_t f = 0; f < kBins; ++f)
                for (std::int64_t j = 0; j < kept; ++j)
                    EXPECT_EQ(resultAt(cache, f, j), pattern(7)(f, frames - kept + j)) << layout << frames;
        }
    }
}

TEST(NemotronMultilingualBuffers, ConfigFormsUseTheConfigurationSizes) {
    // A local type can be passed because the config forms need just these three members, not a
    // particular configuration class.
    struct Geometry { std::int64_t melFeatures = kBins; std::int64_t preEncodeCache = kPre; std::int64_t totalMelFrames = kTotal; };
    const MLMultiArray chunk = dense(kBins, 4, pattern(3));
    const MLMultiArray cache = Buffers::extractMelCache(chunk, Geometry{});
    const MLMultiArray out = Buffers::prependMelCache(chunk, cache, Geometry{});
    // The next input starts with this chunk's last two frames.
    EXPECT_EQ(resultAt(out, 1, 0), pattern(3)(1, 2));
    EXPECT_EQ(resultAt(out, 1, 1), pattern(3)(1, 3));
    // The chunk follows the cache from frame 2 on; in bin 1 the three values checked are 105, 106
    // and 103.
    EXPECT_EQ(resultAt(out, 1, 2), pattern(3)(1, 0));
}

TEST(NemotronMultilingualBuffers, EncoderStepIsChannelMajorAndProjectionStepTimeMajor) {
    constexpr std::int64_t kWidth = 4, kFrames = 3;
    for (const auto& [layout, make] : kLayouts) {
        const MLMultiArray encoded = make(kWidth, kFrames, pattern(0));  // [1, D, frames]
        const MLMultiArray projection = make(kFrames, kWidth, pattern(0));  // [1, frames, D]
        // Both buffers are created once and refilled for each t, so a value left over from the
        // previous step would show.
        MLMultiArray encoderBuffer({1, kWidth, 1}, ml::MLMultiArrayDataType::float32);
        MLMultiArray projectionBuffer({1, 1, kWidth}, ml::MLMultiArrayDataType::float32);
        for (std::int64_t t = 0; t < kFrames; ++t) {
            const MLMultiArray step = Buffers::extractEncoderStep(encoded, t);
            const MLMultiArray projStep = Buffers::extractEncoderProjStep(projection, t);
            Buffers::fillEncoderStep(encoderBuffer, encoded, t);
            Buffers::fillEncoderProjStep(projectionBuffer, projection, t);
            EXPECT_EQ(step.shape(), (std::vector<std::int64_t>{1, kWidth, 1}));
            EXPECT_EQ(projStep.shape(), (std::vector<std::int64_t>{1, 1, kWidth}));
            // The two inputs share one formula with the axes swapped: for t = 1 and i = 2 the
            // encoder step holds 201 and the projection step 102.
            for (std::int64_t i = 0; i < kWidth; ++i) {
                EXPECT_EQ(step.data<float>()[i], pattern(0)(i, t)) << layout << " t " << t;
                EXPECT_EQ(encoderBuffer.data<float>()[i], pattern(0)(i, t)) << layout << " t " << t;
                EXPECT_EQ(projStep.data<float>()[i], pattern(0)(t, i)) << layout << " t " << t;
                EXPECT_EQ(projectionBuffer.data<float>()[i], pattern(0)(t, i)) << layout << " t " << t;
            }
        }
    }
}

TEST(NemotronMultilingualBuffers, SliceKeepsDecoderStepZero) {
    for (const auto& [layout, make] : kLayouts) {
        // Of three decoder steps only the first survives, so the slice holds 9, 109, 209 and 309.
        const MLMultiArray step = Buffers::sliceDecoderOutput(make(4, 3, pattern(9)));
        ASSERT_EQ(step.shape(), (std::vector<std::int64_t>{1, 4, 1}));
        for (std::int64_t i = 0; i < 4; ++i) EXPECT_EQ(step.data<float>()[i], pattern(9)(i, 0)) << layout;
    }
}

TEST(NemotronMultilingualBuffers, RefusesBadShapesTypesBuffersAndIndices) {
    const MLMultiArray chunk = dense(kBins, 4, pattern(0));
    // Read as [1, D, frames] this has 4 channels and 3 steps; read as [1, frames, D] it has 4
    // steps of width 3. Hence the first index past the end is 3 for the encoder helper and 4 for
    // the projection helper.
    const MLMultiArray encoded = dense(4, 3, pattern(0));
    const MLMultiArray rank2({4, 3}, ml::MLMultiArrayDataType::float32);
    const MLMultiArray half({1, 4, 3}, ml::MLMultiArrayDataType::float16);
    MLMultiArray shortBuffer({1, 3, 1}, ml::MLMultiArrayDataType::float32);
    // The shape is right for a four-channel step, so only the gaps between its elements can cause
    // the refusal.
    MLMultiArray sparseBuffer = strided(4, 1, pattern(0));
    MLMultiArray wideBuffer({1, 1, 5}, ml::MLMultiArrayDataType::float32);

    const std::vector<std::pair<std::string, std::function<void()>>> cases{
        {"rank 2 chunk", [&] { Buffers::extractMelCachePure(rank2, 3, kPre); }},
        {"float16 chunk", [&] { Buffers::prependMelCachePure(std::nullopt, half, kTotal, 3, kPre); }},
        {"too few bins", [&] { Buffers::prependMelCachePure(std::nullopt, chunk, kTotal, kBins + 1, kPre); }},
        {"cache too few bins", [&] { Buffers::prependMelCachePure(dense(kBins - 1, 1, pattern(0)), chunk, kTotal, kBins, kPre); }},
        {"cache too long", [&] { Buffers::prependMelCachePure(dense(kBins, kPre + 1, pattern(0)), chunk, kTotal, kBins, kPre); }},
        {"total below pre", [&] { Buffers::prependMelCachePure(std::nullopt, chunk, 1, kBins, kPre); }},
        {"encoder index -1", [&] { Buffers::extractEncoderStep(encoded, -1); }},
        {"encoder index past end", [&] { Buffers::extractEncoderStep(encoded, 3); }},
        {"projection index past end", [&] { Buffers::extractEncoderProjStep(encoded, 4); }},
        {"float16 encoder", [&] { Buffers::extractEncoderStep(half, 0); }},
        {"short step buffer", [&] { Buffers::fillEncoderStep(shortBuffer, encoded, 0); }},
        {"non-dense step buffer", [&] { Buffers::fillEncoderStep(sparseBuffer, encoded, 0); }},
        {"projection buffer of other width", [&] { Buffers::fillEncoderProjStep(wideBuffer, encoded, 0); }},
        {"decoder output without steps", [&] { Buffers::sliceDecoderOutput(dense(4, 0, pattern(0))); }},
    };
    for (const auto& [label, call] : cases) expectProcessingFailed(call, label);
}

}  // namespace NemotronMultilingualBuffersTests
