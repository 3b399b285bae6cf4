/*
 * Checks an engine that keeps a 512-position k and v cache per layer and runs two model functions,
 * prefill and generate, over that one state. Most tests build a Rig, whose fake functions record
 * the inputs they get and answer as a Behaviour tells them, so a test drives the engine and then
 * compares the calls, the position and the cache contents. Cache contents are compared as raw
 * half-precision bits through snapshots. The last fixture repeats the path on generated ONNX
 * models, where the values read back come from what prefill or a converted voice left in the
 * cache.
 */
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsStateEngine.hpp"

#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsVoiceData.hpp"
#include "nimbrel/tests/support/FloatFiles.hpp"
#include "nimbrel/tests/support/PocketTtsErrors.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/ML/MLModel.hpp"
#include "platform/ML/MLModelError.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace PocketTtsStateEngineTests {

using namespace nimbrel;
using testsupport::pocketFailure;
namespace ml = orvanta::platform::ml;
using Engine = PocketTtsStateEngine;
using Snapshot = PocketTtsStateEngine::Fp16Snapshot;
using StateError = PocketTtsStateEngine::StateError;
using ml::Float16;
using ml::MLDictionaryFeatureProvider;
using ml::MLFeatureProvider;
using ml::MLFeatureValue;
using ml::MLMultiArray;
using ml::MLMultiArrayDataType;
using orvanta::testing::TempDir;

// 512 positions of 1024 values each, and 1024 is 16 × 64 in the shape below. Element k of a
// snapshot buffer therefore belongs to position k / 1024, which the row arithmetic in the tests
// relies on.
constexpr std::size_t stateCount = 524288;
// Indexed as {0, position, i2, i3}. The leading 1 adds no elements, so {512, 16, 64} holds the
// same 524288 values with one dimension fewer.
const std::vector<std::int64_t> cacheShape{1, 512, 16, 64};
// The cache with each row of 64 padded to 80, as an accelerator keeps it.
const std::vector<std::int64_t> paddedStrides{512 * 16 * 80, 16 * 80, 80, 1};

// How the fake model keeps its state tensors.
struct Layout {
    // Appears only in failure messages, to tell which layout of a loop went wrong.
    std::string label;
    std::vector<std::int64_t> shape = cacheShape;
    std::vector<std::int64_t> strides = {};  // empty: dense
    MLMultiArrayDataType type = MLMultiArrayDataType::float16;
};

// One recorded prediction. A prefill call fills conditioning and validLen, a generate call fills
// sequence and latentInit, and the fields of the other function stay empty or 0. The fakes build
// it by position, so the order of the fields matters.
struct Call {
    std::string function;
    std::vector<float> conditioning, sequence, latentInit;
    float validLen = 0, position = 0;
};

// What the fake functions answer.
struct Behaviour {
    // When false the output has no new_position, and the engine has to count the valid tokens
    // itself. The extra 1 makes the two ways of counting give different results.
    bool givesNewPosition = false;  // new_position = position + valid_len + 1
    // The index counts from 0, so -1 matches no call.
    int failPrefillCall = -1;       // this prefill call (from 0) throws
    bool giveLatent = true, giveEos = true;
    MLMultiArrayDataType latentType = MLMultiArrayDataType::float32;
    // Above 32 the surplus values are zeros the engine must ignore; below 32 the output is too
    // short to hold a latent.
    std::int64_t latentCount = 32;
    std::vector<std::string> missingStates;  // not declared by the model
};

// Copies the values out in logical index order as floats, whatever the element type, so that a
// recorded Call does not depend on the provider after the prediction returns. The feature must be
// present and be a multi-array, because both results are dereferenced unchecked.
std::vector<float> arrayValues(const MLFeatureProvider& input, const std::string& name) {
    const auto array = *input.featureValue(name)->multiArrayValue();
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    for (std::int64_t i = 0; i < array.count(); ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return values;
}

// Calls value with the flat index of each element and stores the result through setValue, so the
// conversion to the requested type happens there. With int32 a fraction is lost, which the latent
// test expects.
MLMultiArray filled(std::vector<std::int64_t> shape, MLMultiArrayDataType type, const std::function<double(std::int64_t)>& value) {
    MLMultiArray array(std::move(shape), type);
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, value(i));
    return array;
}

