/*
 * Checks the text report built from a transcription's timings, and the helpers that gather words
 * and log segments. Each test fills in a result by hand, with round numbers whose ratios can be
 * worked out in the head, and compares exact lines, so column widths and decimals are part of what
 * is held fixed. Logged output is compared through a captured log.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "TarrowindTestSupport.hpp"
#include "tarrowind/Core/Models.hpp"

namespace timingReportTests {

namespace {

using tarrowind::TranscriptionResult;
using tarrowind::TranscriptionSegment;
using tarrowind::TranscriptionTimings;

// Splitting with getline hides a newline at the very end of the report, so the test looks at the
// last character of the raw text separately.
std::vector<std::string> reportLines(const TranscriptionResult& result) {
    std::vector<std::string> lines;
    std::istringstream in(tarrowind::timingReport(result));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(TimingReport, ThirtyAlignedLinesWithFactorsAndPercentages) {
    TranscriptionTimings t;
    t.fullPipeline = 2;
    t.inputAudioSeconds = 10;
    t.logmels = 0.5;
    t.totalLogmelRuns = 10;
    t.totalDecodingLoops = 40;
    TranscriptionSegment a, b;
    a.tokens = {1, 2, 3};
    b.tokens = {4, 5};
    const TranscriptionResult result("text", {a, b}, "en", t);
    const auto text = tarrowind::timingReport(result);
    EXPECT_NE(text.back(), '\n');
    const auto lines = reportLines(result);
    ASSERT_EQ(lines.size(), 30u);
    EXPECT_EQ(lines[0], "---- Transcription Timings ----");
    // Half a second over 10 runs is 50 ms each, and 0.5 of the 2 pipeline seconds is 25%.
    EXPECT_EQ(lines[3], "Mels:                  500.00 ms /     10 runs (   50.00 ms/run) 25.00%");
    EXPECT_EQ(lines[15], std::string(31, '-'));
    EXPECT_EQ(lines[25], std::string("Total Tokens:") + std::string(18, ' ') + "5");
    // The rate comes from the 40 decoding loops over 2 seconds, not from the 5 tokens in the
    // segments.
    EXPECT_EQ(lines[26], "Tokens per Second:             20.00 tok/s");
    EXPECT_EQ(lines[27], "Real Time Factor:              0.200");
    EXPECT_EQ(lines[28], "Speed Factor:                  5.000");
    EXPECT_EQ(lines[29], "Fallbacks:                     0.0");
    EXPECT_DOUBLE_EQ(tarrowind::realTimeFactor(t), 0.2);
    EXPECT_DOUBLE_EQ(tarrowind::speedFactor(t), 5.0);

    // A loop longer than the run is the reference instead.
    t.decodingLoop = 4;
    const TranscriptionResult longer("", {}, "en", t);
    const auto longerLines = reportLines(longer);
    EXPECT_NE(longerLines[14].find("100.00%"), std::string::npos);
    EXPECT_EQ(longerLines[14].rfind("Decoding Full Loop:  ", 0), 0u);
    EXPECT_EQ(longerLines[25], std::string("Total Tokens:") + std::string(18, ' ') + "0");

    tarrowind::testing::CapturedLog log;
    tarrowind::logTimings(longer);
    // The capture compares whole entries, so the report has to reach the logger as one message
    // with its newlines inside.
    EXPECT_EQ(log.count(tarrowind::timingReport(longer)), 1u);
}

TEST(TranscriptionResult, AllWordsAndSegmentLines) {
    TranscriptionSegment a, b, c;
    // The middle segment keeps its words unset; it must be skipped without disturbing the order of
    // the others.
    a.words = std::vector<tarrowind::WordTiming>{{"a", {}, 0, 1, 1}, {"b", {}, 1, 2, 1}};
    c.words = std::vector<tarrowind::WordTiming>{{"c", {}, 2, 3, 1}, {"d", {}, 3, 4, 1}, {"e", {}, 4, 5, 1}};
    const TranscriptionResult result("", {a, b, c}, "en", {});
    std::string words;
    for (const auto& word : tarrowind::allWords(result)) words += word.word;
    EXPECT_EQ(words, "abcde");

    TranscriptionSegment hi;
    // Both times are exact in binary, so two decimals print them without rounding.
    hi.start = 1.5F;
    hi.end = 3.25F;
    hi.text = "hi";
    tarrowind::testing::CapturedLog log;
    tarrowind::logSegments(TranscriptionResult("hi", {hi}, "en", {}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[Segment 0] [1.50 --> 3.25] hi"}));
}

}  // namespace

}  // namespace timingReportTests
