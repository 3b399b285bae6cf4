#include "nimbrel/ASR/Paraformer/ParaformerCif.hpp"
#include "nimbrel/ASR/Paraformer/ParaformerManager.hpp"
#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/tests/support/ParaformerFixtures.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/ML/MLFeatureValue.hpp"
#include "platform/ML/MLMultiArray.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace paraformerManagerTests {

using namespace nimbrel;
using orvanta::testing::TempDir;
namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;

using Rows = std::vector<std::vector<float>>;

// The character of token id `id` in the generated vocabulary (U+4E00 + id).
std::string character(int id) {
    const int code = 0x4E00 + id;
    return {static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
            static_cast<char>(0x80 | (code & 0x3F))};
}

std::string repeated(int id, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += character(id);
    return text;
}

// Audio built from stretches of steady amplitude, in whole 60 ms frames.
struct Audio {
    std::vector<float> samples;
    Audio& add(float amplitude, int frames) {
        samples.insert(samples.end(), static_cast<std::size_t>(frames) * 960, amplitude);
        return *this;
    }
};

TEST(ParaformerCif, FiresOnHandComputedWeights) {
    const Rows rows{{1, 10}, {2, 20}, {3, 30}, {4, 40}};
    struct Case {
        std::vector<float> alphas;
        std::size_t rowCount;
        Rows embeds;
        std::vector<std::int64_t> fires;
    };
    const std::vector<Case> cases{
        // Two whole tokens; the tail 0.45 stays short of a third.
        {{0.5f, 0.5f, 0.5f, 0.5f}, 4, {{1.5f, 15}, {3.5f, 35}}, {1, 3}},
        // Nothing fires inside; the tail completes the token one past the end.
        {{0.3f, 0.3f}, 2, {{0.3f * 1 + 0.3f * 2, 0.3f * 10 + 0.3f * 20}}, {2}},
        // A heavy frame fires once and carries 0.7 into the tail's token.
        {{1.7f}, 1, {{1, 10}, {0.7f, 7}}, {0, 1}},
        // The carry of a firing frame starts the next token.
        {{0.6f, 0.6f, 0.8f}, 3, {{0.6f * 1 + 0.4f * 2, 0.6f * 10 + 0.4f * 20}, {0.2f * 2 + 0.8f * 3, 0.2f * 20 + 0.8f * 30}}, {1, 2}},
        {{}, 0, {}, {}},
    };
    for (const auto& c : cases) {
        const Rows input(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(c.rowCount));
        const auto result = ParaformerCif::integrateAndFireWithFireFrames(input, c.alphas);
        EXPECT_EQ(result.fireFrames, c.fires) << c.alphas.size();
        ASSERT_EQ(result.embeds.size(), c.embeds.size()) << c.alphas.size();
        for (std::size_t k = 0; k < c.embeds.size(); ++k)
            for (std::size_t j = 0; j < 2; ++j) EXPECT_NEAR(result.embeds[k][j], c.embeds[k][j], 1e-5) << k << "," << j;
    }
    // Empty rows still fire, with empty embeddings.
    const auto empty = ParaformerCif::integrateAndFireWithFireFrames(Rows{{}, {}}, {0.5f, 0.5f});
    EXPECT_EQ(empty.fireFrames, (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(empty.embeds.at(0).empty());
    // Fewer weights than rows, or a short row, is refused rather than read past.
    EXPECT_THROW((void)ParaformerCif::integrateAndFireWithFireFrames(rows, {0.5f}), std::invalid_argument);
    EXPECT_THROW((void)ParaformerCif::integrateAndFireWithFireFrames(Rows{{1, 2}, {1}}, {0.5f, 0.5f}), std::invalid_argument);
}

TEST(ParaformerText, GreedyTextOfTheIds) {
    const std::unordered_map<int, std::string> vocabulary{{3, "\xE2\x96\x81hello"}, {4, "\xE2\x96\x81world"}, {5, "ab@@"},
                                                          {6, "c"},  {7, "\xE3\x80\x80"}, {8, "\n"}, {9, ""}, {0, "blank"},
                                                          {1, "start"}, {2, "end"}};
    const std::vector<std::pair<std::vector<std::int64_t>, std::string>> cases{
        {{0, 1, 2, 2, 0}, ""},
        {{3, 4}, "hello world"},
        {{5, 6}, "ab@@c"},
        {{7, 3, 99, 9, 7}, "hello"},  // ideographic spaces trimmed, unknown and empty ids dropped
        {{8, 6, 8}, "\nc\n"},          // line breaks stay
        {{}, ""},
    };
    for (const auto& [ids, text] : cases) EXPECT_EQ(ParaformerManager::textOf(ids, vocabulary), text);
}

TEST(ParaformerTiming, FireIndicesEnvelopeSmoothingPercentile) {
    EXPECT_EQ(ParaformerManager::cifWoHiddenFireIndices({0.5f, 0.5f, 0.5f, 0.5f}, 0.9999f), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(ParaformerManager::cifWoHiddenFireIndices({2.5f, 0.0f, 0.0f}, 0.9999f), (std::vector<std::int64_t>{0, 1}))
        << "one fire per index; the 1.5 left over fires at the next";
    EXPECT_EQ(ParaformerManager::cifWoHiddenFireIndices({2.5f}, 0.9999f), (std::vector<std::int64_t>{0}));

    EXPECT_TRUE(ParaformerManager::energyEnvelope(std::vector<float>(160, 1.0f), 16000, 0.01).empty());
    EXPECT_EQ(ParaformerManager::energyEnvelope(std::vector<float>(161, 1.0f), 16000, 0.01).size(), 1u);
    std::vector<float> samples(479, 0.0f);
    for (std::size_t i = 0; i < 160; ++i) samples[i] = 0.5f;
    for (std::size_t i = 160; i < 320; ++i) samples[i] = i % 2 ? 0.3f : -0.3f;
    for (std::size_t i = 320; i < 479; ++i) samples[i] = 9.0f;  // ignored: not a whole frame
    const auto envelope = ParaformerManager::energyEnvelope(samples, 16000, 0.01);
    ASSERT_EQ(envelope.size(), 2u);
    EXPECT_FLOAT_EQ(envelope[0], 0.5f);
    EXPECT_NEAR(envelope[1], 0.3f, 1e-6);

    EXPECT_EQ(ParaformerManager::smooth({1, 2, 3, 4}, 3), (std::vector<float>{1.5f, 2, 3, 3.5f}));
    EXPECT_EQ(ParaformerManager::smooth({1, 2, 3}, 3), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(ParaformerManager::smooth({1, 5, 1, 5, 1}, 1), (std::vector<float>{1, 5, 1, 5, 1}));

    EXPECT_EQ(ParaformerManager::percentile({3, 1, 2}, 0.5f), 2.0f);
    EXPECT_EQ(ParaformerManager::percentile({3, 1, 2}, 0.1f), 1.0f);
    EXPECT_EQ(ParaformerManager::percentile({4, 1, 3, 2}, 0.5f), 2.0f) << "lower middle, no interpolation";
    EXPECT_EQ(ParaformerManager::percentile({}, 0.5f), 0.0f);
}

TEST(ParaformerTiming, PiecesMergeAcrossContinuationMarks) {
    using Piece = ParaformerManager::RawPiece;
    const std::string bar = "\xE2\x96\x81";
    const std::vector<Piece> pieces{{"un@@", 0.1, 0.2}, {bar + "der@@", 0.2, 0.3}, {"stand", 0.3, 0.5}, {bar, 0.5, 0.6},
                                    {bar + "go", -0.1, 0.7}, {"end@@", 0.7, 0.9}};
    EXPECT_EQ(ParaformerManager::mergePieces(pieces),
              (std::vector<TimestampedSegment>{{0.1, 0.5, "understand"}, {0.0, 0.7, "go"}, {0.7, 0.9, "end"}}));
}

TEST(ParaformerTiming, EveryTokenKeepsATimeInsideTheAudio) {
    // Silence: no loud run, so the spans are chained from 0, each its gap.
    const std::vector<float> silence(16000, 0.0f);
    const std::vector<float> alphas{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    const auto chained = ParaformerManager::tokenSpans({"a", "b"}, alphas, silence);
    ASSERT_EQ(chained.size(), 2u);
    EXPECT_DOUBLE_EQ(chained[0].start, 0.0);
    EXPECT_NEAR(chained[0].end, chained[1].start, 1e-12);
    for (const auto& piece : chained) {
        EXPECT_GE(piece.end - piece.start, 0.1 - 1e-9);
        EXPECT_LE(piece.end, 1.0);
    }

    // Weights that never fire twice, and more tokens than fire times: the
    // tokens without one are chained on, never dropped, never past the end.
    const auto unfired = ParaformerManager::tokenSpans({"a", "b", "c"}, {0, 0, 0}, silence);
    ASSERT_EQ(unfired.size(), 3u);
    EXPECT_DOUBLE_EQ(unfired[0].start, 0.0);
    // The typical duration is the single-precision 0.6.
    EXPECT_DOUBLE_EQ(unfired[0].end, static_cast<double>(0.6f));
    EXPECT_DOUBLE_EQ(unfired[1].start, static_cast<double>(0.6f));
    EXPECT_DOUBLE_EQ(unfired[1].end, 1.0);
    EXPECT_DOUBLE_EQ(unfired[2].start, 1.0);
    EXPECT_DOUBLE_EQ(unfired[2].end, 1.0);
    const auto many = ParaformerManager::tokenSpans({"a", "b", "c", "d", "e"}, {0.5f, 0.5f}, silence);
    ASSERT_EQ(many.size(), 5u);
    for (std::size_t i = 1; i < many.size(); ++i) EXPECT_GE(many[i].start, many[i - 1].start);
    EXPECT_LE(many.back().end, 1.0);
}

TEST(ParaformerTiming, TheLoudRunNearestTheFireTimeWins) {
    // Weights 0.5, 0.5 fire at upsampled steps 3 and 6 after the rescaling:
    // the token's time is 0.06 s, envelope frame 6. A loud 10 ms frame k
    // smooths into a run k-1 .. k+1.
    struct Case {
        std::vector<std::pair<int, int>> loudFrames;  // raw first, last
        double start, end;
    };
    const std::vector<Case> cases{
        {{{2, 2}, {9, 11}}, 0.01, 0.03},  // runs 1..3 and 8..12 are as near: the earlier wins
        {{{2, 2}, {8, 10}}, 0.07, 0.11},  // 7..11 is nearer
        {{{2, 2}, {30, 30}}, 0.01, 0.03},
    };
    for (const auto& c : cases) {
        std::vector<float> audio(8000, 0.0f);
        for (const auto& [first, last] : c.loudFrames)
            std::fill(audio.begin() + first * 160, audio.begin() + (last + 1) * 160, 1.0f);
        const auto spans = ParaformerManager::tokenSpans({"a"}, {0.5f, 0.5f}, audio);
        ASSERT_EQ(spans.size(), 1u);
        EXPECT_DOUBLE_EQ(spans[0].start, c.start);
        EXPECT_DOUBLE_EQ(spans[0].end, c.end);
    }
}

class GeneratedParaformer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        models = new TempDir();
        testsupport::makeParaformerModels(models->path() / "f32");
        testsupport::makeParaformerModels(models->path() / "f16", {"features=float16", "encoder=float16", "logits=float16"});
    }
    static void TearDownTestSuite() {
        delete models;
        models = nullptr;
    }
    static ParaformerManager manager(const std::string& set = "f32") {
        return ParaformerManager(ParaformerModels::load(models->path() / set, ParaformerPrecision::fp16));
    }
    static inline TempDir* models = nullptr;
};

TEST_F(GeneratedParaformer, TokensFollowTheAudio) {
    // 0.25 weighs 0.5 a frame (a token every second frame, id 10); 0.5 weighs
    // 1 (a token every frame, id 20); silence weighs nothing.
    const auto audio = Audio().add(0, 8).add(0.25f, 16).add(0.5f, 8).add(0, 8).samples;
    const std::string expected = repeated(10, 8) + repeated(20, 8);
    for (const char* set : {"f32", "f16"}) {
        auto recogniser = manager(set);
        EXPECT_EQ(recogniser.transcribe(audio), expected) << set;
    }
    auto recogniser = manager();
    EXPECT_EQ(recogniser.transcribe(Audio().add(0, 30).samples), "");
    EXPECT_EQ(recogniser.transcribe(std::vector<float>{}), "");
    EXPECT_TRUE(recogniser.transcribeWithTimestamps(std::vector<float>{}).empty());
    // 0.15 weighs 0.3: the tail completes a token from two frames, with the
    // weight they gathered (0.6), so 40 x 0.09 gives id 4.
    EXPECT_EQ(recogniser.transcribe(Audio().add(0.15f, 2).samples), character(4));
}

TEST_F(GeneratedParaformer, ATokenIsTimedToItsLoudStretch) {
    auto recogniser = manager();
    // One token from two frames at 0.48 s to 0.60 s in 1.08 s of audio. Its
    // upsampled weights fire at steps 27 and 54 after the rescaling; the
    // smoothed envelope is loud from 10 ms frame 47 to 60.
    const auto audio = Audio().add(0, 8).add(0.25f, 2).add(0, 8).samples;
    const auto segments = recogniser.transcribeWithTimestamps(audio);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, character(10));
    EXPECT_DOUBLE_EQ(segments[0].startTime, 47 * 0.01);
    EXPECT_DOUBLE_EQ(segments[0].endTime, 60 * 0.01);
    EXPECT_EQ(recogniser.transcribe(audio), character(10));
}

TEST_F(GeneratedParaformer, DenseSpeechIsSplitNotCut) {
    // A token every frame: 20 s hold 333 frames, more than the decoder's 128
    // token slots, so the stretch is split until each part fits.
    auto recogniser = manager();
    const auto audio = Audio().add(0.5f, 333).samples;
    const auto text = recogniser.transcribe(audio);
    const std::size_t tokens = text.size() / 3;
    EXPECT_EQ(text, repeated(20, static_cast<int>(tokens)));
    // Each part loses at most the part of a frame at its end.
    EXPECT_LE(tokens, 333u);
    EXPECT_GE(tokens, 333u - 4u);
    const auto segments = recogniser.transcribeWithTimestamps(audio);
    EXPECT_EQ(segments.size(), tokens);
    for (std::size_t i = 1; i < segments.size(); ++i) EXPECT_GE(segments[i].startTime, segments[i - 1].startTime);
    EXPECT_GT(segments.back().startTime, 15.0) << "the last part is timed at its place in the audio";
}

TEST_F(GeneratedParaformer, TenMinutesComeOutWholeAndInOrder) {
    // Bursts of 48 frames at 0.125 (a token every fourth frame, id 5, so 12
    // a burst) with 16 silent frames between; 600 s end inside the 157th
    // burst, 16 frames into it (4 tokens). Windows are cut in the silences.
    Audio audio;
    while (audio.samples.size() < 600u * 16000u) audio.add(0.125f, 48).add(0, 16);
    audio.samples.resize(600u * 16000u);
    const int expected = 156 * 12 + 4;
    auto recogniser = manager();
    EXPECT_EQ(recogniser.transcribe(audio.samples), repeated(5, expected));
    const auto segments = recogniser.transcribeWithTimestamps(audio.samples);
    ASSERT_EQ(segments.size(), static_cast<std::size_t>(expected));
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_GE(segments[i].endTime, segments[i].startTime) << i;
        EXPECT_LE(segments[i].endTime, 600.0) << i;
        if (i > 0) {
            EXPECT_GE(segments[i].startTime, segments[i - 1].startTime) << i;
        }
    }
    EXPECT_GT(segments.back().startTime, 590.0);
}

TEST_F(GeneratedParaformer, AFileIsConvertedAndTranscribedLikeItsSamples) {
    const auto file = orvanta::testing::pocketsphinxRecordings().front();
    const auto samples = AudioConverter().resampleAudioFile(file);
    auto recogniser = manager();
    const auto text = recogniser.transcribe(file);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text, recogniser.transcribe(samples));
    EXPECT_EQ(recogniser.transcribeWithTimestamps(file), recogniser.transcribeWithTimestamps(samples));
}

