/*
 * Checks the diariser that takes a whole recording at once, from window cutting to the finished
 * timeline. Audio becomes mel frames, these are cut into windows of 3072, and the model answers
 * each full window with 384 frames of 4 slots; overlapping windows are then matched slot by slot
 * and averaged. The first tests use a fake model with hand-written answers, so geometry and
 * arithmetic can be compared exactly. The later ones use a model generated by a script and look
 * for known speaker turns, also across threads, from files and through a local fake of the model
 * hub.
 */
#include "nimbrel/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.hpp"
#include "nimbrel/Diarizer/Sortformer/Offline/OfflineSortformerModels.hpp"
#include "nimbrel/Diarizer/Sortformer/SortformerError.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/TwoSpeakerStream.hpp"

#include "platform/Audio/Wav.hpp"
#include "platform/Files/Files.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/ML/MLModelError.hpp"
#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace OfflineSortformerTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using testsupport::CapturedLog;
using testsupport::SpeakerTurn;

constexpr std::int64_t kSlots = 4;
// One output frame covers 3072 / 384 = 8 mel frames of 10 ms, which is the 0.08 s used in the
// tests below.
constexpr std::int64_t kWindowFrames = 384;

template <typename Case>
bool isCase(const SortformerError& error) {
    return std::holds_alternative<Case>(error.kind());
}

// Audio whose mel front end yields exactly `melFrames` frames (centre padding).
std::vector<float> audioOfMelFrames(std::int64_t melFrames) {
    // The first frame is centred on sample 0 and another follows every 160 samples, so n frames
    // need (n - 1) * 160 + 1 samples: 1 frame needs 1 sample, 6001 frames need 960001. The
    // argument must be at least 1, since 0 would turn a negative size into a huge unsigned one.
    return std::vector<float>(static_cast<std::size_t>((melFrames - 1) * 160 + 1), 0.0f);
}

struct ScopedLog {
    std::shared_ptr<CapturedLog> log = std::make_shared<CapturedLog>();
    // The log sink is set through a static call. The destructor clears it and does not put back an
    // earlier one, so two of these must not be nested.
    ScopedLog() { AppLogger::setSystemLog(log); }
    ~ScopedLog() { AppLogger::setSystemLog(nullptr); }
};

// ---------------------------------------------------------------------------
// A model written in C++: each call's window is answered by `answer(call,
// validMelFrames)`, and the mel lengths it was given are kept.
struct FakeOffline {
    std::vector<std::int32_t> melLengths;
    std::vector<float> firstMelValues;
    std::function<std::vector<float>(int call, std::int32_t valid)> answer = [](int, std::int32_t) {
        return std::vector<float>(kWindowFrames * kSlots, 0.0f);
    };
    std::string outputName = "speaker_preds";
    ml::MLMultiArrayDataType outputType = ml::MLMultiArrayDataType::float32;

    ml::FakeModel model() {
        ml::FakeModel m;
        // The lambda keeps a pointer to this object and reads answer, outputName and outputType at
        // call time. Tests can thus change them after registration, but the object must not move
        // or die while the model can still be called.
        m.predict = [this](const ml::MLFeatureProvider& in, ml::MLState*) {
            const auto mel = *in.featureValue("mel")->multiArrayValue();
            const auto length = *in.featureValue("mel_length")->multiArrayValue();
            const auto valid = length.data<std::int32_t>()[0];
            firstMelValues.push_back(mel.data<float>()[0]);
            melLengths.push_back(valid);
            // The length was appended just above, so size - 1 is the zero-based call number. It
            // runs on over several processComplete calls of one setup.
            const auto values = answer(static_cast<int>(melLengths.size()) - 1, valid);
            // The frame count follows from the answer's length, so a test can return a short
            // output: 40 values become 10 frames.
            ml::MLMultiArray preds({1, static_cast<std::int64_t>(values.size()) / kSlots, kSlots}, outputType);
            for (std::size_t i = 0; i < values.size(); ++i) preds.setValue(static_cast<std::int64_t>(i), values[i]);
            ml::MLDictionaryFeatureProvider out;
            out.set(outputName, ml::MLFeatureValue(preds));
            return out;
        };
        return m;
    }
};

struct FakeSetup {
    FakeOffline fake;
    // Initialised from fake and therefore declared after it. That order also ends the registration
    // before fake is destroyed, which the pointer inside the model needs. Each setup registers the
    // same name, so the tests keep one alive at a time.
    ml::FakeModelBackend::Registration registration =
        ml::FakeModelBackend::registerModel("FakeOfflineSortformer.mlmodelc", fake.model());

    std::unique_ptr<OfflineSortformerDiarizer> diarizer(std::int64_t overlap = 100) {
        auto d = std::make_unique<OfflineSortformerDiarizer>(
            OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision::fp16, overlap));
        // The folder does not exist: the fake is found by the bundle's file name, as the load from
        // "/x" in a later test also shows.
        d->initialize(fs::path("/nonexistent") / "FakeOfflineSortformer.mlmodelc", ml::MLComputeUnits::cpuOnly);
        return d;
    }
};

