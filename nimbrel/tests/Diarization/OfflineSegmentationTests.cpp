/*
 * Runs the offline segmentation processor against a model written in C++ and checks what goes into
 * the model, how its answer is decoded, what is logged and how stops and failures travel. The
 * configuration is tiny, so a window is ten samples and can be written by hand. A test builds a
 * fake from an answer function, gives the processor an audio source, then compares the result with
 * the calls that the fake recorded. Call 0 of each run is the warm-up, so real batches start at
 * index 1. The fixture captures the log and clears the signpost backend after each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "nimbrel/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/ML/FakeModelBackend.hpp"

namespace OfflineSegmentationTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
using Rows = std::vector<std::vector<float>>;  // [frame][class]

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Window of 10 samples at 10 Hz, step 2: small enough to write windows by hand.
OfflineDiarizerConfig smallConfig(float onset = 0.5f) {
    OfflineDiarizerConfig config;
    config.segmentation.windowDurationSeconds = 1.0;
    config.segmentation.sampleRate = 10;
    config.segmentation.stepRatio = 0.2;
    config.segmentation.speechOnsetThreshold = onset;
    return config;
}
// These two must follow smallConfig: 1.0 s at 10 Hz is 10 samples, and a step ratio of 0.2 makes
// 0.2 * 10 = 2. Expected windows and source lengths are computed from them, so a change on one
// side alone makes the comparisons meaningless.
constexpr std::int64_t chunkSize = 10;
constexpr std::int64_t stepSize = 2;

// Counts what is read from it, to show overlapping windows are not read twice.
class CountingSource final : public AudioSampleSource {
public:
    explicit CountingSource(std::vector<float> samples) : inner_(std::move(samples)) {}
    std::int64_t sampleCount() const override { return inner_.sampleCount(); }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override {
        // The counters are mutable because copySamples is const. They are plain integers, so they
        // may be read only once process has returned.
        ++reads;
        samplesRead += count;
        inner_.copySamples(destination, offset, count);
    }
    const std::vector<float>& samples() const { return inner_.samples; }
    mutable int reads = 0;
    mutable std::int64_t samplesRead = 0;

private:
    ArrayAudioSampleSource inner_;
};

// Sample p holds p + 1, so no real sample is 0 and zero padding can be told from audio. The value
// also names the position: a window that starts with 129 was read from sample 128.
std::vector<float> ramp(std::int64_t count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i + 1);
    return samples;
}

// What a window starting at `start` holds when read afresh (zero past the end).
std::vector<float> freshWindow(const std::vector<float>& samples, std::int64_t start) {
    // The second loop condition stops at the end of the audio and leaves the rest zero. With 66
    // samples and start 64 the window is 65, 66 and then eight zeros.
    std::vector<float> window(chunkSize, 0.0f);
    for (std::int64_t i = 0; i < chunkSize && start + i < static_cast<std::int64_t>(samples.size()); ++i)
        window[static_cast<std::size_t>(i)] = samples[static_cast<std::size_t>(start + i)];
    return window;
}

// A segmentation model written in C++. It records every call (the first is
// the warm-up) and answers through `answer`, which sees the input windows.
struct FakeSegmentation {
    struct Call {
        std::vector<std::int64_t> shape;
        // Kept as an address to compare between calls, never to read through. The window contents
        // are copied for that reason: the processor fills the same array again for later batches.
        const void* storage = nullptr;
        std::vector<std::vector<float>> windows;
    };
    using Answer = std::function<ml::MLDictionaryFeatureProvider(const std::vector<std::vector<float>>& windows)>;

    explicit FakeSegmentation(Answer answer) : state(std::make_shared<State>()) {
        state->answer = std::move(answer);
        ml::FakeModel model;
        // The lambda holds its own reference to the state, so the registered model does not depend
        // on where the FakeSegmentation object lives, and a test can still set onCall or
        // failWarmup after the model has been registered.
        model.predict = [s = state](const ml::MLFeatureProvider& input, ml::MLState*) {
            const auto audio = *input.featureValue("audio")->multiArrayValue();
            Call call{audio.shape(), audio.dataPointer(), {}};
            for (std::int64_t b = 0; b < audio.shape()[0]; ++b) {
                std::vector<float> window(static_cast<std::size_t>(audio.shape()[2]));
                for (std::int64_t i = 0; i < audio.shape()[2]; ++i) {
                    const std::int64_t index[] = {b, 0, i};
                    window[static_cast<std::size_t>(i)] = static_cast<float>(audio.value(std::span<const std::int64_t>(index)));
                }
                call.windows.push_back(std::move(window));
            }
            // The hook is copied under the lock but run after it is released. The mutex is not
            // recursive, so a hook that called calls() while it was held would deadlock.
            std::function<void()> hook;
            {
                std::lock_guard lock(s->mutex);
                s->calls.push_back(call);
                hook = s->onCall;
            }
            if (hook) hook();
            // The call has already been recorded here, so a size of 1 means the first call, which
            // is the warm-up. Later calls see 2 or more and are answered normally.
            if (s->failWarmup && s->calls.size() == 1) throw std::runtime_error("warm-up refused");
            return s->answer(call.windows);
        };
        // Each fake takes a fresh number, because some tests keep two fakes alive in one scope and
        // a shared name would make them compete for one registration.
        const std::string name = "OfflineSegmentation" + std::to_string(nextId++) + ".mlmodelc";
        registration.emplace(ml::FakeModelBackend::registerModel(name, std::move(model)));
        model_.emplace(ml::MLModel::load(name));
    }
    const ml::MLModel& model() const { return *model_; }
    std::vector<Call> calls() const {
        std::lock_guard lock(state->mutex);
        return state->calls;
    }

    struct State {
        std::mutex mutex;
        Answer answer;
        std::vector<Call> calls;
        std::function<void()> onCall;
        bool failWarmup = false;
    };
    std::shared_ptr<State> state;

private:
    static inline std::atomic<int> nextId{0};
    // Declared before model_, so it is destroyed after it: members go in reverse order, and the
    // loaded model is gone before its registration ends.
    std::optional<ml::FakeModelBackend::Registration> registration;
    std::optional<ml::MLModel> model_;
};

// Values are laid out with the last dimension running fastest. The caller must give no more values
// than the shape holds; fewer leave the remaining elements unwritten here.
ml::MLMultiArray array(std::vector<std::int64_t> shape, const std::vector<float>& values) {
    ml::MLMultiArray out(std::move(shape), ml::MLMultiArrayDataType::float32);
    for (std::size_t i = 0; i < values.size(); ++i) out.data<float>()[i] = values[i];
    return out;
}

ml::MLDictionaryFeatureProvider outputs(std::vector<std::pair<std::string, ml::MLMultiArray>> arrays) {
    ml::MLDictionaryFeatureProvider out;
    for (auto& [name, value] : arrays) out.set(name, ml::MLFeatureValue(std::move(value)));
    return out;
}

// Frame f of each window wins the class given by the window's sample f
// (logit 4 there, 0 elsewhere): [n, 10, classes] as "segments".
FakeSegmentation::Answer classBySample(std::int64_t classes = 8) {
    // For the first window of a ramp, samples 1 to 10, frames 0 to 6 win classes 1 to 7, while
    // frames 7 to 9 hold 8 to 10 and keep all-zero logits, a tie that decodes to class 0. The flat
    // index is (w * 10 + f) * classes + k: window 1, frame 2, class 5 of 8 lands at 12 * 8 + 5 =
    // 101.
    return [classes](const std::vector<std::vector<float>>& windows) {
        const auto n = static_cast<std::int64_t>(windows.size());
        std::vector<float> logits(static_cast<std::size_t>(n * chunkSize * classes), 0.0f);
        for (std::int64_t w = 0; w < n; ++w)
            for (std::int64_t f = 0; f < chunkSize; ++f) {
                const auto k = static_cast<std::int64_t>(windows[static_cast<std::size_t>(w)][static_cast<std::size_t>(f)]);
                if (k >= 0 && k < classes) logits[static_cast<std::size_t>((w * chunkSize + f) * classes + k)] = 4.0f;
            }
        return outputs({{"segments", array({n, chunkSize, classes}, logits)}});
    };
}

// Every window answers the same rows.
FakeSegmentation::Answer sameRows(Rows rows, std::string name = "segments") {
    // Rows and name are captured by value since the answer outlives this call. The rows must not
    // be empty and must be equally long: the class count is taken from the first row, and the
    // others are appended without padding.
    return [rows, name](const std::vector<std::vector<float>>& windows) {
        const auto n = static_cast<std::int64_t>(windows.size());
        const auto frames = static_cast<std::int64_t>(rows.size());
        const auto classes = static_cast<std::int64_t>(rows[0].size());
        std::vector<float> logits;
        for (std::int64_t w = 0; w < n; ++w)
            for (const auto& row : rows) logits.insert(logits.end(), row.begin(), row.end());
        return outputs({{name, array({n, frames, classes}, logits)}});
    };
}

// Turns an expected error into text for a plain comparison. Other exception types are not caught
// and fail the test, and "no error" makes a run that wrongly succeeded show up in the mismatch.
std::string failure(const std::function<void()>& run) {
    try {
        run();
    } catch (const OfflineDiarizationError& error) {
        return error.what();
    }
    return "no error";
}

class OfflineSegmentation : public ::testing::Test {
protected:
    // The backend is set through a static call and outlasts the test that set it. One test
    // installs a lambda that refers to a local counter, so leaving it in place would let a later
    // test write to a dead variable.
    void TearDown() override { Signposter::setBackend({}); }
    testsupport::LogCapture capture;
    // A reference into capture, so capture has to be declared first: members are initialised in
    // declaration order.
    const std::shared_ptr<testsupport::CapturedLog>& log = capture.log;
    OfflineSegmentationProcessor processor;
};

TEST_F(OfflineSegmentation, ThirtyThreeWindowsRunAsTwoBatchesReadingEverySampleOnce) {
    FakeSegmentation fake(classBySample());
    // 33 * 2 = 66 samples with a step of 2 give window starts 0, 2, ... 64, which is one window
    // more than a batch of 32 holds.
    CountingSource source(ramp(33 * stepSize));
    std::vector<std::int64_t> indices;
    std::vector<double> offsets;
    int intervals = 0;
    // Counts the start of each interval with this name. Two are expected although the model is
    // called three times, so the warm-up must stay outside the measured interval.
    Signposter::setBackend([&](const SignpostEvent& e) {
        if (e.phase == SignpostEvent::Phase::begin && e.name == "Segmentation Model Prediction") ++intervals;
    });

    const auto out = processor.process(source, fake.model(), smallConfig(), [&](const SegmentationChunk& chunk) {
        indices.push_back(chunk.chunkIndex);
        offsets.push_back(chunk.chunkOffsetSeconds);
        EXPECT_DOUBLE_EQ(chunk.frameDuration, 0.1);
        return SegmentationChunkContinuation::proceed;
    });

    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 3u);  // warm-up, 32, 1
    EXPECT_EQ(calls[0].shape, (std::vector<std::int64_t>{1, 1, chunkSize}));
    EXPECT_EQ(calls[0].windows[0], std::vector<float>(chunkSize, 0.0f));
    EXPECT_EQ(calls[1].shape, (std::vector<std::int64_t>{32, 1, chunkSize}));
    EXPECT_EQ(calls[2].shape, (std::vector<std::int64_t>{1, 1, chunkSize}));
    EXPECT_EQ(intervals, 2);

    // Every window, the 33rd (alone in its batch, filled by overlap reuse) included, is what a fresh read gives.
    std::vector<std::vector<float>> windows = calls[1].windows;
    windows.push_back(calls[2].windows[0]);
    for (std::int64_t w = 0; w < 33; ++w)
        EXPECT_EQ(windows[static_cast<std::size_t>(w)], freshWindow(source.samples(), w * stepSize)) << "window " << w;
    // Only the new samples of each window were read: each sample exactly once.
    EXPECT_EQ(source.samplesRead, 33 * stepSize);
    // Window 0 reads 10 samples and each of windows 1 to 28 adds 2, which makes 10 + 56 = 66 and
    // reaches the end. Windows 29 to 32 have nothing new to read, so the number of reads may stay
    // below the number of windows, hence an upper bound and not an exact count.
    EXPECT_LE(source.reads, 33);

    std::vector<std::int64_t> expectedIndices;
    for (std::int64_t i = 0; i < 33; ++i) expectedIndices.push_back(i);
    EXPECT_EQ(indices, expectedIndices);
    ASSERT_EQ(offsets.size(), 33u);
    // Window 32 starts at sample 32 * 2 = 64, and 64 / 10 Hz is 6.4 s.
    EXPECT_DOUBLE_EQ(offsets[32], 6.4);
    EXPECT_EQ(out.numChunks, 33);
    EXPECT_EQ(out.numFrames, chunkSize);
    EXPECT_EQ(out.numSpeakers, 3);
    EXPECT_DOUBLE_EQ(out.frameDuration, 0.1);
    EXPECT_EQ(out.chunkOffsets, offsets);
    ASSERT_EQ(out.speakerWeights.size(), 33u);
    ASSERT_EQ(out.logProbs.size(), 33u);

    // The decoding follows the window content: window 1 holds 3, 4, 5, ... (classes 3, 4, 5: speaker 2,
    // speakers 0+1, speakers 0+2); samples of 8 and more are no class of the model, a tie, so silence.
    EXPECT_EQ(out.speakerWeights[1][0], (std::vector<float>{0, 0, 1}));
    EXPECT_EQ(out.speakerWeights[1][1], (std::vector<float>{1, 1, 0}));
    EXPECT_EQ(out.speakerWeights[1][2], (std::vector<float>{1, 0, 1}));
    // Frame 5 of window 1 is sample 2 + 5 = 7 with value 8, one past the last class, so its logits
    // are all zero and the tie falls to class 0, which has no speaker.
    EXPECT_EQ(out.speakerWeights[1][5], (std::vector<float>{0, 0, 0}));
}

TEST_F(OfflineSegmentation, FullBatchesShareOnePooledInputAcrossCalls) {
    FakeSegmentation fake(classBySample());
    const ArrayAudioSampleSource source(ramp(64 * stepSize + 1));  // 65 windows: 32 + 32 + 1
    processor.process(source, fake.model(), smallConfig());
    processor.process(source, fake.model(), smallConfig());
    const auto calls = fake.calls();
    // Each run makes four calls, the warm-up and batches of 32, 32 and 1, so calls 0 to 3 belong
    // to the first run and 4 to 7 to the second. The equal addresses below show that an array is
    // used again both within a run and by the next run of the same processor.
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[1].storage, calls[2].storage);
    EXPECT_EQ(calls[1].storage, calls[5].storage);
    EXPECT_EQ(calls[0].storage, calls[4].storage);  // warm-up
    EXPECT_EQ(calls[3].storage, calls[7].storage);
    // A full batch is [32, 1, 10] and the last one [1, 1, 10], so they cannot share an array.
    // Whether the warm-up shares its array with a last batch of one is left open.
    EXPECT_NE(calls[1].storage, calls[3].storage);
    // The 65th window starts at 128: one real sample, then zero padding.
    EXPECT_EQ(calls[3].windows[0], (std::vector<float>{129, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(OfflineSegmentation, OneSampleGivesOnePaddedWindowAndNoSamplesNoSpeech) {
    FakeSegmentation fake(classBySample());
    const ArrayAudioSampleSource one({3.0f});
    int chunks = 0;
    const auto out = processor.process(one, fake.model(), smallConfig(), [&](const SegmentationChunk&) {
        ++chunks;
        return SegmentationChunkContinuation::proceed;
    });
    EXPECT_EQ(chunks, 1);
    EXPECT_EQ(out.numChunks, 1);
    EXPECT_EQ(out.chunkOffsets, (std::vector<double>{0.0}));
    // The last call is the real batch. The first would be the warm-up, which holds only zeros.
    EXPECT_EQ(fake.calls().back().windows[0], (std::vector<float>{3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The single sample has value 3, so frame 0 wins class 3, which is speaker 2 alone.
    EXPECT_EQ(out.speakerWeights[0][0], (std::vector<float>{0, 0, 1}));

    const ArrayAudioSampleSource empty({});
    EXPECT_EQ(failure([&] { processor.process(empty, fake.model(), smallConfig()); }), "No speech detected in audio");
}

TEST_F(OfflineSegmentation, HandlerAnsweringStopGetsNothingMoreButTheResultIsWhole) {
    FakeSegmentation fake(classBySample());
    // 80 samples give 40 windows, a batch of 32 and one of 8. Stop arrives at window 0, so silence
    // must hold for the rest of that batch and for the next one, while the result still covers the
    // 40 windows. Stopping the handler is therefore not the same as cancelling the run.
    const ArrayAudioSampleSource source(ramp(40 * stepSize));
    int calls = 0;
    const auto out = processor.process(source, fake.model(), smallConfig(), [&](const SegmentationChunk& chunk) {
        ++calls;
        EXPECT_EQ(chunk.chunkIndex, 0);
        return SegmentationChunkContinuation::stop;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(out.numChunks, 40);
    EXPECT_EQ(out.logProbs.size(), 40u);
}

TEST_F(OfflineSegmentation, FramesDecodeToTheWinningPowersetClass) {
    struct Case {
        std::vector<float> row;
        std::vector<float> weights;
        const char* what;
    };
    const std::vector<Case> cases{
        {{5, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0}, "class 0: nobody"},
        {{0, 5, 0, 0, 0, 0, 0, 0}, {1, 0, 0}, "class 1"},
        {{0, 0, 5, 0, 0, 0, 0, 0}, {0, 1, 0}, "class 2"},
        {{0, 0, 0, 5, 0, 0, 0, 0}, {0, 0, 1}, "class 3"},
        {{0, 0, 0, 0, 5, 0, 0, 0}, {1, 1, 0}, "class 4"},
        {{0, 0, 0, 0, 0, 5, 0, 0}, {1, 0, 1}, "class 5"},
        {{0, 0, 0, 0, 0, 0, 5, 0}, {0, 1, 1}, "class 6"},
        {{0, 0, 0, 0, 0, 0, 0, 5}, {1, 1, 1}, "class 7"},
        {{0, 0, 3, 0, 0, 3, 0, 0}, {0, 1, 0}, "tie: lower class wins"},
        {{1, 2, 2, 2, 2, 2, 2, 2}, {1, 0, 0}, "tie of seven"},
        {{nan, nan, nan, nan, nan, nan, nan, nan}, {0, 0, 0}, "all NaN: class 0"},
        {{-inf, -inf, -inf, -inf, -inf, -inf, -inf, -inf}, {0, 0, 0}, "all -inf: class 0"},
        {{-100, -200, -200, -200, -200, -200, -200, -100}, {0, 0, 0}, "negative tie"},
        {{nan, 1, 0, 0, 0, 0, 0, 0}, {1, 0, 0}, "NaN skipped"},
        {{-3, -2, -1, 0.5f, 0.4f, -9, -9, -9}, {0, 0, 1}, "negatives"},
    };
    Rows rows;
    for (const auto& c : cases) rows.push_back(c.row);
    // Each case becomes one frame of a single window: two samples at a step of 2 give one window,
    // and the model answers with one row per case. The 15 frames share the 1 s window, so a frame
    // lasts 1/15 s.
    FakeSegmentation fake(sameRows(rows));
    const ArrayAudioSampleSource source(ramp(2));
    const auto out = processor.process(source, fake.model(), smallConfig());
    ASSERT_EQ(out.numChunks, 1);
    ASSERT_EQ(out.numFrames, static_cast<std::int64_t>(cases.size()));
    EXPECT_DOUBLE_EQ(out.frameDuration, 1.0 / static_cast<double>(cases.size()));
    for (std::size_t f = 0; f < cases.size(); ++f) {
        SCOPED_TRACE(cases[f].what);
        EXPECT_EQ(out.speakerWeights[0][f], cases[f].weights);
        const auto& row = cases[f].row;
        const auto& l = out.logProbs[0][f];
        ASSERT_EQ(l.size(), 8u);
        // Rows that begin with NaN or an infinity have no usable reference value, so just their
        // speaker weights are checked.
        if (std::isnan(row[0]) || std::isinf(row[0])) continue;
        // Against log-sum-exp in double: log probabilities that sum to 1 as probabilities.
        double m = row[0];
        // The largest logit is subtracted before exponentiating so that big values cannot overflow
        // and very low ones do not all vanish. In the row with -100 at both ends, s is almost
        // exactly 2 and the log probability of class 0 is -ln 2, about -0.693.
        for (const float v : row) m = std::max(m, static_cast<double>(v));
        double s = 0;
        for (const float v : row) s += std::exp(v - m);
        double total = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            // The tolerance grows with the logit, since a float near 200 is coarser than one near
            // 1: for -200 it is 200 * 1e-5 = 0.002.
            EXPECT_NEAR(l[k], row[k] - (m + std::log(s)), 1e-5 * std::max(1.0, std::abs(static_cast<double>(row[k]))));
            total += std::exp(static_cast<double>(l[k]));
        }
        EXPECT_NEAR(total, 1.0, 1e-5);
    }
}

TEST_F(OfflineSegmentation, StatisticsLinesCarryTheCounts) {
    // p_0 = 0 exactly (logit -inf), so 1 - p_0 = 1 meets an onset threshold of exactly 1.0.
    const Rows rows{
        {-inf, 0, 0, 0, 0, 0, 0, 0},                     // speech, mask
        {10, 0, 0, 0, 0, 0, 0, 0},                       // silence, not mask
        {0, 0, 0, 0, 0, 0, 0, 0},                        // tie -> class 0, p_0 = 1/8: not mask at 1.0
        {-inf, -inf, -inf, 0, -inf, -inf, -inf, -inf},  // speaker 2 certain
    };
    FakeSegmentation fake(sameRows(rows));
    const ArrayAudioSampleSource source(ramp(2 * stepSize));  // two windows
    processor.process(source, fake.model(), smallConfig(1.0f));
    // Rows 0 and 3 win a speech class, so 2 of 4 frames per window and 4 of 8 in total. In row 0
    // the seven equal logits tie and class 1 wins. The mean of p_0 is (0 + 0.9997 + 0.125 + 0) /
    // 4, about 0.281.
    EXPECT_EQ(log->find("Segmentation histogram:"),
              "Segmentation histogram: speechFrames=4 totalFrames=8 speechRatio=0.500 avgNonSpeechProb=0.281");
    // The mask asks for 1 - p_0 of at least 1.0, which again leaves rows 0 and 3. Four frames of
    // 1.0 s / 4 = 0.25 s make the 1.0 s of speech.
    EXPECT_EQ(log->find("Segmentation mask speech frames"),
              "Segmentation mask speech frames = 4 / 8 (ratio=0.500, speechSeconds\u22481.0s)");
    EXPECT_EQ(log->find("Chunk 0 speaker frame counts: "), "Chunk 0 speaker frame counts: [1, 0, 1]");
    // Taken over speech frames: row 0 wins with 1/7 = 0.143 and row 3 with 1, once per window, so
    // the average is (0.143 + 1) / 2 = 0.571. Only the two copies of row 3 pass the thresholds in
    // the next line.
    EXPECT_EQ(log->find("Winning speaker probability stats:"),
              "Winning speaker probability stats: count=4, avg=0.571, min=0.143, max=1.000");
    EXPECT_EQ(log->find("Winning probability distribution "),
              "Winning probability distribution \u22650.500:2, \u22650.700:2, \u22650.800:2, \u22650.900:2, \u22650.950:2, "
              "\u22650.980:2, \u22650.990:2, \u22650.995:2, \u22650.999:2");
    EXPECT_EQ(log->find("Empty-class probability on speech frames:"), "Empty-class probability on speech frames: avg=0.000");
    EXPECT_EQ(log->find("Offline segmentation: "), "Offline segmentation: chunkSize=10, stepSize=2, totalSamples=4");
    // The times differ from run to run, so just the fixed start of the line is checked.
    EXPECT_TRUE(log->find("Segmentation timings: windows=2 prepareTotal=").size() > 0);
}

TEST_F(OfflineSegmentation, OutputIsChosenByNameOrAsTheOnlyArray) {
    const Rows speakerOne{{0, 0, 9, 0, 0, 0, 0, 0}};
    const Rows speakerZero{{0, 9, 0, 0, 0, 0, 0, 0}};
    const ArrayAudioSampleSource source(ramp(2));
    // Each answer gets its own fake, and the first frame shows which array was read: class 2 gives
    // {0, 1, 0}, the wanted output, and class 1 gives {1, 0, 0}, the decoy.
    auto firstWeights = [&](FakeSegmentation::Answer answer) {
        FakeSegmentation fake(std::move(answer));
        return processor.process(source, fake.model(), smallConfig()).speakerWeights[0][0];
    };
    const std::vector<float> one{0, 1, 0};
    EXPECT_EQ(firstWeights(sameRows(speakerOne, "log_probs")), one);
    EXPECT_EQ(firstWeights(sameRows(speakerOne, "whatever")), one);
    // The name "segments" must win over "log_probs" and over an array that sorts first. The decoys
    // are built as "x" and stored again under the name they need.
    EXPECT_EQ(firstWeights([&](const auto& w) {
                  auto out = sameRows(speakerOne, "segments")(w);
                  out.set("log_probs", *sameRows(speakerZero, "x")(w).featureValue("x"));
                  out.set("aaa", *sameRows(speakerZero, "x")(w).featureValue("x"));
                  return out;
              }),
              one);
    EXPECT_EQ(firstWeights([&](const auto& w) {
                  auto out = sameRows(speakerOne, "log_probs")(w);
                  out.set("aaa", *sameRows(speakerZero, "x")(w).featureValue("x"));
                  return out;
              }),
              one);
    // A non-array output beside the only array does not hide it.
    EXPECT_EQ(firstWeights([&](const auto& w) {
                  auto out = sameRows(speakerOne, "probs")(w);
                  out.set("aaa", ml::MLFeatureValue(std::string("text")));
                  return out;
              }),
              one);

    // With two arrays and no known name the choice would be a guess, so it is refused. The names
    // are set as zeta, alpha but expected as alpha, zeta: the message lists them sorted.
    FakeSegmentation two([&](const auto& w) {
        auto out = sameRows(speakerOne, "zeta")(w);
        out.set("alpha", *sameRows(speakerZero, "x")(w).featureValue("x"));
        return out;
    });
    EXPECT_EQ(failure([&] { processor.process(source, two.model(), smallConfig()); }),
              "Processing failed: Segmentation model missing expected multiarray output. Available: [\"alpha\", \"zeta\"]");
    // A known name is not enough: a text value under "segments" is refused, and the message still
    // lists it as available.
    FakeSegmentation none([](const auto&) {
        ml::MLDictionaryFeatureProvider out;
        out.set("segments", ml::MLFeatureValue(std::string("text")));
        return out;
    });
    EXPECT_EQ(failure([&] { processor.process(source, none.model(), smallConfig()); }),
              "Processing failed: Segmentation model missing expected multiarray output. Available: [\"segments\"]");
}

TEST_F(OfflineSegmentation, UnreadableShapesAreRefused) {
    const ArrayAudioSampleSource source(ramp(2));
    struct Case {
        std::vector<std::int64_t> shape;
        std::string error;
    };
    // Ranks other than two and three and empty dimensions fail on the shape itself. Nine classes
    // pass that check but exceed the powerset of three speakers: 1 for nobody, 3 single, 3 pairs
    // and 1 for all three, which is 8. The {4, 9} case shows that rank two is read as frames by
    // classes.
    const std::vector<Case> cases{
        {{8}, "Processing failed: Unexpected segmentation output shape [8]"},
        {{1, 1, 2, 8}, "Processing failed: Unexpected segmentation output shape [1, 1, 2, 8]"},
        {{1, 0, 8}, "Processing failed: Unexpected segmentation output shape [1, 0, 8]"},
        {{1, 4, 0}, "Processing failed: Unexpected segmentation output shape [1, 4, 0]"},
        {{1, 4, 9}, "Processing failed: Segmentation model returned 9 classes but only 8 powerset entries available"},
        {{4, 9}, "Processing failed: Segmentation model returned 9 classes but only 8 powerset entries available"},
    };
    for (const auto& c : cases) {
        FakeSegmentation fake([&](const auto&) {
            return outputs({{"segments", ml::MLMultiArray(c.shape, ml::MLMultiArrayDataType::float32)}});
        });
        EXPECT_EQ(failure([&] { processor.process(source, fake.model(), smallConfig()); }), c.error);
    }
    EXPECT_TRUE(log->has("Segmentation model returned 9 classes but only 8 powerset entries available"));

    // A rank-two answer is one window: fine for a batch of one, a lost window for a batch of three.
    FakeSegmentation rankTwo([](const auto&) { return outputs({{"segments", array({2, 8}, std::vector<float>(16, 0.0f))}}); });
    EXPECT_EQ(processor.process(source, rankTwo.model(), smallConfig()).numChunks, 1);
    const ArrayAudioSampleSource threeWindows(ramp(3 * stepSize));
    EXPECT_EQ(failure([&] { processor.process(threeWindows, rankTwo.model(), smallConfig()); }),
              "Processing failed: Segmentation model returned 1 windows for a batch of 3");
}

TEST_F(OfflineSegmentation, FewerClassesDecodeAndOtherTypesAreConverted) {
    // A seven-class model and a float16 answer decode the same way.
    FakeSegmentation fake([](const std::vector<std::vector<float>>& windows) {
        const auto n = static_cast<std::int64_t>(windows.size());
        // A window takes 2 * 7 = 14 values, so w * 14 + 6 is frame 0, class 6 (speakers 1 and 2),
        // and w * 14 + 7 + 1 is frame 1, class 1 (speaker 0).
        ml::MLMultiArray out({n, 2, 7}, ml::MLMultiArrayDataType::float16);
        for (std::int64_t w = 0; w < n; ++w) {
            out.setValue(w * 14 + 6, 3.0);
            out.setValue(w * 14 + 7 + 1, 3.0);
        }
        return outputs({{"segments", out}});
    });
    const ArrayAudioSampleSource source(ramp(2));
    const auto out = processor.process(source, fake.model(), smallConfig());
    EXPECT_EQ(out.speakerWeights[0][0], (std::vector<float>{0, 1, 1}));
    EXPECT_EQ(out.speakerWeights[0][1], (std::vector<float>{1, 0, 0}));
    // The log probabilities keep the model's own class count and are not padded to 8.
    EXPECT_EQ(out.logProbs[0][0].size(), 7u);
}

TEST_F(OfflineSegmentation, StopIsHonouredAfterWarmUpBeforePredictionAndAfterEachBatch) {
    // 40 windows make two batches, so in both cases there is still work left that the stop has to
    // prevent.
    const ArrayAudioSampleSource source(ramp(40 * stepSize));
    {
        // Requested during the warm-up: no real batch is predicted.
        FakeSegmentation fake(classBySample());
        std::stop_source stop;
        fake.state->onCall = [&] { stop.request_stop(); };
        EXPECT_THROW(processor.process(source, fake.model(), smallConfig(), {}, stop.get_token()),
                     orvanta::platform::CancellationError);
        EXPECT_EQ(fake.calls().size(), 1u);
    }
    {
        // Requested by the handler in the first batch: that batch is delivered whole, then the call ends.
        FakeSegmentation fake(classBySample());
        std::stop_source stop;
        int chunks = 0;
        EXPECT_THROW(processor.process(source, fake.model(), smallConfig(),
                                       [&](const SegmentationChunk&) {
                                           ++chunks;
                                           // Runs once per delivered chunk. Asking again after the
                                           // first request has no effect, so the handler needs no
                                           // guard.
                                           stop.request_stop();
                                           return SegmentationChunkContinuation::proceed;
                                       },
                                       stop.get_token()),
                     orvanta::platform::CancellationError);
        EXPECT_EQ(chunks, 32);
        // The warm-up and the first batch; the batch with the remaining 8 windows never reaches
        // the model.
        EXPECT_EQ(fake.calls().size(), 2u);
    }
}

TEST_F(OfflineSegmentation, WarmUpFailureIsLoggedAndIgnoredButBatchFailurePasses) {
    FakeSegmentation fake(classBySample());
    fake.state->failWarmup = true;
    const ArrayAudioSampleSource source(ramp(2));
    EXPECT_EQ(processor.process(source, fake.model(), smallConfig()).numChunks, 1);
    EXPECT_TRUE(log->has("Segmentation warmup skipped due to error: warm-up refused"));

    // This model throws on the warm-up too, where the error is swallowed. The exception that
    // reaches the caller comes from the first real batch and keeps its own type.
    FakeSegmentation broken([](const auto&) -> ml::MLDictionaryFeatureProvider { throw std::runtime_error("model broke"); });
    EXPECT_THROW(processor.process(source, broken.model(), smallConfig()), std::runtime_error);
}

}  // namespace OfflineSegmentationTests
