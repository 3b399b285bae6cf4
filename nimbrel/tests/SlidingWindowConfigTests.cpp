/*
 * Checks the window settings for sliding-window transcription and the routine that picks the best
 * score per frame. Settings are turned into a sample count at 16 kHz, and validation refuses
 * windows above 240000 samples or with unusable parts. Other checks cover settings derived by
 * copying, error texts and the tokens of an update. The score routine is run on small arrays whose
 * answers can be read off by eye.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "nimbrel/ASR/Shared/LogitsArgmax.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace slidingWindowConfigTests {

using nimbrel::SlidingWindowAsrConfig;
using nimbrel::SlidingWindowAsrError;

// Turns the outcome into text: empty for a valid configuration, otherwise the error's message.
// Exceptions of other types pass through and fail the test.
std::string validationMessage(const SlidingWindowAsrConfig& config) {
    try {
        config.validate();
    } catch (const SlidingWindowAsrError& error) {
        return error.what();
    }
    return "";
}

TEST(SlidingWindowConfig, PresetsWindowsAndValidation) {
    EXPECT_EQ(SlidingWindowAsrConfig::defaultConfig().windowSamples(), 240000);
    EXPECT_EQ(SlidingWindowAsrConfig::streaming().windowSamples(), 240000);
    EXPECT_EQ(validationMessage(SlidingWindowAsrConfig::defaultConfig()), "");
    EXPECT_EQ(SlidingWindowAsrConfig::streaming().confirmationThreshold, 0.8);
    // The hypothesis chunk is half of a 1 s chunk, but a 4 s chunk gets 1.0 rather than 2.0.
    EXPECT_EQ(SlidingWindowAsrConfig::custom(1.0, 0.9).hypothesisChunkSeconds, 0.5);
    EXPECT_EQ(SlidingWindowAsrConfig::custom(4.0, 0.9).hypothesisChunkSeconds, 1.0);

    SlidingWindowAsrConfig tooWide;
    // The extra 0.0001 s is 1.6 samples, and the fraction is dropped: 240001, one above the limit.
    tooWide.rightContextSeconds = 2.0001;
    EXPECT_EQ(tooWide.windowSamples(), 240001);
    EXPECT_EQ(validationMessage(tooWide),
              "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds = 15.0001s (240001 samples) exceeds the model's "
              "maximum input of 15.0s (240000 samples at 16 kHz)");
    SlidingWindowAsrConfig justInside;
    // On paper this adds exactly one sample, yet 240000 is expected: the floating-point result
    // falls just short of 240001 before the fraction is dropped.
    justInside.rightContextSeconds = 2.0000625;
    EXPECT_EQ(justInside.windowSamples(), 240000);
    EXPECT_EQ(validationMessage(justInside), "");
    SlidingWindowAsrConfig sixteen;
    // 12 + 2 + 2 = 16 s, or 256000 samples.
    sixteen.chunkSeconds = 12.0;
    EXPECT_NE(validationMessage(sixteen).find("= 16.0s (256000 samples)"), std::string::npos);

    // Windows the scheduler could never step through are refused.
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // A limit on the sum alone would miss several of these. A chunk of 0.00001 s is 0.16 of a
    // sample, so zero whole samples, and the -1.0 context still sums to 12 s. NaN makes every
    // ordered comparison false, and 1e300 s does not fit a 64-bit sample count.
    for (auto [chunk, left, right] : {std::tuple{0.0, 2.0, 2.0}, std::tuple{0.00001, 2.0, 2.0}, std::tuple{nan, 2.0, 2.0}, std::tuple{11.0, -1.0, 2.0},
                                      std::tuple{11.0, 2.0, inf}, std::tuple{1e300, 2.0, 2.0}}) {
        SlidingWindowAsrConfig config;
        config.chunkSeconds = chunk;
        config.leftContextSeconds = left;
        config.rightContextSeconds = right;
        EXPECT_NE(validationMessage(config), "") << chunk << " " << left << " " << right;
    }
}

TEST(SlidingWindowConfig, DerivedSettingsErrorsAndUpdates) {
    SlidingWindowAsrConfig config;
    EXPECT_EQ(config.asrConfig().tdtConfig, nimbrel::TdtConfig::defaultConfig());
    nimbrel::TdtConfig tdt;
    tdt.blankId = 1024;
    // applying returns a changed configuration, and the type inside the optional selects what is
    // replaced. Calls can be chained: setting the language keeps the decoder settings from the
    // step before.
    const auto withTdt = config.applying(std::optional(tdt));
    EXPECT_EQ(withTdt.asrConfig().tdtConfig.blankId, 1024);
    const auto french = withTdt.applying(std::optional(nimbrel::Language::french));
    EXPECT_EQ(french.language, nimbrel::Language::french);
    EXPECT_EQ(french.tdtConfig, withTdt.tdtConfig);
    EXPECT_EQ(french.chunkSeconds, withTdt.chunkSeconds);

    EXPECT_STREQ(SlidingWindowAsrError(SlidingWindowAsrError::ModelProcessingFailed{"timeout"}).what(), "Model processing failed: timeout");
    EXPECT_STREQ(SlidingWindowAsrError(SlidingWindowAsrError::StreamAlreadyExists{nimbrel::AudioSource::system}).what(),
                 "A stream already exists for source: system");
    EXPECT_STREQ(SlidingWindowAsrError(SlidingWindowAsrError::ModelsNotLoaded{}).what(), "ASR models have not been loaded");

    nimbrel::SlidingWindowTranscriptionUpdate update;
    EXPECT_TRUE(update.tokens().empty());
    // The tokens are the texts of the timings in order, with the leading space kept.
    update.tokenTimings = {{" bon", 1, 0, 0.08, 1}, {"jour", 2, 0.08, 0.16, 1}};
    EXPECT_EQ(update.tokens(), (std::vector<std::string>{" bon", "jour"}));
}

TEST(LogitsArgmaxRoutine, PicksTheLowestIndexOfTheMaximumPerFrame) {
    using orvanta::platform::ml::MLMultiArray;
    using orvanta::platform::ml::MLMultiArrayDataType;
    MLMultiArray logits({1, 3, 5}, MLMultiArrayDataType::float32);
    MLMultiArray half({1, 3, 5}, MLMultiArrayDataType::float16);
    // Read as three frames of five scores: {9,0,0,0,0}, {0,2,7,7,1} and {0,0,0,0,3}. The second
    // has a tie at 2 and 3, where the lower index wins, giving 0, 2, 4. Small whole numbers are
    // exact in float16, so both arrays hold equal scores.
    const float values[15] = {9, 0, 0, 0, 0, 0, 2, 7, 7, 1, 0, 0, 0, 0, 3};
    for (std::int64_t i = 0; i < 15; ++i) {
        logits.setValue(i, values[i]);
        half.setValue(i, values[i]);
    }
    EXPECT_EQ(nimbrel::LogitsArgmax::argmaxPerFrame(logits, 3), (std::vector<std::int64_t>{0, 2, 4}));
    EXPECT_EQ(nimbrel::LogitsArgmax::argmaxPerFrame(half, 3), (std::vector<std::int64_t>{0, 2, 4}));
    // Zero frames is a valid request with an empty answer. Asking for more than the three frames
    // present, or passing an array without the leading dimension, throws.
    EXPECT_TRUE(nimbrel::LogitsArgmax::argmaxPerFrame(logits, 0).empty());
    EXPECT_THROW(nimbrel::LogitsArgmax::argmaxPerFrame(logits, 4), std::invalid_argument);
    EXPECT_THROW(nimbrel::LogitsArgmax::argmaxPerFrame(MLMultiArray({3, 5}, MLMultiArrayDataType::float32), 1), std::invalid_argument);
}

}  // namespace slidingWindowConfigTests
