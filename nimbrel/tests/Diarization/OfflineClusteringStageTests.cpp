/*
 * Runs the clustering step of the offline diarizer on hand-built segmentation and embeddings, with
 * fake models in place of real ones. The helpers lay out silent windows, then place embeddings
 * that mark their own active frames in them, and the fixture hands out an initialized manager and
 * a captured log. Tests call cluster() on this data and read segments, speaker ids, timings, log
 * lines and the exported file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/OfflineDiarizerFakes.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace OfflineClusteringStageTests {

using namespace nimbrel;
namespace fs = std::filesystem;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Windows of 10 frames of 1 s, three local speakers, all silent; the
// embeddings' masks are set per test.
SegmentationOutput silentWindows(int count) {
    SegmentationOutput out;
    out.numChunks = count;
    out.numFrames = 10;
    out.numSpeakers = 3;
    out.frameDuration = 1.0;
    for (int w = 0; w < count; ++w) {
        // Windows lie end to end, so no second is covered twice and a segment's time is simply 10
        // * window + frame.
        out.chunkOffsets.push_back(10.0 * w);
        out.speakerWeights.push_back(std::vector<std::vector<float>>(10, std::vector<float>(3, 0.0f)));
        out.logProbs.push_back(std::vector<std::vector<float>>(10, std::vector<float>(7, 0.0f)));
    }
    return out;
}

// An embedding near the axis `voice` (a small tilt keeps embeddings of one
// voice distinct), active over frames [from, to) of its window.
TimedEmbedding embedding(SegmentationOutput& segmentation, int chunk, int speaker, int voice, int from, int to,
                         float tilt = 0.05f) {
    // Besides building the embedding, this function writes its activity into the segmentation
    // passed in, so that the two inputs of the clustering agree.
    TimedEmbedding e;
    e.chunkIndex = chunk;
    e.speakerIndex = speaker;
    e.startFrame = from;
    // endFrame is inclusive, while to and endTime are exclusive: frames [1, 9) of window 1 give
    // endFrame 8, startTime 11 and endTime 19.
    e.endFrame = to - 1;
    e.frameWeights.assign(10, 0.0f);
    for (int f = from; f < to; ++f) {
        e.frameWeights[static_cast<std::size_t>(f)] = 1.0f;
        segmentation.speakerWeights[static_cast<std::size_t>(chunk)][static_cast<std::size_t>(f)][static_cast<std::size_t>(speaker)] = 1.0f;
    }
    e.startTime = 10.0 * chunk + from;
    e.endTime = 10.0 * chunk + to;
    e.embedding256.assign(256, 0.0f);
    e.embedding256[static_cast<std::size_t>(voice)] = 1.0f;
    // The tilt grows with the window, 0.05 in window 0 and 0.15 in window 2. It sits 10 places
    // after the voice's axis, so two voices exactly 10 apart would get mixed up.
    e.embedding256[static_cast<std::size_t>(voice + 10)] = tilt * static_cast<float>(chunk + 1);
    // A scaled copy of the first 128 values, so voice + 10 has to stay below 128 to appear in it.
    // Later changes to embedding256 don't reach this copy.
    for (int d = 0; d < 128; ++d)
        e.rho128.push_back(testsupport::OfflineFakeModels::rhoScale * e.embedding256[static_cast<std::size_t>(d)]);
    return e;
}

class ClusteringStage : public ::testing::Test {
protected:
    // cluster() needs initialize() first, so tests get a manager that has been through it. Each
    // call makes a new one, but the log and the fakes stay the same.
    std::unique_ptr<OfflineDiarizerManager> manager(OfflineDiarizerConfig config = {}) {
        auto made = std::make_unique<OfflineDiarizerManager>(std::move(config));
        made->initialize(fakes.models());
        return made;
    }
    // Voice 1 in windows 0 and 2, voice 2 in window 1, plus voice 2 as the
    // second local speaker of window 2.
    PreparedDiarization twoVoices() {
        PreparedDiarization prepared;
        prepared.segmentation = silentWindows(3);
        auto& s = prepared.segmentation;
        // Local speaker 0 is voice 1 in windows 0 and 2 but voice 2 in window 1, so the local
        // index can't serve to link speakers across windows.
        prepared.timedEmbeddings = {embedding(s, 0, 0, 1, 0, 8), embedding(s, 1, 0, 2, 1, 9),
                                    embedding(s, 2, 0, 1, 0, 4), embedding(s, 2, 1, 2, 5, 10)};
        prepared.segmentationSeconds = 2;
        prepared.embeddingExtractionSeconds = 3;
        prepared.prepareWallSeconds = 3.5;
        return prepared;
    }

    testsupport::LogCapture capture;
    // Refers to a member of capture, which therefore has to be declared first.
    const std::shared_ptr<testsupport::CapturedLog>& log = capture.log;
    testsupport::OfflineFakeModels fakes;
};

TEST_F(ClusteringStage, LinksLocalSpeakersAcrossWindows) {
    OfflineDiarizerConfig config;
    config.exposeChunkEmbeddings = true;
    config.postProcessing.exclusiveSegments = false;
    const auto result = manager(config)->cluster(twoVoices());

    ASSERT_TRUE(result.chunkEmbeddings);
    std::vector<std::string> ids;
    // The list follows the order of timedEmbeddings, so entries 0 and 2 are voice 1. Which voice
    // becomes S1 is left open, hence the ids are compared with one another.
    for (const auto& c : *result.chunkEmbeddings) ids.push_back(c.speakerId);
    EXPECT_EQ(ids[0], ids[2]);
    EXPECT_EQ(ids[1], ids[3]);
    EXPECT_NE(ids[0], ids[1]);
    for (const auto& id : ids) EXPECT_TRUE(id == "S1" || id == "S2") << id;

    // Speech of one voice: 0-8 s and 20-24 s; of the other: 11-19 s, 25-30 s.
    ASSERT_EQ(result.segments.size(), 4u);
    const float expected[4][2] = {{0, 8}, {11, 19}, {20, 24}, {25, 30}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(result.segments[i].startTimeSeconds, expected[i][0]) << i;
        EXPECT_FLOAT_EQ(result.segments[i].endTimeSeconds, expected[i][1]) << i;
    }
    EXPECT_EQ(result.segments[0].speakerId, ids[0]);
    EXPECT_EQ(result.segments[1].speakerId, ids[1]);
    EXPECT_EQ(result.speakerDatabase->size(), 2u);
    EXPECT_TRUE(log->has("Clustering will use 4/4 embeddings (NaN filtered)"));

    // Segmentation and extraction overlapped: their sum exceeds the wall
    // time, and post-processing must not go negative.
    ASSERT_TRUE(result.timings);
    // The stages add up to 2 + 3 = 5 s against 3.5 s of wall time, so a plain subtraction would
    // give -1.5.
    EXPECT_GE(result.timings->postProcessingSeconds, 0.0);
    EXPECT_EQ(result.timings->segmentationSeconds, 2.0);
    EXPECT_EQ(result.timings->modelCompilationSeconds, 0.25);
}

TEST_F(ClusteringStage, ANonFiniteEmbeddingGetsNoSpeaker) {
    OfflineDiarizerConfig config;
    config.exposeChunkEmbeddings = true;
    for (bool constrained : {true, false}) {
        config.clustering.constrainedAssignment = constrained;
        auto prepared = twoVoices();
        auto& s = prepared.segmentation;
        auto broken = embedding(s, 1, 2, 1, 0, 3);
        // Set after embedding() has filled rho128, so the NaN shows in embedding256 alone and has
        // to be found there.
        broken.embedding256[7] = nan;
        prepared.timedEmbeddings.push_back(broken);
        // One log serves both rounds; without clearing it, the second would find the message of
        // the first.
        log->clear();
        const auto result = manager(config)->cluster(prepared);
        EXPECT_TRUE(log->has("Clustering will use 4/5 embeddings (NaN filtered)"));
        // The filtered embedding keeps its place in the list and merely lacks a speaker.
        ASSERT_EQ(result.chunkEmbeddings->size(), 5u);
        EXPECT_EQ(result.chunkEmbeddings->back().speakerId, "") << "constrained=" << constrained;
        // Its frames (10-13 s) carry no vote: no speaker is invented there
        // beyond the voice already heard at 11 s.
        for (const auto& seg : result.segments)
            EXPECT_FALSE(seg.startTimeSeconds < 11 && seg.endTimeSeconds > 10) << seg.startTimeSeconds;
    }
}

TEST_F(ClusteringStage, RefusesWhatCannotBeClustered) {
    auto diarizer = manager();
    const auto kindOf = [&](const PreparedDiarization& prepared) -> std::string {
        try {
            diarizer->cluster(prepared);
        } catch (const OfflineDiarizationError& error) {
            return error.what();
        }
        return "no error";
    };
    EXPECT_NE(kindOf(PreparedDiarization{}).find("No speech"), std::string::npos) << kindOf(PreparedDiarization{});

    auto allBroken = twoVoices();
    for (auto& e : allBroken.timedEmbeddings) e.embedding256[0] = nan;
    EXPECT_NE(kindOf(allBroken).find("NaN or infinite"), std::string::npos);

    // Was not initialized, unlike those from manager(), so even good input must be refused.
    OfflineDiarizerManager bare({});
    EXPECT_THROW(bare.cluster(twoVoices()), OfflineDiarizationError);
}

TEST_F(ClusteringStage, OneEmbeddingIsOneSpeaker) {
    PreparedDiarization prepared;
    prepared.segmentation = silentWindows(1);
    // Local speaker 1 with voice 3 still becomes S1, because the numbering follows the clusters
    // and not the input indices.
    prepared.timedEmbeddings = {embedding(prepared.segmentation, 0, 1, 3, 2, 7)};
    const auto result = manager()->cluster(prepared);
    ASSERT_EQ(result.segments.size(), 1u);
    EXPECT_EQ(result.segments[0].speakerId, "S1");
    EXPECT_FLOAT_EQ(result.segments[0].startTimeSeconds, 2);
    EXPECT_FLOAT_EQ(result.segments[0].endTimeSeconds, 7);
    EXPECT_EQ(log->count("Clustering completed in "), 1u);
    EXPECT_NE(log->find("Clustering completed in ").find("with 1 centroids (assignment histogram: [0: 1])"),
              std::string::npos)
        << log->find("Clustering completed in ");
}

TEST_F(ClusteringStage, SpeakerCountIsForcedWhenAsked) {
    OfflineDiarizerConfig config;
    // The same input gives two speakers without this setting, so a single S1 shows that the forced
    // count wins over the distance between the voices.
    config.clustering.numSpeakers = 1;
    const auto result = manager(config)->cluster(twoVoices());
    for (const auto& seg : result.segments) EXPECT_EQ(seg.speakerId, "S1");
    EXPECT_EQ(result.speakerDatabase->size(), 1u);
}

TEST_F(ClusteringStage, AFailedExportKeepsTheResult) {
    orvanta::testing::TempDir folder;
    OfflineDiarizerConfig config;
    // The subfolder is not created, so the file can't be opened. That may cost a log line but not
    // the clustering result.
    config.export_.embeddingsPath = (folder / "missing" / "embeddings.json").string();
    const auto result = manager(config)->cluster(twoVoices());
    EXPECT_FALSE(result.segments.empty());
    EXPECT_EQ(log->count("Embedding export to "), 1u);

    config.export_.embeddingsPath = (folder / "embeddings.json").string();
    manager(config)->cluster(twoVoices());
    // Read as soon as cluster() has returned, so the file must be complete by then.
    std::ifstream in(folder / "embeddings.json");
    const auto written = nlohmann::json::parse(in);
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[0].at("cluster"), written[2].at("cluster"));
    EXPECT_NE(written[0].at("cluster"), written[1].at("cluster"));
}

}  // namespace OfflineClusteringStageTests
