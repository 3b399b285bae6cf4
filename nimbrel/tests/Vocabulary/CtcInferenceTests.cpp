/*
 * Checks how CtcKeywordSpotter turns audio into rows of log-probabilities, one row per frame and
 * one column per class. The static steps (softmax, trimming, chunk ranges, merging) are tested on
 * small numbers worked out by hand. The staged pass, front end then encoder, runs against
 * FakeModels, whose callbacks record what each model received and return what the test chose. The
 * same pass then runs over the generated fixture models, where audio made from a known path must
 * give that path back. Chunked runs join both halves: each window goes through the staged pass and
 * the results are merged over their overlap.
 */
#include <gtest/gtest.h>

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcKeywordSpotter.hpp"
#include "nimbrel/tests/support/CtcTestSupport.hpp"
#include "platform/ML/FakeModelBackend.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace CtcInferenceTests {

namespace {

using namespace nimbrel;
using namespace nimbrel::testsupport;
namespace ml = orvanta::platform::ml;

// Stands for the log of probability zero when negated, a value the softmax and the merge must
// carry through without turning it into NaN.
constexpr float kInf = std::numeric_limits<float>::infinity();
using Spotter = CtcKeywordSpotter;
using Registration = ml::FakeModelBackend::Registration;

// Returns the message of a thrown std::exception, or "no error" when the call completes, so a test
// can compare either outcome as a string. Exceptions of other types are not caught here and reach
// the test framework.
std::string errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Compares matrices whose rows may differ in length. The ASSERT lines leave only this helper, not
// the calling test, so code after a failed call still runs.
void expectRowsNear(const CtcLogProbs& actual, const CtcLogProbs& expected, float tolerance, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t t = 0; t < actual.size(); ++t) {
        ASSERT_EQ(actual[t].size(), expected[t].size()) << what << " frame " << t;
        for (std::size_t v = 0; v < actual[t].size(); ++v) {
            // Infinities need exact equality: the difference of two equal infinities is NaN, which
            // EXPECT_NEAR would reject.
            if (std::isinf(expected[t][v])) {
                EXPECT_EQ(actual[t][v], expected[t][v]) << what << " frame " << t << " class " << v;
            } else {
                EXPECT_NEAR(actual[t][v], expected[t][v], tolerance) << what << " frame " << t << " class " << v;
            }
        }
    }
}

// Gives the most likely class of each frame. The strict comparison lets the lowest class win a
// tie, and an empty row yields 0.
std::vector<std::int64_t> argmaxes(const CtcLogProbs& rows) {
    std::vector<std::int64_t> out;
    for (const auto& row : rows) {
        std::size_t best = 0;
        for (std::size_t v = 1; v < row.size(); ++v)
            if (row[v] > row[best]) best = v;
        out.push_back(static_cast<std::int64_t>(best));
    }
    return out;
}

std::vector<std::int64_t> tokensOf(const std::vector<CtcFrame>& path) {
    std::vector<std::int64_t> out;
    for (const auto& frame : path) out.push_back(frame.token);
    return out;
}

// Log of the average of two probabilities given as logs, worked in double as the reference for
// seam frames. For example log 0.2 and log 0.6 give log 0.4; with one side at minus infinity the
// result is the other side minus log 2.
double logMeanExpReference(double a, double b) {
    if (std::isinf(a) && a < 0 && std::isinf(b) && b < 0) return -std::numeric_limits<double>::infinity();
    return std::log((std::exp(a) + std::exp(b)) / 2.0);
}

// A spotter over the generated model directory.
Spotter fixtureSpotter(const CtcFixtureOptions& options = {}) {
    return Spotter(CtcModels::loadDirect(ctcModelBundle(options), CtcModelVariant::ctc110m), kCtcBlankId);
}

// A path that changes class every frame, at varied confidences.
std::vector<CtcFrame> variedPath(std::size_t frames) {
    std::vector<CtcFrame> path;
    // Eight tokens and five confidences share no common factor, so each pairing occurs exactly
    // once in 40 frames before the sequence repeats.
    const std::int64_t tokens[] = {ctcTokenId("\u2581the"), kCtcBlankId, ctcTokenId("\u2581or"), ctcTokenId("van"),
                                   ctcTokenId("ta"), kCtcBlankId, ctcTokenId("a"), 0};
    const float probabilities[] = {0.99f, 0.6f, 0.9f, 0.35f, 0.999f};
    for (std::size_t i = 0; i < frames; ++i) path.push_back(CtcFrame{tokens[i % 8], probabilities[i % 5]});
    return path;
}

// Each row is divided by the temperature, then has the log of its summed exponentials subtracted.
// For {2, 0} at temperature 2 the logits become {1, 0}, and log(e + 1) = 1.3133 is taken off,
// leaving about -0.3133 and -1.3133. An empty row is valid input and stays empty.
TEST(CtcLogSoftmax, NormalisesRowsWithTemperature) {
    struct Case {
        std::vector<float> row;
        float temperature;
        std::vector<float> expected;
    };
    const float ln2 = std::log(2.0f);
    const float ln3 = std::log(3.0f);
    const std::vector<Case> cases{
        {{}, 1.0f, {}},
        {{0, 0}, 1.0f, {-ln2, -ln2}},
        {{5, 5, 5}, 1.0f, {-ln3, -ln3, -ln3}},
        // Already log-probabilities: unchanged.
        {{std::log(0.25f), std::log(0.75f)}, 1.0f, {std::log(0.25f), std::log(0.75f)}},
        // Temperature 2 halves the logits first.
        {{2, 0}, 2.0f, {1 - std::log(std::exp(1.0f) + 1.0f), -std::log(std::exp(1.0f) + 1.0f)}},
        // Large logits stay finite (the maximum is taken out first).
        {{1000, 0}, 1.0f, {0, -1000}},
        {{-kInf, 0}, 1.0f, {-kInf, 0}},
    };
    for (const auto& c : cases) {
        // The label carries only the row length, and both sides are wrapped as one-row matrices to
        // reuse the shared comparison.
        expectRowsNear({Spotter::logSoftmax(c.row, c.temperature)}, {c.expected}, 1e-5f, "row of " + std::to_string(c.row.size()));
    }
}

