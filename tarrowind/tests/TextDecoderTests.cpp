/*
 * Checks the text decoder from start to finish against generated model files whose answers follow
 * a script, one entry for each decoding step. A pipeline loads the files, and the decoder taken
 * from it prepares caches and masks, extends the start token to a full prompt and runs the loop
 * with a greedy sampler. While decodeText feeds the prompt, the prompt wins over the script, so
 * with a four-token prompt entry 3 is the first that counts. Tests that look at the caches keep
 * the inputs themselves, because decoding writes into them.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "WhisperModelsTestSupport.hpp"
#include "tarrowind/Core/ModelComponents.hpp"
#include "tarrowind/Core/TextDecoder.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace textDecoderTests {

namespace {

namespace tk = tarrowind::testing::tokens;
using orvanta::testing::TempDir;
using orvanta::platform::ml::MLMultiArray;
using orvanta::platform::signal::Float16;
using tarrowind::DecodingInputs;
using tarrowind::DecodingOptions;
using tarrowind::GreedyTokenSampler;
using tarrowind::TextDecoder;
using tarrowind::WhisperError;
using tarrowind::testing::ScriptedModels;

// The directory is declared first and so destroyed last, after the pipeline and the decoder that
// were loaded from it.
struct LoadedDecoder {
    TempDir dir;
    std::unique_ptr<tarrowind::Tarrowind> pipeline;
    std::shared_ptr<TextDecoder> decoder;
    MLMultiArray encoderOutput{{1, 8, 1, 1500}, orvanta::platform::ml::MLMultiArrayDataType::float16};
};

std::unique_ptr<LoadedDecoder> decoderFor(const ScriptedModels& models) {
    auto loaded = std::make_unique<LoadedDecoder>();
    tarrowind::testing::makeWhisperModels(loaded->dir.path() / "variant", models);
    loaded->pipeline = tarrowind::testing::loadedPipeline(loaded->dir.path() / "variant");
    // The tests need members of the concrete class, such as setIsModelMultilingual. The cast gives
    // null for any other decoder type, and the tests use the pointer without checking it.
    loaded->decoder = std::dynamic_pointer_cast<TextDecoder>(loaded->pipeline->textDecoder);
    return loaded;
}

// Prepares inputs anew on each call, so one loaded decoder can serve several runs in a test. The
// order is fixed: prefill extends what prepare returned, and decodeText needs the finished prompt.
// The sampler gets its temperature from the same options that the decoder sees.
tarrowind::DecodingResult decode(LoadedDecoder& loaded, const DecodingOptions& options,
                                 const tarrowind::DecodingCallback& callback = {}) {
    auto inputs = loaded.decoder->prepareDecoderInputs({tk::startOfTranscript});
    inputs = loaded.decoder->prefillDecoderInputs(inputs, options);
    GreedyTokenSampler sampler(Float16(options.temperature), tk::endOfText, options);
    return loaded.decoder->decodeText(loaded.encoderOutput, inputs, sampler, options, callback);
}

TEST(TextDecoder, PreparesCachesAndMasksFromTheModelAndRefusesShortCaches) {
    auto loaded = decoderFor({tarrowind::testing::promptThen({tk::endOfText})});
    EXPECT_TRUE(loaded->decoder->isModelMultilingual());
    EXPECT_EQ(loaded->decoder->logitsSize(), 51865);
    EXPECT_FALSE(loaded->decoder->supportsWordTimestamps());
    const auto inputs = loaded->decoder->prepareDecoderInputs({tk::startOfTranscript});
    // The last dimension, 224, is the number of token positions the cache can hold; the alignment
    // weights have one row for each of them.
    EXPECT_EQ(inputs.keyCache.shape(), (std::vector<std::int64_t>{1, 8, 1, 224}));
    EXPECT_EQ(inputs.alignmentWeights.shape(), (std::vector<std::int64_t>{224, 1500}));
    // The update mask marks the one column that the next step writes, which is column 0 before any
    // step has run.
    EXPECT_EQ(inputs.kvCacheUpdateMask.value(0), 1);
    EXPECT_EQ(inputs.kvCacheUpdateMask.value(1), 0);
    // In the padding mask 0 leaves a position visible and -10000 hides it, so at first only the
    // start token's position can be seen.
    EXPECT_EQ(inputs.decoderKeyPaddingMask.value(0), 0);
    EXPECT_EQ(inputs.decoderKeyPaddingMask.value(223), -10000);

    // A model with only 100 positions must be refused while the inputs are prepared, before any
    // decoding starts.
    auto small = decoderFor({.script = {tk::endOfText}, .positions = 100});
    try {
        small->decoder->prepareDecoderInputs({tk::startOfTranscript});
        FAIL();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.kind(), WhisperError::Kind::prepareDecoderInputsFailed);
    }
}

// The full layout is the start-of-previous token and earlier text, then start of transcript,
// language, task and a timestamp or no-timestamps token, then the prefix. Each case changes a few
// options and compares the whole prompt, so a wrong order fails as surely as a wrong token.
TEST(TextDecoder, PrefillPromptLayout) {
    auto loaded = decoderFor({tarrowind::testing::promptThen({tk::endOfText})});
    auto& decoder = *loaded->decoder;
    const auto base = decoder.prepareDecoderInputs({tk::startOfTranscript});
    // Lets a table entry start from default options and set only the fields it is about.
    auto options = [](auto change) {
        DecodingOptions o;
        change(o);
        return o;
    };
    std::vector<int> longPrompt;
    // Every third token is a special one, which shows that the cut comes before the filter. The
    // last 111 of 150 are indices 39 to 149; 37 of those are special, so 74 remain. Filtering
    // first would leave 100 tokens, and all of them would fit.
    for (int i = 0; i < 150; ++i) longPrompt.push_back(i % 3 == 0 ? tk::endOfText : 1000 + i);
    std::vector<int> expectedPrevious{tk::startOfPrevious};
    for (int i = 39; i < 150; ++i) {
        if (i % 3 != 0) expectedPrevious.push_back(1000 + i);
    }
    std::vector<int> prefix(200);
    for (int i = 0; i < 200; ++i) prefix[static_cast<std::size_t>(i)] = 2000 + i;

    struct Case {
        const char* name;
        // No options at all differs from default options: the first leaves the start token alone,
        // the second adds language, task and timestamp.
        std::optional<DecodingOptions> options;
        std::function<std::vector<int>(const std::vector<int>&)> expected;
    };
    const std::vector<Case> cases{
        {"no options", std::nullopt, [](auto&) { return std::vector<int>{tk::startOfTranscript}; }},
        {"french translation", options([](auto& o) { o.language = "fr"; o.task = tarrowind::DecodingTask::translate; }),
         [](auto&) { return std::vector<int>{tk::startOfTranscript, tk::french, tk::translate, tk::at(0)}; }},
        {"unknown language falls back to English",
         options([](auto& o) { o.language = "xx"; o.withoutTimestamps = true; }),
         [](auto&) { return std::vector<int>{tk::startOfTranscript, tk::english, tk::transcribe, tk::noTimestamps}; }},
        {"last 111 prompt tokens without specials", options([&](auto& o) { o.promptTokens = longPrompt; }),
         [&](auto&) {
             auto e = expectedPrevious;
             e.insert(e.end(), {tk::startOfTranscript, tk::english, tk::transcribe, tk::at(0)});
             return e;
         }},
        {"specials only add nothing", options([](auto& o) { o.promptTokens = std::vector<int>{tk::endOfText, tk::at(1)}; }),
         [](auto&) { return std::vector<int>{tk::startOfTranscript, tk::english, tk::transcribe, tk::at(0)}; }},
        {"at most 112 prefix tokens", options([&](auto& o) { o.prefixTokens = prefix; }),
         [&](auto&) {
             std::vector<int> e{tk::startOfTranscript, tk::english, tk::transcribe, tk::at(0)};
             // The end of the prefix is kept, not its beginning: from 2000 to 2199 the ids 2088 to
             // 2199 remain.
             e.insert(e.end(), prefix.end() - 112, prefix.end());
             return e;
         }},
        {"106 prefix tokens after a long prompt",
         options([&](auto& o) {
             o.prefixTokens = prefix;
             std::vector<int> p;
             for (int i = 0; i < 111; ++i) p.push_back(1000 + i);
             o.promptTokens = p;
         }),
         [&](auto&) {
             // The earlier text and its marker take 112 tokens and the four control tokens follow,
             // so 116 stand before the prefix. With 106 prefix tokens, ids 2094 to 2199, the
             // prompt is 222 long and stays below the 224 positions.
             std::vector<int> e{tk::startOfPrevious};
             for (int i = 0; i < 111; ++i) e.push_back(1000 + i);
             e.insert(e.end(), {tk::startOfTranscript, tk::english, tk::transcribe, tk::at(0)});
             e.insert(e.end(), prefix.end() - 106, prefix.end());
             return e;
         }},
    };
    for (const auto& c : cases) {
        // All cases start from the same base, so prefilling must leave its prompt as it was.
        const auto inputs = decoder.prefillDecoderInputs(base, c.options);
        EXPECT_EQ(inputs.initialPrompt, c.expected({})) << c.name;
    }
    // An English-only model gets neither a language nor a task token. The switch changes the
    // shared decoder, so this check has to follow the multilingual cases.
    decoder.setIsModelMultilingual(false);
    EXPECT_EQ(decoder.prefillDecoderInputs(base, DecodingOptions{}).initialPrompt,
              (std::vector<int>{tk::startOfTranscript, tk::at(0)}));
}

TEST(TextDecoder, DecodesTheScriptedWindowAndFillsTheCacheColumnByColumn) {
    auto loaded = decoderFor({tarrowind::testing::promptThen({tk::hello, tk::world, tk::at(1), tk::endOfText})});
    // Calls the steps one by one instead of using the decode helper, because the caches and masks
    // in the inputs are examined after the run.
    auto inputs = loaded->decoder->prefillDecoderInputs(loaded->decoder->prepareDecoderInputs({tk::startOfTranscript}),
                                                        DecodingOptions{});
    DecodingOptions options;
    GreedyTokenSampler sampler(Float16(0.0F), tk::endOfText, options);
    const auto result = loaded->decoder->decodeText(loaded->encoderOutput, inputs, sampler, options, {});
    EXPECT_EQ(result.tokens, (std::vector<int>{tk::startOfTranscript, tk::english, tk::transcribe, tk::at(0), tk::hello,
                                               tk::world, tk::at(1), tk::endOfText}));
    EXPECT_NE(result.text.find("Hello world"), std::string::npos);
    EXPECT_EQ(result.language, "en");
    EXPECT_FALSE(result.fallback);
    EXPECT_EQ(result.temperature, 0.0F);
    EXPECT_GT(result.avgLogProb, -0.01F);
    ASSERT_EQ(result.tokenLogProbs.size(), result.tokens.size());
    // The log-probabilities run parallel to the tokens, prompt included, so index 4 is the first
    // token that was not given by the prompt.
    EXPECT_EQ(result.tokenLogProbs[4].begin()->first, tk::hello);
    // Steps 0..6 ran; step 6 sampled the end and wrote nothing. The value
    // written at step t is t + 1 only when the key of step t - 1 was in the
    // cache the model saw.
    for (std::int64_t t = 0; t <= 5; ++t) {
        const std::int64_t row1[] = {0, 3, 0, t};
        EXPECT_EQ(inputs.keyCache.value(row1), static_cast<double>(t + 1)) << t;
        EXPECT_EQ(inputs.valueCache.value(row1), static_cast<double>(t + 1)) << t;
    }
    const std::int64_t untouched[] = {0, 0, 0, 6};
    EXPECT_EQ(inputs.keyCache.value(untouched), 0);
    // Step 6 could see its own position, so that one is open although its cache column was never
    // written; position 7 was not reached.
    EXPECT_EQ(inputs.decoderKeyPaddingMask.value(6), 0);
    EXPECT_EQ(inputs.decoderKeyPaddingMask.value(7), -10000);
    // The mark has moved on to the next free column and the previous one is cleared, so a single
    // column is written at a time.
    EXPECT_EQ(inputs.kvCacheUpdateMask.value(6), 1);
    EXPECT_EQ(inputs.kvCacheUpdateMask.value(5), 0);
    ASSERT_TRUE(result.timings);
    EXPECT_EQ(result.timings->totalDecodingLoops, 7);
    EXPECT_EQ(result.timings->totalKVUpdateRuns, 6);

    inputs.reset(224);
    EXPECT_EQ(inputs.cacheLength.value(0), 0);
    EXPECT_EQ(inputs.kvCacheUpdateMask.value(0), 1);
    // Column 6 carried the mark just before the reset, so this shows that the old mark is removed
    // and not only a new one set at column 0.
    EXPECT_EQ(inputs.kvCacheUpdateMask.value(6), 0);
    EXPECT_EQ(inputs.decoderKeyPaddingMask.value(1), -10000);
    EXPECT_EQ(inputs.keyCache.value(untouched), 0);
}

TEST(TextDecoder, UnlikelyFirstTokenEndsTheWindowWithAFallbackVerdict) {
    // A logit of 8 against 51864 zeros: log-probability about -2.9 (still above
    // the mass of the timestamps, which would otherwise take over).
    auto loaded = decoderFor({.script = tarrowind::testing::promptThen({tk::hello, tk::endOfText}), .margins = {20, 20, 20, 8}});
    const auto result = decode(*loaded, DecodingOptions{});
    // The unlikely word is dropped: end of text follows the four prompt tokens directly.
    EXPECT_EQ(result.tokens, (std::vector<int>{tk::startOfTranscript, tk::english, tk::transcribe, tk::at(0), tk::endOfText}));
    ASSERT_TRUE(result.fallback);
    EXPECT_EQ(*result.fallback, (tarrowind::DecodingFallback{true, "firstTokenLogProbThreshold"}));

    DecodingOptions lenient;
    // An emptied limit switches its check off. The same script then keeps the word at about -2.9
    // and gives no fallback.
    lenient.firstTokenLogProbThreshold.reset();
    lenient.logProbThreshold.reset();
    const auto kept = decode(*loaded, lenient);
    EXPECT_EQ(kept.tokens[4], tk::hello);
    EXPECT_FALSE(kept.fallback);
}

TEST(TextDecoder, LengthCapEarlyStopAndLanguageFromOptions) {
    // Never ends by itself: alternating words for every step.
    std::vector<int> endless;
    // With 230 words the script is longer than the 224 positions, so the length cap has to end the
    // run.
    for (int i = 0; i < 230; ++i) endless.push_back(i % 2 ? tk::world : tk::hello);
    auto loaded = decoderFor({tarrowind::testing::promptThen(endless)});
    DecodingOptions options;
    options.withoutTimestamps = true;
    options.language = "fr";
    const auto capped = decode(*loaded, options);
    // The cap covers the whole window: four prompt tokens, 219 words and the closing end of text
    // make 224.
    EXPECT_EQ(capped.tokens.size(), 224u);
    EXPECT_EQ(capped.tokens.back(), tk::endOfText);
    EXPECT_EQ(capped.language, "fr");
    // The language was given, not detected, so it is reported as certain; the values are
    // logarithms, and 0 stands for probability 1.
    EXPECT_EQ(capped.languageProbs, (std::map<std::string, float>{{"fr", 0.0F}}));
    ASSERT_TRUE(capped.fallback);
    // Two words in turn compress very well, which pushes the ratio over its limit.
    EXPECT_EQ(capped.fallback->fallbackReason, "compressionRatioThreshold");

    // Atomic, so the count stays correct if the callback runs on another thread than the test.
    std::atomic<int> reports = 0;
    const auto stopped = decode(*loaded, options, [&](const tarrowind::TranscriptionProgress&) -> std::optional<bool> {
        ++reports;
        return false;
    });
    // Prefill answers are ignored; a free step's answer stops the loop at a
    // later step.
    EXPECT_LT(stopped.tokens.size(), capped.tokens.size());
    EXPECT_GT(stopped.tokens.size(), 4u);

    // Returning no value asks for nothing, so this run must reach the cap again. The counter is
    // cleared to count this run alone.
    reports = 0;
    const auto undisturbed = decode(*loaded, options, [&](const tarrowind::TranscriptionProgress& progress) -> std::optional<bool> {
        ++reports;
        EXPECT_FALSE(progress.tokens.empty());
        return std::nullopt;
    });
    EXPECT_EQ(undisturbed.tokens.size(), 224u);
    // A lower bound, so the test does not fix exactly which steps report.
    EXPECT_GT(reports.load(), 200);
}

TEST(TextDecoder, AverageLogProbabilityIsTheMeanOverTheWholeWindow) {
    // " world" scores 9 against 0 for every other token: a log-probability
    // of about 9 - ln(e^9 + 51864) = -2.0; the other free tokens score 20,
    // about 0. The window runs from the start of transcript to the end of
    // text: four prompt tokens at 0, three free tokens and the end of text,
    // added by the sampler's finalisation at 0.
    auto loaded = decoderFor({.script = tarrowind::testing::promptThen({tk::hello, tk::world, tk::at(1), tk::endOfText}),
                              .margins = {20, 20, 20, 20, 9}});
    const auto result = decode(*loaded, DecodingOptions{});
    ASSERT_EQ(result.tokens, (std::vector<int>{tk::startOfTranscript, tk::english, tk::transcribe, tk::at(0), tk::hello,
                                               tk::world, tk::at(1), tk::endOfText}));
    ASSERT_EQ(result.tokenLogProbs.size(), 8u);
    std::vector<float> logProbs;
    for (const auto& entry : result.tokenLogProbs) logProbs.push_back(entry.begin()->second);
    EXPECT_EQ(std::vector<float>(logProbs.begin(), logProbs.begin() + 4), std::vector<float>(4, 0.0F));
    EXPECT_EQ(logProbs.back(), 0.0F);
    // Script entry i yields token i + 1, because the start token comes before every answer. The
    // fifth margin, at entry 4, therefore belongs to token 5.
    EXPECT_NEAR(logProbs[5], -2.0F, 0.01F);
    double sum = 0;
    for (const float p : logProbs) sum += p;
    EXPECT_NEAR(result.avgLogProb, sum / 8, 1e-6);
    // The sum of about -2.0 over eight tokens gives -0.25. Dividing by the four tokens after the
    // prompt would give -0.5, far outside the tolerance.
    EXPECT_NEAR(result.avgLogProb, -2.0F / 8, 0.005F);
    EXPECT_FALSE(result.fallback);
}

TEST(TextDecoder, DetectsTheLanguageOfTheFirstStep) {
    // This script leaves out the usual prompt entries, so its first answer, read at step 0 right
    // after the start token, is the French language token.
    auto loaded = decoderFor({{tk::french, tk::transcribe, tk::at(0), tk::endOfText}});
    auto inputs = loaded->decoder->prepareDecoderInputs({tk::startOfTranscript});
    DecodingOptions options;
    GreedyTokenSampler sampler(Float16(0.0F), tk::endOfText, options);
    const auto detected = loaded->decoder->detectLanguage(loaded->encoderOutput, inputs, sampler, options, Float16(0.0F));
    EXPECT_EQ(detected.language, "fr");
    // Stops the test here if the key is missing, because at() below would throw.
    ASSERT_TRUE(detected.languageProbs.contains("fr"));
    EXPECT_GT(detected.languageProbs.at("fr"), -0.01F);
    // Only the token and the step moved; the cache is untouched.
    EXPECT_EQ(inputs.kvCacheUpdateMask.value(0), 1);

    // Without a language option the window's language token decides.
    const auto result = decode(*loaded, DecodingOptions{});
    EXPECT_EQ(result.language, "en");  // the prefill put English in the prompt
}

}  // namespace

}  // namespace textDecoderTests