TEST(OfflineSortformerConfig, PresetAndDerivedValues) {
    const auto& preset = OfflineSortformerConfig::offlineV2_1();
    EXPECT_EQ(preset.precision, ModelNames::Sortformer::ModelPrecision::fp16);
    EXPECT_EQ(preset.overlapOutputFrames, 100);
    EXPECT_EQ(preset, OfflineSortformerConfig());
    EXPECT_EQ(preset.windowMelFrames(), 3072);
    EXPECT_FLOAT_EQ(preset.frameDurationSeconds(), 0.08f);
    const OfflineSortformerConfig palettized(ModelNames::Sortformer::ModelPrecision::palettized, 7);
    EXPECT_EQ(palettized.overlapOutputFrames, 7);
    EXPECT_EQ(palettized.windowOutputFrames, 384);
    EXPECT_EQ(palettized.numSpeakers, 4);
}

TEST(OfflineSortformerDiarizer, RefusesUnusableConfigurations) {
    // True only for a ConfigurationError with the expected prefix. Another SortformerError gives
    // false, and a foreign exception escapes and fails the test.
    const auto refused = [](const std::function<void()>& make) {
        try {
            make();
        } catch (const SortformerError& e) {
            return isCase<SortformerError::ConfigurationError>(e) && std::string(e.what()).starts_with("Configuration error: ");
        }
        return false;
    };
    // Frames of 2 slots read from a 4-slot model would mix speakers.
    EXPECT_TRUE(refused([] { OfflineSortformerDiarizer({}, DiarizerTimelineConfig::make(2)); }));
    OfflineSortformerConfig zeroStep;
    // With no mel frames per output frame a window would be 384 * 0 = 0 mel frames long, and the
    // cutting could not advance.
    zeroStep.subsamplingFactor = 0;
    EXPECT_TRUE(refused([&] { OfflineSortformerDiarizer{zeroStep}; }));
    OfflineSortformerConfig huge;
    // 2^40 output frames would ask for windows of 2^43 mel frames, far more than can be allocated,
    // so this has to be caught before any buffer is sized.
    huge.windowOutputFrames = std::int64_t{1} << 40;
    EXPECT_TRUE(refused([&] { OfflineSortformerDiarizer{huge}; }));

    const OfflineSortformerDiarizer plain;
    EXPECT_EQ(plain.timelineConfig().numSpeakers, 4);
    EXPECT_FLOAT_EQ(plain.timelineConfig().frameDurationSeconds, 0.08f);
    EXPECT_TRUE(plain.timelineConfig().storeSegments);
    EXPECT_FALSE(plain.timelineConfig().maxStoredFrames.has_value());
    EXPECT_FALSE(plain.isAvailable());
}

TEST(OfflineSortformerDiarizer, NotInitialisedFailsAndReleasesTheLock) {
    OfflineSortformerDiarizer diarizer;
    try {
        diarizer.processComplete(audioOfMelFrames(10));
        FAIL() << "no error";
    } catch (const SortformerError& e) {
        EXPECT_TRUE(isCase<SortformerError::NotInitialized>(e));
        EXPECT_STREQ(e.what(), "Sortformer diarizer not initialized. Call initialize() first.");
    }
    EXPECT_FALSE(diarizer.isAvailable());  // would deadlock with the lock still held
}

// Windows, their valid mel frames and the output length, for the geometry of
// each overlap setting.
TEST(OfflineSortformerDiarizer, CutsTheRecordingIntoOverlappingWindows) {
    struct Case {
        const char* name;
        std::int64_t melFrames;
        std::int64_t overlap;
        std::vector<std::int32_t> melLengths;
        std::int64_t outputFrames;
    };
    // An overlap of 100 leaves a hop of (384 - 100) * 8 = 2272 mel frames. 6001 frames are cut at
    // 0, 2272 and 4544, and the last window has 6001 - 4544 = 1457. Output frames round up: 6001 /
    // 8 gives 751. An overlap of 1000 is capped at 383, so the hop is 8 and the windows start at
    // 0, 8, 16, 24 and 32. In these cases cutting goes on after a full window and ends with the
    // first one that is not full.
    const Case cases[] = {
        {"three windows, short last", 6001, 100, {3072, 3072, 1457}, 751},
        {"exactly one window still gets a second", 3072, 100, {3072, 800}, 384},
        {"one frame", 1, 100, {1}, 1},
        {"no overlap: windows abut", 6001, 0, {3072, 2929}, 751},
        {"negative overlap as none", 6001, -40, {3072, 2929}, 751},
        {"overlap capped to one frame of hop", 3100, 1000, {3072, 3072, 3072, 3072, 3068}, 388},
    };
    for (const auto& c : cases) {
        // A fresh setup per case, so the recorded lengths start empty.
        FakeSetup setup;
        ScopedLog captured;
        auto diarizer = setup.diarizer(c.overlap);
        const auto timeline = diarizer->processComplete(audioOfMelFrames(c.melFrames));
        EXPECT_EQ(setup.fake.melLengths, c.melLengths) << c.name;
        EXPECT_EQ(timeline->numFinalizedFrames(), c.outputFrames) << c.name;
        EXPECT_EQ(timeline->numTentativeFrames(), 0) << c.name;
        EXPECT_TRUE(captured.log->has("Offline diarization: " + std::to_string(c.melLengths.size()) + " window(s), " +
                                      std::to_string(c.outputFrames) + " frames"))
            << c.name;
    }
}

