/*
 * Checks how SortformerStateUpdater moves frames from a chunk through the FIFO into the speaker
 * cache, and how it compresses that cache when it overflows. The tests fill a
 * SortformerStreamingState by hand, call the updater, which changes the state in place, and
 * inspect what is left. Embeddings with a known value per frame show which frames moved, small
 * tables pin the scoring and selection rules, and random inputs are compared with a Python script
 * through files. Predictions given to streamingUpdate hold one row per frame in the order cache,
 * FIFO, left context, core, right context, and the index arithmetic here relies on that order.
 */
#include "nimbrel/tests/support/FloatFiles.hpp"
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nimbrel/Diarizer/Sortformer/SortformerError.hpp"
#include "nimbrel/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace SortformerStateUpdaterTests {

using nimbrel::SortformerConfig;
using nimbrel::SortformerError;
using nimbrel::SortformerStateUpdater;
using nimbrel::SortformerStreamingState;
using nimbrel::StreamingUpdateResult;

// Speaker slots per prediction row and values per embedding frame. Arrays are indexed as frame * N
// + slot or frame * D, so these must match the configurations used; two tests set numSpeakers to 2
// and write their own sizes.
constexpr std::size_t N = 4, D = 512;
constexpr float inf = std::numeric_limits<float>::infinity();

// Embedding frames carry an identity in every value, so a moved frame can be followed.
std::vector<float> markedFrames(std::size_t count, float firstId) {
    // Ids are whole numbers far below 2^24, so a float holds them exactly and they can be compared
    // without a tolerance. A count of 0 gives an empty array.
    std::vector<float> out(count * D);
    for (std::size_t f = 0; f < count; ++f) std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(f * D), D, firstId + static_cast<float>(f));
    return out;
}
// One value is enough because a marked frame repeats its id D times. The caller keeps frame inside
// the array.
float frameId(const std::vector<float>& embeddings, std::size_t frame) { return embeddings[frame * D]; }

// A state holding `cached` and `queued` frames with ids 1000+ and 2000+.
SortformerStreamingState stateWith(const SortformerConfig& config, std::size_t cached, std::size_t queued, bool cachePreds) {
    SortformerStreamingState state(config);
    state.spkcache = markedFrames(cached, 1000.0f);
    // Array and length have to be set together: the updater refuses a state whose FIFO array is
    // shorter than its length.
    state.spkcacheLength = static_cast<std::int64_t>(cached);
    // Without cachePreds the optional stays empty, as it is for a cache that has not been
    // compressed yet.
    if (cachePreds) state.spkcachePreds = std::vector<float>(cached * N, 0.9f);
    state.fifo = markedFrames(queued, 2000.0f);
    state.fifoLength = static_cast<std::int64_t>(queued);
    // No probability is -1, so an old row that survives an update instead of being replaced by the
    // model's new output fails the comparison.
    if (queued > 0) state.fifoPreds = std::vector<float>(queued * N, -1.0f);
    return state;
}

