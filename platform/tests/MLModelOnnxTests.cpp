/*
 * Builds small ONNX model folders in a temporary directory, loads them with MLModel::load and
 * checks what comes back: the feature descriptions, the numbers a prediction gives, or the error
 * code of a refused load. Data goes in as an MLMultiArray wrapped by inputOf and comes out as the
 * feature "y". Cases about refusal overwrite the folder's sidecar file with a bad description and
 * load again through loadFailure. Models with state also need a state object from makeState, which
 * carries its buffers from one prediction to the next. Each test has its own TempDir, so folder
 * names need to differ only within a test.
 */
#include "platform/ML/MLModel.hpp"
#include "platform/ML/ModelFiles.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace mLModelOnnxTests {

using namespace orvanta::platform::ml;
using orvanta::testing::makeOnnxFixture;
using orvanta::testing::TempDir;

namespace {

// Taking the array by value and moving it in costs no element copy for a named array either,
// because copies of an MLMultiArray share their storage. The model therefore reads the caller's
// own memory layout, which the padded and strided cases rely on.
MLDictionaryFeatureProvider inputOf(const std::string& name, MLMultiArray array) {
    return MLDictionaryFeatureProvider({{name, MLFeatureValue(std::move(array))}});
}

// Only MLModelError is caught; another exception type escapes and fails the test. A load that
// succeeds is recorded as a failure first, so the generic code returned afterwards cannot make a
// test pass that expects generic.
MLModelError::Code loadFailure(const std::filesystem::path& path, const MLModelConfiguration& configuration = {}) {
    try {
        MLModel::load(path, configuration);
    } catch (const MLModelError& e) {
        return e.code();
    }
    ADD_FAILURE() << "loaded " << path;
    return MLModelError::Code::generic;
}

}  // namespace

TEST(MLModelOnnx, EveryElementTypeRunsAndIsDescribed) {
    TempDir dir;
    struct Case {
        const char* onnxType;
        MLMultiArrayDataType seenAs;
    };
    // The int64 model is the one case where the two columns differ: it is described as int32,
    // takes int32 input and gives int32 output, so the conversion has to happen on both sides of
    // the graph.
    for (const auto& c : {Case{"float32", MLMultiArrayDataType::float32}, Case{"float16", MLMultiArrayDataType::float16},
                          Case{"float64", MLMultiArrayDataType::float64}, Case{"int32", MLMultiArrayDataType::int32},
                          Case{"int8", MLMultiArrayDataType::int8}, Case{"int64", MLMultiArrayDataType::int32}}) {
        const auto folder = makeOnnxFixture(dir.path(), std::string("Echo_") + c.onnxType + ".mlmodelc", "echo",
                                            {std::string("dtype=") + c.onnxType});
        auto model = MLModel::load(folder, {MLComputeUnits::cpuAndGPU});
        const auto& input = model.modelDescription().inputDescriptionsByName.at("x");
        EXPECT_EQ(input.type, MLFeatureType::multiArray);
        // The shape belongs to the constraint as much as the type does, so both are compared in
        // one go.
        EXPECT_EQ(*input.multiArrayConstraint, (MLMultiArrayConstraint{{1, 4}, c.seenAs})) << c.onnxType;
        MLMultiArray x({1, 4}, c.seenAs);
        // Gives -200000, -100000, 0 and 100000, or -3, -1.5, 0 and 1.5 for float16, whose largest
        // finite value is 65504. In int8 the large values are clamped on writing, to -128, -128, 0
        // and 127.
        for (int i = 0; i < 4; ++i) x.setValue(i, (i - 2) * (c.seenAs == MLMultiArrayDataType::float16 ? 1.5 : 100000));
        auto y = *model.prediction(inputOf("x", x)).featureValue("y")->multiArrayValue();
        EXPECT_EQ(y.dataType(), c.seenAs) << c.onnxType;
        EXPECT_EQ(y.shape(), (std::vector<std::int64_t>{1, 4}));
        // Compared with x as read back, not with the number written, since int8 has already
        // clamped its values by then.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(y.value(i), x.value(i)) << c.onnxType << " " << i;
    }
}

