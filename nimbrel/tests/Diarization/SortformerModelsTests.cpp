/*
 * Checks how SortformerModels feeds the streaming model and reads it back, from packing frames
 * into fixed input arrays and finding outputs under alternative names to reading metadata,
 * choosing compute units and loading through a hub. runMainModel() fills arrays that belong to the
 * object and then runs the loaded model, so the arrays can be inspected after a call. Copies share
 * the model but have arrays of their own. Models on disk come from the test fixture, and an
 * in-memory fake is used where outputs have to be missing or of the wrong type.
 */
#include "nimbrel/Diarizer/Sortformer/SortformerError.hpp"
#include "nimbrel/Diarizer/Sortformer/SortformerModels.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/SortformerTestSupport.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace SortformerModelsTests {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using testsupport::sortformerFixtureProbability;

const SortformerConfig& config() { return SortformerConfig::defaultConfig(); }

// Repeats each value over a whole row: rowsOf({-7, -9}, 512) is 1024 floats, two frames with
// constant embeddings. A frame can then be recognised by a single number wherever it ends up.
std::vector<float> rowsOf(std::initializer_list<float> values, std::int64_t width) {
    std::vector<float> rows;
    for (float v : values) rows.insert(rows.end(), static_cast<std::size_t>(width), v);
    return rows;
}

// Binary mode keeps the model's bytes unchanged. A file that cannot be opened gives an empty
// string, not an error.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Catches SortformerError alone, so another exception type escapes and fails the test. The text
// "no error" stands for success, which lets a table expect it like a message.
std::string errorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const SortformerError& error) {
        return error.what();
    }
    return "no error";
}

