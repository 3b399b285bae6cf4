/*
 * Runs the embedding extractor against a fake model and checks what it feeds in, what it reads out
 * and when it skips a run; audio validation is covered at the end. The fixture registers the fake
 * under a name and loads the extractor through that name. During getEmbeddings the fake copies its
 * mask and waveform into a shared recorder and answers with a vector computed from the mask. Tests
 * set the recorder's switches before the call and inspect its copies afterwards, so the
 * extractor's padding and layout can be compared value by value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nimbrel/Diarizer/Extraction/EmbeddingExtractor.hpp"
#include "nimbrel/Diarizer/Segmentation/AudioValidation.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "platform/ML/FakeModelBackend.hpp"

namespace EmbeddingExtractionTests {

namespace ml = orvanta::platform::ml;
using nimbrel::AudioValidation;
using nimbrel::EmbeddingExtractor;

// Samples in one row of the waveform tensor. Shorter audio is repeated to fill this row, and
// longer audio runs on into the next.
constexpr std::int64_t window = 160000;
// The name is the only link between the registration and the load, so both must use this constant.
constexpr const char* modelName = "FakeWespeakerExtraction.mlmodelc";

// What the fake model saw on each run, and what it answers.
struct Recorder {
    // One entry per run that got past the simulated failure, in mask order; skipped masks leave no
    // entry.
    std::vector<std::vector<float>> maskRows;  // all three rows, row after row
    std::vector<float> waveform;               // the whole [3, 160000] tensor of the last run
    int runs = 0;
    bool omitEmbedding = false;
    // Must not exceed 256, because the fake indexes a 256-value print with it.
    std::optional<std::int64_t> embeddingRowLength;  // a narrower output than 256 per row
    // Counts from 1, since the run counter goes up before the comparison; -1 therefore never
    // matches.
    int failOnRun = -1;
};

// Row 0 of the voice print is a vector made from the mask it saw, so two
// different masks give two different prints; row 1 is a decoy.
std::vector<float> printFor(const std::vector<float>& maskRow0) {
    float sum = 0, weighted = 0;
    for (std::size_t i = 0; i < maskRow0.size(); ++i) {
        sum += maskRow0[i];
        // The position-dependent weight separates masks that have equal sums but a different
        // order, so a shifted or wrongly repeated mask changes the print.
        weighted += maskRow0[i] * static_cast<float>(i % 7);
    }
    std::vector<float> print(256);
    // The term in j makes neighbouring elements differ, so a print read from the wrong offset does
    // not match.
    for (std::size_t j = 0; j < print.size(); ++j) print[j] = sum + weighted * 0.001f + static_cast<float>(j) * 0.01f;
    return print;
}

class ExtractorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ml::FakeModel model;
        model.description.inputDescriptionsByName["waveform"] = {"waveform", ml::MLFeatureType::multiArray, false,
                                                                 ml::MLMultiArrayConstraint{{3, window}}};
        // The second dimension stays open because the tests use masks of 8, 10, 20 and 589 frames;
        // the fake takes the frame count from the tensor it receives.
        model.description.inputDescriptionsByName["mask"] = {"mask", ml::MLFeatureType::multiArray, false,
                                                             ml::MLMultiArrayConstraint{{3, -1}}};
        // The lambda holds its own shared pointer to the recorder, so the switches a test sets
        // after SetUp are seen at prediction time, and the recorder lives as long as the model
        // does.
        model.predict = [rec = recorder](const ml::MLFeatureProvider& input, ml::MLState*) {
            ++rec->runs;
            // Throws before anything is copied, so a failed run is counted but adds no mask rows.
            if (rec->runs == rec->failOnRun) throw ml::MLModelError(ml::MLModelError::Code::generic, "boom");
            const auto mask = *input.featureValue("mask")->multiArrayValue();
            const auto wave = *input.featureValue("waveform")->multiArrayValue();
            const std::int64_t frames = mask.shape()[1];
            std::vector<float> rows;
            for (std::int64_t r = 0; r < 3; ++r)
                for (std::int64_t f = 0; f < frames; ++f) rows.push_back(static_cast<float>(mask.value(std::vector<std::int64_t>{r, f})));
            rec->maskRows.push_back(rows);
            rec->waveform.resize(static_cast<std::size_t>(wave.count()));
            for (std::int64_t i = 0; i < wave.count(); ++i) rec->waveform[static_cast<std::size_t>(i)] = static_cast<float>(wave.value(i));

            ml::MLDictionaryFeatureProvider out;
            // The inputs are already recorded at this point; only the answer is missing.
            if (rec->omitEmbedding) return out;
            const std::int64_t width = rec->embeddingRowLength.value_or(256);
            ml::MLMultiArray embedding({3, width}, ml::MLMultiArrayDataType::float32);
            const auto print = printFor(std::vector<float>(rows.begin(), rows.begin() + frames));
            for (std::int64_t j = 0; j < width; ++j) {
                embedding.setValue(std::vector<std::int64_t>{0, j}, print[static_cast<std::size_t>(j)]);
                // A value no real print here contains, so reading the wrong row is obvious in a
                // comparison.
                embedding.setValue(std::vector<std::int64_t>{1, j}, -99.0);
            }
            out.set("embedding", ml::MLFeatureValue(embedding));
            return out;
        };
        // Registration has to come before the load on the next line, which looks the model up by
        // name. The handle is kept in the fixture so that it lasts for the whole test.
        registration_.emplace(ml::FakeModelBackend::registerModel(modelName, std::move(model)));
        extractor_ = std::make_unique<EmbeddingExtractor>(ml::MLModel::load(modelName));
    }

    // Cuts one row out of a run's flattened mask. The frame count must be the one used in that
    // run, or the slice starts at the wrong place; a run that was never recorded makes at() throw.
    std::vector<float> maskRow(std::size_t run, std::int64_t row, std::int64_t frames) const {
        const auto& rows = recorder->maskRows.at(run);
        return {rows.begin() + row * frames, rows.begin() + (row + 1) * frames};
    }

    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::unique_ptr<EmbeddingExtractor> extractor_;

private:
    std::optional<ml::FakeModelBackend::Registration> registration_;
};

std::vector<float> ramp(std::size_t n, float scale) {
    std::vector<float> v(n);
    // Starts at one step and not at zero, and keeps rising, so every sample is distinguishable
    // from its neighbours and from zero padding.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i + 1) * scale;
    return v;
}

TEST_F(ExtractorTest, NoMasksGivesNothingAndRunsNothing) {
    EXPECT_TRUE(extractor_->getEmbeddings(ramp(window, 1e-6f), {}, 10).empty());
    EXPECT_EQ(recorder->runs, 0);
}

// The limit of 10 applies to the sum of a mask and is inclusive: 9.5 is skipped, 10 runs, and the
// ramp sums to 0.1 * 210 = 21. A skipped mask still gets a zero vector, so results stay aligned
// with the masks.
TEST_F(ExtractorTest, ThresholdSkipsQuietMasksAndEachRunGivesItsOwnPrint) {
    const std::int64_t frames = 20;
    std::vector<float> below(frames, 0.475f);  // sums to 9.5
    std::vector<float> exact(frames, 0.5f);    // sums to 10
    std::vector<float> louder = ramp(frames, 0.1f);
    const auto prints = extractor_->getEmbeddings(ramp(window, 1e-6f), {below, exact, louder}, 10);

    ASSERT_EQ(prints.size(), 3u);
    EXPECT_EQ(prints[0], std::vector<float>(256, 0.0f));
    EXPECT_EQ(recorder->runs, 2);
    EXPECT_EQ(prints[1], printFor(exact));
    EXPECT_EQ(prints[2], printFor(louder));
    // Would fail if the prints shared one output buffer that the later run overwrote.
    EXPECT_NE(prints[1], prints[2]);
}

TEST_F(ExtractorTest, HalfWindowIsRepeatedAndMaskFollowsIt) {
    const std::int64_t frames = 589;
    const auto audio = ramp(80000, 1e-5f);
    const auto mask = ramp(frames, 0.01f);
    (void)extractor_->getEmbeddings(audio, {mask}, 0);

    ASSERT_EQ(recorder->runs, 1);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        ASSERT_EQ(recorder->waveform[i], audio[i]) << i;
        ASSERT_EQ(recorder->waveform[80000 + i], audio[i]) << i;
    }
    // Rows 1 and 2 must stay silent; the repetition stops at the end of row 0.
    for (std::size_t i = static_cast<std::size_t>(window); i < recorder->waveform.size(); ++i) ASSERT_EQ(recorder->waveform[i], 0.0f);

    // A = (589 * 80000 + 80000) / 160000 = 295: the first 295 weights, then again from the start.
    const auto row0 = maskRow(0, 0, frames);
    for (std::int64_t f = 0; f < 295; ++f) EXPECT_EQ(row0[f], mask[f]) << f;
    // Frames 295 to 588 take weights 0 to 293, so the mask repeats at the same point as the audio.
    for (std::int64_t f = 295; f < frames; ++f) EXPECT_EQ(row0[f], mask[f - 295]) << f;
    EXPECT_EQ(maskRow(0, 1, frames), std::vector<float>(frames, 0.0f));
    EXPECT_EQ(maskRow(0, 2, frames), std::vector<float>(frames, 0.0f));
}

TEST_F(ExtractorTest, WaveformAndMaskLayoutForOtherLengths) {
    struct Case {
        std::size_t samples;
        std::int64_t activeFrames;  // of 10 frames
    };
    // 70000 samples: the second copy is cut short; A = (10 * 70000 + 80000) / 160000 = 4.
    // 200000 samples: the tail goes into row 1, A = 10.
    for (const Case c : {Case{70000, 4}, Case{160000, 10}, Case{200000, 10}, Case{0, 0}, Case{8000, 1}, Case{7999, 0}}) {
        // One extractor serves all the cases, so samples left over from a longer input, such as
        // the 40000 that reached row 1, would show up in the next case.
        SCOPED_TRACE(c.samples);
        recorder->maskRows.clear();
        const auto audio = ramp(c.samples, 1e-6f);
        const auto mask = ramp(10, 1.0f);
        (void)extractor_->getEmbeddings(audio, {mask, mask}, 0);

        std::vector<float> expectedWave(static_cast<std::size_t>(3 * window), 0.0f);
        for (std::size_t i = 0; i < audio.size() && i < expectedWave.size(); ++i) expectedWave[i] = audio[i];
        // With 70000 samples, row 0 holds two full copies and the first 20000 samples of a third.
        // The empty check avoids a modulo by zero and leaves silence.
        for (std::size_t i = audio.size(); !audio.empty() && i < static_cast<std::size_t>(window); ++i)
            expectedWave[i] = audio[i % audio.size()];
        EXPECT_EQ(recorder->waveform, expectedWave);

        std::vector<float> expectedMask(10, 0.0f);
        // Four active frames give weights 1 2 3 4 1 2 3 4 1 2. The count is rounded to the nearest
        // frame and capped at the mask length: 8000 samples give 160000 / 160000 = 1, 7999 fall
        // just short and give 0, and 200000 would give 13 but stop at 10. With 0 the mask is all
        // zeros.
        for (std::int64_t f = 0; c.activeFrames > 0 && f < 10; ++f) expectedMask[f] = mask[f % c.activeFrames];
        // Both masks still reach the model, even for empty audio, because the threshold is 0.
        ASSERT_EQ(recorder->maskRows.size(), 2u);
        EXPECT_EQ(maskRow(0, 0, 10), expectedMask);
        EXPECT_EQ(maskRow(1, 0, 10), expectedMask);  // the second mask starts from a cleared tensor
    }
}

TEST_F(ExtractorTest, MissingOrNarrowEmbeddingOutput) {
    recorder->omitEmbedding = true;
    // A missing output yields a zero print of the usual size, not an exception or a shorter
    // result.
    EXPECT_EQ(extractor_->getEmbeddings(ramp(window, 1e-6f), {ramp(8, 1)}, 0), std::vector<std::vector<float>>{std::vector<float>(256, 0.0f)});

    // An output narrower than a print is read up to its end, never past it.
    recorder->omitEmbedding = false;
    recorder->embeddingRowLength = 50;
    const auto mask = ramp(8, 1);
    const auto prints = extractor_->getEmbeddings(ramp(window, 1e-6f), {mask}, 0);
    ASSERT_EQ(prints.size(), 1u);
    ASSERT_EQ(prints[0].size(), 256u);
    const auto full = printFor(mask);
    std::vector<float> expected(256, 0.0f);
    for (std::size_t j = 0; j < 50; ++j) expected[j] = full[j];
    // The extractor reads the tensor as one flat block of 3 * 50 = 150 values: row 0, then row 1,
    // then the untouched row 2. Positions 150 to 255 have no source and stay zero.
    for (std::size_t j = 50; j < 100; ++j) expected[j] = -99.0f;  // row 1 follows row 0 in memory; row 2 is zero
    EXPECT_EQ(prints[0], expected);
}

TEST_F(ExtractorTest, PredictionErrorIsPassedOn) {
    // The first mask succeeds and the second fails; the exception ends the whole call, so the
    // first print is not returned either.
    recorder->failOnRun = 2;
    EXPECT_THROW((void)extractor_->getEmbeddings(ramp(window, 1e-6f), {ramp(8, 1), ramp(8, 2)}, 0), ml::MLModelError);
}

TEST(EmbeddingExtractorLog, ReadyLineOnConstruction) {
    auto log = std::make_shared<nimbrel::testsupport::CapturedLog>();
    // Set before the extractor is built, because the line is written during construction.
    nimbrel::AppLogger::setSystemLog(log);
    ml::FakeModel model;
    model.predict = [](const ml::MLFeatureProvider&, ml::MLState*) { return ml::MLDictionaryFeatureProvider{}; };
    const auto registration = ml::FakeModelBackend::registerModel("FakeWespeakerLog.mlmodelc", std::move(model));
    const EmbeddingExtractor extractor(ml::MLModel::load("FakeWespeakerLog.mlmodelc"));
    nimbrel::AppLogger::setSystemLog(nullptr);
    EXPECT_TRUE(log->has("EmbeddingExtractor ready with ANE memory optimizer"));
}

TEST(AudioValidation, EmbeddingNeedsFiniteValuesAndNormAboveOneTenth) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<float> values;
        bool valid;
    };
    for (const auto& c : {Case{{}, false}, Case{{0.05f, 0.05f}, false}, Case{{0.1f, 0.1f}, true}, Case{{0.1f}, false},
                          Case{{0.0f, 0.11f}, true}, Case{{1.0f, nan}, false}, Case{{1.0f, -inf}, false},
                          Case{std::vector<float>(256, 0.0f), false}}) {
        EXPECT_EQ(AudioValidation{}.validateEmbedding(c.values), c.valid) << c.values.size();
    }
}

// Issues accumulate in a fixed order, and the comparison depends on it; empty audio collects all
// three. Duration is samples / 16000, so 15999 samples are already too short. The loudness limit
// lies between 0.0099 and 0.0101 and ignores the sign of the samples.
TEST(AudioValidation, AudioIssuesInOrder) {
    const std::string shortIssue = "Audio too short (minimum 1 second)";
    const std::string noData = "No audio data";
    const std::string quiet = "Audio too quiet or silent";
    struct Case {
        std::vector<float> samples;
        float duration;
        std::vector<std::string> issues;
    };
    for (const auto& c : {Case{{}, 0.0f, {shortIssue, noData, quiet}}, Case{std::vector<float>(16000, 0.5f), 1.0f, {}},
                          Case{std::vector<float>(15999, 0.5f), 15999.0f / 16000.0f, {shortIssue}},
                          Case{std::vector<float>(32000, 0.001f), 2.0f, {quiet}},
                          Case{std::vector<float>(16000, 0.0101f), 1.0f, {}}, Case{std::vector<float>(16000, -0.0099f), 1.0f, {quiet}},
                          Case{std::vector<float>(8000, 0.0f), 0.5f, {shortIssue, quiet}}}) {
        SCOPED_TRACE(c.samples.size());
        const auto result = AudioValidation{}.validateAudio(c.samples);
        EXPECT_FLOAT_EQ(result.durationSeconds, c.duration);
        EXPECT_EQ(result.issues, c.issues);
        EXPECT_EQ(result.isValid, c.issues.empty());
    }
}

}  // namespace EmbeddingExtractionTests
