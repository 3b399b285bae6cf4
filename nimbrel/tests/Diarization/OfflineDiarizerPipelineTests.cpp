#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nimbrel/Diarizer/DiarizationErrorRate.hpp"
#include "nimbrel/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/SpeechModelFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

// The whole offline pipeline on a real recording: espeak-ng voices far apart
// in pitch take turns, and generated models that track pitch stand in for
// the segmentation, filter-bank, embedding and PLDA networks. The output is
// scored against the known turns as any diariser's would be.
namespace OfflineDiarizerPipelineTests {

using namespace nimbrel;
namespace fs = std::filesystem;

std::vector<DERSpeakerSegment> referenceTurns(const fs::path& file) {
    std::ifstream in(file);
    std::vector<DERSpeakerSegment> turns;
    for (const auto& turn : nlohmann::json::parse(in))
        turns.push_back({turn.at("speaker").get<std::string>(), turn.at("start").get<double>(), turn.at("end").get<double>()});
    return turns;
}

std::vector<DERSpeakerSegment> hypothesis(const DiarizationResult& result) {
    std::vector<DERSpeakerSegment> segments;
    for (const auto& s : result.segments) segments.push_back({s.speakerId, s.startTimeSeconds, s.endTimeSeconds});
    return segments;
}

std::size_t speakerCount(const std::vector<DERSpeakerSegment>& segments) {
    std::set<std::string> ids;
    for (const auto& s : segments) ids.insert(s.speaker);
    return ids.size();
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class OfflinePipeline : public ::testing::TestWithParam<int> {
protected:
    // The generated model set, published on a local hub as the real one is:
    // the manager downloads, loads and warms it as on a user's first run.
    void SetUp() override {
        const auto published = testsupport::runFixtureScript("offline_voice_fixtures.py", "models", folder / "published");
        const std::string repo(RepoInfo::remotePath(Repo::diarizer)), revision(RepoInfo::revision(Repo::diarizer));
        for (const char* bundle : {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"})
            hub.add(repo, revision, std::string(bundle) + "/model.onnx",
                    testsupport::FakeHub::text(readAll(published / bundle / "model.onnx")));
        hub.add(repo, revision, "plda-parameters.json",
                testsupport::FakeHub::text(readAll(published / "plda-parameters.json")));
    }
    orvanta::testing::TempDir folder;
    testsupport::FakeHub hub;
    orvanta::testing::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    orvanta::testing::ScopedEnv token{"HUB_TOKEN", std::nullopt};
};

TEST_P(OfflinePipeline, FindsTheTurnsOfAlternatingVoices) {
    const int voices = GetParam();
    testsupport::runFixtureScript("offline_voice_fixtures.py", "recording", folder.path(),
                                  {"voices=" + std::to_string(voices)});
    const auto reference = referenceTurns(folder / "turns.json");
    ASSERT_EQ(speakerCount(reference), static_cast<std::size_t>(voices));

    OfflineDiarizerManager manager{OfflineDiarizerConfig{}};
    manager.prepareModels(folder / "models");
    ASSERT_TRUE(fs::exists(ModelHub::modelFolder(Repo::diarizer, folder / "models") / "plda-parameters.json"));
    const auto result = manager.process(folder / "recording.wav");
    const auto found = hypothesis(result);
    EXPECT_EQ(speakerCount(found), static_cast<std::size_t>(voices));

    const auto score = DiarizationDER::compute(reference, found, 0.01, 0.25);
    std::printf("%d voices: DER %.2f %% of %.1f s of speech (missed %.2f s, false alarm %.2f s, confusion %.2f s), "
                "%zu segments\n",
                voices, 100 * score.der, score.totalRefSpeech, score.miss, score.falseAlarm, score.confusion,
                found.size());
    // The generated models hear pitch only: some word edges of the low
    // voice are lost, but no turn goes to the wrong speaker.
    EXPECT_LT(score.der, 0.15);
    EXPECT_LT(score.confusion, 0.02 * score.totalRefSpeech);

    // Every turn is found under the speaker its voice was mapped to.
    std::map<std::string, std::string> speakerOfVoice;
    for (const auto& [hyp, ref] : score.mapping) speakerOfVoice[ref] = hyp;
    for (const auto& turn : reference) {
        double covered = 0;
        for (const auto& s : found)
            if (s.speaker == speakerOfVoice[turn.speaker])
                covered += std::max(0.0, std::min(s.end, turn.end) - std::max(s.start, turn.start));
        EXPECT_GT(covered, 0.35 * (turn.end - turn.start)) << turn.speaker << " " << turn.start;
    }
}

INSTANTIATE_TEST_SUITE_P(Voices, OfflinePipeline, ::testing::Values(2, 3));

}  // namespace OfflineDiarizerPipelineTests