// The input arrays have fixed capacities: 112 mel frames, which are (1 + 6 + 7) x 8, then 40 FIFO
// and 188 cache frames. Shorter input is padded with zeros and its real length goes into a
// separate array. The second run uses the same object on purpose, to see what the first one leaves
// in the arrays.
TEST(SortformerModels, StepPacksCacheFifoAndChunkFramesAndPadsInputs) {
    auto models = SortformerModels::load(config(), testsupport::defaultSortformerModel());
    EXPECT_EQ(models.chunkArray().shape(), (std::vector<std::int64_t>{1, 112, 128}));
    EXPECT_EQ(models.fifoArray().shape(), (std::vector<std::int64_t>{1, 40, 512}));
    EXPECT_EQ(models.spkcacheArray().shape(), (std::vector<std::int64_t>{1, 188, 512}));

    // Every mel frame of output frame t holds t - 10, so its embedding is t - 10 everywhere.
    std::vector<float> chunk;
    // Integer division gives the 8 mel frames of one output frame the same value: frames 0 to 7
    // hold -10, frames 104 to 111 hold 3.
    for (int frame = 0; frame < 112; ++frame)
        chunk.insert(chunk.end(), 128, static_cast<float>(frame / 8) - 10.0f);
    const auto cache = rowsOf({-1, -20, 3}, 512);
    const auto fifo = rowsOf({-7, -9}, 512);

    auto out = models.runMainModel(chunk, 112, cache, 3, fifo, 2, config());
    ASSERT_EQ(out.chunkLength, 14);
    ASSERT_EQ(out.chunkEmbeddings.size(), 14u * 512u);
    // Embeddings are stored row by row, 512 values to a frame, so index t x 512 + 300 is column
    // 300 of frame t.
    for (int t = 0; t < 14; ++t) EXPECT_FLOAT_EQ(out.chunkEmbeddings[static_cast<std::size_t>(t * 512 + 300)], t - 10.0f);
    // The predictions have room for full inputs, 242 rows of 4 speaker slots, although only 3 + 2
    // + 14 = 19 rows are filled here.
    ASSERT_EQ(out.predictions.size(), (188u + 40u + 14u) * 4u);
    // Cache frames, FIFO frames, chunk frames, then nothing.
    const std::vector<float> sources{-1, -20, 3, -7, -9};
    // Rows follow the frames that were given, not the capacities: the FIFO starts at row 3,
    // directly after the cache, and not at row 188.
    for (std::size_t j = 0; j < sources.size(); ++j) {
        EXPECT_NEAR(out.predictions[j * 4], sortformerFixtureProbability(sources[j]), 1e-6) << j;
        EXPECT_NEAR(out.predictions[j * 4 + 2], 0.0f, 1e-6) << j;
    }
    // Chunk frames begin at row 5, after 3 cache and 2 FIFO rows.
    for (int t = 0; t < 14; ++t)
        EXPECT_NEAR(out.predictions[static_cast<std::size_t>((5 + t) * 4 + 1)], sortformerFixtureProbability(t - 10.0f), 1e-6);
    EXPECT_EQ(out.predictions[(5 + 14) * 4], 0.0f);

    // A shorter chunk next: nothing of the first one is left behind, and a
    // count larger than what was given is not passed on.
    const std::vector<float> shortChunk(104u * 128u, 1.0f);
    // The counts of 500 and 99 exceed the data, so they are cut to what the vectors hold: 13312 /
    // 128 = 104 mel frames and 1024 / 512 = 2 FIFO frames. Copying by the given counts would read
    // past the vectors.
    out = models.runMainModel(shortChunk, 500, {}, 0, fifo, 99, config());
    const float* stored = models.chunkArray().data<float>();
    EXPECT_EQ(stored[104 * 128 - 1], 1.0f);
    // Rows 104 to 111 held 3 after the first run, so they are zero only if the tail is cleared on
    // each call.
    for (int i = 104 * 128; i < 112 * 128; ++i) ASSERT_EQ(stored[i], 0.0f) << i;
    EXPECT_EQ(models.chunkLengthArray().data<std::int32_t>()[0], 104);
    EXPECT_EQ(models.fifoLengthArray().data<std::int32_t>()[0], 2) << "two FIFO frames were given";
    EXPECT_EQ(models.spkcacheLengthArray().data<std::int32_t>()[0], 0);
    const float* cacheInput = models.spkcacheArray().data<float>();
    EXPECT_EQ(cacheInput[0], 0.0f) << "an empty cache leaves the input all zeros";
    // 104 mel frames / 8 = 13 output frames.
    EXPECT_EQ(out.chunkLength, 13);
    // The FIFO frames now come first.
    EXPECT_NEAR(out.predictions[0], sortformerFixtureProbability(-7), 1e-6);
}

// One input goes to models that name or store their outputs differently, and the same numbers must
// come back. The value -2 is exact in half precision, so the converted embedding can be compared
// as strictly as a float32 one.
TEST(SortformerModels, OutputNameFallbacksAndHalfPrecisionEmbeddings) {
    TempDir dir;
    const std::vector<float> chunk(112u * 128u, -2.0f);
    const struct {
        const char* label;
        std::vector<std::string> options;
    } cases[] = {
        {"_out names", {"names=out"}},
        {"float16 embeddings", {"embs=float16"}},
        {"empty lengths_out falls back", {"empty_lengths_out=1"}},
    };
    // The counter gives each case its own folder, because the model name is the same for them all.
    int n = 0;
    for (const auto& c : cases) {
        const auto folder = testsupport::makeSortformerModel(dir.path() / std::to_string(n++), "M.mlmodelc", c.options);
        auto models = SortformerModels::load(config(), folder);
        const auto out = models.runMainModel(chunk, 112, {}, 0, {}, 0, config());
        EXPECT_EQ(out.chunkLength, 14) << c.label;
        ASSERT_EQ(out.chunkEmbeddings.size(), 14u * 512u) << c.label;
        EXPECT_FLOAT_EQ(out.chunkEmbeddings[100], -2.0f) << c.label;
        EXPECT_NEAR(out.predictions[0], sortformerFixtureProbability(-2.0f), 1e-6) << c.label;
    }
}

