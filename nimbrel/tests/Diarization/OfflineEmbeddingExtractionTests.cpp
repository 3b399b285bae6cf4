/*
 * Drives the embedding extractor with three fake models whose outputs are simple arithmetic on
 * their inputs, so a number in a result shows which window, mask or batch it came from. A typical
 * test builds the fakes, makes an extractor with a small configuration, queues segmentation chunks
 * over stepped audio and reads the timed embeddings that come back. Two side channels complete the
 * picture: a mutex-guarded record filled by the model closures, and a captured system log whose
 * summary lines give mask, batch and reuse counts. The models must be registered before they are
 * loaded, and a log capture must exist before the step whose messages it is to hold.
 */
#include "nimbrel/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.hpp"

#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/TestHelpers.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/ML/FakeModelBackend.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace OfflineEmbeddingExtractionTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
using testsupport::errorText;
using Shape = std::vector<std::int64_t>;

// Windows of 0.1 s at 16 kHz: 1600 samples, 10 FBANK frames of one bin.
constexpr std::int64_t kWindow = 1600;
// 1600 / 160 = 10, so the last frame, t = 9, reads sample 1440 and stays inside the window.
constexpr std::int64_t kFbankFrames = 10;

// A dimension of -1 in the shape stands for a free one, as in the PLDA batch size or the edited
// `weights` input.
ml::MLFeatureDescription array(const std::string& name, Shape shape) {
    return {name, ml::MLFeatureType::multiArray, false, ml::MLMultiArrayConstraint{std::move(shape)}};
}

// What the fake models saw, shared with their closures.
struct Record {
    // Guards the counters and lastAudio, which the closures write during predictions. A test must
    // let go of it before it runs the extractor again, because the closures take the same
    // non-recursive lock.
    std::mutex mutex;
    int fbankCalls = 0;
    int embeddingCalls = 0;
    // Holds the full input of the latest FBANK call, warm-up included, so it is overwritten call
    // by call and tells about the last window alone.
    std::vector<float> lastAudio;
    // The flags are set between runs and stay set. A call that drops its output is still counted,
    // since the counter goes up before the flag is looked at.
    bool fbankDropsOutput = false;
    bool embeddingDropsOutput = false;
};

// FBANK: feature t = audio sample 160·t. Embedding: [sum of weights, first
// feature, weights...], 256 values. PldaRho: row i, column j = embedding[0] + j.
struct FakeModels {
    // Shared ownership lets the registered closures hold the record themselves, independently of
    // this struct's own lifetime.
    std::shared_ptr<Record> record = std::make_shared<Record>();
    // Declared ahead of the models, so on destruction the loaded models go first and their
    // registrations after them.
    std::vector<ml::FakeModelBackend::Registration> registrations;
    // Optional because they can be filled only in the constructor body, once the fakes are
    // registered under their names.
    std::optional<ml::MLModel> fbank, embedding, plda;