// Every window says one value in every slot (so no renumbering happens):
// window k says values[k]. Where windows overlap the frames are averaged,
// the later window counting half.
TEST(OfflineSortformerDiarizer, AveragesOverlappingFrames) {
    // Indexed by call number, so a recording here may be cut into five windows at most.
    const float values[] = {0.2f, 0.6f, 1.0f, 0.4f, 0.8f};
    const auto constantWindows = [&](FakeOffline& fake) {
        fake.answer = [&](int call, std::int32_t) {
            return std::vector<float>(kWindowFrames * kSlots, values[call]);
        };
    };
    // Predictions are one flat list, frame after frame, so frame t takes the four values from t *
    // 4.
    const auto frame = [](const DiarizerTimeline& timeline, std::int64_t t) {
        const auto all = timeline.finalizedPredictions();
        return std::vector<float>(all.begin() + t * kSlots, all.begin() + (t + 1) * kSlots);
    };
    const auto all = [](float v) { return std::vector<float>(kSlots, v); };
    {
        FakeSetup setup;
        constantWindows(setup.fake);
        auto diarizer = setup.diarizer(100);
        // Frames 284 to 383 lie in windows 1 and 2 and become (0.2 + 0.6) / 2 = 0.4; frames 568 to
        // 667 lie in windows 2 and 3 and become (0.6 + 1.0) / 2 = 0.8. The pairs below test the
        // first and last frame of each stretch, where an off-by-one would show.
        const auto timeline = diarizer->processComplete(audioOfMelFrames(6001));
        // Window 1 holds 0-383, window 2 starts at 284, window 3 at 568.
        for (const auto& [t, v] : std::vector<std::pair<std::int64_t, float>>{
                 {0, 0.2f}, {283, 0.2f}, {284, 0.4f}, {383, 0.4f}, {384, 0.6f}, {567, 0.6f}, {568, 0.8f}, {667, 0.8f},
                 {668, 1.0f}, {750, 1.0f}})
            EXPECT_EQ(frame(*timeline, t), all(v)) << "frame " << t;
    }
    {
        FakeSetup setup;
        constantWindows(setup.fake);
        auto diarizer = setup.diarizer(0);
        const auto timeline = diarizer->processComplete(audioOfMelFrames(6001));
        EXPECT_EQ(frame(*timeline, 383), all(0.2f));
        EXPECT_EQ(frame(*timeline, 384), all(0.6f));
    }
    {
        // A hop of one output frame: window k starts at frame k, so frame 4
        // is the running half-and-half of windows 0 to 4.
        FakeSetup setup;
        constantWindows(setup.fake);
        auto diarizer = setup.diarizer(1000);
        const auto timeline = diarizer->processComplete(audioOfMelFrames(3100));
        // The value goes 0.2, 0.4, 0.7, 0.55, 0.675, which is not the plain mean of the five
        // (0.6). The loop repeats the same float operations in the same order, so the comparison
        // can be exact.
        float running = values[0];
        for (int k = 1; k <= 4; ++k) running = (running + values[k]) * 0.5f;
        EXPECT_EQ(frame(*timeline, 0), all(values[0]));
        EXPECT_EQ(frame(*timeline, 4), all(running));
        // Window 3 ends at frame 386, so the last frame comes from window 4 alone and is not
        // averaged.
        EXPECT_EQ(frame(*timeline, 387), all(values[4]));
    }
}

// The recording's true slot activity: slot s speaks on frames t with
// (t / 20) % 4 == s, and a weaker echo of the next slot in between.
float truth(std::int64_t t, std::int64_t s) {
    // On frames 20 to 39 slot 1 has 0.9, slot 2 has 0.15 and the others 0. The three different
    // levels give each slot a pattern of its own for the matching to find.
    if ((t / 20) % kSlots == s) return 0.9f;
    return ((t / 20 + 1) % kSlots == s) ? 0.15f : 0.0f;
}