TEST(MLModelOnnx, FreeDimensionsAndPaddedInputs) {
    TempDir dir;
    // The path names the .onnx file inside the folder instead of the folder itself, so this also
    // covers loading a bare model file. The free dimension n is described as -1.
    auto model = MLModel::load(makeOnnxFixture(dir.path(), "Free.mlmodelc", "double", {"shape=n,3"}) / "model.onnx");
    EXPECT_EQ(model.modelDescription().inputDescriptionsByName.at("x").multiArrayConstraint->shape, (std::vector<std::int64_t>{-1, 3}));
    // Rows of 3 padded to 16, as the aligned allocators lay them out.
    std::vector<float> storage(32, 100.0f);
    // With strides {16, 1} the second row starts at storage[16]. The gaps hold 100, so a model
    // that read the memory as dense would give 200 for elements 3 to 5 instead of 6, 8 and 10. No
    // deallocator is passed: the vector owns the memory and has to outlive the array.
    MLMultiArray padded(storage.data(), {2, 3}, MLMultiArrayDataType::float32, {16, 1}, nullptr);
    for (int i = 0; i < 6; ++i) padded.setValue(i, i);
    auto y = *model.prediction(inputOf("x", padded)).featureValue("y")->multiArrayValue();
    EXPECT_EQ(y.shape(), (std::vector<std::int64_t>{2, 3}));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(y.value(i), 2 * i);
    // Five rows after two on the same loaded model: the free dimension is settled anew by each
    // input, not fixed by the first one.
    EXPECT_NO_THROW(model.prediction(inputOf("x", MLMultiArray({5, 3}, MLMultiArrayDataType::float32))));
}

TEST(MLModelOnnx, OutputBackingsAreWrittenInPlace) {
    TempDir dir;
    auto model = MLModel::load(makeOnnxFixture(dir.path(), "Backed.mlmodelc", "double"));
    MLMultiArray x({1, 4}, MLMultiArrayDataType::float32);
    for (int i = 0; i < 4; ++i) x.setValue(i, i + 1);
    MLMultiArray dense({1, 4}, MLMultiArrayDataType::float32);
    std::vector<float> storage(16, -1.0f);
    // The last dimension has a stride of 2, so the four elements sit at storage[0], [2], [4] and
    // [6], with a gap after each.
    MLMultiArray padded(storage.data(), {1, 4}, MLMultiArrayDataType::float32, {16, 2}, nullptr);
    // The list holds copies of the two arrays, but they share storage with the originals, so a
    // write through backing also lands in dense and in storage.
    for (const auto& backing : {dense, padded}) {
        MLPredictionOptions options;
        options.outputBackings.emplace("y", backing);
        auto y = *model.prediction(inputOf("x", x), options).featureValue("y")->multiArrayValue();
        // Equal pointers show that the returned array is the backing itself; equal values alone
        // would also pass for a result copied into it later.
        EXPECT_EQ(y.dataPointer(), backing.dataPointer());
        for (int i = 0; i < 4; ++i) EXPECT_EQ(backing.value(i), 2 * (i + 1));
    }
    EXPECT_EQ(storage[1], -1.0f) << "gaps of a strided backing stay untouched";
}

TEST(MLModelOnnx, StateBuffersComeFromTheFolderDescription) {
    TempDir dir;
    auto model = MLModel::load(makeOnnxFixture(dir.path(), "Accumulator.mlmodelc", "accumulator"));
    const auto& description = model.modelDescription();
    // The graph input and output behind the state must not show up among the ordinary features,
    // which is why one of each is left.
    EXPECT_EQ(description.inputDescriptionsByName.size(), 1u);
    EXPECT_EQ(description.outputDescriptionsByName.size(), 1u);
    ASSERT_TRUE(description.stateDescriptionsByName.contains("acc"));
    EXPECT_EQ(description.stateDescriptionsByName.at("acc").multiArrayConstraint->shape, (std::vector<std::int64_t>{1, 4}));

    MLMultiArray x({1, 4}, MLMultiArrayDataType::float32);
    for (int i = 0; i < 4; ++i) x.setValue(i, i);
    auto state = model.makeState();
    // The first result is dropped; the call is there for what it adds to the state. Element 3 of x
    // is 3, so the buffer holds 3 after this call and 6 after the next.
    model.prediction(inputOf("x", x), state);
    auto y = *model.prediction(inputOf("x", x), state).featureValue("y")->multiArrayValue();
    EXPECT_EQ(y.value(3), 6);
    EXPECT_EQ(state.multiArray("acc").value(3), 6);
    auto fresh = model.makeState();
    // A new state starts at zero and shares nothing with the used one, so element 3 is 3 again and
    // not 9.
    EXPECT_EQ(model.prediction(inputOf("x", x), fresh).featureValue("y")->multiArrayValue()->value(3), 3);
    // A model with state buffers refuses a prediction that brings no state, instead of quietly
    // starting from zeros.
    EXPECT_THROW(model.prediction(inputOf("x", x)), MLModelError);
}