    // The default of 10 weight frames equals the length of the usual test masks, which then reach
    // the model without resampling. `edit` can alter or remove declared features to imitate an
    // unsuitable model.
    explicit FakeModels(std::int64_t weightFrames = 10, std::function<void(ml::MLModelDescription&, ml::MLModelDescription&)> edit = {}) {
        ml::FakeModel fb;
        fb.description.inputDescriptionsByName["audio"] = array("audio", {1, 1, kWindow});
        fb.description.outputDescriptionsByName["fbank_features"] = array("fbank_features", {1, 1, 1, kFbankFrames});
        fb.predict = [r = record](const ml::MLFeatureProvider& input, ml::MLState*) {
            const auto audio = *input.featureValue("audio")->multiArrayValue();
            ml::MLMultiArray out({1, 1, 1, kFbankFrames}, ml::MLMultiArrayDataType::float32);
            for (std::int64_t t = 0; t < kFbankFrames; ++t) out.setValue(t, audio.value(160 * t));
            std::lock_guard lock(r->mutex);
            ++r->fbankCalls;
            // Copies all 1600 samples, not just the ten that become features, so tests can check
            // padding and tiling sample by sample.
            r->lastAudio.assign(audio.data<float>(), audio.data<float>() + audio.count());
            ml::MLDictionaryFeatureProvider result;
            if (!r->fbankDropsOutput) result.set("fbank_features", ml::MLFeatureValue(out));
            return result;
        };
        ml::FakeModel em;
        em.description.inputDescriptionsByName["fbank_features"] = array("fbank_features", {1, 1, 1, kFbankFrames});
        em.description.inputDescriptionsByName["weights"] = array("weights", {1, weightFrames});
        em.description.outputDescriptionsByName["embedding"] = array("embedding", {1, 256});
        // With stepped audio and the mask 1,1,1,1,1,0,0,0,0,0 in window 2, slot 0 is 5, slot 1 is
        // 3 and slots 2 to 6 are 1. Slot 0 thus identifies the mask and slot 1 the window.
        em.predict = [r = record](const ml::MLFeatureProvider& input, ml::MLState*) {
            const auto features = *input.featureValue("fbank_features")->multiArrayValue();
            const auto weights = *input.featureValue("weights")->multiArrayValue();
            ml::MLMultiArray out({1, 256}, ml::MLMultiArrayDataType::float32);
            double sum = 0;
            for (std::int64_t i = 0; i < weights.count(); ++i) {
                sum += weights.value(i);
                // The bound keeps the write inside the 256 values; weights from index 254 on would
                // count in the sum but not be echoed.
                if (i + 2 < 256) out.setValue(i + 2, weights.value(i));
            }
            out.setValue(0, sum);
            // Takes whatever features the extractor passes on, so any normalisation it applied
            // between the two models shows up here.
            out.setValue(1, features.value(0));
            std::lock_guard lock(r->mutex);
            ++r->embeddingCalls;
            ml::MLDictionaryFeatureProvider result;
            if (!r->embeddingDropsOutput) result.set("embedding", ml::MLFeatureValue(out));
            return result;
        };
        ml::FakeModel pl;
        pl.description.inputDescriptionsByName["embeddings"] = array("embeddings", {-1, 256});
        // Keeps no count of its own; tests read the number of PLDA batches from the timing line in
        // the log.
        pl.predict = [](const ml::MLFeatureProvider& input, ml::MLState*) {
            const auto in = *input.featureValue("embeddings")->multiArrayValue();
            // The row count comes from the input, so full and partly filled batches both work.
            // Value i * 256 is the first element of row i, the sum of that embedding's weights.
            const std::int64_t n = in.shape()[0];
            ml::MLMultiArray out({n, 128}, ml::MLMultiArrayDataType::float32);
            for (std::int64_t i = 0; i < n; ++i)
                for (std::int64_t j = 0; j < 128; ++j) out.setValue(i * 128 + j, in.value(i * 256) + static_cast<double>(j));
            ml::MLDictionaryFeatureProvider result;
            result.set("rho", ml::MLFeatureValue(out));
            return result;
        };
        // Must come before the registrations, which move the descriptions away. The check is
        // needed because calling an empty std::function throws.
        if (edit) edit(fb.description, em.description);
        registrations.push_back(ml::FakeModelBackend::registerModel("OeFbank.mlmodelc", std::move(fb)));
        registrations.push_back(ml::FakeModelBackend::registerModel("OeEmbedding.mlmodelc", std::move(em)));
        registrations.push_back(ml::FakeModelBackend::registerModel("OePlda.mlmodelc", std::move(pl)));
        // Loading goes by name, so it has to follow the three registrations above.
        fbank.emplace(ml::MLModel::load("OeFbank.mlmodelc"));
        embedding.emplace(ml::MLModel::load("OeEmbedding.mlmodelc"));
        plda.emplace(ml::MLModel::load("OePlda.mlmodelc"));
    }

    // Each call builds a new extractor over the same loaded models, so all extractors of one
    // fixture add to the same record. Construction throws if a needed feature is absent from the
    // descriptions.
    OfflineEmbeddingExtractor extractor(const OfflineDiarizerConfig& config) const {
        return OfflineEmbeddingExtractor(*fbank, *embedding, PLDATransform(*plda, {}), config);
    }
    // The count runs on across extractors and runs; tests take it before and after and compare the
    // difference.
    int embeddingCalls() const {
        std::lock_guard lock(record->mutex);
        return record->embeddingCalls;
    }
};

