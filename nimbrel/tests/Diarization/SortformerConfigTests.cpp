/*
 * Pins down the numbers that streaming diarization rests on: how a configuration is corrected,
 * which mel sizes follow from it, and when two configurations suit the same model. The same
 * configuration then sizes the streaming state, which refuses impossible settings at construction
 * and inconsistent arrays in checkConsistent. It also drives the feature loader, which cuts a
 * recording into cores with context on both sides. The loader tests share a walk that drains the
 * loader and compares the returned chunks with the full mel sequence.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "nimbrel/Diarizer/Sortformer/SortformerConfig.hpp"
#include "nimbrel/Diarizer/Sortformer/SortformerError.hpp"
#include "nimbrel/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "nimbrel/Diarizer/Sortformer/SortformerStreamingState.hpp"
#include "nimbrel/Diarizer/Sortformer/StreamingUpdateResult.hpp"
#include "nimbrel/ModelNames+Sortformer.hpp"
#include "nimbrel/Shared/AudioMelSpectrogram.hpp"

namespace SortformerConfigTests {

using nimbrel::SortformerConfig;
using nimbrel::SortformerError;
using nimbrel::SortformerFeatureLoader;
using nimbrel::SortformerStreamingState;
using nimbrel::StreamingUpdateResult;
using Variant = nimbrel::ModelNames::Sortformer::Variant;
using Precision = nimbrel::ModelNames::Sortformer::ModelPrecision;

// Varies only the five values that take part in the corrections. The contexts and thresholds it
// passes differ from one another, so two arguments swapped inside SortformerConfig::make would
// show up in the checks.
SortformerConfig make(std::int64_t chunkLen, std::int64_t fifoLen, std::int64_t spkcacheLen, std::int64_t period,
                      std::int64_t silenceFrames) {
    return SortformerConfig::make(Variant::fastV2, Precision::palettized, chunkLen, 2, 5, fifoLen, spkcacheLen, period, 0.3f,
                                  silenceFrames, 0.2f, 0.1f, 0.5f, 1.0f, 0.25f, true);
}

TEST(SortformerConfig, InitialiserCorrectsChunkCacheAndPeriod) {
    struct Row {
        const char* name;
        std::int64_t chunkLen, fifoLen, spkcacheLen, period, silenceFrames;
        std::int64_t wantChunk, wantCache, wantPeriod;
    };
    // Three rules are applied, the chunk first. The chunk is at least 1. The cache is at least
    // (silence + 1) x 4, so 3 silence frames give 16 and 5 give 24. The period is held between the
    // chunk and fifo + chunk: with 6 and 40, a period of 500 becomes 46 and 2 becomes 6. In the
    // last row the corrected chunk of 1 and an empty fifo leave 1 as the only possible period.
    const std::vector<Row> rows = {
        {"as given", 6, 40, 188, 31, 3, 6, 188, 31},
        {"chunk 0 becomes 1", 0, 40, 188, 31, 3, 1, 188, 31},
        {"negative chunk becomes 1", -5, 40, 188, 31, 3, 1, 188, 31},
        {"cache below (silence + 1) x 4", 6, 40, 10, 31, 3, 6, 16, 31},
        {"cache floor follows the silence frames", 6, 40, 10, 31, 5, 6, 24, 31},
        {"period above fifo + chunk", 6, 40, 188, 500, 3, 6, 188, 46},
        {"period below chunk", 6, 40, 188, 2, 3, 6, 188, 6},
        {"period bound uses the corrected chunk", 0, 0, 188, 0, 3, 1, 188, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto c = make(row.chunkLen, row.fifoLen, row.spkcacheLen, row.period, row.silenceFrames);
        EXPECT_EQ(c.chunkLen, row.wantChunk);
        EXPECT_EQ(c.spkcacheLen, row.wantCache);
        EXPECT_EQ(c.spkcacheUpdatePeriod, row.wantPeriod);
        // Everything else as given, the fixed fields at their values.
        EXPECT_EQ(c.modelVariant, Variant::fastV2);
        EXPECT_EQ(c.precision, Precision::palettized);
        EXPECT_EQ(c.chunkLeftContext, 2);
        EXPECT_EQ(c.chunkRightContext, 5);
        EXPECT_EQ(c.fifoLen, row.fifoLen);
        EXPECT_EQ(c.spkcacheSilFramesPerSpk, row.silenceFrames);
        EXPECT_EQ(c.silenceThreshold, 0.3f);
        EXPECT_EQ(c.predScoreThreshold, 0.2f);
        EXPECT_EQ(c.scoresBoostLatest, 0.1f);
        EXPECT_EQ(c.strongBoostRate, 0.5f);
        EXPECT_EQ(c.weakBoostRate, 1.0f);
        EXPECT_EQ(c.minPosScoresRate, 0.25f);
        EXPECT_TRUE(c.debugMode);
        const SortformerConfig defaults;
        EXPECT_EQ(c.numSpeakers, defaults.numSpeakers);
        EXPECT_EQ(c.preEncoderDims, 512);
        EXPECT_EQ(c.subsamplingFactor, 8);
        EXPECT_EQ(c.sampleRate, 16000);
        EXPECT_EQ(c.melWindow, 400);
        EXPECT_EQ(c.melStride, 160);
        EXPECT_EQ(c.melFeatures, 128);
        EXPECT_EQ(c.maxIndex, 99999);
    }
}

TEST(SortformerConfig, PresetsAndDerivedSizes) {
    struct Row {
        const char* name;
        // A pointer to the preset function, so the preset is fetched inside the loop, under the
        // trace that names its row.
        const SortformerConfig& (*preset)();
        Variant variant;
        std::int64_t chunkLen, right, fifo, period, melFrames, core;
    };
    // The last two columns follow from the others with 8 mel frames per encoder frame and a left
    // context of 1. For the 6-frame presets, (1 + 6 + 7) x 8 = 112 mel frames and 6 x 8 = 48 core
    // frames; for high context, (1 + 340 + 40) x 8 = 3048 and 340 x 8 = 2720.
    const std::vector<Row> rows = {
        {"default", &SortformerConfig::defaultConfig, Variant::fastV2_1, 6, 7, 40, 31, 112, 48},
        {"fastV2", &SortformerConfig::fastV2, Variant::fastV2, 6, 7, 40, 31, 112, 48},
        {"fastV2_1", &SortformerConfig::fastV2_1, Variant::fastV2_1, 6, 7, 40, 31, 112, 48},
        {"balancedV2", &SortformerConfig::balancedV2, Variant::balancedV2, 6, 7, 188, 144, 112, 48},
        {"balancedV2_1", &SortformerConfig::balancedV2_1, Variant::balancedV2_1, 6, 7, 188, 144, 112, 48},
        {"highContextV2", &SortformerConfig::highContextV2, Variant::highContextV2, 340, 40, 40, 340, 3048, 2720},
        {"highContextV2_1", &SortformerConfig::highContextV2_1, Variant::highContextV2_1, 340, 40, 40, 340, 3048, 2720},
        {"efficientV2_1", &SortformerConfig::efficientV2_1, Variant::efficientV2_1, 25, 7, 40, 31, 264, 200},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const SortformerConfig& c = row.preset();
        EXPECT_EQ(c.modelVariant, row.variant);
        EXPECT_EQ(c.precision, Precision::fp16);
        EXPECT_EQ(c.chunkLen, row.chunkLen);
        EXPECT_EQ(c.chunkLeftContext, 1);
        EXPECT_EQ(c.chunkRightContext, row.right);
        EXPECT_EQ(c.fifoLen, row.fifo);
        EXPECT_EQ(c.spkcacheLen, 188);
        EXPECT_EQ(c.spkcacheUpdatePeriod, row.period);
        EXPECT_EQ(c.spkcacheSilFramesPerSpk, 3);
        EXPECT_FALSE(c.debugMode);
        EXPECT_EQ(c.chunkMelFrames(), row.melFrames);
        EXPECT_EQ(c.coreFrames(), row.core);
        // One encoder frame covers 8 mel frames of 160 samples at 16000 Hz: 8 x 160 / 16000 = 0.08
        // s.
        EXPECT_FLOAT_EQ(c.frameDurationSeconds(), 0.08f);
        // The default-constructed record differs only in the per-variant fields.
        SortformerConfig expected;
        // Comparing whole records means that a preset changing any further compared field fails
        // here, even a field not checked by name above.
        expected.modelVariant = row.variant;
        expected.chunkLen = row.chunkLen;
        expected.chunkRightContext = row.right;
        expected.fifoLen = row.fifo;
        expected.spkcacheUpdatePeriod = row.period;
        EXPECT_EQ(c, expected);
        // A state can be made for every preset.
        EXPECT_NO_THROW(SortformerStreamingState{c});
    }
    EXPECT_EQ(SortformerConfig::defaultConfig(), SortformerConfig::fastV2_1());
}

TEST(SortformerConfig, CompatibilityComparesOnlyTheModelSizes) {
    auto retuned = SortformerConfig::fastV2();
    // None of these three changes alters the size of a model input, so the result must still be
    // compatible.
    retuned.silenceThreshold = 0.9f;
    retuned.spkcacheUpdatePeriod = 7;
    retuned.precision = Precision::palettized;
    auto otherCache = SortformerConfig::fastV2();
    // The cache length counts as a model size: 200 against 188 is enough to make the two
    // incompatible.
    otherCache.spkcacheLen = 200;
    // Same chunkMelFrames reached by other context sizes still fits the model.
    auto shifted = SortformerConfig::fastV2();
    // The window keeps its total of 2 + 6 + 6 = 14 encoder frames, like 1 + 6 + 7 before, and so
    // its 112 mel frames.
    shifted.chunkLeftContext = 2;
    shifted.chunkRightContext = 6;
    struct Row {
        const char* name;
        // Rows hold references, so the configurations must outlive the table. The presets are
        // returned by reference and the changed copies are locals declared before it; a temporary
        // here would dangle.
        const SortformerConfig& a;
        const SortformerConfig& b;
        bool compatible;
    };
    const std::vector<Row> rows = {
        {"fastV2 / efficientV2_1 (112 and 264 mel frames)", SortformerConfig::fastV2(), SortformerConfig::efficientV2_1(), false},
        {"fastV2 / balancedV2 (fifo 40 and 188)", SortformerConfig::fastV2(), SortformerConfig::balancedV2(), false},
        {"fastV2 / fastV2_1", SortformerConfig::fastV2(), SortformerConfig::fastV2_1(), true},
        {"other thresholds and period", SortformerConfig::fastV2(), retuned, true},
        {"other cache size", SortformerConfig::fastV2(), otherCache, false},
        {"contexts moved", SortformerConfig::fastV2(), shifted, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.a.isCompatible(row.b), row.compatible);
        // Compatibility has to give the same answer whichever configuration is asked.
        EXPECT_EQ(row.b.isCompatible(row.a), row.compatible);
    }
}

TEST(SortformerError, Descriptions) {
    // Seven cases put their detail after a prefix; the last two carry no detail and have a
    // constant text.
    const std::vector<std::pair<SortformerError::Case, std::string>> rows = {
        {SortformerError::ModelLoadFailed{"x"}, "Failed to load Sortformer model: x"},
        {SortformerError::PreprocessorFailed{"x"}, "Preprocessor failed: x"},
        {SortformerError::InferenceFailed{"x"}, "Inference failed: x"},
        {SortformerError::InvalidState{"x"}, "Invalid state: x"},
        {SortformerError::ConfigurationError{"x"}, "Configuration error: x"},
        {SortformerError::InsufficientChunkLength{"x"}, "Insufficient chunk length: x"},
        {SortformerError::InsufficientPredsLength{"x"}, "Insufficient preds length: x"},
        {SortformerError::NotInitialized{}, "Sortformer diarizer not initialized. Call initialize() first."},
        {SortformerError::InvalidAudioData{}, "Invalid audio data provided."},
    };
    for (const auto& [kind, text] : rows) EXPECT_EQ(std::string(SortformerError(kind).what()), text);
}

TEST(SortformerStreamingState, FreshCleanedAndRefusedConfigurations) {
    const auto& config = SortformerConfig::defaultConfig();
    SortformerStreamingState state(config);
    EXPECT_TRUE(state.spkcache.empty());
    EXPECT_TRUE(state.fifo.empty());
    // Room is reserved for a full cache plus one update period, and for a full fifo plus one
    // chunk, at 512 values a frame. Appending up to those sizes then does not reallocate.
    EXPECT_GE(state.spkcache.capacity(), std::size_t{(188 + 31) * 512});
    EXPECT_GE(state.fifo.capacity(), std::size_t{(40 + 6) * 512});
    EXPECT_EQ(state.spkcacheLength, 0);
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_FALSE(state.spkcachePreds);
    EXPECT_FALSE(state.fifoPreds);
    // The silence profile starts as a full vector of zeros, not as an empty one; checkConsistent
    // depends on that length.
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(512, 0.0f));
    EXPECT_EQ(state.silenceFrameCount, 0);
    EXPECT_NO_THROW(state.checkConsistent(config));

    state.fifo.assign(3 * 512, 1.0f);
    state.fifoLength = 3;
    // Twelve values are 3 frames x 4 speakers, in step with fifoLength.
    state.fifoPreds = std::vector<float>(12, 0.5f);
    // Set but empty, which an optional tells apart from unset, so cleanup must reset the optional
    // itself and not just clear its vector.
    state.spkcachePreds = std::vector<float>();
    state.silenceFrameCount = 9;
    state.cleanup();
    EXPECT_EQ(state, SortformerStreamingState{});
    // This is where a cleaned state differs from a fresh one: no values instead of 512 zeros,
    // which no longer matches the configuration.
    EXPECT_TRUE(state.meanSilenceEmbedding.empty());
    // A cleaned state must be replaced before it is used again.
    EXPECT_THROW(state.checkConsistent(config), SortformerError);

    using Change = std::function<void(SortformerConfig&)>;
    // The changes are made on a finished configuration, past the corrections in make, so a chunk
    // of 0 is refused here where make would have raised it to 1. The huge cache also tests the
    // arithmetic of the check: 2^62 frames x 512 values does not fit in 64 bits, so the limit has
    // to hold before such a product is formed.
    const std::vector<std::pair<const char*, Change>> refused = {
        {"no speakers", [](SortformerConfig& c) { c.numSpeakers = 0; }},
        {"no embedding values", [](SortformerConfig& c) { c.preEncoderDims = 0; }},
        {"chunk of 0 set after construction", [](SortformerConfig& c) { c.chunkLen = 0; }},
        {"negative fifo", [](SortformerConfig& c) { c.fifoLen = -1; }},
        {"negative period", [](SortformerConfig& c) { c.spkcacheUpdatePeriod = -40; }},
        {"negative right context", [](SortformerConfig& c) { c.chunkRightContext = -1; }},
        {"cache beyond addressable frames", [](SortformerConfig& c) { c.spkcacheLen = 25000; }},
        {"huge cache", [](SortformerConfig& c) { c.spkcacheLen = std::int64_t{1} << 62; }},
        {"huge embedding", [](SortformerConfig& c) { c.preEncoderDims = std::int64_t{1} << 40; }},
    };
    for (const auto& [name, change] : refused) {
        SCOPED_TRACE(name);
        // A copy for each row, since config refers to the shared default preset.
        auto c = config;
        change(c);
        try {
            SortformerStreamingState refusedState(c);
            ADD_FAILURE() << "accepted";
        } catch (const SortformerError& e) {
            // The kind matters as well as the throw: a bad setting is a ConfigurationError, while
            // arrays that do not match a good setting are an InvalidState.
            EXPECT_TRUE(std::holds_alternative<SortformerError::ConfigurationError>(e.kind())) << e.what();
        }
    }
    // Just within the index range: 4 x (24950 + 40 + 6 + 3) = 99 996.
    auto edge = config;
    edge.spkcacheLen = 24950;
    EXPECT_NO_THROW(SortformerStreamingState::checkConfiguration(edge));
    // One more frame gives 4 x (24951 + 40 + 6 + 3) = 100 000, just above the maxIndex of 99999.
    edge.spkcacheLen = 24951;
    EXPECT_THROW(SortformerStreamingState::checkConfiguration(edge), SortformerError);
}

TEST(SortformerStreamingState, InconsistentSizesAreRefused) {
    const auto& config = SortformerConfig::defaultConfig();
    // The valid starting point: 10 cache frames and 5 fifo frames of 512 values, with 4
    // probabilities for each fifo frame. The cache probabilities stay unset, which is allowed even
    // though the cache holds frames.
    SortformerStreamingState good(config);
    good.spkcache.assign(10 * 512, 0.0f);
    good.spkcacheLength = 10;
    good.fifo.assign(5 * 512, 0.0f);
    good.fifoLength = 5;
    good.fifoPreds = std::vector<float>(5 * 4, 0.0f);
    ASSERT_NO_THROW(good.checkConsistent(config));

    using Change = std::function<void(SortformerStreamingState&)>;
    // Each row spoils a copy of the good state in one respect. A cache length of 11 claims a frame
    // more than the array holds, the extra fifo probability makes 21 values where 5 x 4 = 20 are
    // due, and 4 cache probabilities cover one frame of ten.
    const std::vector<std::pair<const char*, Change>> rows = {
        {"cache length beyond its array", [](SortformerStreamingState& s) { s.spkcacheLength = 11; }},
        {"negative fifo length", [](SortformerStreamingState& s) { s.fifoLength = -1; }},
        {"fifo longer than fifoLen", [](SortformerStreamingState& s) {
             // Array and length agree at 41 frames and the probabilities are removed, so only the
             // fifoLen limit of 40 can cause the refusal.
             s.fifo.assign(41 * 512, 0.0f);
             s.fifoLength = 41;
             s.fifoPreds.reset();
         }},
        {"cache longer than spkcacheLen", [](SortformerStreamingState& s) {
             // Here too the array matches its length, leaving the limit of 188 as the only reason
             // to refuse.
             s.spkcache.assign(189 * 512, 0.0f);
             s.spkcacheLength = 189;
         }},
        {"fifo probabilities of another length", [](SortformerStreamingState& s) { s.fifoPreds->push_back(0.0f); }},
        {"cache probabilities of another length", [](SortformerStreamingState& s) { s.spkcachePreds = std::vector<float>(4); }},
        {"short silence profile", [](SortformerStreamingState& s) { s.meanSilenceEmbedding.pop_back(); }},
    };
    for (const auto& [name, change] : rows) {
        SCOPED_TRACE(name);
        // Starting again from the good state keeps one row's damage out of the next.
        auto state = good;
        change(state);
        try {
            state.checkConsistent(config);
            ADD_FAILURE() << "accepted";
        } catch (const SortformerError& e) {
            EXPECT_TRUE(std::holds_alternative<SortformerError::InvalidState>(e.kind())) << e.what();
        }
    }
}

TEST(StreamingUpdateResult, FrameCounts) {
    // The last value is the number of speakers, and frames are values divided by it: 24 / 4 = 6
    // confirmed and 28 / 4 = 7 tentative.
    const StreamingUpdateResult r{std::vector<float>(24), std::vector<float>(28), 4};
    EXPECT_EQ(r.confirmedFrameCount(), 6);
    EXPECT_EQ(r.tentativeFrameCount(), 7);
    // With no speakers the count is 0 despite the 8 values; a plain division would be by zero.
    const StreamingUpdateResult none{std::vector<float>(8), {}, 0};
    EXPECT_EQ(none.confirmedFrameCount(), 0);
}

std::vector<float> noise(std::size_t samples) {
    // The constant seed makes repeated calls return the same samples, so a failure can be
    // reproduced.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> out(samples);
    for (auto& x : out) x = d(rng);
    return out;
}

// Positions count from the start of the recording; the offsets and chunkLength are sizes within
// one chunk.
struct Seen {
    std::int64_t coreStart, coreEnd, leftOffset, rightOffset, chunkLength;
};

// Walks the loader, checking every chunk against the full mel sequence, and
// returns each chunk's geometry in mel frames.
std::vector<Seen> walk(SortformerFeatureLoader& loader) {
    std::vector<Seen> seen;
    const auto f = loader.melFeatures;
    while (const auto chunk = loader.next()) {
        // The loader reports only where a core ends, so its start is taken from the end of the
        // previous one, or 0 for the first.
        const std::int64_t coreStart = seen.empty() ? 0 : seen.back().coreEnd;
        // The features begin with the left context, so frame 0 of the chunk lies leftOffset frames
        // before the core.
        const std::int64_t first = coreStart - chunk->leftOffset;
        const auto frames = static_cast<std::int64_t>(chunk->chunkFeatures.size()) / f;
        // The buffer keeps its right side even where the recording has ended. The final chunk of
        // the ten-second case has 1001 + 56 - 952 = 105 frames, of which 49 are recorded.
        EXPECT_EQ(frames, loader.endFeat + loader.rc - first);
        for (std::int64_t t = 0; t < frames; ++t) {
            const std::int64_t source = first + t;
            // One mel value per frame, at index 3, is enough to detect a shifted or repeated
            // frame. Frames past the end of the recording must be zero.
            const float want = source < loader.featLength ? loader.featSeq[static_cast<std::size_t>(source * f + 3)] : 0.0f;
            EXPECT_EQ(chunk->chunkFeatures[static_cast<std::size_t>(t * f + 3)], want) << "frame " << source;
        }
        // endFeat must be read before the next call to next, which moves it to the following core.
        seen.push_back({coreStart, loader.endFeat, chunk->leftOffset, chunk->rightOffset, chunk->chunkLength});
    }
    return seen;
}

TEST(SortformerFeatureLoader, TenSecondsGivesEveryCoreThenTheTail) {
    const auto audio = noise(160000);
    SortformerFeatureLoader loader(SortformerConfig::defaultConfig(), audio);
    // 160000 samples at a stride of 160 give 1000 steps and one frame more. The later positions
    // are derived from this count, so the test stops here if it is wrong.
    ASSERT_EQ(loader.featLength, 1001);
    EXPECT_EQ(loader.featSeqLength, 1001);
    // Matches the number of cores whose right context is complete: 19 x 48 + 56 = 968 fits into
    // 1001 frames, 20 x 48 + 56 = 1016 does not. The loader still returns two chunks beyond this
    // number, so it must not be used as a loop bound.
    EXPECT_EQ(loader.numChunks, 19);
    EXPECT_EQ(loader.lc, 8);
    EXPECT_EQ(loader.rc, 56);
    // The loader counts in mel frames, the configuration in encoder frames: 6 x 8 = 48.
    EXPECT_EQ(loader.chunkLen, 48);
    // The loader's features are those of the diariser's front end.
    nimbrel::AudioMelSpectrogram mel;
    EXPECT_EQ(loader.featSeq, mel.computeFlatTransposed(audio).mel);

    const auto seen = walk(loader);
    ASSERT_EQ(seen.size(), 21u);
    for (std::size_t i = 0; i < 19; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].coreStart, static_cast<std::int64_t>(48 * i));
        EXPECT_EQ(seen[i].coreEnd, seen[i].coreStart + 48);
        EXPECT_EQ(seen[i].leftOffset, i == 0 ? 0 : 8);
        EXPECT_EQ(seen[i].rightOffset, 56);
        // The first chunk has nothing before it, so it holds 48 + 56 = 104 frames; later ones add
        // the 8 of left context.
        EXPECT_EQ(seen[i].chunkLength, i == 0 ? 104 : 112);
    }
    // The last frames are not dropped: a full core with 41 frames of right
    // context, then the 41 frames left, each zero-padded to the chunk size.
    EXPECT_EQ(seen[19].coreStart, 912);
    EXPECT_EQ(seen[19].coreEnd, 960);
    EXPECT_EQ(seen[19].rightOffset, 41);
    // chunkLength counts recorded frames only: 97 here, although the buffer holds 112.
    EXPECT_EQ(seen[19].chunkLength, 8 + 48 + 41);
    EXPECT_EQ(seen[20].coreStart, 960);
    EXPECT_EQ(seen[20].coreEnd, 1001);
    EXPECT_EQ(seen[20].rightOffset, 0);
    EXPECT_EQ(seen[20].chunkLength, 8 + 41);
    EXPECT_FALSE(loader.next());
}

TEST(SortformerFeatureLoader, ShortAndEmptyRecordings) {
    {
        const auto audio = noise(8000);  // 51 mel frames, less than a core and its right context
        SortformerFeatureLoader loader(SortformerConfig::defaultConfig(), audio);
        // 8000 / 160 + 1 = 51 frames, 3 more than one core.
        ASSERT_EQ(loader.featLength, 51);
        // No core has its full right context, yet the walk below still returns the whole recording
        // in two chunks.
        EXPECT_EQ(loader.numChunks, 0);
        const auto seen = walk(loader);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].coreEnd, 48);
        EXPECT_EQ(seen[0].leftOffset, 0);
        // Only 51 - 48 = 3 frames follow the first core; they are its right context here and the
        // core of the second chunk.
        EXPECT_EQ(seen[0].rightOffset, 3);
        EXPECT_EQ(seen[0].chunkLength, 51);
        EXPECT_EQ(seen[1].coreEnd, 51);
        EXPECT_EQ(seen[1].chunkLength, 8 + 3);
    }
    {
        SortformerFeatureLoader loader(SortformerConfig::defaultConfig(), std::vector<float>{});
        // No samples give no frames at all, not the single one that samples / 160 + 1 would
        // suggest, and the chunk count stays at 0 instead of going negative.
        EXPECT_EQ(loader.featLength, 0);
        EXPECT_EQ(loader.numChunks, 0);
        EXPECT_FALSE(loader.next());
    }
}

}  // namespace SortformerConfigTests