// A fake "pocket_state.mlmodelc" with the two functions, the engine over it,
// and handles on the state tensors (shared with the engine's state).
struct Rig {
    // Held by shared pointer because the predict functions capture their own copies of the pointer
    // and not the Rig, so the record stays valid for as long as either side holds it.
    std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
    // Predictions running now, and the most seen at once.
    std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0), mostRunning = std::make_shared<std::atomic<int>>(0);
    // Declared before the engine, and members are destroyed in reverse order, so the engine goes
    // first and the registrations after it.
    std::vector<ml::FakeModelBackend::Registration> registrations;
    // Lets a test look at the raw memory, padding included, which a snapshot does not show.
    std::map<std::string, MLMultiArray> tensors;
    std::unique_ptr<Engine> engine;

    // Describes both functions, registers them under one model name, loads each by its function
    // name, and makes a single state for the engine to use with both. The layer count given to the
    // engine is the one the states were declared for, so a tensor is absent only when
    // missingStates names it.
    explicit Rig(const Layout& layout, Behaviour behaviour = {}, int layers = 2) {
        ml::FakeModel prefill, generate;
        for (int i = 0; i < layers; ++i) {
            for (const std::string kind : {"k_cache", "v_cache"}) {
                const auto name = kind + std::to_string(i);
                // Leaves the tensor out of both functions, so the state made below has no buffer
                // of that name either.
                if (std::find(behaviour.missingStates.begin(), behaviour.missingStates.end(), name) != behaviour.missingStates.end()) continue;
                ml::MLFeatureDescription state{name, ml::MLFeatureType::state, false, ml::MLMultiArrayConstraint{layout.shape, layout.type}};
                for (auto* model : {&prefill, &generate}) {
                    // The same description goes to prefill and generate, since one state object
                    // has to fit both functions.
                    model->description.stateDescriptionsByName[name] = state;
                    if (!layout.strides.empty()) model->stateStrides[name] = layout.strides;
                }
            }
        }
        const auto input = [](const std::string& name, std::vector<std::int64_t> shape) {
            return ml::MLFeatureDescription{name, ml::MLFeatureType::multiArray, false, ml::MLMultiArrayConstraint{std::move(shape)}};
        };
        // The fixed input sizes: a prefill window is 256 tokens of 1024 floats, so shorter input
        // has to be padded and valid_len says how much of it counts.
        for (const auto& d : {input("conditioning", {1, 256, 1024}), input("valid_len", {1}), input("position", {1})})
            prefill.description.inputDescriptionsByName[d.name] = d;
        for (const auto& d : {input("sequence", {1, 1, 32}), input("latent_init", {1, 32}), input("position", {1})})
            generate.description.inputDescriptionsByName[d.name] = d;
        auto calls = this->calls;
        prefill.predict = [calls, behaviour](const MLFeatureProvider& in, ml::MLState*) {
            // The number of prefill calls recorded so far is the index of this one. A failing call
            // throws before it is recorded, so it does not appear in calls.
            const int index = static_cast<int>(std::count_if(calls->begin(), calls->end(), [](const Call& c) { return c.function == "prefill"; }));
            if (index == behaviour.failPrefillCall) throw ml::MLModelError(ml::MLModelError::Code::generic, "prefill failed");
            Call call{"prefill", arrayValues(in, "conditioning"), {}, {}, arrayValues(in, "valid_len")[0], arrayValues(in, "position")[0]};
            calls->push_back(call);
            MLDictionaryFeatureProvider out;
            if (behaviour.givesNewPosition) out.set("new_position", MLFeatureValue(filled({1}, MLMultiArrayDataType::float32, [&](auto) {
                                                        return call.position + call.validLen + 1;
                                                    })));
            return out;
        };
        generate.predict = [calls, behaviour, running = running, mostRunning = mostRunning](const MLFeatureProvider& in, ml::MLState* state) {
            // Counts itself in, notes the highest count seen, and stays in for 200 microseconds.
            // Without the sleep, overlapping calls could slip past each other unnoticed.
            const int now = ++*running;
            *mostRunning = std::max(mostRunning->load(), now);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            --*running;
            Call call{"generate", {}, arrayValues(in, "sequence"), arrayValues(in, "latent_init"), 0, arrayValues(in, "position")[0]};
            calls->push_back(call);
            // Marks the row it fills, so restoring a snapshot has something to undo.
            auto k0 = state->multiArray("k_cache0");
            const std::int64_t row = static_cast<std::int64_t>(call.position);
            // The first element of the row at the current position. Four indices fit only a rank 4
            // tensor, so on other ranks the fake leaves the cache as it was.
            const std::int64_t index[] = {0, row, 0, 0};
            if (k0.shape().size() == 4) k0.setValue(index, 7.0);
            MLDictionaryFeatureProvider out;
            if (behaviour.giveLatent) {
                out.set("latent_final", MLFeatureValue(filled({1, behaviour.latentCount}, behaviour.latentType, [&](std::int64_t i) {
                            // The inputs hold 32 values, so the guard keeps a longer latent from
                            // reading past their end. Both inputs enter the sum, so a swapped or
                            // dropped one changes the result unless it is zero.
                            return i < 32 ? call.sequence[static_cast<std::size_t>(i)] + call.latentInit[static_cast<std::size_t>(i)] : 0.0;
                        })));
            }
            // Ties the logit to the position the call was given: position 10 answers 9.5.
            if (behaviour.giveEos) out.set("is_eos", MLFeatureValue(filled({1}, MLMultiArrayDataType::float32, [&](auto) { return call.position - 0.5; })));
            return out;
        };
        // The descriptions and predict functions must be complete here, because the models are
        // moved into the registration. The third argument is the function name that the
        // configuration below selects.
        registrations.push_back(ml::FakeModelBackend::registerModel("pocket_state.mlmodelc", std::move(prefill), "prefill"));
        registrations.push_back(ml::FakeModelBackend::registerModel("pocket_state.mlmodelc", std::move(generate), "generate"));
        ml::MLModelConfiguration configuration;
        configuration.functionName = "prefill";
        auto prefillModel = ml::MLModel::load("pocket_state.mlmodelc", configuration);
        configuration.functionName = "generate";
        auto generateModel = ml::MLModel::load("pocket_state.mlmodelc", configuration);
        auto state = generateModel.makeState();
        // These handles are taken before the state is moved into the engine, which is the last
        // chance to reach the buffers from outside.
        for (const auto& [name, buffer] : state.buffers()) tensors.emplace(name, buffer);
        engine = std::make_unique<Engine>(PocketTtsStateModels{prefillModel, generateModel}, std::move(state), layers);
    }

    int count(const std::string& function) const {
        return static_cast<int>(std::count_if(calls->begin(), calls->end(), [&](const Call& c) { return c.function == function; }));
    }
};