// The defaults switch off the minimum duration and embedding reuse, so a test turns on just the
// rule it is about. The 0.1 s window has to agree with kWindow: 0.1 × 16000 = 1600 samples.
OfflineDiarizerConfig smallConfig(std::int64_t batchSize = 32, bool excludeOverlap = true, double minSegment = 0.0,
                                  OfflineDiarizerConfig::EmbeddingSkipStrategy skip = OfflineDiarizerConfig::NoSkip{}) {
    OfflineDiarizerConfig config;
    config.segmentation.windowDurationSeconds = 0.1;
    config.embedding.batchSize = batchSize;
    config.embedding.excludeOverlap = excludeOverlap;
    config.embedding.minSegmentDurationSeconds = minSegment;
    config.embedding.skipStrategy = skip;
    return config;
}

// Window k of the recording holds the value k + 1 in every sample.
std::vector<float> steppedAudio(std::int64_t windows) {
    std::vector<float> audio(static_cast<std::size_t>(windows * kWindow));
    // Integer division makes the steps: sample 1599 gives 1 and sample 1600 gives 2. Starting at 1
    // leaves 0 free to be recognised as padding.
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>(i / kWindow + 1);
    return audio;
}

// Weights are rows of frames with one column per speaker. A negative offset asks for the regular
// position, so index 3 gives 0.3 s, while an explicit 0 is kept as 0.
SegmentationChunk chunk(std::int64_t index, std::vector<std::vector<float>> weights, double offset = -1) {
    SegmentationChunk c;
    c.chunkIndex = index;
    c.chunkOffsetSeconds = offset < 0 ? 0.1 * static_cast<double>(index) : offset;
    c.frameDuration = 0.01;
    c.speakerWeights = std::move(weights);
    return c;
}

// Frames of one speaker column: 1 where `active[f]` is set.
std::vector<std::vector<float>> columns(const std::vector<std::vector<float>>& perSpeaker) {
    // Transposes one list per speaker into one row per frame. There must be at least one speaker,
    // and the first one's length sets the number of rows, so the others must be at least as long.
    std::vector<std::vector<float>> rows(perSpeaker.front().size(), std::vector<float>(perSpeaker.size()));
    for (std::size_t s = 0; s < perSpeaker.size(); ++s)
        for (std::size_t f = 0; f < rows.size(); ++f) rows[f][s] = perSpeaker[s][f];
    return rows;
}

// Queues every chunk and closes the stream before extraction starts, so the extractor meets the
// end of the stream on this one thread instead of needing a second one to feed it. The default
// stop token has no stop source and cannot cancel.
std::vector<TimedEmbedding> run(const OfflineEmbeddingExtractor& extractor, const std::vector<float>& audio,
                                std::vector<SegmentationChunk> chunks, std::stop_token stop = {}) {
    SegmentationChunkStream stream;
    for (auto& c : chunks) stream.yield(std::move(c));
    stream.finish();
    const ArrayAudioSampleSource source(audio);
    return extractor.extractEmbeddings(source, stream, stop);
}

// Installs a fresh log for its lifetime and afterwards sets the system log to null rather than to
// the previous one. A second capture made in the same scope takes over the messages from that
// point.
struct LogCapture {
    std::shared_ptr<testsupport::CapturedLog> log = std::make_shared<testsupport::CapturedLog>();
    LogCapture() { AppLogger::setSystemLog(log); }
    ~LogCapture() { AppLogger::setSystemLog(nullptr); }
};

