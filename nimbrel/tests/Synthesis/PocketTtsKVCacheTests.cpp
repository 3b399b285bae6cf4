/*
 * Checks how the KV caches of the conditioning and flow models are created, filled from a voice
 * snapshot, cloned, handed to a model, taken back and advanced. Most behaviour is run in two
 * layouts: joint, with keys and values in one tensor per layer, and split, with a tensor for each.
 * Fake models write recognisable numbers at the position they are given and log what they
 * received, so a test can read from the cache which token landed in which row, and from the log
 * how the calls were cut up. Failures are compared by their full message text.
 */
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsKVCache.hpp"

#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsVoiceData.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsModelKeys.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/PocketTtsErrors.hpp"
#include "nimbrel/tests/support/ScriptedModels.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/ML/MLModel.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace PocketTtsKVCacheTests {

using namespace nimbrel;
using testsupport::pocketFailure;
namespace ml = orvanta::platform::ml;
using Cache = PocketTtsKVCache;
using State = PocketTtsKVCacheState;
using Keys = PocketTtsLayerKeys;
using Type = ml::MLMultiArrayDataType;
using testsupport::arrayFeature;
using testsupport::copyOf;

// Floats per cache position: the last two dimensions of the cache shapes, 16 × 64.
constexpr std::int64_t width = 1024;
// Offset of the values half in a joint tensor: 512 positions × 1024 floats = 524288. The keys
// occupy the floats before it.
constexpr std::int64_t valuesPlane = 512 * width;
// The leading 2 separates keys from values, and 512 is the number of positions. The split shape
// below is the same without that leading axis.
const std::vector<std::int64_t> jointShape{2, 1, 512, 16, 64};
const std::vector<std::int64_t> splitShape{1, 512, 16, 64};

// Reads float storage directly by flat index, so the array must be float32. Counters that may have
// another type are read with `value()` instead.
float at(const ml::MLMultiArray& array, std::int64_t index) { return array.data<float>()[index]; }

// First key float of a position (or `element` within it).
float keyAt(const State& s, std::size_t layer, std::int64_t position, std::int64_t element = 0) {
    return at(s.caches[layer], position * width + element);
}
// Hides the layout from the tests. Position 3, element 7 is float 3 × 1024 + 7 = 3079 of the split
// value tensor, but float 524288 + 3079 = 527367 of the joint one.
float valueAt(const State& s, std::size_t layer, std::int64_t position, std::int64_t element = 0) {
    if (s.vCaches) return at((*s.vCaches)[layer], position * width + element);
    return at(s.caches[layer], valuesPlane + position * width + element);
}

ml::MLMultiArray scalar(float value, Type type = Type::float32) {
    ml::MLMultiArray a({1}, type);
    a.setValue(std::int64_t{0}, value);
    return a;
}

// A token whose 1024 floats are base + j / 2048, so a misaligned copy shows.
std::vector<float> token(float base) {
    // The ramp stays below 0.5, so tokens whose bases lie 0.5 or more apart share no value. Steps
    // of 1/2048 are exact in a float at the sizes used here, which is why the tests can compare
    // with plain equality.
    std::vector<float> t(width);
    for (std::int64_t j = 0; j < width; ++j) t[j] = base + static_cast<float>(j) / 2048.0f;
    return t;
}

// ---- Fake conditioning and flow models ----------------------------------

enum class Kind { condStep, condPrefill, flowStep };

// What one fake call received. The -1 defaults mean "not recorded": `validLen` is filled in only
// by a prefill call.
struct Call {
    std::set<std::string> inputs;
    // Every token the call wrote (the first float of each), in order.
    std::vector<float> tokens;
    // The whole conditioning window including its padding, so that tests can check the zeros after
    // the last valid token. It stays empty for a flow step.
    std::vector<float> conditioning;
    float validLen = -1;
    // The counter of layer 0 alone; each layer still writes at its own counter.
    int position = -1;
};

// A stand-in for cond_step, cond_prefill or flowlm_step over `layers` layers.
// Each call writes its tokens into the caches at the input position (keys:
// token + 100 × layer, values: the negation) and returns the position moved
// on by the token count, with output names as the converted models have them.
struct Spec {
    Kind kind;
    bool split;
    int layers;

    // Split names count up plainly, while joint names skip: layers 0 and 1 give `new_cache_1_kv`
    // and `new_cache_3_kv`.
    std::string cacheOut(int i) const {
        return split ? "new_k_cache" + std::to_string(i) : "new_cache_" + std::to_string(2 * i + 1) + "_kv";
    }
    std::string valueOut(int i) const { return "new_v_cache" + std::to_string(i); }
    // Joint position outputs carry no layer number as such: layers 0, 1 and 2 give `var_20`,
    // `var_27` and `var_34`, which key discovery has to match to the layers.
    std::string positionOut(int i) const {
        return split ? "new_position" + std::to_string(i) : "var_" + std::to_string(20 + 7 * i);
    }
    static ml::MLMultiArray arrayIn(const ml::MLFeatureProvider& in, const std::string& name) {
        return *in.featureValue(name)->multiArrayValue();
    }
    ml::MLDictionaryFeatureProvider run(const ml::MLFeatureProvider& in, std::vector<Call>& log) const;
};

// Builds a model description and a predict function for one kind and layout, registers both under
// a fresh bundle name and loads the model from there. The test and the predict function share
// `calls`, so the log is readable while the model is in use. Being declared before `model`, the
// registration is destroyed after it.
struct FakeCacheModel : Spec {
    std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
    std::vector<ml::FakeModelBackend::Registration> registrations;
    std::optional<ml::MLModel> model;
    Keys keys;

