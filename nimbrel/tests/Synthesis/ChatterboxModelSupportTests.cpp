/*
 * Checks the two helpers that move tensor data around the speech decoder: floatBuffer(), which
 * flattens an array into floats, and seedState(), which copies prefill caches into the decoder's
 * per-layer states. Inputs come from strided(), which lays values out with chosen strides, and
 * from ramp(), whose rising values reveal where each element ended up. Decoder registers a fake
 * model to obtain real state tensors, and failure() turns the expected error into a comparable
 * message. Much of the attention goes to padding, refused layouts and leaving the states untouched
 * when a call fails.
 */
#include "nimbrel/TTS/Chatterbox/Pipeline/ChatterboxModelSupport.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"

#include "platform/ML/FakeModelBackend.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/ML/MLMultiArray.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ChatterboxModelSupportTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;
using orvanta::platform::signal::Float16;
using Support = ChatterboxMLSupport;

// An array over a copy of `storage` (element values, converted to the type)
// laid out by `strides`.
MLMultiArray strided(const std::vector<double>& storage, std::vector<std::int64_t> shape,
                     std::vector<std::int64_t> strides, MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
    // The values first go into a flat array, which converts them to the element type. The returned
    // array is a second view of the same memory.
    MLMultiArray dense({static_cast<std::int64_t>(storage.size())}, type);
    for (std::size_t i = 0; i < storage.size(); ++i) dense.setValue(static_cast<std::int64_t>(i), storage[i]);
    // Passing the storage owner along keeps the memory alive after the flat array goes out of
    // scope.
    return MLMultiArray(dense.storageOwner(), dense.dataPointer(), std::move(shape), type, std::move(strides));
}

// The processing-failed message a call fails with, or nothing.
std::optional<std::string> failure(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const ChatterboxError& e) {
        const auto* p = std::get_if<ChatterboxError::ProcessingFailed>(&e.kind());
        if (!p) ADD_FAILURE() << "not processingFailed: " << e.what();
        return p ? std::optional(p->message) : std::nullopt;
    }
    return std::nullopt;
}

TEST(ChatterboxModelSupport, FloatBufferReadsRowsThroughTheStrides) {
    const std::vector<double> six{1.5, -2.0, 3.25, 4.0, -0.5, 6.0};
    for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16}) {
        // A dense 2 x 3 layout: the row stride of 3 equals the row length, so nothing lies between
        // rows.
        EXPECT_EQ(Support::floatBuffer(strided(six, {2, 3}, {3, 1}, type)),
                  (std::vector<float>{1.5f, -2.0f, 3.25f, 4.0f, -0.5f, 6.0f}));
        // One padding element after each row.
        EXPECT_EQ(Support::floatBuffer(strided({1, 2, 3, 99, 4, 5, 6, 99}, {2, 3}, {4, 1}, type)),
                  (std::vector<float>{1, 2, 3, 4, 5, 6}));
        // Two outer dimensions, each padded: row (a, b) starts at 8a + 4b.
        std::vector<double> padded(16, 99);
        // Fills only the real elements: row (1, 1) starts at 8 + 4 = 12 and holds 13, 14 and 15.
        // The slots left at 99 are padding, so a 99 in the result would mean a stride was ignored.
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b)
                for (int c = 0; c < 3; ++c) padded[static_cast<std::size_t>(8 * a + 4 * b + c)] = 10 * a + 3 * b + c;
        EXPECT_EQ(Support::floatBuffer(strided(padded, {2, 2, 3}, {8, 4, 1}, type)),
                  (std::vector<float>{0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15}));
        // Rows of one element, every other one stored.
        EXPECT_EQ(Support::floatBuffer(strided({7, 99, 8, 99, 9}, {3, 1}, {2, 1}, type)), (std::vector<float>{7, 8, 9}));
        // A zero dimension gives an empty result without an error, as long as the element type is
        // supported.
        EXPECT_TRUE(Support::floatBuffer(MLMultiArray({0, 5}, type)).empty());
    }
    // Half precision rounds as the conversion does.
    EXPECT_EQ(Support::floatBuffer(strided({0.1}, {1}, {1}, MLMultiArrayDataType::float16)),
              std::vector<float>{static_cast<float>(Float16(0.1f))});
}