TEST(OfflineEmbeddingExtraction, ConstructionDerivesShapesAndLogsThem) {
    LogCapture capture;
    FakeModels models(10, [](ml::MLModelDescription&, ml::MLModelDescription& em) {
        em.inputDescriptionsByName["weights"] = array("weights", {1, -1});
    });
    // Asks for more than the models' limit on purpose: 50 is held down to 32, and the 0 tried
    // further below is raised to 1.
    const auto extractor = models.extractor(smallConfig(50));
    EXPECT_EQ(extractor.fbankInputShape(), (Shape{1, 1, kWindow}));
    EXPECT_EQ(extractor.audioSampleCount(), kWindow);
    // [1, -1]: the second-to-last dimension is the count; the free one is filled with it.
    EXPECT_EQ(extractor.weightFrameCount(), 1);
    EXPECT_EQ(extractor.weightInputShape(), (Shape{1, 1}));
    EXPECT_EQ(extractor.modelBatchLimit(), 32);
    EXPECT_EQ(models.extractor(smallConfig(0)).modelBatchLimit(), 1);
    // The logged weight shape is the resolved 1×1, not the declared 1×-1, and the requested batch
    // size appears after clamping.
    EXPECT_TRUE(capture.log->has("Offline embedding configured with FBANK input audio[1\u00D71\u00D71600] \u2192 fbank_features; "
                                 "embedding consumes fbank_features + weights[1\u00D71] (frames=1), maxBatch=32, output=embedding"));
}

TEST(OfflineEmbeddingExtraction, RefusesModelsLackingAFeature) {
    using Edit = std::function<void(ml::MLModelDescription&, ml::MLModelDescription&)>;
    // The cases break a feature in three ways: no shape constraint, a wrong type, or no entry at
    // all. All three must be reported as a missing feature.
    const std::vector<std::pair<Edit, std::string>> cases{
        {[](auto& fb, auto&) { fb.inputDescriptionsByName["audio"].multiArrayConstraint.reset(); },
         "FBANK model is missing `audio` multiarray input; required for offline pipeline"},
        {[](auto& fb, auto&) { fb.outputDescriptionsByName["fbank_features"].type = ml::MLFeatureType::dictionary; },
         "FBANK model missing `fbank_features` multiarray output"},
        {[](auto&, auto& em) { em.inputDescriptionsByName.erase("fbank_features"); },
         "Embedding model missing `fbank_features` multiarray input"},
        {[](auto&, auto& em) { em.inputDescriptionsByName.erase("weights"); }, "Embedding model missing `weights` multiarray input"},
        {[](auto&, auto& em) { em.outputDescriptionsByName.erase("embedding"); },
         "Embedding model missing `embedding` multiarray output"},
    };
    for (const auto& [edit, message] : cases) {
        // A new capture per case, so a message logged by an earlier case cannot satisfy a later
        // one.
        LogCapture capture;
        FakeModels models(10, edit);
        // The thrown text carries the prefix, while the log is searched for the bare message.
        // Loading the edited models succeeds; the refusal comes from constructing the extractor.
        EXPECT_EQ(errorText([&] { (void)models.extractor(smallConfig()); }), "Processing failed: " + message);
        EXPECT_TRUE(capture.log->has(message)) << message;
    }
}