// With the default configuration: the first chunk, the seventh (FIFO overflow),
// the first cache overflow, a chunk longer than the FIFO.
TEST(SortformerStateUpdater, FifoAndCacheBookkeeping) {
    struct Row {
        const char* name;
        SortformerConfig config;
        // cached and queued size the starting state; lc, core and rc split the chunk into left
        // context, new frames and right context. popped counts the frames that leave the FIFO for
        // the cache, and the After fields are the lengths expected at the end.
        std::size_t cached, queued;
        bool cachePreds;
        std::int64_t lc, core, rc;
        std::int64_t popped, fifoAfter, cacheAfter;
        bool compressed;
    };
    const auto& fast = SortformerConfig::defaultConfig();
    const auto& high = SortformerConfig::highContextV2();
    // Worked through: 30 + 6 = 36 queued frames all stay, but 36 + 6 = 42 pop 31 and leave 11. A
    // cache of 155 + 31 = 186 still fits, while 186 + 31 = 217 does not and is compressed to 188.
    // With the long core, 40 + 340 = 380 pop 340 and leave 40.
    const std::vector<Row> rows = {
        {"first chunk", fast, 0, 0, false, 0, 6, 7, 0, 6, 0, false},
        {"sixth chunk fills the FIFO to 36", fast, 0, 30, false, 1, 6, 7, 0, 36, 0, false},
        {"seventh chunk moves 31 frames", fast, 0, 36, false, 1, 6, 7, 31, 11, 31, false},
        {"cache of 155 grows to 186", fast, 155, 36, false, 1, 6, 7, 31, 11, 186, false},
        {"cache of 186 overflows to 217", fast, 186, 36, false, 1, 6, 7, 31, 11, 188, true},
        {"full cache keeps its size", fast, 188, 36, true, 1, 6, 7, 31, 11, 188, true},
        {"core longer than the FIFO", high, 0, 40, false, 1, 340, 40, 340, 40, 188, true},
        {"short last core", fast, 0, 38, false, 1, 3, 0, 31, 10, 31, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto state = stateWith(row.config, row.cached, row.queued, row.cachePreds);
        const auto n = static_cast<std::size_t>(row.lc + row.core + row.rc);
        const auto chunk = markedFrames(n, 3000.0f);
        // Each prediction row carries its frame number in the packed sequence.
        const std::size_t packed = row.cached + row.queued + n;
        std::vector<float> preds(packed * N);
        // Integer division gives the four slots of a row the same value, so row 37 holds 0.0037 +
        // 0.6. Each row sums to at least 2.4, far from silent. grownPred repeats this expression
        // term for term, which is what makes exact comparison possible.
        for (std::size_t i = 0; i < preds.size(); ++i) preds[i] = static_cast<float>(i / N) / 10000.0f + 0.6f;
        const auto popCount = static_cast<std::size_t>(row.popped);

        const SortformerStateUpdater updater(row.config);
        const StreamingUpdateResult result = updater.streamingUpdate(state, chunk, preds, row.lc, row.rc);

        // First core row in the packed sequence. For the seventh chunk it is 0 + 36 + 1 = 37, so
        // the core takes rows 37 to 42 and the right context rows 43 to 49.
        const std::size_t b = row.cached + row.queued + static_cast<std::size_t>(row.lc);
        const auto core = static_cast<std::size_t>(row.core);
        EXPECT_EQ(result.numSpeakers, 4);
        EXPECT_EQ(result.confirmedFrameCount(), row.core);
        EXPECT_EQ(result.tentativeFrameCount(), row.rc);
        // Confirmed and tentative rows are plain copies of the predictions, so they must match bit
        // for bit. The left context row appears in neither.
        EXPECT_EQ(result.confirmed, std::vector<float>(preds.begin() + static_cast<std::ptrdiff_t>(b * N),
                                                       preds.begin() + static_cast<std::ptrdiff_t>((b + core) * N)));
        EXPECT_EQ(result.tentative, std::vector<float>(preds.begin() + static_cast<std::ptrdiff_t>((b + core) * N),
                                                       preds.begin() + static_cast<std::ptrdiff_t>(packed * N)));
        // An inconsistent state ends the test here, before the loops below index its arrays.
        ASSERT_NO_THROW(state.checkConsistent(row.config));
        EXPECT_EQ(state.fifoLength, row.fifoAfter);
        EXPECT_EQ(state.spkcacheLength, row.cacheAfter);

        // The grown FIFO: old frames (with the model's new probabilities), then the core.
        const auto grownId = [&](std::size_t k) {
            // In the seventh chunk 31 frames are popped, so FIFO frame 0 is k = 31 with id 2031,
            // and FIFO frame 5 is k = 36 with id 3001. Id 3000 is left context and must not enter
            // the FIFO.
            return k < row.queued ? 2000.0f + static_cast<float>(k) : 3000.0f + static_cast<float>(row.lc) + static_cast<float>(k - row.queued);
        };
        const auto grownPred = [&](std::size_t k) {
            // Skips the left context row: in the seventh chunk k = 35 reads row 35, but k = 36
            // reads row 37.
            const std::size_t frame = k < row.queued ? row.cached + k : b + (k - row.queued);
            return static_cast<float>(frame) / 10000.0f + 0.6f;
        };
        ASSERT_TRUE(state.fifoPreds);
        for (std::size_t f = 0; f < static_cast<std::size_t>(row.fifoAfter); ++f) {
            EXPECT_EQ(frameId(state.fifo, f), grownId(popCount + f)) << "FIFO frame " << f;
            EXPECT_EQ((*state.fifoPreds)[f * N + 3], grownPred(popCount + f)) << "FIFO frame " << f;
        }
        // Compression picks and orders frames by score, so the ids cannot be predicted from this
        // table. The next test follows them.
        if (row.compressed) {
            ASSERT_TRUE(state.spkcachePreds);
            continue;
        }
        // Until the first overflow the cache keeps no probabilities.
        EXPECT_EQ(state.spkcachePreds.has_value(), row.cachePreds);
        for (std::size_t f = 0; f < row.cached; ++f) EXPECT_EQ(frameId(state.spkcache, f), 1000.0f + static_cast<float>(f));
        // Popped frames go behind the cached ones, oldest first: with 155 cached, cache frame 155
        // has id 2000 and frame 185 has id 2030.
        for (std::size_t k = 0; k < popCount; ++k) EXPECT_EQ(frameId(state.spkcache, row.cached + k), grownId(k)) << k;
    }
}

// The first overflow builds the cache probabilities from the model's output
// for the cached frames; with every slot clearly active somewhere, each slot
// group ends in its 3 silence rows.
TEST(SortformerStateUpdater, FirstOverflowCompressesWithSilenceRowsPerSlot) {
    const auto& config = SortformerConfig::defaultConfig();
    auto state = stateWith(config, 186, 36, false);
    // Negative, so a silence row cannot be mistaken for a marked frame. It stays exactly -5
    // because the rows below sum to about 1.1, which is above the silence threshold, and so none
    // is averaged in.
    state.meanSilenceEmbedding.assign(D, -5.0f);
    const auto chunk = markedFrames(14, 3000.0f);
    std::vector<float> preds((186 + 36 + 14) * N, 0.05f);
    // Frame f speaks for slot f % 4 alone.
    for (std::size_t f = 0; f < 186 + 36 + 14; ++f) preds[f * N + f % N] = 0.95f;
    const SortformerStateUpdater updater(config);
    updater.streamingUpdate(state, chunk, preds, 1, 7);
    ASSERT_EQ(state.spkcacheLength, 188);
    ASSERT_TRUE(state.spkcachePreds);
    // Slot by slot: that slot's frames in time order, then its 3 silence rows,
    // with nothing left over. Ties favour the lower slots, so the groups
    // differ in size, but the strong boost gives each at least 33 frames.
    std::size_t j = 0;
    for (std::size_t s = 0; s < N; ++s) {
        SCOPED_TRACE(s);
        float previous = -1.0f;
        const std::size_t groupStart = j;
        // j is not reset between slots, so the groups must follow one another without a gap. The
        // bound keeps a missing silence row from running past the cache.
        for (; j < 188 && frameId(state.spkcache, j) != -5.0f; ++j) {
            const float id = frameId(state.spkcache, j);
            EXPECT_EQ((*state.spkcachePreds)[j * N + s], 0.95f) << j;
            // Turns an id back into its packed position: 1000 becomes 0 and 2000 becomes 186,
            // right after the last cached frame 185. Starting previous at -1 lets position 0 pass.
            // Core ids cannot appear, since the 31 popped frames all come from the 36 already
            // queued.
            const float order = id >= 2000.0f ? id - 2000.0f + 186.0f : id - 1000.0f;
            EXPECT_GT(order, previous) << j;
            previous = order;
        }
        EXPECT_GE(j - groupStart, 33u);
        // Silence rows take 4 * 3 = 12 of the 188 places, which leaves 176 for speech frames.
        // Their probabilities must be zero in all slots, not just the slot whose group they close.
        for (std::size_t r = 0; r < 3; ++r, ++j) {
            ASSERT_LT(j, 188u);
            EXPECT_EQ(frameId(state.spkcache, j), -5.0f) << j;
            for (std::size_t q = 0; q < N; ++q) EXPECT_EQ((*state.spkcachePreds)[j * N + q], 0.0f);
        }
    }
    EXPECT_EQ(j, 188u);
}

TEST(SortformerStateUpdater, SilenceProfileAndSilentCompression) {
    auto config = SortformerConfig::defaultConfig();
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    state.meanSilenceEmbedding.assign(D, 2.0f);
    // A count of 1 gives the starting mean the weight of one frame, so the one silent frame, id
    // 11, moves it to (2 + 11) / 2 = 6.5.
    state.silenceFrameCount = 1;
    // Frame 0 sums to exactly the threshold (not silent), frame 1 below, frame 2 above.
    const std::vector<float> preds = {0.05f, 0.05f, 0.05f, 0.05f, 0.1f, 0.0f, 0.0f, 0.05f, 0.5f, 0.0f, 0.0f, 0.0f};
    // The float sum has to land exactly on the threshold, or frame 0 would no longer test that a
    // sum equal to it is not silent.
    ASSERT_EQ(0.05f + 0.05f + 0.05f + 0.05f, config.silenceThreshold);
    auto embs = markedFrames(3, 10.0f);
    updater.updateSilenceProfile(state, embs, preds, 3);
    EXPECT_EQ(state.silenceFrameCount, 2);
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(D, (2.0f + 11.0f) / 2.0f));

    // Nothing speaks anywhere: only the silence candidates are usable and every row is silence.
    state.spkcache = markedFrames(217, 100.0f);
    state.spkcacheLength = 217;
    state.spkcachePreds = std::vector<float>(217 * N, 0.5f);
    updater.compressSpkcache(state);
    EXPECT_EQ(state.spkcacheLength, 188);
    // 6.5 is the mean left by the profile update above, so this half of the test depends on
    // running after it.
    EXPECT_EQ(state.spkcache, std::vector<float>(188 * D, 6.5f));
    EXPECT_EQ(*state.spkcachePreds, std::vector<float>(188 * N, 0.0f));
}

