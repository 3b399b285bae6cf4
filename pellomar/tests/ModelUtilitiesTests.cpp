/*
 * Tests the small helpers around models: texts for states and compute units, the search for a
 * model on disk, shape queries and prediction calls. The search tests build folder trees with
 * empty-looking placeholder files, since only names and layout count. The shape and prediction
 * tests describe a fake model, register it under a file name and load it by that same name, so no
 * real model is needed.
 */
#include "pellomar/Utilities/ModelState.hpp"
#include "pellomar/Utilities/ModelUtilities.hpp"

#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace modelUtilitiesTests {

using namespace pellomar;
using namespace orvanta::platform::ml;
using orvanta::testing::TempDir;

namespace {

void touch(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

}  // namespace

// The texts are not always the state's name: prewarming reads "Specializing" and prewarmed
// "Specialized". Busy holds for the four states in which work is under way.
TEST(ModelState, DescriptionsAndBusyStates) {
    struct Case {
        ModelState state;
        const char* text;
        bool busy;
    };
    for (const auto& c : {Case{ModelState::unloading, "Unloading", true}, Case{ModelState::unloaded, "Unloaded", false},
                          Case{ModelState::loading, "Loading", true}, Case{ModelState::loaded, "Loaded", false},
                          Case{ModelState::prewarming, "Specializing", true}, Case{ModelState::prewarmed, "Specialized", false},
                          Case{ModelState::downloading, "Downloading", true}, Case{ModelState::downloaded, "Downloaded", false}}) {
        EXPECT_EQ(description(c.state), c.text);
        EXPECT_EQ(isBusy(c.state), c.busy) << c.text;
    }
}

TEST(ModelUtilities, ComputeUnitNames) {
    struct Case {
        MLComputeUnits units;
        const char* description;
        const char* displayName;
    };
    for (const auto& c : {Case{MLComputeUnits::cpuOnly, "cpuOnly", "CPU"}, Case{MLComputeUnits::cpuAndGPU, "cpuAndGPU", "GPU"},
                          Case{MLComputeUnits::all, "all", "All"}, Case{MLComputeUnits::cpuAndNeuralEngine, "cpuAndNeuralEngine", "Neural Engine"},
                          Case{static_cast<MLComputeUnits>(9), "unknown", "Unknown"}}) {
        EXPECT_EQ(description(c.units), c.description);
        EXPECT_EQ(displayName(c.units), c.displayName);
    }
}

// A compiled model is returned as its folder, a package as the model.onnx inside it, and the
// compiled one wins if both exist. If neither is found, the result is still a path, namely the
// compiled name directly under the searched folder, so callers cannot take a returned path as
// proof that the model exists.
TEST(ModelUtilities, DetectModelByName) {
    TempDir dir;
    const auto onlyPackage = dir / "package", both = dir / "both", empty = dir / "empty";
    touch(onlyPackage / "Encoder.mlpackage" / "model.onnx");
    touch(both / "Encoder.mlpackage" / "model.onnx");
    touch(both / "Encoder.mlmodelc" / "model.onnx");
    std::filesystem::create_directories(empty);
    EXPECT_EQ(ModelUtilities::detectModelURL(onlyPackage, "Encoder"), onlyPackage / "Encoder.mlpackage" / "model.onnx");
    EXPECT_EQ(ModelUtilities::detectModelURL(both, "Encoder"), both / "Encoder.mlmodelc");
    EXPECT_EQ(ModelUtilities::detectModelURL(empty, "Encoder"), empty / "Encoder.mlmodelc");

    // Recursive: compiled models at any depth; packages never.
    touch(dir / "deep" / "a" / "b" / "TextDecoder.mlmodelc" / "model.onnx");
    touch(dir / "deep" / "a" / "AudioEncoder.mlpackage" / "model.onnx");
    EXPECT_EQ(ModelUtilities::detectModelURL(dir / "deep", "TextDecoder", true), dir / "deep" / "a" / "b" / "TextDecoder.mlmodelc");
    // The package lies in the tree but the recursive search passes over it, so the answer is the
    // default path at the top and not one below a.
    EXPECT_EQ(ModelUtilities::detectModelURL(dir / "deep", "AudioEncoder", true), dir / "deep" / "AudioEncoder.mlmodelc");
    // A folder that does not exist gives the default path as well and does not throw.
    EXPECT_EQ(ModelUtilities::detectModelURL(dir / "missing", "X", true), dir / "missing" / "X.mlmodelc");
}

// Without a name there is no default path to build, so this form returns an empty result when the
// folder is absent or holds no model. Other files such as notes.txt are ignored.
TEST(ModelUtilities, DetectAnyModelInAFolder) {
    TempDir dir;
    touch(dir / "mixed" / "A.mlpackage" / "model.onnx");
    touch(dir / "mixed" / "B.mlmodelc" / "model.onnx");
    touch(dir / "mixed" / "notes.txt");
    EXPECT_EQ(ModelUtilities::detectModelURL(dir / "mixed"), dir / "mixed" / "B.mlmodelc") << "a compiled model wins";
    touch(dir / "packages" / "C.mlpackage" / "model.onnx");
    EXPECT_EQ(ModelUtilities::detectModelURL(dir / "packages"), dir / "packages" / "C.mlpackage" / "model.onnx");
    std::filesystem::create_directories(dir / "none");
    EXPECT_FALSE(ModelUtilities::detectModelURL(dir / "none"));
    EXPECT_FALSE(ModelUtilities::detectModelURL(dir / "absent"));
}

TEST(ModelUtilities, ShapesAndDimensionsFromTheDescription) {
    FakeModel decoder;
    decoder.description.inputDescriptionsByName["key_cache"] = {"key_cache", MLFeatureType::multiArray, false,
                                                                MLMultiArrayConstraint{{1, 1024, 1, 224}, MLMultiArrayDataType::float16}};
    // An image input carries no array constraint, so a query for one of its dimensions has nothing
    // to return.
    decoder.description.inputDescriptionsByName["picture"] = {"picture", MLFeatureType::image, false, std::nullopt};
    decoder.description.outputDescriptionsByName["logits"] = {"logits", MLFeatureType::multiArray, false,
                                                              MLMultiArrayConstraint{{1, 1, 51865}, MLMultiArrayDataType::float16}};
    // An empty shape is a valid answer and must stay distinct from no answer, which the check on
    // "empty" below relies on.
    decoder.description.outputDescriptionsByName["empty"] = {"empty", MLFeatureType::multiArray, false, MLMultiArrayConstraint{{}, MLMultiArrayDataType::float32}};
    // Registration has to come before the load, which finds the fake by this name.
    auto registration = FakeModelBackend::registerModel("TextDecoder.mlmodelc", decoder);
    const auto model = MLModel::load("TextDecoder.mlmodelc");

    EXPECT_EQ(ModelUtilities::getModelInputShape(&model, "key_cache"), (std::vector<std::int64_t>{1, 1024, 1, 224}));
    EXPECT_EQ(ModelUtilities::getModelOutputShape(&model, "empty"), std::vector<std::int64_t>{});
    // Positions count from zero: in {1, 1024, 1, 224} position 3 holds 224. Position 4 is one past
    // the end and -1 lies before the start, so both give an empty result.
    EXPECT_EQ(ModelUtilities::getModelInputDimension(&model, "key_cache", 3), 224);
    EXPECT_EQ(ModelUtilities::getModelOutputDimension(&model, "logits", 2), 51865);
    EXPECT_FALSE(ModelUtilities::getModelInputDimension(&model, "key_cache", -1));
    EXPECT_FALSE(ModelUtilities::getModelInputDimension(&model, "key_cache", 4));
    EXPECT_FALSE(ModelUtilities::getModelInputDimension(&model, "picture", 0));
    EXPECT_FALSE(ModelUtilities::getModelOutputShape(&model, "key_cache")) << "inputs are not outputs";
    // A null model is accepted and gives an empty result.
    EXPECT_FALSE(ModelUtilities::getModelInputShape(nullptr, "key_cache"));
}

// The fake adds one to its state on each prediction. Two calls with the same state must therefore
// give 2, which shows that the state is handed through and keeps its value between calls.
TEST(ModelUtilities, PredictionsPassThrough) {
    FakeModel counter;
    counter.description.stateDescriptionsByName["n"] = {"n", MLFeatureType::state, false, MLMultiArrayConstraint{{1}, MLMultiArrayDataType::int32}};
    counter.description.outputDescriptionsByName["n"] = {"n", MLFeatureType::multiArray, false, MLMultiArrayConstraint{{1}, MLMultiArrayDataType::int32}};
    counter.predict = [](const MLFeatureProvider&, MLState* state) {
        auto n = state->multiArray("n");
        // The array refers to the state's own storage, so this write is what the next prediction
        // reads.
        n.setValue(0, n.value(0) + 1);
        return MLDictionaryFeatureProvider({{"n", MLFeatureValue(n)}});
    };
    auto registration = FakeModelBackend::registerModel("Counter.mlmodelc", counter);
    const auto model = MLModel::load("Counter.mlmodelc");
    auto state = model.makeState();
    asyncPrediction(model, MLDictionaryFeatureProvider(), state);
    EXPECT_EQ(asyncPrediction(model, MLDictionaryFeatureProvider(), state).featureValue("n")->multiArrayValue()->value(0), 2);
    // The model declares a state, so predicting without one is an error that must reach the
    // caller.
    EXPECT_THROW(asyncPrediction(model, MLDictionaryFeatureProvider()), MLModelError);
}

}  // namespace modelUtilitiesTests