TEST(OfflineEmbeddingExtraction, MaskRulesDecideWhichSpeakersYieldEmbeddings) {
    // 10 frames of 10 ms, so 0.2 F = 2. Speaker columns per case; minSegment 0.065 s gives minActive 7.
    const std::vector<float> zeros(10, 0), half{1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, tiny{1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // One window's speaker activity, the rule switch it runs under, and what must come out of it.
    struct Case {
        const char* name;
        bool excludeOverlap;
        std::vector<std::vector<float>> speakers;
        // Speaker indices expected in the results, in order. A speaker left out here is counted
        // under emptyMasks in the summary.
        std::vector<std::int64_t> kept;
        std::vector<float> firstMask;  // frameWeights of the first result
        std::string summary;
    };
    // In the first three cases the surviving speaker has 5 active frames at most, below the 7
    // wanted, so the full mask is used and counted as a fallback, even with overlap exclusion off.
    // In the last, overlap covers frames 7 to 9, and speaker 0 keeps exactly 7 clean frames, which
    // is enough. Its partner has none left and is dropped, despite 3 active frames.
    const std::vector<Case> cases{
        {"silent speaker", true, {half, zeros}, {0}, {1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
         "Embedding masks generated: 1 (meanActiveFrames=5.00, fallbackMasks=1, emptyMasks=1)"},
        {"below 0.2 F", false, {tiny, half}, {1}, half,
         "Embedding masks generated: 1 (meanActiveFrames=5.00, fallbackMasks=1, emptyMasks=1)"},
        // Overlap frames 0..2: speaker 0 keeps 2 clean frames, enough (0.2 F) but below minActive: full mask.
        {"fallback to the full mask", true, {{1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0, 0, 0, 0, 0}}, {0}, half,
         "Embedding masks generated: 1 (meanActiveFrames=5.00, fallbackMasks=1, emptyMasks=1)"},
        {"heard only in overlap", true, {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 1, 1, 1}}, {0},
         {1, 1, 1, 1, 1, 1, 1, 0, 0, 0}, "Embedding masks generated: 1 (meanActiveFrames=7.00, fallbackMasks=0, emptyMasks=1)"},
    };
    for (const auto& c : cases) {
        LogCapture capture;
        FakeModels models;
        const auto extractor = models.extractor(smallConfig(32, c.excludeOverlap, 0.065));
        const auto results = run(extractor, steppedAudio(1), {chunk(0, columns(c.speakers))});
        // Stops the test on a mismatch, which also protects results[0] below, as each case keeps
        // one speaker.
        ASSERT_EQ(results.size(), c.kept.size()) << c.name;
        for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i].speakerIndex, c.kept[i]) << c.name;
        EXPECT_EQ(results[0].frameWeights, c.firstMask) << c.name;
        EXPECT_EQ(capture.log->find("Embedding masks generated"), c.summary) << c.name;
    }
}

