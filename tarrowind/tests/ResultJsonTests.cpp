/*
 * Takes transcription results, their plain struct twin and their timings through JSON and back,
 * and checks what the decoders refuse. Two helpers build the shared sample data; a test encodes
 * it, then compares the decoded value, or damages the JSON and expects TranscriptionDecodingError.
 * The damage is done either on a parsed document or directly in the encoded text, so the sample
 * values and the compact output form are part of what the tests depend on.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <limits>

#include "tarrowind/Core/Models.hpp"

namespace resultJsonTests {

namespace {

using tarrowind::TranscriptionDecodingError;
using tarrowind::TranscriptionResult;
using tarrowind::TranscriptionResultStruct;
using tarrowind::TranscriptionSegment;
using tarrowind::TranscriptionTimings;
using tarrowind::WordTiming;

TranscriptionTimings someTimings() {
    TranscriptionTimings timings;
    timings.pipelineStart = 1.5e9;
    timings.inputAudioSeconds = 12.25;
    timings.totalDecodingLoops = 42;
    // The number test searches the encoded text for 0.75, so a change here has to be made there as
    // well.
    timings.fullPipeline = 0.75;
    return timings;
}

std::vector<TranscriptionSegment> someSegments() {
    // The number test finds this segment's id, seek, start, first tokens and first log-prob by
    // their written form, so those values cannot change on their own. The non-ASCII letter in the
    // text takes UTF-8 through the round trip too.
    TranscriptionSegment spoken{.id = 0,
                                .seek = 32000,
                                .start = 2.0F,
                                .end = 3.5F,
                                .text = " Bonjour à tous",
                                .tokens = {50364, 42, 7, 50439},
                                .tokenLogProbs = {{{50364, -0.1F}}, {{42, -0.25F}}, {{7, -1.0F}}, {{50439, -0.5F}}},
                                .temperature = 0.2F,
                                .avgLogprob = -0.46F,
                                .compressionRatio = 1.1F,
                                .noSpeechProb = 0.0F,
                                .words = std::vector<WordTiming>{{" Bonjour", {42}, 2.0F, 2.6F, 0.9F},
                                                                 {" à", {7}, 2.6F, 2.8F, 0.5F}}};
    TranscriptionSegment bare = spoken;
    bare.id = 1;
    bare.words.reset();
    TranscriptionSegment emptyWords = spoken;
    emptyWords.id = 2;
    // emplace() leaves the optional holding an empty vector, a different state from the reset()
    // above: this one must come back present with size 0, the other absent.
    emptyWords.words.emplace();
    return {spoken, bare, emptyWords};
}

TEST(ResultJson, ResultsAndTheirTwinRoundTrip) {
    for (const auto seekTime : {std::optional<float>{}, std::optional<float>{30.0F}}) {
        const TranscriptionResult result(" Bonjour à tous", someSegments(), "fr", someTimings(), seekTime);
        const auto json = tarrowind::encodeTranscriptionResult(result, false);
        const auto read = tarrowind::decodeTranscriptionResult(json);
        EXPECT_EQ(read->text(), result.text());
        EXPECT_EQ(read->segments(), result.segments());
        EXPECT_EQ(read->language(), "fr");
        EXPECT_EQ(read->timings(), result.timings());
        EXPECT_EQ(read->seekTime(), seekTime);
        // Absent words stay absent, an empty list stays present.
        EXPECT_FALSE(read->segments()[1].words);
        // Ends the test if the list is absent, since the next line dereferences the optional.
        ASSERT_TRUE(read->segments()[2].words);
        EXPECT_TRUE(read->segments()[2].words->empty());

        const TranscriptionResultStruct twin{result.text(), result.segments(), result.language(), result.timings(), seekTime};
        const auto twinJson = tarrowind::encodeTranscriptionResultStruct(twin);
        EXPECT_EQ(tarrowind::decodeTranscriptionResultStruct(twinJson), twin);
        // The twin leaves an absent seek time out; the result writes null.
        EXPECT_EQ(nlohmann::json::parse(twinJson).contains("seekTime"), seekTime.has_value());
        EXPECT_TRUE(nlohmann::json::parse(json).contains("seekTime"));
        // Both read each other's form.
        EXPECT_EQ(tarrowind::decodeTranscriptionResultStruct(json), twin);
    }
    EXPECT_EQ(tarrowind::decodeTranscriptionTimings(tarrowind::encodeTranscriptionTimings(someTimings())), someTimings());
}

TEST(ResultJson, MissingKeysAndWrongTypesAreRefused) {
    const TranscriptionResult result("hi", someSegments(), "en", someTimings(), std::nullopt);
    // Without a seek time the result still encodes the key as null, so the first case below has a
    // key to erase.
    const auto good = nlohmann::json::parse(tarrowind::encodeTranscriptionResult(result, false));
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> damage;
        // True where the twin accepts what the result refuses: a missing seekTime reads as absent.
        bool twinReadsIt;
    };
    // Two cases rule out lenient conversion. nlohmann's get<int>() would turn an id of 1.5 into 1,
    // and a number parser that stops at the first non-digit would read the key "12 " as token 12.
    const std::vector<Case> cases{
        {"no seekTime", [](auto& j) { j.erase("seekTime"); }, true},
        {"no language", [](auto& j) { j.erase("language"); }, false},
        {"text a number", [](auto& j) { j["text"] = 3; }, false},
        {"a timing missing", [](auto& j) { j["timings"].erase("decodingLoop"); }, false},
        {"a timing as text", [](auto& j) { j["timings"]["fullPipeline"] = "1"; }, false},
        {"segment id fractional", [](auto& j) { j["segments"][0]["id"] = 1.5; }, false},
        {"segment without noSpeechProb", [](auto& j) { j["segments"][0].erase("noSpeechProb"); }, false},
        {"log-prob key not a token", [](auto& j) { j["segments"][0]["tokenLogProbs"][0] = {{"x1", -0.1}}; }, false},
        {"log-prob key with a tail", [](auto& j) { j["segments"][0]["tokenLogProbs"][0] = {{"12 ", -0.1}}; }, false},
        {"word without probability", [](auto& j) { j["segments"][0]["words"][0].erase("probability"); }, false},
        {"words not a list", [](auto& j) { j["segments"][0]["words"] = "none"; }, false},
        {"seekTime as text", [](auto& j) { j["seekTime"] = "0"; }, false},
    };
    for (const auto& c : cases) {
        // A fresh copy per case keeps the damage of one from carrying over into the next.
        auto json = good;
        c.damage(json);
        const auto text = json.dump();
        EXPECT_THROW(tarrowind::decodeTranscriptionResult(text), TranscriptionDecodingError) << c.name;
        if (c.twinReadsIt) {
            EXPECT_FALSE(tarrowind::decodeTranscriptionResultStruct(text).seekTime) << c.name;
        } else {
            EXPECT_THROW(tarrowind::decodeTranscriptionResultStruct(text), TranscriptionDecodingError) << c.name;
        }
    }
    // Unknown keys are ignored; no JSON at all is refused.
    auto extra = good;
    extra["speaker"] = "Moi";
    extra["segments"][0]["speaker"] = 1;
    EXPECT_EQ(tarrowind::decodeTranscriptionResult(extra.dump())->segments(), result.segments());
    EXPECT_THROW(tarrowind::decodeTranscriptionResult("{\"text\":"), TranscriptionDecodingError);
    // An array is valid JSON, so this refusal has to come from checking the shape, not from the
    // parser.
    EXPECT_THROW(tarrowind::decodeTranscriptionResult("[]"), TranscriptionDecodingError);
}

TEST(ResultJson, NumbersThatDoNotFitTheirFieldAreRefused) {
    const TranscriptionResult result("hi", someSegments(), "en", someTimings(), 30.0F);
    // The searches below rely on the form without a space after the colon that passing false
    // gives.
    const std::string good = tarrowind::encodeTranscriptionResult(result, false);
    struct Case {
        const char* name;
        const char* written;
        const char* damaged;
    };
    // Narrowing without a range check would hide some of these: 4294967338 is 2^32 + 42 and would
    // wrap to the plausible token 42, and 18446744073709551615 would wrap to -1. 1e39 and 3.5e38
    // are ordinary doubles but lie above the largest float, about 3.4e38.
    const Case cases[] = {
        {"a timing past the double range", "\"fullPipeline\":0.75", "\"fullPipeline\":1e400"},
        {"a negative one", "\"fullPipeline\":0.75", "\"fullPipeline\":-1e400"},
        {"a token id past int", "[50364,42", "[4294967338,42"},
        {"a segment id below int", "\"id\":0", "\"id\":-2147483649"},
        {"a seek at the top of unsigned 64 bits", "\"seek\":32000", "\"seek\":18446744073709551615"},
        {"a start past float", "\"start\":2.0", "\"start\":1e39"},
        {"a log-prob past float", "\"50364\":-0.1", "\"50364\":-1e39"},
        {"a seek time past float", "\"seekTime\":30.0", "\"seekTime\":3.5e38"},
    };
    for (const auto& c : cases) {
        std::string text = good;
        const auto at = text.find(c.written);
        // replace() throws std::out_of_range when given npos, so a written form that no longer
        // matches ends the test here and prints the text instead.
        ASSERT_NE(at, std::string::npos) << c.name << ": " << good;
        text.replace(at, std::strlen(c.written), c.damaged);
        EXPECT_THROW(tarrowind::decodeTranscriptionResult(text), TranscriptionDecodingError) << c.name;
        EXPECT_THROW(tarrowind::decodeTranscriptionResultStruct(text), TranscriptionDecodingError) << c.name;
    }
    std::string timings = tarrowind::encodeTranscriptionTimings(someTimings());
    // Swaps out the four characters of 0.75, the fullPipeline value from someTimings().
    timings.replace(timings.find("0.75"), 4, "1e400");
    EXPECT_THROW(tarrowind::decodeTranscriptionTimings(timings), TranscriptionDecodingError);

    // The extremes that do fit still read back exactly.
    auto segments = someSegments();
    segments[0].start = std::numeric_limits<float>::max();
    segments[0].noSpeechProb = -std::numeric_limits<float>::max();
    // One less, -2147483649, is refused above; the limit itself has to pass.
    segments[0].id = std::numeric_limits<int>::min();
    segments[0].seek = std::numeric_limits<int>::max();
    // The smallest positive float, about 1.4e-45, must not become zero on its way through text.
    const TranscriptionResultStruct extremes{"x", segments, "en", someTimings(), std::numeric_limits<float>::denorm_min()};
    EXPECT_EQ(tarrowind::decodeTranscriptionResultStruct(tarrowind::encodeTranscriptionResultStruct(extremes)), extremes);
}

}  // namespace

}  // namespace resultJsonTests