TEST(CtcLogSoftmax, ApplyLogSoftmaxBiasesOnlyTheBlankColumn) {
    // The second row is empty on purpose: the blank column does not exist there, so the bias must
    // not touch it.
    const CtcLogProbs logits{{1, 2, 3}, {}, {0, 0, 0}};
    const auto plain = Spotter::applyLogSoftmax(logits, 2, 1.0f, 0.0f);
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_TRUE(plain[1].empty()) << "an empty row stays empty";
    expectRowsNear({plain[0]}, {Spotter::logSoftmax(logits[0], 1.0f)}, 1e-6f, "no bias");

    // The bias is subtracted after normalising and the row is not normalised again. For {0, 0, 0}
    // each class starts at -log 3, about -1.0986, and the blank ends at about -1.5986 while the
    // other two keep their values.
    const auto biased = Spotter::applyLogSoftmax(logits, 2, 1.0f, 0.5f);
    expectRowsNear({biased[0]}, {{plain[0][0], plain[0][1], plain[0][2] - 0.5f}}, 1e-6f, "blank lowered after normalising");
    expectRowsNear({biased[2]}, {{plain[2][0], plain[2][1], plain[2][2] - 0.5f}}, 1e-6f, "every row");

    // Three classes have indices 0 to 2, so blank 3 lies just past the end, the nearest index that
    // could be written out of bounds.
    const auto beyond = Spotter::applyLogSoftmax(logits, 3, 1.0f, 0.5f);
    expectRowsNear({beyond[0]}, {plain[0]}, 1e-6f, "a blank beyond the row changes nothing");

    // Temperature 2 turns {1, 2, 3} into {0.5, 1, 1.5}, so the result must equal a plain softmax
    // of the halved row.
    const auto warm = Spotter::applyLogSoftmax(logits, 0, 2.0f, 0.0f);
    expectRowsNear({warm[0]}, {Spotter::logSoftmax(std::vector<float>{0.5f, 1.0f, 1.5f}, 1.0f)}, 1e-6f, "temperature");
}

// The kept count is the samples divided by the samples per frame, rounded up, with at least one
// frame and at most the frames there are. With 100 frames a frame spans 2400 samples, so 2400
// samples keep one and 2401 keep two. An empty matrix stays empty in spite of the minimum of one.
TEST(CtcTrim, KeepsTheFramesOverTheAudio) {
    struct Case {
        std::int64_t frames;
        std::int64_t samples;
        std::size_t kept;
    };
    const std::vector<Case> cases{
        {188, 8000, 7},            // ceil(8000 / (240000 / 188))
        {188, 1, 1},
        {188, 0, 1},               // at least one frame
        {188, 239999, 188},
        {188, 240000, 188},        // a full window is never trimmed
        {188, 250000, 188},
        {188, 1280 * 10, 11},      // ten fixture frames and the padding frame after them
        {188, 1280 * 10 - 640, 10},
        {100, 2400, 1},
        {100, 2401, 2},
        {0, 100, 0},
    };
    for (const auto& c : cases) {
        // Only the number of rows matters here, so each row holds a single dummy value.
        const CtcLogProbs matrix(static_cast<std::size_t>(c.frames), std::vector<float>{0.0f});
        EXPECT_EQ(Spotter::trimLogProbs(matrix, c.samples).size(), c.kept) << c.frames << " frames, " << c.samples << " samples";
    }
}

// One logical [T, V] matrix laid out as [1, T, V] and as [1, V, 1, T].
ml::MLMultiArray layout(const std::vector<std::vector<float>>& rows, bool rank4, ml::MLMultiArrayDataType type) {
    const auto frames = static_cast<std::int64_t>(rows.size());
    // The class count comes from the first row, so the rows must all have the same length. No rows
    // gives zero classes.
    const auto classes = static_cast<std::int64_t>(rows.empty() ? 0 : rows[0].size());
    ml::MLMultiArray array(rank4 ? std::vector<std::int64_t>{1, classes, 1, frames} : std::vector<std::int64_t>{1, frames, classes}, type);
    for (std::int64_t t = 0; t < frames; ++t)
        for (std::int64_t v = 0; v < classes; ++v) {
            // In rank 4 the class index comes before the frame index, so memory order is
            // transposed against rank 3. A reader that walked the buffer straight through would
            // mix frames and classes.
            const auto value = rows[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)];
            if (rank4) array.setValue(std::vector<std::int64_t>{0, v, 0, t}, value);
            else array.setValue(std::vector<std::int64_t>{0, t, v}, value);
        }
    return array;
}

