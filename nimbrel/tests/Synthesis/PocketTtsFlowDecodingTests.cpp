#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsFlowDecoding.hpp"

#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/SeededRNG.hpp"
#include "nimbrel/tests/support/PocketTtsErrors.hpp"
#include "nimbrel/tests/support/ScriptedModels.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/ML/MLModel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace PocketTtsFlowDecodingTests {

using namespace nimbrel;
using testsupport::pocketReason;
namespace ml = orvanta::platform::ml;
using nimbrel::testsupport::arrayFeature;
using Flow = PocketTtsFlowDecoding;

// Reference values from an independent model of the generators
// (/usr/bin/python3):
//   M = (1 << 64) - 1
//   def splitmix(seed):            # four outputs
//       out = []
//       for i in range(1, 5):
//           z = (seed + i * 0x9E3779B97F4A7C15) & M
//           z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M
//           z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M
//           out.append(z ^ (z >> 31))
//       return out
//   rotl = lambda x, k: ((x << k) | (x >> (64 - k))) & M
//   def next(s):                   # xoshiro256**, s = [s0, s1, s2, s3]
//       s0, s1, s2, s3 = s
//       r = (rotl((s1 * 5) & M, 7) * 9) & M
//       t = (s1 << 17) & M
//       s2 ^= s0; s3 ^= s1; s1 ^= s2; s0 ^= s3; s2 ^= t; s3 = rotl(s3, 45)
//       s[:] = [s0, s1, s2, s3]
//       return r
//   def bounded(s, b):
//       m = (next(s) & 0xffffffff) * b
//       if (m & 0xffffffff) < b:
//           t = ((1 << 32) - b) % b
//           while (m & 0xffffffff) < t: m = (next(s) & 0xffffffff) * b
//       return m >> 32
// and the noise in numpy float32: u = float32(bounded(s, 2**24 + 1)) * 2**-24,
// z = sqrt(-2 * log(u1 + eps)) * cos(float32 bits 0x40C90FDA * u2).

TEST(PocketTtsSeededRNG, MatchesReferenceSequences) {
    const SeededRNG zero(0);
    // The published first SplitMix64 outputs for seed 0.
    EXPECT_EQ(zero.state, (std::array<std::uint64_t, 4>{0xe220a8397b1dcdafull, 0x6e789e6aa1b965f4ull,
                                                         0x06c45d188009454full, 0xf88bb8a8724c81ecull}));
    struct Case {
        std::uint64_t seed;
        std::vector<std::uint64_t> outputs;
    };
    const std::vector<Case> cases{
        {0, {0x99ec5f36cb75f2b4ull, 0xbf6e1f784956452aull, 0x1a5f849d4933e6e0ull, 0x6aa594f1262d2d2cull}},
        {0xDEADBEEF, {0xc5555444a74d7e83ull, 0x65c30d37b4b16e38ull, 0x54f773200a4efa23ull}},
    };
    for (const auto& c : cases) {
        SeededRNG rng(c.seed);
        SeededRNG twin(c.seed);
        for (const auto expected : c.outputs) {
            EXPECT_EQ(rng.next(), expected) << c.seed;
            EXPECT_EQ(twin(), expected) << c.seed;
        }
    }
}

TEST(PocketTtsSeededRNG, BoundedDrawsRejectBiasedProductsLikeTheReference) {
    // Bound 3 * 2^30 rejects a quarter of the draws: seed 0 needs 8 raw
    // values for 4 results.
    SeededRNG rng(0);
    for (const std::uint32_t expected : {922792927u, 396567234u, 2742081559u, 1808943023u}) {
        EXPECT_EQ(rng.next(3u << 30), expected);
    }
    SeededRNG raw(0);
    for (int i = 0; i < 8; ++i) raw.next();
    EXPECT_EQ(rng, raw);

    SeededRNG unit(0);
    for (const std::uint32_t expected : {13334003u, 4806213u, 4797415u, 2501933u}) {
        EXPECT_EQ(unit.next((1u << 24) + 1), expected);
    }
    EXPECT_THROW(unit.next(0), std::invalid_argument);

    // Works as a standard generator.
    SeededRNG a(5), b(5);
    std::uniform_int_distribution<int> dist(0, 99);
    EXPECT_EQ(dist(a), dist(b));
}