// One array feeds two graph inputs, its halves, without a copy; the model
// shows the array, not its parts.
TEST(MLModelOnnx, SplitInputsFeedConsecutivePiecesOfOneArray) {
    TempDir dir;
    const auto folder = makeOnnxFixture(dir.path(), "Split.mlmodelc", "split");
    auto model = MLModel::load(folder);
    const auto& inputs = model.modelDescription().inputDescriptionsByName;
    // The graph inputs "low" and "high" are replaced by the single "pair" in the description,
    // hence one entry and not three.
    ASSERT_EQ(inputs.size(), 1u);
    ASSERT_TRUE(inputs.contains("pair"));
    EXPECT_EQ(inputs.at("pair").multiArrayConstraint, (MLMultiArrayConstraint{{2, 6}, MLMultiArrayDataType::float32}));

    MLMultiArray pair({2, 6}, MLMultiArrayDataType::float32);
    for (int i = 0; i < 12; ++i) pair.setValue(i, i * i);
    auto y = *model.prediction(inputOf("pair", pair)).featureValue("y")->multiArrayValue();
    ASSERT_EQ(y.count(), 6);
    // The result is the second half minus the first: 36 - 0 = 36 for i = 0 and 121 - 25 = 96 for i
    // = 5. Swapped halves would turn the signs round.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(y.value(i), (i + 6) * (i + 6) - i * i) << i;

    // A strided view is read in element order: column-major storage here.
    std::vector<float> storage(12);
    // Element (row, column) has the value row * 6 + column but lies at column * 2 + row, so memory
    // holds 0, 6, 1, 7, 2, 8 and so on. Split in element order, the halves differ by 6 everywhere;
    // split in memory order they would differ by 3.
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 6; ++column) storage[static_cast<std::size_t>(column * 2 + row)] = static_cast<float>(row * 6 + column);
    // The deallocator does nothing because the vector frees the memory.
    MLMultiArray view(storage.data(), {2, 6}, MLMultiArrayDataType::float32, {1, 2}, [](void*) {});
    y = *model.prediction(inputOf("pair", view)).featureValue("y")->multiArrayValue();
    for (int i = 0; i < 6; ++i) EXPECT_EQ(y.value(i), 6) << i;

    MLMultiArray wrong({2, 5}, MLMultiArrayDataType::float32);
    EXPECT_THROW(model.prediction(inputOf("pair", wrong)), MLModelError);

    // Descriptions that do not fit the graph are refused at load.
    const char* bad[] = {
        R"({"splitInputs": {"pair": {"shape": [2, 6], "parts": ["low", "nope"]}}})",
        R"({"splitInputs": {"pair": {"shape": [2, 5], "parts": ["low", "high"]}}})",
        R"({"splitInputs": {"pair": {"shape": [2, -6], "parts": ["low", "high"]}}})",
        R"({"splitInputs": {"low": {"shape": [1, 6], "parts": ["high"]}}})",
        R"({"splitInputs": {"pair": {"shape": [2, 6], "parts": []}}})",
        R"({"splitInputs": {"pair": {"shape": [2, 6], "parts": ["low", "low"]}}})",
        // Shapes whose element count passes 64 bits, one of them wrapping to
        // exactly the 12 elements the parts hold.
        R"({"splitInputs": {"pair": {"shape": [4294967296, 4294967296, 4], "parts": ["low", "high"]}}})",
        R"({"splitInputs": {"pair": {"shape": [4, 4611686018427387907], "parts": ["low", "high"]}}})",
        R"({"splitInputs": {"pair": {"shape": [2, 9223372036854775807], "parts": ["low", "high"]}}})",
        R"({"splitInputs": {"pair": {"shape": [18446744073709551615], "parts": ["low", "high"]}}})",
        // Dimensions that are no whole numbers.
        R"({"splitInputs": {"pair": {"shape": [2, 6.5], "parts": ["low", "high"]}}})",
        R"({"splitInputs": {"pair": {"shape": [1e300], "parts": ["low", "high"]}}})",
        R"({"splitInputs": {"pair": {"shape": "12", "parts": ["low", "high"]}}})",
        R"({"splitInputs": {"pair": {"shape": [2, 6], "parts": "low"}}})",
        R"({"splitInputs": ["pair"]})",
    };
    // The list covers unknown, repeated and empty parts, a name that is itself a graph input,
    // element counts other than 12, and JSON of the wrong kind. For the wrapping case, 4 *
    // 4611686018427387907 is 2^64 + 12, which leaves 12 in 64 bits, so comparing the wrapped
    // product with the parts would accept it.
    for (const char* sidecar : bad) {
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before the load reads it. Opening it truncates the file, so nothing of the previous
        // description remains.
        std::ofstream(folder / modelSidecarFileName) << sidecar;
        EXPECT_EQ(loadFailure(folder), MLModelError::Code::parameters) << sidecar;
    }
}

