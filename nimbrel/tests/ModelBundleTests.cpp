/*
 * Checks how a model bundle is found, compiled and configured, using fake models and temporary
 * folders in place of real graphs. One test reads a compute unit override from the environment,
 * another derives preallocated output buffers from a model's output descriptions. The remaining
 * ones follow the search for a bundle: a compiled one is used at once, a package is compiled and
 * moved beside itself, and a temporary copy serves when that move fails. The number of model loads
 * tells whether a compilation took place, and the captured log tells which branch was taken.
 */
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualModelBundle.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ModelBundleTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;
using Bundle = NemotronMultilingualModelBundle;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;

// Routes the process-wide system log into a capture for the length of one test. TearDown must
// detach it again, or later tests would go on writing into this one's log.
class ModelBundle : public ::testing::Test {
protected:
    void SetUp() override { AppLogger::setSystemLog(log); }
    void TearDown() override { AppLogger::setSystemLog(nullptr); }

    std::shared_ptr<testsupport::CapturedLog> log = std::make_shared<testsupport::CapturedLog>();
    AppLogger logger{"NemotronMultilingualStreaming"};
};

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

std::string readText(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds a model description from name and constraint pairs. An output without a constraint is
// declared as a plain int64 instead of an array. Prediction returns no features, which is enough
// for tests that only load the model or read its description.
ml::FakeModel fakeWithOutputs(const std::vector<std::pair<std::string, std::optional<ml::MLMultiArrayConstraint>>>& outputs) {
    ml::FakeModel model;
    for (const auto& [name, constraint] : outputs) {
        ml::MLFeatureDescription feature;
        feature.name = name;
        feature.type = constraint ? ml::MLFeatureType::multiArray : ml::MLFeatureType::int64;
        feature.multiArrayConstraint = constraint;
        model.description.outputDescriptionsByName[name] = feature;
    }
    model.predict = [](const ml::MLFeatureProvider&, ml::MLState*) { return ml::MLDictionaryFeatureProvider(); };
    return model;
}

ml::MLMultiArrayConstraint constraint(std::vector<std::int64_t> shape, ml::MLMultiArrayDataType type = ml::MLMultiArrayDataType::float32) {
    ml::MLMultiArrayConstraint c;
    c.shape = std::move(shape);
    c.dataType = type;
    return c;
}

// The value is upper-cased before it is compared and logged, but not trimmed: "cpu_only" is
// accepted, while " cpu" is rejected and appears in the message with its space. The number at the
// end of a logged line is that of the chosen compute unit.
TEST_F(ModelBundle, ComputeUnitOverrideFollowsTheEnvironment) {
    ml::MLModelConfiguration base;
    base.computeUnits = ml::MLComputeUnits::cpuAndNeuralEngine;
    base.allowLowPrecisionAccumulationOnGPU = true;
    base.functionName = "main";
    // Empty units mean that the base configuration must come back as it was, whether the variable
    // is unset or unknown. An empty logged text means that nothing at all may be logged.
    struct Case { std::optional<std::string> value; std::optional<ml::MLComputeUnits> units; std::string logged; };
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, ""},
        {"CPU", ml::MLComputeUnits::cpuOnly, "NIMBREL_DECODER_CU=CPU → MLComputeUnits.0"},
        {"cpu_only", ml::MLComputeUnits::cpuOnly, "NIMBREL_DECODER_CU=CPU_ONLY → MLComputeUnits.0"},
        {"CPU_AND_GPU", ml::MLComputeUnits::cpuAndGPU, "NIMBREL_DECODER_CU=CPU_AND_GPU → MLComputeUnits.1"},
        {"all", ml::MLComputeUnits::all, "NIMBREL_DECODER_CU=ALL → MLComputeUnits.2"},
        {"Cpu_And_Ne", ml::MLComputeUnits::cpuAndNeuralEngine, "NIMBREL_DECODER_CU=CPU_AND_NE → MLComputeUnits.3"},
        {"GPU", std::nullopt, "Unknown value for NIMBREL_DECODER_CU: GPU; ignoring"},
        {" cpu", std::nullopt, "Unknown value for NIMBREL_DECODER_CU:  CPU; ignoring"},
    };
    for (const auto& c : cases) {
        // Lines of the previous case must go first, as they could satisfy or break the log checks
        // below.
        log->clear();
        ScopedEnv env("NIMBREL_DECODER_CU", c.value);
        const auto result = Bundle::computeUnitOverride("NIMBREL_DECODER_CU", base, logger);
        const std::string label = c.value.value_or("unset");
        if (c.units) {
            // A fresh configuration: nothing of the base is carried over.
            EXPECT_EQ(result.computeUnits, *c.units) << label;
            EXPECT_FALSE(result.allowLowPrecisionAccumulationOnGPU) << label;
            EXPECT_FALSE(result.functionName.has_value()) << label;
        } else {
            EXPECT_EQ(result.computeUnits, base.computeUnits) << label;
            EXPECT_TRUE(result.allowLowPrecisionAccumulationOnGPU) << label;
            EXPECT_EQ(result.functionName, base.functionName) << label;
        }
        if (c.logged.empty()) EXPECT_TRUE(log->lines().empty()) << label;
        else EXPECT_TRUE(log->has(c.logged)) << label << ": " << (log->lines().empty() ? "" : log->lines().front());
    }
}

