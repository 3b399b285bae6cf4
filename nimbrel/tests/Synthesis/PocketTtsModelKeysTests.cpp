/*
 * Checks how the names of a model's inputs and outputs are given their roles in the pipeline.
 * Discovery works from a declared description, taken either from a generated ONNX model loaded
 * from disk or from one written directly in the test. Shapes decide what an output can be, and
 * numbers in the names settle the order among outputs of equal shape. When the counts or shapes do
 * not fit, discovery throws, and the tests compare the whole message.
 */
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsModelKeys.hpp"
#include "nimbrel/tests/support/ScriptedModels.hpp"

#include "platform/ML/MLModel.hpp"
#include "platform/ML/MLModelDescription.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace PocketTtsModelKeysTests {

using namespace nimbrel;
using testsupport::describeArrays;
namespace ml = orvanta::platform::ml;
using Keys = PocketTtsLayerKeys;
using Kind = PocketTtsLayerKeys::ModelKind;
using orvanta::testing::TempDir;
using Names = std::vector<std::string>;

// Shape text in the fixture's "name=d,d" form; the next test writes the same dimensions as a
// vector.
const std::string cache = "2,1,512,16,64";

// A generated ONNX model declaring the given features ("in:name=d,d" or
// "out:name=d,d"), loaded through the model layer.
ml::MLModel makeModel(const TempDir& dir, const std::string& bundle, const std::vector<std::string>& features) {
    // The script receives the word "model", the output path and then the features. It has to write
    // to that path, because the load below reads from it.
    std::vector<std::string> args{"model", (dir / bundle).string()};
    args.insert(args.end(), features.begin(), features.end());
    orvanta::testing::runFixtureScript(orvanta::testing::sourcePath("nimbrel/tests/support/pocket_tts_fixtures.py"),
                                       args);
    return ml::MLModel::load(dir / bundle);
}

// Error is named by the caller and Fn is deduced. An exception of an unrelated type passes through
// and fails the test, and a call that does not throw returns a text that matches none of the
// expected messages.
template <typename Error, typename Fn>
std::string errorText(Fn&& fn) {
    try {
        fn();
    } catch (const Error& e) {
        return e.what();
    }
    return "<no error>";
}

TEST(PocketTtsLayerKeys, DiscoversFlowModelOutputsByShapeAndLayerNumber) {
    TempDir dir;
    // The outputs are declared out of layer order on purpose of the check: plain text order would
    // put new_cache_11_b before new_cache_1_a and var_101 before var_2. The [1, 4] output fits no
    // role and must be ignored.
    const auto model = makeModel(
        dir, "flowlm_step.mlmodelc",
        {"in:sequence=1,1,32", "out:new_cache_1_a=" + cache, "out:new_cache_11_b=" + cache, "out:new_cache_3_c=" + cache,
         "out:new_cache_5_d=" + cache, "out:new_cache_7_e=" + cache, "out:new_cache_9_f=" + cache, "out:var_12=1",
         "out:var_2=1", "out:var_30=1", "out:var_4=1", "out:var_101=1", "out:var_6=1", "out:var_77=1,1,1024",
         "out:var_78=1,1,1", "out:var_79=1,4"});
    const Keys keys = Keys::discover(model, Kind::flowLM, 6, "flowlm_step");
    EXPECT_EQ(keys.cacheKeys, (Names{"new_cache_1_a", "new_cache_3_c", "new_cache_5_d", "new_cache_7_e",
                                     "new_cache_9_f", "new_cache_11_b"}));
    EXPECT_EQ(keys.vCacheKeys, std::nullopt);
    EXPECT_EQ(keys.positionKeys, (Names{"var_2", "var_4", "var_6", "var_12", "var_30", "var_101"}));
    EXPECT_EQ(keys.transformerOut, "var_77");
    EXPECT_EQ(keys.eosLogit, "var_78");

    // The same model read as a conditioner leaves the transformer and end outputs unset, although
    // outputs of those shapes are present.
    const Keys asConditioner = Keys::discover(model, Kind::conditioner, 6, "cond_prefill");
    EXPECT_EQ(asConditioner.cacheKeys, keys.cacheKeys);
    EXPECT_EQ(asConditioner.transformerOut, std::nullopt);
    EXPECT_EQ(asConditioner.eosLogit, std::nullopt);

    EXPECT_EQ(errorText<Keys::DiscoveryError>([&] { Keys::discover(model, Kind::conditioner, 24, "cond_prefill"); }),
              "PocketTTS layer-key discovery on cond_prefill: expected 24 cache outputs, found 6");
}

