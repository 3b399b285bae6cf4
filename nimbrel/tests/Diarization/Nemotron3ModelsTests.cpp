/*
 * Loads Nemotron3Models from generated graphs, local folders and a fake hub, then checks its
 * buffers, predictions, float conversion and error messages. The graphs and assets are built once
 * and shared, while tests that alter a model folder work on their own temporary copy. Synthetic
 * tone frames and a hand-filled streaming state go through run or runSplit, and since the
 * generated graphs answer with simple formulas, the expected numbers can be worked out by hand.
 * The load and hub tests go through the same steps from outside, judging them by files on disk,
 * requests seen by the hub and log lines.
 */
#include "nimbrel/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "nimbrel/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/Nemotron3Fixtures.hpp"

#include "platform/Files/Files.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace Nemotron3ModelsTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;
using testsupport::FakeHub;

// D is the width of one embedding frame, S the output slots per predicted frame and MELS the bands
// per mel frame. A bare 8 elsewhere usually means the eight 10 ms frames inside one encoder frame,
// which merely happens to equal S.
constexpr std::size_t D = 512, S = 8, MELS = 128;
// The generated graphs' tone bands (the 3 mel bands nearest 500 Hz and 3000 Hz).
constexpr int kToneBands[2][3] = {{19, 20, 21}, {86, 87, 88}};

// The generated graphs score a slot as sigmoid(embedding - 7), so a loud value of 15 gives
// sigmoid(8), about 0.9997, and silence gives sigmoid(-7), about 0.0009.
float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

std::string fileBytes(const fs::path& path) { return orvanta::platform::files::readFile(path); }

// Gives the raw in-memory bytes of count equal floats, which lets a test write an asset file of an
// exact float count, such as one float too short.
std::string floatBytes(std::size_t count, float value = 0.0f) {
    std::vector<float> values(count, value);
    return std::string(reinterpret_cast<const char*>(values.data()), count * sizeof(float));
}

