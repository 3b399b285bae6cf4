/*
 * Pins the defaults, arithmetic, JSON form and error texts of the diarizer's plain value types.
 * The JSON tests encode a value, check the key order, pass it through text and compare what comes
 * back, then remove or replace one key at a time and expect a JSON exception. Timings are checked
 * both as computed by the constructor and after their public totals have been overwritten, because
 * the two can disagree. Each test builds its own values, so the order they run in doesn't matter.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "nimbrel/Diarizer/Core/ChunkEmbedding.hpp"
#include "nimbrel/Diarizer/Core/DiarizationResult.hpp"
#include "nimbrel/Diarizer/Core/DiarizerConfig.hpp"
#include "nimbrel/Diarizer/Core/PipelineTimings.hpp"
#include "nimbrel/Diarizer/Core/TimedSpeakerSegment.hpp"
#include "nimbrel/Diarizer/DiarizerError.hpp"

namespace DiarizerCoreTypesTests {

using nimbrel::ChunkEmbedding;
using nimbrel::DiarizerConfig;
using nimbrel::DiarizerError;
using nimbrel::PipelineTimings;
using nimbrel::TimedSpeakerSegment;

// Changing a default changes results for callers who never set it, so each one is pinned here.
TEST(DiarizerConfig, DefaultsInFieldOrder) {
    const auto& c = DiarizerConfig::defaultConfig();
    EXPECT_FLOAT_EQ(c.clusteringThreshold, 0.7f);
    EXPECT_FLOAT_EQ(c.minSpeechDuration, 1.0f);
    EXPECT_FLOAT_EQ(c.minEmbeddingUpdateDuration, 2.0f);
    EXPECT_FLOAT_EQ(c.minSilenceGap, 0.5f);
    // A negative count is a legal default here, so code that reads numClusters must not use it as
    // a size unchecked.
    EXPECT_EQ(c.numClusters, -1);
    EXPECT_FLOAT_EQ(c.minActiveFramesCount, 10.0f);
    EXPECT_FALSE(c.debugMode);
    EXPECT_FLOAT_EQ(c.chunkDuration, 10.0f);
    EXPECT_FLOAT_EQ(c.chunkOverlap, 0.0f);

    // Construction takes the nine fields in the documented order.
    const DiarizerConfig built{0.1f, 0.2f, 0.3f, 0.4f, 5, 6.0f, true, 7.0f, 8.0f};
    // Every value in the list differs from its neighbours, so two swapped fields of the same type
    // would show up, which the compiler would not catch.
    EXPECT_FLOAT_EQ(built.minEmbeddingUpdateDuration, 0.3f);
    EXPECT_EQ(built.numClusters, 5);
    EXPECT_FLOAT_EQ(built.minActiveFramesCount, 6.0f);
    EXPECT_TRUE(built.debugMode);
    EXPECT_FLOAT_EQ(built.chunkOverlap, 8.0f);
}

TEST(PipelineTimings, TotalsPercentagesAndBottleneck) {
    // The inference total is 2 + 2 = 4; the compilation second counts only towards processing,
    // giving 5. Percentages are taken of that 5, so each 2 s stage is 2 / 5 = 40 and compilation
    // is 1 / 5 = 20.
    const PipelineTimings t(1, 0, 2, 2, 0, 0);
    EXPECT_DOUBLE_EQ(t.totalInferenceSeconds, 4);
    EXPECT_DOUBLE_EQ(t.totalProcessingSeconds, 5);
    const auto p = t.stagePercentages();
    ASSERT_EQ(p.size(), 6u);
    EXPECT_DOUBLE_EQ(p.at("Model Compilation"), 20);
    EXPECT_DOUBLE_EQ(p.at("Audio Loading"), 0);
    EXPECT_DOUBLE_EQ(p.at("Segmentation"), 40);
    EXPECT_DOUBLE_EQ(p.at("Embedding Extraction"), 40);
    EXPECT_DOUBLE_EQ(p.at("Speaker Clustering"), 0);
    EXPECT_DOUBLE_EQ(p.at("Post Processing"), 0);
    // Tie between segmentation and extraction: the earlier stage.
    EXPECT_EQ(t.bottleneckStage(), "Segmentation");

    // The last stage alone is non-zero, so a search that stopped early would miss it. In the next
    // line stages two and five tie at 3 and the earlier one wins.
    EXPECT_EQ(PipelineTimings(0, 0, 0, 0, 0, 9).bottleneckStage(), "Post Processing");
    EXPECT_EQ(PipelineTimings(0, 3, 0, 0, 3, 0).bottleneckStage(), "Audio Loading");
}

TEST(PipelineTimings, NoPercentagesUnlessTheTotalIsPositive) {
    const PipelineTimings zero(0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(zero.stagePercentages().empty());
    // With all stages at 0 the tie rule still applies, so the first stage is named and callers get
    // a name even for an empty run.
    EXPECT_EQ(zero.bottleneckStage(), "Model Compilation");

    // Not const, because the loop overwrites the computed total of 6 with values the constructor
    // would not give for these stages.
    PipelineTimings odd(1, 1, 1, 1, 1, 1);
    // NaN is neither above nor below zero. Only a test that asks for a total above zero rejects
    // it; one that looks for totals at or below zero would go on to divide by NaN.
    for (double total : {-1.0, std::numeric_limits<double>::quiet_NaN()}) {
        odd.totalProcessingSeconds = total;
        EXPECT_TRUE(odd.stagePercentages().empty()) << total;
    }
    // The totals never compete for the bottleneck.
    odd.totalProcessingSeconds = 100;
    // Both totals are far above the 1 s stages, so either would win if it were among the
    // candidates.
    odd.totalInferenceSeconds = 100;
    EXPECT_EQ(odd.bottleneckStage(), "Model Compilation");
}

TEST(PipelineTimings, JsonRoundTripKeepsDecodedTotals) {
    // The ordered JSON type keeps keys in insertion order. Plain nlohmann::json sorts them by
    // name, and the order check below would then say nothing about the encoder.
    nlohmann::ordered_json encoded = PipelineTimings(1, 2, 3, 4, 5, 6);
    std::vector<std::string> keys;
    for (const auto& [k, v] : encoded.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"modelCompilationSeconds", "audioLoadingSeconds", "segmentationSeconds",
                                              "embeddingExtractionSeconds", "speakerClusteringSeconds", "postProcessingSeconds",
                                              "totalInferenceSeconds", "totalProcessingSeconds"}));
    EXPECT_DOUBLE_EQ(encoded["totalProcessingSeconds"].get<double>(), 21);

    // Totals that disagree with the stages are kept as decoded.
    auto json = nlohmann::json::parse(encoded.dump());
    json["totalInferenceSeconds"] = 99.5;
    // The six stages still add up to 21, so a decoder that recomputed the total would return 21
    // instead of 0.25.
    json["totalProcessingSeconds"] = 0.25;
    const auto decoded = json.get<PipelineTimings>();
    EXPECT_DOUBLE_EQ(decoded.segmentationSeconds, 3);
    EXPECT_DOUBLE_EQ(decoded.postProcessingSeconds, 6);
    EXPECT_DOUBLE_EQ(decoded.totalInferenceSeconds, 99.5);
    EXPECT_DOUBLE_EQ(decoded.totalProcessingSeconds, 0.25);

    // One stage and one total stand in for the rest: neither may be absent, and a total is not
    // filled in from the stages. The string "1" is refused, not converted to a number.
    for (const char* key : {"modelCompilationSeconds", "totalProcessingSeconds"}) {
        auto missing = json;
        missing.erase(key);
        EXPECT_THROW(missing.get<PipelineTimings>(), nlohmann::json::exception) << key;
        auto wrong = json;
        wrong[key] = "1";
        EXPECT_THROW(wrong.get<PipelineTimings>(), nlohmann::json::exception) << key;
    }
}

// Shared by the round trip and the refusal test. The arrays hold just 3 and 2 numbers, so decoding
// must not insist on a fixed length. The float values are exact in binary, which lets the round
// trip compare them with plain equality.
ChunkEmbedding sample() {
    ChunkEmbedding e;
    e.speakerId = "S2";
    e.chunkIndex = 7;
    e.speakerIndex = 1;
    e.startTimeSeconds = 12.5;
    e.endTimeSeconds = 22.5;
    e.embedding256 = {0.25f, -1.5f, 3.0f};
    e.rho128 = {0.1, -0.2};
    return e;
}

TEST(ChunkEmbedding, JsonRoundTripInKeyOrder) {
    nlohmann::ordered_json encoded = sample();
    std::vector<std::string> keys;
    for (const auto& [k, v] : encoded.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"speakerId", "chunkIndex", "speakerIndex", "startTimeSeconds", "endTimeSeconds",
                                              "embedding256", "rho128"}));

    // Going through text, not straight from the JSON object, also covers how numbers are printed
    // and parsed.
    const auto decoded = nlohmann::json::parse(encoded.dump()).get<ChunkEmbedding>();
    EXPECT_EQ(decoded.speakerId, "S2");
    EXPECT_EQ(decoded.chunkIndex, 7);
    EXPECT_EQ(decoded.speakerIndex, 1);
    EXPECT_DOUBLE_EQ(decoded.startTimeSeconds, 12.5);
    EXPECT_DOUBLE_EQ(decoded.endTimeSeconds, 22.5);
    EXPECT_EQ(decoded.embedding256, sample().embedding256);
    EXPECT_EQ(decoded.rho128, sample().rho128);
}

TEST(ChunkEmbedding, DecodingNeedsEveryKeyWithTheRightKind) {
    // Each case below copies this object and spoils one key, so the exception can only come from
    // that key.
    const nlohmann::json good = sample();
    for (const char* key : {"speakerId", "chunkIndex", "speakerIndex", "startTimeSeconds", "endTimeSeconds", "embedding256", "rho128"}) {
        auto missing = good;
        missing.erase(key);
        EXPECT_THROW(missing.get<ChunkEmbedding>(), nlohmann::json::exception) << "missing " << key;
    }
    struct Bad {
        const char* key;
        nlohmann::json value;
    };
    // The library's own conversion to int would cut 1.5 down to 1 and wrap the largest 64-bit
    // value without complaint, so the decoder has to check kind and range itself. One bad element
    // is enough to refuse a whole array.
    const std::vector<Bad> bad = {
        {"speakerId", 3},           {"chunkIndex", 1.5},          {"chunkIndex", "1"},
        {"speakerIndex", nullptr},  {"startTimeSeconds", "0"},    {"endTimeSeconds", true},
        {"embedding256", 1.0},      {"embedding256", {1, "x"}},   {"rho128", {nullptr}},
        {"chunkIndex", std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& [key, value] : bad) {
        auto json = good;
        json[key] = value;
        EXPECT_THROW(json.get<ChunkEmbedding>(), nlohmann::json::exception) << key << " = " << value.dump();
    }
    // A root that is not an object is refused too, even though it has no wrong values in it.
    EXPECT_THROW(nlohmann::json::array().get<ChunkEmbedding>(), nlohmann::json::exception);
}

// Two segments built from identical arguments must still get different ids, so an id can't be
// derived from the contents.
TEST(TimedSpeakerSegment, FreshIdAndUnclampedDuration) {
    const TimedSpeakerSegment a("Speaker 1", {1.0f, 2.0f}, 3.0f, 5.5f, 0.75f);
    const TimedSpeakerSegment b("Speaker 1", {1.0f, 2.0f}, 3.0f, 5.5f, 0.75f);
    EXPECT_NE(a.id, b.id);
    EXPECT_FALSE(a.id.isNil());
    EXPECT_EQ(a.speakerId, "Speaker 1");
    EXPECT_FLOAT_EQ(a.durationSeconds(), 2.5f);
    EXPECT_FLOAT_EQ(a.qualityScore, 0.75f);
    // The duration is end minus start with no floor: 1 - 4 = -3. Callers that add up durations
    // have to allow for negative ones.
    EXPECT_FLOAT_EQ(TimedSpeakerSegment("x", {}, 4.0f, 1.0f, 0).durationSeconds(), -3.0f);

    nimbrel::DiarizationResult result{{a}, std::nullopt, std::nullopt, PipelineTimings(0, 0, 1, 0, 0, 0)};
    EXPECT_EQ(result.segments.front().id, a.id);
    EXPECT_FALSE(result.speakerDatabase.has_value());
}

TEST(DiarizerError, Descriptions) {
    // Only this case here carries text of its own, which is appended after the colon. The messages
    // are compared in full, so any change of wording has to be made here as well.
    EXPECT_STREQ(DiarizerError(DiarizerError::ProcessingFailed{"x"}).what(), "Processing failed: x");
    EXPECT_STREQ(DiarizerError(DiarizerError::NotInitialized{}).what(), "Diarization system not initialized. Call initialize() first.");
    EXPECT_STREQ(DiarizerError(DiarizerError::ModelDownloadFailed{}).what(), "Failed to download required models.");
    EXPECT_STREQ(DiarizerError(DiarizerError::ModelCompilationFailed{}).what(), "Failed to compile CoreML models.");
    EXPECT_STREQ(DiarizerError(DiarizerError::EmbeddingExtractionFailed{}).what(), "Failed to extract speaker embedding from audio.");
    EXPECT_STREQ(DiarizerError(DiarizerError::InvalidAudioData{}).what(), "Invalid audio data provided.");
    EXPECT_STREQ(DiarizerError(DiarizerError::MemoryAllocationFailed{}).what(), "Failed to allocate ANE-aligned memory.");
    EXPECT_STREQ(DiarizerError(DiarizerError::InvalidArrayBounds{}).what(), "Array bounds exceeded for zero-copy view.");
}

}  // namespace DiarizerCoreTypesTests
