/*
 * Drives the state updater with hand-built and random streaming states and checks how embedding
 * frames and their predictions travel from the chunk into the FIFO, from there into the speaker
 * cache, and through compression once the cache would overflow. A test sets the held lengths in
 * the state, fills or marks the frames, sizes the model outputs from the config, runs one update
 * and then reads the state, which is changed in place. Further tests compare whole arrays with an
 * outside reference, require refused input to leave the state as it was, and push the rate
 * settings to extremes.
 */
#include "nimbrel/tests/support/FloatFiles.hpp"
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nimbrel/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "nimbrel/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace Nemotron3StateUpdaterTests {

using nimbrel::Nemotron3ChunkResult;
using nimbrel::Nemotron3Config;
using nimbrel::Nemotron3Error;
using nimbrel::Nemotron3StateUpdater;
using nimbrel::Nemotron3StreamingState;

// Layout factors of the flat arrays: embedding frame f starts at f * D, prediction row f at f * N,
// and the high-resolution block of frame f at f * U * N. One valid frame thus yields U output
// rows, so 6 valid frames give a frameCount of 48.
constexpr std::size_t N = 8, D = 512, U = 8;
// Differs from the ids the tests give to frames and from the 0 of a cleared frame, so a silence
// entry in the cache can't be mistaken for a moved or an emptied one.
constexpr float silenceMarker = -7.0f;

std::vector<float> silence() { return std::vector<float>(D, silenceMarker); }

// The inputs of one update: model outputs over the full packed sequence.
struct Inputs {
    std::vector<float> chunkEmbeddings, predictions, highRes;
};

// Sizes follow the config and not the held lengths, so the same arrays fit whatever fill level a
// test gives the state. A test that wants a valid update changes values but keeps the sizes, since
// short arrays are refused.
Inputs zeroInputs(const Nemotron3Config& config) {
    const auto packed = static_cast<std::size_t>(config.packedFrames());
    return {std::vector<float>(static_cast<std::size_t>(config.chunkEncFrames()) * D), std::vector<float>(packed * N),
            std::vector<float>(packed * U * N)};
}

// Embedding frames carry their identity in every value, so a moved frame can be followed.
void markFrame(std::vector<float>& embeddings, std::size_t frame, float id) {
    std::fill_n(embeddings.begin() + static_cast<std::ptrdiff_t>(frame * D), D, id);
}
float frameId(const std::vector<float>& embeddings, std::size_t frame) { return embeddings[frame * D]; }

Nemotron3ChunkResult run(const Nemotron3Config& config, Nemotron3StreamingState& state, const Inputs& in, std::int64_t encLength,
                         std::int64_t lc, std::int64_t rc) {
    const Nemotron3StateUpdater updater(config, silence());
    return updater.update(state, in.chunkEmbeddings, encLength, in.predictions, in.highRes, lc, rc);
}