TEST(PocketTtsFlowNoise, MatchesReferenceAndUsesTwoDrawsPerValue) {
    SeededRNG rng(7);
    const auto noise = Flow::noiseLatent(0.7f, rng);
    const std::vector<std::pair<int, float>> expected{
        {0, -0.4700722098350525f}, {1, 0.6370437145233154f}, {2, -0.2385137379169464f},
        {3, -0.41611751914024353f}, {31, -0.04491352289915085f}};
    for (const auto& [index, value] : expected) EXPECT_NEAR(noise[index], value, 2e-6f) << index;
    // Seed 7 has no rejected draw in its first 64.
    SeededRNG raw(7);
    for (int i = 0; i < 64; ++i) raw.next();
    EXPECT_EQ(rng, raw);

    SeededRNG again(7);
    EXPECT_EQ(Flow::noiseLatent(0.7f, again), noise);
    EXPECT_NE(Flow::noiseLatent(0.7f, again), noise);
}

TEST(PocketTtsFlowNoise, UnitEndsAndSpread) {
    // u1 = 0 stays finite: sqrt(-2 ln(smallest float)).
    EXPECT_NEAR(Flow::gaussian(0.0f, 0.0f), 14.372121f, 1e-4f);
    EXPECT_EQ(Flow::gaussian(1.0f, 0.3f), 0.0f);
    // The angle constant sits just below 2 pi: a quarter turn lands short of
    // pi / 2, so its cosine is positive (the float nearest 2 pi overshoots).
    EXPECT_GT(Flow::gaussian(0.5f, 0.25f), 0.0f);
    EXPECT_LT(Flow::gaussian(0.5f, 0.25f), 1e-6f);

    SeededRNG rng(11);
    double sum = 0, squares = 0, minimum = 1, maximum = 0;
    const int draws = 2000;
    for (int i = 0; i < draws; ++i) {
        const auto noise = Flow::noiseLatent(0.7f, rng);
        for (const float v : noise) {
            sum += v;
            squares += double(v) * v;
        }
        const float u = Flow::unitDraw(rng);
        minimum = std::min<double>(minimum, u);
        maximum = std::max<double>(maximum, u);
    }
    const double n = draws * 32.0;
    const double mean = sum / n;
    EXPECT_NEAR(mean, 0.0, 0.02);
    EXPECT_NEAR(std::sqrt(squares / n - mean * mean), std::sqrt(0.7), 0.015);
    EXPECT_GE(minimum, 0.0);
    EXPECT_LE(maximum, 1.0);
}

TEST(PocketTtsFlowNoise, TemperatureMustBeFiniteAndNotNegative) {
    SeededRNG rng(3), reference(3);
    const auto zero = Flow::noiseLatent(0.0f, rng);
    for (const float v : zero) EXPECT_EQ(v, 0.0f);
    // The draws are made all the same.
    Flow::noiseLatent(0.7f, reference);
    EXPECT_EQ(rng, reference);

    for (const float bad : {-0.1f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        const SeededRNG before = rng;
        try {
            Flow::noiseLatent(bad, rng);
            ADD_FAILURE() << bad;
        } catch (const PocketTTSError& e) {
            EXPECT_NE(pocketReason(e).find("Temperature"), std::string::npos);
        }
        EXPECT_EQ(rng, before) << bad;
    }
}

// A flow decoder whose outputs are what `outputs` makes of its two inputs.
struct FakeDecoder {
    std::vector<float> seenTransformer;
    std::vector<float> seenNoise;
    std::optional<ml::FakeModelBackend::Registration> registration;

    using Outputs = std::function<ml::MLDictionaryFeatureProvider(const std::vector<float>& transformer,
                                                                  const std::vector<float>& noise)>;

    ml::MLModel load(const std::string& bundle, const std::vector<std::string>& outputNames, Outputs outputs) {
        ml::FakeModel model;
        nimbrel::testsupport::declare(model, {arrayFeature("transformer_out", {1, 1024}), arrayFeature("latent_init", {1, 32})},
                                      outputNames);
        model.predict = [this, outputs](const ml::MLFeatureProvider& input, ml::MLState*) {
            const auto t = *input.featureValue("transformer_out")->multiArrayValue();
            const auto n = *input.featureValue("latent_init")->multiArrayValue();
            seenTransformer.assign(t.data<float>(), t.data<float>() + t.count());
            seenNoise.assign(n.data<float>(), n.data<float>() + n.count());
            return outputs(seenTransformer, seenNoise);
        };
        registration.emplace(ml::FakeModelBackend::registerModel(bundle, std::move(model)));
        return ml::MLModel::load(bundle);
    }
};

ml::MLMultiArray filled(std::vector<std::int64_t> shape, ml::MLMultiArrayDataType type, float scale) {
    ml::MLMultiArray array(std::move(shape), type);
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, static_cast<double>(i) * scale);
    return array;
}