// Small score tables for the selection rules, two slots.
TEST(SortformerStateUpdater, TopKSelectionAndBoostTies) {
    auto config = SortformerConfig::defaultConfig();
    config.numSpeakers = 2;
    config.spkcacheSilFramesPerSpk = 1;
    const SortformerStateUpdater updater(config);
    // Frames 0..3 plus one silence candidate (frame 4); frame-major, two slots.
    const std::vector<float> scores = {1.0f, 3.0f,  //
                                       2.0f, -inf,  //
                                       2.0f, 2.0f,  //
                                       -inf, 2.0f,  //
                                       inf,  inf};
    // Ranked: +inf (flat 4, 9), 3.0 (5), the 2.0s by flat index (1, 2, 7, 8), 1.0 (0).
    struct Row {
        std::int64_t k;
        // Frame numbers inside a slot, listed by ascending flat index rather than by score. A
        // disabled row carries 0, which is also a real frame number, so the two vectors have to be
        // read together.
        std::vector<std::int64_t> indices;
        std::vector<bool> disabled;
    };
    const std::vector<Row> rows = {
        // 4, 5, 9: both silence candidates disabled; 5 is frame 0 of slot 1.
        {3, {0, 0, 0}, {true, false, true}},
        // 1, 2, 4, 5, 9: of the equal 2.0 scores the lowest flat indices win.
        {5, {1, 2, 0, 0, 0}, {false, false, true, false, true}},
        // Everything but the two -inf entries, which leave disabled rows at the end.
        {12, {0, 1, 2, 0, 0, 2, 3, 0, 0, 0, 0, 0}, {false, false, false, true, false, false, false, true, true, true, true, true}},
        {0, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.k);
        // Flat index is slot * 5 + frame, with the silence candidate counted among the 5 frames:
        // flat 7 is frame 2 of slot 1. Asking for 12 of the 10 entries gives 6 usable frames, 2
        // silence rows and 4 rows of padding.
        const auto top = updater.getTopKIndices(scores, 5, row.k);
        EXPECT_EQ(top.indices, row.indices);
        EXPECT_EQ(top.isDisabled, row.disabled);
    }

    // Boost of the best 2 per slot: slot 0 takes 2.0 at frames 1 and 2 (the earlier of equals, never -inf).
    const std::vector<float> boosted = updater.boostTopKScores({1.0f, 3.0f, 2.0f, -inf, 2.0f, 2.0f, -inf, 2.0f}, 4, 2, 0.5f);
    // Slot 1 takes 3.0 at frame 0 and the 2.0 at frame 2, so the equal 2.0 at frame 3 stays as it
    // was. An -inf entry stays -inf.
    EXPECT_EQ(boosted, (std::vector<float>{1.0f, 3.5f, 2.5f, -inf, 2.5f, 2.5f, -inf, 2.0f}));
}

