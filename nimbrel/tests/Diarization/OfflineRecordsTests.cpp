#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "nimbrel/Diarizer/Offline/Core/PreparedDiarization.hpp"
#include "nimbrel/Diarizer/Offline/Core/VBxOutput.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace OfflineRecordsTests {

using nimbrel::OfflineDiarizationError;
using nimbrel::PreparedDiarization;
using nimbrel::VBxOutput;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(OfflineRecords, ActiveClusterCountCountsPriorsStrictlyAboveEpsilon) {
    struct Case {
        std::vector<double> pi;
        std::int64_t numClusters;
        std::int64_t expected;
    };
    const std::vector<Case> cases = {
        {{0.5, 1e-7, 0.3, 0.0}, 4, 2},  // the epsilon itself is inactive
        {{0.5, 1.1e-7}, 7, 2},          // just above it counts, numClusters ignored
        {{nan, 0.4, nan}, 3, 1},        // NaN never counts
        {{}, 4, 4},                     // no priors: the cluster count
        {{0.0, -1.0}, 2, 0},
    };
    for (const auto& c : cases) {
        VBxOutput out;
        out.pi = c.pi;
        out.numClusters = c.numClusters;
        EXPECT_EQ(out.activeClusterCount(), c.expected) << "numClusters " << c.numClusters;
    }
}

TEST(OfflineRecords, AssignedClusterCountCountsDistinctRowWinners) {
    struct Case {
        std::vector<std::vector<double>> gamma;
        std::int64_t expected;
    };
    // pi has three active clusters, so a fallback shows as 3.
    const std::vector<Case> cases = {
        {{{0.2, 0.8}, {0.5, 0.5}, {0.9, 0.1}}, 2},  // ties pick the first index
        {{{0.5, 0.5}, {0.9, 0.1}}, 1},     // a tie goes to cluster 0, not 1
        {{{0.1, 0.45, 0.45}, {0.0, 1.0, 0.0}}, 1},
        {{{0.1, 0.2, 0.7}, {0.1, 0.8, 0.1}, {0.6, 0.2, 0.2}}, 3},
        {{{0.3}, {0.9}}, 1},               // one-element rows pick 0
        {{{}, {0.1, 0.9}}, 1},             // an empty row picks nothing
        {{{0.2, 0.3, 0.9}, {}}, 1},        // the largest value may be last
        {{}, 3},                           // no rows: active count
        {{{}, {}}, 3},                     // only empty rows: active count
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        VBxOutput out;
        out.pi = {0.4, 0.3, 0.3};
        out.numClusters = 9;
        out.gamma = cases[i].gamma;
        EXPECT_EQ(out.assignedClusterCount(), cases[i].expected) << "case " << i;
    }
    EXPECT_DOUBLE_EQ(VBxOutput::activeClusterEpsilon, 1e-7);
    EXPECT_FALSE(VBxOutput{}.wasAdjusted);
    EXPECT_FALSE(VBxOutput{}.originalClusterCount.has_value());
}

TEST(OfflineRecords, ErrorDescriptionsPutPrefixBeforePayload) {
    using E = OfflineDiarizationError;
    struct Case {
        E::Case kind;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {E::ModelNotLoaded{"segmentation"}, "Model not loaded: segmentation"},
        {E::InvalidConfiguration{"bad"}, "Invalid configuration: bad"},
        {E::InvalidBatchSize{"64 > 32"}, "Invalid batch size: 64 > 32"},
        {E::ProcessingFailed{"x: y"}, "Processing failed: x: y"},
        {E::ExportFailed{"disk"}, "Failed to export data: disk"},
        {E::ModelNotLoaded{""}, "Model not loaded: "},
        {E::ExportFailed{""}, "Failed to export data: "},
        {E::NoSpeechDetected{}, "No speech detected in audio"},
    };
    for (const auto& c : cases) {
        const E error(c.kind);
        EXPECT_EQ(error.errorDescription(), c.expected);
        EXPECT_STREQ(error.what(), c.expected.c_str());
        EXPECT_EQ(error.kind().index(), c.kind.index());
    }
    // Caught through the standard base, the description survives.
    try {
        throw E(E::InvalidConfiguration{"clustering.threshold"});
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Invalid configuration: clustering.threshold");
    }
}

TEST(OfflineRecords, PreparedCountsComeFromEmbeddingsAndDeclaredChunkCount) {
    PreparedDiarization prepared;
    prepared.audioSource = std::make_shared<nimbrel::ArrayAudioSampleSource>(std::vector<float>(16, 0.0f));
    prepared.segmentation.numChunks = 5;
    prepared.segmentation.chunkOffsets = {0.0, 1.0};  // lists may disagree with the count
    prepared.timedEmbeddings.resize(3);
    EXPECT_EQ(prepared.embeddingCount(), 3);
    EXPECT_EQ(prepared.segmentationChunkCount(), 5);
    EXPECT_EQ(prepared.audioSource->sampleCount(), 16);
}

}  // namespace OfflineRecordsTests