// Distinct bit patterns per layer and kind, none of them zero.
Snapshot patternSnapshot(int layers, float position) {
    // Takes a multiple of j modulo 65535 and adds 1, so each value lies in 1 to 65535 and a zero
    // in a restored cache is a lost write. At j = 0 the k buffers start with 1 and 98 for layers 0
    // and 1, the v buffers with 6 and 37. The contents depend only on layer, kind and j; position
    // changes nothing but the position field.
    Snapshot snapshot;
    for (int l = 0; l < layers; ++l) {
        auto& k = snapshot.kBuffers.emplace_back(stateCount);
        auto& v = snapshot.vBuffers.emplace_back(stateCount);
        for (std::size_t j = 0; j < stateCount; ++j) {
            k[j] = static_cast<std::uint16_t>(1 + (j * 2654435761u + static_cast<std::size_t>(l) * 97) % 65535);
            v[j] = static_cast<std::uint16_t>(1 + (j * 40503u + static_cast<std::size_t>(l) * 31 + 5) % 65535);
        }
    }
    snapshot.position = position;
    return snapshot;
}

// The first index where two buffers differ, or -1.
std::int64_t firstDifference(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b) {
    // Buffers of different length give -2, so they fail a comparison with -1 without being read
    // out of range. Comparing integers also matters because some patterns are half-precision NaNs,
    // which would not equal themselves as floats.
    if (a.size() != b.size()) return -2;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return static_cast<std::int64_t>(i);
    return -1;
}

// A failed ASSERT here returns from this helper only, so the calling test goes on. The size checks
// come first because the loop indexes both snapshots by the expected layer count.
void expectSameSnapshot(const Snapshot& actual, const Snapshot& expected, const std::string& label) {
    ASSERT_EQ(actual.kBuffers.size(), expected.kBuffers.size()) << label;
    ASSERT_EQ(actual.vBuffers.size(), expected.vBuffers.size()) << label;
    for (std::size_t l = 0; l < expected.kBuffers.size(); ++l) {
        EXPECT_EQ(firstDifference(actual.kBuffers[l], expected.kBuffers[l]), -1) << label << " k layer " << l;
        EXPECT_EQ(firstDifference(actual.vBuffers[l], expected.vBuffers[l]), -1) << label << " v layer " << l;
    }
    EXPECT_EQ(actual.position, expected.position) << label;
}

// Runs fn and gives the case of the StateError it throws, or nullopt when it returns normally, so
// comparing with an expected case also fails if nothing was thrown. Exceptions of other types pass
// through to the test.
template <typename Fn>
std::optional<StateError::Case> stateFailure(Fn&& fn) {
    try {
        fn();
    } catch (const StateError& e) {
        EXPECT_NE(std::string(e.what()), "");
        return e.kind();
    }
    return std::nullopt;
}

// Steps of 1/8 from base, 32 in all: base 1 gives 1, 1.125 and so on up to 4.875. With the bases
// used here the values and their sums are exact in half precision, so tests can compare them with
// EXPECT_EQ.
std::vector<float> latentInput(float base) {
    std::vector<float> values(32);
    for (int i = 0; i < 32; ++i) values[static_cast<std::size_t>(i)] = base + static_cast<float>(i) / 8;
    return values;
}

// For {4, 3} only the strides {3, 1} qualify: {1, 4} is column order, {6, 2} leaves gaps between
// elements, and {3} has fewer strides than dimensions.
TEST(PocketTtsStateEngine, ContiguityIsTheRowMajorLayoutOfTheShape) {
    struct Case {
        std::vector<std::int64_t> shape, strides;
        bool contiguous;
    };
    for (const auto& c : std::vector<Case>{{cacheShape, {524288, 1024, 64, 1}, true},
                                           {cacheShape, paddedStrides, false},
                                           {{4, 3}, {3, 1}, true},
                                           {{4, 3}, {1, 4}, false},
                                           {{4, 3}, {6, 2}, false},
                                           {{4, 3}, {3}, false},
                                           {{5}, {1}, true}}) {
        EXPECT_EQ(Engine::isContiguous(c.shape, c.strides), c.contiguous) << c.shape.size() << " " << c.strides[0];
    }
}

