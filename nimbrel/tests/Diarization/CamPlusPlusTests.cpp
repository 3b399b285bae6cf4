/*
 * Tests the CAM++ speaker embedder and the loading and download of its two models. FakeCampPlus
 * stands in for both: the preprocessor passes the scaled waveform on as features, and the network
 * looks up an embedding by the first of them, so the first sample of a clip decides the result.
 * Fakes are registered under the model folder names, and the files on disk only have to be
 * present. The download test points the environment at a local fake hub and a temporary data
 * folder.
 */
#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Speaker/CampPlusEmbedder.hpp"
#include "nimbrel/Speaker/CampPlusModels.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"

#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace CamPlusPlusTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;

// Preprocessor: features [1, n] holding the scaled waveform. Network: an
// embedding chosen by the first feature (so each clip picks its vector),
// or no such output when `embeddingName` differs.
struct FakeCampPlus {
    // The waveform of the latest preprocessor call; each call replaces it.
    std::vector<float> seenWaveform;
    // The key is the first sample after scaling, cut to an int: a clip that starts with 0.5 looks
    // up 16384.
    std::map<int, std::vector<float>> embeddingByFirstFeature;
    std::string featuresName = "features";
    std::string embeddingName = "embedding";
    ml::MLMultiArrayDataType embeddingType = ml::MLMultiArrayDataType::float32;

    // The lambda holds this pointer, so the FakeCampPlus must outlive the registered model. In
    // return, a test can change the fields after loading and the next prediction uses the new
    // values.
    ml::FakeModel preprocessor() {
        ml::FakeModel m;
        m.predict = [this](const ml::MLFeatureProvider& in, ml::MLState*) {
            const auto waveform = *in.featureValue("waveform")->multiArrayValue();
            seenWaveform.assign(waveform.data<float>(), waveform.data<float>() + waveform.count());
            ml::MLDictionaryFeatureProvider out;
            out.set(featuresName, ml::MLFeatureValue(waveform));
            return out;
        };
        return m;
    }
    ml::FakeModel network() {
        ml::FakeModel m;
        m.predict = [this](const ml::MLFeatureProvider& in, ml::MLState*) {
            const auto feats = *in.featureValue("feats")->multiArrayValue();
            // at() throws for a first feature without an entry, so a clip that a test did not plan
            // for fails instead of yielding some vector.
            const auto& vector = embeddingByFirstFeature.at(static_cast<int>(feats.value(0)));
            ml::MLMultiArray embedding({1, static_cast<std::int64_t>(vector.size())}, embeddingType);
            // Written through setValue, not a raw pointer, because the element type varies with
            // embeddingType.
            for (std::size_t i = 0; i < vector.size(); ++i) embedding.setValue(static_cast<std::int64_t>(i), vector[i]);
            ml::MLDictionaryFeatureProvider out;
            out.set(embeddingName, ml::MLFeatureValue(embedding));
            return out;
        };
        return m;
    }
};

// The registrations go into the caller's vector so that they outlast this function, and the
// embedder refers to the caller's fake through them. The folder is local: its files are needed
// only while load runs.
CampPlusEmbedder embedderFor(FakeCampPlus& fake, std::vector<ml::FakeModelBackend::Registration>& keep) {
    keep.push_back(ml::FakeModelBackend::registerModel("CamPlusPreprocessor.mlmodelc", fake.preprocessor()));
    keep.push_back(ml::FakeModelBackend::registerModel("CamPlusPlus.mlmodelc", fake.network()));
    TempDir folder;
    writeFile(folder.path() / "CamPlusPreprocessor.mlmodelc" / "model.onnx", "fake");
    writeFile(folder.path() / "CamPlusPlus.mlmodelc" / "model.onnx", "fake");
    return CampPlusEmbedder(CampPlusModels::load(folder.path()));
}

// std::get throws if the error holds another kind, so this also checks that it is a processing
// failure.
std::string processingMessage(const ASRError& e) { return std::get<ASRError::ProcessingFailed>(e.kind()).message; }

