/*
 * Checks the diariser's configuration values without running a model. One table of presets drives
 * the lookup by name, the static accessors and the derived sizes and times, so a preset's numbers
 * are stated once and compared field by field. The remaining tests cover the int8 name suffix, the
 * zeroed buffers a streaming state builds from a configuration, the refusal of unusable sizes, and
 * the error texts. The tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimbrel/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "nimbrel/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "nimbrel/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"

namespace Nemotron3ConfigTests {

using nimbrel::Nemotron3Config;
using nimbrel::Nemotron3Error;
using nimbrel::Nemotron3StreamingState;

// Expected values for one preset. The sizes are in encoder frames, the times in seconds.
// staticPreset is null where the table pairs the name with no accessor, and the test then checks
// the lookup by name alone.
struct PresetRow {
    std::string name;
    Nemotron3Config (*staticPreset)();
    std::int64_t chunkLen, right, fifo, cache, period;
    std::string file;
    bool split;
    double chunkSeconds, latencySeconds;
};

// The times follow from the sizes at 0.08 s per encoder frame: chunkSeconds is chunkLen * 0.08 and
// latencySeconds is (chunkLen + right) * 0.08. For "low" that is 9 * 0.08 = 0.72 and 13 * 0.08 =
// 1.04. A new row must keep both products consistent.
const std::vector<PresetRow>& presetTable() {
    static const std::vector<PresetRow> rows = {
        {"offline", &Nemotron3Config::offline, 340, 40, 40, 264, 300, "Nemotron3Diarizer_offline.mlmodelc", false, 27.2, 30.4},
        {"low", &Nemotron3Config::low, 9, 4, 264, 264, 222, "Nemotron3Diarizer_low.mlmodelc", false, 0.72, 1.04},
        {"verylow", &Nemotron3Config::veryLow, 6, 2, 264, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc", false, 0.48, 0.64},
        {"ultra", &Nemotron3Config::ultraLow, 3, 1, 264, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc", false, 0.24, 0.32},
        {"fast", &Nemotron3Config::fast, 9, 4, 40, 264, 40, "Nemotron3Diarizer_fast.mlmodelc", false, 0.72, 1.04},
        {"fast24", &Nemotron3Config::fast24, 24, 4, 40, 264, 40, "Nemotron3Diarizer_fast24.mlmodelc", false, 1.92, 2.24},
        {"fast32", &Nemotron3Config::fast32, 32, 4, 40, 264, 40, "Nemotron3Diarizer_fast32.mlmodelc", false, 2.56, 2.88},
        {"fast128", &Nemotron3Config::fast128, 128, 4, 40, 264, 40, "Nemotron3Diarizer_fast128.mlmodelc", false, 10.24, 10.56},
        {"efficient", &Nemotron3Config::efficient, 48, 4, 264, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc", false, 3.84, 4.16},
        {"fast32-split", nullptr, 32, 4, 40, 264, 40, "Nemotron3Diarizer_s32_split.mlmodelc", true, 2.56, 2.88},
        {"fast32-split-w8a8", nullptr, 32, 4, 40, 264, 40, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc", true, 2.56, 2.88},
        {"c128-split", nullptr, 128, 4, 40, 264, 40, "Nemotron3Diarizer_c128_split.mlmodelc", true, 10.24, 10.56},
        {"c128-split-w8a8", nullptr, 128, 4, 40, 264, 40, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc", true, 10.24, 10.56},
        {"c192-split", nullptr, 192, 4, 40, 264, 40, "Nemotron3Diarizer_c192_split.mlmodelc", true, 15.36, 15.68},
        {"c256-split", nullptr, 256, 4, 40, 264, 40, "Nemotron3Diarizer_c256_split.mlmodelc", true, 20.48, 20.8},
    };
    return rows;
}

// Tuning values that the presets have in common. They are kept out of the table, so a preset that
// needs a different value here would also need a new column.
void expectDefaults(const Nemotron3Config& c) {
    EXPECT_EQ(c.chunkLeftContext, 0);
    EXPECT_FLOAT_EQ(c.silenceThreshold, 0.2f);
    EXPECT_FLOAT_EQ(c.predScoreThreshold, 0.25f);
    EXPECT_FLOAT_EQ(c.scoresBoostLatest, 0.05f);
    EXPECT_FLOAT_EQ(c.strongBoostRate, 0.75f);
    EXPECT_FLOAT_EQ(c.weakBoostRate, 1.5f);
    EXPECT_FLOAT_EQ(c.minPosScoresRate, 0.5f);
    EXPECT_EQ(c.spkcacheSilFramesPerSpk, 1);
    EXPECT_FALSE(c.debugMode);
}

TEST(Nemotron3Config, EveryPresetByNameAndStaticAccessorHoldsItsTableValues) {
    for (const auto& row : presetTable()) {
        SCOPED_TRACE(row.name);
        const auto named = Nemotron3Config::preset(row.name);
        // ASSERT leaves the whole test at the first unknown name, because the lines below
        // dereference the optional.
        ASSERT_TRUE(named.has_value());
        EXPECT_EQ(named->chunkLen, row.chunkLen);
        EXPECT_EQ(named->chunkRightContext, row.right);
        EXPECT_EQ(named->fifoLen, row.fifo);
        EXPECT_EQ(named->spkcacheLen, row.cache);
        EXPECT_EQ(named->spkcacheUpdatePeriod, row.period);
        EXPECT_EQ(named->modelFileName, row.file);
        EXPECT_EQ(named->splitGraph, row.split);
        EXPECT_EQ(named->hubSubdirectory(), row.split ? "split" : "monolithic/v2");
        EXPECT_DOUBLE_EQ(named->chunkSeconds(), row.chunkSeconds);
        EXPECT_DOUBLE_EQ(named->latencySeconds(), row.latencySeconds);
        expectDefaults(*named);
        EXPECT_NO_THROW(named->validate());
        // Comparing whole configurations also catches a difference in a field that the table does
        // not list.
        if (row.staticPreset != nullptr) {
            EXPECT_EQ(row.staticPreset(), *named);
        }
    }
}

TEST(Nemotron3Config, FixedFieldsAndDerivedValues) {
    // These are compile-time checks: changing one of the constants stops the build instead of
    // failing a test run.
    static_assert(Nemotron3Config::numSpeakers == 8 && Nemotron3Config::preEncoderDims == 512);
    static_assert(Nemotron3Config::subsamplingFactor == 8 && Nemotron3Config::melFeatures == 128);
    static_assert(Nemotron3Config::sampleRate == 16000 && Nemotron3Config::upsampleFactor == 8);
    static_assert(Nemotron3Config::maxIndex == 99999);
    EXPECT_FLOAT_EQ(Nemotron3Config::outputFrameSeconds(), 0.01f);

    struct Row {
        Nemotron3Config config;
        std::int64_t enc, mel, packed;
    };
    // The mel count is enc * 8, and packed is the chunk with its context plus queue plus cache.
    // For fast: 9 + 4 = 13 encoder frames, 13 * 8 = 104 mel frames, and 13 + 40 + 264 = 317 packed
    // frames.
    for (const auto& [config, enc, mel, packed] : {Row{Nemotron3Config::fast(), 13, 104, 317}, Row{Nemotron3Config::low(), 13, 104, 541},
                                                   Row{Nemotron3Config::offline(), 380, 3040, 684}}) {
        SCOPED_TRACE(config.modelFileName);
        EXPECT_EQ(config.chunkEncFrames(), enc);
        EXPECT_EQ(config.chunkMelFrames(), mel);
        EXPECT_EQ(config.packedFrames(), packed);
    }
    // A left context counts in the chunk and the packed sequence, not in the latency.
    const Nemotron3Config custom(5, 2, 3, 10, 20, 4, "x.mlmodelc", false);
    // Here 2 left + 5 core + 3 right = 10, and 10 + 10 queue + 20 cache = 40. The latency counts
    // only core and right context: 8 * 0.08 = 0.64.
    EXPECT_EQ(custom.chunkEncFrames(), 10);
    EXPECT_EQ(custom.packedFrames(), 40);
    EXPECT_DOUBLE_EQ(custom.latencySeconds(), 0.64);
    // Presets are copies: changing one leaves the next untouched.
    auto changed = Nemotron3Config::fast();
    changed.chunkLen = 1;
    EXPECT_EQ(Nemotron3Config::fast().chunkLen, 9);
}

TEST(Nemotron3Config, Int8SuffixRewritesTheFileNameRecursively) {
    const auto fast = Nemotron3Config::preset("fast-int8");
    ASSERT_TRUE(fast.has_value());
    // Starting from the plain preset and changing only the file name shows that the suffix alters
    // no other field.
    auto expected = Nemotron3Config::fast();
    expected.modelFileName = "Nemotron3Diarizer_fast_int8.mlmodelc";
    EXPECT_EQ(*fast, expected);

    // One suffix is taken off per step and "_int8" is put before the extension on the way back, so
    // two suffixes give two insertions.
    EXPECT_EQ(Nemotron3Config::preset("fast-int8-int8")->modelFileName, "Nemotron3Diarizer_fast_int8_int8.mlmodelc");
    const auto split = Nemotron3Config::preset("c128-split-int8");
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->modelFileName, "Nemotron3Diarizer_c128_split_int8.mlmodelc");
    EXPECT_TRUE(split->splitGraph);
    EXPECT_EQ(split->chunkLen, 128);
    EXPECT_EQ(Nemotron3Config::preset("fast32-split-w8a8-int8")->modelFileName, "Nemotron3Diarizer_s32_split_w8a8_int8.mlmodelc");

    // Lookup is exact in case and spacing, and accessor spellings such as "ultraLow" are not
    // preset names. A suffix on an unknown or empty base fails like the base itself, and "int8"
    // without its dash is no suffix.
    for (const char* name : {"Fast", "ultraLow", "veryLow", "nope-int8", "-int8", "", "fast ", "fast-INT8", "int8"}) {
        EXPECT_FALSE(Nemotron3Config::preset(name).has_value()) << name;
    }
}

TEST(Nemotron3Config, FreshStateIsZeroFilledAtFullCapacity) {
    struct Row {
        Nemotron3Config config;
        std::size_t cache, cachePreds, fifo, fifoPreds;
    };
    for (const auto& [config, cache, cachePreds, fifo, fifoPreds] :
         {Row{Nemotron3Config::fast(), 264 * 512, 264 * 8, 40 * 512, 40 * 8}, Row{Nemotron3Config::offline(), 135168, 2112, 20480, 320},
          Row{Nemotron3Config::low(), 135168, 2112, 135168, 2112}}) {
        // Buffers are flat, with 512 values per frame for embeddings and 8 for predictions: 264 *
        // 512 = 135168 and 264 * 8 = 2112.
        const Nemotron3StreamingState state(config);
        EXPECT_EQ(state.spkcache, std::vector<float>(cache, 0.0f));
        EXPECT_EQ(state.spkcachePreds, std::vector<float>(cachePreds, 0.0f));
        EXPECT_EQ(state.fifo, std::vector<float>(fifo, 0.0f));
        EXPECT_EQ(state.fifoPreds, std::vector<float>(fifoPreds, 0.0f));
        // The vectors already have full size, so only these lengths tell how many frames are
        // filled.
        EXPECT_EQ(state.spkcacheLength, 0);
        EXPECT_EQ(state.fifoLength, 0);
        EXPECT_FALSE(state.spkcacheCompressed);
    }
}

TEST(Nemotron3Config, UnusableSizesAreRefusedBeforeAnythingIsAllocated) {
    using Setter = void (*)(Nemotron3Config&);
    // Each entry spoils one field of an otherwise valid preset and gives the text that the error
    // message must contain. Negative, zero and huge values must name the field, while the last
    // entry is refused for the combined size and must say "too large".
    const std::vector<std::pair<const char*, Setter>> bad = {
        {"chunkLen", [](Nemotron3Config& c) { c.chunkLen = 0; }},
        {"chunkLeftContext", [](Nemotron3Config& c) { c.chunkLeftContext = -1; }},
        {"chunkRightContext", [](Nemotron3Config& c) { c.chunkRightContext = -4; }},
        {"fifoLen", [](Nemotron3Config& c) { c.fifoLen = 0; }},
        {"spkcacheLen", [](Nemotron3Config& c) { c.spkcacheLen = -264; }},
        {"spkcacheUpdatePeriod", [](Nemotron3Config& c) { c.spkcacheUpdatePeriod = -1; }},
        {"spkcacheSilFramesPerSpk", [](Nemotron3Config& c) { c.spkcacheSilFramesPerSpk = -1; }},
        {"spkcacheLen", [](Nemotron3Config& c) { c.spkcacheLen = std::int64_t{1} << 40; }},
        {"too large", [](Nemotron3Config& c) { c.fifoLen = 12400; }},  // flattened indices would reach maxIndex
    };
    for (const auto& [field, set] : bad) {
        SCOPED_TRACE(field);
        auto config = Nemotron3Config::fast();
        set(config);
        // A try block is used instead of EXPECT_THROW because both the kind of error and its
        // message are inspected.
        try {
            config.validate();
            ADD_FAILURE() << "accepted";
        } catch (const Nemotron3Error& e) {
            EXPECT_TRUE(std::holds_alternative<Nemotron3Error::InvalidState>(e.kind()));
            EXPECT_NE(std::string(e.what()).find(field), std::string::npos) << e.what();
        }
    }
    // The state checks the two sizes it allocates from.
    for (const std::int64_t frames : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 40}) {
        auto config = Nemotron3Config::fast();
        config.fifoLen = frames;
        EXPECT_THROW(Nemotron3StreamingState{config}, Nemotron3Error);
        // Starts again from a valid preset, so that the second throw can only come from
        // spkcacheLen.
        config = Nemotron3Config::fast();
        config.spkcacheLen = frames;
        EXPECT_THROW(Nemotron3StreamingState{config}, Nemotron3Error);
    }
}

TEST(Nemotron3Config, ErrorDescriptionsArePrefixPlusMessage) {
    // The text is compared character by character, so the prefixes are fixed wording. An empty
    // message leaves the prefix with its trailing colon and space.
    EXPECT_STREQ(Nemotron3Error(Nemotron3Error::InferenceFailed{"Missing chunk_pre_encode_embs output"}).what(),
                 "Nemotron 3 diarization inference failed: Missing chunk_pre_encode_embs output");
    EXPECT_STREQ(Nemotron3Error(Nemotron3Error::ModelLoadFailed{"m"}).what(), "Failed to load Nemotron 3 diarization model: m");
    EXPECT_STREQ(Nemotron3Error(Nemotron3Error::InvalidState{""}).what(), "Invalid Nemotron 3 diarization state: ");
}

}  // namespace Nemotron3ConfigTests