// The whole cache goes out and back bit for bit, dense or padded, and a
// snapshot can be restored again after generation changed the cache.
TEST(PocketTtsStateEngine, SnapshotsRoundTripThroughTheCache) {
    for (const auto& layout : {Layout{"dense"}, Layout{"padded", cacheShape, paddedStrides},
                               Layout{"dense rank 3", {512, 16, 64}}}) {
        Rig rig(layout);
        auto& engine = *rig.engine;
        engine.resetToZero();
        const auto zero = engine.captureSnapshot();
        ASSERT_EQ(zero.kBuffers.size(), 2u);
        for (std::size_t l = 0; l < 2; ++l) {
            EXPECT_EQ(zero.kBuffers[l], std::vector<std::uint16_t>(stateCount, 0)) << layout.label;
            EXPECT_EQ(zero.vBuffers[l], std::vector<std::uint16_t>(stateCount, 0)) << layout.label;
        }
        EXPECT_EQ(zero.position, 0.0f);

        const auto pattern = patternSnapshot(2, 37);
        engine.reset(pattern);
        EXPECT_EQ(engine.position(), 37.0f);
        expectSameSnapshot(engine.captureSnapshot(), pattern, layout.label);

        // The index is split as position k / 1024, then k / 64 % 16, then k % 64. The samples sit
        // on the edges where a row or position ends: k = 1023 is {0, 15, 63} at raw offset 1263,
        // and k = 1024 is {1, 0, 0} at 1280, after 16 padding values.
        if (!layout.strides.empty()) {
            // Element k of the buffer sits where the strides put it; the padding stays zero.
            const auto& v1 = rig.tensors.at("v_cache1");
            const auto* raw = static_cast<const std::uint16_t*>(v1.dataPointer());
            for (std::int64_t k : {std::int64_t{0}, std::int64_t{63}, std::int64_t{64}, std::int64_t{1023}, std::int64_t{1024}, std::int64_t{524287}}) {
                const std::int64_t i1 = k / 1024, i2 = k / 64 % 16, i3 = k % 64;
                EXPECT_EQ(raw[i1 * paddedStrides[1] + i2 * paddedStrides[2] + i3], pattern.vBuffers[1][static_cast<std::size_t>(k)]) << k;
            }
            for (std::int64_t pad = 64; pad < 80; ++pad) EXPECT_EQ(raw[5 * paddedStrides[1] + 3 * paddedStrides[2] + pad], 0) << pad;
        }

        // Same contents as before but position 2, so the frame below writes its 7.0 at element
        // 2048 of k_cache0. The pattern holds 18624 there and 7.0 is 18176 in half-precision bits,
        // so the change is visible.
        engine.reset(patternSnapshot(2, 2));
        // The fake marks the cache only at rank 4, so the rank 3 layout would show no difference
        // here.
        if (layout.shape.size() == 4) {
            engine.generateFrame(latentInput(0), latentInput(1));
            EXPECT_NE(engine.captureSnapshot().kBuffers[0], pattern.kBuffers[0]) << "generation wrote into the cache";
        }
        // The first pass undoes the frame; the second shows that a snapshot is not used up by
        // restoring it.
        for (int again = 0; again < 2; ++again) {
            engine.reset(pattern);
            expectSameSnapshot(engine.captureSnapshot(), pattern, layout.label + " restored");
        }
    }
}

TEST(PocketTtsStateEngine, StateErrors) {
    using Mismatch = StateError::StateBufferMismatch;
    using Unsupported = StateError::UnsupportedStateLayout;
    {
        Rig rig(Layout{"float32", cacheShape, {}, MLMultiArrayDataType::float32});
        // The layers are walked from 0 with k before v, so the first tensor that does not fit is
        // the one named, even though all of them share the layout.
        EXPECT_EQ(stateFailure([&] { rig.engine->resetToZero(); }), StateError::Case(Unsupported{"k_cache0"}));
        EXPECT_EQ(stateFailure([&] { rig.engine->captureSnapshot(); }), StateError::Case(Unsupported{"k_cache0"}));
    }
    {
        // Padded layouts other than rank 4 are refused, never guessed at.
        Rig rig(Layout{"padded rank 3", {512, 16, 64}, {16 * 80, 80, 1}});
        EXPECT_EQ(stateFailure([&] { rig.engine->resetToZero(); }), StateError::Case(Unsupported{"k_cache0"}));
        EXPECT_EQ(stateFailure([&] { rig.engine->captureSnapshot(); }), StateError::Case(Unsupported{"k_cache0"}));
    }
    {
        // One position short. In a mismatch the first number is the size of the buffer to be
        // written and the second the size of the tensor, here 524288 against 523264.
        Rig rig(Layout{"short tensor", {1, 511, 16, 64}});
        EXPECT_EQ(stateFailure([&] { rig.engine->resetToZero(); }), StateError::Case(Mismatch{"k_cache0", 524288, 511 * 1024}));
    }
    {
        Rig rig(Layout{"dense"});
        auto& engine = *rig.engine;
        engine.reset(patternSnapshot(2, 5));
        auto shortBuffer = patternSnapshot(2, 9);
        // One value missing in the second layer: 524287 against 524288. Layer 0 still fits, so the
        // failure comes partway through the reset.
        shortBuffer.kBuffers[1].pop_back();
        EXPECT_EQ(stateFailure([&] { engine.reset(shortBuffer); }), StateError::Case(Mismatch{"k_cache1", 524287, 524288}));
        EXPECT_EQ(engine.position(), 5.0f) << "a failed reset keeps the position";
        EXPECT_EQ(rig.tensors.at("v_cache0").data<Float16>()[0].bits, shortBuffer.vBuffers[0][0]) << "layers before the failure are written";

        // A snapshot with fewer layers than the model is reported as an empty buffer for the first
        // layer it lacks, hence the 0.
        auto oneLayer = patternSnapshot(1, 9);
        EXPECT_EQ(stateFailure([&] { engine.reset(oneLayer); }), StateError::Case(Mismatch{"k_cache1", 0, 524288}));
        EXPECT_EQ(engine.position(), 5.0f);
    }
    {
        Behaviour behaviour;
        // Unlike a tensor of the wrong size or type, an absent one is checked by message and not
        // as a StateError case.
        behaviour.missingStates = {"v_cache1"};
        Rig rig(Layout{"dense"}, behaviour);
        EXPECT_EQ(pocketFailure([&] { rig.engine->resetToZero(); }), "PocketTTS state model has no state tensor v_cache1");
    }
}