// Models written in C++: what each call received, and what they answer.
struct FakePair {
    // These must be set before a prediction runs, since calling an empty std::function throws.
    // They can be replaced between runs, because the registered models look them up on each call.
    std::function<ml::MLDictionaryFeatureProvider(const ml::MLFeatureProvider&)> frontEnd;
    std::function<ml::MLDictionaryFeatureProvider(const ml::MLFeatureProvider&)> encoder;
    // The recordings below grow by one entry per model call, in call order, so index 0 is the
    // first call and an empty list shows that the model never ran.
    std::vector<ml::MLMultiArray> audioSeen;
    std::vector<std::int64_t> audioLengthSeen;
    std::vector<std::int64_t> melLengthSeen;
    // Holds no value for a call where input_1 was absent or was not an array.
    std::vector<std::optional<ml::MLMultiArray>> input1Seen;
};

ml::MLFeatureDescription arrayInput(const std::string& name, std::vector<std::int64_t> shape, ml::MLMultiArrayDataType type) {
    return ml::MLFeatureDescription{name, ml::MLFeatureType::multiArray, false, ml::MLMultiArrayConstraint{std::move(shape), type}};
}

// Registers a fake front end and a fake encoder and builds spotters that load them by name. The
// registered callbacks capture this object's address, so it must stay in place and outlive each
// spotter made from it. Every instance uses the same two model names, and the tests therefore
// create each spotter before constructing the next FakeModels.
class FakeModels {
public:
    explicit FakeModels(std::vector<std::int64_t> audioShape = {240000},
                        ml::MLMultiArrayDataType audioType = ml::MLMultiArrayDataType::float32) {
        ml::FakeModel front;
        // The declared shape and type are what the spotter follows when it builds the audio array,
        // so a test varies them through the constructor. The encoder below declares no inputs.
        front.description.inputDescriptionsByName["audio"] = arrayInput("audio", std::move(audioShape), audioType);
        front.description.inputDescriptionsByName["audio_length"] = arrayInput("audio_length", {1}, ml::MLMultiArrayDataType::int32);
        front.predict = [this](const ml::MLFeatureProvider& input, ml::MLState*) {
            // The inputs are recorded before the test's callback runs, so a call is still counted
            // when that callback throws.
            pair.audioSeen.push_back(*input.featureValue("audio")->multiArrayValue());
            pair.audioLengthSeen.push_back(static_cast<std::int64_t>(input.featureValue("audio_length")->multiArrayValue()->value(0)));
            return pair.frontEnd(input);
        };
        ml::FakeModel encoder;
        encoder.predict = [this](const ml::MLFeatureProvider& input, ml::MLState*) {
            pair.melLengthSeen.push_back(static_cast<std::int64_t>(input.featureValue("mel_length")->multiArrayValue()->value(0)));
            // Read through a check, unlike the other inputs, so that a missing input_1 is recorded
            // and can be asserted on by the test.
            const auto one = input.featureValue("input_1");
            pair.input1Seen.push_back(one ? one->multiArrayValue() : std::nullopt);
            return pair.encoder(input);
        };
        frontRegistration_.emplace(ml::FakeModelBackend::registerModel("FakeCtcFront.mlmodelc", std::move(front)));
        encoderRegistration_.emplace(ml::FakeModelBackend::registerModel("FakeCtcEncoder.mlmodelc", std::move(encoder)));
    }

    // The default blank, 2, is the last of the three classes that the fake encoders in the staged
    // tests answer with.
    Spotter spotter(std::int64_t blankId = 2) const {
        return Spotter(CtcModels{ml::MLModel::load("FakeCtcFront.mlmodelc"), ml::MLModel::load("FakeCtcEncoder.mlmodelc"),
                                 CtcModels::defaultConfiguration(), {}, CtcModelVariant::ctc110m},
                       blankId);
    }

    FakePair pair;

private:
    std::optional<Registration> frontRegistration_;
    std::optional<Registration> encoderRegistration_;
};

// Takes the list by value so that the arrays can be moved into the provider. A caller that passes
// a named list keeps its own copy.
ml::MLDictionaryFeatureProvider outputs(std::vector<std::pair<std::string, ml::MLMultiArray>> arrays) {
    ml::MLDictionaryFeatureProvider out;
    for (auto& [name, array] : arrays) out.set(name, ml::MLFeatureValue(std::move(array)));
    return out;
}

ml::MLMultiArray int32Array(std::int64_t value) {
    ml::MLMultiArray array({1}, ml::MLMultiArrayDataType::int32);
    array.setValue(0, static_cast<double>(value));
    return array;
}