TEST(SortformerStateUpdater, ScoresAndDisabling) {
    auto config = SortformerConfig::defaultConfig();
    config.numSpeakers = 2;
    const SortformerStateUpdater updater(config);
    const std::vector<float> preds = {0.9f, 0.1f, 0.6f, 0.7f, 1.0f, 0.0f};
    const auto scores = updater.getLogPredScores(preds, 3);
    // The score is ln p - ln(1 - p) + ln 2 plus the sum of ln(1 - x) over both slots, with p and 1
    // - p kept at 0.25 or more so that no logarithm reaches -inf. The slot's own ln(1 - p) cancels
    // out, so a score is high when this slot speaks and the other is quiet.
    const auto expect = [](float p, float q) {
        const auto a = [](float x) { return std::log(std::max(x, 0.25f)); };
        const auto b = [](float x) { return std::log1p(-std::min(std::max(x, 0.0f), 0.75f)); };
        return std::vector<float>{a(p) - b(p) + 0.6931472f + b(p) + b(q), a(q) - b(q) + 0.6931472f + b(p) + b(q)};
    };
    for (std::size_t f = 0; f < 3; ++f) {
        const auto want = expect(preds[f * 2], preds[f * 2 + 1]);
        EXPECT_NEAR(scores[f * 2], want[0], 1e-5f) << f;
        EXPECT_NEAR(scores[f * 2 + 1], want[1], 1e-5f) << f;
    }
    // Frame 0: slot 0 positive. Frame 1: both speak, scores below 0. Frame 2: slot 0 positive.
    EXPECT_GT(scores[0], 0.0f);
    // Overlap is what pushes these down: slot 0 gets ln 0.6 + ln 2 + ln 0.3, about -1.02, and slot
    // 1 gets ln 0.7 + ln 2 + ln 0.4, about -0.58.
    EXPECT_LT(scores[2], 0.0f);
    EXPECT_LT(scores[3], 0.0f);
    // With minPos 2 slot 0 has enough positives and loses frame 1; slot 1 has none and keeps it.
    const auto disabled = updater.disableLowScores(preds, scores, 3, 2);
    EXPECT_EQ(disabled[0], scores[0]);
    // A probability of 0.1 is not speech, so the entry goes although slot 1 has no positive score
    // at all. Having too few positives saves a frame only where the slot speaks.
    EXPECT_EQ(disabled[1], -inf);
    EXPECT_EQ(disabled[2], -inf);
    EXPECT_EQ(disabled[3], scores[3]);
    EXPECT_EQ(disabled[4], scores[4]);
    EXPECT_EQ(disabled[5], -inf);
    // With minPos 3 slot 0 keeps its non-positive frame too.
    EXPECT_EQ(updater.disableLowScores(preds, scores, 3, 3)[2], scores[2]);

    const auto s = SortformerStateUpdater::applySigmoid(std::vector<float>{0.0f, 2.0f, -40.0f});
    EXPECT_FLOAT_EQ(s[0], 0.5f);
    EXPECT_FLOAT_EQ(s[1], 1.0f / (1.0f + std::exp(-2.0f)));
    // The exact value is about 4e-18, so a strongly negative input has to come out near 0 without
    // dropping below it.
    EXPECT_GE(s[2], 0.0f);
    EXPECT_LT(s[2], 1e-15f);
}

