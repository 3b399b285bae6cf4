/*
 * Fixes the message texts of OrbenneError and the relations between values in OrbenneConstants.
 * Errors are built through their factory functions, and the text must be the same from what() and
 * from errorDescription(). The constants are mostly compared with each other and not with
 * literals, so one can be changed as long as those tied to it follow.
 */
#include "nimbrel/TTS/Orbenne/OrbenneConstants.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneError.hpp"

#include <gtest/gtest.h>

#include <string>

namespace OrbenneErrorTests {

using namespace nimbrel;
using C = OrbenneConstants;

TEST(OrbenneError, DescriptionsReadAsCallersSeeThem) {
    struct Row {
        OrbenneError error;
        std::string text;
    };
    const Row rows[] = {
        {OrbenneError::downloadFailed("offline"), "Orbenne model download failed: offline"},
        {OrbenneError::modelFileNotFound("gpu/FmDecoder.mlmodelc"),
         "Orbenne model file not found: gpu/FmDecoder.mlmodelc"},
        {OrbenneError::corruptedModel("Vocoder282", "bad graph"), "Orbenne model Vocoder282 failed to load: bad graph"},
        {OrbenneError::tokenizerFailed("tokens.txt is empty"), "Orbenne tokenizer failure: tokens.txt is empty"},
        {OrbenneError::invalidPromptAudio("silent"), "Orbenne prompt audio invalid: silent"},
        {OrbenneError::inputTooLong("300 tokens > 256"),
         "Orbenne input exceeds the fixed CoreML shape bucket: 300 tokens > 256"},
        {OrbenneError::degenerateDuration(40, 57),
         "Orbenne duration estimate is degenerate: features length 40 < token count 57 yields < 1 frame per token, "
         "which would collapse every frame onto the pad slot (prompt too short or too many tokens)"},
        {OrbenneError::inferenceFailed("FmDecoder", "shape mismatch"),
         "Orbenne inference failed at FmDecoder: shape mismatch"},
        {OrbenneError::notInitialized(), "Orbenne is not initialized. Call initialize() first."},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(std::string(row.error.what()), row.text);
        EXPECT_EQ(row.error.errorDescription(), row.text);
    }
    const auto e = OrbenneError::degenerateDuration(40, 57);
    // The numbers must be readable as fields and not just as part of the message. ASSERT stops the
    // test here on a wrong kind, because std::get would otherwise throw std::bad_variant_access.
    ASSERT_TRUE(e.is<OrbenneError::DegenerateDuration>());
    EXPECT_EQ(std::get<OrbenneError::DegenerateDuration>(e.kind()).featuresLength, 40);
    EXPECT_EQ(std::get<OrbenneError::DegenerateDuration>(e.kind()).tokensCount, 57);
}

// Values that other numbers are derived from must stay consistent with each other.
TEST(OrbenneConstants, DerivedValuesAgree) {
    EXPECT_EQ(C::maxPromptSamples, static_cast<int>(C::maxPromptSeconds * C::melSampleRate));
    EXPECT_EQ(C::hop48k, C::hopLength * C::outputSampleRate / C::melSampleRate);
    EXPECT_EQ(C::featDim, C::nMels);
    // Adding 0.5 before the cast rounds to the nearest sample: a floating-point product just under
    // 1440 would otherwise be cut to 1439.
    EXPECT_EQ(static_cast<int>(C::continuationCrossfadeSeconds * C::outputSampleRate + 0.5), 1440);
    // The buckets are in ascending order, so index 1 is the larger one, and that is the limit the
    // continuation budget on the next line has to fit.
    EXPECT_LT(C::vocoderBuckets[0], C::vocoderBuckets[1]);
    EXPECT_LE(C::continuationSpanFrameBudget, C::vocoderBuckets[1]);
    EXPECT_LE(C::continuationSpanTokens, C::maxTokens);
    EXPECT_LT(C::minimumSpanTokens, C::continuationSpanTokens);
}

}  // namespace OrbenneErrorTests