TEST(CtcOutputArrays, BothLayoutsAndTypesGiveOneMatrix) {
    // No callbacks are set, because makeLogProbs converts an array that is handed to it and runs
    // neither model.
    const FakeModels fakes;
    const Spotter spotter = fakes.spotter(3);
    // Every value here is exact in half precision, so the float16 case can be held to the same
    // 1e-6 tolerance as the others.
    const std::vector<std::vector<float>> logits{{1, 2, 3, 4}, {0, -1, 5, 0.5f}, {2, 2, 2, 2}};
    const auto expected = Spotter::applyLogSoftmax(logits, 3, 1.0f, 0.0f);
    for (const bool rank4 : {false, true}) {
        for (const auto type : {ml::MLMultiArrayDataType::float32, ml::MLMultiArrayDataType::float16, ml::MLMultiArrayDataType::float64}) {
            expectRowsNear(spotter.makeLogProbs(layout(logits, rank4, type), 1.0f, 0.0f), expected, 1e-6f,
                           std::string(rank4 ? "[1, V, 1, T] " : "[1, T, V] ") + std::string(ml::name(type)));
        }
    }

    // Temperature and blank bias, with the spotter's blank inside and beyond the row.
    expectRowsNear(spotter.makeLogProbs(layout(logits, false, ml::MLMultiArrayDataType::float32), 2.0f, 0.5f),
                   Spotter::applyLogSoftmax(logits, 3, 2.0f, 0.5f), 1e-6f, "temperature 2, bias 0.5");
    // Classes run from 0 to 3, so blank 4 matches none of them. With a bias of 0.5 the result must
    // still equal the unbiased matrix.
    const Spotter wide = fakes.spotter(4);
    expectRowsNear(wide.makeLogProbs(layout(logits, true, ml::MLMultiArrayDataType::float32), 1.0f, 0.5f), expected, 1e-6f,
                   "a blank beyond V is not biased");

    // Shapes without frames or classes give nothing; other ranks are refused.
    EXPECT_TRUE(spotter.makeLogProbs(ml::MLMultiArray({1, 0, 4}, ml::MLMultiArrayDataType::float32), 1, 0).empty());
    EXPECT_TRUE(spotter.makeLogProbs(ml::MLMultiArray({1, 4, 1, 0}, ml::MLMultiArrayDataType::float32), 1, 0).empty());
    // A leading dimension of zero also counts as empty, although there are three frames and four
    // classes.
    EXPECT_TRUE(spotter.makeLogProbs(ml::MLMultiArray({0, 3, 4}, ml::MLMultiArrayDataType::float32), 1, 0).empty());
    // The rank is checked before anything is read, and the message must show the whole shape.
    EXPECT_EQ(errorOf([&] { spotter.makeLogProbs(ml::MLMultiArray({3, 4}, ml::MLMultiArrayDataType::float32), 1, 0); }),
              "ASR processing failed: Unexpected CTC output rank: [3, 4]");
    EXPECT_EQ(errorOf([&] { spotter.makeLogProbs(ml::MLMultiArray({1, 1, 3, 4, 1}, ml::MLMultiArrayDataType::float32), 1, 0); }),
              "ASR processing failed: Unexpected CTC output rank: [1, 1, 3, 4, 1]");
}

TEST(CtcStagedContract, FeedsTheFrontEndItsDeclaredAudioArray) {
    struct Case {
        std::vector<std::int64_t> declared;
        ml::MLMultiArrayDataType type;
        std::vector<std::int64_t> sent;
    };
    const std::vector<Case> cases{
        {{240000}, ml::MLMultiArrayDataType::float32, {240000}},
        {{1, 240000}, ml::MLMultiArrayDataType::float32, {1, 240000}},
        {{1, 240000}, ml::MLMultiArrayDataType::float16, {1, 240000}},
        {{240000}, ml::MLMultiArrayDataType::float16, {240000}},
    };
    for (const auto& c : cases) {
        FakeModels fakes(c.declared, c.type);
        fakes.pair.frontEnd = [](const ml::MLFeatureProvider&) {
            return outputs({{"melspectrogram_features", ml::MLMultiArray({1, 80, 12}, ml::MLMultiArrayDataType::float32)}});
        };
        fakes.pair.encoder = [](const ml::MLFeatureProvider&) {
            return outputs({{"ctc_head_raw_output", ml::MLMultiArray({1, 12, 3}, ml::MLMultiArrayDataType::float32)}});
        };
        // Powers of two survive float16 unchanged, which allows exact comparison below for both
        // declared types.
        const std::vector<float> samples{0.5f, -0.25f, 0.125f};
        const auto result = fakes.spotter().computeWithStagedModels(samples);
        ASSERT_EQ(fakes.pair.audioSeen.size(), 1u);
        const auto& audio = fakes.pair.audioSeen[0];
        // The full declared window is sent however short the audio is, with any leading dimension
        // of 1 kept. The true length travels separately in audio_length.
        EXPECT_EQ(audio.shape(), c.sent);
        EXPECT_EQ(audio.dataType(), c.type);
        EXPECT_EQ(audio.value(0), 0.5);
        EXPECT_EQ(audio.value(1), -0.25);
        EXPECT_EQ(audio.value(2), 0.125);
        EXPECT_EQ(audio.value(3), 0.0) << "zero padding after the samples";
        EXPECT_EQ(audio.value(239999), 0.0);
        EXPECT_EQ(fakes.pair.audioLengthSeen[0], 3);
        EXPECT_EQ(result.audioSamplesUsed, 3);
        // Twelve frames over 240000 samples are 20000 samples each, so 3 samples round up to one
        // frame.
        EXPECT_EQ(result.totalFrames, 1) << "12 frames per window, trimmed to the 3 samples";
    }

    // Samples past one window are ignored.
    FakeModels fakes;
    fakes.pair.frontEnd = [](const ml::MLFeatureProvider&) {
        return outputs({{"melspectrogram_features", ml::MLMultiArray({1, 80, 12}, ml::MLMultiArrayDataType::float32)}});
    };
    fakes.pair.encoder = [](const ml::MLFeatureProvider&) {
        return outputs({{"ctc_head_output", ml::MLMultiArray({1, 12, 3}, ml::MLMultiArrayDataType::float32)}});
    };
    // The markers sit on the last sample inside the window and the first one outside it, so an
    // error of one sample at the cut would show.
    std::vector<float> long_(250000, 0.0f);
    long_[239999] = 1.0f;
    long_[240000] = 2.0f;
    const auto result = fakes.spotter().computeWithStagedModels(long_);
    EXPECT_EQ(fakes.pair.audioLengthSeen[0], 240000);
    EXPECT_EQ(fakes.pair.audioSeen[0].value(239999), 1.0);
    EXPECT_EQ(result.audioSamplesUsed, 240000);
    EXPECT_EQ(result.totalFrames, 12);
    // With nothing trimmed, a frame is 20000 samples, or 1.25 s at 16000 samples per second.
    EXPECT_DOUBLE_EQ(result.frameDuration, 240000.0 / 12 / 16000);
}