TEST(SortformerStateUpdater, ShortOutputsAndBadStatesAreRefusedWithoutTouchingTheState) {
    const auto& config = SortformerConfig::defaultConfig();
    const auto base = stateWith(config, 10, 20, false);
    // 10 cache + 20 FIFO + 14 chunk frames.
    const std::vector<float> goodPreds((10 + 20 + 14) * N, 0.7f);
    const auto goodChunk = markedFrames(14, 3000.0f);
    using K = SortformerError::Case;
    struct Row {
        const char* name;
        // Frames kept from goodPreds and goodChunk; cutting them short provokes the length errors.
        std::size_t predFrames, chunkFrames;
        std::int64_t lc, rc;
        // Damages the copied state before the call.
        std::function<void(SortformerStreamingState&)> change;
        // Position of the expected alternative in the error's variant. An empty message means that
        // only this position is compared.
        std::size_t kindIndex;
        std::string message;
    };
    const std::size_t chunkKind = K(SortformerError::InsufficientChunkLength{}).index();
    const std::size_t predsKind = K(SortformerError::InsufficientPredsLength{}).index();
    const std::size_t stateKind = K(SortformerError::InvalidState{}).index();
    const auto none = [](SortformerStreamingState&) {};
    // The messages count floats, not frames. Rows 1, 3 and 4 need 30 * 4 = 120, (10 + 20 + 1 + 6)
    // * 4 = 148 and 44 * 4 = 176 predictions. In row 2 the two contexts alone take 1 + 7 = 8
    // frames, or 4096 values, and 7 frames give 3584.
    const std::vector<Row> rows = {
        {"FIFO refresh first, even with a short chunk", 29, 1, 1, 7, none, predsKind,
         "Insufficient preds length: Not enough predictions for FIFO in streaming update: 120 > 116"},
        {"no core frame", 44, 7, 1, 7, none, chunkKind,
         "Insufficient chunk length: Not enough chunk embeddings for streaming update: 4096 > 3584"},
        {"core not covered", 36, 14, 1, 7, none, predsKind,
         "Insufficient preds length: Not enough predictions for chunk in streaming update: 148 > 144"},
        {"right context not covered", 43, 14, 1, 7, none, predsKind,
         "Insufficient preds length: Not enough predictions for tentative predictions in streaming update: 176 > 172"},
        {"negative context", 44, 14, -1, 7, none, chunkKind, ""},
        {"FIFO array shorter than its length", 44, 14, 1, 7, [](SortformerStreamingState& s) { s.fifo.resize(D); }, stateKind, ""},
        {"cache beyond the configured size", 44, 14, 1, 7,
         [](SortformerStreamingState& s) {
             // One frame more than the 188 the cache may hold, with array and length in agreement,
             // so the size limit alone is at fault.
             s.spkcache = markedFrames(189, 0.0f);
             s.spkcacheLength = 189;
         },
         stateKind, ""},
        {"cleaned state", 44, 14, 1, 7, [](SortformerStreamingState& s) { s.cleanup(); }, stateKind, ""},
    };
    const SortformerStateUpdater updater(config);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto state = base;
        row.change(state);
        // Taken after the damage, so the later comparison asks whether the updater changed
        // anything, not whether the state is valid.
        const auto before = state;
        const std::vector<float> preds(goodPreds.begin(), goodPreds.begin() + static_cast<std::ptrdiff_t>(row.predFrames * N));
        const std::vector<float> chunk(goodChunk.begin(), goodChunk.begin() + static_cast<std::ptrdiff_t>(row.chunkFrames * D));
        try {
            updater.streamingUpdate(state, chunk, preds, row.lc, row.rc);
            ADD_FAILURE() << "accepted";
        } catch (const SortformerError& e) {
            EXPECT_EQ(e.kind().index(), row.kindIndex) << e.what();
            if (!row.message.empty()) {
                EXPECT_EQ(std::string(e.what()), row.message);
            }
        }
        // Holds for every row, whatever was refused: the updater has to finish its checks before
        // it writes to the state.
        EXPECT_TRUE(state == before);
    }

    // A configuration changed after the state was made is checked again.
    auto broken = config;
    broken.numSpeakers = 0;
    auto state = base;
    // The state, chunk and predictions are all acceptable under the unchanged configuration, so
    // the refusal comes from numSpeakers alone. It may be thrown by the constructor or by the
    // update.
    EXPECT_THROW(SortformerStateUpdater(broken).streamingUpdate(state, goodChunk, goodPreds, 1, 7), SortformerError);
}