TEST(PocketTtsLayerKeys, UnnumberedNamesComeLastAndCountsAreChecked) {
    const std::vector<std::int64_t> c{2, 1, 512, 16, 64};
    // Names without a number still count as caches because of their shape. They follow the
    // numbered ones in alphabetical order, so alpha comes before zeta although zeta is declared
    // first; pos follows p10 in the same way.
    const auto d = describeArrays({}, {{"zeta", c}, {"new_cache_3_x", c}, {"alpha", c}, {"new_cache_1_y", c},
                                 {"pos", {1}}, {"p1", {1}}, {"p0", {1}}, {"p10", {1}}, {"tr", {1, 1, 1024}}});
    const Keys keys = Keys::discover(d, Kind::conditioner, 4, "cond_prefill");
    EXPECT_EQ(keys.cacheKeys, (Names{"new_cache_1_y", "new_cache_3_x", "alpha", "zeta"}));
    EXPECT_EQ(keys.positionKeys, (Names{"p0", "p1", "p10", "pos"}));

    // "tr" supplies the [1, 1, 1024] output but nothing has shape [1, 1, 1], so the message
    // reports one found and one not.
    EXPECT_EQ(errorText<Keys::DiscoveryError>([&] { Keys::discover(d, Kind::flowLM, 4, "flowlm_step"); }),
              "PocketTTS flowlm_step missing flowlm outputs (transformer=true, eos=false)");
    // Two caches satisfy the requested layer count, so the failure comes from the comparison with
    // the single position output.
    const auto fewPositions = describeArrays({}, {{"new_cache_1_a", c}, {"new_cache_3_b", c}, {"p0", {1}}});
    EXPECT_EQ(
        errorText<Keys::DiscoveryError>([&] { Keys::discover(fewPositions, Kind::conditioner, 2, "cond_prefill"); }),
        "PocketTTS layer-key discovery on cond_prefill: 2 cache outputs but 1 position outputs");
}

TEST(PocketTtsLayerKeys, NameNumbers) {
    // The last run of digits counts, so var_7_3 gives 3. Twenty nines exceed a 64-bit integer and
    // give no number rather than a wrapped one.
    const std::pair<const char*, std::optional<std::int64_t>> trailing[] = {
        {"position12", 12},
        {"var_7_3", 3},
        {"cache", std::nullopt},
        {"x\xd9\xa3", std::nullopt},  // Arabic-Indic three: a numeral, not a decimal digit
        {"v99999999999999999999", std::nullopt},
        {"new_cache_7", 7},
    };
    for (const auto& [name, number] : trailing) EXPECT_EQ(Keys::trailingNumber(name), number) << name;

    // The number must stand between "new_cache_" and another underscore, so new_cache_7 has no
    // layer here although trailingNumber reads 7 from it. The values fit (n - 1) / 2 rounded down:
    // 1, 3 and 5 give 0, 1 and 2, and +4 gives 1.
    const std::pair<const char*, std::optional<std::int64_t>> layers[] = {
        {"new_cache_1_internal", 0}, {"new_cache_3_x", 1},          {"new_cache_5_x", 2},
        {"new_cache_7", std::nullopt}, {"new_cache__x", std::nullopt}, {"new_cache_a_x", std::nullopt},
        {"cache_3_x", std::nullopt},   {"new_cache_+4_x", 1},
    };
    for (const auto& [name, layer] : layers) EXPECT_EQ(Keys::cacheLayerIndex(name), layer) << name;
}

TEST(PocketTtsLayerKeys, NeuralEngineNames) {
    // These names are built from the layer count and kind alone, with no model to inspect. Keys
    // and values have separate lists here, whereas discovery above leaves vCacheKeys unset.
    const Keys flow = Keys::aneKeys(2, Kind::flowLM);
    EXPECT_EQ(flow.cacheKeys, (Names{"new_k_cache0", "new_k_cache1"}));
    EXPECT_EQ(flow.vCacheKeys, (Names{"new_v_cache0", "new_v_cache1"}));
    EXPECT_EQ(flow.positionKeys, (Names{"new_position0", "new_position1"}));
    EXPECT_EQ(flow.transformerOut, "transformer_out");
    EXPECT_EQ(flow.eosLogit, "is_eos");
    const Keys cond = Keys::aneKeys(0, Kind::conditioner);
    // Zero layers give a vCacheKeys that is set but empty; the arrow access relies on it being
    // set.
    EXPECT_TRUE(cond.cacheKeys.empty() && cond.vCacheKeys->empty() && cond.positionKeys.empty());
    EXPECT_EQ(cond.transformerOut, std::nullopt);
}