// For rank 3 the front end's mel_length wins and the last dimension is the fallback. For rank 4
// the third dimension is used even when mel_length is given: {1, 4, 30, 2} with an output of 7
// still sends 30. A length of zero, from either source, must stop the pass before the encoder
// runs.
TEST(CtcStagedContract, MelLengthRules) {
    struct Case {
        std::vector<std::int64_t> melShape;
        std::optional<std::int64_t> melLengthOutput;
        std::int64_t sent;  // 0: refused
    };
    const std::vector<Case> cases{
        {{1, 80, 50}, 42, 42},        // the front end's own count
        {{1, 80, 50}, std::nullopt, 50},  // else the last dimension
        {{1, 4, 30, 2}, 7, 30},       // rank 4: always the third dimension
        {{1, 4, 30, 2}, std::nullopt, 30},
        {{1, 80, 50}, 0, 0},
        {{1, 80, 0}, std::nullopt, 0},
        {{}, std::nullopt, 0},        // no dimension at all
    };
    for (const auto& c : cases) {
        FakeModels fakes;
        fakes.pair.frontEnd = [&](const ml::MLFeatureProvider&) {
            std::vector<std::pair<std::string, ml::MLMultiArray>> out{
                {"melspectrogram_features", ml::MLMultiArray(c.melShape, ml::MLMultiArrayDataType::float32)}};
            // Without a value the output is left out altogether, which differs from an output
            // holding 0: the first falls back to the shape, the second is refused.
            if (c.melLengthOutput) out.emplace_back("mel_length", int32Array(*c.melLengthOutput));
            return outputs(out);
        };
        fakes.pair.encoder = [&](const ml::MLFeatureProvider& input) {
            EXPECT_EQ(input.featureValue("melspectrogram_features")->multiArrayValue()->shape(), c.melShape)
                << "the mel array goes to the encoder as it came";
            return outputs({{"ctc_head_raw_output", ml::MLMultiArray({1, 5, 3}, ml::MLMultiArrayDataType::float32)}});
        };
        const std::vector<float> samples(100, 0.1f);
        const std::string error = errorOf([&] { fakes.spotter().computeWithStagedModels(samples); });
        if (c.sent == 0) {
            EXPECT_EQ(error, "ASR processing failed: Invalid mel_length for CTC encoder input");
            EXPECT_TRUE(fakes.pair.melLengthSeen.empty()) << "the encoder is not run";
            // The encoder left no recordings for a refused case, so the checks below would index
            // empty vectors.
            continue;
        }
        EXPECT_EQ(error, "no error");
        ASSERT_EQ(fakes.pair.melLengthSeen.size(), 1u);
        EXPECT_EQ(fakes.pair.melLengthSeen[0], c.sent);
        ASSERT_TRUE(fakes.pair.input1Seen[0].has_value());
        // The encoder also expects a constant input_1, a single half-precision 1 of rank 4,
        // whatever the shape of the mel array.
        EXPECT_EQ(fakes.pair.input1Seen[0]->shape(), (std::vector<std::int64_t>{1, 1, 1, 1}));
        EXPECT_EQ(fakes.pair.input1Seen[0]->dataType(), ml::MLMultiArrayDataType::float16);
        EXPECT_EQ(fakes.pair.input1Seen[0]->value(0), 1.0);
    }
}

TEST(CtcStagedContract, OutputChoiceAndMissingOutputs) {
    // The two matrices favour different classes in both frames (0 then 1 against 2 and 2), so
    // picking the wrong output cannot pass unnoticed.
    const std::vector<std::vector<float>> raw{{5, 0, 0}, {0, 5, 0}};
    const std::vector<std::vector<float>> softened{{0, 0, 5}, {0, 0, 5}};
    const auto mel = [](const ml::MLFeatureProvider&) {
        return outputs({{"melspectrogram_features", ml::MLMultiArray({1, 80, 2}, ml::MLMultiArrayDataType::float32)}});
    };
    // A full window means that no frames are trimmed, so both rows of the answer can be compared.
    const std::vector<float> samples(240000, 0.0f);

    FakeModels both;
    both.pair.frontEnd = mel;
    both.pair.encoder = [&](const ml::MLFeatureProvider&) {
        return outputs({{"ctc_head_output", layout(softened, false, ml::MLMultiArrayDataType::float32)},
                        {"ctc_head_raw_output", layout(raw, true, ml::MLMultiArrayDataType::float32)}});
    };
    expectRowsNear(both.spotter().computeWithStagedModels(samples).logProbs, Spotter::applyLogSoftmax(raw, 2, 1, 0), 1e-6f,
                   "the raw output wins");

    FakeModels softOnly;
    softOnly.pair.frontEnd = mel;
    softOnly.pair.encoder = [&](const ml::MLFeatureProvider&) {
        return outputs({{"ctc_head_output", layout(softened, false, ml::MLMultiArrayDataType::float32)}});
    };
    // The fallback output goes through the same log-softmax as the raw one. That leaves true
    // log-probabilities unchanged, as their exponentials already sum to 1.
    expectRowsNear(softOnly.spotter().computeWithStagedModels(samples).logProbs, Spotter::applyLogSoftmax(softened, 2, 1, 0),
                   1e-6f, "the softmaxed output when alone");

    FakeModels neither;
    neither.pair.frontEnd = mel;
    neither.pair.encoder = [](const ml::MLFeatureProvider&) {
        return outputs({{"logits", ml::MLMultiArray({1, 2, 3}, ml::MLMultiArrayDataType::float32)}});
    };
    EXPECT_EQ(errorOf([&] { neither.spotter().computeWithStagedModels(samples); }),
              "ASR processing failed: Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");

    FakeModels noMel;
    noMel.pair.frontEnd = [](const ml::MLFeatureProvider&) {
        ml::MLDictionaryFeatureProvider out;
        out.set("melspectrogram_features", ml::MLFeatureValue(std::int64_t{3}));  // not an array
        return out;
    };
    // This encoder would fail with the message about a missing CTC head, so the message checked
    // below also shows that the mel array is tested first.
    noMel.pair.encoder = neither.pair.encoder;
    EXPECT_EQ(errorOf([&] { noMel.spotter().computeWithStagedModels(samples); }),
              "ASR processing failed: Missing melspectrogram_features from CTC MelSpectrogram model");

    FakeModels flat;
    flat.pair.frontEnd = mel;
    flat.pair.encoder = [](const ml::MLFeatureProvider&) {
        return outputs({{"ctc_head_raw_output", ml::MLMultiArray({2, 3}, ml::MLMultiArrayDataType::float32)}});
    };
    EXPECT_EQ(errorOf([&] { flat.spotter().computeWithStagedModels(samples); }),
              "ASR processing failed: Unexpected CTC output rank: [2, 3]");

    FakeModels empty;
    empty.pair.frontEnd = mel;
    empty.pair.encoder = [](const ml::MLFeatureProvider&) {
        return outputs({{"ctc_head_raw_output", ml::MLMultiArray({1, 0, 3}, ml::MLMultiArrayDataType::float32)}});
    };
    // Zero frames is a valid answer, not an error. The duration must then be 0, as there is no
    // frame count to divide by.
    const auto nothing = empty.spotter().computeWithStagedModels(samples);
    EXPECT_TRUE(nothing.logProbs.empty());
    EXPECT_EQ(nothing.totalFrames, 0);
    EXPECT_EQ(nothing.frameDuration, 0.0);
}