// Rates far outside any sensible value still give defined boost sizes.
TEST(SortformerStateUpdater, ExtremeRatesStayDefined) {
    // C++ leaves the conversion of NaN, infinity or 1e30 to an integer undefined, so a rate cannot
    // be turned into a frame count without handling these first.
    for (const float rate : {std::nanf(""), 1.0e30f, -1.0e30f, inf}) {
        auto config = SortformerConfig::defaultConfig();
        config.strongBoostRate = config.weakBoostRate = config.minPosScoresRate = rate;
        const SortformerStateUpdater updater(config);
        SortformerStreamingState state(config);
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        state.spkcache = markedFrames(217, 0.0f);
        state.spkcacheLength = 217;
        state.spkcachePreds = std::vector<float>(217 * N);
        for (auto& p : *state.spkcachePreds) p = u(rng);
        updater.compressSpkcache(state);
        // Which frames win under such rates is left open; the cache must still shrink from 217 to
        // 188 frames.
        EXPECT_EQ(state.spkcacheLength, 188);
        EXPECT_EQ(state.spkcache.size(), 188 * D);
    }
}

// A NumPy reference (nimbrel/tests/support/sortformer_state_reference.py)
// computes the same update from the same arrays; everything the update keeps
// is a copy of input values or the same float32 arithmetic, so the two must
// agree exactly.
enum class Kind { uniform, repeatedRows, sparse };

// Draws from the caller's generator, so the number of draws made here shifts all random input
// produced after it.
std::vector<float> probabilities(std::size_t frames, Kind kind, std::mt19937& rng) {
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> out(frames * N);
    if (kind == Kind::uniform) {
        for (auto& p : out) p = u(rng);
    } else if (kind == Kind::repeatedRows) {
        // A few distinct rows repeated: equal scores everywhere, so the tie rules decide.
        const float levels[] = {0.0f, 0.1f, 0.5f, 0.55f, 0.75f, 0.9f, 1.0f};
        // At most five distinct rows are spread over all frames, so longer inputs are bound to
        // contain exact ties. The levels include 0 and 1, where an unclamped logarithm would be
        // infinite.
        std::vector<std::vector<float>> pool(5, std::vector<float>(N));
        for (auto& row : pool) {
            for (auto& p : row) p = levels[rng() % 7];
        }
        for (std::size_t f = 0; f < frames; ++f) {
            const auto& row = pool[rng() % pool.size()];
            std::copy(row.begin(), row.end(), out.begin() + static_cast<std::ptrdiff_t>(f * N));
        }
    } else {
        // Mostly quiet, slots 0 and 1 speak now and then: silent frames and unused slots.
        for (std::size_t f = 0; f < frames; ++f) {
            for (std::size_t s = 0; s < N; ++s) {
                // Slots 2 and 3 stop at the first condition and use up no draw.
                const bool speaks = s < 2 && rng() % 4 == 0;
                // Quiet values stay below 0.08, so four of them sum to 0.16 on average and fall on
                // both sides of the 0.2 silence threshold.
                out[f * N + s] = speaks ? 0.5f + 0.5f * u(rng) : 0.08f * u(rng);
            }
        }
    }
    return out;
}