TEST(PocketTtsStateEngine, PrefillFeedsWindowsOf256Tokens) {
    std::vector<float> flat(300 * 1024);
    // Each value is its own index, exact in a float since 307200 is below 2^24, so a window that
    // starts at the wrong offset shows up at once.
    for (std::size_t i = 0; i < flat.size(); ++i) flat[i] = static_cast<float>(i);
    {
        Rig rig(Layout{"dense"});
        auto& engine = *rig.engine;
        // Zero tokens is a valid request: no model call and no move of the position, even though
        // floats were passed.
        engine.prefill(flat, 0);
        EXPECT_TRUE(rig.calls->empty());
        EXPECT_EQ(engine.position(), 0.0f);

        // 300 tokens split into 256 and 44. The second window starts at position 256 and at float
        // 256 × 1024, and its last 212 rows are padding.
        engine.prefill(flat, 300);
        ASSERT_EQ(rig.calls->size(), 2u);
        const auto& first = (*rig.calls)[0];
        const auto& second = (*rig.calls)[1];
        EXPECT_EQ(first.validLen, 256.0f);
        EXPECT_EQ(second.validLen, 44.0f);
        EXPECT_EQ(first.position, 0.0f);
        EXPECT_EQ(second.position, 256.0f);
        EXPECT_EQ(std::vector<float>(first.conditioning.begin(), first.conditioning.end()), std::vector<float>(flat.begin(), flat.begin() + 256 * 1024));
        EXPECT_EQ(std::vector<float>(second.conditioning.begin(), second.conditioning.begin() + 44 * 1024),
                  std::vector<float>(flat.begin() + 256 * 1024, flat.end()));
        EXPECT_EQ(std::count(second.conditioning.begin() + 44 * 1024, second.conditioning.end(), 0.0f), (256 - 44) * 1024) << "zero-padded";
        EXPECT_EQ(engine.position(), 300.0f);

        // Fewer floats than tokens: the rest of the window stays zero.
        engine.resetToZero();
        rig.calls->clear();
        // 2560 floats are two and a half tokens. The position still advances by the 3 tokens asked
        // for, since the token count and not the float count decides it.
        engine.prefill(std::span<const float>(flat).first(2560), 3);
        ASSERT_EQ(rig.calls->size(), 1u);
        EXPECT_EQ((*rig.calls)[0].conditioning[2559], 2559.0f);
        EXPECT_EQ(std::count((*rig.calls)[0].conditioning.begin() + 2560, (*rig.calls)[0].conditioning.end(), 0.0f), 256 * 1024 - 2560);
        EXPECT_EQ(engine.position(), 3.0f);
    }
    {
        // The model's own count wins when it gives one.
        Behaviour behaviour;
        // The first window starts at 0 and answers 0 + 256 + 1 = 257; the second starts there and
        // answers 257 + 44 + 1 = 302, where the engine's own count would reach 300.
        behaviour.givesNewPosition = true;
        Rig rig(Layout{"dense"}, behaviour);
        rig.engine->prefill(flat, 300);
        ASSERT_EQ(rig.calls->size(), 2u);
        EXPECT_EQ((*rig.calls)[1].position, 257.0f);
        EXPECT_EQ(rig.engine->position(), 302.0f);
    }
    {
        // Capacity is checked once, before any call.
        Rig rig(Layout{"dense"});
        auto& engine = *rig.engine;
        // 500 + 13 is 513 and refused, while 500 + 12 fills the cache to exactly 512 and is
        // allowed. The refusal leaves the position alone, so the smaller request can follow on the
        // same engine.
        engine.reset(patternSnapshot(2, 500));
        EXPECT_EQ(pocketFailure([&] { engine.prefill(flat, 13); }),
                  "PocketTTS KV cache capacity exceeded: position 500, requested 13 additional position(s), capacity 512");
        EXPECT_TRUE(rig.calls->empty());
        EXPECT_EQ(engine.position(), 500.0f);
        engine.prefill(flat, 12);
        EXPECT_EQ(engine.position(), 512.0f);
    }
    {
        // A failing window ends the call; the windows before it count.
        Behaviour behaviour;
        // Call 1 is the second window, so the first 256 tokens have already gone through when the
        // exception leaves prefill.
        behaviour.failPrefillCall = 1;
        Rig rig(Layout{"dense"}, behaviour);
        EXPECT_THROW(rig.engine->prefill(flat, 300), ml::MLModelError);
        EXPECT_EQ(rig.engine->position(), 256.0f);
    }
}