TEST(OfflineEmbeddingExtraction, CleanMaskAboveMinActiveDropsOverlapFrames) {
    LogCapture capture;
    FakeModels models;
    // 0.025 s is 2.5 frames of 10 ms, which counts as 3. The speakers share frame 4 alone, so each
    // keeps 4 clean frames and needs no fallback.
    const auto extractor = models.extractor(smallConfig(32, true, 0.025));  // minActive 3
    const std::vector<float> a{1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, b{0, 0, 0, 0, 1, 1, 1, 1, 1, 0};
    const auto results = run(extractor, steppedAudio(1), {chunk(0, columns({a, b}))});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].frameWeights, (std::vector<float>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(results[1].frameWeights, (std::vector<float>{0, 0, 0, 0, 0, 1, 1, 1, 1, 0}));
    // Times: offset + frame × 10 ms, end one frame after the last active one.
    EXPECT_DOUBLE_EQ(results[1].startTime, 0.05);
    EXPECT_DOUBLE_EQ(results[1].endTime, 0.09);
    EXPECT_EQ(results[1].startFrame, 5);
    // The end frame is inclusive, unlike the end time: frame 8 is the last active one, and 9 × 10
    // ms gives 0.09 s.
    EXPECT_EQ(results[1].endFrame, 8);
    // Equal frame counts: the mask reaches the model unchanged.
    EXPECT_EQ(results[1].embedding256[0], 4.0f);
    // Weights start at slot 2, so slot 7 is the weight of frame 5, the first clean frame of the
    // second speaker.
    EXPECT_EQ(results[1].embedding256[7], 1.0f);
    // The projected value is the weight sum, 4, plus the column number, 5.
    EXPECT_EQ(results[1].rho128[5], 4.0 + 5);
    EXPECT_EQ(capture.log->find("Embedding masks generated"),
              "Embedding masks generated: 2 (meanActiveFrames=4.00, fallbackMasks=0, emptyMasks=0)");
}

TEST(OfflineEmbeddingExtraction, ResamplesMasksToTheWeightLength) {
    FakeModels models(4);
    const auto extractor = models.extractor(smallConfig(32, false, 0.0));
    // Two chunks for the same window, with 2 and 4 mask frames, meet a model that wants 4 weights.
    // Each yields its own result.
    const auto results = run(extractor, steppedAudio(1), {chunk(0, {{0}, {1}}), chunk(0, {{0}, {1}, {1}, {0}})});
    ASSERT_EQ(results.size(), 2u);
    // The values match linear interpolation between frame centres, held at the ends. Output i of 4
    // falls at (i + 0.5) × 2 / 4 − 0.5, that is −0.25, 0.25, 0.75 and 1.25, giving 0, 0.25, 0.75
    // and 1.
    EXPECT_EQ(std::vector<float>(results[0].embedding256.begin() + 2, results[0].embedding256.begin() + 6),
              (std::vector<float>{0, 0.25f, 0.75f, 1}));
    EXPECT_EQ(results[0].frameWeights, (std::vector<float>{0, 1}));  // segmentation resolution, not resampled
    FakeModels twoWeights(2);
    // Going down from 4 frames to 2, the centres fall at 0.5 and 2.5, halfway between a 0 and a 1
    // each time, hence 0.5 twice.
    const auto results2 = run(twoWeights.extractor(smallConfig(32, false, 0.0)), steppedAudio(1), {chunk(0, {{0}, {1}, {1}, {0}})});
    ASSERT_EQ(results2.size(), 1u);
    EXPECT_EQ(std::vector<float>(results2[0].embedding256.begin() + 2, results2[0].embedding256.begin() + 4),
              (std::vector<float>{0.5f, 0.5f}));
}

TEST(OfflineEmbeddingExtraction, BatchesFbankAndPldaAndKeepsWindowOrder) {
    LogCapture capture;
    FakeModels models;
    const auto extractor = models.extractor(smallConfig(32, false, 0.0));
    std::vector<SegmentationChunk> chunks;
    const std::vector<float> on(10, 1);
    // 33 windows are one more than a batch of 32, so both FBANK and PLDA need a second batch
    // holding a single item.
    for (std::int64_t k = 0; k < 33; ++k) chunks.push_back(chunk(k, columns({on})));
    const auto results = run(extractor, steppedAudio(33), std::move(chunks));
    ASSERT_EQ(results.size(), 33u);
    for (std::size_t k = 0; k < 33; ++k) {
        EXPECT_EQ(results[k].chunkIndex, static_cast<std::int64_t>(k));
        EXPECT_EQ(results[k].embedding256[1], static_cast<float>(k + 1));  // its own window's audio
        EXPECT_EQ(results[k].rho128[0], 10.0);
    }
    const auto timing = capture.log->find("Embedding timings: ");
    EXPECT_NE(timing.find("batches(fbank=2, plda=2)"), std::string::npos) << timing;
    // The skipped part is expected in the timing line just when a reuse strategy is set.
    EXPECT_EQ(timing.find("skipped="), std::string::npos);

    // A PLDA batch fills in the middle of a window: with batches of 2, three
    // speakers of one window still come out in speaker order.
    LogCapture capture2;
    // Built after the second capture, so its timing line is kept apart from the first run's. One
    // window takes one FBANK batch, while three embeddings make PLDA batches of 2 and 1.
    const auto small = models.extractor(smallConfig(2, false, 0.0));
    const auto three = run(small, steppedAudio(1), {chunk(0, columns({on, on, on}))});
    ASSERT_EQ(three.size(), 3u);
    for (std::size_t s = 0; s < 3; ++s) EXPECT_EQ(three[s].speakerIndex, static_cast<std::int64_t>(s));
    EXPECT_NE(capture2.log->find("Embedding timings: ").find("batches(fbank=1, plda=2)"), std::string::npos);
}

TEST(OfflineEmbeddingExtraction, MaskSimilarityReusesWithinOneFbankBatchOnly) {
    LogCapture capture;
    FakeModels models;
    // The two masks have no frame in common, so their cosine is 0, which just meets a threshold of
    // 0. Batches of 2 put windows 0 and 1 together and leave window 2 to the next batch.
    const auto extractor = models.extractor(smallConfig(2, false, 0.0, OfflineDiarizerConfig::MaskSimilarity{0}));
    const std::vector<float> a{1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, b{0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
    // Read after construction, yet the difference below still includes a warm-up call, so the
    // warm-up belongs to the run.
    const int before = models.embeddingCalls();
    const auto results = run(extractor, steppedAudio(3), {chunk(0, columns({a})), chunk(1, columns({b})), chunk(2, columns({b}))});
    ASSERT_EQ(results.size(), 3u);
    // Warm-up + window 0 + window 2 (new batch); window 1 reuses window 0's embedding despite an orthogonal mask.
    EXPECT_EQ(models.embeddingCalls() - before, 3);
    EXPECT_EQ(results[1].embedding256, results[0].embedding256);
    // Reuse covers the embedding alone; the window keeps its own mask.
    EXPECT_EQ(results[1].frameWeights, b);
    // Window 2 has the same mask as window 1 but is computed afresh, and the 3 shows that its own
    // audio was used.
    EXPECT_EQ(results[2].embedding256[1], 3.0f);
    EXPECT_NE(capture.log->find("Embedding timings: ").find(", skipped=1/3"), std::string::npos);

    // A threshold above the masks' cosine computes every embedding.
    FakeModels strict;
    const auto noReuse = strict.extractor(smallConfig(2, false, 0.0, OfflineDiarizerConfig::MaskSimilarity{0.5f}));
    const int strictBefore = strict.embeddingCalls();
    (void)run(noReuse, steppedAudio(2), {chunk(0, columns({a})), chunk(1, columns({b}))});
    EXPECT_EQ(strict.embeddingCalls() - strictBefore, 3);
}

TEST(OfflineEmbeddingExtraction, WindowPlacementOffsetsAndTheEndOfTheAudio) {
    FakeModels models;
    const auto extractor = models.extractor(smallConfig(32, false, 0.0));
    const std::vector<float> on(10, 1);
    auto nan = chunk(3, columns({on}), 0);
    // An offset that is not a number falls back to index × window length, here 3 × 0.1 s, where
    // the samples hold 4.
    nan.chunkOffsetSeconds = std::numeric_limits<double>::quiet_NaN();
    auto noRows = chunk(1, {});
    auto pastEnd = chunk(5, columns({on}));  // starts at sample 8000 = the end
    auto tail = chunk(4, columns({on}), 0.45);  // half a window of audio, then zeros
    // The chunk without rows and the one starting at the end of the audio are passed over without
    // an error, and the other two keep their order.
    const auto results = run(extractor, steppedAudio(5), {nan, noRows, pastEnd, tail});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_DOUBLE_EQ(results[0].startTime, 0.3);
    EXPECT_EQ(results[0].embedding256[1], 4.0f);
    EXPECT_DOUBLE_EQ(results[1].startTime, 0.45);
    // Voiced frames hold 5, silent tail frames 0: the first feature is 5 minus the voiced mean.
    EXPECT_EQ(results[1].embedding256[1], 0.0f);
    std::lock_guard lock(models.record->mutex);
    // The tail starts at sample 7200 of 8000, so 800 real samples fill positions 0 to 799 and
    // padding begins at 800.
    EXPECT_EQ(models.record->lastAudio[799], 5.0f);
    EXPECT_EQ(models.record->lastAudio[800], 0.0f);
}

TEST(OfflineEmbeddingExtraction, FailuresEndTheRun) {
    FakeModels models;
    const auto extractor = models.extractor(smallConfig());
    const std::vector<float> on(10, 1);
    {
        SegmentationChunkStream stream;
        stream.yield(chunk(0, columns({on})));
        // The good chunk queued before the error does not rescue the run: the caller gets the
        // stream's exception with its text unchanged, without the processing prefix.
        stream.finish(std::make_exception_ptr(std::runtime_error("segmentation broke")));
        const ArrayAudioSampleSource source(steppedAudio(1));
        EXPECT_EQ(errorText([&] { (void)extractor.extractEmbeddings(source, stream); }), "segmentation broke");
    }
    {
        std::stop_source stop;
        // Requested before the run begins, so cancellation must win even though a valid chunk is
        // waiting.
        stop.request_stop();
        EXPECT_THROW((void)run(extractor, steppedAudio(1), {chunk(0, columns({on}))}, stop.get_token()),
                     orvanta::platform::CancellationError);
    }
    models.record->embeddingDropsOutput = true;
    EXPECT_EQ(errorText([&] { (void)run(extractor, steppedAudio(1), {chunk(0, columns({on}))}); }),
              "Processing failed: Embedding model missing embedding output");
    // The embedding flag is still set, but FBANK runs first and its error is the one reported.
    models.record->fbankDropsOutput = true;
    LogCapture capture;
    EXPECT_EQ(errorText([&] { (void)run(extractor, steppedAudio(1), {chunk(0, columns({on}))}); }),
              "Processing failed: FBANK model missing fbank_features output at batch index 0");
    // The warm-up failed the same way and was only logged.
    EXPECT_EQ(capture.log->find("Embedding warmup skipped"),
              "Embedding warmup skipped due to error: Processing failed: FBANK model missing fbank_features output at batch index 0");
}

TEST(OfflineEmbeddingExtraction, EmptyStreamLogsNoMasksAndNoTiming) {
    LogCapture capture;
    FakeModels models;
    EXPECT_TRUE(run(models.extractor(smallConfig()), steppedAudio(1), {}).empty());
    // No chunks at all is not an error: the result is empty and the log says so.
    EXPECT_TRUE(capture.log->has("Embedding extractor produced no valid speaker masks"));
    EXPECT_EQ(capture.log->count("Embedding timings: "), 0u);
}

TEST(OfflineEmbeddingExtraction, FinishedSegmentationAndInMemoryAudio) {
    FakeModels models;
    const auto extractor = models.extractor(smallConfig(32, false, 0.0));
    SegmentationOutput output;
    const std::vector<float> on(10, 1);
    // The outer list is by window. The empty middle entry gives no result, yet window 2 keeps its
    // own number instead of being counted as the second.
    output.speakerWeights = {columns({on}), {}, columns({on})};
    output.numChunks = 3;
    output.chunkOffsets = {0.0, 0.1};  // window 2 falls back to 2 × 0.1 s
    output.frameDuration = 0.01;
    const auto results = extractor.extractEmbeddings(steppedAudio(3), output);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].chunkIndex, 2);
    EXPECT_EQ(results[1].embedding256[1], 3.0f);
}

TEST(OfflineEmbeddingExtraction, EmbedSpanTilesTheSpanWithWholeWeights) {
    FakeModels models;
    const auto extractor = models.extractor(smallConfig());
    std::vector<float> audio(4000);
    // Each sample holds its own index, so a value seen by the model names the position it was read
    // from.
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<float>(i);
    const ArrayAudioSampleSource source(audio);
    // 0.025 s from 0.1 s: samples 1600..1999, tiled 4 times.
    const auto embedding = extractor.embedSpan(source, 0.1, 0.125);
    ASSERT_EQ(embedding.size(), 256u);
    EXPECT_EQ(embedding[0], 10.0f);  // ten weights of 1
    {
        // The inner scope frees the lock before the next embedSpan, whose FBANK call needs it.
        std::lock_guard lock(models.record->mutex);
        const auto& seen = models.record->lastAudio;
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(kWindow));
        for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], static_cast<float>(1600 + i % 400)) << i;
    }
    // Longer than a window: only its first window's worth.
    (void)extractor.embedSpan(source, 0.0, 0.2);
    {
        std::lock_guard lock(models.record->mutex);
        EXPECT_EQ(models.record->lastAudio[1599], 1599.0f);
    }
    // A reversed span, one starting beyond the 0.25 s of audio and one with a NaN start all end in
    // the same error, which prints the bounds as given. The odd `nans` below is NaN followed by
    // the unit s.
    EXPECT_EQ(errorText([&] { (void)extractor.embedSpan(source, 2.0, 1.0); }), "Processing failed: embedSpan: empty span [2.0s, 1.0s)");
    EXPECT_EQ(errorText([&] { (void)extractor.embedSpan(source, 0.3, 0.35); }),
              "Processing failed: embedSpan: empty span [0.3s, 0.35s)");
    EXPECT_EQ(errorText([&] { (void)extractor.embedSpan(source, std::nan(""), 0.1); }),
              "Processing failed: embedSpan: empty span [nans, 0.1s)");
}

}  // namespace OfflineEmbeddingExtractionTests