// A model written in C++ that gives only the outputs it is told to.
ml::FakeModel fakeWithOutputs(std::vector<std::pair<std::string, ml::MLMultiArray>> outputs) {
    ml::FakeModel model;
    // Declares one required input with a fixed shape and type. The shapes are those of the arrays
    // that SortformerModels builds for the default configuration.
    const auto in = [&](const std::string& name, std::vector<std::int64_t> shape, ml::MLMultiArrayDataType type) {
        model.description.inputDescriptionsByName[name] = {name, ml::MLFeatureType::multiArray, false,
                                                           ml::MLMultiArrayConstraint{std::move(shape), type}};
    };
    in("chunk", {1, 112, 128}, ml::MLMultiArrayDataType::float32);
    in("chunk_lengths", {1}, ml::MLMultiArrayDataType::int32);
    in("spkcache", {1, 188, 512}, ml::MLMultiArrayDataType::float32);
    in("spkcache_lengths", {1}, ml::MLMultiArrayDataType::int32);
    in("fifo", {1, 40, 512}, ml::MLMultiArrayDataType::float32);
    in("fifo_lengths", {1}, ml::MLMultiArrayDataType::int32);
    // The declared outputs come from the same list as the results, so the description and the
    // prediction agree.
    for (const auto& [name, array] : outputs)
        model.description.outputDescriptionsByName[name] = {name, ml::MLFeatureType::multiArray, false,
                                                            ml::MLMultiArrayConstraint{array.shape(), array.dataType()}};
    // The list is captured by value because the lambda outlives this function. The input is
    // ignored and the same arrays are returned for each prediction.
    model.predict = [outputs](const ml::MLFeatureProvider&, ml::MLState*) {
        ml::MLDictionaryFeatureProvider result;
        for (const auto& [name, array] : outputs) result.set(name, ml::MLFeatureValue(array));
        return result;
    };
    return model;
}

// An output with a fitting name but the wrong element type is treated like a missing one, as the
// float32 lengths show. The rows spoil one output at a time, and the last row is the combination
// that works.
TEST(SortformerModels, MissingOutputsFailWithTheirMessages) {
    const ml::MLMultiArray preds({1, 2, 4}, ml::MLMultiArrayDataType::float32);
    const ml::MLMultiArray embs({1, 1, 512}, ml::MLMultiArrayDataType::float32);
    const ml::MLMultiArray halfEmbs({1, 1, 512}, ml::MLMultiArrayDataType::float16);
    ml::MLMultiArray lengths({1}, ml::MLMultiArrayDataType::int32);
    // The length is one frame, in line with the {1, 1, 512} embeddings.
    lengths.setValue(0, 1);
    const ml::MLMultiArray wrongTypeLengths({1}, ml::MLMultiArrayDataType::float32);
    const struct {
        std::vector<std::pair<std::string, ml::MLMultiArray>> outputs;
        std::string expected;
    } cases[] = {
        {{{"chunk_pre_encoder_embs", embs}, {"chunk_pre_encoder_lengths", lengths}},
         "Inference failed: Missing speaker_preds or speaker_preds_out"},
        {{{"speaker_preds", preds}, {"chunk_pre_encoder_embs", embs}, {"chunk_pre_encoder_lengths_out", wrongTypeLengths}},
         "Inference failed: Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out"},
        {{{"speaker_preds", preds}, {"chunk_pre_encoder_lengths", lengths}},
         "Inference failed: Missing chunk_pre_encoder_embs_out"},
        // Half precision is read only under the "_out" name.
        {{{"speaker_preds", preds}, {"chunk_pre_encoder_embs", halfEmbs}, {"chunk_pre_encoder_lengths", lengths}},
         "Inference failed: Missing chunk_pre_encoder_embs_out"},
        {{{"speaker_preds", preds}, {"chunk_pre_encoder_embs_out", halfEmbs}, {"chunk_pre_encoder_lengths", lengths}},
         "no error"},
    };
    for (const auto& c : cases) {
        // The registration lives for one pass of the loop, and the next case registers its own
        // model under the same name.
        auto registration = ml::FakeModelBackend::registerModel("FakeSortformer.mlmodelc", fakeWithOutputs(c.outputs));
        SortformerModels models(config(), ml::MLModel::load("FakeSortformer.mlmodelc"), 0);
        // Empty inputs with zero counts are accepted, so the call gets as far as the checks on the
        // outputs.
        EXPECT_EQ(errorText([&] { (void)models.runMainModel({}, 0, {}, 0, {}, 0, config()); }), c.expected);
    }
}