// Generated once: the fast geometry's monolithic graph (float32 and float16
// outputs), a split graph of the same geometry, the c128 split graph, and assets.
struct Fixtures {
    // Declared first so that it is destroyed last; the paths below all point inside this folder.
    TempDir dir;
    fs::path assets, mono, mono16, split, split128;
    Fixtures() {
        // These numbers give the fast layout the tests rely on: 264 cache frames, 40 FIFO frames
        // and 9 + 0 + 4 = 13 chunk frames, 317 in all.
        const auto fast = testsupport::nemotron3Geometry(9, 0, 4, 40, 264);
        assets = testsupport::makeNemotron3Fixture("assets", dir / "assets");
        // The bundle name has to match the preset's modelFileName, because load looks the model up
        // by that name. The float32 and float16 graphs share the name, so they need separate
        // parent folders.
        mono = testsupport::makeNemotron3Fixture("monolithic", dir / "mono" / "Nemotron3Diarizer_fast.mlmodelc", fast);
        // Works on a copy, because the plain fast geometry is used again for the split graph.
        auto half = fast;
        half.push_back("preds_dtype=float16");
        mono16 = testsupport::makeNemotron3Fixture("monolithic", dir / "mono16" / "Nemotron3Diarizer_fast.mlmodelc", half);
        split = testsupport::makeNemotron3Fixture("split", dir / "split" / "Nemotron3Diarizer_fastsplit.mlmodelc", fast);
        split128 = testsupport::makeNemotron3Fixture("split", dir / "split128" / "Nemotron3Diarizer_c128_split.mlmodelc",
                                                     testsupport::nemotron3Geometry(128, 0, 4, 40, 264));
        // load takes a folder and expects the assets beside the model, so both files go next to
        // each graph. That lets a test pass parent_path() directly.
        for (const auto& folder : {mono, mono16, split, split128}) {
            for (const char* name : {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"})
                fs::copy_file(assets / name, folder.parent_path() / name);
        }
    }
};

// Built on first use and kept until the program ends. The tests share these files, so a test that
// needs to add, remove or damage something must copy them into its own TempDir first.
Fixtures& fixtures() {
    static Fixtures instance;
    return instance;
}

// The flag and the file name have to change together: the flag selects the split path, and the
// name selects the matching graph. The geometry stays that of the fast preset, so chunks and
// states made for either configuration fit both.
Nemotron3Config fastSplit() {
    auto config = Nemotron3Config::fast();
    config.splitGraph = true;
    config.modelFileName = "Nemotron3Diarizer_fastsplit.mlmodelc";
    return config;
}

// A mel frame where speaker s's tone bands sit 16 above the rest (log-mel -16).
void toneFrame(std::span<float> frame, int speaker) {
    // The mean of such a frame is -16 * 125 / 128 = -15.625. The tone bands at 0 therefore stand
    // 15.625 above it, which is kToneContrast, and the other speaker's bands stand 0.375 below it.
    std::fill(frame.begin(), frame.end(), -16.0f);
    for (int b : kToneBands[speaker]) frame[static_cast<std::size_t>(b)] = 0.0f;
}

// Value of the graphs' frame embedding for one speaker of such a frame.
constexpr float kToneContrast = 16.0f - 3.0f * 16.0f / 128.0f;

// A state with 3 cache frames (speaker 0 loud) and 2 FIFO frames (speaker 1 loud).
Nemotron3StreamingState sampleState(const Nemotron3Config& config) {
    // Only the occupied frames are written; the two lengths tell the model how much of each buffer
    // counts.
    Nemotron3StreamingState state(config);
    state.spkcacheLength = 3;
    state.fifoLength = 2;
    // The first 16 values of an embedding interleave the two speakers over the eight 10 ms frames:
    // slot 2k is speaker 0 in frame k and slot 2k + 1 is speaker 1. Filling k = 0 to 7 makes the
    // speaker loud for the whole encoder frame.
    for (std::size_t f = 0; f < 3; ++f)
        for (std::size_t k = 0; k < 8; ++k) state.spkcache[f * D + 2 * k] = 15.0f;
    for (std::size_t f = 0; f < 2; ++f)
        for (std::size_t k = 0; k < 8; ++k) state.fifo[f * D + 2 * k + 1] = 15.0f;
    return state;
}

// Returns a buffer of the full chunk size whatever validFrames is, and validFrames must not exceed
// the chunk's mel frames. The frames after it stay at 0 in every band; a flat frame has no
// contrast to its own mean, so it reads as silence. With 100 valid frames of 104, the last four
// are such padding.
std::vector<float> speakerZeroChunk(const Nemotron3Config& config, std::int64_t validFrames) {
    std::vector<float> chunk(static_cast<std::size_t>(config.chunkMelFrames()) * MELS, 0.0f);
    for (std::int64_t f = 0; f < validFrames; ++f) toneFrame(std::span(chunk).subspan(static_cast<std::size_t>(f) * MELS, MELS), 0);
    return chunk;
}

TEST(Nemotron3ModelsRecord, BuffersFollowTheConfigurationAndTheDeclaredTypes) {
    auto& fx = fixtures();
    const auto config = Nemotron3Config::fast();
    const auto models = Nemotron3Models::load(config, fx.mono.parent_path());
    // 104 mel frames are 13 encoder frames of 8 mel frames each.
    EXPECT_EQ(models.chunkArray.shape(), (std::vector<std::int64_t>{1, 104, 128}));
    EXPECT_EQ(models.spkcacheArray.shape(), (std::vector<std::int64_t>{1, 264, 512}));
    EXPECT_EQ(models.fifoArray.shape(), (std::vector<std::int64_t>{1, 40, 512}));
    EXPECT_EQ(models.chunkLengthArray.dataType(), ml::MLMultiArrayDataType::int32);
    EXPECT_EQ(models.predsBacking.shape(), (std::vector<std::int64_t>{1, 317, 8}));
    // The high-resolution output has eight rows per packed frame: 317 * 8 = 2536.
    EXPECT_EQ(models.hiresBacking.shape(), (std::vector<std::int64_t>{1, 2536, 8}));
    ASSERT_TRUE(models.embsBacking);
    EXPECT_EQ(models.embsBacking->shape(), (std::vector<std::int64_t>{1, 13, 512}));
    EXPECT_FALSE(models.packedArray);
    EXPECT_FALSE(models.preEncodeProjection) << "a monolithic graph needs no projection";
    EXPECT_EQ(models.predsBacking.dataType(), ml::MLMultiArrayDataType::float32);
    // Checks that the buffer starts on a 64-byte boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(models.spkcacheArray.dataPointer()) % 64, 0u);
    // One backing for each output of the monolithic graph: predictions, high-resolution
    // predictions and chunk embeddings.
    EXPECT_EQ(models.predictionOptions->outputBackings.size(), 3u);

    const auto half = Nemotron3Models::load(config, fx.mono16.parent_path());
    EXPECT_EQ(half.predsBacking.dataType(), ml::MLMultiArrayDataType::float16);
    EXPECT_EQ(half.hiresBacking.dataType(), ml::MLMultiArrayDataType::float16);
    // The fixture option changes the type of the prediction outputs alone, so this shows that each
    // buffer follows its own output's declared type and not one type for the whole model.
    EXPECT_EQ(half.embsBacking->dataType(), ml::MLMultiArrayDataType::float32);

    const auto split = Nemotron3Models::load(fastSplit(), fx.split.parent_path());
    // These arrays are optional because they exist just for the split path, where the chunk is
    // projected and packed outside the graph.
    ASSERT_TRUE(split.packedArray && split.attnBiasArray && split.outputMaskArray && split.preEncodeProjection);
    EXPECT_EQ(split.packedArray->shape(), (std::vector<std::int64_t>{1, 317, 512}));
    EXPECT_EQ(split.attnBiasArray->shape(), (std::vector<std::int64_t>{1, 1, 1, 317}));
    EXPECT_EQ(split.outputMaskArray->shape(), (std::vector<std::int64_t>{1, 317, 1}));
    // A split graph has no embedding output, as the embeddings are already computed before it
    // runs. That leaves two backings.
    EXPECT_FALSE(split.embsBacking);
    EXPECT_EQ(split.predictionOptions->outputBackings.size(), 2u);

    // Copies share the buffers; withOwnBuffers shares only the loaded model.
    const auto copy = models;
    EXPECT_EQ(copy.chunkArray.dataPointer(), models.chunkArray.dataPointer());
    const auto own = models.withOwnBuffers(config);
    EXPECT_NE(own.chunkArray.dataPointer(), models.chunkArray.dataPointer());
    // The options hold the output buffers. If both records shared one options object, predictions
    // of one would land in the arrays of the other, even with separate inputs.
    EXPECT_NE(own.predictionOptions, models.predictionOptions);
}

// Puts a different speaker in the cache than in the FIFO, so a wrong packing order shows up as
// swapped loud and quiet slots. Running the same checks on the float16 graph also covers the
// conversion back to float.
TEST(Nemotron3ModelsRun, PacksCacheFifoAndChunkAndReadsThePredictionsBack) {
    auto& fx = fixtures();
    const auto config = Nemotron3Config::fast();
    for (const auto& folder : {fx.mono, fx.mono16}) {
        SCOPED_TRACE(folder.string());
        const auto models = Nemotron3Models::load(config, folder.parent_path());
        const auto state = sampleState(config);
        const auto out = models.run(speakerZeroChunk(config, 100), 100, state, config);
        // Half-precision values just below 1 are about 0.0005 apart, so the float16 graph cannot
        // meet the float32 tolerance.
        const float tolerance = folder == fx.mono ? 1e-5f : 2e-3f;
        ASSERT_EQ(out.predictions.size(), 317 * S);
        ASSERT_EQ(out.highResPredictions.size(), 317 * 8 * S);
        ASSERT_EQ(out.chunkEmbeddings.size(), 13 * D);
        // 100 mel frames fill 12.5 encoder frames, which counts as 13.
        EXPECT_EQ(out.chunkLength, 13);
        const float loud = sigmoid(15.0f - 7.0f), quiet = sigmoid(-7.0f);
        // Slot 7 reports how much of the packed sequence is in use: 0.4 * 18 / 317 is about
        // 0.0227. A wrong length for the cache, FIFO or chunk would change it.
        const float fullness = 0.4f * 18.0f / 317.0f;  // 3 cache + 2 FIFO + 13 chunk frames
        const auto pred = [&](std::size_t frame, std::size_t slot) { return out.predictions[frame * S + slot]; };
        // Cache frames first, then the FIFO's, then the chunk's; nothing after frame 18.
        for (std::size_t f = 0; f < 3; ++f) {
            EXPECT_NEAR(pred(f, 0), loud, tolerance);
            EXPECT_NEAR(pred(f, 1), quiet, tolerance);
        }
        for (std::size_t f = 3; f < 5; ++f) {
            EXPECT_NEAR(pred(f, 0), quiet, tolerance);
            EXPECT_NEAR(pred(f, 1), loud, tolerance);
        }
        // Frame 5 is the first chunk frame, after 3 cache and 2 FIFO frames. Its score comes from
        // the mel tone, so it uses kToneContrast and not the 15 written into the state.
        EXPECT_NEAR(pred(5, 0), sigmoid(kToneContrast - 7.0f), tolerance);
        EXPECT_NEAR(pred(5, 7), fullness, tolerance);
        EXPECT_NEAR(pred(5, 3), 0.0f, tolerance);
        // Frames 0 to 17 are in use, so 18 is the first one past the end and must be exactly zero,
        // not merely quiet.
        EXPECT_EQ(pred(18, 0), 0.0f);
        EXPECT_EQ(pred(18, 7), 0.0f);
        // Frame 17 holds mel frames 96..103: four of speaker 0, four of padding (silence).
        EXPECT_NEAR(out.highResPredictions[(17 * 8 + 3) * S], sigmoid(kToneContrast - 7.0f), tolerance);
        EXPECT_NEAR(out.highResPredictions[(17 * 8 + 4) * S], quiet, tolerance);
        // The chunk's own embeddings come back in full.
        EXPECT_NEAR(out.chunkEmbeddings[0], kToneContrast, 1e-4f);
        // Slot 1 is speaker 1 in the first 10 ms frame. Its bands lie at the floor, 0.375 below
        // the frame's mean.
        EXPECT_NEAR(out.chunkEmbeddings[1], -3.0f * 16.0f / 128.0f, 1e-4f);
        // Slot 14 of encoder frame 12 is speaker 0 in 10 ms frame 7, which is mel frame 12 * 8 + 7
        // = 103 and so belongs to the padding.
        EXPECT_NEAR(out.chunkEmbeddings[12 * D + 14], 0.0f, 1e-5f) << "padding projects to silence";
        EXPECT_GE(out.predictSeconds, 0.0);
    }
}

TEST(Nemotron3ModelsRun, ChunkLengthRoundsUpToEncoderFrames) {
    auto& fx = fixtures();
    const auto config = Nemotron3Config::fast();
    const auto models = Nemotron3Models::load(config, fx.mono.parent_path());
    const auto split = Nemotron3Models::load(fastSplit(), fx.split.parent_path());
    const Nemotron3StreamingState empty(config);
    struct Case { std::int64_t melFrames, encoderFrames; };
    // Covers both sides of a frame boundary: 8 mel frames are exactly one encoder frame, while 9
    // need a second one. Zero is a valid length and gives an empty chunk.
    for (const auto c : {Case{100, 13}, Case{104, 13}, Case{1, 1}, Case{8, 1}, Case{9, 2}, Case{0, 0}}) {
        SCOPED_TRACE(c.melFrames);
        const auto chunk = speakerZeroChunk(config, c.melFrames);
        EXPECT_EQ(models.run(chunk, c.melFrames, empty, config).chunkLength, c.encoderFrames);
        const auto out = split.runSplit(chunk, c.melFrames, empty, fastSplit());
        EXPECT_EQ(out.chunkLength, c.encoderFrames);
        // The valid frames are the first encoderFrames of the packed sequence.
        const float fullness = 0.4f * static_cast<float>(c.encoderFrames) / 317.0f;
        // Slot 7 of the first packed frame shows the count the graph really saw. With an empty
        // state and 13 frames it is 0.4 * 13 / 317, about 0.0164.
        EXPECT_NEAR(out.predictions[7], c.encoderFrames > 0 ? fullness : 0.0f, 1e-6f);
    }
    // Lengths a 32-bit length input cannot hold, or beyond the chunk, are refused.
    for (const std::int64_t bad : {std::int64_t{-1}, std::int64_t{105}, std::int64_t{1} << 40}) {
        EXPECT_THROW((void)models.run(speakerZeroChunk(config, 0), bad, empty, config), Nemotron3Error);
    }
}

TEST(Nemotron3ModelsRun, SplitGraphGivesTheMonolithicResult) {
    auto& fx = fixtures();
    const auto config = Nemotron3Config::fast();
    const auto mono = Nemotron3Models::load(config, fx.mono.parent_path());
    const auto split = Nemotron3Models::load(fastSplit(), fx.split.parent_path());
    const auto state = sampleState(config);
    // 61 mel frames round up to 8 encoder frames, the last of them partly padding.
    auto chunk = speakerZeroChunk(config, 61);
    // Switches to speaker 1 for mel frames 30 to 49. Neither edge falls on a multiple of 8, so
    // encoder frames 3 and 6 hold both speakers and the order of the 10 ms slots matters in the
    // comparison.
    for (std::size_t f = 30; f < 50; ++f) toneFrame(std::span(chunk).subspan(f * MELS, MELS), 1);
    const auto a = mono.run(chunk, 61, state, config);
    const auto b = split.runSplit(chunk, 61, state, fastSplit());
    EXPECT_EQ(b.chunkLength, a.chunkLength);
    ASSERT_EQ(a.chunkEmbeddings.size(), b.chunkEmbeddings.size());
    for (std::size_t i = 0; i < a.chunkEmbeddings.size(); ++i) ASSERT_NEAR(a.chunkEmbeddings[i], b.chunkEmbeddings[i], 1e-4f) << i;
    // Comparison stops at the 13 frames in use; what the two graphs give beyond them is not
    // required to agree.
    const std::size_t valid = (3 + 2 + 8) * S;  // the frames the updater reads
    for (std::size_t i = 0; i < valid; ++i) ASSERT_NEAR(a.predictions[i], b.predictions[i], 1e-5f) << i;
    for (std::size_t i = 0; i < valid * 8; ++i) ASSERT_NEAR(a.highResPredictions[i], b.highResPredictions[i], 1e-5f) << i;

    // The split inputs: cache, FIFO and chunk frames back to back, then zeros; bias and mask mark them.
    const auto* packed = split.packedArray->data<float>();
    EXPECT_EQ(packed[0], 15.0f);
    EXPECT_EQ(packed[3 * D + 1], 15.0f);
    // The chunk starts at packed frame 3 + 2 = 5 and fills 8 frames, which makes 13 the first zero
    // frame.
    EXPECT_NEAR(packed[5 * D], kToneContrast, 1e-4f);
    EXPECT_EQ(packed[13 * D], 0.0f);
}

TEST(Nemotron3ModelsRun, SplitAttentionBiasAndMaskCoverThePackedFrames) {
    auto& fx = fixtures();
    const auto config = *Nemotron3Config::preset("c128-split");
    const auto models = Nemotron3Models::load(config, fx.split128.parent_path());
    // 264 cache, 40 FIFO and 128 + 0 + 4 chunk frames.
    ASSERT_EQ(config.packedFrames(), 436);
    // The chunk is all zeros, yet its frames must still be marked valid: bias and mask depend on
    // the lengths, not on what the frames contain.
    std::vector<float> chunk(static_cast<std::size_t>(config.chunkMelFrames()) * MELS, 0.0f);
    (void)models.runSplit(chunk, 80, Nemotron3StreamingState(config), config);  // 10 encoder frames
    for (std::int64_t p = 0; p < 436; ++p) {
        // A bias of 0 leaves a frame open to attention, while -30000 added before a softmax brings
        // its weight to practically nothing. The mask then clears the same frames in the output.
        ASSERT_EQ(models.attnBiasArray->value(p), p < 10 ? 0.0 : -30000.0) << p;
        ASSERT_EQ(models.outputMaskArray->value(p), p < 10 ? 1.0 : 0.0) << p;
    }
    // A monolithic record cannot run the split path.
    const auto mono = Nemotron3Models::load(Nemotron3Config::fast(), fx.mono.parent_path());
    try {
        (void)mono.runSplit(chunk, 8, Nemotron3StreamingState(Nemotron3Config::fast()), Nemotron3Config::fast());
        ADD_FAILURE();
    } catch (const Nemotron3Error& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid Nemotron 3 diarization state: runSplit called on a non-split configuration");
    }
}

// Reads arrays whose memory layout differs from their logical order. Strides count elements, not
// bytes.
TEST(Nemotron3ModelsFloats, ReadsAnyLayoutInRowMajorOrder) {
    // [1, 5, 8] with rows 16 apart: the padding is dropped.
    std::vector<float> padded(5 * 16);
    // The filler of -99 would show up in the result if the copy ran through the row padding.
    for (std::size_t r = 0; r < 5; ++r)
        for (std::size_t c = 0; c < 16; ++c) padded[r * 16 + c] = c < 8 ? static_cast<float>(r * 8 + c) : -99.0f;
    const ml::MLMultiArray rows(padded.data(), {1, 5, 8}, ml::MLMultiArrayDataType::float32, {80, 16, 1}, {});
    std::vector<float> expected(40);
    for (std::size_t i = 0; i < 40; ++i) expected[i] = static_cast<float>(i);
    EXPECT_EQ(Nemotron3Models::floats(rows), expected);

    // The same in half precision.
    std::vector<ml::Float16> half(padded.size());
    orvanta::platform::signal::convertToFloat16(padded, half);
    const ml::MLMultiArray halfRows(half.data(), {1, 5, 8}, ml::MLMultiArrayDataType::float16, {80, 16, 1}, {});
    // Whole numbers up to 39 are exact in half precision, so exact equality is fair here too.
    EXPECT_EQ(Nemotron3Models::floats(halfRows), expected);

    // Outer dimensions above 1: a dense block, or element by element when padded.
    std::vector<float> block(24);
    for (std::size_t i = 0; i < 24; ++i) block[i] = static_cast<float>(i);
    const ml::MLMultiArray dense(block.data(), {2, 3, 4}, ml::MLMultiArrayDataType::float32, {12, 4, 1}, {});
    EXPECT_EQ(Nemotron3Models::floats(dense), block);
    // Each row of 4 takes 8 places, and the filler is -1. The last element, at (1, 2, 3), lies at
    // 24 + 16 + 3 = 43 and holds 23.
    std::vector<float> gappy(2 * 3 * 8, -1.0f);
    for (std::size_t a = 0; a < 2; ++a)
        for (std::size_t b = 0; b < 3; ++b)
            for (std::size_t c = 0; c < 4; ++c) gappy[a * 24 + b * 8 + c] = static_cast<float>(a * 12 + b * 4 + c);
    const ml::MLMultiArray strided(gappy.data(), {2, 3, 4}, ml::MLMultiArrayDataType::float32, {24, 8, 1}, {});
    EXPECT_EQ(Nemotron3Models::floats(strided), block);

    // A last stride other than 1 (a transposed view), and integers.
    const ml::MLMultiArray transposed(block.data(), {4, 6}, ml::MLMultiArrayDataType::float32, {1, 4}, {});
    const auto t = Nemotron3Models::floats(transposed);
    ASSERT_EQ(t.size(), 24u);
    EXPECT_EQ(t[1], 4.0f);
    EXPECT_EQ(t[6], 1.0f);
    std::vector<std::int32_t> ints{3, -2, 7};
    const ml::MLMultiArray integers(ints.data(), {1, 3}, ml::MLMultiArrayDataType::int32, {3, 1}, {});
    EXPECT_EQ(Nemotron3Models::floats(integers), (std::vector<float>{3, -2, 7}));
    // An empty shape stands for a single value, not for an empty array.
    const ml::MLMultiArray scalar(ints.data(), {}, ml::MLMultiArrayDataType::int32, {}, {});
    EXPECT_EQ(Nemotron3Models::floats(scalar), (std::vector<float>{3}));
}

// Turns the outcome of a load into text that can be compared: the message of a ModelLoadFailed
// error, the message marked as another case for a different Nemotron3Error, or "loaded". An error
// of the right wording but the wrong kind therefore still fails the test.
std::string loadFailure(const Nemotron3Config& config, const fs::path& folder) {
    try {
        (void)Nemotron3Models::load(config, folder);
    } catch (const Nemotron3Error& e) {
        if (std::holds_alternative<Nemotron3Error::ModelLoadFailed>(e.kind())) return e.what();
        return std::string("other case: ") + e.what();
    }
    return "loaded";
}

TEST(Nemotron3ModelsLoad, AssetsAreCheckedAndMissingFilesNamed) {
    auto& fx = fixtures();
    TempDir folder;
    const auto config = Nemotron3Config::fast();
    const std::string prefix = "Failed to load Nemotron 3 diarization model: ";
    // With an empty folder the model is what gets reported; the assets are named once a model is
    // found.
    EXPECT_EQ(loadFailure(config, folder.path()),
              prefix + "Neither Nemotron3Diarizer_fast.mlmodelc nor its .mlpackage found at " + folder.path().string());

    fs::copy(fx.mono, folder / "Nemotron3Diarizer_fast.mlmodelc");
    EXPECT_EQ(loadFailure(config, folder.path()), prefix + "Missing learnable_sil_emb.bin in " + folder.path().string());
    struct Case { std::size_t bytes; std::string result; };
    // The size is counted in whole floats: 2050 bytes are 512 floats with two bytes left over,
    // which are ignored, while 2044 bytes are 511 floats and are refused.
    for (const auto& c : {Case{2050, "loaded"}, Case{2048, "loaded"},
                          Case{2044, prefix + "learnable_sil_emb.bin has 511 floats, expected 512"},
                          Case{0, prefix + "learnable_sil_emb.bin has 0 floats, expected 512"}}) {
        writeFile(folder / "learnable_sil_emb.bin", std::string(c.bytes, '\0'));
        EXPECT_EQ(loadFailure(config, folder.path()), c.result) << c.bytes;
    }

    // Split graphs need the projection at its exact size; monolithic ones never read it.
    writeFile(folder / "learnable_sil_emb.bin", fileBytes(fx.assets / "learnable_sil_emb.bin"));
    fs::copy(fx.split, folder / "Nemotron3Diarizer_fastsplit.mlmodelc");
    const std::string needProjection =
        prefix + "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + folder.path().string();
    EXPECT_EQ(loadFailure(fastSplit(), folder.path()), needProjection);
    // One float short gives the same message as having no file at all.
    writeFile(folder / "pre_encode_proj_t.bin", floatBytes(1024 * 512 - 1));
    EXPECT_EQ(loadFailure(fastSplit(), folder.path()), needProjection);
    // The same short projection file does not disturb a monolithic load.
    EXPECT_EQ(loadFailure(config, folder.path()), "loaded");
    writeFile(folder / "pre_encode_proj_t.bin", fileBytes(fx.assets / "pre_encode_proj_t.bin"));
    const auto split = Nemotron3Models::load(fastSplit(), folder.path());
    EXPECT_EQ(split.preEncodeProjection->size(), 1024u * 512u);
    EXPECT_EQ(split.silenceEmbedding.size(), 512u);
    EXPECT_NEAR(split.silenceEmbedding[100], 0.1f, 1e-6f);

    // A model file name is one plain path component.
    auto escaping = config;
    // The name points out of the folder, and must be refused for its form before it is used to
    // look for a model.
    escaping.modelFileName = "../Nemotron3Diarizer_fast.mlmodelc";
    EXPECT_NE(loadFailure(escaping, folder.path()).find("is not a plain file name"), std::string::npos);
}

TEST(Nemotron3ModelsLoad, APackageIsCompiledWhenNoCompiledModelIsThere) {
    auto& fx = fixtures();
    TempDir folder;
    const auto config = Nemotron3Config::fast();
    // The generated graph is copied under the package name, so load finds no compiled bundle and
    // has to take the compile path.
    fs::copy(fx.mono, folder / "Nemotron3Diarizer_fast.mlpackage");
    fs::copy_file(fx.assets / "learnable_sil_emb.bin", folder / "learnable_sil_emb.bin");
    const auto models = Nemotron3Models::load(config, folder.path());
    const auto out = models.run(speakerZeroChunk(config, 104), 104, Nemotron3StreamingState(config), config);
    EXPECT_NEAR(out.predictions[0], sigmoid(kToneContrast - 7.0f), 1e-5f);
    EXPECT_FALSE(fs::exists(folder / "Nemotron3Diarizer_fast.mlmodelc")) << "the compiled copy is not kept beside it";
}

// A graph that refuses output buffers and counts its predictions; without
// buffers it gives predictions and, unless told otherwise, embeddings.
struct BackingRefuser {
    int calls = 0;
    bool giveEmbeddings = true;
    // The returned model captures this, so the BackingRefuser must stay in place and outlive it.
    // In return, a test can change giveEmbeddings after the model is registered and the next
    // prediction obeys. The configuration is captured by value.
    ml::FakeModel model(const Nemotron3Config& config) {
        ml::FakeModel m;
        for (const auto& [name, shape] : std::vector<std::pair<std::string, std::vector<std::int64_t>>>{
                 {"speaker_preds", {1, config.packedFrames(), 8}},
                 {"speaker_preds_10ms", {1, config.packedFrames() * 8, 8}},
                 {"chunk_pre_encode_embs", {1, config.chunkEncFrames(), 512}}}) {
            // The outputs are declared like those of a real monolithic graph, so load prepares
            // three backings and the first prediction has something to refuse.
            m.description.outputDescriptionsByName[name] = {name, ml::MLFeatureType::multiArray, false,
                                                            ml::MLMultiArrayConstraint{shape, ml::MLMultiArrayDataType::float32}};
        }
        m.predictWithOptions = [this, config](const ml::MLFeatureProvider&, ml::MLState*, const ml::MLPredictionOptions& options) {
            // Counted before the refusal, so a rejected attempt and its retry make two calls.
            ++calls;
            if (!options.outputBackings.empty()) throw ml::MLModelError(ml::MLModelError::Code::parameters, "no backings here");
            ml::MLDictionaryFeatureProvider out;
            ml::MLMultiArray preds({1, config.packedFrames(), 8}, ml::MLMultiArrayDataType::float32);
            // A value to recognise in the first slot, proving that the result came from the
            // retry's own output arrays.
            preds.setValue(0, 0.75);
            out.set("speaker_preds", ml::MLFeatureValue(preds));
            out.set("speaker_preds_10ms",
                    ml::MLFeatureValue(ml::MLMultiArray({1, config.packedFrames() * 8, 8}, ml::MLMultiArrayDataType::float32)));
            if (giveEmbeddings)
                out.set("chunk_pre_encode_embs",
                        ml::MLFeatureValue(ml::MLMultiArray({1, config.chunkEncFrames(), 512}, ml::MLMultiArrayDataType::float32)));
            return out;
        };
        return m;
    }
};

TEST(Nemotron3ModelsPredict, RejectedBuffersAreDroppedForGoodAfterOneRetry) {
    auto& fx = fixtures();
    const auto config = Nemotron3Config::fast();
    // Declared before the registration and the loaded models, so it is destroyed after them and
    // their pointer to it stays valid.
    BackingRefuser refuser;
    auto registration = ml::FakeModelBackend::registerModel("Nemotron3Diarizer_fast.mlmodelc", refuser.model(config));
    TempDir folder;
    // The file content is no graph; it gives load a model bundle to find, and the registered fake
    // does the predicting.
    writeFile(folder / "Nemotron3Diarizer_fast.mlmodelc" / "model.onnx", "fake");
    fs::copy_file(fx.assets / "learnable_sil_emb.bin", folder / "learnable_sil_emb.bin");
    auto log = std::make_shared<testsupport::CapturedLog>();
    AppLogger::setSystemLog(log);
    const auto models = Nemotron3Models::load(config, folder.path());
    // Copied before the first run, so the copy can learn of the rejection only through the shared
    // prediction options.
    const auto copy = models;
    const Nemotron3StreamingState state(config);
    const auto chunk = speakerZeroChunk(config, 104);

    const auto first = models.run(chunk, 104, state, config);
    // One refused call and one retry without backings.
    EXPECT_EQ(refuser.calls, 2);
    EXPECT_EQ(first.predictions[0], 0.75f);
    // The warning appears once, at the moment the buffers are given up.
    EXPECT_EQ(log->count("Output backings rejected (no backings here); retrying without them"), 1u);
    (void)copy.run(chunk, 104, state, config);
    EXPECT_EQ(refuser.calls, 3) << "a copy shares the options and runs without buffers at once";

    // Without buffers a missing embedding output has nowhere to come from.
    refuser.giveEmbeddings = false;
    try {
        (void)models.run(chunk, 104, state, config);
        ADD_FAILURE();
    } catch (const Nemotron3Error& e) {
        EXPECT_EQ(std::string(e.what()), "Nemotron 3 diarization inference failed: Missing chunk_pre_encode_embs output");
    }
    // The system log is shared by the whole process, so the capture must not stay in place for
    // later tests.
    AppLogger::setSystemLog(nullptr);
}

// The hub's copy of the repository, with the files the fast and split presets need.
struct HubRepository {
    // Has to come before registry, whose initialiser asks this hub for its address; members are
    // initialised in the order they are declared.
    FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    static constexpr const char* repo = "Halvena/nemotron-3-diarization-coreml";
    HubRepository() {
        auto& fx = fixtures();
        hub.add(repo, "main", "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc/model.onnx", FakeHub::text(fileBytes(fx.mono / "model.onnx")));
        // The other preset's model and the README are bait: a download that takes the whole
        // repository would bring them into the cache.
        hub.add(repo, "main", "monolithic/v2/Nemotron3Diarizer_low.mlmodelc/model.onnx", FakeHub::text("another preset"));
        hub.add(repo, "main", "split/Nemotron3Diarizer_fastsplit.mlmodelc/model.onnx", FakeHub::text(fileBytes(fx.split / "model.onnx")));
        for (const char* name : {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"})
            hub.add(repo, "main", name, FakeHub::text(fileBytes(fx.assets / name)));
        hub.add(repo, "main", "README.md", FakeHub::text("not needed"));
    }
    std::size_t fetchesOf(const std::string& suffix) {
        // Listing requests have /tree/ in their path and can end in the same name, so they are
        // left out and only downloads of the file itself are counted.
        return hub.countRequests([&](const FakeHub::Seen& s) { return s.path.ends_with(suffix) && s.path.find("/tree/") == std::string::npos; });
    }
};

TEST(Nemotron3ModelsHub, FetchesTheModelAndAssetsOnceAndMarksTheCache) {
    HubRepository remote;
    TempDir cache;
    const auto config = Nemotron3Config::fast();
    const auto folder = cache / "nemotron-3-diarization";

    const auto models = Nemotron3Models::loadFromHub(config, cache.path());
    EXPECT_TRUE(fs::exists(folder / "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc/model.onnx"));
    EXPECT_TRUE(fs::exists(folder / "learnable_sil_emb.bin"));
    EXPECT_FALSE(fs::exists(folder / "pre_encode_proj_t.bin")) << "a monolithic graph does not need it";
    EXPECT_FALSE(fs::exists(folder / "monolithic/v2/Nemotron3Diarizer_low.mlmodelc")) << "only the preset's model";
    EXPECT_FALSE(fs::exists(folder / "README.md"));
    // The marker records which release the cache holds. Later loads compare it to decide whether
    // the folder can be kept.
    EXPECT_EQ(fileBytes(folder / ".nimbrel-nemotron3-weights"), "ga-2026-09-23\n");
    EXPECT_GT(models.compilationDuration, 0.0);
    const auto out = models.run(speakerZeroChunk(config, 104), 104, Nemotron3StreamingState(config), config);
    EXPECT_NEAR(out.predictions[0], sigmoid(kToneContrast - 7.0f), 1e-5f);

    // Everything present: no request at all, even with spaces after the version.
    remote.hub.clearRequests();
    writeFile(folder / ".nimbrel-nemotron3-weights", "ga-2026-09-23   \n");
    (void)Nemotron3Models::loadFromHub(config, cache.path());
    EXPECT_TRUE(remote.hub.requests().empty());

    // A model folder without its graph is fetched again; the assets are not.
    fs::remove(folder / "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc/model.onnx");
    // Leaves the bundle folder in place and not empty, as after a broken download. Its mere
    // existence must not count as a complete model.
    writeFile(folder / "monolithic/v2/Nemotron3Diarizer_fast.mlmodelc/weights.bin", "partial");
    (void)Nemotron3Models::loadFromHub(config, cache.path());
    EXPECT_EQ(remote.fetchesOf("Nemotron3Diarizer_fast.mlmodelc/model.onnx"), 1u);
    EXPECT_EQ(remote.fetchesOf("learnable_sil_emb.bin"), 0u);

    // The split preset adds its model and the projection, nothing else.
    remote.hub.clearRequests();
    // Uses the cache that the monolithic preset filled, so the silence embedding is already there
    // and is not fetched a second time.
    const auto split = Nemotron3Models::loadFromHub(fastSplit(), cache.path());
    EXPECT_EQ(remote.fetchesOf("pre_encode_proj_t.bin"), 1u);
    EXPECT_EQ(remote.fetchesOf("learnable_sil_emb.bin"), 0u);
    EXPECT_TRUE(split.preEncodeProjection);
}

// Runs the same check for a marker of another release, an empty marker and no marker at all. In
// each case a good cache is first filled by a normal load and then altered.
TEST(Nemotron3ModelsHub, AStaleOrUnmarkedCacheIsReplaced) {
    HubRepository remote;
    const auto config = Nemotron3Config::fast();
    for (const std::optional<std::string>& marker : {std::optional<std::string>("ga-2025-01-01\n"), std::optional<std::string>(""),
                                                    std::optional<std::string>()}) {
        TempDir cache;
        const auto folder = cache / "nemotron-3-diarization";
        (void)Nemotron3Models::loadFromHub(config, cache.path());
        // Nothing in the new release would overwrite this file, so it disappears only if the old
        // folder is really cleared.
        writeFile(folder / "leftover-from-old-release.bin", "old");
        if (marker) writeFile(folder / ".nimbrel-nemotron3-weights", *marker);
        else fs::remove(folder / ".nimbrel-nemotron3-weights");
        // Installed after the first load, so the captured lines come from the replacing load.
        auto log = std::make_shared<testsupport::CapturedLog>();
        AppLogger::setSystemLog(log);
        remote.hub.clearRequests();
        (void)Nemotron3Models::loadFromHub(config, cache.path());
        AppLogger::setSystemLog(nullptr);
        EXPECT_FALSE(fs::exists(folder / "leftover-from-old-release.bin"));
        EXPECT_EQ(remote.fetchesOf("model.onnx"), 1u);
        // An empty marker leaves the release name in the message blank, while an absent one is
        // reported as an earlier release.
        const std::string from = marker && !marker->empty() ? "ga-2025-01-01" : (marker ? "" : "an earlier release");
        EXPECT_TRUE(log->has("Cached Nemotron 3 models are from " + from + "; replacing with ga-2026-09-23.")) << from;
        EXPECT_EQ(fileBytes(folder / ".nimbrel-nemotron3-weights"), "ga-2026-09-23\n");
    }
}

// Here the folder has no marker and none of the model files, unlike the unmarked cache above,
// which is replaced. Loading must stop with an error before it deletes anything or contacts the
// hub.
TEST(Nemotron3ModelsHub, AFolderThatIsNotOursIsNeverDeleted) {
    HubRepository remote;
    TempDir cache;
    const auto folder = cache / "nemotron-3-diarization";
    writeFile(folder / "thesis.tex", "years of work");
    EXPECT_THROW((void)Nemotron3Models::loadFromHub(Nemotron3Config::fast(), cache.path()), Nemotron3Error);
    EXPECT_EQ(fileBytes(folder / "thesis.tex"), "years of work");
    EXPECT_TRUE(remote.hub.requests().empty());

    // An empty folder is simply used.
    TempDir other;
    fs::create_directories(other / "nemotron-3-diarization");
    EXPECT_NO_THROW((void)Nemotron3Models::loadFromHub(Nemotron3Config::fast(), other.path()));
}

TEST(Nemotron3ModelsHub, DefaultsToThePrivateModelsFolder) {
    HubRepository remote;
    TempDir data;
    // No cache folder is passed to the load below, so the default is taken from XDG_DATA_HOME.
    // Pointing it at a temporary folder keeps the test out of the user's real data.
    ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
    (void)Nemotron3Models::loadFromHub(Nemotron3Config::fast());
    EXPECT_TRUE(fs::exists(data / "Nimbrel/Models/nemotron-3-diarization/learnable_sil_emb.bin"));
}

}  // namespace Nemotron3ModelsTests
