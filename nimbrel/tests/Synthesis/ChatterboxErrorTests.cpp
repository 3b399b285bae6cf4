/*
 * Pins the exact wording of the synthesis errors and the relations between the engine's constants.
 * Each error is built by a factory, carries a typed payload reachable through kind(), and renders
 * the same text through what() and errorDescription(). The language sets tie both halves together,
 * since the unsupported-language message lists the supported codes.
 */
#include "nimbrel/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ChatterboxErrorTests {

using namespace nimbrel;
using C = ChatterboxConstants;

TEST(ChatterboxError, DescriptionsReadAsCallersSeeThem) {
    struct Row {
        ChatterboxError error;
        std::string text;
    };
    // The seconds in the generation message come from the budget, not from the generated count:
    // 350 tokens at 25 per second give 14.0 s, whatever the 420 says.
    const Row rows[] = {
        {ChatterboxError::downloadFailed("offline"), "Chatterbox download failed: offline"},
        {ChatterboxError::modelNotFound("Flow"), "Chatterbox model not found: Flow"},
        {ChatterboxError::malformedAsset("tables dimensions mismatch"),
         "Chatterbox asset is malformed: tables dimensions mismatch"},
        {ChatterboxError::textTooLong(230, 220),
         "Text tokenizes to 230 BPE tokens but the usable budget is 220 (the prefill window minus the voice's "
         "conditioning); split the text"},
        {ChatterboxError::generationTooLong(420, 350),
         "Generated 420 speech tokens but the usable budget is 350 \u2248 14.0 s of audio (the flow bucket minus "
         "the voice's prompt tokens); split the text or load ChatterboxNanoOutputCapacity.extended (Nano only)"},
        // 466 / 25 = 18.64: one digit after the point, rounded.
        {ChatterboxError::generationTooLong(500, 466),
         "Generated 500 speech tokens but the usable budget is 466 \u2248 18.6 s of audio (the flow bucket minus "
         "the voice's prompt tokens); split the text or load ChatterboxNanoOutputCapacity.extended (Nano only)"},
        {ChatterboxError::processingFailed("innermost stride [1, 2] unsupported"),
         "Chatterbox synthesis failed: innermost stride [1, 2] unsupported"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(std::string(row.error.what()), row.text);
        EXPECT_EQ(row.error.errorDescription(), row.text);
    }
    const auto e = ChatterboxError::textTooLong(230, 220);
    // The pointer refers into e, so the error has to stay a named local while the payload is read.
    const auto* payload = std::get_if<ChatterboxError::TextTooLong>(&e.kind());
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->tokens, 230);
    EXPECT_EQ(payload->max, 220);
}

TEST(ChatterboxError, UnsupportedLanguageListsTheSupportedCodesSorted) {
    // Copying into a string matters: what() points into a temporary that is gone after this
    // statement.
    const std::string text = ChatterboxError::unsupportedLanguage("zh").what();
    // Only the start and the end are compared, which leaves the wording between them free to
    // change.
    EXPECT_TRUE(text.starts_with("Chatterbox language 'zh"));
    EXPECT_TRUE(text.ends_with("(needs language-specific text preprocessing). Supported: ar, da, de, el, en, es, fi, "
                               "fr, hi, it, ms, nl, no, pl, pt, sv, sw, tr"))
        << text;
}

TEST(ChatterboxConstants, LanguagesAndLimits) {
    EXPECT_EQ(C::supportedLanguages.size(), 18u);
    EXPECT_EQ(C::unsupportedLanguages.size(), 5u);
    // The two sets must stay disjoint, otherwise a code would count as both accepted and refused.
    for (const auto& code : C::unsupportedLanguages) EXPECT_FALSE(C::supportedLanguages.contains(code)) << code;
    EXPECT_TRUE(C::supportedLanguages.contains(C::defaultLanguage));
    EXPECT_EQ(C::defaultVoice, "default");
    // The decoder cache: 2 guidance rows x heads x positions x head width per layer.
    EXPECT_EQ(2 * C::kvHeads * C::maxContext * C::headDim, 2'097'152);
    // Speech tokens, then start and stop, then the rest of the output vocabulary.
    EXPECT_EQ(C::startSpeechToken, C::speechVocabSize);
    // Start and stop are adjacent ids directly above the speech tokens, so a change of the speech
    // vocabulary size has to move both.
    EXPECT_EQ(C::stopSpeechToken, C::speechVocabSize + 1);
    EXPECT_LT(C::stopSpeechToken, C::outputVocabSize);
    // At 24000 samples per second, the rate the manager tests expect, this is 20 s of audio.
    EXPECT_EQ(C::melFrameBucket * C::samplesPerMelFrame, 480'000);
}

}  // namespace ChatterboxErrorTests
