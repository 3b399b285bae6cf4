/*
 * Writes small results as SRT, VTT and JSON files into a temporary folder and compares the file
 * contents. resultOf() and hiSegment() build the input, a writer's write() returns either a file
 * URL or an exception, and written() turns that outcome into the file's text. The last test covers
 * failures: they must come back as outcomes, not as thrown exceptions, and must leave the disk as
 * it was.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"
#include "tarrowind/Utilities/ResultWriter.hpp"

namespace resultWriterTests {

namespace {

using namespace tarrowind;
using orvanta::platform::files::readFile;
using orvanta::testing::TempDir;

// The result's own text is fixed and unrelated to the segments, so the subtitle expectations show
// that cues are built from the segments alone.
TranscriptionResult resultOf(std::vector<TranscriptionSegment> segments) {
    return TranscriptionResult("text", std::move(segments), "fr", TranscriptionTimings{});
}

// Words stay absent, so subtitles use the segment's text. The log-probs -0.25 and -0.5 are exact
// in binary, which lets the JSON test compare them as doubles with ==.
TranscriptionSegment hiSegment(float start = 0, float end = 1.5F) {
    TranscriptionSegment s;
    s.start = start;
    s.end = end;
    s.text = "Hi";
    s.tokens = {1, 2};
    s.tokenLogProbs = {{{1, -0.25F}}, {{2, -0.5F}}};
    return s;
}

// On failure the stored exception is rethrown to get its message, and the test is marked failed.
// That mark matters because the empty string returned afterwards could equal an expected empty
// file.
std::string written(const Outcome<std::string>& outcome) {
    if (!succeeded(outcome)) {
        try {
            std::rethrow_exception(std::get<1>(outcome));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        return {};
    }
    const auto& url = std::get<0>(outcome);
    EXPECT_EQ(url.rfind("file://", 0), 0u);
    return readFile(url.substr(7));
}

TEST(ResultWriters, TimesAreTruncatedInSinglePrecision) {
    WriteSRT writer("/tmp");
    // 3725.5 s is 1 h, 2 min and 5.5 s. The hours appear although the flag is false; below an
    // hour, as in the next line, they are left out unless the flag is true.
    EXPECT_EQ(writer.formatTime(3725.5F, false, "."), "01:02:05.500");
    EXPECT_EQ(writer.formatTime(65.25F, false, "."), "01:05.250");
    // 2.3F is really about 2.29999995, so its milliseconds come to 299.99995 and are cut to 299,
    // not rounded to 300.
    EXPECT_EQ(writer.formatTime(2.3F, false, "."), "00:02.299");
    EXPECT_EQ(writer.formatTime(1.5F, true, ","), "00:00:01,500");
    EXPECT_EQ(writer.formatTime(std::nanf(""), false, "."), "00:00.000");
}

TEST(ResultWriters, SubtitlesPerSegmentOrPerWord) {
    TempDir dir;
    WriteSRT srt(dir.path().string());
    WriteVTT vtt(dir.path().string());
    EXPECT_EQ(written(srt.write(resultOf({}), "empty")), "");
    EXPECT_EQ(written(vtt.write(resultOf({}), "empty")), "WEBVTT\n\n");

    // SRT numbers its cues from 1, shows hours and uses a comma; VTT below has a header, no
    // numbers, a dot, and no hours for short times.
    EXPECT_EQ(written(srt.write(resultOf({hiSegment()}), "one")), "1\n00:00:00,000 --> 00:00:01,500\nHi\n\n");
    EXPECT_EQ(written(vtt.write(resultOf({hiSegment()}), "one")), "WEBVTT\n\n00:00.000 --> 00:01.500\nHi\n\n");

    auto worded = hiSegment(2, 3);
    worded.words = std::vector<WordTiming>{{" a", {1}, 2, 2.2F, 1}, {" b", {2}, 2.2F, 2.5F, 1}, {" c", {3}, 2.5F, 3, 1}};
    auto emptyWords = hiSegment(0, 1);
    emptyWords.words = std::vector<WordTiming>{};
    // Cue numbers run through the whole file: 1 is the segment with an empty word list, which
    // falls back to its text, 2 to 4 are the words of the second segment, and 5 is the last
    // segment.
    const std::string text = written(srt.write(resultOf({emptyWords, worded, hiSegment(3, 4)}), "words"));
    EXPECT_NE(text.find("1\n00:00:00,000 --> 00:00:01,000\nHi\n\n"), std::string::npos);
    EXPECT_NE(text.find("4\n00:00:02,500 --> 00:00:03,000\n c\n\n"), std::string::npos);
    EXPECT_NE(text.find("5\n00:00:03,000 --> 00:00:04,000\nHi\n\n"), std::string::npos);
    const std::string cues = written(vtt.write(resultOf({worded}), "words"));
    EXPECT_EQ(cues, "WEBVTT\n\n00:02.000 --> 00:02.200\n a\n\n00:02.200 --> 00:02.500\n b\n\n00:02.500 --> 00:03.000\n c\n\n");
}

TEST(ResultWriters, JsonHoldsTheWholeResultInOrder) {
    TempDir dir;
    WriteJSON json(dir.path().string());
    auto plain = hiSegment();
    auto worded = hiSegment(1, 2);
    worded.words = std::vector<WordTiming>{{" Hi", {1}, 1, 2, 0.75F}};
    const std::string text = written(json.write(resultOf({plain, worded}), "result"));
    // ordered_json keeps the keys as written; plain json would sort them and the order check would
    // mean nothing.
    const auto parsed = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "segments", "language", "timings", "seekTime"}));
    EXPECT_TRUE(parsed["seekTime"].is_null());
    EXPECT_FALSE(parsed["segments"][0].contains("words"));
    EXPECT_EQ(parsed["segments"][1]["words"][0]["probability"].get<double>(), 0.75);
    EXPECT_EQ(parsed["segments"][0]["tokenLogProbs"][1]["2"].get<double>(), -0.5);
    // Adding or removing a timing field changes this count.
    EXPECT_EQ(parsed["timings"].size(), 33u);
    EXPECT_EQ(parsed["timings"].begin().key(), "pipelineStart");
    EXPECT_NE(text.find("\n"), std::string::npos);  // pretty-printed
}

TEST(ResultWriters, FailuresComeBackAndLeaveNothingBehind) {
    TempDir dir;
    const auto missing = (dir / "absent").string();
    // Elements of an initializer_list are const, so a unique_ptr could not be moved out of it; the
    // raw pointers are taken over one by one in the loop body.
    for (ResultWriting* writer : std::initializer_list<ResultWriting*>{new WriteJSON(missing), new WriteSRT(missing), new WriteVTT(missing)}) {
        std::unique_ptr<ResultWriting> owned(writer);
        EXPECT_FALSE(succeeded(owned->write(resultOf({hiSegment()}), "x")));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));

    // A name from outside cannot leave the folder.
    WriteSRT srt(dir.path().string());
    for (const char* name : {"../escape", "a/b", "..", "", "/etc/x"}) {
        EXPECT_FALSE(succeeded(srt.write(resultOf({hiSegment()}), name))) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape.srt"));

    // JSON cannot hold a non-finite number; an earlier file stays whole.
    WriteJSON json(dir.path().string());
    ASSERT_TRUE(succeeded(json.write(resultOf({hiSegment()}), "kept")));
    const auto before = readFile(dir / "kept.json");
    EXPECT_FALSE(succeeded(json.write(resultOf({hiSegment(0, std::numeric_limits<float>::infinity())}), "kept")));
    // The failed write used the same name, so opening and truncating the target before encoding
    // would show up here.
    EXPECT_EQ(readFile(dir / "kept.json"), before);
}

}  // namespace

}  // namespace resultWriterTests