TEST(MLModelOnnx, FunctionsAreChosenByTheConfiguration) {
    TempDir dir;
    const auto folder = makeOnnxFixture(dir.path(), "Pocket.mlmodelc", "functions");
    MLMultiArray x({1, 2}, MLMultiArrayDataType::float32);
    x.setValue(0, 2);
    struct Case {
        std::optional<std::string> function;
        double y;
    };
    // With 2 as input, adding one gives 3 and tripling gives 6, so the result tells which function
    // ran. Without a name the folder falls back to the one that adds.
    for (const auto& c : {Case{std::nullopt, 3}, Case{"add_one", 3}, Case{"triple", 6}}) {
        MLModelConfiguration configuration;
        configuration.functionName = c.function;
        auto model = MLModel::load(folder, configuration);
        EXPECT_EQ(model.prediction(inputOf("x", x)).featureValue("y")->multiArrayValue()->value(0), c.y) << c.function.value_or("default");
    }
    MLModelConfiguration unknown;
    unknown.functionName = "generate";
    EXPECT_EQ(loadFailure(folder, unknown), MLModelError::Code::parameters);
}

// The functions of one folder take the same state: what one function wrote
// the other reads, also when the buffer keeps padded rows.
TEST(MLModelOnnx, FunctionsOfOneFolderShareAState) {
    TempDir dir;
    for (const std::string strides : {"", "8,1"}) {
        // The length of the strides text goes into the folder name, giving Shared0.mlmodelc and
        // Shared3.mlmodelc. Both names are used again after the loop.
        const auto folder = makeOnnxFixture(dir.path(), "Shared" + std::to_string(strides.size()) + ".mlmodelc", "shared_state",
                                            strides.empty() ? std::vector<std::string>{} : std::vector<std::string>{"strides=" + strides});
        MLModelConfiguration scaleConfiguration;
        scaleConfiguration.functionName = "scale";
        // Two separately loaded models of one folder. The state is made by scale but handed to add
        // first, so it must be accepted by a model that did not create it.
        const auto add = MLModel::load(folder), scale = MLModel::load(folder, scaleConfiguration);
        auto state = scale.makeState();
        // Taken before the predictions run; the checks below see later writes through it because
        // it shares the state's storage.
        const auto acc = state.multiArray("acc");
        EXPECT_EQ(acc.strides(), strides.empty() ? (std::vector<std::int64_t>{3, 1}) : (std::vector<std::int64_t>{8, 1})) << strides;

        MLMultiArray x({2, 3}, MLMultiArrayDataType::float32);
        for (int i = 0; i < 6; ++i) x.setValue(i, i + 1);
        add.prediction(inputOf("x", x), state);
        const auto y = *scale.prediction(inputOf("x", x), state).featureValue("y")->multiArrayValue();
        for (int i = 0; i < 6; ++i) {
            // For i = 2 the input is 3 and the buffer has to end at 9: adding 3 to zero, then
            // multiplying by 3. If scale did not see what add wrote, the product would be 0.
            EXPECT_EQ(acc.value(i), (i + 1) * (i + 1)) << strides << " " << i;
            EXPECT_EQ(y.value(i), (i + 1) * (i + 1)) << strides << " " << i;
        }
        if (!strides.empty()) {
            // Row 0 uses columns 0 to 2 of a stride of 8, so columns 3 to 7 are padding and keep
            // their initial zeros.
            const auto* raw = acc.data<float>();
            for (int column = 3; column < 8; ++column) EXPECT_EQ(raw[column], 0.0f) << "padding stays untouched";
        }
    }
    // A state of another folder with the same buffers is still refused.
    const auto other = MLModel::load(makeOnnxFixture(dir.path(), "Other.mlmodelc", "shared_state"));
    auto foreign = other.makeState();
    MLMultiArray x({2, 3}, MLMultiArrayDataType::float32);
    // What counts is the folder a state came from, not whether its buffer names and shapes happen
    // to match.
    EXPECT_THROW(MLModel::load(dir / "Shared0.mlmodelc").prediction(inputOf("x", x), foreign), MLModelError);

    const auto folder = dir / "Shared3.mlmodelc";
    // The buffer has shape {2, 3}. With [2, 1] row 1 begins on the last element of row 0, and with
    // [3, 2] row 0 reaches offset 4 while row 1 begins at 3. The others have the wrong rank, a
    // zero, text, a fraction or a number too large to lay out.
    for (const char* strides : {R"([2, 1])", R"([8])", R"([8, 0])", R"([3, 2])", R"("wide")", R"([8.5, 1])", R"([1e300, 1])",
                                R"([9223372036854775807, 1])", R"([18446744073709551615, 1])"}) {
        std::ofstream(folder / modelSidecarFileName) << R"({"states": [{"name": "acc", "input": "acc_in", "output": "acc_out", "strides": )"
                                                     << strides << "}]}";
        EXPECT_EQ(loadFailure(folder), MLModelError::Code::parameters) << strides;
    }
}