// Of the eleven outputs only logits and token_id get a buffer. The shape of encoded has an open
// dimension (-1), empty has no elements, and count is not an array. The other six carry state back
// into the model and are left out even though their shapes are fixed.
TEST_F(ModelBundle, PredictionOptionsPreallocateFixedOutputsButNotLoopBacks) {
    auto registration = ml::FakeModelBackend::registerModel(
        "mixed.mlmodelc", fakeWithOutputs({{"logits", constraint({1, 1, 1, 8}, ml::MLMultiArrayDataType::float16)},
                                           {"token_id", constraint({1}, ml::MLMultiArrayDataType::int32)},
                                           {"encoded", constraint({1, -1, 512})},
                                           {"empty", constraint({1, 0})},
                                           {"count", std::nullopt},
                                           {"h_out", constraint({2, 1, 8})},
                                           {"c_out", constraint({2, 1, 8})},
                                           {"cache_channel_out", constraint({1, 2, 3})},
                                           {"cache_time_out", constraint({1, 2, 3})},
                                           {"cache_len_out", constraint({1}, ml::MLMultiArrayDataType::int32)},
                                           {"mel_cache_out", constraint({1, 4, 2})}}));
    // The fake was registered under its bare file name, yet it is found through a path with a
    // folder in front.
    const auto options = Bundle::makePredictionOptions(ml::MLModel::load("models/mixed.mlmodelc"));
    ASSERT_TRUE(options.has_value());
    ASSERT_EQ(options->outputBackings.size(), 2u);
    const auto& logits = options->outputBackings.at("logits");
    EXPECT_EQ(logits.shape(), (std::vector<std::int64_t>{1, 1, 1, 8}));
    EXPECT_EQ(logits.dataType(), ml::MLMultiArrayDataType::float16);
    EXPECT_EQ(options->outputBackings.at("token_id").dataType(), ml::MLMultiArrayDataType::int32);

    auto stateOnly = ml::FakeModelBackend::registerModel(
        "state.mlmodelc", fakeWithOutputs({{"h_out", constraint({2, 1, 8})}, {"c_out", constraint({2, 1, 8})}}));
    // When no output qualifies, the result is no options at all rather than options with an empty
    // map. A model that is absent gives the same answer.
    EXPECT_FALSE(Bundle::makePredictionOptions(ml::MLModel::load("models/state.mlmodelc")).has_value());
    EXPECT_FALSE(Bundle::makePredictionOptions(std::nullopt).has_value());
}

// Compiling loads the copied bundle once; a fake under the bundle's name
// counts those loads without a real graph.
struct Compiled {
    ml::FakeModelBackend::Registration registration =
        ml::FakeModelBackend::registerModel("encoder.mlmodelc", fakeWithOutputs({{"encoded", constraint({1, 4, 2})}}));
    // Load counts belong to the backend, not to this object, so earlier tests may already have
    // raised them. Only the difference from this starting value counts as compilations.
    int baseline = ml::FakeModelBackend::loadCount("encoder.mlmodelc");
    int compilations() const { return ml::FakeModelBackend::loadCount("encoder.mlmodelc") - baseline; }
};

TEST_F(ModelBundle, PrefersTheCompiledBundle) {
    TempDir dir;
    writeText(dir / "encoder.mlmodelc/model.onnx", "compiled");
    writeText(dir / "encoder.mlpackage/model.onnx", "package");
    Compiled compiled;
    // Both forms are present with different contents. The compiled one wins without a single load.
    EXPECT_EQ(Bundle::locateModelBundle(dir.path(), "encoder.mlmodelc", "encoder.mlpackage", logger), dir / "encoder.mlmodelc");
    EXPECT_EQ(compiled.compilations(), 0);
}