    FakeCacheModel(Kind k, bool splitLayout, int layerCount) : Spec{k, splitLayout, layerCount} {
        // Gives each fake its own bundle name; a test that holds a step model and a prefill model
        // at once would otherwise register two fakes under one name.
        static int serial = 0;
        const std::string bundle = "kv_fake_" + std::to_string(++serial) + ".mlmodelc";
        ml::FakeModel fake;
        auto& inputs = fake.description.inputDescriptionsByName;
        auto& outputs = fake.description.outputDescriptionsByName;
        const auto input = [&](const std::string& name, std::vector<std::int64_t> shape) {
            inputs.emplace(name, arrayFeature(name, std::move(shape)));
        };
        const auto output = [&](const std::string& name, std::vector<std::int64_t> shape) {
            outputs.emplace(name, arrayFeature(name, std::move(shape)));
        };
        if (kind == Kind::condStep) input("conditioning", {1, 1, width});
        if (kind == Kind::condPrefill) {
            input("conditioning", {1, 256, width});
            input("valid_len", {1});
        }
        if (kind == Kind::flowStep) {
            input("sequence", {1, 1, 32});
            // Only the joint flow model declares this input, and the flow step test checks that
            // the calls follow the same split.
            if (!split) input("bos_emb", {32});
            output("var_999", {1, 1, 1024});
            output("var_998", {1, 1, 1});
        }
        for (int i = 0; i < layers; ++i) {
            const std::string n = std::to_string(i);
            if (split) {
                input("k_cache" + n, splitShape);
                input("v_cache" + n, splitShape);
                output(valueOut(i), splitShape);
            } else {
                input("cache" + n, jointShape);
            }
            input("position" + n, {1});
            output(cacheOut(i), split ? splitShape : jointShape);
            output(positionOut(i), {1});
        }
        const auto kindOfKeys = kind == Kind::flowStep ? Keys::ModelKind::flowLM : Keys::ModelKind::conditioner;
        // Discovery reads the description, so the inputs and outputs above must be complete by
        // now. The split layout needs no description because its names follow a fixed pattern.
        keys = split ? Keys::aneKeys(layers, kindOfKeys) : Keys::discover(fake.description, kindOfKeys, layers, bundle);
        // The split keys are built without looking at the model, so the two flow outputs are named
        // by hand. In the joint layout they have to come out of discovery.
        if (split && kind == Kind::flowStep) {
            keys.transformerOut = "var_999";
            keys.eosLogit = "var_998";
        }

        // The function captures a plain copy of the `Spec` and the shared log, not `this`, so it
        // does not depend on where the fixture object lives.
        fake.predict = [spec = Spec{kind, split, layers}, calls = calls](const ml::MLFeatureProvider& in,
                                                                         ml::MLState*) { return spec.run(in, *calls); };
        // Registration has to come before the load below, which finds the fake by its bundle name.
        registrations.push_back(ml::FakeModelBackend::registerModel(bundle, std::move(fake)));
        model = ml::MLModel::load(bundle);
    }
};
// Gathers the tokens of the call first, then handles each layer in turn: take the cache inputs,
// write one row per token from that layer's position on, and emit the caches with the advanced
// counter. The write does no bounds check, so position plus token count must stay within 512.
ml::MLDictionaryFeatureProvider Spec::run(const ml::MLFeatureProvider& in, std::vector<Call>& log) const {
    Call call;
    call.inputs = in.featureNames();
    std::vector<std::vector<float>> tokens;
    if (kind == Kind::flowStep) {
        const auto seq = arrayIn(in, "sequence");
        // A flow token is 32 floats, so it overwrites just the first 32 floats of its row; the
        // other 992 keep what the input cache held.
        tokens.push_back(std::vector<float>(seq.data<float>(), seq.data<float>() + 32));
    } else {
        const auto cond = arrayIn(in, "conditioning");
        call.conditioning.assign(cond.data<float>(), cond.data<float>() + cond.count());
        // Only the first `valid_len` rows of the 256-row window count as tokens. The padding is
        // logged with the window but never written to a cache.
        const int n =
            kind == Kind::condPrefill ? static_cast<int>(arrayIn(in, "valid_len").value(std::int64_t{0})) : 1;
        if (kind == Kind::condPrefill) call.validLen = static_cast<float>(n);
        for (int t = 0; t < n; ++t)
            tokens.emplace_back(call.conditioning.begin() + t * width, call.conditioning.begin() + (t + 1) * width);
    }
    ml::MLDictionaryFeatureProvider out;
    for (int i = 0; i < layers; ++i) {
        const std::string n = std::to_string(i);
        const int pos = static_cast<int>(arrayIn(in, "position" + n).value(std::int64_t{0}));
        if (i == 0) call.position = pos;
        auto keysOut = copyOf(arrayIn(in, split ? "k_cache" + n : "cache" + n));
        // In the joint layout this is a second handle to the same tensor. Only `keysOut` is
        // emitted there, so the negated values written at `valuesStart` reach the caller through
        // it.
        auto valuesOut = split ? copyOf(arrayIn(in, "v_cache" + n)) : keysOut;
        const std::int64_t valuesStart = split ? 0 : valuesPlane;
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            const std::int64_t p = pos + static_cast<std::int64_t>(t);
            for (std::size_t j = 0; j < tokens[t].size(); ++j) {
                keysOut.data<float>()[p * width + j] = tokens[t][j] + 100.0f * i;
                valuesOut.data<float>()[valuesStart + p * width + j] = -tokens[t][j] - 100.0f * i;
            }
        }
        out.set(cacheOut(i), ml::MLFeatureValue(keysOut));
        if (split) out.set(valueOut(i), ml::MLFeatureValue(valuesOut));
        // The counter moves by the number of valid tokens: a prefill at position 256 with one
        // valid token returns 257.
        out.set(positionOut(i), ml::MLFeatureValue(scalar(static_cast<float>(pos + tokens.size()))));
    }
    for (const auto& t : tokens) call.tokens.push_back(t[0]);
    if (kind == Kind::flowStep) {
        ml::MLMultiArray transformer({1, 1, 1024}, Type::float32);
        // Both flow outputs encode the position the call was given, so a test can tell one step
        // from the next. At position 4 the transformer output starts with 4 and the EOS logit is
        // -4.5 + 0.04 = -4.46.
        transformer.data<float>()[0] = static_cast<float>(call.position);
        out.set("var_999", ml::MLFeatureValue(transformer));
        ml::MLMultiArray eos({1, 1, 1}, Type::float32);
        eos.data<float>()[0] = -4.5f + static_cast<float>(call.position) / 100.0f;
        out.set("var_998", ml::MLFeatureValue(eos));
    }
    // Logged last, so an entry stands for a call that produced its outputs.
    log.push_back(std::move(call));
    return out;
}

// ---- Creation, snapshot, clone ------------------------------------------

TEST(PocketTtsKVCache, EmptyStateHasTheLayoutsShapesAndZeroPositions) {
    for (const bool split : {true, false}) {
        SCOPED_TRACE(split ? "split" : "joint");
        const State s = Cache::emptyKVCacheState(3, split);
        ASSERT_EQ(s.caches.size(), 3u);
        ASSERT_EQ(s.positions.size(), 3u);
        EXPECT_EQ(s.vCaches.has_value(), split);
        if (split) {
            ASSERT_EQ(s.vCaches->size(), 3u);
        }
        // The pointer comparison guards against one zero tensor being reused for several layers,
        // where a write to one layer would show up in the others.
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(s.caches[i].shape(), split ? splitShape : jointShape);
            EXPECT_EQ(s.caches[i].dataType(), Type::float32);
            EXPECT_EQ(s.positions[i].shape(), (std::vector<std::int64_t>{1}));
            EXPECT_EQ(at(s.positions[i], 0), 0.0f);
            if (split) {
                EXPECT_EQ((*s.vCaches)[i].shape(), splitShape);
            }
            if (i > 0) {
                EXPECT_NE(s.caches[i].dataPointer(), s.caches[0].dataPointer());
            }
        }
        const float* data = s.caches[2].data<float>();
        EXPECT_TRUE(std::all_of(data, data + s.caches[2].count(), [](float v) { return v == 0.0f; }));
        EXPECT_EQ(Cache::kvCachePosition(s), 0);
    }
}