// The innermost stride must be 1, and a scalar has none at all. The type is checked even for an
// empty array, hence the empty float64 row. In the overflow row the third row would start at 2 x
// 2^62 = 2^63, one past the largest signed 64-bit value.
TEST(ChatterboxModelSupport, FloatBufferRefusesLayoutsAndTypesItCannotCopy) {
    struct Row {
        std::string label;
        MLMultiArray array;
        std::string message;
    };
    // Six values are fewer than some of these layouts span, so the refusal has to come before any
    // element is read.
    const std::vector<double> six(6, 1.0);
    const Row rows[] = {
        {"transposed", strided(six, {2, 3}, {1, 2}), "innermost stride [1, 2] unsupported"},
        {"spread rows", strided(six, {3, 2}, {2048, 2}), "innermost stride [2048, 2] unsupported"},
        {"scalar", strided({1}, {}, {}), "innermost stride [] unsupported"},
        {"float64", MLMultiArray({2, 3}, MLMultiArrayDataType::float64), "unexpected MLMultiArray dataType 65600"},
        {"int32", MLMultiArray({2, 3}, MLMultiArrayDataType::int32), "unexpected MLMultiArray dataType 131104"},
        {"empty float64", MLMultiArray({0, 5}, MLMultiArrayDataType::float64), "unexpected MLMultiArray dataType 65600"},
        // Offsets that do not fit a 64-bit integer (nothing is read).
        {"overflowing strides", strided(six, {3, 3}, {std::int64_t{1} << 62, 1}),
         "MLMultiArray strides [4611686018427387904, 1] of shape [3, 3] overflow"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(failure([&] { Support::floatBuffer(row.array); }), row.message) << row.label;
}

// A stateful fake decoder whose states are "kv_k_<l>" / "kv_v_<l>".
struct Decoder {
    // Keeps the fake model registered for as long as the decoder, and with it the state, is in
    // use.
    std::vector<ml::FakeModelBackend::Registration> registrations;
    ml::MLState state;

    // Half precision and dense by default; a case names a type or strides only when it wants a
    // state that seedState() should refuse.
    struct StateSpec {
        std::vector<std::int64_t> shape;
        MLMultiArrayDataType type = MLMultiArrayDataType::float16;
        std::vector<std::int64_t> strides = {};
    };

    explicit Decoder(const std::map<std::string, StateSpec>& states) {
        ml::FakeModel model;
        for (const auto& [name, spec] : states) {
            model.description.stateDescriptionsByName[name] = ml::MLFeatureDescription{
                name, ml::MLFeatureType::state, false, ml::MLMultiArrayConstraint{spec.shape, spec.type}};
            // Without an entry here the state keeps the default layout, so only padded cases set
            // strides.
            if (!spec.strides.empty()) model.stateStrides[name] = spec.strides;
        }
        // Prediction returns no features, since the cases only create the state and write to it.
        model.predict = [](const ml::MLFeatureProvider&, ml::MLState*) { return ml::MLDictionaryFeatureProvider{}; };
        registrations.push_back(ml::FakeModelBackend::registerModel("ChatterboxSeedDecoder.mlmodelc", std::move(model)));
        state = ml::MLModel::load("ChatterboxSeedDecoder.mlmodelc").makeState();
    }

    // Reads a state tensor by element index and widens it to float, so expected values can be
    // written as plain lists.
    std::vector<float> values(const std::string& name) const {
        const MLMultiArray a = state.multiArray(name);
        std::vector<float> out;
        for (std::int64_t i = 0; i < a.count(); ++i) out.push_back(static_cast<float>(a.value(i)));
        return out;
    }
};

// Names a key and a value state for each layer, so two layers give kv_k_0, kv_v_0, kv_k_1 and
// kv_v_1, all flat and of equal length.
std::map<std::string, Decoder::StateSpec> layers(int count, std::int64_t elements) {
    std::map<std::string, Decoder::StateSpec> states;
    for (int l = 0; l < count; ++l)
        for (const std::string kind : {"kv_k_", "kv_v_"}) states[kind + std::to_string(l)] = {{elements}};
    return states;
}

std::vector<double> ramp(std::size_t count, double start) {
    std::vector<double> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = start + static_cast<double>(i);
    return values;
}

// Layer l takes elements 6l to 6l + 5 of the flattened cache, whatever its shape. The values have
// four rows of three, so layer 1 begins at the third row, with 206. Both the conversion from
// float32 and the skipping of padding are covered.
TEST(ChatterboxModelSupport, SeedStateWritesEachLayerFromItsOwnSlice) {
    Decoder decoder(layers(2, 6));
    // Keys dense float32, values float16 with a padding element after each row of 3.
    const MLMultiArray kvK = strided(ramp(12, 100), {2, 2, 3}, {6, 3, 1});
    std::vector<double> padded;
    // Each row is followed by -1, which must not reach a state.
    for (int row = 0; row < 4; ++row) {
        for (int c = 0; c < 3; ++c) padded.push_back(200 + 3 * row + c);
        padded.push_back(-1);
    }
    const MLMultiArray kvV = strided(padded, {4, 3}, {4, 1}, MLMultiArrayDataType::float16);
    Support::seedState(decoder.state, kvK, kvV, 2, 6);
    EXPECT_EQ(decoder.values("kv_k_0"), (std::vector<float>{100, 101, 102, 103, 104, 105}));
    EXPECT_EQ(decoder.values("kv_k_1"), (std::vector<float>{106, 107, 108, 109, 110, 111}));
    EXPECT_EQ(decoder.values("kv_v_0"), (std::vector<float>{200, 201, 202, 203, 204, 205}));
    EXPECT_EQ(decoder.values("kv_v_1"), (std::vector<float>{206, 207, 208, 209, 210, 211}));
}

// Dense half-float caches (what the prefill models give) are copied layer by layer as they are.
TEST(ChatterboxModelSupport, SeedStateCopiesDenseHalfFloatCachesPerLayer) {
    Decoder decoder(layers(2, 6));
    // Keys as 2 x 6 and values as one run of 12 hold the same element order, so both have to split
    // at element 6.
    const MLMultiArray kvK = strided(ramp(12, 100), {2, 6}, {6, 1}, MLMultiArrayDataType::float16);
    const MLMultiArray kvV = strided(ramp(12, 300), {12}, {1}, MLMultiArrayDataType::float16);
    Support::seedState(decoder.state, kvK, kvV, 2, 6);
    EXPECT_EQ(decoder.values("kv_k_0"), (std::vector<float>{100, 101, 102, 103, 104, 105}));
    EXPECT_EQ(decoder.values("kv_k_1"), (std::vector<float>{106, 107, 108, 109, 110, 111}));
    EXPECT_EQ(decoder.values("kv_v_0"), (std::vector<float>{300, 301, 302, 303, 304, 305}));
    EXPECT_EQ(decoder.values("kv_v_1"), (std::vector<float>{306, 307, 308, 309, 310, 311}));
}

// An empty value state is skipped even though the cache holds four values for it. The longer key
// state receives 1 to 4 and keeps its last two elements at zero, so the copy stops at the layer's
// own length.
TEST(ChatterboxModelSupport, SeedStateLeavesEmptyStateTensorsAndWritesNoFurther) {
    auto states = layers(1, 4);
    states["kv_v_0"] = {{0}};
    // A longer state tensor takes the layer's values at its start.
    states["kv_k_0"] = {{6}};
    Decoder decoder(states);
    const MLMultiArray cache = strided(ramp(4, 1), {4}, {1});
    Support::seedState(decoder.state, cache, cache, 1, 4);
    EXPECT_EQ(decoder.values("kv_k_0"), (std::vector<float>{1, 2, 3, 4, 0, 0}));
    EXPECT_TRUE(decoder.values("kv_v_0").empty());
}

// Every requirement is checked before the first write. Several rows fail only in layer 1, so a
// copy that checked one layer at a time would already have filled layer 0.
TEST(ChatterboxModelSupport, SeedStateRefusesShortCachesAndStatesBeforeWriting) {
    struct Row {
        std::string label;
        std::map<std::string, Decoder::StateSpec> states;
        std::size_t keyCount = 12;
        std::size_t valueCount = 12;
        std::optional<std::string> message;
    };
    // Starts from two valid layers and replaces a single state, so the error can come only from
    // that one.
    const auto with = [](std::string name, Decoder::StateSpec spec) {
        auto states = layers(2, 6);
        states[name] = std::move(spec);
        return states;
    };
    const Row rows[] = {
        {"short keys", layers(2, 6), 11, 12, "kv_k holds 11 values, expected 12"},
        {"short values", layers(2, 6), 12, 7, "kv_v holds 7 values, expected 12"},
        {"short state", with("kv_v_1", {{5}}), 12, 12, "state kv_v_1 holds 5 values, expected 6"},
        {"float32 state", with("kv_k_1", {{6}, MLMultiArrayDataType::float32}), 12, 12,
         "state kv_k_1 has dataType 65568, expected float16"},
        {"padded state", with("kv_v_1", {{2, 3}, MLMultiArrayDataType::float16, {4, 1}}), 12, 12,
         "state kv_v_1 holds 6 non-contiguous values, expected 6"},
    };
    for (const auto& row : rows) {
        Decoder decoder(row.states);
        // The ramps start at 1, so no cache value is zero and any write would show up against the
        // zeroed states.
        const MLMultiArray keys = strided(ramp(row.keyCount, 1), {static_cast<std::int64_t>(row.keyCount)}, {1});
        const MLMultiArray values = strided(ramp(row.valueCount, 1), {static_cast<std::int64_t>(row.valueCount)}, {1});
        EXPECT_EQ(failure([&] { Support::seedState(decoder.state, keys, values, 2, 6); }), row.message) << row.label;
        for (const auto& [name, buffer] : decoder.state.buffers())
            for (std::int64_t i = 0; i < buffer.count(); ++i)
                ASSERT_EQ(buffer.value(i), 0.0) << row.label << " wrote " << name;
    }
    // A layer the decoder does not have: the state's own error, nothing written.
    Decoder decoder(layers(2, 6));
    // Eighteen values are enough for three layers of six, so the size check passes and the missing
    // third layer is what fails.
    const MLMultiArray cache = strided(ramp(18, 1), {18}, {1});
    EXPECT_THROW(Support::seedState(decoder.state, cache, cache, 3, 6), std::out_of_range);
    // Layers 0 and 1 exist and could have been filled, yet the missing layer has to be noticed
    // before either is touched.
    EXPECT_EQ(decoder.values("kv_k_0"), std::vector<float>(6, 0.0f));
    // Cache read errors end the call as well.
    EXPECT_EQ(failure([&] { Support::seedState(decoder.state, strided(ramp(12, 1), {2, 6}, {1, 2}), cache, 2, 6); }),
              "innermost stride [1, 2] unsupported");
}

}  // namespace ChatterboxModelSupportTests