using nimbrel::testsupport::readFloats;
using nimbrel::testsupport::writeFloats;

TEST(SortformerStateUpdater, AgreesWithTheNumPyReference) {
    struct Scenario {
        const char* name;
        SortformerConfig config;
        std::size_t cached, queued;
        bool cachePreds;
        std::int64_t lc, core, rc;
        Kind kind;
        unsigned seed;
    };
    const auto& fast = SortformerConfig::defaultConfig();
    auto small = SortformerConfig::make(std::nullopt, fast.precision, 6, 1, 7, 8, 16, 6, 0.2f, 3, 0.25f, 0.05f, 0.75f, 1.5f,
                                        0.5f, false);
    // Changes scoring values and silence rows but no buffer length, so the scenario can keep the
    // default sizes of 188 and 40.
    auto tuned = fast;
    tuned.predScoreThreshold = 0.4f;
    tuned.scoresBoostLatest = 0.3f;
    tuned.minPosScoresRate = 0.1f;
    tuned.spkcacheSilFramesPerSpk = 5;
    const std::vector<Scenario> scenarios = {
        {"first chunk", fast, 0, 0, false, 0, 6, 7, Kind::sparse, 1},
        {"FIFO overflow into the cache", fast, 100, 36, false, 1, 6, 7, Kind::sparse, 2},
        {"first compression", fast, 186, 36, false, 1, 6, 7, Kind::uniform, 3},
        {"compressed cache", fast, 188, 38, true, 1, 6, 7, Kind::uniform, 4},
        {"repeated rows", fast, 188, 38, true, 1, 6, 7, Kind::repeatedRows, 5},
        {"mostly silent", fast, 188, 36, true, 1, 6, 7, Kind::sparse, 6},
        {"high context", SortformerConfig::highContextV2(), 188, 40, true, 1, 340, 40, Kind::uniform, 7},
        {"efficient", SortformerConfig::efficientV2_1(), 180, 30, false, 1, 25, 7, Kind::repeatedRows, 8},
        {"tiny cache", small, 16, 6, true, 1, 6, 7, Kind::uniform, 9},
        {"other rates", tuned, 188, 40, true, 1, 6, 7, Kind::uniform, 10},
        {"short last chunk", fast, 188, 38, true, 1, 3, 0, Kind::sparse, 11},
    };
    for (const auto& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        const auto& config = sc.config;
        // Seeding per scenario keeps the inputs of one independent of the others, so rows can be
        // added or reordered freely.
        std::mt19937 rng(sc.seed);
        std::normal_distribution<float> normal(0.0f, 1.0f);
        const auto randomFloats = [&](std::size_t count) {
            std::vector<float> out(count);
            for (auto& x : out) x = normal(rng);
            return out;
        };
        SortformerStreamingState state(config);
        state.spkcache = randomFloats(sc.cached * D);
        state.spkcacheLength = static_cast<std::int64_t>(sc.cached);
        if (sc.cachePreds) state.spkcachePreds = probabilities(sc.cached, sc.kind, rng);
        state.fifo = randomFloats(sc.queued * D);
        state.fifoLength = static_cast<std::int64_t>(sc.queued);
        if (sc.queued > 0) state.fifoPreds = probabilities(sc.queued, sc.kind, rng);
        state.meanSilenceEmbedding = randomFloats(D);
        // A count above zero gives the random starting mean weight: the next silent frame x must
        // yield (7 * mean + x) / 8.
        state.silenceFrameCount = 7;
        const auto chunkFrames = static_cast<std::size_t>(sc.lc + sc.core + sc.rc);
        const auto chunk = randomFloats(chunkFrames * D);
        const auto preds = probabilities(sc.cached + sc.queued + chunkFrames, sc.kind, rng);

        const orvanta::testing::TempDir dir;
        // The files must be written before streamingUpdate runs, because it overwrites the state
        // and the script needs the starting values.
        writeFloats(dir / "spkcache.f32", state.spkcache);
        // The optional arrays get a file only when present; the has... entries in the parameters
        // tell the script which to expect.
        if (state.spkcachePreds) writeFloats(dir / "spkcachePreds.f32", *state.spkcachePreds);
        writeFloats(dir / "fifo.f32", state.fifo);
        if (state.fifoPreds) writeFloats(dir / "fifoPreds.f32", *state.fifoPreds);
        writeFloats(dir / "meanSilence.f32", state.meanSilenceEmbedding);
        writeFloats(dir / "chunk.f32", chunk);
        writeFloats(dir / "preds.f32", preds);
        // Lengths and the silence count are captured before the update too. The JSON library keeps
        // a float as a double and prints enough digits to restore it, so the script sees the same
        // thresholds.
        const nlohmann::json params = {
            {"numSpeakers", config.numSpeakers},
            {"preEncoderDims", config.preEncoderDims},
            {"fifoLen", config.fifoLen},
            {"spkcacheLen", config.spkcacheLen},
            {"spkcacheUpdatePeriod", config.spkcacheUpdatePeriod},
            {"spkcacheSilFramesPerSpk", config.spkcacheSilFramesPerSpk},
            {"silenceThreshold", config.silenceThreshold},
            {"predScoreThreshold", config.predScoreThreshold},
            {"scoresBoostLatest", config.scoresBoostLatest},
            {"strongBoostRate", config.strongBoostRate},
            {"weakBoostRate", config.weakBoostRate},
            {"minPosScoresRate", config.minPosScoresRate},
            {"maxIndex", config.maxIndex},
            {"spkcacheLength", state.spkcacheLength},
            {"fifoLength", state.fifoLength},
            {"silenceFrameCount", state.silenceFrameCount},
            {"hasSpkcachePreds", state.spkcachePreds.has_value()},
            {"hasFifoPreds", state.fifoPreds.has_value()},
            {"leftContext", sc.lc},
            {"rightContext", sc.rc},
        };
        orvanta::testing::writeFile(dir / "params.json", params.dump());
        // Needs Python with NumPy at this path. The script gets the directory as its argument and
        // leaves out.json and the out_ files there for the checks below.
        orvanta::testing::runTool({"/usr/bin/python3",
                                   orvanta::testing::sourcePath("nimbrel/tests/support/sortformer_state_reference.py").string(),
                                   dir.path().string()});

        const SortformerStateUpdater updater(config);
        const auto result = updater.streamingUpdate(state, chunk, preds, sc.lc, sc.rc);

        std::ifstream outJson(dir / "out.json");
        // A missing or empty out.json makes parse throw, so a script that wrote nothing cannot
        // pass unnoticed.
        const auto expected = nlohmann::json::parse(outJson);
        EXPECT_EQ(state.spkcacheLength, expected.at("spkcacheLength").get<std::int64_t>());
        EXPECT_EQ(state.fifoLength, expected.at("fifoLength").get<std::int64_t>());
        EXPECT_EQ(state.silenceFrameCount, expected.at("silenceFrameCount").get<std::int64_t>());
        EXPECT_TRUE(result.confirmed == readFloats(dir / "out_confirmed.f32"));
        EXPECT_TRUE(result.tentative == readFloats(dir / "out_tentative.f32"));
        EXPECT_TRUE(state.fifo == readFloats(dir / "out_fifo.f32"));
        ASSERT_TRUE(state.fifoPreds);
        EXPECT_TRUE(*state.fifoPreds == readFloats(dir / "out_fifoPreds.f32"));
        EXPECT_TRUE(state.meanSilenceEmbedding == readFloats(dir / "out_meanSilence.f32"));
        const auto cache = readFloats(dir / "out_spkcache.f32");
        // The loop below indexes both arrays by the size of one, so unequal sizes have to stop the
        // test first.
        ASSERT_EQ(cache.size(), state.spkcache.size());
        std::size_t differing = 0;
        // Counts frames whose first value differs. The embeddings are random, so a differing frame
        // almost surely means another one was selected; the full comparison after it also catches
        // wrong values inside a frame.
        for (std::size_t f = 0; f < cache.size() / D; ++f) differing += cache[f * D] != state.spkcache[f * D] ? 1 : 0;
        EXPECT_EQ(differing, 0u) << "cache frames chosen differently";
        EXPECT_TRUE(state.spkcache == cache);
        // Both sides must agree on whether probabilities exist before the array is dereferenced
        // and its file read.
        ASSERT_EQ(state.spkcachePreds.has_value(), expected.at("hasSpkcachePreds").get<bool>());
        if (state.spkcachePreds) {
            EXPECT_TRUE(*state.spkcachePreds == readFloats(dir / "out_spkcachePreds.f32"));
        }
    }
}

}  // namespace SortformerStateUpdaterTests
