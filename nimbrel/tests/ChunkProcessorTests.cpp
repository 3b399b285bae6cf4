/*
 * Tests how long audio is split into overlapping chunks and how the chunks' tokens are joined
 * again. Layout tests check window sizes, start positions and the end of speech with exact sample
 * counts, in steps of 1280 samples, one 80 ms frame. Merging tests pass hand-made token lists to
 * mergeChunks and the clean-up steps around it. The last group runs whole recordings through
 * AsrManager or ChunkProcessor::process; there, audio coded with known ids must come back complete
 * and at the right frames, with one worker or several.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"
#include "nimbrel/Shared/AudioSampleSource.hpp"
#include "nimbrel/Shared/MLArrayCache.hpp"
#include "nimbrel/tests/support/ParakeetTestSupport.hpp"
#include "platform/ML/FakeModelBackend.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <random>

namespace chunkProcessorTests {

using nimbrel::AsrModelVersion;
using nimbrel::ChunkProcessor;
using nimbrel::ChunkToken;
using Start = ChunkProcessor::ChunkStartDecision;

ChunkProcessor processorOver(std::vector<float> samples, double overlapSeconds = 2.0, std::int64_t warmupFrames = 0) {
    // The length is taken in its own statement, before the move: within the return expression the
    // order in which the two arguments are evaluated is not fixed, and a moved vector may already
    // be empty.
    const auto count = static_cast<std::int64_t>(samples.size());
    return ChunkProcessor(std::make_shared<nimbrel::ArrayAudioSampleSource>(std::move(samples)), count, overlapSeconds, 1280, warmupFrames);
}

std::vector<float> noise(std::size_t count, float amplitude, unsigned seed = 7) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> spread(-amplitude, amplitude);
    std::vector<float> samples(count);
    for (auto& s : samples) s = spread(generator);
    return samples;
}

TEST(ChunkLayout, WindowsStridesAndPrefixes) {
    const auto processor = processorOver({});
    // A full window is 187 frames of 1280, or 239360 samples. With the first argument true one
    // frame goes to context, which leaves 238080. The stride is the window less the 2 s overlap of
    // 32000 samples: 238080 - 32000 = 206080 here, and 239360 - 32000 = 207360 in the next line.
    EXPECT_EQ(processor.chunkLayout(true, AsrModelVersion::v3), (ChunkProcessor::Layout{238080, 206080, 1280, 0}));
    EXPECT_EQ(processor.chunkLayout(false, AsrModelVersion::v3), (ChunkProcessor::Layout{239360, 207360, 0, 0}));
    const auto warm = processorOver({}, 2.0, 3);
    // Three warmup frames are 3 x 1280 = 3840 samples. Of the versions tried here only v3 gets the
    // prefix; the others, and no version at all, get 0 from the same processor.
    EXPECT_EQ(warm.chunkLayout(false, AsrModelVersion::v3).warmupPrefixSamples, 3840);
    for (auto version : {std::optional(AsrModelVersion::v2), std::optional(AsrModelVersion::tdtCtc110m), std::optional(AsrModelVersion::tdtJa),
                         std::optional<AsrModelVersion>()})
        EXPECT_EQ(warm.chunkLayout(false, version).warmupPrefixSamples, 0);
    const auto wide = processorOver({}, 10.0);
    // An overlap of 10 s would be 160000 samples, more than half the window. It is held to half,
    // 119680, and rounded down to 93 whole frames, 119040, which leaves a stride of 120320.
    EXPECT_EQ(wide.overlapSamples(239360), 119040);
    EXPECT_EQ(wide.chunkLayout(false, AsrModelVersion::v3).strideSamples, 120320);
}

TEST(ChunkLayout, RegularAndSilenceAlignedStarts) {
    // A start is made for each grid point that lies before the end, even when the first window
    // already covers the audio: one sample past the stride is enough for a second chunk.
    EXPECT_EQ(processorOver(std::vector<float>(206080)).regularChunkStarts(206080), (std::vector<Start>{{0, false}}));
    EXPECT_EQ(processorOver(std::vector<float>(206081)).regularChunkStarts(206080), (std::vector<Start>{{0, false}, {206080, false}}));

    // Uniform noise has no quiet point: the starts stay on the grid.
    const auto steady = processorOver(noise(500000, 0.3f));
    EXPECT_EQ(steady.silenceAlignedChunkStarts(239360, 207360, false), steady.regularChunkStarts(207360));

    // A one-second pause ending two seconds before the nominal start: the start moves to its earliest quiet boundary.
    auto paused = noise(500000, 0.3f);
    const std::int64_t pauseStart = 207360 - 48000;
    std::fill(paused.begin() + pauseStart, paused.begin() + pauseStart + 16000, 0.0f);
    const auto starts = processorOver(paused).silenceAlignedChunkStarts(239360, 207360, false);
    ASSERT_EQ(starts.size(), 3u);
    // The boundary needs a whole frame of pause before it. The pause starts at 159360, and 159360
    // + 1280 = 160640, rounded up to a whole frame, gives 126 x 1280 = 161280.
    const std::int64_t firstQuiet = ((pauseStart + 1280 + 1279) / 1280) * 1280;
    EXPECT_EQ(starts[1].start, firstQuiet);

    // Digital silence everywhere: the first candidate, 50 frames before the nominal position.
    const auto silent = processorOver(std::vector<float>(300000, 0.0f)).silenceAlignedChunkStarts(239360, 207360, false);
    // Where all candidates are equally quiet the earliest wins: frame 162 - 50 = 112, which is
    // sample 143360.
    EXPECT_EQ(silent[1].start, (207360 / 1280 - 50) * 1280);

    // Candidates run up to the recording's end: the last one's window is cut
    // there, and a silent tail makes it the quietest.
    auto tail = noise(181 * 1280 + 600, 0.3f);
    // 1880 is 1280 + 600, so silence begins at frame 180. It covers the frame before the boundary
    // at 181 and the 600 samples after it, while the frame before boundary 180 is still noise.
    std::fill(tail.end() - 1880, tail.end(), 0.0f);
    const auto toEnd = processorOver(tail).silenceAlignedChunkStarts(239360, 207360, false);
    ASSERT_EQ(toEnd.size(), 2u);
    EXPECT_EQ(toEnd[1].start, 181 * 1280);
}

TEST(ChunkLayout, SpeechEndAndWarmupTest) {
    auto trailing = noise(160000, 0.2f);
    trailing.resize(160000 + 48000 + 100, 0.0f);
    const auto processor = processorOver(trailing);
    // Windows are aligned to the end of the recording; the last one holding sound ends here.
    const std::int64_t total = static_cast<std::int64_t>(trailing.size());
    std::int64_t expected = total;
    while (expected - 1280 >= 160000) expected -= 1280;
    // The recording has 208100 samples. Stepping back from its end by 1280, 37 times, gives
    // 160740, and the window that ends there starts at 159460, still inside the noise.
    EXPECT_EQ(processor.speechEndSamples(), expected);
    // With no sound at all the full length is returned, not 0.
    EXPECT_EQ(processorOver(std::vector<float>(50000, 0.0f)).speechEndSamples(), 50000);
    const auto silent = processorOver(std::vector<float>(50000, 0.0f));
    EXPECT_TRUE(silent.shouldUseWarmupPrefix(49000));
    EXPECT_FALSE(silent.shouldUseWarmupPrefix(1000));
}

std::vector<ChunkToken> tokensAt(std::vector<std::pair<std::int64_t, std::int64_t>> idFrames, float confidence = 0.9f) {
    std::vector<ChunkToken> tokens;
    for (auto [id, frame] : idFrames) tokens.push_back({id, frame, confidence, 1});
    return tokens;
}

std::vector<std::int64_t> ids(const std::vector<ChunkToken>& tokens) {
    std::vector<std::int64_t> out;
    for (const auto& t : tokens) out.push_back(t.token);
    return out;
}

TEST(ChunkMerging, EmptySidesGapsAndMatchingTolerance) {
    const auto processor = processorOver({});
    const auto some = tokensAt({{1, 10}, {2, 11}});
    EXPECT_EQ(processor.mergeChunks({}, some, std::nullopt, std::nullopt), some);
    EXPECT_EQ(processor.mergeChunks(some, {}, std::nullopt, std::nullopt), some);
    EXPECT_EQ(ids(processor.mergeChunks(some, tokensAt({{3, 12}, {4, 13}}), std::nullopt, std::nullopt)), (std::vector<std::int64_t>{1, 2, 3, 4}));

    // Same id 0.96 s apart matches; 1.04 s apart does not (the midpoint cut then keeps both sides' halves).
    const auto left = tokensAt({{5, 10}, {7, 12}, {8, 13}, {30, 26}});
    // The ids 7 and 8 are each 12 frames apart, and 12 x 0.08 = 0.96 s. After the last match the
    // right side goes on, so its 9 is kept and the left's 30 is dropped.
    const auto near = processor.mergeChunks(left, tokensAt({{7, 24}, {8, 25}, {9, 26}}), std::nullopt, std::nullopt);
    EXPECT_EQ(ids(near), (std::vector<std::int64_t>{5, 7, 8, 9}));
    EXPECT_EQ(near[1].timestamp, 12);  // the left copy
    const auto far = processor.mergeChunks(left, tokensAt({{7, 25}, {8, 26}, {9, 27}}), std::nullopt, std::nullopt);
    EXPECT_NE(ids(far), (std::vector<std::int64_t>{5, 7, 8, 9}));
}

TEST(ChunkMerging, RunsGapsAndLeftCopies) {
    const auto processor = processorOver({});
    // Between two matches the longer side wins; ties go to the left chunk.
    auto left = tokensAt({{1, 100}, {2, 101}, {50, 102}, {3, 103}, {4, 104}}, 0.9f);
    auto right = tokensAt({{1, 100}, {2, 101}, {60, 102}, {61, 102}, {62, 102}, {3, 103}, {4, 104}, {5, 105}}, 0.4f);
    // In the gap, 50 on the left stands against 60, 61 and 62 on the right, so the right side wins
    // it. The confidences differ so that a matched token shows its source: 0.9 means the left
    // copy.
    auto merged = processor.mergeChunks(left, right, std::nullopt, std::nullopt);
    EXPECT_EQ(ids(merged), (std::vector<std::int64_t>{1, 2, 60, 61, 62, 3, 4, 5}));
    EXPECT_FLOAT_EQ(merged[0].confidence, 0.9f);
    left = tokensAt({{1, 100}, {2, 101}, {50, 102}, {51, 102}, {3, 103}, {4, 104}});
    right = tokensAt({{1, 100}, {2, 101}, {60, 102}, {61, 102}, {3, 103}, {4, 104}, {5, 105}});
    EXPECT_EQ(ids(processor.mergeChunks(left, right, std::nullopt, std::nullopt)), (std::vector<std::int64_t>{1, 2, 50, 51, 3, 4, 5}));

    // Case variants match only with the map.
    const nimbrel::Vocabulary vocabulary{{1, "\u2581The"}, {2, "\u2581the"}, {3, "\u2581THE"}, {4, "\u2581cat"}, {5, ","}, {6, "\u2581"}, {7, "at"}};
    const auto variants = ChunkProcessor::caseVariantCanonicalIds(vocabulary);
    ASSERT_TRUE(variants.has_value());
    // Ids 1, 2 and 3 spell one word in different case and share one canonical id, that of the
    // lower-case form.
    EXPECT_EQ(variants->at(1), 2);
    EXPECT_EQ(variants->at(3), 2);
    // Left 1 and right 2 both map to 2 and so match. The map serves only the comparison: the
    // output keeps the left's own id 1.
    const auto withThe = processor.mergeChunks(tokensAt({{9, 98}, {1, 100}, {4, 101}}), tokensAt({{2, 100}, {4, 101}, {8, 102}}), std::nullopt, variants);
    EXPECT_EQ(ids(withThe), (std::vector<std::int64_t>{9, 1, 4, 8}));
    EXPECT_FALSE(ChunkProcessor::caseVariantCanonicalIds({{1, "\u2581a"}, {2, "\u2581b"}}).has_value());
    EXPECT_FALSE(ChunkProcessor::caseVariantCanonicalIds({}).has_value());

    const auto safe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    ASSERT_TRUE(safe.has_value());
    // The comma and the bare word mark are places where two lists may be joined. The piece "at"
    // has no word mark and may continue a word, so it is not one.
    EXPECT_TRUE(safe->contains(5));
    EXPECT_TRUE(safe->contains(6));
    EXPECT_FALSE(safe->contains(7));
    EXPECT_FALSE(ChunkProcessor::spliceSafeTokenIds({}).has_value());
}

TEST(ChunkMerging, SeamWordsAreNeverCut) {
    const auto processor = processorOver({});
    // 10 "▁c", 11 "at", 12 "s", 13 "▁sat": the right chunk continues the matched word with "s".
    const std::set<std::int64_t> safe{10, 13, 20};
    const auto left = tokensAt({{20, 98}, {10, 100}, {11, 101}});
    const auto right = tokensAt({{10, 100}, {11, 101}, {12, 102}, {13, 103}});
    EXPECT_EQ(ids(processor.mergeChunks(left, right, safe, std::nullopt)), (std::vector<std::int64_t>{20, 10, 11, 12, 13}));
    // Without a safe token at or before the last match on the right, the left word is completed from the left list.
    const auto rightNoStart = tokensAt({{21, 99}, {11, 101}, {12, 102}, {13, 103}});
    const auto leftLonger = tokensAt({{20, 98}, {21, 99}, {11, 101}, {14, 102}, {13, 103}});
    EXPECT_EQ(ids(processor.mergeChunks(leftLonger, rightNoStart, std::set<std::int64_t>{13, 20}, std::nullopt)),
              (std::vector<std::int64_t>{20, 21, 11, 14, 13}));

    // A frame lower than the highest so far is raised to it: the two 6s after 7 become 7. The
    // tokens themselves are neither reordered nor dropped.
    EXPECT_EQ(ChunkProcessor::enforceMonotonicTimestamps(tokensAt({{1, 5}, {2, 7}, {3, 6}, {4, 6}, {5, 9}})),
              tokensAt({{1, 5}, {2, 7}, {3, 7}, {4, 7}, {5, 9}}));
}

TEST(SeamWordDuplicates, CaseOnlyNeighboursCollapse) {
    const auto processor = processorOver({});
    const nimbrel::Vocabulary vocabulary{{1, "\u2581the"}, {2, "\u2581The"}, {3, "\u2581THE"}, {4, "\u2581end"}, {5, "."},
                                         {6, "\u2581End"}, {7, "\u2581,"},          {8, ":"},        {9, "\u25811st"}, {10, "\u25811ST"}};
    struct Case {
        std::vector<std::pair<std::int64_t, std::int64_t>> tokens;
        std::vector<std::int64_t> kept;
    };
    // The lower-case form stays, whichever comes first. An exact repeat is kept, and so are 1st
    // and 1ST. A token between the two words, here a full stop, a colon or a marked comma, also
    // prevents the collapse. The limit is 25 frames, or 25 x 0.08 = 2 s; at 26 both words stay.
    // Three variants in a row shrink to one.
    const std::vector<Case> cases{
        {{{1, 0}, {2, 10}}, {1}},
        {{{2, 0}, {1, 10}}, {1}},
        {{{1, 0}, {1, 10}}, {1, 1}},
        {{{4, 0}, {5, 1}, {6, 5}}, {4, 5, 6}},
        {{{4, 0}, {8, 1}, {6, 5}}, {4, 8, 6}},
        {{{1, 0}, {2, 26}}, {1, 2}},
        {{{1, 0}, {2, 25}}, {1}},
        {{{1, 0}, {7, 1}, {2, 5}}, {1, 7, 2}},
        {{{9, 0}, {10, 3}}, {9, 10}},
        {{{1, 0}, {2, 3}, {3, 6}}, {1}},
        {{{1, 0}}, {1}},
    };
    for (const auto& c : cases) {
        const auto result = processor.collapseSeamWordDuplicates(tokensAt(c.tokens), vocabulary);
        EXPECT_EQ(ids(result), c.kept) << "first id " << c.tokens.front().first << " count " << c.tokens.size();
    }
    // With an empty vocabulary the spellings are unknown, so nothing is collapsed.
    EXPECT_EQ(ids(processor.collapseSeamWordDuplicates(tokensAt({{1, 0}, {2, 10}}), {})), (std::vector<std::int64_t>{1, 2}));
}

// Long coded audio through the whole chunked road: every token once, at its own global frame.
struct LongCase {
    std::vector<std::string> bundle;
    AsrModelVersion version;
    std::int64_t concurrency;
};

void expectExactLongTranscript(const LongCase& c) {
    constexpr std::size_t frames = 600000 / 1280;
    std::vector<nimbrel::testing::FrameCode> codes(frames, nimbrel::testing::FrameCode{0, 0, 0.0f});
    std::vector<std::int64_t> expectedIds;
    std::vector<std::int64_t> expectedFrames;
    // Every seventh frame carries a token, from frame 3 to 458, which makes 66. Since 37 and 1000
    // share no factor, these ids are all different, so a token lost or doubled at a chunk seam
    // cannot pass for its neighbour. They stay within 1 to 1000, below the blank id 1024 that two
    // of the callers set.
    for (std::size_t f = 3, i = 0; f + 3 < frames; f += 7, ++i) {
        const auto id = static_cast<std::int64_t>(1 + (i * 37) % 1000);
        codes[f] = {id, 1, 0.75f};
        expectedIds.push_back(id);
        expectedFrames.push_back(static_cast<std::int64_t>(f));
    }
    const auto samples = nimbrel::testing::codedAudio(codes, 600000);
    nimbrel::ASRConfig config;
    config.parallelChunkConcurrency = c.concurrency;
    nimbrel::AsrManager manager(config, nimbrel::AsrModels::loadLocal(nimbrel::testing::parakeetBundle(c.bundle), c.version));
    auto state = nimbrel::TdtDecoderState::make(2);
    const auto result = manager.transcribe(samples, state);
    EXPECT_FALSE(state.lastToken.has_value());  // the caller's state is not used on this road
    ASSERT_TRUE(result.tokenTimings.has_value());
    std::vector<std::int64_t> gotIds;
    std::vector<std::int64_t> gotFrames;
    for (const auto& timing : *result.tokenTimings) {
        gotIds.push_back(timing.tokenId);
        // A timing starts one frame before its code: frame 3 is expected at 0.16 s, and 0.16 /
        // 0.08 + 1 = 3. Rounding absorbs the inexact floating-point division.
        gotFrames.push_back(static_cast<std::int64_t>(std::llround(timing.startTime / 0.08)) + 1);
    }
    for (std::size_t i = 0; i < std::min(gotIds.size(), expectedIds.size()); ++i) {
        if (gotIds[i] != expectedIds[i] || gotFrames[i] != expectedFrames[i]) {
            ADD_FAILURE() << "first difference at token " << i << ": got " << gotIds[i] << "@" << gotFrames[i] << ", expected " << expectedIds[i] << "@"
                          << expectedFrames[i];
            break;
        }
    }
    EXPECT_EQ(gotIds.size(), expectedIds.size()) << "last got " << gotIds.back() << "@" << gotFrames.back() << ", last expected "
                                                 << expectedIds.back() << "@" << expectedFrames.back();
    EXPECT_EQ(gotIds, expectedIds);
    EXPECT_EQ(gotFrames, expectedFrames);
    EXPECT_DOUBLE_EQ(result.duration, 600000.0 / 16000.0);
    EXPECT_NEAR(result.confidence, 0.75f, 1e-6);
}

TEST(ChunkedTranscription, RegularGridWithMelContextIsExact) {
    expectExactLongTranscript({{"blank=1024", "joint=JointDecision.mlmodelc"}, AsrModelVersion::v2, 4});
}

TEST(ChunkedTranscription, SilenceAlignedStartsAreExact) { expectExactLongTranscript({{}, AsrModelVersion::v3, 4}); }

TEST(ChunkedTranscription, OneWorkerGivesTheSameResult) {
    expectExactLongTranscript({{"blank=1024", "joint=JointDecision.mlmodelc"}, AsrModelVersion::v2, 1});
}

TEST(ChunkedTranscription, ProgressAndLayoutOfASixtySecondRecording) {
    std::vector<double> progress;
    const auto bundle = nimbrel::testing::parakeetBundle({"blank=1024", "joint=JointDecision.mlmodelc"});
    nimbrel::AsrManager manager(nimbrel::ASRConfig::defaultConfig(), nimbrel::AsrModels::loadLocal(bundle, AsrModelVersion::v2));
    const ChunkProcessor processor = processorOver(std::vector<float>(960000, 0.0f));
    const auto result = processor.process(manager, std::chrono::steady_clock::now(), [&](double p) { progress.push_back(p); }, std::nullopt);
    EXPECT_EQ(result.text, "");
    ASSERT_EQ(progress.size(), 4u);
    // Chunks start every 206080 samples, so 960000 samples need five. The ends of the first four,
    // from 238080 in steps of 206080, are reported. The fifth window would pass the end of the
    // recording and gives no report, so progress stops below 1.
    const double expected[] = {238080.0 / 960000, 444160.0 / 960000, 650240.0 / 960000, 856320.0 / 960000};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(progress[i], expected[i], 1e-9);
    EXPECT_LT(progress.back(), 1.0);
}

TEST(ChunkedTranscription, EveryChunkReachesTheModelZeroPaddedAfterItsAudio) {
    // Loud audio everywhere, so a chunk buffer reused from a longer chunk would
    // show its old samples in the padding of the short last chunk.
    namespace ml = orvanta::platform::ml;
    const auto bundle = nimbrel::testing::parakeetBundle({"blank=1024", "joint=JointDecision.mlmodelc"});
    // Loaded before the fake is registered under the same model name, so that the fake has the
    // real model to pass its input on to.
    const ml::MLModel real = ml::MLModel::load(bundle / "Preprocessor.mlmodelc" / "model.onnx");
    struct Seen {
        std::int64_t length;
        std::int64_t loudAfterLength;
    };
    std::mutex mutex;
    std::vector<Seen> seen;
    const auto registration = ml::FakeModelBackend::registerModel(
        "Preprocessor.mlmodelc", ml::FakeModel{real.modelDescription(), [&](const ml::MLFeatureProvider& input, ml::MLState*) {
                                                   const auto audio = *input.featureValue("audio_signal")->multiArrayValue();
                                                   const auto length = static_cast<std::int64_t>(input.featureValue("audio_length")->multiArrayValue()->value(0));
                                                   Seen entry{length, 0};
                                                   for (std::int64_t i = length; i < audio.count(); ++i) {
                                                       if (audio.value(i) != 0.0) ++entry.loudAfterLength;
                                                   }
                                                   {
                                                       // With three workers several chunks can be in the
                                                       // model at once, so the shared list needs the lock.
                                                       // The scan and the prediction stay outside it and
                                                       // can run in parallel.
                                                       std::lock_guard lock(mutex);
                                                       seen.push_back(entry);
                                                   }
                                                   return real.prediction(input);
                                               }});
    std::vector<float> samples = noise(700000, 0.2f, 11);
    // Moves each sample at least 0.01 away from zero, so an old sample left in the padding cannot
    // be mistaken for a zero.
    for (auto& sample : samples) sample = sample >= 0 ? sample + 0.01f : sample - 0.01f;
    for (const std::int64_t workers : {1, 3}) {
        seen.clear();
        nimbrel::ASRConfig config;
        config.parallelChunkConcurrency = workers;
        config.seamGapRepair = false;
        nimbrel::AsrManager manager(config, nimbrel::AsrModels::loadLocal(bundle, AsrModelVersion::v2));
        auto state = nimbrel::TdtDecoderState::make(2);
        // Every chunk's input array comes from the shared cache and goes back to it.
        const auto cached = [] { return nimbrel::sharedMLArrayCache().cachedCount({1, 240000}, nimbrel::MLMultiArrayDataType::float32); };
        const std::size_t before = cached();
        manager.transcribe(samples, state);
        // The count may rise but must not fall: a chunk that took a cached array and kept it would
        // leave fewer behind.
        EXPECT_GE(cached(), before) << workers << " workers";
        // A second, shorter job on the same manager reuses the arrays the first left with its samples.
        manager.transcribe(std::span<const float>(samples).first(300000), state);
        EXPECT_GE(cached(), before) << workers << " workers";
        // The long job has four chunks, the last starting at 618240, and the job of 300000 samples
        // has two. Their last chunks hold roughly 82000 and 94000 samples, well under the 200000
        // tested below.
        ASSERT_GE(seen.size(), 6u) << workers << " workers";
        bool shortChunk = false;
        for (const auto& entry : seen) {
            EXPECT_EQ(entry.loudAfterLength, 0) << workers << " workers, chunk of " << entry.length;
            shortChunk = shortChunk || entry.length < 200000;
        }
        EXPECT_TRUE(shortChunk) << "the last chunk should be short";
    }
}

}  // namespace chunkProcessorTests