TEST_F(ModelBundle, CompilesAPackageOnceAndKeepsItBeside) {
    TempDir dir;
    writeText(dir / "encoder.mlpackage/model.onnx", "package graph");
    writeText(dir / "encoder.mlpackage/weights/w.bin", "weights");
    Compiled compiled;
    const fs::path first = Bundle::locateModelBundle(dir.path(), "encoder.mlmodelc", "encoder.mlpackage", logger);
    EXPECT_EQ(first, dir / "encoder.mlmodelc");
    EXPECT_EQ(readText(first / "model.onnx"), "package graph");
    EXPECT_EQ(readText(first / "weights/w.bin"), "weights");
    // The package is copied, not moved, so it stays usable as a source after the compiled bundle
    // has been placed beside it.
    EXPECT_TRUE(fs::exists(dir / "encoder.mlpackage/model.onnx"));
    EXPECT_TRUE(log->has("Compiling encoder.mlpackage to .mlmodelc (first run only)..."));
    EXPECT_EQ(compiled.compilations(), 1);

    // The second call finds the bundle that the first one left, so neither the load count nor the
    // number of log lines may grow.
    const fs::path second = Bundle::locateModelBundle(dir.path(), "encoder.mlmodelc", "encoder.mlpackage", logger);
    EXPECT_EQ(second, first);
    EXPECT_EQ(compiled.compilations(), 1);
    EXPECT_EQ(log->count("Compiling "), 1u);
}

TEST_F(ModelBundle, UsesTheTemporaryBundleWhenItCannotBeKept) {
    TempDir dir;
    writeText(dir / "encoder.mlpackage/model.onnx", "package graph");
    // A dangling link where the bundle would go: nothing can be moved there.
    fs::create_directory_symlink(dir / "nowhere", dir / "encoder.mlmodelc");
    Compiled compiled;
    // The link leads nowhere, so it neither counts as a compiled bundle nor makes room for one.
    // Nothing is kept between calls, and each call compiles afresh: the count is 1 after the first
    // and 2 after the second.
    for (int call = 1; call <= 2; ++call) {
        const fs::path used = Bundle::locateModelBundle(dir.path(), "encoder.mlmodelc", "encoder.mlpackage", logger);
        EXPECT_NE(used.parent_path(), dir.path());
        EXPECT_EQ(readText(used / "model.onnx"), "package graph");
        EXPECT_EQ(compiled.compilations(), call);
        // The bundle sits in a temporary folder of its own outside the test's directory, so
        // TempDir would not remove it.
        fs::remove_all(used.parent_path());
    }
    EXPECT_EQ(log->count("Could not cache compiled model next to .mlpackage ("), 2u);
    // The text in parentheses is the cause of the failed move and may differ between systems, so
    // only the start and the end of the line are compared.
    EXPECT_TRUE(log->find("Could not cache compiled model").ends_with("); using temp path."));
}

TEST_F(ModelBundle, MissingModelsAndBrokenPackagesAreErrors) {
    TempDir dir;
    // The message names both file names and the searched folder. It is read from the variant
    // inside the error, after checking which kind is held.
    try {
        Bundle::locateModelBundle(dir.path(), "decoder.mlmodelc", "decoder.mlpackage", logger);
        ADD_FAILURE() << "no error";
    } catch (const ASRError& error) {
        EXPECT_TRUE(std::holds_alternative<ASRError::ProcessingFailed>(error.kind()));
        EXPECT_EQ(std::get<ASRError::ProcessingFailed>(error.kind()).message, "Could not find decoder.mlmodelc or decoder.mlpackage in " + dir.path().string());
    }
    // A package without its graph fails to compile; nothing is kept.
    writeText(dir / "decoder.mlpackage/readme.txt", "no graph");
    EXPECT_THROW(Bundle::locateModelBundle(dir.path(), "decoder.mlmodelc", "decoder.mlpackage", logger), std::runtime_error);
    // A failed compilation must not leave a folder under the compiled name, because the next call
    // would take it for a finished bundle.
    EXPECT_FALSE(fs::exists(dir / "decoder.mlmodelc"));
}

}  // namespace ModelBundleTests