TEST(OfflineSortformerDiarizer, StitchesRenumberedWindowsBackToTheRecordingSlots) {
    // Per window: window slot perm[s] holds recording slot s.
    using Perm = std::vector<int>;
    // One inner list per window, in call order. The last sequence does not start with the
    // identity, so it shows that the first window sets the numbering, not the slot order of the
    // recording.
    const std::vector<std::vector<Perm>> sequences = {
        {{0, 1, 2, 3}, {1, 0, 2, 3}, {0, 1, 2, 3}, {1, 0, 2, 3}},
        {{0, 1, 2, 3}, {1, 2, 3, 0}, {2, 3, 0, 1}, {3, 0, 1, 2}},
        {{2, 0, 3, 1}, {3, 2, 1, 0}, {0, 3, 1, 2}, {1, 3, 0, 2}},
    };
    for (const auto& perms : sequences) {
        FakeSetup setup;
        setup.fake.answer = [&](int call, std::int32_t) {
            std::vector<float> out(kWindowFrames * kSlots, 0.0f);
            const std::int64_t first = 284 * call;  // hop of 2272 mel frames
            for (std::int64_t n = 0; n < kWindowFrames; ++n)
                for (std::int64_t s = 0; s < kSlots; ++s)
                    out[static_cast<std::size_t>(n * kSlots + perms[static_cast<std::size_t>(call)][static_cast<std::size_t>(s)])] =
                        truth(first + n, s);
            return out;
        };
        auto diarizer = setup.diarizer(100);
        // Windows at 0, 2272, 4544 and 6816; the last one short.
        const auto timeline = diarizer->processComplete(audioOfMelFrames(9000));
        // The last window has 9000 - 6816 = 2184 mel frames, and 9000 / 8 = 1125 output frames.
        ASSERT_EQ(setup.fake.melLengths.size(), 4u);
        const auto all = timeline->finalizedPredictions();
        ASSERT_EQ(all.size(), 1125u * kSlots);
        // The comparison is exact on purpose. Averaging two equal floats gives the same float
        // back, so overlapping frames match the truth only when their slots were paired correctly.
        // With a first window of {2, 0, 3, 1}, recording slot 0 is looked up in timeline slot 2.
        std::int64_t wrong = 0;
        // The recording keeps the first window's numbering.
        const auto& first = perms[0];
        for (std::int64_t t = 0; t < 1125; ++t)
            for (std::int64_t s = 0; s < kSlots; ++s)
                if (all[static_cast<std::size_t>(t * kSlots + first[static_cast<std::size_t>(s)])] != truth(t, s)) ++wrong;
        EXPECT_EQ(wrong, 0) << "first window " << first[0] << first[1] << first[2] << first[3];
    }
}

TEST(OfflineSortformerDiarizer, ModelOutputErrors) {
    {
        FakeSetup setup;
        setup.fake.outputName = "speaker_logits";
        auto diarizer = setup.diarizer();
        try {
            diarizer->processComplete(audioOfMelFrames(100));
            FAIL() << "no error";
        } catch (const SortformerError& e) {
            EXPECT_TRUE(isCase<SortformerError::InferenceFailed>(e));
            EXPECT_STREQ(e.what(), "Inference failed: Missing speaker_preds");
        }
    }
    {
        FakeSetup setup;
        // The array has the right name and size but holds half-precision values; it is refused,
        // not converted.
        setup.fake.outputType = ml::MLMultiArrayDataType::float16;
        auto diarizer = setup.diarizer();
        EXPECT_THROW(diarizer->processComplete(audioOfMelFrames(100)), SortformerError);
    }
    {
        // Fewer frames than the window uses: refused, never read past the end.
        FakeSetup setup;
        setup.fake.answer = [](int, std::int32_t) { return std::vector<float>(10 * kSlots, 0.5f); };
        auto diarizer = setup.diarizer();
        EXPECT_NO_THROW(diarizer->processComplete(audioOfMelFrames(80)));  // 10 output frames: enough
        try {
            // 81 mel frames need 81 / 8 rounded up, 11 output frames, and the model gives 10. The
            // 80 frames above need exactly 10, so the two calls mark both sides of the limit.
            diarizer->processComplete(audioOfMelFrames(81));
            FAIL() << "no error";
        } catch (const SortformerError& e) {
            EXPECT_TRUE(isCase<SortformerError::InsufficientPredsLength>(e)) << e.what();
        }
    }
    {
        // A failing prediction passes through; the diariser stays usable.
        FakeSetup setup;
        setup.fake.answer = [](int call, std::int32_t) -> std::vector<float> {
            // Call 1 is the second window, so the run fails halfway. The counter goes on, so the
            // next processComplete starts at call 2 and succeeds without a change to the fake; its
            // 100 mel frames round up to 13.
            if (call == 1) throw std::runtime_error("model fault");
            return std::vector<float>(kWindowFrames * kSlots, 0.0f);
        };
        auto diarizer = setup.diarizer();
        EXPECT_THROW(diarizer->processComplete(audioOfMelFrames(6001)), std::runtime_error);
        EXPECT_TRUE(diarizer->isAvailable());
        EXPECT_EQ(diarizer->processComplete(audioOfMelFrames(100))->numFinalizedFrames(), 13);
    }
}