ml::MLDictionaryFeatureProvider one(const std::string& name, ml::MLMultiArray array) {
    ml::MLDictionaryFeatureProvider out;
    out.set(name, ml::MLFeatureValue(std::move(array)));
    return out;
}

// Latent j = noise j + transformer j, as `count` values of `type`.
ml::MLMultiArray sumLatent(const std::vector<float>& t, const std::vector<float>& n, int count,
                           ml::MLMultiArrayDataType type = ml::MLMultiArrayDataType::float32) {
    ml::MLMultiArray out({1, count}, type);
    for (int j = 0; j < count; ++j) out.setValue(j, j < 32 ? n[j] + t[j] : 1000.0);
    return out;
}

TEST(PocketTtsFlowDecode, FeedsFirstTransformerValuesAndNoiseAndReturnsTheLatent) {
    FakeDecoder decoder;
    const auto model = decoder.load("flow_decoder_fused.mlmodelc", {"latent_final"}, [](const auto& t, const auto& n) {
        return one("latent_final", sumLatent(t, n, 32));
    });
    // Rank 3 and longer than 1024 (two steps): only the first 1024 go in.
    // fp16 holds 0.25 steps exactly up to 2048.
    for (const auto type : {ml::MLMultiArrayDataType::float32, ml::MLMultiArrayDataType::float16}) {
        const auto transformer = filled({1, 2, 1024}, type, 0.25f);
        SeededRNG rng(42), noiseRng(42);
        const auto latent = Flow::flowDecode(transformer, 0.7f, model, rng);
        const auto noise = Flow::noiseLatent(0.7f, noiseRng);
        EXPECT_EQ(rng, noiseRng);
        ASSERT_EQ(decoder.seenTransformer.size(), 1024u);
        for (int i = 0; i < 1024; ++i) ASSERT_EQ(decoder.seenTransformer[i], i * 0.25f) << i;
        EXPECT_EQ(decoder.seenNoise, std::vector<float>(noise.begin(), noise.end()));
        ASSERT_EQ(latent.size(), 32u);
        for (int j = 0; j < 32; ++j) EXPECT_EQ(latent[j], noise[j] + j * 0.25f) << j;
    }

    // Same seed, same latents; the next frame draws new noise.
    SeededRNG a(9), b(9);
    const auto transformer = filled({1, 1024}, ml::MLMultiArrayDataType::float32, 0.0f);
    const auto first = Flow::flowDecode(transformer, 0.7f, model, a);
    EXPECT_EQ(Flow::flowDecode(transformer, 0.7f, model, b), first);
    EXPECT_NE(Flow::flowDecode(transformer, 0.7f, model, a), first);
}