TEST(PocketTtsMimiKeys, PairsStateInputsByNameOrByShapeInOrder) {
    TempDir dir;
    const std::vector<std::string> inputs{"in:latent=1,32",        "in:attn0_cache=2,1,8,4", "in:attn1_cache=2,1,8,4",
                                          "in:conv0_prev=1,512,2", "in:attn0_offset=1",      "in:extra_state=3"};
    // An ONNX graph cannot reuse an input's name for an output, so the
    // same-name form is checked on a written description.
    using Shape = std::vector<std::int64_t>;
    // The two cache outputs are declared in reverse and "spare" shares their shape, so pairing by
    // shape alone could go wrong. An output with the input's own name must win.
    const auto byName = describeArrays({{"latent", {1, 32}}, {"attn0_cache", {2, 1, 8, 4}}, {"attn1_cache", {2, 1, 8, 4}},
                                  {"attn0_offset", {1}}, {"extra_state", {3}}},
                                 {{"audio", {1, 1, 1920}}, {"attn1_cache", {2, 1, 8, 4}}, {"attn0_cache", {2, 1, 8, 4}},
                                  {"attn0_offset", {1}}, {"extra_state", {3}}, {"spare", {2, 1, 8, 4}}});
    const auto named = PocketTtsMimiKeys::discover(byName);
    EXPECT_EQ(named.audioOutput, "audio");
    using P = PocketTtsMimiKeys::StatePair;
    // extra_state has an output of the same name yet gets no pair. It still appears among the four
    // state shapes, so it receives a start value but is not carried between steps.
    EXPECT_EQ(named.stateMapping, (std::vector<P>{{"attn0_cache", "attn0_cache"},
                                                  {"attn0_offset", "attn0_offset"},
                                                  {"attn1_cache", "attn1_cache"}}));
    EXPECT_EQ(named.stateShapes.size(), 4u);
    EXPECT_EQ(named.stateShapes.at("extra_state"), Shape{3});
    EXPECT_FALSE(named.stateShapes.contains("latent"));

    auto byShape = inputs;
    // Both cache outputs share a shape, and var_31 is declared first. The lower number goes to the
    // earlier state, so attn0_cache gets var_7 and attn1_cache gets var_31; text order would swap
    // them. var_8 matches no state and is ignored.
    for (const char* out : {"out:var_900=1,1,1920", "out:var_31=2,1,8,4", "out:var_7=2,1,8,4", "out:var_5=1,512,2",
                            "out:var_6=1", "out:var_8=9"})
        byShape.push_back(out);
    const auto shaped = PocketTtsMimiKeys::discover(makeModel(dir, "byshape.mlmodelc", byShape));
    EXPECT_EQ(shaped.audioOutput, "var_900");
    // Every input except latent is counted, including extra_state, which has no output of its
    // shape and does not make discovery fail.
    EXPECT_EQ(shaped.stateShapes.size(), 5u);
    EXPECT_EQ(shaped.stateShapes.at("conv0_prev"), (Shape{1, 512, 2}));
    EXPECT_EQ(shaped.stateMapping, (std::vector<P>{{"attn0_cache", "var_7"},
                                                   {"attn0_offset", "var_6"},
                                                   {"attn1_cache", "var_31"},
                                                   {"conv0_prev", "var_5"}}));
}

TEST(PocketTtsMimiKeys, MissingOutputsFail) {
    using E = PocketTtsMimiKeys::DiscoveryError;
    // The audio shape must match in full: [1, 1920] holds as many samples but lacks a dimension.
    EXPECT_EQ(errorText<E>([] { PocketTtsMimiKeys::discover(describeArrays({}, {{"audio", {1, 1920}}})); }),
              "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
    // The one output of the shape goes to the earlier state in the fixed order.
    const auto d = describeArrays({{"conv0_prev", {1, 512, 2}}, {"upsample_partial", {1, 512, 2}}},
                            {{"audio", {1, 1, 1920}}, {"next", {1, 512, 2}}});
    // conv0_prev is declared first, yet upsample_partial takes "next", so declaration order does
    // not decide who is served.
    EXPECT_EQ(errorText<E>([&] { PocketTtsMimiKeys::discover(d); }),
              "PocketTTS Mimi decoder: no output of shape [1, 512, 2] for state input 'conv0_prev'");
}

}  // namespace PocketTtsModelKeysTests