// A model that answers every call with `outputs` (names to arrays).
ml::FakeModel answering(std::vector<std::pair<std::string, ml::MLMultiArray>> outputs) {
    ml::FakeModel model;
    model.predict = [outputs](const ml::MLFeatureProvider&, ml::MLState*) {
        ml::MLDictionaryFeatureProvider out;
        for (const auto& [name, array] : outputs) out.set(name, ml::MLFeatureValue(array));
        return out;
    };
    return model;
}

ml::MLMultiArray filled(std::vector<std::int64_t> shape, float value) {
    ml::MLMultiArray array(std::move(shape), ml::MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < array.count(); ++i) array.data<float>()[i] = value;
    return array;
}

TEST_F(GeneratedParaformer, MissingOrMisshapenOutputsAreNamed) {
    const auto folder = models->path() / "f32";
    const auto features = filled({1, 4, 560}, 0.25f);
    const auto encOut = filled({1, 128, 512}, 1.0f);
    const auto alphas = filled({1, 128}, 0.5f);
    auto good = std::vector<ml::FakeModelBackend::Registration>{};
    good.push_back(ml::FakeModelBackend::registerModel("GoodFront.mlmodelc", answering({{"features", features}})));
    good.push_back(ml::FakeModelBackend::registerModel("GoodEncoder.mlmodelc", answering({{"enc_out", encOut}})));
    good.push_back(ml::FakeModelBackend::registerModel("GoodAlphas.mlmodelc", answering({{"alphas", alphas}})));
    good.push_back(ml::FakeModelBackend::registerModel("Nothing.mlmodelc", answering({})));
    good.push_back(ml::FakeModelBackend::registerModel("WrongWidth.mlmodelc", answering({{"features", filled({1, 4, 80}, 0)}})));
    good.push_back(ml::FakeModelBackend::registerModel("ShortEnc.mlmodelc", answering({{"enc_out", filled({1, 2, 512}, 0)}})));
    good.push_back(ml::FakeModelBackend::registerModel("NarrowEnc.mlmodelc", answering({{"enc_out", filled({1, 128, 8}, 0)}})));
    good.push_back(ml::FakeModelBackend::registerModel("ShortAlphas.mlmodelc", answering({{"alphas", filled({1, 3}, 0.5f)}})));
    good.push_back(ml::FakeModelBackend::registerModel("FewLogits.mlmodelc", answering({{"logits", filled({1, 1, 48}, 0)}})));
    good.push_back(ml::FakeModelBackend::registerModel("EmptyBatch.mlmodelc", answering({{"enc_out", filled({0, 128, 512}, 0)}})));
    good.push_back(ml::FakeModelBackend::registerModel("EndlessFront.mlmodelc", answering({{"features", filled({1, 600, 560}, 0)}})));
    auto load = [](const std::string& name) { return ml::MLModel::load(name + ".mlmodelc"); };
    const auto vocabulary = ParaformerModels::loadVocabulary(folder);
    struct Case {
        std::string front, encoder, cif, decoder, message;
    };
    const std::vector<Case> cases{
        {"Nothing", "GoodEncoder", "GoodAlphas", "Nothing", "Paraformer preprocessor produced no `features`"},
        {"GoodFront", "Nothing", "GoodAlphas", "Nothing", "Paraformer encoder produced no `enc_out`"},
        {"GoodFront", "GoodEncoder", "Nothing", "Nothing", "Paraformer CifAlphas produced no `alphas`"},
        {"GoodFront", "GoodEncoder", "GoodAlphas", "Nothing", "Paraformer decoder produced no `logits`"},
        {"WrongWidth", "GoodEncoder", "GoodAlphas", "Nothing", "Paraformer preprocessor `features` are not [1, frames, 560]"},
        {"GoodFront", "ShortEnc", "GoodAlphas", "Nothing", "Paraformer encoder `enc_out` is not [1, frames, 512]"},
        {"GoodFront", "NarrowEnc", "GoodAlphas", "Nothing", "Paraformer encoder `enc_out` is not [1, frames, 512]"},
        {"GoodFront", "GoodEncoder", "ShortAlphas", "Nothing", "Paraformer CifAlphas `alphas` are not [1, frames]"},
        {"GoodFront", "GoodEncoder", "GoodAlphas", "FewLogits", "Paraformer decoder `logits` are not [1, tokens, vocabulary]"},
        {"GoodFront", "EmptyBatch", "GoodAlphas", "Nothing", "Paraformer encoder `enc_out` is not [1, frames, 512]"},
    };
    for (const auto& c : cases) {
        ParaformerManager recogniser(ParaformerModels{load(c.front), load(c.encoder), load(c.cif), load(c.decoder), vocabulary});
        try {
            (void)recogniser.transcribe(std::vector<float>(4000, 0.1f));
            ADD_FAILURE() << c.message;
        } catch (const ASRError& error) {
            EXPECT_EQ(std::string(error.what()), "ASR processing failed: " + c.message);
        }
    }

    // A front end that yields more frames than the decoder holds however
    // short the audio: the halves shrink until the input is refused, never cut.
    ParaformerManager endless(ParaformerModels{load("EndlessFront"), load("GoodEncoder"), load("GoodAlphas"), load("Nothing"), vocabulary});
    try {
        (void)endless.transcribe(std::vector<float>(40 * 16000, 0.1f));
        ADD_FAILURE() << "too many frames were accepted";
    } catch (const ASRError& error) {
        EXPECT_TRUE(std::holds_alternative<ASRError::InvalidAudioData>(error.kind())) << error.what();
    }
}

}  // namespace paraformerManagerTests