TEST(MLModelOnnx, FolderDescriptionsCannotPointOutsideTheFolder) {
    TempDir dir;
    const auto folder = makeOnnxFixture(dir.path(), "Escape.mlmodelc", "functions");
    // The copy makes "../outside.onnx" a real, loadable model, so its refusal comes from the path
    // and not from a file that cannot be found.
    std::filesystem::copy_file(folder / "triple.onnx", dir.path() / "outside.onnx");
    MLModelConfiguration configuration;
    configuration.functionName = "triple";
    // A plain subfolder is refused too: an entry has to be a file name directly in the folder. The
    // code is parameters, not io, so the name is turned down as a description error.
    for (const char* file : {"../outside.onnx", "/etc/passwd", "..", "sub/triple.onnx"}) {
        std::ofstream(folder / modelSidecarFileName) << R"({"functions": {"triple": ")" << file << R"("}})";
        EXPECT_EQ(loadFailure(folder, configuration), MLModelError::Code::parameters) << file;
    }
    std::ofstream(folder / modelSidecarFileName) << R"({"functions": ["triple"]})";
    EXPECT_EQ(loadFailure(folder), MLModelError::Code::parameters);
    // A state bound to a graph input that does not exist is caught at load, before a prediction
    // could trip over it.
    std::ofstream(folder / modelSidecarFileName) << R"({"states": [{"name": "s", "input": "nope", "output": "y"}]})";
    EXPECT_EQ(loadFailure(folder), MLModelError::Code::parameters);
}

TEST(MLModelOnnx, MissingAndBrokenModelsFailToLoad) {
    TempDir dir;
    std::filesystem::create_directories(dir / "Empty.mlmodelc");
    // A folder without a model and a path that does not exist both count as io, while a model file
    // that is there but cannot be used gives generic.
    EXPECT_EQ(loadFailure(dir / "Empty.mlmodelc"), MLModelError::Code::io);
    EXPECT_EQ(loadFailure(dir / "Absent.mlmodelc"), MLModelError::Code::io);
    EXPECT_EQ(loadFailure(makeOnnxFixture(dir.path(), "Broken.mlmodelc", "broken")), MLModelError::Code::generic);
}

TEST(MLModelOnnx, PredictionsRunFromSeveralThreadsAtOnce) {
    TempDir dir;
    const auto model = MLModel::load(makeOnnxFixture(dir.path(), "Shared.mlmodelc", "double", {"shape=1,256"}));
    std::vector<std::jthread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                MLMultiArray x({1, 256}, MLMultiArrayDataType::float32);
                // Thread t uses values from t * 1000 to t * 1000 + 304, so no two threads share a
                // value and data leaking between concurrent predictions shows up as a mismatch.
                // Doubled, the numbers are still exact in float32.
                for (int i = 0; i < 256; ++i) x.setValue(i, t * 1000 + round + i);
                auto y = *model.prediction(inputOf("x", x)).featureValue("y")->multiArrayValue();
                for (int i = 0; i < 256; ++i) wrong += y.value(i) != 2 * x.value(i);
            }
        });
    }
    // Destroying a jthread joins it, so the count is final when it is read. It also has to happen
    // before the scope ends, because wrong is declared after threads and would be destroyed first.
    threads.clear();
    EXPECT_EQ(wrong, 0);
}

}  // namespace mLModelOnnxTests