// Makes a snapshot in which every float tells its layer and index. A layer holds 2048 floats per
// position, packed to the snapshot's own length and not to 512: with `seqLen` 5 the keys take
// floats 0 to 5119 and the values start at 5120, so filling a cache has to move the values to a
// different offset.
PocketTtsVoiceCacheSnapshot snapshotOf(int layers, int seqLen) {
    PocketTtsVoiceCacheSnapshot snap;
    snap.cacheSeqLen = seqLen;
    for (int l = 0; l < layers; ++l) {
        PocketTtsVoiceCacheSnapshot::LayerCache layer;
        layer.cache.resize(static_cast<std::size_t>(seqLen) * 2048);
        for (std::int64_t i = 0; i < seqLen * width; ++i) {
            // Layer 1, float 5 becomes 1000005. The numbers used here stay below 2^24, so a float
            // holds them exactly and layers do not overlap.
            layer.cache[i] = static_cast<float>(l * 1000000 + i);               // keys
            layer.cache[seqLen * width + i] = -static_cast<float>(l * 1000000 + i);  // values
        }
        // Set two past the filled rows on purpose, so a test can tell whether a position came from
        // this counter or from the row count.
        layer.offset = seqLen + 2;
        snap.layers.push_back(std::move(layer));
    }
    return snap;
}

TEST(PocketTtsKVCache, SnapshotFillsKeysAndValuesOfBothLayouts) {
    const auto snap = snapshotOf(2, 5);
    for (const bool split : {true, false}) {
        SCOPED_TRACE(split ? "split" : "joint");
        const State s = Cache::kvCacheStateFromSnapshot(snap, 2, split);
        ASSERT_EQ(s.caches.size(), 2u);
        EXPECT_EQ(s.vCaches.has_value(), split);
        EXPECT_EQ(s.caches[0].shape(), split ? splitShape : jointShape);
        for (std::size_t l = 0; l < 2; ++l) {
            const float base = static_cast<float>(l * 1000000);
            EXPECT_EQ(keyAt(s, l, 0), base);
            // The last float of the last filled row; together with the zero checks on row 5 it
            // fixes where the copy must end.
            EXPECT_EQ(keyAt(s, l, 4, 1023), base + 4 * 1024 + 1023);
            EXPECT_EQ(valueAt(s, l, 3, 7), -(base + 3 * 1024 + 7));
            // Beyond the snapshot the cache stays zero.
            EXPECT_EQ(keyAt(s, l, 5), 0.0f);
            EXPECT_EQ(valueAt(s, l, 5), 0.0f);
            // The snapshot has 5 rows and an offset of 5 + 2 = 7; the counter follows the offset.
            EXPECT_EQ(at(s.positions[l], 0), 7.0f);
        }
        if (!split) {
            // Written with the bare offset, so a mistake in `valuesPlane` or `valueAt` cannot hide
            // a misplaced values half.
            EXPECT_EQ(at(s.caches[1], 524288 + 2 * 1024), -(1000000.0f + 2 * 1024));
        }
        EXPECT_EQ(Cache::kvCachePosition(s), 7);
    }
}

TEST(PocketTtsKVCache, SnapshotChecksLayersLengthAndSizes) {
    EXPECT_EQ(pocketFailure([] { Cache::kvCacheStateFromSnapshot(snapshotOf(6, 1), 24, false); }),
              "voice snapshot layer count 6 != model layer count 24");
    // 512 rows is the largest snapshot that fits. In the joint layout its last value lands in the
    // tensor's very last float, 524288 + 524287 = 1048575.
    auto full = snapshotOf(1, 512);
    EXPECT_NO_THROW(Cache::kvCacheStateFromSnapshot(full, 1, true));
    const State s = Cache::kvCacheStateFromSnapshot(full, 1, false);
    EXPECT_EQ(valueAt(s, 0, 511, 1023), -(511.0f * 1024 + 1023));
    // Only the stated length grows, while the data still holds 512 rows. The size would be wrong
    // too, so the expected message also fixes that capacity is checked before the float counts.
    full.cacheSeqLen = 513;
    EXPECT_EQ(pocketFailure([&] { Cache::kvCacheStateFromSnapshot(full, 1, false); }),
              "voice snapshot seqLen 513 exceeds model capacity 512");

    auto ragged = snapshotOf(3, 2);
    // Two positions need 2 × 2048 = 4096 floats; one fewer is refused, and the message counts
    // layers from zero.
    ragged.layers[1].cache.pop_back();
    EXPECT_EQ(pocketFailure([&] { Cache::kvCacheStateFromSnapshot(ragged, 3, true); }),
              "voice snapshot layer 1 has 4095 floats, expected 4096");
    auto negative = snapshotOf(1, 0);
    // The layer data is empty here. A negative length must be reported as such and not end up in a
    // size calculation.
    negative.cacheSeqLen = -1;
    EXPECT_EQ(pocketFailure([&] { Cache::kvCacheStateFromSnapshot(negative, 1, true); }),
              "voice snapshot seqLen -1 is negative");
}

TEST(PocketTtsKVCache, CloneSharesNothingWithItsSource) {
    for (const bool split : {true, false}) {
        SCOPED_TRACE(split ? "split" : "joint");
        State source = Cache::kvCacheStateFromSnapshot(snapshotOf(2, 3), 2, split);
        // A model may hand back half-precision tensors; the clone keeps the type.
        ml::MLMultiArray half({1}, Type::float16);
        half.setValue(std::int64_t{0}, 3.0);
        source.positions[1] = half;
        // Brings layer 0 in line with layer 1. The snapshot set both counters to 5, and
        // `kvCachePosition` refuses layers that disagree.
        source.positions[0].setValue(std::int64_t{0}, 3.0);

        State clone = Cache::cloneKVCacheState(source);
        EXPECT_EQ(clone.vCaches.has_value(), split);
        EXPECT_EQ(clone.positions[1].dataType(), Type::float16);
        EXPECT_EQ(Cache::kvCachePosition(clone), 3);
        EXPECT_EQ(keyAt(clone, 1, 2, 5), keyAt(source, 1, 2, 5));
        EXPECT_EQ(valueAt(clone, 0, 1, 9), valueAt(source, 0, 1, 9));

        // Changes a key, a value and a counter of the clone, then looks for them in the source.
        // The write to the source further down tests the other direction, since shared storage
        // would show either way.
        clone.caches[0].data<float>()[0] = 42.0f;
        if (split) (*clone.vCaches)[1].data<float>()[0] = 43.0f;
        clone.positions[1].setValue(std::int64_t{0}, 9.0);
        EXPECT_EQ(keyAt(source, 0, 0), 0.0f);
        if (split) {
            EXPECT_EQ(valueAt(source, 1, 0), -1000000.0f);
        }
        EXPECT_EQ(source.positions[1].value(std::int64_t{0}), 3.0);

        source.caches[1].data<float>()[5] = -7.0f;
        EXPECT_EQ(keyAt(clone, 1, 0, 5), 1000005.0f);
    }
}