TEST(CtcFixturePass, SpellsTheChosenPath) {
    const Spotter spotter = fixtureSpotter();
    const auto path = variedPath(40);

    // k frames of audio less half a frame keep exactly the k frames of the path.
    const auto exact = spotter.computeWithStagedModels(ctcAudio(path, 40 * 1280 - 640));
    expectRowsNear(exact.logProbs, ctcExpectedLogProbs(path), 1e-5f, "the path");
    EXPECT_EQ(exact.totalFrames, 40);
    EXPECT_EQ(exact.audioSamplesUsed, 40 * 1280 - 640);
    // The duration is the audio used divided by the frames kept, not a fixed frame length, so it
    // changes slightly with how the audio ends.
    EXPECT_DOUBLE_EQ(exact.frameDuration, (40.0 * 1280 - 640) / 40 / 16000);

    // Whole frames keep one more, over the silent padding: a sure blank.
    const auto whole = spotter.computeWithStagedModels(ctcAudio(path));
    ASSERT_EQ(whole.totalFrames, 41);
    auto withPadding = tokensOf(path);
    withPadding.push_back(kCtcBlankId);
    EXPECT_EQ(argmaxes(whole.logProbs), withPadding);
    // A log-probability this close to 0 means a probability of almost exactly 1.
    EXPECT_GT(whole.logProbs.back()[kCtcBlankId], -1e-6f);

    // 0.5 s keeps ceil(8000 / (240000 / 188)) = 7 frames; one sample keeps one.
    const auto half = spotter.computeWithStagedModels(ctcAudio(path, 8000));
    EXPECT_EQ(half.totalFrames, 7);
    EXPECT_DOUBLE_EQ(half.frameDuration, 8000.0 / 7 / 16000);
    const auto single = spotter.computeWithStagedModels(ctcAudio(path, 1));
    EXPECT_EQ(single.totalFrames, 1);
    EXPECT_EQ(argmaxes(single.logProbs), std::vector<std::int64_t>{path[0].token});

    // A full window is not trimmed.
    const auto full = spotter.computeWithStagedModels(ctcAudio(variedPath(188), 240000));
    EXPECT_EQ(full.totalFrames, 188);
    EXPECT_EQ(argmaxes(full.logProbs), tokensOf(variedPath(188)));
    EXPECT_DOUBLE_EQ(full.frameDuration, 240000.0 / 188 / 16000);
}

TEST(CtcFixturePass, EveryModelVariantGivesTheSameMatrix) {
    const auto path = variedPath(60);
    const auto audio = ctcAudio(path, 60 * 1280 - 640);
    // The default fixture is the reference. The variants change only how the models take or return
    // data, so the matrices must agree within 1e-5.
    const auto reference = fixtureSpotter().computeWithStagedModels(audio);
    struct Case {
        const char* what;
        CtcFixtureOptions options;
    };
    CtcFixtureOptions rank4, softmaxed, noLength, rank2;
    rank4.rank4 = true;
    softmaxed.output = "ctc_head_output";
    softmaxed.rank4 = true;
    noLength.melLength = false;
    rank2.audioRank = 2;
    for (const auto& c : {Case{"[1, V, 1, T]", rank4}, Case{"ctc_head_output", softmaxed}, Case{"no mel_length", noLength},
                          Case{"audio [1, 240000]", rank2}}) {
        const auto result = fixtureSpotter(c.options).computeWithStagedModels(audio);
        expectRowsNear(result.logProbs, reference.logProbs, 1e-5f, c.what);
        // Exact equality is right here: every variant keeps the same frames of the same audio, so
        // the same division is repeated.
        EXPECT_EQ(result.frameDuration, reference.frameDuration) << c.what;
    }

    // Half precision rounds the confidences, never the classes.
    CtcFixtureOptions half;
    half.audioFloat16 = true;
    half.audioRank = 2;
    const auto rounded = fixtureSpotter(half).computeWithStagedModels(audio);
    EXPECT_EQ(argmaxes(rounded.logProbs), tokensOf(path));
    // The tolerance is wide because rounding the audio shifts the encoded confidences. The check
    // on classes above is the strict one.
    expectRowsNear(rounded.logProbs, reference.logProbs, 0.5f, "float16 audio");
}