TEST(PocketTtsStateEngine, GenerateFrameGivesTheLatentAndTheEndLogit) {
    // The latent may come in different element types and is read back as float. At i = 1 the sum
    // is 1.125 - 2.875 = -1.75, which an int32 array holds as -1, so the expected value is
    // truncated toward zero.
    for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16, MLMultiArrayDataType::int32}) {
        Behaviour behaviour;
        behaviour.latentType = type;
        // Eight values more than a latent has; the result must still be the first 32.
        behaviour.latentCount = 40;
        Rig rig(Layout{"dense"}, behaviour);
        auto& engine = *rig.engine;
        engine.reset(patternSnapshot(2, 10));
        const auto sequence = latentInput(1), noise = latentInput(-3);
        const auto frame = engine.generateFrame(sequence, noise);
        ASSERT_EQ(rig.calls->size(), 1u);
        EXPECT_EQ(rig.calls->front().sequence, sequence);
        EXPECT_EQ(rig.calls->front().latentInit, noise);
        EXPECT_EQ(rig.calls->front().position, 10.0f);
        ASSERT_EQ(frame.latent.size(), 32u);
        for (std::size_t i = 0; i < 32; ++i) {
            const float expected = sequence[i] + noise[i];
            EXPECT_EQ(frame.latent[i], type == MLMultiArrayDataType::int32 ? std::trunc(expected) : expected) << i;
        }
        EXPECT_EQ(frame.eosLogit, 9.5f);
        EXPECT_EQ(engine.position(), 11.0f);
    }
    {
        // Fewer than 32 floats given: the rest of the input is zero.
        Rig rig(Layout{"dense"});
        rig.engine->generateFrame(std::vector<float>{1, 2}, std::vector<float>{});
        const auto& call = rig.calls->front();
        EXPECT_EQ(call.sequence[1], 2.0f);
        EXPECT_EQ(call.sequence[2], 0.0f);
        EXPECT_EQ(call.latentInit, std::vector<float>(32, 0.0f));
    }
    {
        Rig rig(Layout{"dense"});
        // A full cache: one more frame needs position 513, so it is refused before the model runs.
        rig.engine->reset(patternSnapshot(2, 512));
        EXPECT_EQ(pocketFailure([&] { rig.engine->generateFrame(latentInput(0), latentInput(0)); }),
                  "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");
        EXPECT_TRUE(rig.calls->empty());
    }
    struct Broken {
        bool latent, eos;
        std::int64_t latentCount;
        std::optional<std::string> missing;
    };
    // When both outputs are absent the latent is the one named. The last case has both, but 31
    // values is one too few, and this is told by message instead of a MissingOutput case.
    for (const auto& c : {Broken{false, true, 32, "latent_final"}, Broken{true, false, 32, "is_eos"}, Broken{false, false, 32, "latent_final"},
                          Broken{true, true, 31, std::nullopt}}) {
        Behaviour behaviour;
        behaviour.giveLatent = c.latent;
        behaviour.giveEos = c.eos;
        behaviour.latentCount = c.latentCount;
        Rig rig(Layout{"dense"}, behaviour);
        rig.engine->reset(patternSnapshot(2, 4));
        if (c.missing) {
            EXPECT_EQ(stateFailure([&] { rig.engine->generateFrame(latentInput(0), latentInput(0)); }),
                      StateError::Case(StateError::MissingOutput{*c.missing}));
        } else {
            EXPECT_EQ(pocketFailure([&] { rig.engine->generateFrame(latentInput(0), latentInput(0)); }),
                      "PocketTTS generate outputs too small: latent_final 31 values, is_eos 1");
        }
        // The fake had already run and marked row 4 when the engine rejected its output, so it is
        // the unchanged position that keeps the frame from counting.
        EXPECT_EQ(rig.engine->position(), 4.0f) << "not advanced";
    }
}

// One cache, one prediction at a time, whoever calls.
TEST(PocketTtsStateEngine, CallsFromSeveralThreadsRunOneAtATime) {
    Rig rig(Layout{"dense"});
    rig.engine->resetToZero();
    {
        // Leaving this block joins the threads, so the checks below read the calls and the
        // position after all the work is done.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 25; ++i) rig.engine->generateFrame(latentInput(0), latentInput(0));
            });
    }
    // 4 threads × 25 frames, well inside the 512 positions, so no call fails for capacity.
    EXPECT_EQ(rig.engine->position(), 100.0f);
    EXPECT_EQ(*rig.mostRunning, 1);
    std::vector<float> positions;
    for (const auto& call : *rig.calls) positions.push_back(call.position);
    // The recorded order must be 0, 1, 2 and so on to 99. Two callers that read the same position
    // would leave a duplicate and a gap.
    for (std::size_t i = 0; i < positions.size(); ++i) EXPECT_EQ(positions[i], static_cast<float>(i)) << "each frame at its own position";
}