// The five numbers are chunk length, left context, right context, FIFO length and cache length.
// Each must be a complete integer with an optional sign. A trailing space, a fraction, a sign
// alone, a number too large for 64 bits or a missing key empties the whole result, not just that
// field. The range is not judged here: -40 is returned as it stands.
TEST(SortformerModels, EmbeddedConfigFromMetadata) {
    TempDir dir;
    using E = SortformerModels::EmbeddedConfig;
    const struct {
        std::vector<std::string> options;
        std::optional<E> expected;
    } cases[] = {
        {{}, E{6, 1, 7, 40, 188}},
        {{"meta_chunk_len=+6", "meta_fifo_len=-40"}, E{6, 1, 7, -40, 188}},
        {{"meta_chunk_len=6 "}, std::nullopt},
        {{"meta_spkcache_len=1.5"}, std::nullopt},
        {{"meta_chunk_right_context=99999999999999999999"}, std::nullopt},
        {{"meta_chunk_left_context=+"}, std::nullopt},
        {{"drop_meta=fifo_len"}, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto folder = testsupport::makeSortformerModel(dir.path() / std::to_string(n++), "M.mlmodelc", c.options);
        // The counter has already moved on, so the message counts cases from one: the case in
        // folder 0 reports 1.
        EXPECT_EQ(SortformerModels::load(config(), folder).embeddedConfig(), c.expected) << n;
    }
}

// With a shared input array, one copy could overwrite what another had just filled in for its own
// prediction. The model itself is compared by address, so it must be the very same object.
TEST(SortformerModels, CopiesShareTheModelButNotTheInputs) {
    const auto models = SortformerModels::load(config(), testsupport::defaultSortformerModel());
    SortformerModels copy(models);
    EXPECT_EQ(&copy.mainModel(), &models.mainModel());
    EXPECT_NE(copy.chunkArray().dataPointer(), models.chunkArray().dataPointer());
    EXPECT_NE(copy.fifoArray().dataPointer(), models.fifoArray().dataPointer());
    EXPECT_NE(copy.spkcacheLengthArray().dataPointer(), models.spkcacheLengthArray().dataPointer());
    const std::vector<float> chunk(112u * 128u, 3.0f);
    copy.runMainModel(chunk, 112, {}, 0, {}, 0, config());
    // The original never ran, so its chunk array is still zero; a shared array would show 3 here.
    EXPECT_EQ(models.chunkArray().data<float>()[0], 0.0f);
}

// CPU only is chosen when three conditions meet: a high-context variant, fp16 precision and less
// than 8 GiB of memory. The other rows break one of them each: exactly 8.0 GiB, palettized
// precision, a balanced variant or no variant, and all units come back.
TEST(SortformerModels, ComputeUnitsFollowVariantPrecisionAndMemory) {
    using V = ModelNames::Sortformer::Variant;
    using P = ModelNames::Sortformer::ModelPrecision;
    const struct {
        std::optional<V> variant;
        P precision;
        double gib;
        ml::MLComputeUnits expected;
    } cases[] = {
        {V::highContextV2_1, P::fp16, 7.9, ml::MLComputeUnits::cpuOnly},
        {V::highContextV2, P::fp16, 4.0, ml::MLComputeUnits::cpuOnly},
        {V::highContextV2_1, P::fp16, 8.0, ml::MLComputeUnits::all},
        {V::highContextV2_1, P::palettized, 4.0, ml::MLComputeUnits::all},
        {V::balancedV2_1, P::fp16, 4.0, ml::MLComputeUnits::all},
        {std::nullopt, P::fp16, 4.0, ml::MLComputeUnits::all},
    };
    auto log = std::make_shared<testsupport::CapturedLog>();
    AppLogger::setSystemLog(log);
    for (const auto& c : cases) {
        // This takes a copy, because config() returns a reference to the shared default.
        auto cfg = config();
        cfg.modelVariant = c.variant;
        cfg.precision = c.precision;
        EXPECT_EQ(SortformerModels::recommendedComputeUnits(cfg, c.gib), c.expected) << c.gib;
    }
    AppLogger::setSystemLog(nullptr);
    // Two of the six cases end in CPU only, and the count shows that the others log no such
    // warning.
    EXPECT_EQ(log->count("Loading large fp16 "), 2u);
    EXPECT_TRUE(log->has(
        "Loading large fp16 highContextV2_1 head on a 7.9GB device with .cpuOnly to avoid the multi-minute ANE compile "
        "hang. Use SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, or pass computeUnits "
        "explicitly to override."));

    {
        // With CI unset, all units are allowed. The braces end this override before the next one
        // is made.
        ScopedEnv ci("CI", std::nullopt);
        EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, ml::MLComputeUnits::all);
    }
    ScopedEnv ci("CI", "");
    const auto configuration = SortformerModels::defaultConfiguration();
    // With CI set, the default leaves out the GPU.
    EXPECT_EQ(configuration.computeUnits, ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
}

// Environment variables redirect the hub address, the token and the data folder, so no real
// service or user folder is touched. Locals are destroyed in reverse order, so each variable is
// restored before the hub or folder it points to goes away.
TEST(SortformerModels, LoadsFromTheHubIntoTheModelsFolder) {
    testsupport::FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir data;
    ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
    // The served file is the fixture model itself, so the download can really be loaded and its
    // metadata checked below.
    hub.add("Halvena/diar-streaming-sortformer-coreml", "main", "v3/fp16/Sortformer_v2.1.mlmodelc/model.onnx",
            testsupport::FakeHub::text(readAll(testsupport::defaultSortformerModel() / "model.onnx")));

    // No variant: refused before any request or folder.
    auto unsupported = config();
    unsupported.modelVariant = std::nullopt;
    EXPECT_EQ(errorText([&] { (void)SortformerModels::loadFromHub(unsupported); }),
              "Failed to load Sortformer model: Unsupported Sortformer configuration");
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_FALSE(fs::exists(data.path() / "Nimbrel"));

    // Starting below zero makes the later check fail if the callback is never called.
    double lastProgress = -1;
    auto models = SortformerModels::loadFromHub(config(), std::nullopt, std::nullopt,
                                                [&](const DownloadProgress& p) { lastProgress = p.fractionCompleted; });
    EXPECT_FALSE(hub.requests().empty());
    EXPECT_GT(lastProgress, 0.0);
    EXPECT_TRUE(fs::exists(data.path() / "Nimbrel" / "Models" / "sortformer" / "v3" / "fp16" / "Sortformer_v2.1.mlmodelc" /
                           "model.onnx"));
    EXPECT_EQ(models.embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));

    // A cache folder of the caller's, and the cached copy used without the network.
    TempDir cache;
    (void)SortformerModels::loadFromHub(config(), cache.path());
    // The first load has filled this folder. Clearing the record now means that a request seen
    // afterwards can only come from the second load.
    hub.clearRequests();
    (void)SortformerModels::loadFromHub(config(), cache.path());
    EXPECT_TRUE(hub.requests().empty());
}

}  // namespace SortformerModelsTests