TEST(PocketTtsFlowDecode, ChoosesTheOutputAndChecksIt) {
    using Type = ml::MLMultiArrayDataType;
    struct Case {
        std::string label;
        std::vector<std::string> declared;
        std::function<ml::MLDictionaryFeatureProvider(const std::vector<float>&, const std::vector<float>&)> outputs;
        std::string error;  // empty: the latent is noise + transformer
    };
    const std::vector<Case> cases{
        {"single output of another name", {"var_812"},
         [](const auto& t, const auto& n) { return one("var_812", sumLatent(t, n, 32)); }, ""},
        {"latent_final preferred over a first name", {"aaa", "latent_final"},
         [](const auto& t, const auto& n) {
             auto out = one("latent_final", sumLatent(t, n, 32));
             out.set("aaa", ml::MLFeatureValue(ml::MLMultiArray({1, 32}, Type::float32)));
             return out;
         },
         ""},
        {"fp16 output widened", {"latent_final"},
         [](const auto& t, const auto& n) {
             ml::MLMultiArray out({1, 32}, Type::float16);
             for (int j = 0; j < 32; ++j) out.setValue(j, static_cast<float>(ml::Float16(n[j] + t[j])));
             return one("latent_final", out);
         },
         ""},
        {"longer output, first 32 taken", {"latent_final"},
         [](const auto& t, const auto& n) { return one("latent_final", sumLatent(t, n, 64)); }, ""},
        {"short output", {"latent_final"},
         [](const auto& t, const auto& n) { return one("latent_final", sumLatent(t, n, 16)); },
         "Fused flow decoder output 'latent_final' holds 16 values, 32 needed"},
        {"output absent", {"latent_final"}, [](const auto&, const auto&) { return ml::MLDictionaryFeatureProvider(); },
         "Missing fused flow decoder latent_final output"},
        {"output not an array", {"latent_final"},
         [](const auto&, const auto&) {
             ml::MLDictionaryFeatureProvider out;
             out.set("latent_final", ml::MLFeatureValue(std::int64_t{3}));
             return out;
         },
         "Missing fused flow decoder latent_final output"},
        {"no declared output", {},
         [](const auto& t, const auto& n) { return one("latent_final", sumLatent(t, n, 32)); },
         "Missing fused flow decoder latent_final output"},
    };
    const auto transformer = filled({1, 1024}, Type::float32, 0.5f);
    int index = 0;
    for (const auto& c : cases) {
        FakeDecoder decoder;
        const auto model = decoder.load("flow_case_" + std::to_string(index++) + ".mlmodelc", c.declared, c.outputs);
        SeededRNG rng(1), noiseRng(1);
        const auto noise = Flow::noiseLatent(0.7f, noiseRng);
        try {
            const auto latent = Flow::flowDecode(transformer, 0.7f, model, rng);
            EXPECT_TRUE(c.error.empty()) << c.label;
            ASSERT_EQ(latent.size(), 32u) << c.label;
            const bool half = c.label == "fp16 output widened";
            for (int j = 0; j < 32; ++j) {
                const float exact = noise[j] + j * 0.5f;
                EXPECT_EQ(latent[j], half ? static_cast<float>(ml::Float16(exact)) : exact) << c.label << " " << j;
            }
        } catch (const PocketTTSError& e) {
            EXPECT_EQ(pocketReason(e), c.error) << c.label;
        }
        // The noise was drawn either way.
        EXPECT_EQ(rng, noiseRng) << c.label;
    }
}

TEST(PocketTtsFlowDecode, RefusesAShortTransformerOutputAfterDrawingTheNoise) {
    FakeDecoder decoder;
    const auto model = decoder.load("flow_short.mlmodelc", {"latent_final"}, [](const auto& t, const auto& n) {
        return one("latent_final", sumLatent(t, n, 32));
    });
    SeededRNG rng(4), noiseRng(4);
    Flow::noiseLatent(0.7f, noiseRng);
    try {
        Flow::flowDecode(filled({1, 1000}, ml::MLMultiArrayDataType::float32, 1.0f), 0.7f, model, rng);
        ADD_FAILURE();
    } catch (const PocketTTSError& e) {
        EXPECT_EQ(pocketReason(e), "Flow model transformer output holds 1000 values, 1024 needed");
    }
    EXPECT_TRUE(decoder.seenTransformer.empty());
    EXPECT_EQ(rng, noiseRng);

    SeededRNG untouched(4);
    EXPECT_THROW(Flow::flowDecode(filled({1, 1024}, ml::MLMultiArrayDataType::float32, 1.0f), -1.0f, model, untouched),
                 PocketTTSError);
    EXPECT_EQ(untouched, SeededRNG(4));
}

}  // namespace PocketTtsFlowDecodingTests