// The conversion of a built-in voice agrees with NumPy's float16 bit for bit.
TEST(PocketTtsStateEngine, VoiceSnapshotsConvertLikeNumpy) {
    const TempDir dir;
    orvanta::testing::runFixtureScript(orvanta::testing::sourcePath("nimbrel/tests/support/pocket_state_fixtures.py"),
                                       {"fp16", (dir / "fp16").string()});
    // The script writes two parallel files: entry i of bits is the half-precision pattern expected
    // for entry i of values.
    const auto values = testsupport::readFloats(dir / "fp16" / "values.f32");
    std::vector<std::uint16_t> bits(values.size());
    std::ifstream(dir / "fp16" / "bits.u16", std::ios::binary).read(reinterpret_cast<char*>(bits.data()), static_cast<std::streamsize>(bits.size() * 2));
    ASSERT_GT(values.size(), 6000u);

    const int seqLen = 3;  // 3 × 1024 keys and as many values per layer
    PocketTtsVoiceCacheSnapshot voice;
    voice.cacheSeqLen = seqLen;
    for (int l = 0; l < 2; ++l) {
        auto& layer = voice.layers.emplace_back();
        layer.offset = 40 + l;
        // A layer's cache holds all its keys and then all its values, 2 × 3 × 1024 = 6144 floats.
        // Layer 1 starts 100 entries further on, so mixed-up layers do not match, and the modulo
        // wraps around when the fixture has fewer values than needed.
        for (std::size_t j = 0; j < std::size_t{2 * seqLen * 1024}; ++j) layer.cache.push_back(values[(j + static_cast<std::size_t>(l) * 100) % values.size()]);
    }
    const auto snapshot = Engine::fp16Snapshot(voice, 2);
    EXPECT_EQ(snapshot.position, 40.0f) << "layer 0's offset";
    ASSERT_EQ(snapshot.kBuffers.size(), 2u);
    ASSERT_EQ(snapshot.vBuffers.size(), 2u);
    // The first 3072 elements of each buffer come from the voice, and the v buffer takes the
    // second half of the layer's cache. The other 521216 must be zero.
    const std::size_t half = std::size_t{seqLen * 1024};
    for (std::size_t l = 0; l < 2; ++l) {
        ASSERT_EQ(snapshot.kBuffers[l].size(), stateCount);
        ASSERT_EQ(snapshot.vBuffers[l].size(), stateCount);
        for (std::size_t j = 0; j < half; ++j) {
            ASSERT_EQ(snapshot.kBuffers[l][j], bits[(j + l * 100) % values.size()]) << "k " << l << " " << j << " value " << values[(j + l * 100) % values.size()];
            ASSERT_EQ(snapshot.vBuffers[l][j], bits[(half + j + l * 100) % values.size()]) << "v " << l << " " << j;
        }
        EXPECT_EQ(std::count(snapshot.kBuffers[l].begin() + static_cast<std::ptrdiff_t>(half), snapshot.kBuffers[l].end(), 0), static_cast<std::ptrdiff_t>(stateCount - half));
        EXPECT_EQ(std::count(snapshot.vBuffers[l].begin() + static_cast<std::ptrdiff_t>(half), snapshot.vBuffers[l].end(), 0), static_cast<std::ptrdiff_t>(stateCount - half));
    }

    // Layers without cached floats are accepted and give full-size zero buffers at position 0.
    PocketTtsVoiceCacheSnapshot empty;
    empty.layers.resize(2);
    empty.layers[0].offset = 0;
    const auto zero = Engine::fp16Snapshot(empty, 2);
    for (std::size_t l = 0; l < 2; ++l) EXPECT_EQ(zero.kBuffers[l], std::vector<std::uint16_t>(stateCount, 0));
    EXPECT_EQ(zero.position, 0.0f);

    auto six = voice;
    // Six layers against a model of 24: the counts must be equal, and the snapshot is neither cut
    // nor filled up.
    six.layers.resize(6, voice.layers[1]);
    EXPECT_EQ(pocketFailure([&] { Engine::fp16Snapshot(six, 24); }), "voice snapshot layer count 6 != model layer count 24");
    auto tooLong = voice;
    // Only the length changes and the caches keep their 6144 floats, so the message shows that
    // capacity is checked before the layer sizes.
    tooLong.cacheSeqLen = 513;
    EXPECT_EQ(pocketFailure([&] { Engine::fp16Snapshot(tooLong, 2); }), "voice snapshot seqLen 513 exceeds capacity 512");
    auto wrongSize = voice;
    wrongSize.layers[1].cache.pop_back();
    EXPECT_EQ(pocketFailure([&] { Engine::fp16Snapshot(wrongSize, 2); }), "voice snapshot layer 1 has 6143 floats, expected 6144");
}

// The engine on the real model layer: a generated multifunction ONNX model
// whose two functions share the fp16 caches, dense and padded.
class PocketStateOnnx : public ::testing::Test {
protected:
    // Never zero (a signed zero is no test of anything), exact in half precision.
    static float conditioning(std::size_t token, std::size_t d) { return static_cast<float>((token * 7 + d) % 64) / 8 - 3.9375f; }
    static std::uint16_t half(float value) { return Float16(value).bits; }