TEST(Nemotron3StateUpdater, FifoAndCacheBookkeeping) {
    // The first line of counts is the situation before the update, the second what must hold
    // afterwards. popped is the number of frames that leave the FIFO for the cache, and it ties
    // the lengths together: fifoAfter = fifoHeld + valid frames - popped.
    struct Row {
        const char* name;
        Nemotron3Config config;
        std::int64_t cacheHeld, fifoHeld, encLength, lc, rc;
        std::int64_t popped, fifoAfter, cacheAfter;
        bool compressed;
    };
    // In the first row 38 held + 6 new = 44 frames exceed the FIFO's 40, so one period of 31 moves
    // out and 13 stay. With room left nothing moves, and with no valid frame everything held
    // moves. In the rows with 250 cached frames, 10 more give 260 and fit, while 20 more give 270
    // and compress the cache to 264.
    const std::vector<Row> rows = {
        {"FIFO of 40 holding 38, 6 new frames, period 31", Nemotron3Config(6, 0, 2, 40, 264, 31, "m", false), 0, 38, 6, 0, 2, 31, 13, 31,
         false},
        {"FIFO of 264 with room", Nemotron3Config::low(), 100, 100, 13, 0, 4, 0, 109, 100, false},
        {"no valid frame moves the whole FIFO", Nemotron3Config::fast(), 10, 38, 0, 0, 4, 38, 0, 48, false},
        {"left context only", Nemotron3Config(6, 2, 2, 40, 264, 31, "m", false), 5, 20, 2, 2, 2, 20, 0, 25, false},
        {"cache of 264 holding 250 takes 10", Nemotron3Config(10, 0, 0, 40, 264, 10, "m", false), 250, 40, 10, 0, 0, 10, 40, 260, false},
        {"cache of 264 holding 250 gets 20", Nemotron3Config(20, 0, 0, 40, 264, 20, "m", false), 250, 40, 20, 0, 0, 20, 40, 264, true},
        {"encoder length beyond the chunk is capped", Nemotron3Config(6, 1, 2, 40, 264, 6, "m", false), 0, 36, 1000, 1, 2, 6, 36, 6, false},
        {"negative encoder length", Nemotron3Config::fast(), 0, 5, -3, 0, 4, 5, 0, 5, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto& config = row.config;
        Nemotron3StreamingState state(config);
        state.spkcacheLength = row.cacheHeld;
        state.fifoLength = row.fifoHeld;
        Inputs in = zeroInputs(config);
        // Ids: cache frames 1000+, FIFO frames 2000+, chunk frames 3000+ (left context included).
        for (std::int64_t f = 0; f < row.cacheHeld; ++f) markFrame(state.spkcache, static_cast<std::size_t>(f), 1000.0f + static_cast<float>(f));
        for (std::int64_t f = 0; f < row.fifoHeld; ++f) markFrame(state.fifo, static_cast<std::size_t>(f), 2000.0f + static_cast<float>(f));
        // Every chunk position is marked, left and right context too, so a context frame that
        // slipped into the FIFO would show by its id.
        for (std::int64_t f = 0; f < config.chunkEncFrames(); ++f) {
            markFrame(in.chunkEmbeddings, static_cast<std::size_t>(f), 3000.0f + static_cast<float>(f));
        }
        // The model's predictions carry the packed frame number; the high-resolution ones their index.
        for (std::size_t i = 0; i < in.predictions.size(); ++i) in.predictions[i] = static_cast<float>(i / N) / 1000.0f;
        for (std::size_t i = 0; i < in.highRes.size(); ++i) in.highRes[i] = static_cast<float>(i);

        const auto result = run(config, state, in, row.encLength, row.lc, row.rc);
        // What entered the FIFO is either still there or was popped, so the valid count follows
        // from the lengths: 13 + 31 - 38 = 6 in the first row. The capped row gives 36 + 6 - 36 =
        // 6, although its encoder length says 1000.
        const std::int64_t valid = row.fifoHeld + row.popped > 0 ? row.fifoAfter + row.popped - row.fifoHeld : 0;
        EXPECT_EQ(state.fifoLength, row.fifoAfter);
        EXPECT_EQ(state.spkcacheLength, row.cacheAfter);
        EXPECT_EQ(state.spkcacheCompressed, row.compressed);
        EXPECT_EQ(result.frameCount, valid * 8);
        EXPECT_EQ(result.numSpeakers, 8);
        ASSERT_EQ(result.probabilities.size(), static_cast<std::size_t>(valid) * U * N);
        // Held frames are packed without gaps, so the chunk starts right behind them, and its left
        // context is skipped. In the capped row that is packed frame 0 + 36 + 1 = 37, so the first
        // returned value must be 37 * 64 = 2368.
        const auto firstChunkValue = static_cast<float>((row.cacheHeld + row.fifoHeld + row.lc) * static_cast<std::int64_t>(U * N));
        if (valid > 0) {
            EXPECT_EQ(result.probabilities.front(), firstChunkValue);
        }

        // The grown FIFO in order: old FIFO frames, then the chunk's valid frames.
        const auto grownId = [&](std::int64_t k) {
            // Past the held frames, k - fifoHeld counts valid chunk frames, and lc turns that into
            // a position in chunkEmbeddings. With 36 held and lc = 1, k = 36 gives 3001, because
            // 3000 is left context.
            return k < row.fifoHeld ? 2000.0f + static_cast<float>(k) : 3000.0f + static_cast<float>(row.lc + k - row.fifoHeld);
        };
        const auto grownPred = [&](std::int64_t k) {
            const std::int64_t packed = k < row.fifoHeld ? row.cacheHeld + k : row.cacheHeld + row.lc + k;
            return static_cast<float>(packed) / 1000.0f;
        };
        for (std::int64_t f = 0; f < row.fifoAfter; ++f) {
            EXPECT_EQ(frameId(state.fifo, static_cast<std::size_t>(f)), grownId(row.popped + f)) << "FIFO frame " << f;
            // Predictions of frames that were already in the FIFO are replaced by this update's
            // model output, which is why old frames are also expected to carry the value of their
            // packed row.
            EXPECT_EQ(state.fifoPreds[static_cast<std::size_t>(f) * N], grownPred(row.popped + f)) << "FIFO frame " << f;
        }
        // Beyond the new length the FIFO must be zero, so frames that moved on leave no copy
        // behind. The assertions end the test at the first stale frame.
        for (auto f = static_cast<std::size_t>(row.fifoAfter); f < static_cast<std::size_t>(config.fifoLen); ++f) {
            ASSERT_EQ(frameId(state.fifo, f), 0.0f) << "stale FIFO frame " << f;
            ASSERT_EQ(state.fifoPreds[f * N], 0.0f) << "stale FIFO frame " << f;
        }
        // Without compression the cache keeps its order, held frames first and popped ones
        // appended. Compression rearranges it, so for that row this test checks the length and the
        // flag and leaves the content to the tests below.
        if (!row.compressed) {
            for (std::int64_t f = 0; f < row.cacheHeld; ++f) {
                EXPECT_EQ(frameId(state.spkcache, static_cast<std::size_t>(f)), 1000.0f + static_cast<float>(f));
            }
            for (std::int64_t k = 0; k < row.popped; ++k) {
                const auto f = static_cast<std::size_t>(row.cacheHeld + k);
                EXPECT_EQ(frameId(state.spkcache, f), grownId(k)) << "cache frame " << f;
                EXPECT_EQ(state.spkcachePreds[f * N], grownPred(k)) << "cache frame " << f;
            }
        }
    }
}

// Slot 0 speaks in frames 2, 5 and 9, slot 2 in frames 20 to 29, slot 1 sits
// at exactly 0.5 throughout; nothing else is active. With a cache of 24
// (3 per slot, 1 reserved for silence) every finite candidate fits, so the
// cache is, slot by slot, each slot's frames in time order, then its silence
// frame, and unused entries last as silence.
TEST(Nemotron3StateUpdater, CompressionGroupsFramesBySlotAndTreatsOneHalfAsSilence) {
    // The FIFO will be full, so 10 new frames push 10 old ones out. 20 cached + 10 popped = 30
    // frames then compete for 24 entries, which forces a compression.
    Nemotron3Config config(10, 0, 0, 40, 24, 10, "m", false);
    Nemotron3StreamingState state(config);
    state.spkcacheLength = 20;
    state.fifoLength = 40;
    Inputs in = zeroInputs(config);
    // Cache frames 0..19 are packed frames 0..19; popped FIFO frames 20..29 are packed frames 20..29.
    for (std::size_t f = 0; f < 30; ++f) {
        in.predictions[f * N + 1] = 0.5f;
        if (f == 2 || f == 5 || f == 9) in.predictions[f * N + 0] = 0.9f;
        if (f >= 20) in.predictions[f * N + 2] = 0.8f;
        if (f < 20) {
            markFrame(state.spkcache, f, 100.0f + static_cast<float>(f));
        } else {
            markFrame(state.fifo, f - 20, 100.0f + static_cast<float>(f));
        }
    }
    run(config, state, in, 10, 0, 0);
    ASSERT_TRUE(state.spkcacheCompressed);
    ASSERT_EQ(state.spkcacheLength, 24);

    constexpr float S = silenceMarker;
    // Slot 0 gives 102, 105, 109 and a silence entry, slot 1 one silence entry, slot 2 gives 120
    // to 129 and a silence entry. Slots 3 to 7 add 5 more, which makes 21, and 3 unused entries
    // fill up the 24.
    const std::vector<float> expected = {102, 105, 109, S,   S,   120, 121, 122, 123, 124, 125, 126,
                                         127, 128, 129, S,   S,   S,   S,   S,   S,   S,   S,   S};
    for (std::size_t j = 0; j < expected.size(); ++j) {
        EXPECT_EQ(frameId(state.spkcache, j), expected[j]) << "entry " << j;
        const bool isSilence = expected[j] == S;
        const auto frame = static_cast<std::size_t>(expected[j] - 100.0f);
        for (std::size_t s = 0; s < N; ++s) {
            // A kept frame brings its whole prediction row along, the 0.5 of slot 1 included,
            // while a silence entry has zeros. Even for frames that were already cached the row is
            // the one from this update's model output; the test puts none into the state.
            EXPECT_EQ(state.spkcachePreds[j * N + s], isSilence ? 0.0f : in.predictions[frame * N + s]) << "entry " << j << " slot " << s;
        }
    }
}

// Slot 0 has one frame with a positive score (alone, frame 4) and one
// without (frame 7, shared with slot 3). Once a slot has as many positive
// frames as minPos (here 1), its non-positive ones are dropped; slot 3 has
// none, so it keeps frame 7.
TEST(Nemotron3StateUpdater, NonPositiveScoresAreDroppedOnceASlotHasEnoughPositiveOnes) {
    Nemotron3Config config(10, 0, 0, 40, 24, 10, "m", false);
    Nemotron3StreamingState state(config);
    state.spkcacheLength = 20;
    state.fifoLength = 40;
    Inputs in = zeroInputs(config);
    for (std::size_t f = 0; f < 20; ++f) markFrame(state.spkcache, f, 100.0f + static_cast<float>(f));
    in.predictions[4 * N + 0] = 0.9f;  // score ln 1.8 > 0
    in.predictions[7 * N + 0] = 0.9f;  // score ln 0.45 < 0 for both slots
    in.predictions[7 * N + 3] = 0.9f;
    run(config, state, in, 10, 0, 0);
    constexpr float S = silenceMarker;
    // Slot 0 gives 104 and its silence entry, slots 1 and 2 one silence entry each, slot 3 gives
    // 107 and its silence entry, and the last three belong to slots 4 to 6. Had slot 0 kept frame
    // 7 as well, 107 would already stand at index 1.
    const std::vector<float> expected = {104, S, S, S, 107, S, S, S, S};
    for (std::size_t j = 0; j < expected.size(); ++j) EXPECT_EQ(frameId(state.spkcache, j), expected[j]) << "entry " << j;
}

// A NumPy reference (nimbrel/tests/support/nemotron3_state_reference.py)
// computes the same update from the same arrays; everything the update
// produces is a copy of input values, so the two must agree exactly.
struct Scenario {
    const char* name;
    Nemotron3Config config;
    std::int64_t cacheHeld, fifoHeld;
    bool compressed;
    std::int64_t encLength, lc, rc;
    enum class Probabilities { uniform, repeatedRows, fewSpeakers } kind;
    unsigned seed;
};

using nimbrel::testsupport::readFloats;
using nimbrel::testsupport::writeFloats;

// All randomness comes from the caller's generator, so one seed reproduces a scenario, but the
// order of the calls is part of the data. The kinds stress different things: mostly distinct
// values, exact ties, or slots with nothing above 0.5.
std::vector<float> probabilities(std::size_t frames, Scenario::Probabilities kind, std::mt19937& rng) {
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    std::vector<float> out(frames * N);
    if (kind == Scenario::Probabilities::uniform) {
        for (auto& p : out) p = uniform(rng);
    } else if (kind == Scenario::Probabilities::repeatedRows) {
        // A few distinct rows repeated: equal scores everywhere, so tie rules decide.
        const float levels[] = {0.1f, 0.3f, 0.5f, 0.55f, 0.7f, 0.9f, 0.97f};
        std::vector<std::vector<float>> pool(5, std::vector<float>(N));
        for (auto& row : pool) {
            for (auto& p : row) p = levels[rng() % 7];
        }
        for (std::size_t f = 0; f < frames; ++f) {
            const auto& row = pool[rng() % pool.size()];
            std::copy(row.begin(), row.end(), out.begin() + static_cast<std::ptrdiff_t>(f * N));
        }
    } else {
        // Slots 0 to 2 speak now and then, the rest never rise above 0.5.
        for (std::size_t f = 0; f < frames; ++f) {
            for (std::size_t s = 0; s < N; ++s) {
                // The test on s comes first, so slots 3 and up draw no number here. Swapping the
                // two conditions would change the data of every fewSpeakers scenario.
                const bool speaks = s < 3 && rng() % 3 == 0;
                // About one in five quiet values is exactly 0.5, which brings the boundary between
                // speech and silence into the random data.
                out[f * N + s] = speaks ? 0.5f + 0.5f * uniform(rng) : (rng() % 5 == 0 ? 0.5f : 0.5f * uniform(rng));
            }
        }
    }
    return out;
}

TEST(Nemotron3StateUpdater, AgreesWithTheNumPyReference) {
    const auto offsets = [](Nemotron3Config c, float latest, std::int64_t silenceFrames) {
        c.scoresBoostLatest = latest;
        c.spkcacheSilFramesPerSpk = silenceFrames;
        return c;
    };
    using P = Scenario::Probabilities;
    // The entries cover both values of the compressed flag, a first compression, an update that
    // just appends, and one with no valid frame, where the 40 FIFO frames join 250 cached ones and
    // overflow the cache.
    const std::vector<Scenario> scenarios = {
        {"fast, first compression", Nemotron3Config::fast(), 250, 38, false, 13, 0, 4, P::uniform, 1},
        {"fast, compressed cache", Nemotron3Config::fast(), 264, 40, true, 13, 0, 4, P::uniform, 2},
        {"fast, repeated rows", Nemotron3Config::fast(), 264, 40, true, 13, 0, 4, P::repeatedRows, 3},
        {"fast, repeated rows first time", Nemotron3Config::fast(), 240, 40, false, 13, 0, 4, P::repeatedRows, 4},
        {"low, few speakers", Nemotron3Config::low(), 264, 264, true, 13, 0, 4, P::fewSpeakers, 5},
        {"offline chunk", Nemotron3Config::offline(), 264, 40, true, 380, 0, 40, P::uniform, 6},
        {"left context, no latest boost", offsets(Nemotron3Config(6, 2, 2, 40, 264, 31, "m", false), 0.0f, 1), 200, 40, false, 10, 2, 2,
         P::fewSpeakers, 7},
        {"small cache, three silence frames", offsets(Nemotron3Config(9, 0, 4, 40, 64, 40, "m", false), 0.05f, 3), 64, 40, true, 13, 0, 4,
         P::repeatedRows, 8},
        {"no valid frame", Nemotron3Config::fast(), 250, 40, false, 0, 0, 4, P::uniform, 9},
        {"append only", Nemotron3Config::fast(), 100, 38, false, 13, 0, 4, P::uniform, 10},
    };
    for (const auto& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        const auto& config = sc.config;
        // A new generator for each scenario keeps its data independent of the others, so entries
        // can be added or reordered.
        std::mt19937 rng(sc.seed);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        const auto randomFloats = [&](std::size_t n) {
            std::vector<float> out(n);
            for (auto& x : out) x = value(rng);
            return out;
        };
        Nemotron3StreamingState state(config);
        state.spkcacheLength = sc.cacheHeld;
        state.fifoLength = sc.fifoHeld;
        state.spkcacheCompressed = sc.compressed;
        // The whole arrays get noise, also past the held lengths, so comparing them in full later
        // covers what the update clears or leaves there too.
        state.spkcache = randomFloats(state.spkcache.size());
        state.fifo = randomFloats(state.fifo.size());
        state.spkcachePreds = probabilities(static_cast<std::size_t>(config.spkcacheLen), sc.kind, rng);
        state.fifoPreds = probabilities(static_cast<std::size_t>(config.fifoLen), sc.kind, rng);
        const auto packed = static_cast<std::size_t>(config.packedFrames());
        const Inputs in{randomFloats(static_cast<std::size_t>(config.chunkEncFrames()) * D), probabilities(packed, sc.kind, rng),
                        randomFloats(packed * U * N)};
        const auto silenceFrame = randomFloats(D);

        const orvanta::testing::TempDir dir;
        // The inputs have to be on disk before update() runs, because it overwrites the state.
        // Written later, they would make the reference start from the result.
        writeFloats(dir / "spkcache.f32", state.spkcache);
        writeFloats(dir / "spkcachePreds.f32", state.spkcachePreds);
        writeFloats(dir / "fifo.f32", state.fifo);
        writeFloats(dir / "fifoPreds.f32", state.fifoPreds);
        writeFloats(dir / "chunkEmbeddings.f32", in.chunkEmbeddings);
        writeFloats(dir / "predictions.f32", in.predictions);
        writeFloats(dir / "highRes.f32", in.highRes);
        writeFloats(dir / "silence.f32", silenceFrame);
        // The settings go along as the values the config really holds. A float such as 0.05f
        // becomes 0.05000000074505806 in the JSON text, so the reference computes with that number
        // and not with 0.05.
        const nlohmann::json params = {
            {"spkcacheLen", config.spkcacheLen},
            {"fifoLen", config.fifoLen},
            {"chunkLen", config.chunkLen},
            {"chunkLeftContext", config.chunkLeftContext},
            {"chunkRightContext", config.chunkRightContext},
            {"spkcacheUpdatePeriod", config.spkcacheUpdatePeriod},
            {"spkcacheSilFramesPerSpk", config.spkcacheSilFramesPerSpk},
            {"predScoreThreshold", config.predScoreThreshold},
            {"scoresBoostLatest", config.scoresBoostLatest},
            {"strongBoostRate", config.strongBoostRate},
            {"weakBoostRate", config.weakBoostRate},
            {"minPosScoresRate", config.minPosScoresRate},
            {"spkcacheLength", sc.cacheHeld},
            {"fifoLength", sc.fifoHeld},
            {"spkcacheCompressed", sc.compressed},
            {"chunkEncLength", sc.encLength},
            {"lc", sc.lc},
            {"rc", sc.rc},
        };
        orvanta::testing::writeFile(dir / "params.json", params.dump());
        // The script gets the directory as its one argument, and its results are read back from
        // there below, under names that start with "out".
        orvanta::testing::runTool({"/usr/bin/python3",
                                   orvanta::testing::sourcePath("nimbrel/tests/support/nemotron3_state_reference.py").string(),
                                   dir.path().string()});

        const Nemotron3StateUpdater updater(config, silenceFrame);
        const auto result = updater.update(state, in.chunkEmbeddings, sc.encLength, in.predictions, in.highRes, sc.lc, sc.rc);

        std::ifstream outJson(dir / "out.json");
        const auto expected = nlohmann::json::parse(outJson);
        EXPECT_EQ(state.spkcacheLength, expected.at("spkcacheLength").get<std::int64_t>());
        EXPECT_EQ(state.spkcacheCompressed, expected.at("spkcacheCompressed").get<bool>());
        EXPECT_EQ(state.fifoLength, expected.at("fifoLength").get<std::int64_t>());
        EXPECT_EQ(result.frameCount, expected.at("frameCount").get<std::int64_t>());
        EXPECT_TRUE(result.probabilities == readFloats(dir / "out_probabilities.f32"));
        EXPECT_TRUE(state.fifo == readFloats(dir / "out_fifo.f32"));
        EXPECT_TRUE(state.fifoPreds == readFloats(dir / "out_fifoPreds.f32"));
        const auto cache = readFloats(dir / "out_spkcache.f32");
        // The loop below indexes both arrays with one bound, so equal sizes are its precondition.
        ASSERT_EQ(cache.size(), state.spkcache.size());
        std::size_t differing = 0;
        // One value per frame is enough to tell random frames apart. This count points at a
        // different choice of frames, whereas the full comparison after it also fails when values
        // inside a frame differ.
        for (std::size_t f = 0; f < cache.size() / D; ++f) differing += cache[f * D] != state.spkcache[f * D] ? 1 : 0;
        EXPECT_EQ(differing, 0u) << "cache frames chosen differently";
        EXPECT_TRUE(state.spkcache == cache);
        EXPECT_TRUE(state.spkcachePreds == readFloats(dir / "out_spkcachePreds.f32"));
    }
}

TEST(Nemotron3StateUpdater, InconsistentInputsAreRefusedWithoutTouchingTheState) {
    const auto config = Nemotron3Config::fast();
    Nemotron3StreamingState base(config);
    base.spkcacheLength = 100;
    base.fifoLength = 30;
    // A nonzero frame in the FIFO makes a move or a clearing visible when the state is compared
    // with its copy.
    markFrame(base.fifo, 0, 5.0f);
    const Inputs good = zeroInputs(config);

    using Mutate = void (*)(Nemotron3StreamingState&, Inputs&, std::int64_t& lc);
    // Each case breaks one thing in otherwise matching input. The 100 cached and 30 FIFO frames
    // alone need 130 prediction rows, so 100 rows are too few even before the chunk is counted.
    const std::vector<std::pair<const char*, Mutate>> cases = {
        {"short predictions", [](Nemotron3StreamingState&, Inputs& in, std::int64_t&) { in.predictions.resize(100 * N); }},
        {"short high-resolution predictions", [](Nemotron3StreamingState&, Inputs& in, std::int64_t&) { in.highRes.resize(10); }},
        {"short chunk embeddings", [](Nemotron3StreamingState&, Inputs& in, std::int64_t&) { in.chunkEmbeddings.resize(D); }},
        {"FIFO length beyond capacity", [](Nemotron3StreamingState& s, Inputs&, std::int64_t&) { s.fifoLength = 41; }},
        {"negative cache length", [](Nemotron3StreamingState& s, Inputs&, std::int64_t&) { s.spkcacheLength = -1; }},
        {"cache array of another size", [](Nemotron3StreamingState& s, Inputs&, std::int64_t&) { s.spkcache.resize(10); }},
        {"negative left context", [](Nemotron3StreamingState&, Inputs&, std::int64_t& lc) { lc = -1; }},
    };
    const Nemotron3StateUpdater updater(config, silence());
    for (const auto& [name, mutate] : cases) {
        SCOPED_TRACE(name);
        auto state = base;
        Inputs in = good;
        std::int64_t lc = 0;
        mutate(state, in, lc);
        // Taken after the mutation, because the broken state itself is what must come through
        // unchanged.
        const auto before = state;
        try {
            updater.update(state, in.chunkEmbeddings, 13, in.predictions, in.highRes, lc, 4);
            // Reached if update() returns. ADD_FAILURE() doesn't end the test, so the comparison
            // below and the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const Nemotron3Error& e) {
            EXPECT_TRUE(std::holds_alternative<Nemotron3Error::InvalidState>(e.kind())) << e.what();
        }
        EXPECT_TRUE(state == before);
    }

    // The constructor refuses bad setups by itself: a silence frame one value short of D, and a
    // cache of zero frames even when the silence frame fits.
    EXPECT_THROW(Nemotron3StateUpdater(config, std::vector<float>(D - 1)), Nemotron3Error);
    auto zeroCache = config;
    zeroCache.spkcacheLen = 0;
    EXPECT_THROW(Nemotron3StateUpdater(zeroCache, silence()), Nemotron3Error);
}

// Rates far outside any sensible value must still give defined counts.
TEST(Nemotron3StateUpdater, ExtremeRatesStayDefined) {
    // Counts made from these rates must be whole numbers, and in C++ converting a NaN or a float
    // outside the integer's range is undefined. The list therefore has a NaN and values beyond
    // both ends of the range.
    for (const float rate : {std::nanf(""), 1.0e30f, -1.0e30f, std::numeric_limits<float>::infinity()}) {
        auto config = Nemotron3Config(9, 0, 4, 40, 64, 40, "m", false);
        config.strongBoostRate = config.weakBoostRate = config.minPosScoresRate = rate;
        Nemotron3StreamingState state(config);
        // Cache and FIFO are full, so the 13 - 4 = 9 new frames force a pop and with it a
        // compression, which is where the rates come into play.
        state.spkcacheLength = 64;
        state.fifoLength = 40;
        Inputs in = zeroInputs(config);
        std::mt19937 rng(11);
        in.predictions = probabilities(static_cast<std::size_t>(config.packedFrames()), Scenario::Probabilities::uniform, rng);
        run(config, state, in, 13, 0, 4);
        // Whatever the rates lead to, the compressed cache must still come out filled to its
        // capacity.
        EXPECT_EQ(state.spkcacheLength, 64);
    }
}

}  // namespace Nemotron3StateUpdaterTests
