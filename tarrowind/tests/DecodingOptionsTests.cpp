/*
 * Pins down the decoding options and the fallback verdict built from them. One test fixes the
 * default values, and two more send options through their JSON text, first as a round trip and
 * then with one key altered at a time. The last feeds hand-picked scores to the fallback decision
 * and checks which threshold answers first. The tests share no state: each builds its own options
 * or table of cases.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tarrowind/Core/Configurations.hpp"

namespace decodingOptionsTests {

namespace {

using tarrowind::ChunkingStrategy;
using tarrowind::DecodingFallback;
using tarrowind::DecodingOptions;
using tarrowind::DecodingTask;

TEST(DecodingOptions, DefaultsAndPrefillDrivenLanguageDetection) {
    const DecodingOptions o;
    EXPECT_EQ(o.temperature, 0.0F);
    EXPECT_EQ(o.temperatureIncrementOnFallback, 0.2F);
    EXPECT_EQ(o.temperatureFallbackCount, 5);
    EXPECT_EQ(o.sampleLength, 224);
    EXPECT_EQ(o.topK, 5);
    EXPECT_TRUE(o.usePrefillPrompt);
    EXPECT_FALSE(o.detectLanguage);
    EXPECT_EQ(o.windowClipTime, 1.0F);
    // These thresholds are optionals, and an empty optional never equals a value, so each
    // comparison also proves that the threshold is set by default.
    EXPECT_EQ(o.compressionRatioThreshold, 2.4F);
    EXPECT_EQ(o.logProbThreshold, -1.0F);
    EXPECT_EQ(o.firstTokenLogProbThreshold, -1.5F);
    EXPECT_EQ(o.noSpeechThreshold, 0.6F);
    EXPECT_EQ(o.concurrentWorkerCount, 16);
    EXPECT_FALSE(o.chunkingStrategy);
    // With the second argument left out, detection is the opposite of the first: false gives true,
    // true gives false. An explicit false second argument turns it off even where the first would
    // turn it on.
    EXPECT_TRUE(tarrowind::makeDecodingOptions(false).detectLanguage);
    EXPECT_FALSE(tarrowind::makeDecodingOptions(false, false).detectLanguage);
    EXPECT_FALSE(tarrowind::makeDecodingOptions(true).detectLanguage);
}

TEST(DecodingOptions, JsonRoundTripLeavesAbsentFieldsOut) {
    const DecodingOptions defaults;
    const auto text = tarrowind::encodeDecodingOptions(defaults);
    const auto json = nlohmann::json::parse(text);
    // An unset optional must have no key at all; contains() would also be true for a key holding
    // null.
    for (const char* key : {"language", "maxInitialTimestamp", "maxWindowSeek", "promptTokens", "prefixTokens", "chunkingStrategy"}) {
        EXPECT_FALSE(json.contains(key)) << key;
    }
    for (const char* key : {"compressionRatioThreshold", "logProbThreshold", "firstTokenLogProbThreshold", "noSpeechThreshold"}) {
        EXPECT_TRUE(json.contains(key)) << key;
    }
    EXPECT_EQ(json["task"], nlohmann::json::parse(R"({"transcribe":{}})"));
    EXPECT_EQ(tarrowind::decodeDecodingOptions(text), defaults);

    DecodingOptions full;
    full.task = DecodingTask::translate;
    full.language = "fr";
    full.maxWindowSeek = 100000;
    full.promptTokens = std::vector<int>{1, 2};
    // This threshold has a default, so clearing it shows that an absent key reads back as empty
    // and is not refilled with 2.4.
    full.compressionRatioThreshold.reset();
    full.chunkingStrategy = ChunkingStrategy::vad;
    full.clipTimestamps = {1.5F, 3.0F};
    EXPECT_EQ(tarrowind::decodeDecodingOptions(tarrowind::encodeDecodingOptions(full)), full);
}

TEST(DecodingOptions, ReadingRefusesMissingOrMistypedRequiredKeys) {
    // Every case starts from a valid encoding, so a refusal can only come from the one change made
    // to it.
    const auto base = nlohmann::json::parse(tarrowind::encodeDecodingOptions(DecodingOptions{}));
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        bool fails;
        // Compared only when the case is expected to be read; failing cases leave it empty.
        std::optional<ChunkingStrategy> strategy;
    };
    const std::vector<Case> cases{
        {"no worker count", [](auto& j) { j.erase("concurrentWorkerCount"); }, true, std::nullopt},
        {"no detectLanguage", [](auto& j) { j.erase("detectLanguage"); }, true, std::nullopt},
        {"boolean as number", [](auto& j) { j["verbose"] = 1; }, true, std::nullopt},
        {"fraction for a count", [](auto& j) { j["sampleLength"] = 1.5; }, true, std::nullopt},
        {"count beyond int", [](auto& j) { j["topK"] = 1e300; }, true, std::nullopt},
        {"temperature beyond float", [](auto& j) { j["temperature"] = 1e300; }, true, std::nullopt},
        {"token beyond int", [](auto& j) { j["promptTokens"] = {1, 5e12}; }, true, std::nullopt},
        {"null strategy", [](auto& j) { j["chunkingStrategy"] = nullptr; }, false, std::nullopt},
        {"vad strategy", [](auto& j) { j["chunkingStrategy"] = "vad"; }, false, ChunkingStrategy::vad},
        {"unknown strategy", [](auto& j) { j["chunkingStrategy"] = "silence"; }, true, std::nullopt},
        {"task with extra key", [](auto& j) { j["task"] = {{"transcribe", nlohmann::json::object()}, {"x", 1}}; }, false, std::nullopt},
        {"task without key", [](auto& j) { j["task"] = nlohmann::json::object(); }, true, std::nullopt},
        {"task with both keys",
         [](auto& j) { j["task"] = {{"transcribe", nlohmann::json::object()}, {"translate", nlohmann::json::object()}}; }, true,
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto json = base;
        c.change(json);
        if (c.fails) {
            // The type matters: nlohmann's own exceptions do not derive from
            // std::invalid_argument, so one escaping from the decoder would fail the case.
            EXPECT_THROW(tarrowind::decodeDecodingOptions(json.dump()), std::invalid_argument) << c.name;
        } else {
            EXPECT_EQ(tarrowind::decodeDecodingOptions(json.dump()).chunkingStrategy, c.strategy) << c.name;
        }
    }
    auto both = base;
    both["task"] = {{"transcribe", nlohmann::json::object()}, {"translate", nlohmann::json::object()}};
    // EXPECT_THROW checks only the type, so the message needs a catch of its own; FAIL() is
    // reached when nothing was thrown.
    try {
        tarrowind::decodeDecodingOptions(both.dump());
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
    }
}

// The order is first token, silence, compression ratio, then average log-probability. Silence
// yields a verdict whose flag is false, which is not the same as no verdict.
TEST(DecodingFallback, FirstFiringTestGivesTheVerdict) {
    DecodingOptions noCompression;
    noCompression.compressionRatioThreshold.reset();
    DecodingOptions silenceAlways;
    silenceAlways.noSpeechThreshold = -0.1F;
    struct Case {
        const char* name;
        DecodingOptions options;
        bool firstTooLow;
        float noSpeech, ratio, avg;
        std::optional<DecodingFallback> verdict;
    };
    // Comparisons are strict: a ratio of 2.4 and an average of -1.0 sit exactly on the defaults
    // and fire nothing, while -1.01 does. With the silence threshold at -0.1, a score of 0.0
    // already counts as silence and hides the ratio of 100. NaN fails every comparison, so it
    // gives no verdict.
    const std::vector<Case> cases{
        {"silence wins over ratio", {}, false, 0.7F, 3.0F, 0.0F, DecodingFallback{false, "silence"}},
        {"first token wins over silence", {}, true, 0.7F, 1.0F, 0.0F, DecodingFallback{true, "firstTokenLogProbThreshold"}},
        {"ratio", {}, false, 0.0F, 2.5F, 0.0F, DecodingFallback{true, "compressionRatioThreshold"}},
        {"ratio at threshold", {}, false, 0.0F, 2.4F, -1.0F, std::nullopt},
        {"log-prob below", {}, false, 0.0F, 1.0F, -1.01F, DecodingFallback{true, "logProbThreshold"}},
        {"no ratio threshold", noCompression, false, 0.0F, 100.0F, 0.0F, std::nullopt},
        {"negative silence threshold", silenceAlways, false, 0.0F, 100.0F, -5.0F, DecodingFallback{false, "silence"}},
        {"NaN compares false", {}, false, NAN, NAN, NAN, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodingFallback::make(c.options, c.firstTooLow, c.noSpeech, c.ratio, c.avg), c.verdict) << c.name;
    }
}

}  // namespace

}  // namespace decodingOptionsTests