    // Loads both functions from the same folder and takes the state from generate; prefill then
    // writes to that state too, which is what lets generate see the prefilled rows. The folder
    // must hold a model with two layers.
    static std::unique_ptr<Engine> load(const std::filesystem::path& folder) {
        ml::MLModelConfiguration configuration;
        configuration.functionName = "prefill";
        auto prefill = ml::MLModel::load(folder, configuration);
        configuration.functionName = "generate";
        auto generate = ml::MLModel::load(folder, configuration);
        auto state = generate.makeState();
        return std::make_unique<Engine>(PocketTtsStateModels{prefill, generate}, std::move(state), 2);
    }
};

TEST_F(PocketStateOnnx, PrefillAndGenerateShareTheCache) {
    const TempDir dir;
    // Dense first, then rows of 64 padded to 80. The length of the string, 0 or 16, gives each
    // model its own folder.
    for (const std::string strides : {"", "655360,1280,80,1"}) {
        const auto folder = dir / ("layout" + std::to_string(strides.size())) / "pocket_state.mlmodelc";
        std::vector<std::string> arguments{"model", folder.string(), "layers=2"};
        if (!strides.empty()) arguments.push_back("strides=" + strides);
        orvanta::testing::runFixtureScript(orvanta::testing::sourcePath("nimbrel/tests/support/pocket_state_fixtures.py"), arguments);
        const auto engine = load(folder);

        std::vector<float> flat(300 * 1024);
        for (std::size_t t = 0; t < 300; ++t)
            for (std::size_t d = 0; d < 1024; ++d) flat[t * 1024 + d] = conditioning(t, d);
        engine->resetToZero();
        engine->prefill(flat, 300);
        EXPECT_EQ(engine->position(), 300.0f) << strides;

        // Layer l stores the conditioning plus l in k and the negated sum in v, so a mix-up of
        // layers or kinds changes the bits. Rows from 300 on stay zero, so the padding of the
        // second prefill window must not reach the cache.
        Snapshot expected;
        for (int l = 0; l < 2; ++l) {
            auto& k = expected.kBuffers.emplace_back(stateCount, 0);
            auto& v = expected.vBuffers.emplace_back(stateCount, 0);
            for (std::size_t t = 0; t < 300; ++t)
                for (std::size_t d = 0; d < 1024; ++d) {
                    k[t * 1024 + d] = half(conditioning(t, d) + static_cast<float>(l));
                    v[t * 1024 + d] = half(-conditioning(t, d) - static_cast<float>(l));
                }
        }
        expected.position = 300;
        const auto prefilled = engine->captureSnapshot();
        expectSameSnapshot(prefilled, expected, "prefilled " + strides);

        // generate reads row 299 of k_cache0 and writes row 300 of every cache.
        const auto sequence = latentInput(0.5f), noise = latentInput(-2);
        const auto frame = engine->generateFrame(sequence, noise);
        // The latent is the last prefilled row plus the noise. For i = 0, token 299 gives 2093 %
        // 64 = 45, so 45 / 8 - 3.9375 = 1.6875, and the noise of -2 makes it -0.3125.
        for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(frame.latent[i], conditioning(299, i) + noise[i]) << strides << " " << i;
        EXPECT_EQ(frame.eosLogit, 300.0f);
        EXPECT_EQ(engine->position(), 301.0f);
        auto afterFrame = expected;
        afterFrame.position = 301;
        for (std::size_t l = 0; l < 2; ++l)
            for (std::size_t d = 0; d < 1024; ++d) {
                // The 32 sequence values repeat across the 1024 values of the row, and only row
                // 300 differs from the prefilled state.
                afterFrame.kBuffers[l][300 * 1024 + d] = half(sequence[d % 32] + static_cast<float>(l));
                afterFrame.vBuffers[l][300 * 1024 + d] = half(-sequence[d % 32] - static_cast<float>(l));
            }
        expectSameSnapshot(engine->captureSnapshot(), afterFrame, "after a frame " + strides);

        // Restoring puts the model's own cache back: the same frame again.
        engine->reset(prefilled);
        expectSameSnapshot(engine->captureSnapshot(), prefilled, "restored " + strides);
        // The frame above had moved the position to 301 and filled row 300; equal output shows
        // that both position and cache are back where prefill left them.
        EXPECT_EQ(engine->generateFrame(sequence, noise).latent, frame.latent);

        // A built-in voice converted to half precision lands where the model reads it.
        PocketTtsVoiceCacheSnapshot voice;
        voice.cacheSeqLen = 4;
        for (int l = 0; l < 2; ++l) {
            auto& layer = voice.layers.emplace_back();
            layer.offset = 4;
            // Every position of layer 0 holds d / 4 for its value d, exact in half precision. With
            // offset 4 the next frame reads row 3, so latent 8 is 2 plus a noise of -1, which is
            // 1.
            for (std::size_t j = 0; j < std::size_t{2 * 4 * 1024}; ++j) layer.cache.push_back(static_cast<float>(j % 1024) / 4 + static_cast<float>(l));
        }
        engine->reset(Engine::fp16Snapshot(voice, 2));
        const auto voiced = engine->generateFrame(sequence, noise);
        for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(voiced.latent[i], static_cast<float>(i) / 4 + noise[i]) << strides << " " << i;
        EXPECT_EQ(voiced.eosLogit, 4.0f);
    }
}

}  // namespace PocketTtsStateEngineTests