// Windows are 240000 samples and start 208000 apart, so neighbours share 32000 samples, or 2 s. A
// new one begins only while the last has not reached the end: 448000 is covered by two, and one
// more sample needs a third.
TEST(CtcChunked, ChunkRanges) {
    using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;
    EXPECT_EQ(Spotter::chunkRanges(240000), (Ranges{{0, 240000}}));
    EXPECT_EQ(Spotter::chunkRanges(240001), (Ranges{{0, 240000}, {208000, 240001}}));
    EXPECT_EQ(Spotter::chunkRanges(448000), (Ranges{{0, 240000}, {208000, 448000}}));
    EXPECT_EQ(Spotter::chunkRanges(448001), (Ranges{{0, 240000}, {208000, 448000}, {416000, 448001}}));
    EXPECT_EQ(Spotter::chunkRanges(480000), (Ranges{{0, 240000}, {208000, 448000}, {416000, 480000}}));
}

TEST(CtcChunked, SeamsAverageWhatBothChunksSaw) {
    const Spotter spotter = fixtureSpotter();
    const auto path = variedPath(188);
    // A single sample past the window is enough to force a second chunk.
    const auto result = spotter.computeLogProbsChunked(ctcAudio(path, 240001));

    // Chunk 1: the 188 frames. Chunk 2 (32001 samples from 208000): 26 frames
    // reading path frames 162 to 187. The 25 seam frames are averaged.
    const auto rows = ctcExpectedLogProbs(path);
    // The overlap is 2 s / 0.0798 s = 25 whole frames, so the first 188 - 25 = 163 rows come from
    // chunk 1 alone. Chunk 2 starts at 208000 / 1280 = 162.5 frames, in the middle of path frame
    // 162, while the merge lays it on row 163. Each seam row therefore averages two neighbouring
    // path frames.
    CtcLogProbs expected(rows.begin(), rows.begin() + 163);
    for (std::size_t j = 0; j < 25; ++j) {
        std::vector<float> row(static_cast<std::size_t>(kCtcClasses));
        for (std::size_t v = 0; v < row.size(); ++v)
            row[v] = static_cast<float>(logMeanExpReference(rows[163 + j][v], rows[162 + j][v]));
        expected.push_back(row);
    }
    // Chunk 2 has 26 frames and 25 went into the seam, so one is appended: 163 + 25 + 1 = 189.
    expected.push_back(rows[187]);
    expectRowsNear(result.logProbs, expected, 1e-5f, "merged");
    EXPECT_EQ(result.totalFrames, 189);
    EXPECT_DOUBLE_EQ(result.frameDuration, 240000.0 / 188 / 16000) << "the first chunk's";
    EXPECT_EQ(result.audioSamplesUsed, 240001);
}

// Builds a chunk result by hand for the merge tests. It leaves audioSamplesUsed alone, since the
// merged result takes its total from the argument of mergeChunkResults.
CtcKeywordSpotter::CtcLogProbResult chunk(CtcLogProbs rows, double frameDuration) {
    CtcKeywordSpotter::CtcLogProbResult result;
    // The size has to be read before the rows are moved away on the next line.
    result.totalFrames = static_cast<std::int64_t>(rows.size());
    result.logProbs = std::move(rows);
    result.frameDuration = frameDuration;
    return result;
}