// Values beyond the shorter vector are left out: in the second case 0.48 + 0.48 gives 0.96 and the
// 5 plays no part. With an empty side there is nothing to add up and the result is 0.
TEST(CamPlusPlusCosine, DotProductOverTheCommonLength) {
    struct Case { std::vector<float> a, b; float expected; };
    const std::vector<Case> cases{
        {{1, 0, 0}, {1, 0}, 1.0f},
        {{0.6f, 0.8f}, {0.8f, 0.6f, 5.0f}, 0.96f},
        {{}, {1, 2, 3}, 0.0f},
        {{1, 2}, {}, 0.0f},
        {{1, 0}, {-1, 0}, -1.0f},
    };
    for (const auto& c : cases) EXPECT_NEAR(CampPlusEmbedder::cosine(c.a, c.b), c.expected, 1e-6f);
}

TEST(CamPlusPlusEmbed, ScalesTheWaveformAndNormalisesTheEmbedding) {
    FakeCampPlus fake;
    // The keys are the first samples times 32768: 0.5 gives 16384, -1 gives -32768, and 32767 /
    // 32768 gives 32767.
    fake.embeddingByFirstFeature = {{16384, {3, 0, -4}}, {-32768, {0, 0, 0}}, {32767, {2, 2, 2, 2}}};
    std::vector<ml::FakeModelBackend::Registration> keep;
    auto embedder = embedderFor(fake, keep);

    const std::vector<float> clip{0.5f, -0.25f, 1.0f};
    const auto first = embedder.embed(clip);
    // A full-scale 1.0 becomes 32768, one above the largest 16-bit value, so the scaling must not
    // clip.
    EXPECT_EQ(fake.seenWaveform, (std::vector<float>{16384.0f, -8192.0f, 32768.0f}));
    ASSERT_EQ(first.size(), 3u);
    // {3, 0, -4} has length 5, hence 0.6, 0 and -0.8.
    EXPECT_NEAR(first[0], 0.6f, 1e-6f);
    EXPECT_NEAR(first[1], 0.0f, 1e-6f);
    EXPECT_NEAR(first[2], -0.8f, 1e-6f);
    EXPECT_NEAR(CampPlusEmbedder::cosine(first, first), 1.0f, 1e-6f);

    // An all-zero embedding stays zeros, never NaN.
    const auto silent = embedder.embed(std::vector<float>{-1.0f, 0.0f});
    EXPECT_EQ(silent, (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(CampPlusEmbedder::cosine(silent, first), 0.0f);

    // A double-typed output is read element by element.
    fake.embeddingType = ml::MLMultiArrayDataType::float64;
    // The embedder loaded above is used again; its fake now returns doubles because embeddingType
    // is read at each prediction. {2, 2, 2, 2} has length 4, so each value becomes exactly 0.5.
    const auto wide = embedder.embed(std::vector<float>{32767.0f / 32768.0f});
    EXPECT_EQ(wide, (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}));
}

TEST(CamPlusPlusEmbed, MissingOutputsAreNamed) {
    struct Case { std::string features, embedding, message; };
    const std::vector<Case> cases{
        {"other", "embedding", "CAM++ preprocessor produced no `features`"},
        {"features", "other", "CAM++ produced no `embedding`"},
    };
    // Each case renames one output and leaves the other right, so the message must point to the
    // model at fault.
    for (const auto& c : cases) {
        FakeCampPlus fake;
        fake.featuresName = c.features;
        fake.embeddingName = c.embedding;
        fake.embeddingByFirstFeature = {{0, {1}}};
        std::vector<ml::FakeModelBackend::Registration> keep;
        auto embedder = embedderFor(fake, keep);
        try {
            embedder.embed(std::vector<float>{0.0f});
            // Reached only if embed returns normally, which would otherwise let the test pass
            // without an error.
            ADD_FAILURE() << c.message;
        } catch (const ASRError& e) {
            EXPECT_EQ(processingMessage(e), c.message);
            EXPECT_EQ(std::string(e.what()), "ASR processing failed: " + c.message);
        }
    }
}

TEST(CamPlusPlusModels, LoadNamesTheMissingModelAndCompilesPackages) {
    FakeCampPlus fake;
    auto pre = ml::FakeModelBackend::registerModel("CamPlusPreprocessor.mlmodelc", fake.preprocessor());
    auto net = ml::FakeModelBackend::registerModel("CamPlusPlus.mlmodelc", fake.network());
    TempDir folder;
    // Both fakes are registered before this is called, so the failure must come from looking at
    // the folder and not from the backend.
    const auto expectMissing = [&](const std::string& name) {
        try {
            (void)CampPlusModels::load(folder.path());
            ADD_FAILURE() << name;
        } catch (const ASRError& e) {
            EXPECT_EQ(std::string(e.what()), "ASR processing failed: CAM++ model not found: " + name);
        }
    };
    // With both models absent the preprocessor is named; once it is there, the network is named
    // next.
    expectMissing("CamPlusPreprocessor");
    writeFile(folder.path() / "CamPlusPreprocessor.mlmodelc" / "model.onnx", "fake");
    expectMissing("CamPlusPlus");
    EXPECT_FALSE(CampPlusModels::modelsExist(folder.path()));

    // The network only as a package: compiled, then loaded.
    writeFile(folder.path() / "CamPlusPlus.mlpackage" / "model.onnx", "fake");
    // The count may already include loads from elsewhere, so only its rise is checked. It is kept
    // under the compiled name although only a package lies on disk.
    const int loadsBefore = ml::FakeModelBackend::loadCount("CamPlusPlus.mlmodelc");
    fake.embeddingByFirstFeature = {{0, {0, 2}}};
    CampPlusEmbedder embedder(CampPlusModels::load(folder.path()));
    EXPECT_GT(ml::FakeModelBackend::loadCount("CamPlusPlus.mlmodelc"), loadsBefore);
    EXPECT_EQ(embedder.embed(std::vector<float>{0.0f}), (std::vector<float>{0, 1}));
    EXPECT_FALSE(CampPlusModels::modelsExist(folder.path())) << "a package is not the compiled form";
}

TEST(CamPlusPlusModels, DownloadsIntoThePrivateModelsFolder) {
    // Declared before the environment settings, so it is destroyed after them: the registry
    // address is restored while the hub still runs.
    testsupport::FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir data;
    // The default models folder follows this variable, which keeps the test out of the user's own
    // data.
    ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
    for (const char* name : {"CamPlusPreprocessor.mlmodelc", "CamPlusPlus.mlmodelc"})
        hub.add("Halvena/campplus-coreml", "main", std::string(name) + "/model.onnx", testsupport::FakeHub::text("fake"));
    FakeCampPlus fake;
    fake.embeddingByFirstFeature = {{0, {0, 0, 5}}};
    auto pre = ml::FakeModelBackend::registerModel("CamPlusPreprocessor.mlmodelc", fake.preprocessor());
    auto net = ml::FakeModelBackend::registerModel("CamPlusPlus.mlmodelc", fake.network());

    const auto root = data.path() / "Nimbrel" / "Models";
    // The hub's own folder for the repository, where its download writes.
    const auto folder = ModelHub::modelFolder(Repo::campPlus, root);
    // Confirms that the redirected data folder is in use before anything is downloaded into it.
    EXPECT_EQ(CampPlusModels::modelsRootDirectory(), root);

    // A forced download of a missing folder just downloads.
    EXPECT_EQ(CampPlusModels::download(true), folder);
    EXPECT_TRUE(CampPlusModels::modelsExist(folder));

    // Present models are used without the network.
    hub.clearRequests();
    // Called without a folder, so it must find the models that download placed in the default one.
    // An empty request list then shows that nothing was fetched.
    auto embedder = CampPlusEmbedder::load();
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(embedder.embed(std::vector<float>{0.0f}), (std::vector<float>{0, 0, 1}));

    // Half a folder is fetched again.
    fs::remove_all(folder / "CamPlusPlus.mlmodelc");
    EXPECT_FALSE(CampPlusModels::modelsExist(folder));
    // Not forced this time: the missing network alone must be enough to start a download. The path
    // returned is the same as before.
    EXPECT_EQ(CampPlusModels::download(), folder);
    EXPECT_FALSE(hub.requests().empty());
    EXPECT_TRUE(CampPlusModels::modelsExist(folder));
}

}  // namespace CamPlusPlusTests