// Whole tensors equal, float for float.
bool sameCaches(const State& a, const State& b) {
    const auto same = [](const ml::MLMultiArray& x, const ml::MLMultiArray& y) {
        return x.shape() == y.shape() &&
               std::memcmp(x.dataPointer(), y.dataPointer(), static_cast<std::size_t>(x.byteCount())) == 0;
    };
    // Settles layer count and layout first, because the loop indexes both states alike and reads
    // `b.vCaches` whenever `a` has them.
    if (a.caches.size() != b.caches.size() || a.vCaches.has_value() != b.vCaches.has_value()) return false;
    for (std::size_t i = 0; i < a.caches.size(); ++i) {
        if (!same(a.caches[i], b.caches[i])) return false;
        if (a.vCaches && !same((*a.vCaches)[i], (*b.vCaches)[i])) return false;
    }
    return true;
}

// A model that writes its rows into the cache it was given, keys and values,
// and returns the advanced position.
void writeInPlace(State& state, int rows, float mark) {
    // Rows are written from the current counter on: 40 rows at counter 5 cover rows 5 to 44. The
    // caller must keep the sum within 512.
    const int from = Cache::kvCachePosition(state);
    for (std::size_t l = 0; l < state.caches.size(); ++l) {
        for (int r = from; r < from + rows; ++r)
            for (std::int64_t e = 0; e < width; ++e) {
                state.caches[l].data<float>()[r * width + e] = mark;
                if (state.vCaches)
                    (*state.vCaches)[l].data<float>()[r * width + e] = -mark;
                else
                    state.caches[l].data<float>()[valuesPlane + r * width + e] = -mark;
            }
        // Replaces the counter with a new tensor, as a model output would, and leaves the old
        // counter tensor as it was. The cache tensors, by contrast, are written through their
        // shared storage.
        state.positions[l] = scalar(static_cast<float>(from + rows));
    }
}

// The working cache is reused: a long chunk then a short one, and a chunk
// that ended in an error, must each leave the next starting exactly as a
// fresh clone of the voice, the voice itself untouched.
TEST(PocketTtsKVCache, ChunkCacheStartsEveryChunkAsAFreshClone) {
    struct Case {
        bool split;
        int offset;  // the snapshot's counters; 3 rows are filled
    };
    // Offset 5 lies beyond the 3 filled rows, so a chunk writes only into empty space and leaves a
    // gap. Offset 1 lies inside them, so the chunk overwrites voice rows 1 and 2, and clearing the
    // later rows alone would not bring the voice back.
    for (const Case c : {Case{true, 5}, Case{false, 5}, Case{false, 1}, Case{true, 1}}) {
        SCOPED_TRACE(std::string(c.split ? "split" : "joint") + " offset " + std::to_string(c.offset));
        auto snap = snapshotOf(2, 3);
        for (auto& layer : snap.layers) layer.offset = c.offset;
        PocketTtsVoiceData voiceData({}, 0, snap);
        const State voice = Cache::kvCacheStateFromSnapshot(snap, 2, c.split);
        // An independent copy taken before any chunk runs. It is the reference for each start, and
        // for the final check that `voice` itself was not written.
        const State pristine = Cache::cloneKVCacheState(voice);
        PocketTtsChunkCache chunks(voice, Cache::voiceCacheRows(voiceData));

        State first = chunks.start();
        EXPECT_TRUE(sameCaches(first, pristine));
        EXPECT_EQ(Cache::kvCachePosition(first), c.offset);
        // The long chunk dirties 40 rows, and the second one only 2. That order would expose a
        // reset that covers just the rows the upcoming or latest short chunk needs.
        writeInPlace(first, 40, 7.0f);
        // Hands back the state with its advanced counter, which shows how far this chunk got. It
        // belongs after the last write and before the next `start()`.
        chunks.finished(first);

        State second = chunks.start();
        EXPECT_TRUE(sameCaches(second, pristine)) << "rows of the long chunk left behind";
        EXPECT_EQ(Cache::kvCachePosition(second), c.offset);
        writeInPlace(second, 2, 8.0f);
        chunks.finished(second);

        State failed = chunks.start();
        EXPECT_TRUE(sameCaches(failed, pristine));
        // After this the counter stands at offset + 30, at most 35, yet the next write goes to row
        // 200. The counter of an unfinished chunk therefore cannot be used as the limit of what to
        // clean.
        writeInPlace(failed, 30, 9.0f);
        // No finished(): the chunk threw, so every row counts as written.
        failed.caches[0].data<float>()[200 * width] = 5.0f;

        State after = chunks.start();
        EXPECT_TRUE(sameCaches(after, pristine)) << "rows of the failed chunk left behind";
        EXPECT_EQ(Cache::kvCachePosition(after), c.offset);
        EXPECT_TRUE(sameCaches(voice, pristine)) << "the voice's own tensors were written";
    }
}

// ---- Position and capacity ----------------------------------------------

TEST(PocketTtsKVCache, CapacityCheck) {
    struct Case {
        int position;
        int additional;
        bool passes;
    };
    // The sum may reach 512 but not pass it, and a full cache may still ask for 0 more. Negative
    // counts and a position already past the end are refused even when the sum looks small. The
    // INT_MAX pair guards the arithmetic: added as 32-bit integers it would overflow, and a
    // wrapped result of -2 would seem to fit.
    for (const Case c : {Case{512, 0, true}, Case{0, 512, true}, Case{511, 1, true}, Case{512, 1, false},
                         Case{511, 2, false}, Case{0, -1, false}, Case{513, 0, false}, Case{-5, INT_MAX, false},
                         Case{INT_MAX, INT_MAX, false}}) {
        SCOPED_TRACE(std::to_string(c.position) + " + " + std::to_string(c.additional));
        const std::string text = pocketFailure([&] { Cache::validateKVCacheCapacity(c.position, c.additional); });
        if (c.passes)
            EXPECT_EQ(text, "<no error>");
        else
            EXPECT_EQ(text, "PocketTTS KV cache capacity exceeded: position " + std::to_string(c.position) +
                                ", requested " + std::to_string(c.additional) +
                                " additional position(s), capacity 512");
    }
}

