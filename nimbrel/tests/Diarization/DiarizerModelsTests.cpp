/*
 * Tests how the two diarizer models are found, downloaded, cached, repaired and loaded, without
 * touching the real hub. Small generated models are made once for the suite, and a test puts them
 * on a fake hub when it needs a download. The fixture points the registry and data folder
 * variables at that hub and at a fresh temporary folder, so every test starts with an empty cache.
 * Requests recorded by the hub then tell a real download from a cache hit.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "nimbrel/Diarizer/Core/DiarizerModels.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/ChunkedDiarizerFixtures.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "platform/ML/MLModelError.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace DiarizerModelsTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;

constexpr const char* hubRepo = "Halvena/speaker-diarization-coreml";

// Reads in binary so that model bytes are not altered on any platform. A file that can't be opened
// gives an empty string and no error.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The two generated models, made once for the suite.
class DiarizerModelsTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, as generating models for each test would be
    // wasted work. The folder is only read after this, so tests can share it.
    static void SetUpTestSuite() {
        generated_ = new TempDir();
        testsupport::makeChunkedDiarizerModel(generated_->path(), "pyannote_segmentation.mlmodelc", "segmentation");
        testsupport::makeChunkedDiarizerModel(generated_->path(), "wespeaker_v2.mlmodelc", "embedding");
    }
    static void TearDownTestSuite() {
        delete generated_;
        generated_ = nullptr;
    }
    // Valid only between suite set-up and tear-down, since it dereferences the shared pointer.
    static fs::path generated(const std::string& bundle) { return generated_->path() / bundle; }

    // Serves both models at the pinned revision only, so a download that
    // asked for another revision would find nothing.
    void serveModels() {
        for (const char* bundle : {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"})
            hub.add(hubRepo, std::string(kDiarizerRevision), std::string(bundle) + "/model.onnx",
                    testsupport::FakeHub::text(readAll(generated(bundle) / "model.onnx")));
    }

    // Counts file downloads by their path and ignores any other request, such as a listing. With
    // one file per bundle, a full download counts as 2.
    std::size_t fileRequests() const {
        return hub.countRequests([](const testsupport::FakeHub::Seen& seen) { return seen.path.find("/resolve/") != std::string::npos; });
    }

    // Checks the names and shape that tell the two models apart, so swapped models fail. The
    // ASSERT lines guard the lookup below them, but they only leave this helper; the calling test
    // carries on.
    static void expectModelContracts(const DiarizerModels& models) {
        const auto& segmentation = models.segmentationModel.modelDescription();
        ASSERT_TRUE(segmentation.inputDescriptionsByName.contains("audio"));
        ASSERT_TRUE(segmentation.outputDescriptionsByName.contains("segments"));
        EXPECT_EQ(segmentation.outputDescriptionsByName.at("segments").multiArrayConstraint->shape, (std::vector<std::int64_t>{1, 589, 7}));
        const auto& embedding = models.embeddingModel.modelDescription();
        EXPECT_TRUE(embedding.inputDescriptionsByName.contains("waveform"));
        EXPECT_TRUE(embedding.inputDescriptionsByName.contains("mask"));
        EXPECT_TRUE(embedding.outputDescriptionsByName.contains("embedding"));
    }

    // Member order matters: the hub must exist before its address is put in the environment, and
    // the data folder before its path is. Destruction runs in reverse, so the variables go before
    // the things they point to.
    testsupport::FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir data;
    ScopedEnv xdg{"XDG_DATA_HOME", data.path().string()};

private:
    static inline TempDir* generated_ = nullptr;
};

TEST_F(DiarizerModelsTest, RequiredNamesAreTheCataloguesTwoBundles) {
    EXPECT_EQ(DiarizerModels::requiredModelNames(), (std::set<std::string>{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}));
    // The path follows XDG_DATA_HOME as set by the fixture, which also keeps the tests out of the
    // user's real model folder.
    EXPECT_EQ(DiarizerModels::defaultModelsDirectory(), data.path() / "Nimbrel" / "Models" / "speaker-diarization-coreml");
}

TEST_F(DiarizerModelsTest, DownloadsAtThePinnedRevisionIntoTheDefaultFolderThenUsesTheCache) {
    serveModels();
    std::vector<double> progress;
    // No folder or configuration is given, so the defaults apply. The callback collects every
    // fraction so that the last one can be checked.
    const auto models = DiarizerModels::download(std::nullopt, std::nullopt, [&](const DownloadProgress& p) { progress.push_back(p.fractionCompleted); });
    expectModelContracts(models);
    EXPECT_GT(models.compilationDuration, 0.0);
    const auto folder = data.path() / "Nimbrel" / "Models" / "speaker-diarization-coreml";
    EXPECT_TRUE(fs::exists(folder / "pyannote_segmentation.mlmodelc" / "model.onnx"));
    EXPECT_TRUE(fs::exists(folder / "wespeaker_v2.mlmodelc" / "model.onnx"));
    ASSERT_FALSE(progress.empty());
    // Exact equality is meant: a caller waiting for 1.0 would hang on a last value of 0.999.
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_EQ(fileRequests(), 2u);

    // The cached copy is loaded without fetching anything, by every entry point.
    hub.clearRequests();
    // The request record was cleared just above, so a count of 0 at the end covers these three
    // loads and not the first download.
    expectModelContracts(DiarizerModels::load());
    expectModelContracts(DiarizerModels::downloadIfNeeded(folder));
    expectModelContracts(DiarizerModels::load(folder));
    EXPECT_EQ(fileRequests(), 0u);
}

// The caller's last path component is replaced, not extended: base/custom leads to
// base/speaker-diarization-coreml. Passing that folder itself must give the same folder back.
TEST_F(DiarizerModelsTest, TheHubFolderIsAlwaysSpeakerDiarizationBesideTheGivenOne) {
    serveModels();
    struct Case {
        fs::path to;
        fs::path expected;
    };
    const auto base = data.path() / "elsewhere";
    // With a trailing slash, parent_path() of a/b/ is a/b and not a. Code that took the parent
    // without first dropping the slash would nest the folder inside itself, which the second check
    // in the loop catches.
    for (const auto& c : {Case{base / "custom", base / "speaker-diarization-coreml"},
                          Case{base / "speaker-diarization-coreml", base / "speaker-diarization-coreml"},
                          // A trailing separator names the same folder, not a child of it.
                          Case{fs::path((base / "speaker-diarization-coreml").string() + "/"), base / "speaker-diarization-coreml"}}) {
        SCOPED_TRACE(c.to.string());
        // All three cases expect the same folder, so files left by one case would make the next
        // pass without a download.
        fs::remove_all(base);
        expectModelContracts(DiarizerModels::download(c.to));
        EXPECT_TRUE(fs::exists(c.expected / "pyannote_segmentation.mlmodelc" / "model.onnx"));
        EXPECT_FALSE(fs::exists(c.expected / "speaker-diarization-coreml"));
    }
    EXPECT_FALSE(fs::exists(base / "custom"));
}

TEST_F(DiarizerModelsTest, ADamagedCacheIsPurgedAndFetchedOnce) {
    serveModels();
    const auto folder = data.path() / "models" / "speaker-diarization-coreml";
    // Fills the cache with good files first; the result is not needed.
    DiarizerModels::download(folder);
    // Same size, so only loading can tell it is broken.
    const auto damaged = folder / "wespeaker_v2.mlmodelc" / "model.onnx";
    // Keeping the size means that a check of file lengths would accept the file, which forces the
    // failure to come from loading.
    const auto size = fs::file_size(damaged);
    { std::ofstream(damaged, std::ios::binary | std::ios::trunc) << std::string(size, 'x'); }

    // The log is captured only around the second download and reset before the checks, so later
    // tests don't write into it.
    auto log = std::make_shared<testsupport::CapturedLog>();
    AppLogger::setSystemLog(log);
    hub.clearRequests();
    const auto models = DiarizerModels::download(folder);
    AppLogger::setSystemLog(nullptr);
    expectModelContracts(models);
    // Exactly one failed load is allowed. A second would mean that the fresh copy failed as well
    // or that the repair was repeated.
    EXPECT_EQ(log->count("First load failed: "), 1u);
    EXPECT_TRUE(log->has("Deleting cache and re-downloading\u2026"));
    // Only one bundle was damaged, yet both are fetched again, because the whole cache is deleted
    // and not just the broken file.
    EXPECT_EQ(fileRequests(), 2u);
    EXPECT_EQ(readAll(damaged), readAll(generated("wespeaker_v2.mlmodelc") / "model.onnx"));
}

TEST_F(DiarizerModelsTest, AMissingModelOnTheHubFails) {
    // Only one of the two bundles is served. Half a set must make the download fail instead of
    // returning models with one missing. The type of the exception is left open.
    hub.add(hubRepo, std::string(kDiarizerRevision), "pyannote_segmentation.mlmodelc/model.onnx",
            testsupport::FakeHub::text(readAll(generated("pyannote_segmentation.mlmodelc") / "model.onnx")));
    EXPECT_ANY_THROW(DiarizerModels::download(data.path() / "m" / "speaker-diarization-coreml"));
}

TEST_F(DiarizerModelsTest, LocalLoadPassesTheModelLayersErrorsOn) {
    const auto models = DiarizerModels::load(generated("pyannote_segmentation.mlmodelc"), generated("wespeaker_v2.mlmodelc"));
    expectModelContracts(models);
    // Zero is accepted here, unlike in the download test, which asks for a duration above zero.
    EXPECT_GE(models.compilationDuration, 0.0);

    const auto missing = data.path() / "absent.mlmodelc";
    try {
        DiarizerModels::load(missing, data.path() / "also-absent.mlmodelc");
        // Reached only if nothing was thrown; without it a load that wrongly succeeded would pass
        // unnoticed.
        ADD_FAILURE() << "loaded a missing model";
    } catch (const ml::MLModelError& error) {
        // The segmentation model is loaded first, so its error is the one seen.
        EXPECT_EQ(error.code(), ml::MLModelError::Code::io);
        // The text searched for is also part of also-absent.mlmodelc, so this check alone could
        // match the wrong file. The next one rules that out.
        EXPECT_NE(std::string(error.what()).find("absent.mlmodelc"), std::string::npos);
        EXPECT_EQ(std::string(error.what()).find("also-absent"), std::string::npos);
    }
    // With a good segmentation model the load gets as far as the second path, so this shows that
    // its error is passed on too.
    EXPECT_THROW(DiarizerModels::load(generated("pyannote_segmentation.mlmodelc"), missing), ml::MLModelError);
}

TEST(DiarizerModelsConfiguration, CIOnlyLimitsTheComputeUnits) {
    struct Case {
        std::optional<std::string> ci;
        ml::MLComputeUnits expected;
    };
    // With CI unset every compute unit is allowed; with it set to true the GPU is left out.
    // Low-precision accumulation stays on in both cases.
    for (const auto& c : {Case{std::nullopt, ml::MLComputeUnits::all}, Case{"", ml::MLComputeUnits::cpuAndNeuralEngine},
                          Case{"true", ml::MLComputeUnits::cpuAndNeuralEngine}}) {
        // Must be in place before the configuration is made, and it lasts for one pass of the
        // loop, so cases don't affect each other.
        ScopedEnv ci("CI", c.ci);
        const auto configuration = DiarizerModels::defaultConfiguration();
        EXPECT_EQ(configuration.computeUnits, c.expected) << c.ci.value_or("(unset)");
        EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    }
}

}  // namespace DiarizerModelsTests
