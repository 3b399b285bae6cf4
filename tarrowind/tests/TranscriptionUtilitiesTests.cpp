/*
 * Checks the helpers around a transcription with small hand-built values instead of models:
 * merging results, shifting and printing segments, comparing word lists, deriving seek clips,
 * appending audio buffers and cleaning text. The builders at the top give segments, results and
 * words with known times, so expected values can be worked out by hand. The tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "TarrowindTestSupport.hpp"
#include "tarrowind/Utilities/Extensions.hpp"
#include "tarrowind/Utilities/TextUtilities.hpp"
#include "tarrowind/Utilities/TranscriptionUtilities.hpp"

namespace transcriptionUtilitiesTests {

namespace {

using namespace tarrowind;

// Seek starts at 100 rather than 0, so adding a shift can be told from overwriting it. The one
// word spans the segment, to show that word times move along.
TranscriptionSegment segmentAt(int id, float start, float end, std::string text = "x") {
    TranscriptionSegment s;
    s.id = id;
    s.seek = 100;
    s.start = start;
    s.end = end;
    s.text = std::move(text);
    s.words = std::vector<WordTiming>{{" w", {1}, start, end, 0.5F}};
    return s;
}

// The figures are chosen so that summing, taking the largest and resetting a field each give a
// different number after a merge.
TranscriptionResultRef resultWith(std::string text, std::vector<TranscriptionSegment> segments, double start,
                                  double full, std::string language = "fr") {
    TranscriptionTimings t;
    t.pipelineStart = start;
    t.fullPipeline = full;
    t.inputAudioSeconds = 10;
    t.modelLoading = start + 1;
    t.encoderSpecializationTime = 3;
    t.totalDecodingFallbacks = 1;
    return std::make_shared<TranscriptionResult>(std::move(text), std::move(segments), std::move(language), t);
}

// Words follow without gaps, 0.5 s each, so the offset shows which list a returned word came from.
std::vector<WordTiming> words(std::initializer_list<const char*> texts, float offset = 0) {
    std::vector<WordTiming> out;
    float at = offset;
    for (const char* t : texts) {
        out.push_back(WordTiming{t, {1}, at, at + 0.5F, 0.9F});
        at += 0.5F;
    }
    return out;
}

TEST(CompressionRatio, MeasuresRepetition) {
    EXPECT_TRUE(std::isinf(TextUtilities::compressionRatio(std::string_view{})));
    std::vector<int> repeated(200, 50363);
    std::vector<int> varied;
    // 7919 shares no factor with 51000, so these are 200 different ids: as many bytes as the
    // repeated list, but little for the compressor to use.
    for (int i = 0; i < 200; ++i) varied.push_back((i * 7919) % 51000);
    EXPECT_GT(TextUtilities::compressionRatio(repeated), 3 * TextUtilities::compressionRatio(varied));
    // Byte count over compressed size: 800 bytes of tokens shrink to a handful.
    EXPECT_GT(TextUtilities::compressionRatio(repeated), 20.0F);
    const std::string text = "la la la la la la la la la la la la la la la la";
    EXPECT_GT(TextUtilities::compressionRatio(text), 1.5F);
    EXPECT_LT(TextUtilities::compressionRatio(std::string_view("ab")), 1.0F);
}

TEST(MergeResults, CombinesTextSegmentsAndTimings) {
    auto a = resultWith("one", {segmentAt(0, 0, 1), segmentAt(1, 1, 2)}, 0, 10);
    auto b = resultWith("two", {segmentAt(0, 5, 6), segmentAt(1, 6, 7)}, 5, 10, "de");
    auto merged = TranscriptionUtilities::mergeTranscriptionResults({a, nullptr, b});
    // The null entry still counts as an empty text between two separators, hence the two spaces.
    EXPECT_EQ(merged->text(), "one  two");
    const auto segments = merged->segments();
    std::vector<int> ids;
    for (const auto& s : segments) ids.push_back(s.id);
    // The second result's ids 0 and 1 come out as 1 and 2, so id 1 occurs twice and does not
    // identify one segment.
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 1, 2}));
    EXPECT_FLOAT_EQ(segments[2].start, 5.0F);  // no shift
    EXPECT_EQ(merged->language(), "fr");
    const auto t = merged->timings();
    // The runs cover 0 to 10 and 5 to 15. The merged length goes from the earliest start to the
    // latest end, 15, and is not the sum of 20.
    EXPECT_DOUBLE_EQ(t.fullPipeline, 15);
    EXPECT_DOUBLE_EQ(t.pipelineStart, 0);
    EXPECT_DOUBLE_EQ(t.inputAudioSeconds, 20);
    // The larger of the loading times 1 and 6 is kept, while fallbacks add up and specialization
    // time goes back to 0.
    EXPECT_DOUBLE_EQ(t.modelLoading, 6);
    EXPECT_DOUBLE_EQ(t.encoderSpecializationTime, 0);
    EXPECT_DOUBLE_EQ(t.totalDecodingFallbacks, 2);
    EXPECT_FALSE(merged->seekTime());
    // The inputs are untouched.
    EXPECT_EQ(b->segments()[0].id, 0);

    // A given word list replaces the results' texts even when it is empty. Words bring their own
    // leading spaces and are joined without a separator.
    auto confirmed = TranscriptionUtilities::mergeTranscriptionResults({a}, std::vector<WordTiming>{});
    EXPECT_EQ(confirmed->text(), "");
    auto spoken = TranscriptionUtilities::mergeTranscriptionResults({a}, words({" Hi", " there"}));
    EXPECT_EQ(spoken->text(), " Hi there");

    auto empty = TranscriptionUtilities::mergeTranscriptionResults({});
    EXPECT_EQ(empty->text(), "");
    EXPECT_EQ(empty->language(), "en");
    EXPECT_EQ(empty->timings(), TranscriptionTimings{});
    EXPECT_EQ(TranscriptionUtilities::mergeTranscriptionResults({nullptr, nullptr})->text(), " ");
}

TEST(SegmentTimings, ShiftBySecondsOrSamples) {
    const auto base = segmentAt(3, 1, 2);
    // The last argument's type picks the unit: a float is seconds, an integer is samples. At 16000
    // samples a second, 1.5 s moves seek by 24000, and 8000 samples move the times by 0.5 s.
    const auto bySeconds = TranscriptionUtilities::updateSegmentTimings(base, 1.5F);
    EXPECT_EQ(bySeconds.seek, 24100);
    EXPECT_FLOAT_EQ(bySeconds.start, 2.5F);
    EXPECT_FLOAT_EQ((*bySeconds.words)[0].end, 3.5F);
    const auto bySamples = TranscriptionUtilities::updateSegmentTimings(base, 8000);
    EXPECT_EQ(bySamples.seek, 8100);
    EXPECT_FLOAT_EQ(bySamples.end, 2.5F);
    EXPECT_FLOAT_EQ((*bySamples.words)[0].start, 1.5F);
    EXPECT_EQ(bySamples.id, 3);
}

TEST(SegmentTimings, FormatsLines) {
    auto s = segmentAt(0, 1, 2.5F, "Hi");
    auto spaced = segmentAt(0, 1, 2.5F, " Hi");
    EXPECT_EQ(TranscriptionUtilities::formatSegments({s, spaced}, true),
              (std::vector<std::string>{"[1.00 --> 2.50] Hi", "[1.00 --> 2.50]  Hi"}));
    EXPECT_EQ(TranscriptionUtilities::formatSegments({spaced}, false), (std::vector<std::string>{" Hi"}));
}

TEST(WordAgreement, CommonPrefixAndDifferentSuffix) {
    const auto first = words({" Hello,", " well-known", " friend", " again"});
    const auto second = words({" hello", " well known", " Friends", " again"}, 10);
    // Case and punctuation do not count, so the first two words agree. " friend" and " Friends"
    // differ and end the prefix; the equal word after them is not counted.
    const auto prefix = TranscriptionUtilities::findLongestCommonPrefix(first, second);
    ASSERT_EQ(prefix.size(), 2u);
    EXPECT_FLOAT_EQ(prefix[0].start, 10.0F);  // the second list's timings
    // The suffix is what the second list has left after the common prefix, 4 - 2 = 2 words; with
    // nothing in common it is the whole second list.
    EXPECT_EQ(TranscriptionUtilities::findLongestDifferentSuffix(first, second).size(), 2u);
    EXPECT_TRUE(TranscriptionUtilities::findLongestDifferentSuffix(second, second).empty());
    EXPECT_EQ(TranscriptionUtilities::findLongestDifferentSuffix(words({" a"}), second).size(), 4u);
    // Canonically equivalent spellings agree.
    EXPECT_EQ(TranscriptionUtilities::findLongestCommonPrefix(words({" caf\u00E9"}), words({" cafe\u0301"})).size(), 1u);
}

TEST(Extensions, SeekClipsFromClipTimestamps) {
    DecodingOptions options;
    EXPECT_EQ(prepareSeekClips(options, 480000), (std::vector<SeekClip>{{0, 480000}}));
    options.clipTimestamps = {1.0F, 2.0F, 3.0F};
    // Timestamps are read as pairs of start and end. A last start without an end, here 3.0 s or
    // sample 48000, runs to the end of the audio.
    EXPECT_EQ(prepareSeekClips(options, 480000), (std::vector<SeekClip>{{16000, 32000}, {48000, 480000}}));
    options.clipTimestamps = {5.0F};
    EXPECT_EQ(prepareSeekClips(options, 480000), (std::vector<SeekClip>{{80000, 480000}}));
    options.clipTimestamps = {1.25F, 0.5F};
    // A reversed pair keeps its order, so code that walks the clips has to cope with an end before
    // the start.
    EXPECT_EQ(prepareSeekClips(options, 480000), (std::vector<SeekClip>{{20000, 8000}}));
}

TEST(Extensions, AppendContentsChecksRangesAndRoom) {
    namespace audio = orvanta::platform::audio;
    tarrowind::testing::CapturedLog log;
    const auto format = audio::PcmFormat::standard(16000, 1);
    auto source = *audio::PcmBuffer::make(format, 1000);
    source.setFrameLength(1000);
    // Each sample holds its own index, so a copied value tells where it was read from.
    for (std::uint32_t i = 0; i < 1000; ++i) source.floatChannelData(0)[i] = static_cast<float>(i);
    auto target = *audio::PcmBuffer::make(format, 100);
    target.setFrameLength(50);
    EXPECT_FALSE(appendContents(target, source, 950, 100));
    EXPECT_EQ(log.count("Insufficient audio in buffer"), 1u);
    EXPECT_FALSE(appendContents(target, source, -10, 5));  // before the buffer
    EXPECT_EQ(log.count("Insufficient audio in buffer"), 2u);
    // A source range that is too long is refused, but a lack of room only shortens the copy: 50
    // frames are free, so source samples 0 to 49 land at 50 to 99 and the call still succeeds.
    EXPECT_TRUE(appendContents(target, source, 0, 100));
    EXPECT_EQ(log.count("Insufficient space in buffer, reducing frame count to fit"), 1u);
    EXPECT_EQ(target.frameLength(), 100u);
    EXPECT_EQ(target.floatChannelData(0)[50], 0.0F);
    EXPECT_EQ(target.floatChannelData(0)[99], 49.0F);
    auto other = *audio::PcmBuffer::make(audio::PcmFormat::standard(8000, 1), 10);
    EXPECT_FALSE(appendContents(other, source, 0, 1));
    EXPECT_EQ(log.count("Format mismatch"), 1u);
}

TEST(Extensions, TextAndSegmentConveniences) {
    EXPECT_EQ(trimmingSpecialTokenCharacters("<|en|>"), "en");
    EXPECT_EQ(trimmingSpecialTokenCharacters("a<b>"), "a<b");
    EXPECT_EQ(trimmingSpecialTokenCharacters("<||>"), "");
    EXPECT_EQ(normalized("Hello, World -- again!"), "hello world again");
    EXPECT_EQ(normalized("  \u00C9T\u00C9\n"), "\u00E9t\u00E9");
    // Segments match by start time alone: id, end and text all differ here. With the same id, end
    // and text but another start, there is no match.
    EXPECT_TRUE(containsSegment({segmentAt(0, 1, 2), segmentAt(1, 3, 4)}, segmentAt(9, 3, 9, "other")));
    EXPECT_FALSE(containsSegment({segmentAt(0, 1, 2)}, segmentAt(0, 1.5F, 2)));
    std::vector<Outcome<std::vector<TranscriptionResultRef>>> outcomes;
    outcomes.emplace_back(std::vector<TranscriptionResultRef>{resultWith("a", {}, 0, 1)});
    // A failure becomes an empty optional in its own place, while a success without results stays
    // an optional holding an empty list, so the two can be told apart.
    outcomes.emplace_back(std::make_exception_ptr(std::runtime_error("x")));
    outcomes.emplace_back(std::vector<TranscriptionResultRef>{});
    const auto optional = toOptionalArrays(outcomes);
    ASSERT_EQ(optional.size(), 3u);
    EXPECT_TRUE(optional[0] && optional[0]->size() == 1);
    EXPECT_FALSE(optional[1]);
    EXPECT_TRUE(optional[2]);
}

}  // namespace

}  // namespace transcriptionUtilitiesTests
