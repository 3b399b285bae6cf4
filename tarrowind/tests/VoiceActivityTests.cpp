/*
 * Checks how speech is told from silence and how long audio is cut at its pauses. A detector gives
 * one flag a frame, and the flags become active sample ranges or the longest silent run. The
 * chunker cuts in such a silence and gives each chunk its offset, which later moves the chunk's
 * results back onto the whole timeline. Fixed flags and made-up waves pin exact indices, while
 * speech is held to looser bounds.
 */
#include <gtest/gtest.h>

#include "TarrowindTestSupport.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"
#include "tarrowind/Core/Audio/AudioChunker.hpp"
#include "tarrowind/Core/Audio/AudioProcessor.hpp"
#include "tarrowind/Utilities/WhisperError.hpp"

namespace voiceActivityTests {

namespace {

using namespace tarrowind;
using orvanta::testing::TempDir;

// A detector answering from a fixed list, whatever the samples.
class ScriptedVAD : public VoiceActivityDetector {
public:
    // Fixed flags let the range arithmetic be tested apart from any energy measure. With no
    // overlap, frame i starts at i * frameLength.
    ScriptedVAD(std::int64_t frameLength, std::vector<bool> frames)
        : VoiceActivityDetector(16000, frameLength, 0), frames_(std::move(frames)) {}
    std::vector<bool> voiceActivity(std::span<const float>) const override { return frames_; }

private:
    std::vector<bool> frames_;
};

// The sign flips but the size stays 0.3, far above the 0.02 threshold, so a frame of any length
// counts as voiced.
std::vector<float> loud(std::size_t count) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = (i % 2 ? 0.3F : -0.3F);
    return out;
}

std::vector<float> librivox() {
    return AudioProcessor::loadAudioAsFloatArray(orvanta::testing::pocketsphinxRecordings()[1]);
}

TEST(VoiceActivity, FramesOfTheEnergyDetector) {
    const EnergyVAD vad;
    EXPECT_EQ(vad.frameLengthSamples, 1600);
    EXPECT_EQ(vad.voiceActivity(loud(16000)).size(), 10u);
    // One sample beyond ten frames opens an eleventh, which is judged on that sample alone and not
    // thinned out by padding.
    const auto more = vad.voiceActivity(loud(16001));
    ASSERT_EQ(more.size(), 11u);
    EXPECT_TRUE(more.back());  // one sample of 0.3
    EXPECT_TRUE(vad.voiceActivity({}).empty());
    EXPECT_TRUE(vad.calculateActiveChunks({}).empty());
    EXPECT_EQ(vad.voiceActivityIndexToAudioSampleIndex(10), 16000);
    EXPECT_FLOAT_EQ(vad.voiceActivityIndexToSeconds(10), 1.0F);
    // Exactly at the threshold is silent.
    EXPECT_EQ(vad.voiceActivity(std::vector<float>(1600, 0.02F)), std::vector<bool>{false});
    const auto fromSeconds = EnergyVAD::fromSeconds(16000, 0.05F, 0.01F, 0.1F);
    EXPECT_EQ(fromSeconds.frameLengthSamples, 800);
    EXPECT_EQ(fromSeconds.frameOverlapSamples, 160);
    EXPECT_THROW(EnergyVAD(16000, 0, 0, 0.02F), std::invalid_argument);
}

TEST(VoiceActivity, ActiveRangesAndTheLongestSilence) {
    // Frames 1 and 2 touch and merge into 1600 to 4800. Frame 4 would end at 8000, but its range
    // is held to the 7000 samples given.
    const ScriptedVAD vad(1600, {false, true, true, false, true});
    EXPECT_EQ(vad.calculateActiveChunks(std::vector<float>(7000)),
              (std::vector<IndexRange>{{1600, 4800}, {6400, 7000}}));
    struct Case {
        std::vector<bool> frames;
        std::optional<IndexRange> silence;
    };
    // Silence is given in frame indices with an exclusive end, not in samples. Of two runs of
    // equal length the first wins, and without a silent frame there is no range.
    const Case cases[] = {
        {{true, false, false, true, false, false}, IndexRange{1, 3}},
        {{true, true}, std::nullopt},
        {{}, std::nullopt},
        {{false, false, false}, IndexRange{0, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(vad.findLongestSilence(c.frames), c.silence);
    const auto frames = AudioProcessor::calculateVoiceActivityInChunks(loud(3200), 2, 1600, 0, 0.02F);
    EXPECT_EQ(frames, (std::vector<bool>{true, true}));
}

TEST(VoiceActivity, FindsTheSpeechOfARealRecording) {
    const auto speech = librivox();
    ASSERT_NEAR(static_cast<double>(speech.size()), 113600, 2);
    const auto ranges = AudioProcessor::calculateNonSilentChunks(speech);
    ASSERT_FALSE(ranges.empty());
    // The reader starts after a short pause and the file ends in silence.
    EXPECT_GE(ranges.front().startIndex, 1600);
    EXPECT_LE(ranges.back().endIndex, static_cast<std::int64_t>(speech.size()) - 4 * 1600);
    // The bounds above would also hold for one short range in the middle, so the voiced total is
    // checked as well.
    std::int64_t voiced = 0;
    for (const auto& r : ranges) voiced += r.endIndex - r.startIndex;
    EXPECT_GT(voiced, static_cast<std::int64_t>(speech.size()) * 3 / 4);
}

TEST(VoiceActivity, SilenceBetweenSpokenPhrasesIsFound) {
    TempDir dir;
    auto first = AudioProcessor::loadAudioAsFloatArray(orvanta::testing::speak(dir / "a.wav", "en", "Good morning everyone"));
    auto second = AudioProcessor::loadAudioAsFloatArray(orvanta::testing::speak(dir / "b.wav", "fr", "Merci beaucoup"));
    std::vector<float> joined = first;
    // The gap's edges need not fall on multiples of 1600, so a frame there can hold both speech
    // and silence. The checks below allow one frame of slack for that.
    const auto gapStart = static_cast<std::int64_t>(joined.size());
    joined.insert(joined.end(), 24000, 0.0F);  // 1.5 s
    const auto gapEnd = static_cast<std::int64_t>(joined.size());
    joined.insert(joined.end(), second.begin(), second.end());

    const EnergyVAD vad;
    const auto silence = vad.findLongestSilence(vad.voiceActivity(joined));
    ASSERT_TRUE(silence);
    // The phrases may have quiet edges of their own, so the silence may be longer than the gap but
    // has to cover it.
    EXPECT_LE(silence->startIndex * 1600, gapStart + 1600);
    EXPECT_GE(silence->endIndex * 1600, gapEnd - 1600);
    for (const auto& r : vad.calculateActiveChunks(joined)) {
        EXPECT_TRUE(r.endIndex <= gapStart + 1600 || r.startIndex >= gapEnd - 1600) << r.startIndex << "-" << r.endIndex;
    }
}

// Real speech with one known pause of 1.5 s at 22 s; about 39 s in all.
struct PausedSpeech {
    std::vector<float> samples;
    std::int64_t pauseStart = 0;
    std::int64_t pauseEnd = 0;
};

// The voiced part is 100800 samples. Four copies are cut to 352000, which is 22 s; the pause, two
// more copies and 40000 samples bring the total to 617600. That exceeds a window of 480000, and
// what follows the pause fits into one, so two chunks are enough.
PausedSpeech pausedSpeech() {
    const auto speech = librivox();
    // The voiced middle of the reading, without its leading and trailing silence.
    const std::vector<float> voiced(speech.begin() + 3200, speech.begin() + 104000);
    PausedSpeech out;
    while (out.samples.size() < 22 * 16000) out.samples.insert(out.samples.end(), voiced.begin(), voiced.end());
    // The pause's start is read from the size, so the speech has to be cut to length first.
    out.samples.resize(22 * 16000);
    out.pauseStart = static_cast<std::int64_t>(out.samples.size());
    out.samples.insert(out.samples.end(), 24000, 0.0F);
    out.pauseEnd = static_cast<std::int64_t>(out.samples.size());
    for (int i = 0; i < 2; ++i) out.samples.insert(out.samples.end(), voiced.begin(), voiced.end());
    out.samples.insert(out.samples.end(), voiced.begin(), voiced.begin() + 40000);
    return out;
}

TEST(AudioChunking, CutsLongSpeechInTheMiddleOfItsPause) {
    const auto audio = pausedSpeech();
    VADAudioChunker chunker;
    tarrowind::testing::CapturedLog log;
    const auto chunks = chunker.chunkAll(audio.samples, 480000, std::nullopt);
    ASSERT_EQ(chunks.size(), 2u);
    const auto cut = chunks[1].seekOffsetIndex;
    EXPECT_GT(cut, audio.pauseStart);
    EXPECT_LT(cut, audio.pauseEnd);
    EXPECT_EQ(chunks[0].seekOffsetIndex, 0);
    // The chunks meet at the cut without gap or overlap, so no sample is lost or transcribed
    // twice.
    EXPECT_EQ(static_cast<std::int64_t>(chunks[0].audioSamples.size()), cut);
    EXPECT_EQ(cut + static_cast<std::int64_t>(chunks[1].audioSamples.size()), static_cast<std::int64_t>(audio.samples.size()));
    // The cut may lie anywhere between 22 and 23.5 s, so only the first digit of the end is
    // compared.
    EXPECT_TRUE(log.containsPrefix("Found chunk from 0.00 to 2"));
}

TEST(AudioChunking, TheWorkedExampleOfASilenceAtTwentySeconds) {
    std::vector<float> samples = loud(640000);
    std::fill(samples.begin() + 320000, samples.begin() + 328000, 0.0F);
    VADAudioChunker chunker(16000);
    const auto chunks = chunker.chunkAll(samples, 480000, std::nullopt);
    ASSERT_EQ(chunks.size(), 2u);
    // The 8000 silent samples are five frames of 1600. Half of five rounds down to two, so the cut
    // is at 320000 + 2 * 1600 = 323200, just before the exact middle of 324000.
    EXPECT_EQ(chunks[1].seekOffsetIndex, 323200);
    EXPECT_EQ(chunks[1].audioSamples.size(), 640000u - 323200u);

    // No silence: the chunk ends at the window's end.
    const auto solid = chunker.chunkAll(loud(640000), 480000, std::nullopt);
    ASSERT_EQ(solid.size(), 2u);
    EXPECT_EQ(solid[1].seekOffsetIndex, 480000);

    // At most one window: one chunk, even of nothing.
    EXPECT_EQ(chunker.chunkAll(loud(480000), 480000, std::nullopt).size(), 1u);
    EXPECT_EQ(chunker.chunkAll({}, 480000, std::nullopt).size(), 1u);
}

TEST(AudioChunking, ClipTimestampsSelectAndBoundTheChunks) {
    VADAudioChunker chunker;
    DecodingOptions options;
    options.clipTimestamps = {10.0F, 20.0F};
    const auto chunks = chunker.chunkAll(loud(640000), 480000, options);
    ASSERT_EQ(chunks.size(), 1u);
    // The clip is samples 160000 to 320000. Only that part comes back, but its offset still counts
    // from the start of the whole audio.
    EXPECT_EQ(chunks[0].seekOffsetIndex, 160000);
    EXPECT_EQ(chunks[0].audioSamples.size(), 160000u);

    // A clip reaching past the audio ends at the audio's end.
    options.clipTimestamps = {30.0F, 60.0F};
    const auto past = chunker.chunkAll(loud(640000), 480000, options);
    ASSERT_EQ(past.size(), 1u);
    EXPECT_EQ(past[0].seekOffsetIndex + static_cast<std::int64_t>(past[0].audioSamples.size()), 640000);

    // A clip starting past the audio cannot be cut.
    options.clipTimestamps = {50.0F, 60.0F};
    // 50 s is sample 800000 and the audio has 640000; this is an error, not an empty list.
    EXPECT_THROW(chunker.chunkAll(loud(640000), 480000, options), WhisperError);
    // One that starts past the audio but ends at its end yields nothing.
    options.clipTimestamps = {45.0F, 40.0F};
    EXPECT_TRUE(chunker.chunkAll(loud(640000), 480000, options).empty());
}

TEST(AudioChunking, ResultsMoveOntoTheWholeTimeline) {
    VADAudioChunker chunker;
    TranscriptionSegment segment;
    segment.seek = 100;
    segment.start = 1;
    segment.end = 2;
    segment.words = std::vector<WordTiming>{{" a", {1}, 1.0F, 1.5F, 1}};
    auto result = std::make_shared<TranscriptionResult>("a", std::vector<TranscriptionSegment>{segment}, "en",
                                                        TranscriptionTimings{});
    std::vector<Outcome<std::vector<TranscriptionResultRef>>> outcomes;
    // Outcomes and chunks are paired by position, failures included, so the good result takes the
    // second chunk's offset of 480000.
    outcomes.emplace_back(std::make_exception_ptr(WhisperError::transcriptionFailed("Encoder output is nil")));
    outcomes.emplace_back(std::vector<TranscriptionResultRef>{result});
    std::vector<AudioChunk> chunks{{0, {}}, {480000, {}}};
    tarrowind::testing::CapturedLog log;
    const auto shifted = chunker.updateSeekOffsetsForResults(outcomes, chunks);
    // The failure is logged and left out, so positions in the returned list no longer match those
    // in the chunk list.
    ASSERT_EQ(shifted.size(), 1u);
    // The result is changed in place and returned as the same object, so whoever holds the
    // original sees the new times.
    EXPECT_EQ(shifted[0].get(), result.get());
    EXPECT_EQ(result->seekTime(), 30.0F);
    const auto moved = result->segments()[0];
    // Seek grows by 480000 samples and the times by 480000 / 16000 = 30 s, for segment and words
    // alike.
    EXPECT_EQ(moved.seek, 480100);
    EXPECT_FLOAT_EQ(moved.start, 31.0F);
    EXPECT_FLOAT_EQ((*moved.words)[0].end, 31.5F);
    EXPECT_TRUE(log.containsPrefix("Error transcribing chunk 0: Encoder output is nil"));
    EXPECT_TRUE(chunker.updateSeekOffsetsForResults({}, chunks).empty());
    // A result without a chunk is skipped rather than read past the list.
    EXPECT_TRUE(chunker.updateSeekOffsetsForResults(outcomes, {}).empty());
}

}  // namespace

}  // namespace voiceActivityTests