TEST(OfflineSortformerModels, RunPadsAShortWindowWithZeros) {
    FakeSetup setup;
    auto models = OfflineSortformerModels::load(OfflineSortformerConfig(), "/x/FakeOfflineSortformer.mlmodelc",
                                                ml::MLComputeUnits::cpuOnly);
    // The model's array is ordered by band and then frame, while run takes a flat list frame after
    // frame, so the data is transposed on the way in.
    ASSERT_EQ(models.melArray().shape(), (std::vector<std::int64_t>{1, 128, 3072}));
    // A full window first, so stale values would show.
    std::vector<float> full(3072 * 128, 1.0f);
    // Fills the whole array with ones. If the next run wrote just its three frames, ones would
    // remain from frame 3 on.
    models.run(full, 3072);
    std::vector<float> frames(3 * 128);
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<float>(i);
    models.run(frames, 3);
    EXPECT_EQ(setup.fake.melLengths.back(), 3);
    const auto& mel = models.melArray();
    for (std::int64_t band : {0, 5, 127})
        for (std::int64_t t = 0; t < 3072; ++t) {
            // The input holds its own index, so band 5 of frame 2 must read 2 * 128 + 5 = 261. A
            // swapped axis or a shifted frame gives another number.
            const float want = t < 3 ? static_cast<float>(t * 128 + band) : 0.0f;
            ASSERT_EQ(mel.value(std::vector<std::int64_t>{0, band, t}), want) << "band " << band << " frame " << t;
        }
    // More frames claimed than given is refused rather than read past the end.
    EXPECT_THROW(models.run(frames, 4), SortformerError);
}

TEST(OfflineSortformerDiarizer, EmptyAudioGivesAnEmptyTimeline) {
    FakeSetup setup;
    auto diarizer = setup.diarizer();
    const auto timeline = diarizer->processComplete(std::vector<float>{});
    EXPECT_EQ(timeline->numFrames(), 0);
    EXPECT_EQ(timeline->config().numSpeakers, 4);
    // No window is cut from empty audio, so the model is not called at all.
    EXPECT_TRUE(setup.fake.melLengths.empty());
}

// ---------------------------------------------------------------------------
// The generated model: slot 0 follows the 500 Hz speaker, slot 1 the 3000 Hz
// one; a 6 kHz marker on a window's first mel frame renumbers its slots.

fs::path makeModel(const fs::path& parent, const std::string& perm = "0,1,2,3",
                   const std::string& bundle = "SortformerOffline_v2.1.mlmodelc") {
    // The bundle name also decides the kind of model: callers pass a name ending in .mlpackage to
    // get one that has to be compiled. Each perm needs a parent folder of its own, or it would
    // write to the same path.
    const auto folder = parent / bundle;
    orvanta::testing::runTool({"/usr/bin/python3",
                               orvanta::testing::sourcePath("nimbrel/tests/support/offline_sortformer_fixtures.py").string(),
                               folder.string(), "perm=" + perm});
    return folder;
}

constexpr double kMarkerHz = 6000.0;

// 75 s: alternating turns of 3 s with 0.7 s pauses from 0.5 s to 73.8 s, and
// optionally a 6 kHz burst on the first mel frame of a window (the second
// window starts at 22.72 s with the default overlap).
struct Recording {
    std::vector<SpeakerTurn> turns = testsupport::alternatingTurns(20, 3.0, 0.7, 0.5);
    double seconds = 75.0;

    std::vector<float> render(int sampleRate, std::optional<double> markerAt = std::nullopt) const {
        auto samples = testsupport::renderTurns(turns, seconds, sampleRate);
        if (markerAt) {
            // The burst runs from 30 ms before the marked time to 40 ms after it, so it covers the
            // mel frame centred there. For 22.72 s that is about 22.69 to 22.76 s. The time must
            // be at least 0.03 s and leave 0.04 s of audio after it, because the indices are not
            // clamped.
            const auto first = static_cast<std::size_t>((*markerAt - 0.03) * sampleRate);
            const auto end = static_cast<std::size_t>((*markerAt + 0.04) * sampleRate);
            for (std::size_t i = first; i < end; ++i)
                samples[i] += 0.25f * static_cast<float>(std::sin(2.0 * std::numbers::pi * kMarkerHz * static_cast<double>(i) / sampleRate));
        }
        return samples;
    }
};

