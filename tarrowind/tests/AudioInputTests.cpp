/*
 * Checks the audio input types and helpers on values held in memory, without reading audio files.
 * Channel modes go through their JSON form in both directions, including the shapes that must be
 * refused. The padding and waveform tests then fix the bounds at which those helpers return
 * nothing, with the log captured where a refusal must also be reported.
 */
#include <gtest/gtest.h>

#include "TarrowindTestSupport.hpp"
#include "tarrowind/Core/Audio/AudioProcessing.hpp"

namespace audioInputTests {

namespace {

using namespace tarrowind;

TEST(ChannelModeCoding, RoundTripsItsKeyedForm) {
    struct Case {
        const char* json;
        ChannelMode mode;
    };
    // The encoder's output is compared as an exact string, so spacing and the "_0" key are part of
    // the contract, as is leaving the key out when there is no list.
    const Case cases[] = {
        {R"({"specificChannel":{"_0":1}})", SpecificChannel{1}},
        {R"({"sumChannels":{"_0":[0,2]}})", SumChannels{std::vector<int>{0, 2}}},
        {R"({"sumChannels":{}})", SumChannels{std::nullopt}},
        {R"({"sumChannels":{"_0":[]}})", SumChannels{std::vector<int>{}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeChannelMode(c.json), c.mode) << c.json;
        EXPECT_EQ(encodeChannelMode(c.mode), c.json);
    }
    // No list and an empty list are different values and must stay so through JSON.
    EXPECT_NE(ChannelMode(SumChannels{std::nullopt}), ChannelMode(SumChannels{std::vector<int>{}}));
    // An unknown key is ignored, so "other" does not count as a second mode.
    EXPECT_EQ(decodeChannelMode(R"({"specificChannel":{"_0":0},"other":1})"), ChannelMode(SpecificChannel{0}));
    EXPECT_EQ(decodeChannelMode(R"({"sumChannels":{"_0":null}})"), ChannelMode(SumChannels{}));
}

TEST(ChannelModeCoding, RefusesShapesThatDoNotFit) {
    for (const char* json : {R"({})", R"({"specificChannel":{"_0":0},"sumChannels":{}})"}) {
        // The message is checked as well as the type, which EXPECT_THROW alone cannot do.
        try {
            decodeChannelMode(json);
            ADD_FAILURE() << json;
        } catch (const ChannelModeDecodingError& e) {
            EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
        }
    }
    // Here the value is missing, of the wrong type or out of range. 18446744073709551615 would
    // turn into -1 if merely narrowed to int, so the range has to be checked before any cast.
    for (const char* json : {R"({"specificChannel":{}})", R"({"specificChannel":{"_0":"1"}})",
                             R"({"specificChannel":{"_0":1e30}})", R"({"sumChannels":{"_0":5}})", "[1]", "{",
                             R"({"specificChannel":{"_0":18446744073709551615}})",
                             R"({"sumChannels":{"_0":[0,18446744073709551614]}})", R"({"specificChannel":{"_0":1e400}})"}) {
        EXPECT_THROW(decodeChannelMode(json), ChannelModeDecodingError) << json;
    }
}

TEST(AudioInputOptions, DefaultsAndLoadingModes) {
    const AudioInputOptions options;
    EXPECT_EQ(options.channelMode, ChannelMode(SumChannels{}));
    EXPECT_TRUE(std::holds_alternative<FullFileLoading>(options.audioLoadingMode));
    const IncrementalLoading incremental;
    EXPECT_EQ(incremental.chunkDurationSeconds, 120);
    EXPECT_EQ(incremental.maxBufferedChunks, 2);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((AudioDevice{1, "mic"}), (AudioDevice{1, "mic"}));
    EXPECT_NE((AudioDevice{1, "mic"}), (AudioDevice{1, "other"}));
}

TEST(PadOrTrim, CopiesPadsAndChecksTheStart) {
    tarrowind::testing::CapturedLog log;
    std::vector<float> samples(100);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
    // Starting at 90 leaves 10 of the 100 samples: places 0 to 9 hold 90 to 99, and 10 to 19 are
    // zero.
    auto padded = padOrTrimAudio(samples, 90, 20);
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->shape(), (std::vector<std::int64_t>{20}));
    EXPECT_EQ(padded->data<float>()[9], 99.0F);
    EXPECT_EQ(padded->data<float>()[10], 0.0F);
    EXPECT_EQ(padded->data<float>()[19], 0.0F);
    auto trimmed = padOrTrimAudio(samples, 0, 50);
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->data<float>()[49], 49.0F);
    // A start equal to the size is already outside, and each of the two refusals logs one line.
    for (std::int64_t start : {100, -1}) {
        EXPECT_FALSE(padOrTrimAudio(samples, start, 20));
    }
    EXPECT_EQ(log.count("startIndex is outside the buffer size"), 2u);
    // These come after the log count, so only the empty result is required of them.
    EXPECT_FALSE(padOrTrimAudio({}, 0, 20));
    EXPECT_FALSE(padOrTrimAudio(samples, 0, 0));
}

TEST(WaveformImage, NeedsASampleForEveryPixel) {
    std::vector<float> samples(12, 1.0F);
    // 4 by 3 pixels use exactly the 12 samples, at 4 bytes each: 16 bytes a row and 48 in all.
    auto image = createWaveformImage(samples, 4, 3);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bytesPerRow, 16);
    EXPECT_EQ(image->pixels.size(), 48u);
    EXPECT_EQ(image->pixels[3], 0x3F);  // 1.0F is 00 00 80 3F in memory
    EXPECT_FALSE(createWaveformImage(samples, 4, 4));  // would read past the samples
    EXPECT_FALSE(createWaveformImage(samples, 0, 3));
    // Sizes arrive as floating point, so NaN and a product of 1e24 must be refused before they are
    // turned into integers.
    EXPECT_FALSE(createWaveformImage(samples, std::nan(""), 3));
    EXPECT_FALSE(createWaveformImage(samples, 1e12, 1e12));
}

}  // namespace

}  // namespace audioInputTests
