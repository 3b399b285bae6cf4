/*
 * Runs the multilingual streaming recogniser end to end on small generated graphs whose script
 * maps an encoder frame number to the token a loud frame emits. Because the graphs also count
 * frames, encoder calls and emitted tokens in their caches and decoder state, a lost, repeated or
 * misplaced hand-over changes a number the tests compare. Audio enters through process() or one
 * chunk at a time through the access struct, and the tests then read back ids, timings, caches and
 * prefetch data. They cover graph layouts, encoding ahead, the level gate, blank-span rescue,
 * vocabulary terms, stateful encoders, the forced language prefix and shared models.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"

#include "nimbrel/tests/support/MultilingualOnnxFixtures.hpp"
#include "nimbrel/tests/support/StreamingFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nimbrel {

// Reads the stream state back from a recogniser that runs the generated graphs.
struct StreamingNemotronMultilingualOnnxTestAccess {
    using Manager = StreamingNemotronMultilingualAsrManager;
    using MLMultiArray = orvanta::platform::ml::MLMultiArray;

    static const std::vector<std::int64_t>& ids(const Manager& m) { return m.transcript_.accumulatedTokenIds; }
    // An absent array reads as -1, a value the counting graphs do not reach, so a missing cache
    // fails the comparison instead of being dereferenced.
    static double first(const std::optional<MLMultiArray>& a) { return a ? a->value(std::int64_t{0}) : -1; }
    static bool uniform(const std::optional<MLMultiArray>& a, double value) {
        if (!a) return false;
        for (std::int64_t i = 0; i < a->count(); ++i)
            if (a->value(i) != value) return false;
        return true;
    }
    struct Caches {
        double channel = 0, time = 0, len = 0;
        bool operator==(const Caches&) const = default;
    };
    // Each cache is read whole: every element must hold the same count.
    static Caches caches(const Manager& m) {
        // The expected values follow from the counting: channel grows by the four frames of a
        // call, time by one per call, and len by four from a start of 1. After one chunk that is
        // {4, 1, 5}.
        Caches c{first(m.caches_.cacheChannel), first(m.caches_.cacheTime), first(m.caches_.cacheLen)};
        if (!uniform(m.caches_.cacheChannel, c.channel)) c.channel = -1;
        if (!uniform(m.caches_.cacheTime, c.time)) c.time = -1;
        return c;
    }
    // The caches a stateful encoder keeps in its model state, with the length it still hands out.
    static Caches stateCaches(const Manager& m) {
        // Without an encoder state all three fields are -1, so running this on a stateless encoder
        // cannot pass for a match.
        if (!m.caches_.encoderState) return {-1, -1, -1};
        const std::optional<MLMultiArray> channel = m.caches_.encoderState->multiArray("cache_channel");
        const std::optional<MLMultiArray> time = m.caches_.encoderState->multiArray("cache_time");
        Caches c{first(channel), first(time), first(m.caches_.cacheLen)};
        if (!uniform(channel, c.channel)) c.channel = -1;
        if (!uniform(time, c.time)) c.time = -1;
        return c;
    }
    static std::pair<double, double> decoderState(const Manager& m) { return {first(m.decoderState_.hState), first(m.decoderState_.cState)}; }
    static std::int32_t lastToken(const Manager& m) { return m.decoderState_.lastToken; }
    static std::int64_t frameBase(const Manager& m) { return m.transcript_.absoluteFrameBase; }
    static std::int64_t processed(const Manager& m) { return m.transcript_.processedChunks; }
    static void setGate(Manager& m, float threshold, std::int64_t hangover) { m.gate_.settingsForTesting = NemotronMultilingualLevelGate::Settings{threshold, hangover}; }
    // Calls the chunk step without process() and its buffering. The caller decides whether a
    // following chunk is at hand; nullopt means there is nothing to encode ahead.
    static void processChunk(Manager& m, std::span<const float> chunk, std::optional<std::span<const float>> next) {
        m.processChunk(chunk, next);
    }
    static const std::optional<MLMultiArray>& prefetched(const Manager& m) { return m.caches_.prefetchedEncoded; }
    static const std::optional<MLMultiArray>& prefetchedProjection(const Manager& m) { return m.caches_.prefetchedEncoderProj; }
    // The tag can outlive the encoded data: it still names the last prefetched chunk after that
    // chunk has been decoded, which lets tests ask afterwards whether and where a prefetch ran.
    static std::optional<std::int64_t> prefetchFrameBase(const Manager& m) {
        return m.caches_.prefetchTag ? std::optional<std::int64_t>(m.caches_.prefetchTag->frameBase) : std::nullopt;
    }
    static void setVocabulary(Manager& m, std::vector<NemotronBiasTerm> terms) {
        // Terms are stored before the rebuild, which is handed only the models and the logger.
        // Call this after loadModels, so that the rebuild sees the loaded graphs.
        m.vocabulary_.terms = std::move(terms);
        m.vocabulary_.rebuild(m.models_, m.logger);
    }
};

namespace multilingualonnx {

using Access = StreamingNemotronMultilingualOnnxTestAccess;
using Manager = StreamingNemotronMultilingualAsrManager;

// 1280 samples are the 0.08 s per frame used by at(), at 16,000 samples per second.
constexpr int frameSamples = 1280;
constexpr int chunkFrames = 4;
constexpr std::size_t chunkSamples = chunkFrames * frameSamples;
// Besides meaning "no token", this id is what the decoder is fed before the first emission, so
// expectedState starts its sum from it.
constexpr std::int64_t blank = 51;
constexpr std::int64_t frenchTag = 42;

// Noise over the given frame ranges, digital silence elsewhere; `frames` frames long.
std::vector<float> audio(int frames, const std::vector<std::pair<int, int>>& loud) {
    // Ranges are half open: {1, 4} makes frames 1, 2 and 3 loud.
    return testsupport::noiseOverFrames(static_cast<std::size_t>(frames) * frameSamples, frameSamples, loud);
}

std::vector<std::string> options(std::string layout, bool batched, std::string script) {
    return {"layout=" + layout, std::string("batched=") + (batched ? "1" : "0"), "script=" + script};
}

// Keeps only the id and start of a timing. Starts are compared as exact doubles, so at() has to
// form them as frame times 0.08, the product the expected timings rely on.
struct Emitted {
    std::int64_t id;
    double start;
    bool operator==(const Emitted&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Emitted& e) { return out << e.id << "@" << e.start; }

std::vector<Emitted> emitted(const std::vector<TokenTiming>& timings) {
    std::vector<Emitted> out;
    for (const auto& t : timings) out.push_back({t.tokenId, t.startTime});
    return out;
}

Emitted at(std::int64_t id, int frame) { return {id, frame * 0.08}; }

// Six chunks and a half: speech in frames 1-3, 5-7, 9-14 and 17-18. Frame 1
// gives the French tag and "▁hello", frame 2 two tokens, frame 4 has a code
// but is silent, the run 9-14 crosses a chunk end and several windows.
const std::string mainScript = "1:42.4,2:5.6,3:12,4:31,6:13,7:21,9:14,10:15,11:16,12:17,13:18,14:19,17:20";
// The language tag counts as an emitted token here but has no entry in mainTimings and no word in
// mainText, hence 14 ids against 13 timings.
const std::vector<std::int64_t> mainIds{frenchTag, 4, 5, 6, 12, 13, 21, 14, 15, 16, 17, 18, 19, 20};
const std::vector<Emitted> mainTimings{at(4, 1),  at(5, 2),  at(6, 2),  at(12, 3), at(13, 6), at(21, 7),
                                       at(14, 9), at(15, 10), at(16, 11), at(17, 12), at(18, 13), at(19, 14), at(20, 17)};
const std::string mainText = "hello worlds w12 w13 w21 w14 w15 w16 w17 w18 w19 w20";
// 26 frames are six chunks of four and two frames over, which stay buffered until the stream is
// finished.
std::vector<float> mainAudio() { return audio(26, {{1, 4}, {5, 8}, {9, 15}, {17, 19}}); }

// The kept decoder state: h counts the emitted tokens, c sums the token fed at each emission.
std::pair<double, double> expectedState(const std::vector<std::int64_t>& ids) {
    // The last id is left out because it has been emitted but not yet fed back. For {7} the result
    // is {1, 51}; for mainIds it is 14 tokens and 51 + 42 + 160 = 253.
    double fed = static_cast<double>(blank);
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) fed += static_cast<double>(ids[i]);
    return {static_cast<double>(ids.size()), fed};
}

struct Layout {
    const char* name;
    bool batched;
};
// Found by GoogleTest through argument-dependent lookup, so a failing parameter is shown by name
// instead of as raw bytes.
void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name << (layout.batched ? " with the batched joint" : ""); }

class MultilingualOnnxLayoutTest : public ::testing::TestWithParam<Layout> {};

TEST_P(MultilingualOnnxLayoutTest, EveryLayoutDecodesTheSameTokensTimingsAndState) {
    const Layout layout = GetParam();
    Manager manager;
    manager.loadModels(testsupport::multilingualOnnxFolder(options(layout.name, layout.batched, mainScript)));
    const auto samples = mainAudio();
    manager.process(samples);

    // Ids are read before finishing. The last scripted token falls on frame 17, inside the fifth
    // chunk, so the buffered half chunk has none to add.
    EXPECT_EQ(Access::ids(manager), mainIds);
    const auto [text, timings] = manager.finishWithTokenTimings();
    EXPECT_EQ(text, mainText);
    EXPECT_EQ(emitted(timings), mainTimings);
    // The 14 tokens include the tag, and the seventh chunk is the half one completed by finishing.
    EXPECT_EQ(manager.lastDecodeStats(), (NemotronMultilingualDecodeStats{14, "fr", 7}));
    EXPECT_EQ(Access::decoderState(manager), expectedState(mainIds));
    EXPECT_EQ(Access::lastToken(manager), 20);
    // Seven encoder calls of four frames, each on the caches the one before returned.
    EXPECT_EQ(Access::caches(manager), (Access::Caches{28, 7, 29}));
    EXPECT_EQ(Access::frameBase(manager), 28);
    EXPECT_EQ(manager.detectedBlankSpanCount(), 0);
    if (layout.batched) {
        // Windows of the graph's 3 frames, each restarting after the frame of a hit:
        // per chunk 3, 2, 3, 4, 2, 2 and 2 windows, of which 0, 0, 0, 1, 1, 2 and 2 all blank.
        EXPECT_EQ(manager.specWindowsTotal(), 18);
        // For chunk 0, the window over frames 0-2 hits at 1, the next one starts at 2 and hits
        // there, and the third hits at 3: three windows, none blank. Over the stream, hits and
        // blanks add up to the total, 12 + 6 = 18.
        EXPECT_EQ(manager.specWindowsHitNonBlank(), 12);
        EXPECT_EQ(manager.specWindowsAllBlank(), 6);
    } else {
        EXPECT_EQ(manager.specWindowsTotal(), 0);
    }
}

// Each graph layout is run with and without the batched joint against the same expected values, so
// a difference between decode paths shows up as a failing variant.
INSTANTIATE_TEST_SUITE_P(Layouts, MultilingualOnnxLayoutTest,
                         ::testing::Values(Layout{"b1", false}, Layout{"b2", false}, Layout{"b3", false}, Layout{"bare", false},
                                           Layout{"b1", true}, Layout{"b2", true}, Layout{"b3", true}, Layout{"bare", true}),
                         [](const ::testing::TestParamInfo<Layout>& param) {
                             // Test names must be unique and may hold only letters, digits and
                             // underscores, so the batched variant gets a suffix instead of the
                             // text from PrintTo.
                             return std::string(param.param.name) + (param.param.batched ? "Batched" : "");
                         });

std::span<const float> chunkOf(const std::vector<float>& samples, std::size_t index) {
    // The chunk must lie wholly inside the samples, since subspan does not check: mainAudio has
    // indexes 0 to 5. The view refers to the vector, which has to outlive it.
    return std::span<const float>(samples).subspan(index * chunkSamples, chunkSamples);
}

// Element [0, channel, frame] of an encoder output.
double encodedAt(const orvanta::platform::ml::MLMultiArray& encoded, std::int64_t channel, std::int64_t frame) {
    const std::int64_t index[] = {0, channel, frame};
    return encoded.value(index);
}

TEST(MultilingualOnnxPipeline, ThePrefetchEncodesTheNextChunkOnTheCachesAfterThisOneAndItsDecodeUsesIt) {
    Manager manager;
    manager.loadModels(testsupport::multilingualOnnxFolder(options("b1", false, mainScript)));
    const auto samples = mainAudio();

    Access::processChunk(manager, chunkOf(samples, 0), chunkOf(samples, 1));
    EXPECT_EQ(Access::ids(manager), (std::vector<std::int64_t>{frenchTag, 4, 5, 6, 12}));
    EXPECT_EQ(Access::caches(manager), (Access::Caches{4, 1, 5})) << "the committed caches are those after chunk 0";
    ASSERT_TRUE(Access::prefetched(manager).has_value());
    EXPECT_EQ(Access::prefetchFrameBase(manager), 4);
    // A reference into the manager's own storage. Decoding chunk 1 below empties that optional, so
    // it may be read only before then.
    const auto& ahead = *Access::prefetched(manager);
    ASSERT_EQ(ahead.shape(), (std::vector<std::int64_t>{1, 8, 4}));
    // Chunk 1 (frames 4-7: 4 silent, 5-7 speech) as the second encoder call.
    const double codes[] = {0, 0, 13, 21};
    // Frame 4 has code 31 in the script but is silent, so its code reads 0. Frame 5 is loud
    // without a code and also reads 0; only this row tells the two apart.
    const double loud[] = {0, 1, 1, 1};
    for (std::int64_t t = 0; t < 4; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(encodedAt(ahead, 0, t), codes[t]);
        EXPECT_EQ(encodedAt(ahead, 3, t), 1) << "call number";
        EXPECT_EQ(encodedAt(ahead, 4, t), 4 + t) << "global frame";
        EXPECT_EQ(encodedAt(ahead, 5, t), 5) << "cache length handed in";
        EXPECT_EQ(encodedAt(ahead, 6, t), 101) << "prompt";
        EXPECT_EQ(encodedAt(ahead, 7, t), loud[t]);
    }

    // With no following chunk no new prefetch replaces the used one. The caches move exactly one
    // call on, from {4, 1, 5} to {8, 2, 9}; committing a second call on top would give {12, 3,
    // 13}.
    Access::processChunk(manager, chunkOf(samples, 1), std::nullopt);
    EXPECT_EQ(Access::ids(manager), (std::vector<std::int64_t>{frenchTag, 4, 5, 6, 12, 13, 21}));
    EXPECT_EQ(Access::caches(manager), (Access::Caches{8, 2, 9}));
    EXPECT_FALSE(Access::prefetched(manager).has_value());
    EXPECT_EQ(Access::frameBase(manager), 8);
}

TEST(MultilingualOnnxPipeline, ThePrefetchPutsTheMelCacheOfThisChunkInFrontOfTheNextOne) {
    // Speech in frames 1-5: chunk 0 ends in speech, chunk 1 in silence.
    Manager manager;
    manager.loadModels(testsupport::multilingualOnnxFolder(options("b3", false, "")));
    // Three chunks, so that chunk 1 also has a successor to encode ahead. Chunk 1 is loud in
    // frames 4 and 5 and silent in 6 and 7, which puts silence at its end.
    const auto samples = audio(12, {{1, 6}});
    // Element 8 of each projection row: how many of the 9 cached mel frames are loud.
    const auto cachedLoud = [&] {
        const auto& projection = Access::prefetchedProjection(manager);
        // A missing prefetch gives an empty list, which matches neither expected list of four
        // rows.
        if (!projection) return std::vector<double>{};
        std::vector<double> counts;
        for (std::int64_t t = 0; t < projection->shape()[1]; ++t) {
            const std::int64_t index[] = {0, t, 8};
            counts.push_back(projection->value(index));
        }
        return counts;
    };
    Access::processChunk(manager, chunkOf(samples, 0), chunkOf(samples, 1));
    // Parentheses matter: this is four elements of 9, one per encoder frame, while braces would
    // make the two elements 4 and 9.
    EXPECT_EQ(cachedLoud(), std::vector<double>(4, 9));
    Access::processChunk(manager, chunkOf(samples, 1), chunkOf(samples, 2));
    // If the prefetch still used the cache from before chunk 1, these rows would read 9 again.
    EXPECT_EQ(cachedLoud(), std::vector<double>(4, 0));
}

TEST(MultilingualOnnxPipeline, HowTheAudioArrivesAndWhetherChunksAreEncodedAheadChangesNothing) {
    struct Case {
        const char* name;
        std::size_t piece;  // 0: all at once
        bool tripleStageOff;
        std::optional<std::int64_t> lastPrefetchAt;
    };
    // With 9000-sample pieces, the second call holds 12880 samples, so chunk 1 prefetches chunk 2.
    // The third holds 11640, so chunk 3 prefetches chunk 4 at frame 16. The last holds 7680, one
    // chunk and a half, with no successor. All at once, chunk 4 prefetches chunk 5 at frame 20.
    const Case cases[] = {
        {"all at once", 0, false, 20},
        {"chunk by chunk", chunkSamples, false, std::nullopt},
        {"uneven pieces", 9000, false, 16},
        {"all at once, no prefetch", 0, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orvanta::testing::ScopedEnv env("NIMBREL_DISABLE_TRIPLE_STAGE", c.tripleStageOff ? std::optional<std::string>("") : std::nullopt);
        Manager manager;
        manager.loadModels(testsupport::multilingualOnnxFolder(options("b1", false, mainScript)));
        const auto samples = mainAudio();
        // Zero stands for the whole recording and must be replaced here, as a step of zero would
        // never end the loop below.
        const std::size_t piece = c.piece == 0 ? samples.size() : c.piece;
        for (std::size_t at = 0; at < samples.size(); at += piece)
            manager.process(std::span<const float>(samples).subspan(at, std::min(piece, samples.size() - at)));
        EXPECT_EQ(Access::prefetchFrameBase(manager), c.lastPrefetchAt);
        // Only the six whole chunks have been encoded at this point, whichever way the audio came
        // in.
        EXPECT_EQ(Access::caches(manager), (Access::Caches{24, 6, 25}));
        const auto [text, timings] = manager.finishWithTokenTimings();
        EXPECT_EQ(text, mainText);
        EXPECT_EQ(emitted(timings), mainTimings);
    }
}

TEST(MultilingualOnnxPipeline, TheLevelGateSkipsQuietChunksWithoutAnEncoderCallAndStillAdvancesTheStream) {
    // Chunks: 0 speech (frames 1-3), 1-3 silent, 4 speech (frames 17-18).
    // With a hangover of 2, chunk 1 is still encoded, chunks 2 and 3 are
    // skipped, so chunk 4 is the third encoder call: global frames 8-11.
    Manager manager;
    // Code 30 on frame 17 is a trap: if the skipped chunks also went through the encoder, the
    // speech at stream frame 17 would be encoder frame 17 and give 30 instead of 13.
    manager.loadModels(testsupport::multilingualOnnxFolder(options("b1", true, "1:4,2:5,9:13,17:30")));
    Access::setGate(manager, 0.01f, 2);
    const auto samples = audio(20, {{1, 4}, {17, 19}});
    manager.process(samples);

    EXPECT_EQ(manager.chunkCount(), 5);
    EXPECT_EQ(manager.vadSkipCount(), 2);
    EXPECT_EQ(Access::processed(manager), 3);
    EXPECT_EQ(Access::caches(manager), (Access::Caches{12, 3, 13}));
    // Five chunks of four frames, skipped ones included, while the caches above count only the
    // three encoded ones. Timings are taken from this base.
    EXPECT_EQ(Access::frameBase(manager), 20);
    EXPECT_EQ(emitted(manager.getTokenTimings()), (std::vector<Emitted>{at(4, 1), at(5, 2), at(13, 17)}))
        << "encoder frame 9 is stream frame 17, timed by the stream position";
}

TEST(MultilingualOnnxPipeline, ABlankSpanIsDecodedAgainFromAFreshStateAndItsTokenPutInPlace) {
    // Speech in frames 2-3 (token at frame 2) and 16-19, where the stream's
    // caches give no token. The re-decode starts from fresh caches three
    // pre-roll frames early (frame 13 is global frame 0 there), so global
    // frame 5, silent in the stream, is frame 18 of the span.
    Manager manager;
    manager.loadModels(testsupport::multilingualOnnxFolder(options("b2", false, "2:7,5:4")));
    const auto samples = audio(28, {{2, 4}, {16, 20}});
    manager.process(samples);

    EXPECT_EQ(manager.detectedBlankSpanCount(), 1);
    EXPECT_EQ(manager.blankRescueCount(), 1);
    // The rescued token joins the transcript although the kept decoder state below counts only
    // token 7, because the second decode leaves no trace in that state.
    EXPECT_EQ(Access::ids(manager), (std::vector<std::int64_t>{7, 4}));
    EXPECT_EQ(emitted(manager.getTokenTimings()), (std::vector<Emitted>{at(7, 2), at(4, 18)}));
    // The stream goes on where it was: seven encoder calls, decoder state of one token.
    EXPECT_EQ(Access::caches(manager), (Access::Caches{28, 7, 29}));
    EXPECT_EQ(Access::decoderState(manager), expectedState({7}));
    EXPECT_EQ(Access::lastToken(manager), 7);
    EXPECT_EQ(manager.finish(), "guten hello");
}

TEST(MultilingualOnnxPipeline, AModelLoadInMidStreamKeepsTheRescueOnTheStreamsFrames) {
    const auto folder = testsupport::multilingualOnnxFolder(options("b2", false, "2:7,5:4"));
    Manager manager;
    manager.loadModels(folder);
    // Exactly seven chunks, so the second load begins on a chunk boundary at stream frame 28.
    manager.process(audio(28, {{2, 4}, {16, 20}}));
    EXPECT_EQ(manager.finish(), "guten hello");

    // The stream goes on at frame 28 on fresh caches: speech in frames 30-31
    // gives "▁guten" at frame 30, so there is no blank span to decode again.
    manager.loadModels(folder);
    // Fresh caches restart the script's numbering, so frame 2 of this audio emits token 7 again,
    // while its time continues the stream: 28 + 2 = 30.
    manager.process(audio(8, {{2, 4}}));
    EXPECT_EQ(manager.detectedBlankSpanCount(), 0);
    const auto [text, timings] = manager.finishWithTokenTimings();
    EXPECT_EQ(text, "guten");
    EXPECT_EQ(emitted(timings), (std::vector<Emitted>{at(7, 30)}));
}

TEST(MultilingualOnnxPipeline, AVocabularyTermWinsOverASlightlyStrongerSpelledPath) {
    // Frames 1 and 2 favour "▁w12 ▁w13" by one logit over "▁world s".
    const std::string script = "1:12/5,2:13/6,6:14";
    const auto samples = audio(8, {{1, 3}, {6, 7}});
    // The argmax layout without the batched joint is absent because its terms depend on an
    // additional graph in the folder, which the next test covers.
    const Layout layouts[] = {{"b1", false}, {"b3", false}, {"bare", false}, {"b1", true}, {"b2", true}};
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(std::string(layout.name) + (layout.batched ? " batched" : ""));
        Manager manager;
        manager.loadModels(testsupport::multilingualOnnxFolder(options(layout.name, layout.batched, script)));
        manager.process(samples);
        // The same manager first decodes without terms, which shows that the stronger path wins
        // unaided and that the later change comes from the term.
        EXPECT_EQ(manager.finish(), "w12 w13 w14");

        Access::setVocabulary(manager, {NemotronBiasTerm{"worlds", std::nullopt, std::nullopt}});
        // Puts the stream back at frame 0; otherwise the script's frame numbers and the expected
        // times would not apply to the second run.
        manager.reset();
        manager.process(samples);
        const auto [text, timings] = manager.finishWithTokenTimings();
        EXPECT_EQ(text, "worlds w14");
        EXPECT_EQ(emitted(timings), (std::vector<Emitted>{at(5, 1), at(6, 2), at(14, 6)}));
    }
}

TEST(MultilingualOnnxPipeline, OnTheArgmaxGraphATermIsSpelledThroughTheFoldersDecoderJointAndWithoutOneDecodingStaysPlain) {
    // As above: "▁w12 ▁w13" leads "▁world s" by one logit on frames 1 and 2.
    const std::string script = "1:12/5,2:13/6,6:14";
    const auto samples = audio(8, {{1, 3}, {6, 7}});
    // Adds the b1 graphs to an argmax folder, which supplies the decoder_joint that spelling a
    // term needs.
    const auto withB1 = testsupport::multilingualOnnxFolder({"layout=b2", "extra=b1", "script=" + script});
    const auto argmaxOnly = testsupport::multilingualOnnxFolder(options("b2", false, script));
    const std::vector<Emitted> plain{at(12, 1), at(13, 2), at(14, 6)};
    const std::vector<Emitted> spelled{at(5, 1), at(6, 2), at(14, 6)};
    const std::vector<NemotronBiasTerm> terms{NemotronBiasTerm{"worlds", std::nullopt, std::nullopt}};
    // Resets before each run so that one manager can be decoded repeatedly, with every result
    // starting at frame 0 and comparable to the same two expected results.
    const auto decode = [&](Manager& manager) {
        manager.reset();
        manager.process(samples);
        auto [text, timings] = manager.finishWithTokenTimings();
        return std::pair{text, emitted(timings)};
    };
    using Result = std::pair<std::string, std::vector<Emitted>>;
    const Result plainResult{"w12 w13 w14", plain};
    const Result spelledResult{"worlds w14", spelled};

    for (const bool termsFirst : {true, false}) {
        SCOPED_TRACE(termsFirst ? "terms before the load" : "terms after the load");
        Manager manager;
        if (termsFirst) {
            // No graph is loaded yet, so the terms have to be remembered and take effect at the
            // load that follows.
            manager.setCustomVocabulary(terms);
            manager.loadModels(withB1);
        } else {
            manager.loadModels(withB1);
            EXPECT_EQ(decode(manager), plainResult);
            manager.setCustomVocabulary(terms);
        }
        EXPECT_EQ(decode(manager), spelledResult);
        // An empty list turns biasing off without a reload, and setting the terms again turns it
        // back on.
        manager.setCustomVocabulary({});
        EXPECT_EQ(decode(manager), plainResult);
        manager.setCustomVocabulary(terms);
        EXPECT_EQ(decode(manager), spelledResult);
    }

    // Without decoder_joint in the folder biasing stays off, whichever comes first,
    // and a later folder that has one takes the kept terms up.
    for (const bool termsFirst : {true, false}) {
        SCOPED_TRACE(termsFirst ? "terms before the load, argmax only" : "terms after the load, argmax only");
        Manager manager;
        if (termsFirst) {
            manager.setCustomVocabulary(terms);
            manager.loadModels(argmaxOnly);
        } else {
            manager.loadModels(argmaxOnly);
            EXPECT_NO_THROW(manager.setCustomVocabulary(terms));
        }
        EXPECT_EQ(decode(manager), plainResult);
        // The terms are not passed again: they survive the load, and whether they apply depends on
        // the graphs of the folder loaded last.
        manager.loadModels(withB1);
        EXPECT_EQ(decode(manager), spelledResult);
        manager.loadModels(argmaxOnly);
        EXPECT_EQ(decode(manager), plainResult) << "the earlier folder's decoder_joint is not kept";
    }
}

TEST(MultilingualOnnxPipeline, AStatefulEncoderCarriesItsCachesInItsStateThroughTheStreamAndTheRescue) {
    std::vector<std::string> stateful = options("b1", true, mainScript);
    stateful.push_back("stateful=1");
    Manager manager;
    manager.loadModels(testsupport::multilingualOnnxFolder(stateful));
    manager.process(mainAudio());
    EXPECT_EQ(Access::prefetchFrameBase(manager), std::nullopt) << "a stateful encoder is never run ahead";
    const auto [text, timings] = manager.finishWithTokenTimings();
    EXPECT_EQ(text, mainText);
    EXPECT_EQ(emitted(timings), mainTimings);
    // The counts match those of an encoder that passes caches as inputs and outputs, so keeping
    // them inside the model state neither loses nor repeats a call.
    EXPECT_EQ(Access::stateCaches(manager), (Access::Caches{28, 7, 29}));

    // The rescue decodes from a fresh state and gives the stream's state back.
    stateful = options("b1", false, "2:7,5:4");
    stateful.push_back("stateful=1");
    manager.loadModels(testsupport::multilingualOnnxFolder(stateful));
    // Loading alone keeps the stream position, as the mid-stream load test shows. Without this
    // reset the timings below would continue from the first recording.
    manager.reset();
    manager.process(audio(28, {{2, 4}, {16, 20}}));
    EXPECT_EQ(manager.blankRescueCount(), 1);
    EXPECT_EQ(emitted(manager.getTokenTimings()), (std::vector<Emitted>{at(7, 2), at(4, 18)}));
    EXPECT_EQ(Access::stateCaches(manager), (Access::Caches{28, 7, 29}));
}

TEST(MultilingualOnnxPipeline, TheForcedPrefixSeedsTheDecoderWithTheLanguageTag) {
    Manager manager;
    manager.loadModels(testsupport::multilingualOnnxFolder(options("bare", false, mainScript)));
    manager.setForcedPrefix(true);
    manager.setLanguage("fr");
    // Before any audio the tag has been fed once from an empty state: one count in h, and 42 in c.
    EXPECT_EQ(Access::decoderState(manager), (std::pair<double, double>{1, frenchTag}));
    EXPECT_EQ(Access::lastToken(manager), frenchTag);

    // The model's own tag on frame 1 is the token already fed: the frame gives "▁hello" alone.
    manager.process(mainAudio());
    const std::vector<std::int64_t> ids(mainIds.begin() + 1, mainIds.end());
    EXPECT_EQ(Access::ids(manager), ids);
    const auto [h, c] = expectedState(ids);
    // Seeding feeds the tag once, and the first emission feeds it again where a plain stream would
    // feed blank. With 13 ids that gives h = 13 + 1 = 14 and c = 211 - 51 + 84 = 244.
    EXPECT_EQ(Access::decoderState(manager), (std::pair<double, double>{h + 1, c - blank + 2 * frenchTag}));
    const auto [text, timings] = manager.finishWithTokenTimings();
    EXPECT_EQ(text, mainText);
    EXPECT_EQ(emitted(timings), mainTimings);
    // The language is reported although the tag is not among the emitted ids this time.
    EXPECT_EQ(manager.lastDecodeStats().detectedLanguage, "fr");
}

TEST(MultilingualOnnxPipeline, RecognisersSharingOneLoadedSetDecodeSideBySideAsIfAlone) {
    std::vector<std::string> variants[] = {options("b3", true, mainScript), options("b1", true, mainScript)};
    // Appended last so that variant.back() labels the stateful run in the trace; the other run is
    // labelled by its script.
    variants[1].push_back("stateful=1");
    for (const auto& variant : variants) {
        SCOPED_TRACE(variant.back());
        const SharedNemotronMultilingualModels shared = Manager::preloadShared(testsupport::multilingualOnnxFolder(variant));
        constexpr int count = 3;
        std::vector<std::unique_ptr<Manager>> managers;
        for (int i = 0; i < count; ++i) {
            managers.push_back(std::make_unique<Manager>());
            managers.back()->loadFromShared(shared);
        }
        const auto samples = mainAudio();
        // Sized before the threads start: each thread writes only its own element, so the vector
        // does not grow or need a lock.
        std::vector<std::pair<std::string, std::vector<TokenTiming>>> results(count);
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i) {
            // The index is captured by value because the loop changes it while threads run. The
            // rest is captured by reference and stays alive until the joins below.
            threads.emplace_back([&, i] {
                // Two chunks per call give the first one a successor at hand, so the stateless
                // variant also encodes ahead while the other recognisers are running.
                for (std::size_t at = 0; at < samples.size(); at += 2 * chunkSamples)
                    managers[i]->process(std::span<const float>(samples).subspan(at, std::min(2 * chunkSamples, samples.size() - at)));
                results[i] = managers[i]->finishWithTokenTimings();
            });
        }
        // Results are read only after every join, which makes the threads' writes visible here and
        // keeps the expectations on the test's own thread.
        for (auto& thread : threads) thread.join();
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(results[i].first, mainText);
            EXPECT_EQ(emitted(results[i].second), mainTimings);
            // Token counts in h would differ from a lone run if recognisers sharing the models
            // also shared decoder state.
            EXPECT_EQ(Access::decoderState(*managers[i]), expectedState(mainIds));
        }
    }
}

}  // namespace multilingualonnx
}  // namespace nimbrel