// Every turn found once, in the speaker's own slot, within one 80 ms frame;
// nothing else found. `slotOf` gives each speaker's slot in the timeline.
void expectTurns(const DiarizerTimeline& timeline, const std::vector<SpeakerTurn>& turns, const int slotOf[2],
                 const std::string& label) {
    const auto speakers = timeline.speakers();
    std::vector<std::vector<SpeakerTurn>> wanted(kSlots);
    // Turns keep their order within a slot, so the i-th expected turn can be compared with the
    // i-th segment found. Speakers index slotOf directly and must be 0 or 1.
    for (const auto& turn : turns) wanted[static_cast<std::size_t>(slotOf[turn.speaker])].push_back(turn);
    for (std::int64_t slot = 0; slot < kSlots; ++slot) {
        const auto found = speakers.find(slot);
        // A slot the timeline does not list counts as having no segments. A slot that nobody
        // should use has no expected turns, so a segment found there fails the size check.
        const auto segments = found == speakers.end() ? std::vector<DiarizerSegment>{} : found->second->finalizedSegments();
        const auto& expected = wanted[static_cast<std::size_t>(slot)];
        // Protects the indexing below. A failed ASSERT leaves this helper but not the test that
        // called it, so later calls still run.
        ASSERT_EQ(segments.size(), expected.size()) << label << " slot " << slot;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NEAR(segments[i].startTime(), expected[i].startSeconds, 0.08) << label << " slot " << slot << " turn " << i;
            EXPECT_NEAR(segments[i].endTime(), expected[i].endSeconds, 0.08) << label << " slot " << slot << " turn " << i;
        }
    }
}

class OfflineSortformerGenerated : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The script runs once and the tests of this suite share the result. plain_ lies inside
        // this folder, so the folder has to live until the whole suite is done.
        dir_ = new TempDir();
        plain_ = makeModel(dir_->path() / "plain");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static TempDir* dir_;
    static fs::path plain_;
};
TempDir* OfflineSortformerGenerated::dir_ = nullptr;
fs::path OfflineSortformerGenerated::plain_;

TEST_F(OfflineSortformerGenerated, FindsTheTurnsOfALongRecordingInStableSlots) {
    OfflineSortformerDiarizer diarizer;
    diarizer.initialize(plain_, ml::MLComputeUnits::cpuOnly);
    ASSERT_TRUE(diarizer.isAvailable());
    const Recording recording;
    ScopedLog captured;
    const auto timeline = diarizer.processComplete(recording.render(16000), 16000.0);
    // 75 s are 1200000 samples and 7501 mel frames. These round up to 938 output frames, and
    // windows at 0, 2272 and 4544 cover them, the last with 2957 frames.
    EXPECT_TRUE(captured.log->has("Offline diarization: 3 window(s), 938 frames"));
    const int slotOf[2] = {0, 1};
    expectTurns(*timeline, recording.turns, slotOf, "16 kHz");
    // Turns after the second window's end (53.44 s) are seen by the short last window only.
    EXPECT_GT(recording.turns.back().startSeconds, 22.72 + 30.72);

    // The same recording at 48 kHz is converted first and gives the same turns.
    const auto fast = diarizer.processComplete(Recording().render(48000), 48000.0);
    expectTurns(*fast, recording.turns, slotOf, "48 kHz");
}

TEST_F(OfflineSortformerGenerated, KeepsEachSpeakerInItsSlotWhenAWindowRenumbersThem) {
    const Recording recording;
    // 22.72 s is mel frame 2272, the first one of the second window. The first window contains the
    // burst as well, but not on its first frame, so it keeps its numbering.
    const auto audio = recording.render(16000, 22.72);
    // Where the marked second window puts speaker slot 0 and 1.
    for (const std::string perm : {"1,0,2,3", "2,3,0,1", "3,2,1,0", "1,2,3,0"}) {
        const auto model = makeModel(dir_->path() / ("perm" + perm), perm);
        OfflineSortformerDiarizer diarizer;
        diarizer.initialize(model, ml::MLComputeUnits::cpuOnly);
        // The expected slots are the same for each permutation, because the overlap ties the
        // second window back to the first window's numbering.
        const int slotOf[2] = {0, 1};
        expectTurns(*diarizer.processComplete(audio), recording.turns, slotOf, "perm " + perm);
    }
    // Without overlap nothing is stitched: the marked window's turns (from
    // 30.72 s) land in the slots it gave them.
    const auto model = makeModel(dir_->path() / "swap", "2,3,0,1");
    // Without overlap the second window starts at mel frame 3072, so the marker moves to 30.72 s.
    // The permutation then puts speakers 0 and 1 in slots 2 and 3, and slot 2 must stay empty
    // until that window begins, within one output frame of 0.08 s.
    OfflineSortformerDiarizer unstitched(OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision::fp16, 0));
    unstitched.initialize(model, ml::MLComputeUnits::cpuOnly);
    const auto speakers = unstitched.processComplete(recording.render(16000, 30.72))->speakers();
    ASSERT_TRUE(speakers.contains(2) && speakers.contains(3));
    EXPECT_GE(speakers.at(2)->finalizedSegments().front().startTime(), 30.72f - 0.08f);
}

