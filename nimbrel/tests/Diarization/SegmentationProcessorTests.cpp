/*
 * Runs the segmentation processor against a scripted model and checks both what the model receives
 * and how its scores become speaker activity. A test fills the shared fake with scores or a
 * failure mode, calls run, then looks at the decoded frames or at the audio the fake recorded. The
 * fixture registers the model under a fixed name before loading it, so getSegments goes through
 * the usual model interface. The last test needs no model and compares two decoders on nested
 * lists.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nimbrel/Diarizer/DiarizerError.hpp"
#include "nimbrel/Diarizer/Segmentation/SegmentationProcessor.hpp"
#include "platform/ML/FakeModelBackend.hpp"

namespace SegmentationProcessorTests {

namespace ml = orvanta::platform::ml;
using nimbrel::DiarizerError;
using nimbrel::SegmentationProcessor;
using Scores = std::vector<std::vector<float>>;  // [frame][class]

constexpr const char* modelName = "FakeChunkSegmentation.mlmodelc";

// A segmentation model that records the audio it was given and answers a
// prepared score table as "segments" [1, frames, classes].
struct FakeSegmentation {
    std::vector<float> seenAudio;
    std::vector<std::int64_t> seenShape;
    Scores scores;
    ml::MLMultiArrayDataType outputType = ml::MLMultiArrayDataType::float32;
    // The middle three modes return a result that cannot be used: an array under another name, a
    // string under the right name, or an array without the leading dimension of 1. The last throws
    // from inside the prediction.
    enum class Output { segments, missing, notAnArray, rankTwo, fails } output = Output::segments;
};

class SegmentationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ml::FakeModel model;
        // The closure holds its own shared pointer to the same object as the fixture, so scores or
        // modes set after SetUp take effect at the next prediction, and the object lives as long
        // as either holder.
        model.predict = [fake = fake](const ml::MLFeatureProvider& input, ml::MLState*) {
            const auto audio = *input.featureValue("audio")->multiArrayValue();
            fake->seenShape = audio.shape();
            fake->seenAudio.resize(static_cast<std::size_t>(audio.count()));
            for (std::int64_t i = 0; i < audio.count(); ++i) fake->seenAudio[static_cast<std::size_t>(i)] = static_cast<float>(audio.value(i));

            ml::MLDictionaryFeatureProvider out;
            const auto frames = static_cast<std::int64_t>(fake->scores.size());
            // The width comes from the first row alone, so the rows of a table must have equal
            // length; a shorter later row would be read past its end. Without rows the width is 7.
            const auto classes = frames ? static_cast<std::int64_t>(fake->scores[0].size()) : 7;
            switch (fake->output) {
                case FakeSegmentation::Output::fails: throw ml::MLModelError(ml::MLModelError::Code::generic, "segmentation broke");
                case FakeSegmentation::Output::missing: out.set("logits", ml::MLFeatureValue(ml::MLMultiArray({1, frames, classes}, fake->outputType))); return out;
                case FakeSegmentation::Output::notAnArray: out.set("segments", ml::MLFeatureValue(std::string("none"))); return out;
                case FakeSegmentation::Output::rankTwo: out.set("segments", ml::MLFeatureValue(ml::MLMultiArray({frames, classes}, fake->outputType))); return out;
                case FakeSegmentation::Output::segments: break;
            }
            ml::MLMultiArray segments({1, frames, classes}, fake->outputType);
            for (std::int64_t f = 0; f < frames; ++f)
                for (std::int64_t c = 0; c < classes; ++c) {
                    const std::int64_t index[] = {0, f, c};
                    segments.setValue(std::span<const std::int64_t>(index), fake->scores[static_cast<std::size_t>(f)][static_cast<std::size_t>(c)]);
                }
            out.set("segments", ml::MLFeatureValue(segments));
            return out;
        };
        // The name has to be registered before load looks it up. As members are destroyed in
        // reverse order, the loaded model goes before its registration.
        registration_.emplace(ml::FakeModelBackend::registerModel(modelName, std::move(model)));
        model_.emplace(ml::MLModel::load(modelName));
    }

    SegmentationProcessor::Output run(const std::vector<float>& audio, std::int64_t chunkSize = 160000) {
        return processor_.getSegments(audio, *model_, chunkSize);
    }

    // Shared with the model's closure: set scores and output before run, read seenAudio and
    // seenShape after it.
    std::shared_ptr<FakeSegmentation> fake = std::make_shared<FakeSegmentation>();
    SegmentationProcessor processor_;

private:
    std::optional<ml::FakeModelBackend::Registration> registration_;
    std::optional<ml::MLModel> model_;
};

// A frame whose largest score is `winner`.
std::vector<float> frameFor(int winner, int classes = 7) {
    std::vector<float> scores(static_cast<std::size_t>(classes), -1.0f);
    scores[static_cast<std::size_t>(winner)] = 2.0f;
    return scores;
}

TEST_F(SegmentationTest, EveryClassDecodesToItsSpeakersWhateverTheOutputType) {
    // The index is the class: 0 is nobody, 1 to 3 are one speaker alone, and 4 to 6 are the pairs
    // 0+1, 0+2 and 1+2.
    const Scores expected = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
    for (const auto type : {ml::MLMultiArrayDataType::float32, ml::MLMultiArrayDataType::float64, ml::MLMultiArrayDataType::float16}) {
        fake->outputType = type;
        fake->scores.clear();
        // Classes go in from 6 down to 0, so class c sits in frame 6 - c and a result that merely
        // followed the frame number would fail. Class 4, for example, is frame 2 and must decode
        // to {1, 1, 0}.
        for (int c = 6; c >= 0; --c) fake->scores.push_back(frameFor(c));
        const auto result = run(std::vector<float>(160000, 0.1f));
        ASSERT_EQ(result.segments.size(), 1u);
        ASSERT_EQ(result.segments[0].size(), 7u);
        for (int c = 0; c < 7; ++c) EXPECT_EQ(result.segments[0][static_cast<std::size_t>(6 - c)], expected[static_cast<std::size_t>(c)]) << "class " << c;
        EXPECT_NE(result.featureProvider.find("segments"), nullptr);
    }
}

TEST_F(SegmentationTest, TiesGoToTheLowerClassAndStrayScoresDecodeSafely) {
    fake->scores = {
        {0.5f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f},  // classes 1 and 2 tie: speaker 0
        {0.1f, 0.1f, 0.1f, 0.1f, 0.7f, 0.7f, 0.2f},  // classes 4 and 5 tie: speakers 0 and 1
        {0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f},  // all equal: nobody
    };
    // The fake's scores do not depend on the audio, so an empty chunk is enough to test decoding.
    const auto result = run({});
    EXPECT_EQ(result.segments[0], (Scores{{1, 0, 0}, {1, 1, 0}, {0, 0, 0}}));

    // A ninth class the table does not know, winning: nobody, and nothing read past the row.
    fake->scores = {frameFor(8, 9), frameFor(5, 9)};
    // The second frame shows that a wider row does not disturb the known classes: class 5 of nine
    // still gives speakers 0 and 2.
    EXPECT_EQ(run({}).segments[0], (Scores{{0, 0, 0}, {1, 0, 1}}));
}

TEST_F(SegmentationTest, InputIsTheChunkPaddedOrCutToTheChunkSize) {
    fake->scores = {frameFor(0)};
    std::vector<float> shortChunk(100);
    // Samples start at 1, so no real sample can be mistaken for the zeros of the padding.
    for (std::size_t i = 0; i < shortChunk.size(); ++i) shortChunk[i] = static_cast<float>(i + 1);
    run(shortChunk);
    EXPECT_EQ(fake->seenShape, (std::vector<std::int64_t>{1, 1, 160000}));
    ASSERT_EQ(fake->seenAudio.size(), 160000u);
    for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(fake->seenAudio[i], static_cast<float>(i + 1));
    for (std::size_t i = 100; i < fake->seenAudio.size(); ++i) ASSERT_EQ(fake->seenAudio[i], 0.0f) << i;

    std::vector<float> longChunk(200);
    // The ramp rises from -50, so the position of the cut shows: the first 64 samples are -50 to
    // 13, and a chunk taken from the end or the middle would differ.
    for (std::size_t i = 0; i < longChunk.size(); ++i) longChunk[i] = static_cast<float>(i) - 50.0f;
    run(longChunk, 64);
    EXPECT_EQ(fake->seenShape, (std::vector<std::int64_t>{1, 1, 64}));
    EXPECT_EQ(fake->seenAudio, std::vector<float>(longChunk.begin(), longChunk.begin() + 64));
}

TEST_F(SegmentationTest, BadOutputsAndFailuresAreReported) {
    fake->scores = {frameFor(1)};
    struct Case {
        FakeSegmentation::Output output;
        std::string message;
    };
    // An output of the wrong kind gives the same message as an absent one; only a wrong rank has a
    // message of its own.
    for (const auto& c : {Case{FakeSegmentation::Output::missing, "Processing failed: Missing segments output from segmentation model"},
                          Case{FakeSegmentation::Output::notAnArray, "Processing failed: Missing segments output from segmentation model"},
                          Case{FakeSegmentation::Output::rankTwo, "Processing failed: Unexpected segments output shape from segmentation model"}}) {
        fake->output = c.output;
        try {
            run({});
            // Reached only if run returns normally, which would otherwise let the case pass
            // unnoticed.
            ADD_FAILURE() << c.message;
        } catch (const DiarizerError& error) {
            EXPECT_TRUE(std::holds_alternative<DiarizerError::ProcessingFailed>(error.kind()));
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    fake->output = FakeSegmentation::Output::fails;
    // An error thrown by the model itself reaches the caller as an MLModelError instead of being
    // turned into a ProcessingFailed.
    EXPECT_THROW(run({}), ml::MLModelError);
}

TEST(SegmentationDecoding, ListDecodingAgreesWithTheArrayDecoding) {
    std::vector<std::vector<std::vector<float>>> scores(2);
    // Frame f holds class f % 7, so frame 5 is class 5, the pair 0+2. The empty row added next
    // becomes frame 40 and must still yield a frame of three zeros, or later frames would shift in
    // time.
    for (int f = 0; f < 40; ++f) scores[0].push_back(frameFor(f % 7));
    scores[0].push_back({});  // a frame without scores
    // These five frames hold classes 6, 5, 4, 3 and 2. With 41 frames in the first chunk and 5
    // here, the decoders cannot rely on one frame count for the whole batch.
    for (int f = 0; f < 5; ++f) scores[1].push_back(frameFor(6 - f % 7));
    SegmentationProcessor processor;
    const auto viaArray = processor.powersetConversionOptimized(scores);
    EXPECT_EQ(viaArray, SegmentationProcessor::powersetConversionFallback(scores));
    ASSERT_EQ(viaArray.size(), 2u);
    EXPECT_EQ(viaArray[0][5], (std::vector<float>{1, 0, 1}));
    EXPECT_EQ(viaArray[0][40], (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(viaArray[1][0], (std::vector<float>{0, 1, 1}));
}

}  // namespace SegmentationProcessorTests