TEST(CtcChunked, MergeSkipsEmptyChunksAndKeepsMinusInfinity) {
    // Frame duration 0.5 s: the 2 s overlap is 4 frames.
    const float a = std::log(0.2f), b = std::log(0.6f);
    // The last four rows here meet the first four of the second chunk, giving 7 + 6 - 4 = 9 merged
    // rows. Together they cover finite values, one or both sides at minus infinity, and rows of
    // unequal length.
    const CtcLogProbs first{{0, 0}, {0, 0}, {0, 0}, {a, -kInf}, {a, -kInf}, {a, b}, {-kInf, -kInf}};
    const CtcLogProbs second{{b, -kInf}, {b, b}, {b, 0}, {-kInf, b, 7}, {1, 1}, {2, 2}};
    // The empty chunk in the middle must not break the seam: the third chunk is merged onto the
    // first as if they were neighbours.
    const auto merged = Spotter::mergeChunkResults({chunk(first, 0.5), chunk({}, 0.0), chunk(second, 0.5)}, 1000);
    const float mean = static_cast<float>(std::log(0.4));
    const CtcLogProbs expected{{0, 0}, {0, 0}, {0, 0},
                               {mean, -kInf},                 // one side -inf: the mean of the other and 0
                               {mean, b - std::log(2.0f)},
                               {mean, static_cast<float>(std::log(0.8))},
                               {-kInf, b - std::log(2.0f)},   // rows of unequal length: the shorter wins
                               {1, 1}, {2, 2}};
    expectRowsNear(merged.logProbs, expected, 1e-6f, "merge");
    EXPECT_EQ(merged.totalFrames, 9);
    EXPECT_EQ(merged.frameDuration, 0.5);
    EXPECT_EQ(merged.audioSamplesUsed, 1000);

    // Both sides -inf stay -inf.
    const auto deaf = Spotter::mergeChunkResults({chunk({{-kInf, 0}}, 0.5), chunk({{-kInf, 0}}, 0.5)}, 10);
    ASSERT_EQ(deaf.logProbs.size(), 1u);
    EXPECT_EQ(deaf.logProbs[0][0], -kInf);
    EXPECT_NEAR(deaf.logProbs[0][1], 0.0f, 1e-6f);

    // A chunk shorter than the overlap is averaged whole into the tail.
    const auto shortTail = Spotter::mergeChunkResults({chunk({{0}, {0}, {0}, {0}, {0}}, 0.5), chunk({{-kInf}}, 0.5)}, 10);
    // Four frames of overlap are allowed but only one exists, so only the last row changes, to
    // log((1 + 0) / 2) = -log 2, and no row is added.
    ASSERT_EQ(shortTail.logProbs.size(), 5u);
    EXPECT_NEAR(shortTail.logProbs[4][0], -std::log(2.0f), 1e-6f);
    EXPECT_EQ(shortTail.logProbs[3][0], 0.0f);

    // Without a first frame duration there is nothing.
    for (const auto& chunks : {std::vector<CtcKeywordSpotter::CtcLogProbResult>{},
                               std::vector{chunk({}, 0.0), chunk({{1}}, 0.5)}}) {
        // The first chunk's duration sets the size of the overlap. When it is 0 the whole result
        // is empty, even if a later chunk has frames, and the sample count is 0 rather than the
        // 500000 passed in.
        const auto none = Spotter::mergeChunkResults(chunks, 500000);
        EXPECT_TRUE(none.logProbs.empty());
        EXPECT_EQ(none.totalFrames, 0);
        EXPECT_EQ(none.frameDuration, 0.0);
        EXPECT_EQ(none.audioSamplesUsed, 0);
    }
}

TEST(CtcChunked, ChunksRunInOrderAndTheFirstErrorEndsThem) {
    // Every chunk's encoder answers per call: 12 frames of one class, the
    // second chunk nothing at all, so the third is merged onto the first.
    FakeModels fakes;
    int calls = 0;
    fakes.pair.frontEnd = [](const ml::MLFeatureProvider&) {
        return outputs({{"melspectrogram_features", ml::MLMultiArray({1, 80, 12}, ml::MLMultiArrayDataType::float32)}});
    };
    fakes.pair.encoder = [&](const ml::MLFeatureProvider&) {
        ++calls;
        if (calls == 2) return outputs({{"ctc_head_raw_output", ml::MLMultiArray({1, 0, 3}, ml::MLMultiArrayDataType::float32)}});
        std::vector<std::vector<float>> rows(12, std::vector<float>(3, 0.0f));
        // A logit of 10 against zeros makes the chosen class dominant, so the class of a row shows
        // which chunk it came from.
        for (auto& row : rows) row[calls == 1 ? 0 : 1] = 10.0f;
        return outputs({{"ctc_head_raw_output", layout(rows, false, ml::MLMultiArrayDataType::float32)}});
    };
    // One sample more than two windows can cover, so a third chunk of 448001 - 416000 = 32001
    // samples is needed. The markers sit on the first sample of the second and third chunks.
    std::vector<float> samples(448001, 0.0f);
    samples[208000] = 2.0f;
    samples[416000] = 3.0f;
    const auto result = fakes.spotter().computeLogProbsChunked(samples);
    EXPECT_EQ(calls, 3);
    ASSERT_EQ(fakes.pair.audioLengthSeen, (std::vector<std::int64_t>{240000, 240000, 32001}));
    EXPECT_EQ(fakes.pair.audioSeen[1].value(0), 2.0) << "the second chunk starts at 208000";
    EXPECT_EQ(fakes.pair.audioSeen[2].value(0), 3.0) << "the third at 416000";
    // Frame 1.25 s: 2 s of overlap is one frame; the third chunk keeps ceil(32001 / 20000) = 2 frames.
    ASSERT_EQ(result.totalFrames, 13);
    const auto classes = argmaxes(result.logProbs);
    EXPECT_EQ(classes.front(), 0);
    EXPECT_EQ(classes.back(), 1);
    // Class 0 has the high value in the first chunk and the low one in the third. By symmetry the
    // low value equals class 1 of the first chunk, so row 0 supplies both sides of the average.
    EXPECT_NEAR(result.logProbs[11][0], static_cast<float>(logMeanExpReference(result.logProbs[0][0], result.logProbs[0][1])), 1e-5f)
        << "the seam frame averages the first chunk's last frame with the third chunk's first";
    EXPECT_EQ(result.audioSamplesUsed, 448001);

    calls = 0;
    // The earlier run left three entries, which would hide the count checked at the end.
    fakes.pair.audioLengthSeen.clear();
    fakes.pair.encoder = [&](const ml::MLFeatureProvider&) -> ml::MLDictionaryFeatureProvider {
        if (++calls == 2) throw std::runtime_error("encoder broke");
        return outputs({{"ctc_head_raw_output", ml::MLMultiArray({1, 12, 3}, ml::MLMultiArrayDataType::float32)}});
    };
    // The encoder's own message must arrive unchanged, without the prefix that the spotter puts on
    // its own errors.
    EXPECT_EQ(errorOf([&] { fakes.spotter().computeLogProbsChunked(samples); }), "encoder broke");
    EXPECT_EQ(fakes.pair.audioLengthSeen.size(), 2u) << "no chunk after the failing one";
}

}  // namespace

}  // namespace CtcInferenceTests