TEST_F(OfflineSortformerGenerated, ShortRecordingsAndAudioFiles) {
    OfflineSortformerDiarizer diarizer;
    diarizer.initialize(plain_, ml::MLComputeUnits::cpuOnly);
    // Shorter than a window: one padded window, no turn invented in the padding.
    const std::vector<SpeakerTurn> turns{{1, 0.3, 1.1}, {0, 1.6, 2.4}};
    const auto audio = testsupport::renderTurns(turns, 2.5);
    const int slotOf[2] = {0, 1};
    const auto timeline = diarizer.processComplete(audio);
    // 40000 samples / 160 + 1 = 251 mel frames, and 251 / 8 rounds up to 32. The padding up to a
    // full window adds no output frames.
    EXPECT_EQ(timeline->numFinalizedFrames(), 32);  // 251 mel frames
    expectTurns(*timeline, turns, slotOf, "2.5 s");

    // The same audio from a 16-bit file at 22.05 kHz.
    TempDir dir;
    const auto wide = testsupport::renderTurns(turns, 2.5, 22050);
    std::vector<std::int16_t> pcm(wide.size());
    // Scales to 16-bit range. The rendered samples must stay within -1 to 1, or the cast would no
    // longer hold the value.
    for (std::size_t i = 0; i < wide.size(); ++i) pcm[i] = static_cast<std::int16_t>(std::lround(wide[i] * 32767.0f));
    const auto file = dir.path() / "turns.wav";
    orvanta::testing::writeFile(file, orvanta::platform::audio::wav16FileImage(pcm, 1, 22050));
    expectTurns(*diarizer.processComplete(file), turns, slotOf, "file");

    // A few samples: one output frame, silent.
    const auto tiny = diarizer.processComplete(std::vector<float>(40, 0.0f));
    EXPECT_EQ(tiny->numFinalizedFrames(), 1);
    EXPECT_TRUE(tiny->speakers().empty());
}

TEST_F(OfflineSortformerGenerated, LoadsAPackageByCompilingItAndRefusesAMissingModel) {
    TempDir dir;
    const auto package = makeModel(dir.path(), "0,1,2,3", "SortformerOffline_v2.1.mlpackage");
    const auto models =
        OfflineSortformerModels::load(OfflineSortformerConfig(), package, ml::MLComputeUnits::cpuAndGPU);
    EXPECT_GE(models.compilationDuration(), 0.0);
    EXPECT_EQ(models.mainModel().configuration().computeUnits, ml::MLComputeUnits::cpuAndGPU);
    OfflineSortformerDiarizer diarizer;
    // Takes a bundle that is already loaded, so the package is compiled once and the checks above
    // and the diariser use the same result.
    diarizer.initialize(models);
    const std::vector<SpeakerTurn> turns{{0, 0.5, 1.5}};
    const int slotOf[2] = {0, 1};
    expectTurns(*diarizer.processComplete(testsupport::renderTurns(turns, 2.0)), turns, slotOf, "package");

    OfflineSortformerDiarizer missing;
    // A failed load must leave the diariser as it was, still not available, and not half
    // initialised.
    EXPECT_ANY_THROW(missing.initialize(dir.path() / "Nothing.mlmodelc", ml::MLComputeUnits::cpuOnly));
    EXPECT_FALSE(missing.isAvailable());
}

// Two diarisers given one loaded bundle run at once on different recordings;
// each gets what it gets alone.
TEST_F(OfflineSortformerGenerated, TwoDiarisersShareOneModelSetAcrossThreads) {
    const auto models = OfflineSortformerModels::load(OfflineSortformerConfig(), plain_, ml::MLComputeUnits::cpuOnly);
    // Five windows each, so the two runs overlap many times.
    const std::vector<SpeakerTurn> turnsA = testsupport::alternatingTurns(36, 2.0, 0.5, 0.3);
    const std::vector<SpeakerTurn> turnsB = testsupport::alternatingTurns(22, 3.5, 0.4, 1.0);
    // 100 s are 10001 mel frames, cut at 0, 2272, 4544, 6816 and 9088.
    const auto audioA = testsupport::renderTurns(turnsA, 100.0);
    // B starts with the other speaker.
    std::vector<SpeakerTurn> swappedB = turnsB;
    for (auto& turn : swappedB) turn.speaker = 1 - turn.speaker;
    const auto audioB = testsupport::renderTurns(swappedB, 100.0);

    OfflineSortformerDiarizer a, b;
    a.initialize(models);
    b.initialize(models);
    // The references are made one after the other, before any thread starts, so they show what
    // each diariser gives undisturbed.
    const auto aloneA = a.processComplete(audioA)->finalizedPredictions();
    const auto aloneB = b.processComplete(audioB)->finalizedPredictions();
    // Every run is compared, not just the last one.
    int differentA = 0, differentB = 0;
    {
        // Each thread writes its own counter, and the jthreads join at the end of this block, so
        // both counters can be read after it without a lock. Moving the checks into the block
        // would make them race with the threads.
        std::jthread first([&] {
            for (int i = 0; i < 12; ++i) differentA += a.processComplete(audioA)->finalizedPredictions() != aloneA;
        });
        std::jthread second([&] {
            for (int i = 0; i < 12; ++i) differentB += b.processComplete(audioB)->finalizedPredictions() != aloneB;
        });
    }
    EXPECT_EQ(differentA, 0);
    EXPECT_EQ(differentB, 0);
    const int slotOf[2] = {0, 1};
    expectTurns(*a.processComplete(audioA), turnsA, slotOf, "A");
    expectTurns(*b.processComplete(audioB), swappedB, slotOf, "B");
}

