/*
 * Tests the fake model backend through the public MLModel calls. A FakeModel pairs a description
 * of inputs, outputs and states with a predict function; registering it under a folder name lets
 * MLModel::load() find it for as long as the returned registration lives. Predictions check the
 * inputs, the output backings and the state before results reach the caller. The tests therefore
 * register first, keep the registration in a local and then load.
 */
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/ML/MLModel.hpp"

#include <gtest/gtest.h>

namespace mLModelFakeTests {

using namespace orvanta::platform::ml;

namespace {

MLFeatureDescription arrayFeature(const std::string& name, std::vector<std::int64_t> shape,
                                  MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    return {name, MLFeatureType::multiArray, false, MLMultiArrayConstraint{std::move(shape), type}};
}

// y = x + 1 over float [1, n] (n free).
FakeModel addOne() {
    FakeModel model;
    // The -1 marks the free dimension: [1, 3] and [1, 7] are both accepted, while the leading 1 is
    // fixed.
    model.description.inputDescriptionsByName["x"] = arrayFeature("x", {1, -1});
    model.description.outputDescriptionsByName["y"] = arrayFeature("y", {1, -1});
    model.predict = [](const MLFeatureProvider& input, MLState*) {
        // Taking the output shape from the input carries the free dimension over, so y has as many
        // elements as x.
        auto x = *input.featureValue("x")->multiArrayValue();
        MLMultiArray y(x.shape(), MLMultiArrayDataType::float32);
        for (std::int64_t i = 0; i < x.count(); ++i) y.setValue(i, x.value(i) + 1);
        return MLDictionaryFeatureProvider({{"y", MLFeatureValue(y)}});
    };
    return model;
}

MLDictionaryFeatureProvider inputOf(const std::string& name, MLMultiArray array) {
    return MLDictionaryFeatureProvider({{name, MLFeatureValue(std::move(array))}});
}

}  // namespace

TEST(FakeModelBackend, LoadsByFolderNameWhileRegistered) {
    // The optional lets the test end the registration midway with reset() and show that loading
    // then fails.
    std::optional<FakeModelBackend::Registration> registration(FakeModelBackend::registerModel("AddOne.mlmodelc", addOne()));
    // The lookup takes the .mlmodelc folder name out of the path, so a trailing slash, a file
    // inside the folder or a different parent folder makes no difference.
    for (const char* path : {"/nowhere/AddOne.mlmodelc", "/nowhere/AddOne.mlmodelc/", "/nowhere/AddOne.mlmodelc/model.onnx"}) {
        auto model = MLModel::load(path, {MLComputeUnits::cpuAndNeuralEngine});
        MLMultiArray x({1, 3}, MLMultiArrayDataType::float32);
        x.setValue(2, 4);
        auto y = *model.prediction(inputOf("x", x)).featureValue("y")->multiArrayValue();
        EXPECT_EQ(y.value(2), 5) << path;
        EXPECT_EQ(model.configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    }
    // Loads are counted by folder name, so the three spellings add up to 3.
    EXPECT_EQ(FakeModelBackend::loadCount("AddOne.mlmodelc"), 3);
    registration.reset();
    EXPECT_THROW(MLModel::load("/nowhere/AddOne.mlmodelc"), MLModelError);
}

TEST(FakeModelBackend, InputsAreCheckedAgainstTheDescription) {
    auto registration = FakeModelBackend::registerModel("Checked.mlmodelc", addOne());
    auto model = MLModel::load("Checked.mlmodelc");
    struct Case {
        const char* what;
        MLDictionaryFeatureProvider input;
    };
    // Against the float32 shape [1, n], [3] has one dimension too few and [2, 3] breaks the fixed
    // leading 1.
    const Case cases[] = {
        {"missing", MLDictionaryFeatureProvider()},
        {"not an array", MLDictionaryFeatureProvider({{"x", MLFeatureValue(std::int64_t{3})}})},
        {"wrong element type", inputOf("x", MLMultiArray({1, 3}, MLMultiArrayDataType::float16))},
        {"wrong rank", inputOf("x", MLMultiArray({3}, MLMultiArrayDataType::float32))},
        {"wrong fixed dimension", inputOf("x", MLMultiArray({2, 3}, MLMultiArrayDataType::float32))},
    };
    for (const auto& c : cases) {
        try {
            model.prediction(c.input);
            ADD_FAILURE() << c.what;
        } catch (const MLModelError& e) {
            // The code tells a refused input from other model errors, and all five cases must give
            // the same one.
            EXPECT_EQ(e.code(), MLModelError::Code::featureType) << c.what;
        }
    }
    EXPECT_NO_THROW(model.prediction(inputOf("x", MLMultiArray({1, 7}, MLMultiArrayDataType::float32)))) << "free dimension";
}

TEST(FakeModelBackend, BatchPredictionsKeepTheOrderAndStopAtTheFirstFailure) {
    auto registration = FakeModelBackend::registerModel("Batch.mlmodelc", addOne());
    auto model = MLModel::load("Batch.mlmodelc");
    std::vector<MLDictionaryFeatureProvider> inputs;
    for (int i = 0; i < 3; ++i) {
        MLMultiArray x({1, 1}, MLMultiArrayDataType::float32);
        x.setValue(0, 10.0 * i);
        inputs.push_back(inputOf("x", x));
    }
    std::vector<const MLFeatureProvider*> batch;
    // The batch holds pointers, so they are taken only once inputs has stopped growing; a later
    // push_back could move the elements.
    for (const auto& input : inputs) batch.push_back(&input);
    const auto outputs = model.predictions(batch);
    ASSERT_EQ(outputs.size(), 3u);
    // Inputs 0, 10 and 20 must come back as 1, 11 and 21, in that order.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(outputs[i].featureValue("y")->multiArrayValue()->value(0), 10.0 * i + 1);
    EXPECT_TRUE(model.predictions({}).empty());

    const MLDictionaryFeatureProvider missing;
    // A bad input between good ones makes the whole call throw, so the caller gets no partial
    // outputs.
    batch.insert(batch.begin() + 1, &missing);
    EXPECT_THROW(model.predictions(batch), MLModelError);
}

TEST(FakeModelBackend, OutputBackingsReceiveTheOutputs) {
    auto registration = FakeModelBackend::registerModel("Backed.mlmodelc", addOne());
    auto model = MLModel::load("Backed.mlmodelc");
    // A padded backing: two floats in a row of 16.
    std::vector<float> storage(16, -7.0f);
    // The strides {16, 1} give a row 16 floats although the shape uses two of them, and the array
    // works directly on storage.
    MLMultiArray backing(storage.data(), {1, 2}, MLMultiArrayDataType::float32, {16, 1}, nullptr);
    MLPredictionOptions options;
    options.outputBackings.emplace("y", backing);
    // The input is never filled, so the expected 1.0 rests on new arrays starting at zero.
    auto y = *model.prediction(inputOf("x", MLMultiArray({1, 2}, MLMultiArrayDataType::float32)), options).featureValue("y")->multiArrayValue();
    // The returned feature uses the backing's own memory and is not a copy with equal values.
    EXPECT_EQ(y.dataPointer(), backing.dataPointer());
    EXPECT_EQ(storage[0], 1.0f);
    EXPECT_EQ(storage[1], 1.0f);
    // The first padding element keeps its mark, which shows that the write stops at the edge of
    // the shape.
    EXPECT_EQ(storage[2], -7.0f);

    MLPredictionOptions wrongShape;
    // A backing must match the shape really produced, [1, 2] here, although the description's free
    // dimension would allow [1, 3].
    wrongShape.outputBackings.emplace("y", MLMultiArray({1, 3}, MLMultiArrayDataType::float32));
    EXPECT_THROW(model.prediction(inputOf("x", MLMultiArray({1, 2}, MLMultiArrayDataType::float32)), wrongShape), MLModelError);
    MLPredictionOptions unknown;
    unknown.outputBackings.emplace("z", MLMultiArray({1, 2}, MLMultiArrayDataType::float32));
    EXPECT_THROW(model.prediction(inputOf("x", MLMultiArray({1, 2}, MLMultiArrayDataType::float32)), unknown), MLModelError);
}

TEST(FakeModelBackend, AModelGivenTheOptionsWritesIntoTheBackingsItself) {
    // What a wrapper around a loaded model does: the backings reach the model,
    // which writes in place; nothing is copied after the call.
    FakeModel model = addOne();
    const void* seenBacking = nullptr;
    // plain is a copy of the function, because model is moved into the registration below and a
    // reference to model.predict would then see a moved-from object. seenBacking is captured by
    // reference so that the test can read it after the call.
    model.predictWithOptions = [&, plain = model.predict](const MLFeatureProvider& input, MLState* state, const MLPredictionOptions& options) {
        auto outputs = plain(input, state);
        const auto backing = options.outputBackings.find("y");
        // Without a backing for y the model returns the arrays it made, which the last check of
        // the test relies on.
        if (backing == options.outputBackings.end()) return outputs;
        seenBacking = backing->second.dataPointer();
        copyElements(*outputs.find("y")->multiArrayIfAny(), backing->second);
        // Putting the backing in the result makes the output share its memory; otherwise the
        // caller would get the separate array made by plain.
        outputs.set("y", MLFeatureValue(backing->second));
        return outputs;
    };
    auto registration = FakeModelBackend::registerModel("InPlace.mlmodelc", std::move(model));
    auto loaded = MLModel::load("InPlace.mlmodelc");
    MLMultiArray backing({1, 3}, MLMultiArrayDataType::float32);
    MLPredictionOptions options;
    // The copy placed in the options shares its elements with backing, so the model's writes are
    // visible here afterwards.
    options.outputBackings.emplace("y", backing);
    const auto outputs = loaded.prediction(inputOf("x", MLMultiArray({1, 3}, MLMultiArrayDataType::float32)), options);
    EXPECT_EQ(seenBacking, backing.dataPointer());
    EXPECT_EQ(outputs.find("y")->multiArrayIfAny()->dataPointer(), backing.dataPointer());
    for (std::int64_t i = 0; i < 3; ++i) EXPECT_EQ(backing.value(i), 1.0);
    // Without backings the model's own outputs come back.
    const auto own = loaded.prediction(inputOf("x", MLMultiArray({1, 2}, MLMultiArrayDataType::float32)));
    EXPECT_NE(own.find("y")->multiArrayIfAny()->dataPointer(), backing.dataPointer());
}

TEST(FakeModelBackend, StatefulModelsKeepTheirBuffersInTheCallersState) {
    FakeModel counter;
    counter.description.inputDescriptionsByName["x"] = arrayFeature("x", {1});
    counter.description.outputDescriptionsByName["y"] = arrayFeature("y", {1});
    counter.description.stateDescriptionsByName["total"] = {"total", MLFeatureType::state, false, MLMultiArrayConstraint{{1}, MLMultiArrayDataType::float32}};
    counter.predict = [](const MLFeatureProvider& input, MLState* state) {
        auto total = state->multiArray("total");
        // The array taken from the state refers to the state's own buffer, so this write is still
        // there at the next call.
        total.setValue(0, total.value(0) + input.featureValue("x")->multiArrayValue()->value(0));
        MLMultiArray y({1}, MLMultiArrayDataType::float32);
        y.setValue(0, total.value(0));
        return MLDictionaryFeatureProvider({{"y", MLFeatureValue(y)}});
    };
    auto registration = FakeModelBackend::registerModel("Counter.mlmodelc", counter);
    auto model = MLModel::load("Counter.mlmodelc");
    MLMultiArray x({1}, MLMultiArrayDataType::float32);
    x.setValue(0, 2);
    // Two states of one model count apart: first goes from 0 to 2 to 4, while second is still at 0
    // and reaches 2.
    auto first = model.makeState(), second = model.makeState();
    model.prediction(inputOf("x", x), first);
    EXPECT_EQ(model.prediction(inputOf("x", x), first).featureValue("y")->multiArrayValue()->value(0), 4);
    EXPECT_EQ(model.prediction(inputOf("x", x), second).featureValue("y")->multiArrayValue()->value(0), 2);
    EXPECT_THROW(model.prediction(inputOf("x", x)), MLModelError) << "a stateful model needs its state";
    // Asking a state for an undeclared buffer gives std::out_of_range, not MLModelError, so a
    // handler for model errors alone would not catch it.
    EXPECT_THROW(first.multiArray("other"), std::out_of_range);

    auto otherRegistration = FakeModelBackend::registerModel("Other.mlmodelc", counter);
    // The other model has an identical description, so the refusal depends on which model made the
    // state and not on the shape of its buffers.
    auto stranger = MLModel::load("Other.mlmodelc").makeState();
    EXPECT_THROW(model.prediction(inputOf("x", x), stranger), MLModelError);
}

// Functions of one model registered under one name share a state made by
// either of them, as long as they keep the same buffers.
TEST(FakeModelBackend, FunctionsShareAStateWithTheSameBuffers) {
    // Builds a model without inputs or outputs that adds value to the last element of its cache,
    // so the sum shows which functions wrote to it.
    const auto writer = [](double value, std::vector<std::int64_t> shape, std::vector<std::int64_t> strides = {}) {
        FakeModel model;
        model.description.stateDescriptionsByName["cache"] = {"cache", MLFeatureType::state, false,
                                                              MLMultiArrayConstraint{std::move(shape), MLMultiArrayDataType::float16}};
        if (!strides.empty()) model.stateStrides["cache"] = std::move(strides);
        model.predict = [value](const MLFeatureProvider&, MLState* state) {
            auto cache = state->multiArray("cache");
            // count() and value() go by the shape, not by the padded memory: for {2, 3} this is
            // index 5.
            cache.setValue(cache.count() - 1, cache.value(cache.count() - 1) + value);
            return MLDictionaryFeatureProvider();
        };
        return model;
    };
    // The amounts 1, 10, 100 and 1000 differ by a digit each, so a write by the wrong function
    // would be recognisable in the total.
    auto prefill = FakeModelBackend::registerModel("Shared.mlmodelc", writer(1, {2, 3}, {8, 1}), "prefill");
    auto generate = FakeModelBackend::registerModel("Shared.mlmodelc", writer(10, {2, 3}, {8, 1}), "generate");
    auto narrow = FakeModelBackend::registerModel("Shared.mlmodelc", writer(100, {2, 2}), "narrow");
    auto stranger = FakeModelBackend::registerModel("Stranger.mlmodelc", writer(1000, {2, 3}, {8, 1}));
    MLModelConfiguration configuration;
    configuration.functionName = "generate";
    const auto generateModel = MLModel::load("Shared.mlmodelc", configuration);
    configuration.functionName = "prefill";
    const auto prefillModel = MLModel::load("Shared.mlmodelc", configuration);
    configuration.functionName = "narrow";
    const auto narrowModel = MLModel::load("Shared.mlmodelc", configuration);

    auto state = generateModel.makeState();
    // This array is fetched before the predictions and must still see their writes, as it refers
    // to the state's memory.
    const auto cache = state.multiArray("cache");
    EXPECT_EQ(cache.strides(), (std::vector<std::int64_t>{8, 1}));
    prefillModel.prediction(MLDictionaryFeatureProvider(), state);
    generateModel.prediction(MLDictionaryFeatureProvider(), state);
    // Index 5 is the last of six elements; starting from zero, prefill adds 1 and generate adds
    // 10.
    EXPECT_EQ(cache.value(5), 11);
    // The offset is 1 * 8 + 2 * 1 = 10, whereas tightly packed rows would put this element at 5.
    EXPECT_EQ(cache.data<Float16>()[8 + 2], Float16(11.0f)) << "element [1, 2] sits one padded row in";
    EXPECT_THROW(narrowModel.prediction(MLDictionaryFeatureProvider(), state), MLModelError) << "other buffers";
    // Stranger has the same shape and strides as the state's maker, so equal buffers alone do not
    // let a model use it.
    EXPECT_THROW(MLModel::load("Stranger.mlmodelc").prediction(MLDictionaryFeatureProvider(), state), MLModelError) << "another model";

    // Strides that do not lay the shape out are refused when the state is made.
    for (const auto& strides : std::vector<std::vector<std::int64_t>>{{2, 1}, {8}, {8, 0}, {3, 2}}) {
        // For the shape {2, 3}, {2, 1} puts [0, 2] and [1, 0] both at offset 2; {8} has one stride
        // for two dimensions; {8, 0} puts a whole row on one element; {3, 2} starts the second row
        // at 3, inside the first row's span of 0 to 4.
        auto bad = FakeModelBackend::registerModel("BadStrides.mlmodelc", writer(1, {2, 3}, strides));
        try {
            MLModel::load("BadStrides.mlmodelc").makeState();
            ADD_FAILURE() << strides[0];
        } catch (const MLModelError& e) {
            EXPECT_EQ(e.code(), MLModelError::Code::parameters);
        }
    }
}

TEST(FakeModelBackend, FunctionsAndLoadFailures) {
    auto prefill = FakeModelBackend::registerModel("Pocket.mlmodelc", addOne(), "prefill");
    // An empty model serves as the second function, so an empty input description shows that
    // generate was picked.
    auto generate = FakeModelBackend::registerModel("Pocket.mlmodelc", FakeModel{}, "generate");
    MLModelConfiguration configuration;
    configuration.functionName = "prefill";
    EXPECT_TRUE(MLModel::load("Pocket.mlmodelc", configuration).modelDescription().inputDescriptionsByName.contains("x"));
    configuration.functionName = "generate";
    EXPECT_TRUE(MLModel::load("Pocket.mlmodelc", configuration).modelDescription().inputDescriptionsByName.empty());
    // The folder name is registered but this function is not, which must give a parameters error.
    configuration.functionName = "decode";
    try {
        MLModel::load("Pocket.mlmodelc", configuration);
        ADD_FAILURE();
    } catch (const MLModelError& e) {
        EXPECT_EQ(e.code(), MLModelError::Code::parameters);
    }

    auto failure = FakeModelBackend::registerLoadFailure("Corrupt.mlmodelc", "compile failed");
    // Two attempts show that the failure stays in force while it is registered, and that failed
    // loads are counted too.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            MLModel::load("/models/Corrupt.mlmodelc");
            ADD_FAILURE();
        } catch (const MLModelError& e) {
            EXPECT_STREQ(e.what(), "compile failed");
        }
    }
    EXPECT_EQ(FakeModelBackend::loadCount("Corrupt.mlmodelc"), 2);
}

}  // namespace mLModelFakeTests
