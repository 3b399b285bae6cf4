/*
 * Exercises DiarizerManager from audio samples to speaker segments, in two ways. The scripted
 * tests paint class and voice numbers into the samples, and fake segmentation and embedding models
 * read them back, so expected times, ids and masks can be worked out by hand. The tone tests
 * render two speakers as tones and run generated models loaded from a temporary folder, allowing
 * one frame step of error. Either way a manager needs initialize before it can process audio, and
 * global ids are numbered in the order voices become known, so the order of chunks and calls
 * decides the expected ids.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nimbrel/Diarizer/Core/DiarizerManager.hpp"
#include "nimbrel/Diarizer/DiarizerError.hpp"
#include "nimbrel/tests/support/ChunkedDiarizerFixtures.hpp"
#include "nimbrel/tests/support/TwoSpeakerStream.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace ChunkedDiarizerTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
using orvanta::testing::TempDir;
using testsupport::SpeakerTurn;

// One chunk is 160000 samples, 10 s at 16 kHz. The 589 hops of 270 samples cover 159030 of them,
// so the last 970 samples of a painted chunk belong to no frame and stay zero.
constexpr std::int64_t window = 160000;
constexpr std::int64_t frames = 589;
constexpr std::int64_t hop = 270;
// One hop in seconds, 270 / 16000. Expected times are chunk start plus frame * step: frame 100 of
// chunk 1 begins at 10 + 1.6875 s, and a run up to the last frame ends at 589 * step = 9.939375 s,
// short of the full 10 s.
constexpr double step = 0.016875;

// Gives the kind of the DiarizerError that the callable throws. Any other exception type passes
// through to the test. If nothing is thrown, the default Case returned might happen to match what
// the caller expects, so it is ADD_FAILURE that makes that path fail.
DiarizerError::Case errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const DiarizerError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no DiarizerError";
    return DiarizerError::Case{};
}

// ---------------------------------------------------------------------------
// Scripted models. A chunk's audio says what the models answer: the sample in
// the middle of each frame's hop holds 10 x class + voice. The segmentation
// model decodes the class of every frame; the embedding model answers the
// voice of the first frame its mask keeps, as a unit print at index 8 x voice
// (voice 0: all zeros, an unusable print).
// ---------------------------------------------------------------------------

std::int64_t probe(std::int64_t frame) { return frame * hop + hop / 2; }

// Frames run from firstFrame up to but not including endFrame. The voice must be a single digit,
// because the models split 10 x class + voice with / 10 and % 10: class 2 with voice 3 is painted
// as 23. The class must be below 7, the number of scores per frame. Classes 1, 2 and 3 act as
// local speakers 0, 1 and 2 alone, and class 4 as speakers 0 and 1 together.
struct Run {
    std::int64_t firstFrame;
    std::int64_t endFrame;
    int powersetClass;
    int voice;
};

// Chunks of 160000 samples, each painted with its runs.
std::vector<float> scriptedAudio(const std::vector<std::vector<Run>>& chunks) {
    // Samples no run touches stay 0, which decodes as class 0 and voice 0: nobody speaks. Where
    // two runs of a chunk share frames, the later one overwrites the earlier.
    std::vector<float> audio(chunks.size() * window, 0.0f);
    for (std::size_t c = 0; c < chunks.size(); ++c)
        for (const auto& run : chunks[c])
            for (std::int64_t f = run.firstFrame; f < run.endFrame; ++f)
                for (std::int64_t i = f * hop; i < (f + 1) * hop; ++i)
                    audio[c * window + static_cast<std::size_t>(i)] = static_cast<float>(10 * run.powersetClass + run.voice);
    return audio;
}

// Different voices put their 1 at different indices, so their prints are orthogonal, while the
// same voice gives an identical print each time. Voice 3 sets index 24.
std::vector<float> unitPrint(int voice) {
    std::vector<float> print(256, 0.0f);
    if (voice > 0) print[static_cast<std::size_t>(8 * voice)] = 1.0f;
    return print;
}

// Both predict callbacks capture this, so the object must stay where it was built and outlive
// whatever runs its models. That is why copying is deleted and why the tests declare the fake
// before the manager, which is then destroyed first.
struct ScriptedModels {
    int segmentationRuns = 0;
    // Counted from 1, so 2 breaks the second chunk. The default of -1 can't match, as the counter
    // is already 1 at the first check.
    int failOnSegmentationRun = -1;
    std::vector<std::vector<float>> seenChunks;  // every segmentation input
    std::vector<std::vector<float>> seenMasks;   // row 0 of every embedding run
    // Off unless a test asks, since each recorded chunk is a full copy of its input samples.
    bool recordChunks = false;

    // Declared before models so that, with members destroyed in reverse order, the loaded models
    // go before the registrations they came from.
    std::optional<ml::FakeModelBackend::Registration> segmentation, embedding;

    // declaredSegments only changes the shape in the output description; predict still answers {1,
    // 589, 7}. A test can therefore declare an odd shape without touching the scores.
    ScriptedModels(const std::string& prefix, std::vector<std::int64_t> declaredSegments = {1, frames, 7}) {
        ml::FakeModel seg;
        seg.description.outputDescriptionsByName["segments"] = {"segments", ml::MLFeatureType::multiArray, false,
                                                                ml::MLMultiArrayConstraint{declaredSegments}};
        seg.predict = [this](const ml::MLFeatureProvider& input, ml::MLState*) {
            // The count goes up before the comparison, and the throw comes before the chunk is
            // recorded, so a failed run is counted but leaves nothing in seenChunks.
            if (++segmentationRuns == failOnSegmentationRun) throw ml::MLModelError(ml::MLModelError::Code::generic, "segmentation broke");
            const auto audio = *input.featureValue("audio")->multiArrayValue();
            if (recordChunks) seenChunks.emplace_back(audio.data<float>(), audio.data<float>() + audio.count());
            ml::MLMultiArray scores({1, frames, 7}, ml::MLMultiArrayDataType::float32);
            for (std::int64_t f = 0; f < frames; ++f) {
                // The cast drops any fraction before the division, so 23 gives class 2, and every
                // sample from 0 up to just under 10 gives class 0.
                const int cls = static_cast<int>(audio.value(probe(f))) / 10;
                const std::int64_t index[] = {0, f, cls};
                scores.setValue(std::span<const std::int64_t>(index), 1.0);
            }
            ml::MLDictionaryFeatureProvider out;
            out.set("segments", ml::MLFeatureValue(scores));
            return out;
        };
        ml::FakeModel emb;
        emb.predict = [this](const ml::MLFeatureProvider& input, ml::MLState*) {
            const auto wave = *input.featureValue("waveform")->multiArrayValue();
            const auto mask = *input.featureValue("mask")->multiArrayValue();
            std::vector<float> row(static_cast<std::size_t>(mask.shape()[1]));
            int voice = 0;
            for (std::int64_t f = 0; f < mask.shape()[1]; ++f) {
                const std::int64_t at[] = {0, f};
                row[static_cast<std::size_t>(f)] = static_cast<float>(mask.value(std::span<const std::int64_t>(at)));
                // A kept frame whose sample holds voice 0 doesn't end the search, so the first
                // kept frame with a nonzero voice wins. If there is none, voice stays 0 and the
                // print is all zeros.
                if (voice == 0 && row[static_cast<std::size_t>(f)] > 0) {
                    const std::int64_t sample[] = {0, probe(f)};
                    voice = static_cast<int>(wave.value(std::span<const std::int64_t>(sample))) % 10;
                }
            }
            seenMasks.push_back(row);
            // The output has three rows of 256, but only the first 256 values are filled from the
            // print.
            ml::MLMultiArray out({3, 256}, ml::MLMultiArrayDataType::float32);
            const auto print = unitPrint(voice);
            for (std::int64_t j = 0; j < 256; ++j) out.setValue(j, print[static_cast<std::size_t>(j)]);
            ml::MLDictionaryFeatureProvider result;
            result.set("embedding", ml::MLFeatureValue(out));
            return result;
        };
        segmentation.emplace(ml::FakeModelBackend::registerModel(prefix + "Segmentation.mlmodelc", std::move(seg)));
        embedding.emplace(ml::FakeModelBackend::registerModel(prefix + "Embedding.mlmodelc", std::move(emb)));
        // The 0.25 is a marker value: the rules test expects it back as modelCompilationSeconds.
        models = DiarizerModels{ml::MLModel::load(prefix + "Segmentation.mlmodelc"), ml::MLModel::load(prefix + "Embedding.mlmodelc"), 0.25};
    }
    ScriptedModels(const ScriptedModels&) = delete;

    std::optional<DiarizerModels> models;
};

// The parts of a segment that the tests compare, detached from the result so they can be kept
// after the manager is gone.
struct Seen {
    std::string speakerId;
    double start;
    double end;
};

std::vector<Seen> seen(const DiarizationResult& result) {
    std::vector<Seen> out;
    for (const auto& s : result.segments) out.push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds});
    return out;
}

// Compares in order, so the result must already be sorted as expected. A size mismatch returns
// from this helper before any indexing, but the calling test carries on.
void expectSegments(const DiarizationResult& result, const std::vector<Seen>& expected, double tolerance = 1e-5) {
    ASSERT_EQ(result.segments.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("segment " + std::to_string(i));
        EXPECT_EQ(result.segments[i].speakerId, expected[i].speakerId);
        EXPECT_NEAR(result.segments[i].startTimeSeconds, expected[i].start, tolerance);
        EXPECT_NEAR(result.segments[i].endTimeSeconds, expected[i].end, tolerance);
    }
}

// Follows two voices through three chunks, a cleanup and a second call. Ids belong to voices, not
// to local slots: voice 2 is heard first and becomes "1", voice 1 becomes "2", and both keep those
// ids in chunk 2, where their classes are swapped.
TEST(ChunkedDiarizerScripted, IdentitiesLastAcrossChunksCallsAndCleanup) {
    ScriptedModels fake("ScriptedIds");
    DiarizerManager manager;
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_TRUE(std::holds_alternative<DiarizerError::NotInitialized>(
        errorOf([&] { manager.performCompleteDiarization(std::vector<float>(100, 0.0f)); })));
    manager.initialize(*fake.models);
    EXPECT_TRUE(manager.isAvailable());

    // Voice 2 speaks first, as local speaker 1; voice 1 joins later as local speaker 0.
    const auto audio = scriptedAudio({
        {{100, 300, 2, 2}},                     // local 1 only
        {{0, 150, 1, 1}, {200, 400, 2, 2}},     // both, voice 1 first heard
        {{50, 250, 2, 1}, {300, 500, 1, 2}},    // the voices swap local slots
    });
    const auto first = manager.performCompleteDiarization(audio);
    expectSegments(first, {{"1", 100 * step, 300 * step},
                           {"2", 10 + 0.0, 10 + 150 * step},
                           {"1", 10 + 200 * step, 10 + 400 * step},
                           {"2", 20 + 50 * step, 20 + 250 * step},
                           {"1", 20 + 300 * step, 20 + 500 * step}});
    EXPECT_FALSE(first.speakerDatabase.has_value());
    EXPECT_FALSE(first.timings.has_value());
    EXPECT_FALSE(first.chunkEmbeddings.has_value());

    // A later call matches them again, and so does a manager re-initialised after cleanup.
    manager.cleanup();
    // Cleanup drops the models, so processing is refused again, but the known speakers survive it.
    // The call below relies on that: its single chunk opens with voice 2, which would be "1"
    // anyway, while the final count of 2 shows that nobody was added.
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.segmentationModel(), nullptr);
    EXPECT_TRUE(std::holds_alternative<DiarizerError::NotInitialized>(errorOf([&] { manager.performCompleteDiarization(audio); })));
    manager.initialize(*fake.models);
    // The last argument is the time at which the audio starts. It is added to each segment, so
    // frame 100 is reported at 100 + 1.6875 s.
    const auto again = manager.performCompleteDiarization(scriptedAudio({{{0, 100, 1, 2}, {100, 200, 2, 1}}}), 16000, 100.0);
    expectSegments(again, {{"1", 100.0, 100 + 100 * step}, {"2", 100 + 100 * step, 100 + 200 * step}}, 1e-4);
    EXPECT_EQ(manager.speakerManager().speakerCount(), 2u);
}

// Puts the length, activity and empty-print rules into one run of three chunks, using the default
// minimum length. 59 frames last 0.995625 s and are dropped, while 60 frames last 1.0125 s and are
// kept.
TEST(ChunkedDiarizerScripted, SegmentRulesAtTheirBoundaries) {
    ScriptedModels fake("ScriptedRules");
    DiarizerConfig config;
    // Debug mode is what makes the result carry the speaker database and the timings; the previous
    // test finds both absent with the default settings.
    config.debugMode = true;
    DiarizerManager manager(config);
    manager.initialize(*fake.models);

    const auto result = manager.performCompleteDiarization(scriptedAudio({
        {{0, 200, 1, 1}},  // voice 1 becomes known
        // 59 frames then 60 frames of voice 1: only the second is long enough.
        // Voice 2 speaks through the chunk's last frame; voice 3 only 10 frames.
        {{0, 59, 1, 1}, {100, 160, 1, 1}, {400, frames, 2, 2}, {200, 210, 3, 3}},
        // Voice 3 with a voice-0 (zero) print beside it: no id, no segment.
        {{0, 100, 1, 0}, {100, 200, 2, 3}},
    }));
    expectSegments(result, {{"1", 0.0, 200 * step},
                            {"1", 10 + 100 * step, 10 + 160 * step},
                            {"2", 10 + 400 * step, 10 + 9.939375},
                            {"3", 20 + 100 * step, 20 + 200 * step}});
    // The last run covers frames 400 to 588, so 189 frames or 3.189375 s. It is still open when
    // the chunk runs out of frames and must be closed there, not lost.
    EXPECT_FLOAT_EQ(result.segments[2].durationSeconds(), static_cast<float>(189 * step));
    // Quality: activity over the segment's frames, times min(norm / 10, 1).
    EXPECT_FLOAT_EQ(result.segments[1].qualityScore, (119.0f / 60.0f) * 0.1f);
    // The activity is summed over the whole chunk, so the dropped 59 frames count as well: 59 + 60
    // = 119, divided by the 60 frames of the segment. The print has norm 1, which gives the factor
    // 0.1 and a quality of about 0.198.
    EXPECT_EQ(result.segments[0].embedding, unitPrint(1));

    // Ten frames of voice 3 in chunk 1 made nobody; the database holds exactly three.
    ASSERT_TRUE(result.speakerDatabase.has_value());
    EXPECT_EQ(result.speakerDatabase->size(), 3u);
    ASSERT_TRUE(result.timings.has_value());
    EXPECT_EQ(result.timings->audioLoadingSeconds, 0.0);
    EXPECT_EQ(result.timings->modelCompilationSeconds, 0.25);
    EXPECT_GT(result.timings->segmentationSeconds, 0.0);
    EXPECT_NEAR(result.timings->totalInferenceSeconds,
                result.timings->segmentationSeconds + result.timings->embeddingExtractionSeconds + result.timings->speakerClusteringSeconds, 1e-12);
}

// A segment exactly as long as the minimum is kept; one a hair shorter is not.
// Voice 1 is known from chunk 0, so only the segment length decides in chunk 1.
TEST(ChunkedDiarizerScripted, MinimumSegmentLengthIsInclusive) {
    // Subtracts the two chunk 1 times in double and only then narrows to float. Computing
    // frameCount * step directly could round differently and miss the exact boundary that the
    // cases test.
    const auto length = [](std::int64_t frameCount) {
        return static_cast<float>((static_cast<double>(100 + frameCount) * step + 10.0) - (100.0 * step + 10.0));
    };
    // nextafter gives the very next float above the 60-frame length, the smallest minimum that
    // must reject it. With the minimum at 1.0, 80 frames (1.35 s) pass and 59 (0.995625 s) fail.
    const struct {
        std::int64_t frameCount;
        float minSpeechDuration;
        bool kept;
    } cases[] = {
        {60, length(60), true},
        {59, length(59), true},
        {60, std::nextafter(length(60), 2.0f), false},
        {59, length(60), false},
        {80, 1.0f, true},
        {59, 1.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.frameCount) + " frames, minimum " + std::to_string(c.minSpeechDuration));
        // Built inside the loop, so each case starts with a fresh manager and an empty set of
        // speakers, and the previous fake is destroyed before the same model names are registered
        // again.
        ScriptedModels fake("ScriptedMinimum");
        DiarizerConfig config;
        config.minSpeechDuration = c.minSpeechDuration;
        DiarizerManager manager(config);
        manager.initialize(*fake.models);
        const auto result = manager.performCompleteDiarization(scriptedAudio({{{0, 200, 1, 1}}, {{100, 100 + c.frameCount, 1, 1}}}));
        // The 200 frames of chunk 0 last 3.375 s, longer than every minimum in the table, so this
        // segment is expected in each case.
        std::vector<Seen> expected{{"1", 0.0, 200 * step}};
        if (c.kept) expected.push_back({"1", 10 + 100 * step, 10 + (100 + c.frameCount) * step});
        expectSegments(result, expected);
    }
}

// A local speaker needs more than 10 active frames in a chunk to count at all. With exactly 10
// there is no segment and no new speaker; with 11 there are both.
TEST(ChunkedDiarizerScripted, ActivityFloorIsExclusive) {
    for (const std::int64_t active : {10, 11}) {
        ScriptedModels fake("ScriptedFloor");
        DiarizerConfig config;
        // Lowered so that length can't be the reason for a rejection: 10 frames last 0.16875 s,
        // above this 0.1 s minimum.
        config.minSpeechDuration = 0.1f;
        DiarizerManager manager(config);
        manager.initialize(*fake.models);
        const auto result = manager.performCompleteDiarization(scriptedAudio({{{300, 300 + active, 1, 1}}}));
        SCOPED_TRACE(active);
        if (active == 10) {
            EXPECT_TRUE(result.segments.empty());
            EXPECT_EQ(manager.speakerManager().speakerCount(), 0u);
        } else {
            expectSegments(result, {{"1", 300 * step, (300 + active) * step}});
        }
    }
}

// Overlapped frames count towards each speaker's segments but are masked out of the prints. The
// overlap is painted with voice 1, so if the second speaker's mask kept frame 100, its print would
// come out as voice 1 and both local speakers would get the same id.
TEST(ChunkedDiarizerScripted, OverlappedFramesStayOutOfThePrintsButInTheSegments) {
    ScriptedModels fake("ScriptedOverlap");
    DiarizerManager manager;
    manager.initialize(*fake.models);
    // Voice 1 alone, then both (class 4), then voice 2 alone; a tie in start order stays in speaker order.
    const auto result = manager.performCompleteDiarization(scriptedAudio({{{0, 100, 1, 1}, {100, 180, 4, 1}, {180, 300, 2, 2},
                                                                           {400, 480, 4, 1}}}));
    // Two embedding runs, one for each local speaker that talks; the silent third one gets none.
    // Mask 0 keeps frames 0 to 99 and mask 1 keeps frames 180 to 299, so frames 400 to 479, all
    // overlap, appear in neither.
    ASSERT_EQ(fake.seenMasks.size(), 2u);
    for (std::int64_t f = 0; f < frames; ++f) {
        EXPECT_EQ(fake.seenMasks[0][static_cast<std::size_t>(f)], (f < 100) ? 1.0f : 0.0f) << f;
        EXPECT_EQ(fake.seenMasks[1][static_cast<std::size_t>(f)], (f >= 180 && f < 300) ? 1.0f : 0.0f) << f;
    }
    expectSegments(result, {{"1", 0.0, 180 * step},
                            {"2", 100 * step, 300 * step},
                            {"1", 400 * step, 480 * step},
                            {"2", 400 * step, 480 * step}});
}

// Checks which samples reach the segmentation model and what progress is reported. Chunk length
// and overlap are rounded to whole seconds, halves upwards: 10.4 acts as 10 and 10.5 as 11. The
// model input stays at 160000 samples whatever the chunk length.
TEST(ChunkedDiarizerScripted, ChunkGeometryAndProgress) {
    struct Case {
        float chunkDuration;
        float chunkOverlap;
        double totalSeconds;
        std::vector<std::int64_t> chunkStarts;  // in samples
        std::vector<double> progress;
    };
    // Starts are one stride apart, chunk length minus overlap: 10 - 2 = 8 s gives 0, 128000 and
    // 256000. Progress after each chunk is the strides done over the total, capped at 1: 8 / 20 =
    // 0.4, then 0.8, then 1.2 cut to 1.0. One more 1.0 closes every run, and for empty audio it is
    // the only report.
    const std::vector<Case> cases = {
        {10.0f, 0.0f, 25.0, {0, 160000, 320000}, {0.4, 0.8, 1.0, 1.0}},
        {10.0f, 2.0f, 20.0, {0, 128000, 256000}, {0.4, 0.8, 1.0, 1.0}},
        {10.4f, 0.0f, 20.0, {0, 160000}, {0.5, 1.0, 1.0}},
        {10.5f, 0.0f, 25.0, {0, 176000, 352000}, {0.44, 0.88, 1.0, 1.0}},
        {10.0f, 0.0f, 0.0, {}, {1.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.chunkDuration) + " / " + std::to_string(c.chunkOverlap) + " over " + std::to_string(c.totalSeconds));
        ScriptedModels fake("ScriptedGeometry");
        fake.recordChunks = true;
        DiarizerConfig config;
        config.chunkDuration = c.chunkDuration;
        config.chunkOverlap = c.chunkOverlap;
        DiarizerManager manager(config);
        manager.initialize(*fake.models);
        // Sample i holds i + 1 (below the scripted classes' range: class 0 everywhere but the probes).
        std::vector<float> audio(static_cast<std::size_t>(std::llround(c.totalSeconds * 16000)));
        // The values ramp from 0 to 0.000999 and start over every 1000 samples, so they all decode
        // as class 0 and no segment can appear.
        for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 1e-6f * static_cast<float>(i % 1000) ;
        std::vector<double> progress;
        const auto result = manager.performCompleteDiarization(audio, 16000, 0, [&](double p) { progress.push_back(p); });
        ASSERT_EQ(progress.size(), c.progress.size());
        for (std::size_t i = 0; i < progress.size(); ++i) EXPECT_NEAR(progress[i], c.progress[i], 1e-12);
        ASSERT_EQ(fake.seenChunks.size(), c.chunkStarts.size());
        for (std::size_t k = 0; k < c.chunkStarts.size(); ++k) {
            const auto& chunk = fake.seenChunks[k];
            ASSERT_EQ(chunk.size(), static_cast<std::size_t>(window));
            for (std::size_t i = 0; i < chunk.size(); ++i) {
                const auto source = static_cast<std::size_t>(c.chunkStarts[k]) + i;
                // Samples must arrive unscaled, hence the exact comparison. Past the end of the
                // audio the chunk is filled with zeros: in the first case the last chunk starts at
                // 320000 of 400000 samples, so its second half is silence.
                ASSERT_EQ(chunk[i], source < audio.size() ? audio[source] : 0.0f) << "chunk " << k << " sample " << i;
            }
        }
        EXPECT_TRUE(result.segments.empty());
    }
}

// Chunk settings are checked in the constructor, sample rates only when audio is processed.
TEST(ChunkedDiarizerScripted, BadChunkSettingsAndSampleRatesAreRefused) {
    struct Case {
        float chunkDuration;
        float chunkOverlap;
    };
    // What matters is the rounded value: an overlap of 9.5 becomes 10 and leaves no stride, and a
    // duration of 0.4 becomes 0. NaN, infinite and huge durations are refused too.
    for (const auto& c : {Case{10, 10}, Case{10, 11}, Case{10, 9.5f}, Case{0.4f, 0}, Case{10, -1}, Case{NAN, 0}, Case{INFINITY, 0},
                          Case{10, NAN}, Case{3e9f, 0}}) {
        DiarizerConfig config;
        config.chunkDuration = c.chunkDuration;
        config.chunkOverlap = c.chunkOverlap;
        EXPECT_TRUE(std::holds_alternative<DiarizerError::ProcessingFailed>(errorOf([&] { DiarizerManager{config}; })))
            << c.chunkDuration << " / " << c.chunkOverlap;
    }
    // The nearest accepted neighbours: 9.4 rounds to 9 and leaves a stride of 1 s, 0.5 rounds up
    // to 1, and -0.4 rounds to 0, which is no overlap.
    for (const auto& c : {Case{10, 9.4f}, Case{1, 0}, Case{0.5f, 0}, Case{10, -0.4f}}) {
        DiarizerConfig config;
        config.chunkDuration = c.chunkDuration;
        config.chunkOverlap = c.chunkOverlap;
        EXPECT_NO_THROW(DiarizerManager{config}) << c.chunkDuration << " / " << c.chunkOverlap;
    }
    ScriptedModels fake("ScriptedRate");
    DiarizerManager manager;
    // Without models the call would fail with NotInitialized and the sample rate check would not
    // be reached.
    manager.initialize(*fake.models);
    for (int rate : {0, -16000})
        EXPECT_TRUE(std::holds_alternative<DiarizerError::ProcessingFailed>(
            errorOf([&] { manager.performCompleteDiarization(std::vector<float>(10, 0.0f), rate); })));
}

// The second segmentation run throws, and the model's own error reaches the caller without being
// turned into a DiarizerError. Chunk 0 was finished by then, so voice 1 stays known as "1", while
// voice 2 never gets as far as a print.
TEST(ChunkedDiarizerScripted, AFailedChunkEndsTheRunButKeepsItsSpeakers) {
    ScriptedModels fake("ScriptedFailure");
    fake.failOnSegmentationRun = 2;
    DiarizerManager manager;
    manager.initialize(*fake.models);
    EXPECT_THROW(manager.performCompleteDiarization(scriptedAudio({{{0, 200, 1, 1}}, {{0, 200, 2, 2}}})), ml::MLModelError);
    EXPECT_EQ(manager.speakerManager().speakerIds(), (std::vector<std::string>{"1"}));
}

// extractSpeakerEmbedding takes one print over the whole input, with a mask of ones instead of one
// derived from speech. The mask length comes from the frame count in the segmentation model's
// declared output shape, so that declaration has to be usable.
TEST(ChunkedDiarizerScripted, WholeInputVoicePrint) {
    ScriptedModels fake("ScriptedPrint");
    DiarizerManager manager;
    EXPECT_TRUE(std::holds_alternative<DiarizerError::NotInitialized>(
        errorOf([&] { manager.extractSpeakerEmbedding(std::vector<float>(10, 0.0f)); })));
    manager.initialize(*fake.models);
    // Every frame counts: the print is the first frame's voice.
    EXPECT_EQ(manager.extractSpeakerEmbedding(scriptedAudio({{{0, frames, 1, 3}}})), unitPrint(3));
    ASSERT_EQ(fake.seenMasks.size(), 1u);
    EXPECT_EQ(fake.seenMasks[0], std::vector<float>(frames, 1.0f));

    // A declared frame count that is missing, free or absurd sizes nothing.
    for (const auto& declared : std::vector<std::vector<std::int64_t>>{{589}, {1, -1, 7}, {1, 1LL << 40, 7}}) {
        // The three shapes have no second dimension, a negative one and one of 2^40 frames. Each
        // must end in the error below instead of being used as a mask length.
        ScriptedModels odd("ScriptedPrintOdd", declared);
        DiarizerManager other;
        other.initialize(*odd.models);
        const auto error = errorOf([&] { other.extractSpeakerEmbedding(std::vector<float>(10, 0.0f)); });
        ASSERT_TRUE(std::holds_alternative<DiarizerError::ProcessingFailed>(error));
        EXPECT_EQ(std::get<DiarizerError::ProcessingFailed>(error).message, "Cannot determine segmentation frame count from model output shape");
    }
}

// ---------------------------------------------------------------------------
// Generated ONNX models on two tone speakers (chunked_diarizer_fixtures.py).
// ---------------------------------------------------------------------------

class ChunkedDiarizerTones : public ::testing::Test {
protected:
    // The models are generated and loaded once and shared by the tests of this suite, which only
    // get const access to them.
    static void SetUpTestSuite() {
        folder_ = new TempDir();
        testsupport::makeChunkedDiarizerModel(folder_->path(), "pyannote_segmentation.mlmodelc", "segmentation");
        testsupport::makeChunkedDiarizerModel(folder_->path(), "wespeaker_v2.mlmodelc", "embedding");
        models_ = new DiarizerModels(DiarizerModels::load(folder_->path() / "pyannote_segmentation.mlmodelc",
                                                          folder_->path() / "wespeaker_v2.mlmodelc"));
    }
    static void TearDownTestSuite() {
        // The models go first because they were loaded from files inside the folder.
        delete models_;
        delete folder_;
    }
    static const DiarizerModels& models() { return *models_; }

private:
    static inline TempDir* folder_ = nullptr;
    static inline DiarizerModels* models_ = nullptr;
};

// The pipeline places a frame by its first sample but the model hears its
// window's centre, 495 samples later: every edge is reported that much early.
// The 5 ms fades move each edge's half-energy point 40 samples into the turn.
constexpr double kCentreLatency = 495.0 / 16000.0;
// Together these shift a turn's start by 0.0025 - 0.0309375 s, so one at 0.5 s is expected at
// 0.4715625 s. Its end moves by -0.0025 - 0.0309375 s, so 3.0 s becomes 2.9665625 s.
constexpr double kFadeHalf = 40.0 / 16000.0;

// Turns that stay inside 10 s chunks; the 3000 Hz speaker (local speaker 1
// of the segmentation) has the first chunk to itself, so it is the first
// global speaker.
std::vector<SpeakerTurn> toneTurns(double shift = 0) {
    // No turn crosses 10, 20 or 30 s, where it would be split into two segments and break the
    // one-to-one match in expectTurns. The shortest turn lasts 1.5 s.
    std::vector<SpeakerTurn> turns = {{1, 0.5, 3.0},   {1, 4.0, 7.0},   {1, 8.0, 9.5},   {0, 10.5, 13.0}, {1, 14.0, 16.5},
                                      {0, 17.5, 19.0}, {1, 20.5, 22.0}, {0, 23.0, 26.0}, {0, 30.5, 32.5}, {1, 33.0, 34.5}};
    for (auto& t : turns) {
        t.startSeconds += shift;
        t.endSeconds += shift;
    }
    return turns;
}

// Matches segments to turns by position, so the turns must be listed in start order. ids maps each
// rendered speaker to its expected global id, and atTime is the offset given to the manager. Edges
// may be off by one frame step, as they can only fall on frame borders.
void expectTurns(const DiarizationResult& result, const std::vector<SpeakerTurn>& turns, const std::map<int, std::string>& ids,
                 double atTime = 0) {
    ASSERT_EQ(result.segments.size(), turns.size());
    for (std::size_t i = 0; i < turns.size(); ++i) {
        SCOPED_TRACE("turn " + std::to_string(i));
        const auto& segment = result.segments[i];
        EXPECT_EQ(segment.speakerId, ids.at(turns[i].speaker));
        EXPECT_LE(std::abs(segment.startTimeSeconds - (atTime + turns[i].startSeconds + kFadeHalf - kCentreLatency)), step);
        EXPECT_LE(std::abs(segment.endTimeSeconds - (atTime + turns[i].endSeconds - kFadeHalf - kCentreLatency)), step);
    }
}

TEST_F(ChunkedDiarizerTones, FindsTheTurnsWithTheSameSpeakersInEveryChunkAndCall) {
    DiarizerManager manager;
    manager.initialize(models());
    const auto turns = toneTurns();
    const auto audio = testsupport::renderTurns(turns, 35.0);
    // Speaker 1 has the first chunk to itself and becomes "1"; speaker 0 is first heard at 10.5 s
    // and becomes "2".
    const std::map<int, std::string> ids = {{1, "1"}, {0, "2"}};
    expectTurns(manager.performCompleteDiarization(audio), turns, ids);
    ASSERT_EQ(manager.speakerManager().speakerCount(), 2u);

    // Same voices later, at another time offset: matched, nobody new.
    expectTurns(manager.performCompleteDiarization(audio, 16000, 60.0), turns, ids, 60.0);
    EXPECT_EQ(manager.speakerManager().speakerCount(), 2u);

    // The whole-input print of a 500 Hz clip is the 500 Hz speaker's.
    const auto clip = testsupport::renderTurns({{0, 0.0, 3.0}}, 3.0);
    const auto print = manager.extractSpeakerEmbedding(clip);
    // Ties the whole-input print to the speakers learnt from chunks: both kinds of print must be
    // close enough to compare directly.
    const auto match = manager.speakerManager().findClosestSpeaker(print);
    EXPECT_EQ(match.speakerId, std::optional<std::string>("2"));
    EXPECT_LT(match.distance, 0.01f);
}

// Each thread has its own manager, so the loaded models are all that they share. The expected
// results come from the same function run one after the other beforehand.
TEST_F(ChunkedDiarizerTones, TwoManagersSharingTheModelsOnTwoThreadsGetTheirOwnResults) {
    const auto audioA = testsupport::renderTurns(toneTurns(), 35.0);
    std::vector<SpeakerTurn> swapped = toneTurns();
    for (auto& t : swapped) t.speaker = 1 - t.speaker;
    const auto audioB = testsupport::renderTurns(swapped, 35.0);

    const auto alone = [&](const std::vector<float>& audio) {
        DiarizerManager manager;
        manager.initialize(models());
        return seen(manager.performCompleteDiarization(audio));
    };
    const auto expectedA = alone(audioA);
    const auto expectedB = alone(audioB);

    std::vector<Seen> gotA, gotB;
    {
        // A jthread joins when it is destroyed, so both results are complete once this block
        // closes and can be read without a lock.
        std::jthread a([&] { gotA = alone(audioA); });
        std::jthread b([&] { gotB = alone(audioB); });
    }
    for (const auto& [got, expected] : {std::pair{&gotA, &expectedA}, std::pair{&gotB, &expectedB}}) {
        ASSERT_EQ(got->size(), expected->size());
        for (std::size_t i = 0; i < got->size(); ++i) {
            EXPECT_EQ((*got)[i].speakerId, (*expected)[i].speakerId);
            // Compared exactly, since running at the same time must not change a result even in
            // its last digit.
            EXPECT_EQ((*got)[i].start, (*expected)[i].start);
            EXPECT_EQ((*got)[i].end, (*expected)[i].end);
        }
    }
}

}  // namespace ChunkedDiarizerTests