// Copies of one bundle each fill their own input arrays: windows run back to
// back on two threads come out as they do alone.
TEST_F(OfflineSortformerGenerated, BundleCopiesRunWindowsAtOnce) {
    const auto loaded = OfflineSortformerModels::load(OfflineSortformerConfig(), plain_, ml::MLComputeUnits::cpuOnly);
    // The copies come from one loaded bundle and are used by one thread each. The results below
    // stay equal only if a run on one copy does not write into the input of the other.
    auto copyA = loaded;
    auto copyB = loaded;
    // A window where the first speaker's bands are loud, and one for the second.
    std::vector<float> melA(3072 * 128, -16.0f), melB(3072 * 128, -16.0f);
    for (std::size_t t = 0; t < 3072; ++t) {
        // One band is raised to 0 in each frame and the others stay at -16, so the two inputs
        // differ in just two bands per frame.
        melA[t * 128 + 20] = 0.0f;
        melB[t * 128 + 87] = 0.0f;
    }
    const auto aloneA = copyA.run(melA, 3072);
    const auto aloneB = copyB.run(melB, 3072);
    // If both inputs gave the same output, a mix-up between the threads could not be seen.
    ASSERT_NE(aloneA, aloneB);
    int differentA = 0, differentB = 0;
    {
        std::jthread first([&] {
            for (int i = 0; i < 200; ++i) differentA += copyA.run(melA, 3072) != aloneA;
        });
        std::jthread second([&] {
            for (int i = 0; i < 200; ++i) differentB += copyB.run(melB, 3072) != aloneB;
        });
    }
    EXPECT_EQ(differentA, 0);
    EXPECT_EQ(differentB, 0);
}

TEST_F(OfflineSortformerGenerated, LoadsFromTheModelHub) {
    testsupport::FakeHub hub;
    // The variables send downloads to the fake hub and the default model folder to a temporary
    // directory, so the test neither reaches the network nor touches the user's data. They must be
    // set before the diariser loads anything.
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir data;
    ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
    const std::string repo = "Halvena/diar-streaming-sortformer-coreml";
    const std::string onnx = orvanta::platform::files::readFile(plain_ / "model.onnx");
    // The generated model is served under the path for fp16, the default precision. The palettized
    // file is added later, under its own folder.
    hub.add(repo, "main", "v3/fp16/SortformerOffline_v2.1.mlmodelc/model.onnx", testsupport::FakeHub::text(onnx));

    ScopedLog captured;
    OfflineSortformerDiarizer diarizer;
    std::vector<double> progress;
    diarizer.initializeFromHub(ml::MLComputeUnits::cpuOnly,
                               [&](const DownloadProgress& p) { progress.push_back(p.fractionCompleted); });
    ASSERT_TRUE(diarizer.isAvailable());
    EXPECT_TRUE(captured.log->has("Downloading offline Sortformer model: v3/fp16/SortformerOffline_v2.1.mlmodelc..."));
    // Counts the message, so a load reported twice would fail too.
    EXPECT_EQ(captured.log->count("Offline Sortformer model loaded from the model hub in "), 1u);
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    // Without a chosen folder the models go to Nimbrel/Models below the data directory set above.
    const auto root = data.path() / "Nimbrel" / "Models";
    EXPECT_TRUE(fs::exists(ModelHub::modelFolder(Repo::sortformer, root) / "v3/fp16/SortformerOffline_v2.1.mlmodelc" /
                           "model.onnx"));
    const std::vector<SpeakerTurn> turns{{1, 0.4, 1.2}, {0, 1.5, 2.0}};
    const int slotOf[2] = {0, 1};
    expectTurns(*diarizer.processComplete(testsupport::renderTurns(turns, 2.5)), turns, slotOf, "hub");

    // A chosen cache folder; the palettized bundle is fetched from its own folder.
    hub.add(repo, "main", "v3/palettized/SortformerOffline_v2.1.mlmodelc/model.onnx", testsupport::FakeHub::text(onnx));
    TempDir cache;
    const auto models = OfflineSortformerModels::loadFromHub(
        OfflineSortformerConfig(ModelNames::Sortformer::ModelPrecision::palettized, 100), cache.path(),
        ml::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(fs::exists(ModelHub::modelFolder(Repo::sortformer, cache.path()) /
                           "v3/palettized/SortformerOffline_v2.1.mlmodelc/model.onnx"));
    // The default configuration's model is on the hub, so the relative folder is what gets
    // refused: it would depend on the working directory.
    EXPECT_THROW(OfflineSortformerModels::loadFromHub(OfflineSortformerConfig(), fs::path("relative/models"),
                                                      ml::MLComputeUnits::cpuOnly),
                 SortformerError);
}

}  // namespace OfflineSortformerTests
