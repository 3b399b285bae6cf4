/*
 * Feeds hand-written token lists to SegmentSeeker and checks the segments it cuts and the sample
 * position where the next window starts. Ids from T upwards are timestamps in steps of 0.02 s, so
 * T + 75 is 1.5 s after the window's start, or 24000 samples at 16000 per second. decoded() wraps
 * the tokens in a DecodingResult and seek() runs the seeker with defaults for a 30 s window that
 * starts at 30 s.
 */
#include <gtest/gtest.h>

#include "TarrowindTestSupport.hpp"
#include "tarrowind/Core/Text/SegmentSeeker.hpp"

namespace segmentSeekerTests {

namespace {

using namespace tarrowind;
using tarrowind::testing::TableTokenizer;

constexpr int T = 50364;  // <|0.00|>
// Lies below T, so it does not count as a timestamp.
constexpr int kEnd = 50257;

// Later timestamps such as T + 75 are not in the table and add nothing to the text: {T, 1, T + 75}
// decodes to "<|0.00|> Hello".
TableTokenizer seekerTokenizer() {
    return TableTokenizer({{1, " Hello"}, {2, " world"}, {3, " again"}, {kEnd, "<|endoftext|>"}, {T, "<|0.00|>"}});
}

DecodingResult decoded(std::vector<int> tokens) {
    DecodingResult result;
    // One entry per token, as the seeker splits this list along with the tokens. The loop has to
    // run before the move below empties the argument.
    for (int token : tokens) result.tokenLogProbs.push_back({{token, -0.1F * static_cast<float>(token % 7)}});
    result.tokens = std::move(tokens);
    result.avgLogProb = -0.3F;
    result.noSpeechProb = 0.1F;
    result.temperature = 0.2F;
    result.compressionRatio = 1.4F;
    return result;
}

// allSegments is the number of segments found so far; new ids continue from it.
SeekPointAndSegments seek(const DecodingResult& result, DecodingOptions options = {}, int currentSeek = 480000,
                          int segmentSize = 480000, int allSegments = 0) {
    SegmentSeeker seeker;
    const auto tokenizer = seekerTokenizer();
    return seeker.findSeekPointAndSegments(result, options, allSegments, currentSeek, segmentSize, 16000, T, kEnd,
                                           tokenizer);
}

TEST(SegmentSeeker, SilentWindowsAreSkippedUnlessTheTextIsConfident) {
    // Shared by the cases, which change just noSpeechProb; the average log-prob stays at the -0.3
    // set in decoded().
    auto result = decoded({T, 1, T + 50, kEnd});
    struct Case {
        std::optional<float> noSpeech;
        std::optional<float> logProb;
        float noSpeechProb;
        bool skipped;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 0.99F, false},
        {0.6F, std::nullopt, 0.6F, false},   // equal to the threshold
        {0.6F, std::nullopt, 0.61F, true},
        {0.6F, -1.0F, 0.9F, false},          // avg -0.3 above -1.0
        {0.6F, -0.1F, 0.9F, true},
    };
    for (const auto& c : cases) {
        DecodingOptions options;
        options.noSpeechThreshold = c.noSpeech;
        options.logProbThreshold = c.logProb;
        result.noSpeechProb = c.noSpeechProb;
        const auto out = seek(result, options, 1000, 480000);
        EXPECT_EQ(!out.segments.has_value(), c.skipped);
        if (c.skipped) {
            // A skipped window moves on by its full size: 1000 + 480000.
            EXPECT_EQ(out.seek, 481000);
        }
    }
}

TEST(SegmentSeeker, ConsecutiveTimestampsCutSegments) {
    // The cut falls between the two equal timestamps: the first closes one segment, the second
    // opens the next. The window starts at 480000 / 16000 = 30 s, so the cut lies at 31.5 s.
    const auto out = seek(decoded({T, 1, T + 75, T + 75, 2, T + 150, kEnd}), {}, 480000, 480000, 7);
    ASSERT_TRUE(out.segments);
    ASSERT_EQ(out.segments->size(), 2u);
    const auto& first = (*out.segments)[0];
    const auto& second = (*out.segments)[1];
    EXPECT_EQ(first.id, 7);
    EXPECT_EQ(second.id, 8);
    EXPECT_FLOAT_EQ(first.start, 30.0F);
    EXPECT_FLOAT_EQ(first.end, 31.5F);
    EXPECT_FLOAT_EQ(second.start, 31.5F);
    EXPECT_FLOAT_EQ(second.end, 33.0F);
    EXPECT_EQ(first.tokens, (std::vector<int>{T, 1, T + 75}));
    EXPECT_EQ(second.tokens, (std::vector<int>{T + 75, 2, T + 150}));
    EXPECT_EQ(first.text, "<|0.00|> Hello");
    EXPECT_EQ(first.tokenLogProbs.size(), 3u);
    EXPECT_EQ(first.seek, 480000);
    EXPECT_FLOAT_EQ(first.compressionRatio, 1.4F);
    EXPECT_FALSE(first.words);
    // T + 150 is 3 s, or 48000 samples, added to 480000.
    EXPECT_EQ(out.seek, 528000);  // single-timestamp ending: the last timestamp's time
}

TEST(SegmentSeeker, SeekTruncatesInSinglePrecision) {
    const auto out = seek(decoded({T, 1, T + 20, T + 20, 2, T + 33, kEnd}), {}, 0, 480000);
    // T + 33 is 0.66 s, which would be 10560 samples exactly; in single precision the product
    // lands just below and truncation gives 10559.
    EXPECT_EQ(out.seek, 10559);
}

TEST(SegmentSeeker, EndingsDecideTheLastSegmentAndTheSeek) {
    // No-timestamp ending: the last segment runs to the end of the list.
    auto unclosed = seek(decoded({T, 1, T + 75, T + 75, 2, 3, kEnd}), {}, 480000, 320000);
    ASSERT_EQ(unclosed.segments->size(), 2u);
    EXPECT_FLOAT_EQ(unclosed.segments->back().start, 31.5F);
    // The segment holds one timestamp, T + 75, so it starts and ends at the same time.
    EXPECT_FLOAT_EQ(unclosed.segments->back().end, 31.5F);
    EXPECT_EQ(unclosed.segments->back().tokens.back(), kEnd);
    // The whole window counts as used: 480000 + 320000.
    EXPECT_EQ(unclosed.seek, 800000);

    // Neither ending: text after the pair belongs to no segment.
    auto neither = seek(decoded({T, 1, T + 75, T + 75, 2, kEnd}));
    ASSERT_EQ(neither.segments->size(), 1u);
    EXPECT_FLOAT_EQ(neither.segments->front().end, 31.5F);
    EXPECT_EQ(neither.seek, 480000 + 24000);

    // A pair of two different times: the next window starts at the pair's
    // second time without a single-timestamp ending, at the lone last
    // timestamp with one.
    struct Case {
        const char* name;
        std::vector<int> tokens;
        std::size_t segments;
        int seek;
    };
    // T + 100 is 2 s or 32000 samples, T + 150 is 3 s or 48000. In the last case the seek follows
    // the second time of the last pair, T + 100, not T + 75 or the earlier pair.
    const Case pairs[] = {
        {"neither ending", {T, 1, T + 75, T + 100, 2, kEnd}, 1, 480000 + 32000},
        {"single-timestamp ending", {T, 1, T + 75, T + 100, 2, T + 150, kEnd}, 2, 480000 + 48000},
        {"two pairs, neither ending", {T, 1, T + 50, T + 55, 2, T + 75, T + 100, 3, kEnd}, 2, 480000 + 32000},
    };
    for (const auto& c : pairs) {
        const auto out = seek(decoded(c.tokens));
        EXPECT_EQ(out.seek, c.seek) << c.name;
        ASSERT_TRUE(out.segments) << c.name;
        EXPECT_EQ(out.segments->size(), c.segments) << c.name;
    }
}

TEST(SegmentSeeker, WindowsWithoutPairsAreOneSegment) {
    auto single = seek(decoded({T, 1, T + 50, kEnd}), {}, 16000, 480000);
    ASSERT_EQ(single.segments->size(), 1u);
    EXPECT_FLOAT_EQ(single.segments->front().start, 1.0F);
    EXPECT_FLOAT_EQ(single.segments->front().end, 2.0F);
    // Without a pair the seek passes the full window, 16000 + 480000, even though the last
    // timestamp is just 1 s into it.
    EXPECT_EQ(single.seek, 496000);

    auto onlyZero = seek(decoded({T, 1, 2}), {}, 0, 240000);
    // A lone zero timestamp gives no usable end, so the window's length does: 240000 / 16000 = 15
    // s.
    EXPECT_FLOAT_EQ(onlyZero.segments->front().end, 15.0F);

    auto empty = seek(decoded({}), {}, 0, 480000);
    // No tokens still give one segment with empty text that spans the window.
    ASSERT_EQ(empty.segments->size(), 1u);
    EXPECT_EQ(empty.segments->front().text, "");
    EXPECT_FLOAT_EQ(empty.segments->front().end, 30.0F);

    DecodingOptions skip;
    skip.skipSpecialTokens = true;
    auto text = seek(decoded({T, 1, 2, kEnd}), skip, 0, 480000);
    // Both the timestamp and the end token drop out of the text.
    EXPECT_EQ(text.segments->front().text, " Hello world");
}

}  // namespace

}  // namespace segmentSeekerTests