TEST(PocketTtsKVCache, PositionIsTheCommonTruncatedCounter) {
    State s = Cache::emptyKVCacheState(3, false);
    // Counters are floats but positions are whole: 17.9 reads as 17, and it agrees with the int32
    // counter of 17 set next, so layers are compared after truncation and across types.
    for (auto& p : s.positions) p.setValue(std::int64_t{0}, 17.9);
    EXPECT_EQ(Cache::kvCachePosition(s), 17);
    s.positions[1] = scalar(17.0f, Type::int32);
    EXPECT_EQ(Cache::kvCachePosition(s), 17);

    s.positions[2].setValue(std::int64_t{0}, 18.0);
    EXPECT_EQ(pocketFailure([&] { Cache::kvCachePosition(s); }), "PocketTTS KV cache layer positions are inconsistent");
    EXPECT_EQ(pocketFailure([] { Cache::kvCachePosition(State{}); }), "PocketTTS KV cache state has no position counters");

    // A tensor of shape {0} has no element to read, so the check has to come before the access.
    s.positions[2] = ml::MLMultiArray({0}, Type::float32);
    EXPECT_EQ(pocketFailure([&] { Cache::kvCachePosition(s); }),
              "PocketTTS KV cache position counter of layer 2 is empty");
    // Converting NaN to an integer is undefined in C++, so it must be caught while the counter is
    // still a float.
    s.positions[2] = scalar(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(pocketFailure([&] { Cache::kvCachePosition(s); }),
              "PocketTTS KV cache position counter of layer 2 is not a position");
}

TEST(PocketTtsKVCache, ConditioningTokenCopiesOneWindowOfTheSource) {
    std::vector<float> source = token(1.0f);
    const auto second = token(2.0f);
    source.insert(source.end(), second.begin(), second.end());
    // The offset counts floats, not tokens: 1024 is the start of the second token in a source of
    // 2048.
    const auto t = Cache::createConditioningToken(source, 1024, 1024);
    EXPECT_EQ(t.shape(), (std::vector<std::int64_t>{1, 1, 1024}));
    EXPECT_EQ(t.dataType(), Type::float32);
    EXPECT_EQ(at(t, 0), 2.0f);
    EXPECT_EQ(at(t, 1023), second[1023]);
    // The window would end at float 2049, one past the source.
    EXPECT_EQ(pocketFailure([&] { Cache::createConditioningToken(source, 1025, 1024); }),
              "conditioning token at float 1025 needs 1024 floats, source holds 2048");
    // The start itself is past the end. A check based on the unsigned difference 2048 - 4096 would
    // wrap to a huge remainder and let this through.
    EXPECT_EQ(pocketFailure([&] { Cache::createConditioningToken(source, 4096, 1); }),
              "conditioning token at float 4096 needs 1 floats, source holds 2048");
}

// ---- Handing tensors to a model and taking them back ---------------------

TEST(PocketTtsKVCache, CacheInputsNameEachLayerAndShareTheStateTensors) {
    for (const bool split : {true, false}) {
        SCOPED_TRACE(split ? "split" : "joint");
        const State s = Cache::emptyKVCacheState(2, split);
        std::map<std::string, ml::MLFeatureValue> inputs;
        // A stale counter from an earlier call. It must be replaced, since an insert that keeps
        // existing entries would send the model 99, while the unrelated `conditioning` entry has
        // to survive.
        inputs.emplace("position1", ml::MLFeatureValue(scalar(99.0f)));
        inputs.emplace("conditioning", ml::MLFeatureValue(scalar(1.0f)));
        Cache::addCacheInputs(inputs, s, 2);
        std::set<std::string> names;
        for (const auto& [name, value] : inputs) names.insert(name);
        if (split)
            EXPECT_EQ(names, (std::set<std::string>{"conditioning", "k_cache0", "k_cache1", "v_cache0", "v_cache1",
                                                    "position0", "position1"}));
        else
            EXPECT_EQ(names, (std::set<std::string>{"conditioning", "cache0", "cache1", "position0", "position1"}));
        // Replaced, and the same storage as the state's (no copy per call).
        EXPECT_EQ(inputs.at("position1").multiArrayIfAny()->dataPointer(), s.positions[1].dataPointer());
        EXPECT_EQ(inputs.at(split ? "k_cache1" : "cache1").multiArrayIfAny()->dataPointer(), s.caches[1].dataPointer());
        if (split) {
            EXPECT_EQ(inputs.at("v_cache0").multiArrayIfAny()->dataPointer(), (*s.vCaches)[0].dataPointer());
        }
        // The caller states how many layers the model has, and a state with fewer is refused by
        // count.
        EXPECT_EQ(pocketFailure([&] { Cache::addCacheInputs(inputs, s, 3); }),
                  "PocketTTS KV cache state has 2 layers, model expects 3");
    }
}

Keys splitKeys(int layers) { return Keys::aneKeys(layers, Keys::ModelKind::conditioner); }

// Uses one-element tensors in place of full caches, so a replaced layer is recognisable by its
// shape. With tag 5, layer 2 gets key 7 and value -7, while each counter is 5 so that the layers
// agree.
ml::MLDictionaryFeatureProvider splitOutputs(int layers, float tag) {
    ml::MLDictionaryFeatureProvider out;
    for (int i = 0; i < layers; ++i) {
        const std::string n = std::to_string(i);
        out.set("new_k_cache" + n, ml::MLFeatureValue(scalar(tag + i)));
        out.set("new_v_cache" + n, ml::MLFeatureValue(scalar(-tag - i)));
        out.set("new_position" + n, ml::MLFeatureValue(scalar(tag)));
    }
    return out;
}

TEST(PocketTtsKVCache, ExtractionReplacesLayerByLayerAndStopsAtTheFirstMissingOutput) {
    const Keys keys = splitKeys(3);
    {
        State s = Cache::emptyKVCacheState(3, true);
        const auto out = splitOutputs(3, 5.0f);
        Cache::extractCacheOutputs(out, s, keys, "cond_step");
        for (int i = 0; i < 3; ++i) {
            // Taken as they are, without a copy.
            const auto* given = out.find("new_k_cache" + std::to_string(i))->multiArrayIfAny();
            // Equal pointers show that the state took over the output's storage.
            EXPECT_EQ(s.caches[i].dataPointer(), given->dataPointer());
            EXPECT_EQ(at((*s.vCaches)[i], 0), -5.0f - i);
        }
        EXPECT_EQ(Cache::kvCachePosition(s), 5);
    }
    struct Case {
        std::string drop;
        bool notAnArray;
        std::string message;
        int replacedLayers;  // layers whose key cache was replaced before the failure
    };
    // The counts reveal the order within a layer. A missing position leaves that layer's key cache
    // in place, so key cache and position are both looked up before the key cache is replaced. A
    // missing value cache is noticed only after that, so with `new_v_cache1` absent layer 1
    // already has its new keys. A state is therefore partly updated after a failure and should not
    // be used further.
    for (const Case& c : {Case{"new_k_cache1", false, "Missing cond_prefill cache output: new_k_cache1", 1},
                          Case{"new_position2", true, "Missing cond_prefill position output: new_position2", 2},
                          Case{"new_v_cache1", false, "Missing cond_prefill v-cache output: new_v_cache1", 2}}) {
        SCOPED_TRACE(c.drop);
        State s = Cache::emptyKVCacheState(3, true);
        const auto full = splitOutputs(3, 5.0f);
        ml::MLDictionaryFeatureProvider out;
        for (const auto& [name, value] : full.dictionary())
            if (name != c.drop) out.set(name, value);
        // The name is present but holds an integer; an output that is not an array is reported as
        // missing too.
        if (c.notAnArray) out.set(c.drop, ml::MLFeatureValue(std::int64_t{1}));
        EXPECT_EQ(pocketFailure([&] { Cache::extractCacheOutputs(out, s, keys, "cond_prefill"); }), c.message);
        // Untouched layers still have the four-dimensional split shape, replaced ones have a
        // single dimension.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s.caches[i].shape().size() == 1, i < c.replacedLayers) << i;
    }
    // A joint-layout state reads the value outputs and drops them.
    State joint = Cache::emptyKVCacheState(3, false);
    Cache::extractCacheOutputs(splitOutputs(3, 2.0f), joint, keys, "cond_step");
    EXPECT_FALSE(joint.vCaches.has_value());
    EXPECT_EQ(at(joint.caches[2], 0), 4.0f);
    // Keys for more layers than the state has are refused before anything is replaced.
    State small = Cache::emptyKVCacheState(2, true);
    EXPECT_EQ(pocketFailure([&] { Cache::extractCacheOutputs(splitOutputs(3, 1.0f), small, keys, "cond_step"); }),
              "PocketTTS KV cache state has 2 layers, model expects 3");
    EXPECT_EQ(small.caches[0].shape(), splitShape);
}

// ---- Windowed prefill -----------------------------------------------------

std::vector<float> flatTokens(int count, float base) {
    std::vector<float> flat;
    for (int t = 0; t < count; ++t) {
        const auto tok = token(base + static_cast<float>(t));
        flat.insert(flat.end(), tok.begin(), tok.end());
    }
    return flat;
}

TEST(PocketTtsKVCache, PrefillRunsOneCallPer256TokensWithZeroPaddedWindows) {
    for (const bool split : {true, false}) {
        SCOPED_TRACE(split ? "split" : "joint");
        FakeCacheModel prefill(Kind::condPrefill, split, 2);
        State s = Cache::emptyKVCacheState(2, split);
        // One token more than a window holds, which forces a second call with a single valid row.
        const auto flat = flatTokens(257, 1.0f);
        Cache::runCondPrefill(flat, 257, s, *prefill.model, prefill.keys);
        ASSERT_EQ(prefill.calls->size(), 2u);
        const Call& first = prefill.calls->at(0);
        const Call& second = prefill.calls->at(1);
        EXPECT_EQ(first.validLen, 256.0f);
        EXPECT_EQ(first.position, 0);
        EXPECT_EQ(first.conditioning[255 * width + 1023], flat[255 * width + 1023]);
        EXPECT_EQ(second.validLen, 1.0f);
        EXPECT_EQ(second.position, 256);
        EXPECT_EQ(second.conditioning[0], 257.0f);
        EXPECT_EQ(second.conditioning[1023], flat[256 * width + 1023]);
        // Rows of the first window must not linger behind the one valid token, as they would if
        // the window buffer were reused without clearing.
        EXPECT_TRUE(std::all_of(second.conditioning.begin() + width, second.conditioning.end(),
                                [](float v) { return v == 0.0f; }));
        EXPECT_EQ(Cache::kvCachePosition(s), 257);
        // Token 256 has base 257, and the fake adds 100 for layer 1, giving 357. It also shows
        // that the second call continued from the caches the first one returned.
        EXPECT_EQ(keyAt(s, 1, 256), 357.0f);
        EXPECT_EQ(valueAt(s, 0, 255, 1), -(256.0f + 1.0f / 2048));
    }
}

TEST(PocketTtsKVCache, PrefillOfExactlyOneWindowZeroTokensAndTooMany) {
    FakeCacheModel prefill(Kind::condPrefill, false, 1);
    State s = Cache::emptyKVCacheState(1, false);
    // A count that divides evenly must not cause a further, empty call.
    Cache::runCondPrefill(flatTokens(256, 0.0f), 256, s, *prefill.model, prefill.keys);
    ASSERT_EQ(prefill.calls->size(), 1u);
    EXPECT_EQ(prefill.calls->at(0).validLen, 256.0f);

    // No tokens: no call and no capacity check (this state has no counters at all).
    State none;
    Cache::runCondPrefill({}, 0, none, *prefill.model, prefill.keys);
    EXPECT_EQ(prefill.calls->size(), 1u);

    // A short array leaves the rest of the window zero.
    State shortState = Cache::emptyKVCacheState(1, false);
    // The count says 2 while the data holds one token. The count wins, so the model is told 2
    // valid rows and the second one is zeros.
    Cache::runCondPrefill(flatTokens(1, 7.0f), 2, shortState, *prefill.model, prefill.keys);
    ASSERT_EQ(prefill.calls->size(), 2u);
    EXPECT_EQ(prefill.calls->at(1).validLen, 2.0f);
    EXPECT_EQ(prefill.calls->at(1).conditioning[width - 1], token(7.0f)[width - 1]);
    EXPECT_EQ(prefill.calls->at(1).conditioning[width], 0.0f);

    // The first prefill left `s` at 256, and 256 + 257 = 513 is one too many. The first window
    // alone would fit, so the unchanged call count shows that the whole request is checked before
    // any window runs.
    EXPECT_EQ(pocketFailure([&] { Cache::runCondPrefill(flatTokens(257, 0.0f), 257, s, *prefill.model, prefill.keys); }),
              "PocketTTS KV cache capacity exceeded: position 256, requested 257 additional position(s), capacity 512");
    EXPECT_EQ(prefill.calls->size(), 2u);
}

// ---- Generation step ------------------------------------------------------

ml::MLMultiArray sequenceOf(float first) {
    ml::MLMultiArray seq({1, 1, 32}, Type::float32);
    seq.data<float>()[0] = first;
    return seq;
}

TEST(PocketTtsKVCache, FlowStepSendsTheBosEmbeddingOnlyInTheJointLayout) {
    for (const bool split : {true, false}) {
        SCOPED_TRACE(split ? "split" : "joint");
        FakeCacheModel flow(Kind::flowStep, split, 2);
        State s = Cache::kvCacheStateFromSnapshot(snapshotOf(2, 4), 2, split);
        // The snapshot's counters say 6 for 4 filled rows. Moving them to 4 makes the steps land
        // directly behind the voice rows.
        for (auto& p : s.positions) p.setValue(std::int64_t{0}, 4.0);
        const ml::MLMultiArray bos({32}, Type::float32);
        const auto first = Cache::runFlowLMStep(sequenceOf(0.25f), bos, s, *flow.model, flow.keys);
        // Passes no position of its own; the second step must pick up the counter that the first
        // one stored in `s`.
        const auto second = Cache::runFlowLMStep(sequenceOf(0.5f), bos, s, *flow.model, flow.keys);
        ASSERT_EQ(flow.calls->size(), 2u);
        EXPECT_EQ(flow.calls->at(0).inputs.contains("bos_emb"), !split);
        EXPECT_TRUE(flow.calls->at(0).inputs.contains("sequence"));
        EXPECT_EQ(at(first.transformerOut, 0), 4.0f);
        EXPECT_FLOAT_EQ(first.eosLogit, -4.46f);
        EXPECT_EQ(at(second.transformerOut, 0), 5.0f);
        // Two steps from 4 give 6. The rows checked below follow from the fake's formula: the
        // first step puts 0.25 + 100 into layer 1 at row 4, the second puts -0.5 into the layer 0
        // values at row 5.
        EXPECT_EQ(Cache::kvCachePosition(s), 6);
        // The steps land after the voice snapshot, which stays in place.
        EXPECT_EQ(keyAt(s, 1, 4), 100.25f);
        EXPECT_EQ(valueAt(s, 0, 5), -0.5f);
        EXPECT_EQ(keyAt(s, 0, 3, 1), 3 * 1024 + 1.0f);
    }
}

TEST(PocketTtsKVCache, FlowStepErrors) {
    FakeCacheModel flow(Kind::flowStep, false, 1);
    const ml::MLMultiArray bos({32}, Type::float32);
    State full = Cache::emptyKVCacheState(1, false);
    // A generation step needs one free position, so a full cache is refused before the model runs.
    full.positions[0].setValue(std::int64_t{0}, 512.0);
    EXPECT_EQ(pocketFailure([&] { Cache::runFlowLMStep(sequenceOf(0), bos, full, *flow.model, flow.keys); }),
              "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");
    EXPECT_TRUE(flow.calls->empty());

    State s = Cache::emptyKVCacheState(1, false);
    Keys noEos = flow.keys;
    // Keys that lack an output name are refused before the call, unlike the cases below, where a
    // name is given but the model's result does not contain it.
    noEos.eosLogit.reset();
    EXPECT_EQ(pocketFailure([&] { Cache::runFlowLMStep(sequenceOf(0), bos, s, *flow.model, noEos); }),
              "flowlm_step layer keys missing transformer/eos outputs");
    EXPECT_TRUE(flow.calls->empty());

    Keys wrongTransformer = flow.keys;
    // Both names are wrong, yet only the transformer is reported, so it is looked up ahead of the
    // EOS logit.
    wrongTransformer.transformerOut = "nope";
    wrongTransformer.eosLogit = "nope either";
    EXPECT_EQ(pocketFailure([&] { Cache::runFlowLMStep(sequenceOf(0), bos, s, *flow.model, wrongTransformer); }),
              "Missing flowlm_step transformer output");
    Keys wrongEos = flow.keys;
    wrongEos.eosLogit = "nope";
    EXPECT_EQ(pocketFailure([&] { Cache::runFlowLMStep(sequenceOf(0), bos, s, *flow.model, wrongEos); }),
              "Missing flowlm_step EOS logit");
    Keys wrongCache = flow.keys;
    wrongCache.cacheKeys[0] = "nope";
    EXPECT_EQ(pocketFailure([&] { Cache::runFlowLMStep(sequenceOf(0), bos, s, *flow.model, wrongCache); }),
              "Missing flowlm_step cache output: nope");
}

// ---- Voice and text prefill -----------------------------------------------

struct Models {
    // Holds both conditioning models with a log each, so a test can prove which path ran by the
    // other log staying empty.
    FakeCacheModel step;
    FakeCacheModel prefill;
    Models(bool split, int layers) : step(Kind::condStep, split, layers), prefill(Kind::condPrefill, split, layers) {}
};

// Frame k gets base k + 1, so three frames start with 1, 2 and 3, and the prompt holds 1024 floats
// per frame.
PocketTtsVoiceData clonedVoice(int frames) {
    std::vector<float> prompt;
    for (int k = 0; k < frames; ++k) {
        const auto t = token(static_cast<float>(k + 1));
        prompt.insert(prompt.end(), t.begin(), t.end());
    }
    return PocketTtsVoiceData(std::move(prompt), frames);
}

// Bases start at 50 to keep text tokens apart from the BOS token at 0.5 and the few voice frames
// used alongside them.
std::vector<std::vector<float>> text(int count) {
    std::vector<std::vector<float>> embeddings;
    for (int t = 0; t < count; ++t) embeddings.push_back(token(50.0f + static_cast<float>(t)));
    return embeddings;
}

TEST(PocketTtsKVCache, ClonedVoiceFeedsBosThenPromptThenTextOnBothPaths) {
    const std::optional<std::vector<float>> bos = token(0.5f);
    for (const bool fast : {true, false}) {
        for (const bool split : {true, false}) {
            SCOPED_TRACE(std::string(fast ? "fast " : "step ") + (split ? "split" : "joint"));
            testsupport::LogCapture capture;
            Models m(split, 2);
            const auto embeddings = text(2);
            const State s = Cache::prefillKVCache(clonedVoice(3), embeddings, bos, *m.step.model, m.step.keys,
                                                  &*m.prefill.model, m.prefill.keys, fast);
            // Collects the first float of each token in call order, which lets both paths be held
            // to the same sequence however they divide it into calls.
            std::vector<float> fed;
            if (fast) {
                EXPECT_TRUE(m.step.calls->empty());
                ASSERT_EQ(m.prefill.calls->size(), 2u);
                // BOS and the three voice frames share one window, 1 + 3 = 4. The text gets its
                // own call although it would have fitted in the same window.
                EXPECT_EQ(m.prefill.calls->at(0).validLen, 4.0f);
                EXPECT_EQ(m.prefill.calls->at(1).validLen, 2.0f);
                for (const auto& c : *m.prefill.calls) fed.insert(fed.end(), c.tokens.begin(), c.tokens.end());
            } else {
                EXPECT_TRUE(m.prefill.calls->empty());
                // One call per token: 1 BOS, 3 voice frames and 2 text tokens, at positions 0 to
                // 5.
                ASSERT_EQ(m.step.calls->size(), 6u);
                for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(m.step.calls->at(i).position, static_cast<int>(i));
                for (const auto& c : *m.step.calls) fed.insert(fed.end(), c.tokens.begin(), c.tokens.end());
            }
            EXPECT_EQ(fed, (std::vector<float>{0.5f, 1.0f, 2.0f, 3.0f, 50.0f, 51.0f}));
            EXPECT_EQ(Cache::kvCachePosition(s), 6);
            // Whole tokens, in cache order.
            EXPECT_EQ(keyAt(s, 0, 0, 1023), 0.5f + 1023.0f / 2048);
            // Row 3 holds voice frame 3 because BOS takes row 0; layer 1 adds 100.
            EXPECT_EQ(keyAt(s, 1, 3, 1023), 103.0f + 1023.0f / 2048);
            EXPECT_EQ(valueAt(s, 0, 5, 2), -(51.0f + 2.0f / 2048));
            EXPECT_TRUE(capture.log->has("KV cache prefilled to position 6"));
        }
    }
}

TEST(PocketTtsKVCache, FastVoicePrefillTakesOneWindowForUpTo255Frames) {
    const std::optional<std::vector<float>> bos = token(0.5f);
    // BOS takes one row of the voice window, so 255 frames fill its 256 rows exactly and 256
    // frames leave one token for a second call.
    for (const int frames : {125, 255, 256}) {
        SCOPED_TRACE(frames);
        Models m(false, 1);
        const State s = Cache::prefillKVCache(clonedVoice(frames), {}, bos, *m.step.model, m.step.keys,
                                              &*m.prefill.model, m.prefill.keys, true);
        std::vector<float> windows;
        for (const auto& c : *m.prefill.calls) windows.push_back(c.validLen);
        const std::vector<float> expected =
            frames < 256 ? std::vector<float>{frames + 1.0f} : std::vector<float>{256.0f, 1.0f};
        EXPECT_EQ(windows, expected);
        EXPECT_EQ(Cache::kvCachePosition(s), frames + 1);
        // BOS shifts the frames by one row, so the last frame, whose base equals the frame count,
        // sits in the row of that same number.
        EXPECT_EQ(keyAt(s, 0, frames), static_cast<float>(frames));
    }
}

TEST(PocketTtsKVCache, SnapshotVoiceIgnoresItsPromptAndEmptyTextStillLogs) {
    testsupport::LogCapture capture;
    Models m(false, 2);
    PocketTtsVoiceData voice = clonedVoice(2);
    // The voice now carries both a prompt and a snapshot. The final position of 6 is the
    // snapshot's 4 + 2, with nothing added for the two prompt frames.
    voice.cacheSnapshot = snapshotOf(2, 4);
    // No bos_before_voice needed: the prompt is never used.
    const State s = Cache::prefillKVCache(voice, {}, std::nullopt, *m.step.model, m.step.keys, &*m.prefill.model,
                                          m.prefill.keys, true);
    EXPECT_TRUE(m.step.calls->empty());
    EXPECT_TRUE(m.prefill.calls->empty());
    EXPECT_EQ(Cache::kvCachePosition(s), 6);
    EXPECT_TRUE(capture.log->has("KV cache prefilled to position 6"));

    // Text after a snapshot through cond_step when fast prefill is off.
    const auto embeddings = text(1);
    // The flag is still true here; the absent prefill keys are what lead to `cond_step`. Keys
    // without a model are instead an error, as the test for refused inputs shows.
    const State t = Cache::prefillKVCache(voice, embeddings, std::nullopt, *m.step.model, m.step.keys, nullptr,
                                          std::nullopt, true);
    ASSERT_EQ(m.step.calls->size(), 1u);
    EXPECT_EQ(m.step.calls->at(0).position, 6);
    // The first text token has base 50 and layer 1 adds 100. It goes to row 6, where the
    // snapshot's counter points, and rows 4 and 5 are skipped.
    EXPECT_EQ(keyAt(t, 1, 6), 150.0f);
    EXPECT_EQ(keyAt(t, 1, 3), 1000000.0f + 3 * 1024);
}

TEST(PocketTtsKVCache, PrefillRefusesBadInputsBeforeAnyModelCall) {
    Models m(true, 1);
    const std::optional<std::vector<float>> bos = token(0.5f);
    // Uses the step path with a flag of false; the two fast-path cases further down call the
    // prefill directly.
    const auto run = [&](const PocketTtsVoiceData& voice, const std::vector<std::vector<float>>& embeddings,
                         const std::optional<std::vector<float>>& bosEmbedding) {
        return pocketFailure([&] {
            Cache::prefillKVCache(voice, embeddings, bosEmbedding, *m.step.model, m.step.keys, &*m.prefill.model,
                                  m.prefill.keys, false);
        });
    };
    EXPECT_EQ(run(clonedVoice(2), text(1), std::nullopt),
              "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack "
              "to get constants_bin/bos_before_voice.bin");
    EXPECT_EQ(run(clonedVoice(2), text(1), std::vector<float>(1023)),
              "bos_before_voice has 1023 floats, expected 1024");
    PocketTtsVoiceData shortPrompt = clonedVoice(2);
    // Claims three frames over data for two, 3 × 1024 = 3072 against 2048 floats.
    shortPrompt.promptLength = 3;
    EXPECT_EQ(run(shortPrompt, text(1), bos), "voice audio prompt has 2048 floats, expected 3072 for 3 frames");
    auto badText = text(2);
    // The fault sits in the second text token, while the voice and the first token are fine. The
    // empty logs below show that the text lengths are checked before the voice is fed, not as each
    // token comes up.
    badText[1].push_back(0.0f);
    EXPECT_EQ(run(clonedVoice(1), badText, bos), "text embedding 1 has 1025 floats, expected 1024");
    EXPECT_EQ(pocketFailure([&] {
                  Cache::prefillKVCache(clonedVoice(1), text(1), bos, *m.step.model, m.step.keys, nullptr,
                                        m.prefill.keys, true);
              }),
              "cond_prefill model missing for fast prefill");
    EXPECT_TRUE(m.step.calls->empty());
    EXPECT_TRUE(m.prefill.calls->empty());

    // Text beyond the cache is refused before the window is gathered.
    PocketTtsVoiceData voice;
    voice.cacheSnapshot = snapshotOf(1, 500);
    // Overrides the 502 that `snapshotOf` sets, so that 500 + 12 would just fit and the 13 tokens
    // asked for are one too many.
    for (auto& layer : voice.cacheSnapshot->layers) layer.offset = 500;
    EXPECT_EQ(pocketFailure([&] {
                  Cache::prefillKVCache(voice, text(13), std::nullopt, *m.step.model, m.step.keys, &*m.prefill.model,
                                        m.prefill.keys, true);
              }),
              "PocketTTS KV cache capacity exceeded: position 500, requested 13 additional position(s), capacity 512");
    EXPECT_TRUE(m.prefill.calls->empty());
}

}  // namespace PocketTtsKVCacheTests
