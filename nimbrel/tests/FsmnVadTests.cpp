/*
 * Checks voice activity detection at three levels: the decision that turns per-frame silence
 * probabilities into segments, the full path from samples or a WAV file through preprocessor and
 * scorer, and the loading or download of the two models. Segment times are in milliseconds and one
 * frame is worth 10 ms, so the decision cases and the audio cases meet in the same numbers: a tone
 * from 1 s to 3 s must give the segment that speech on frames 100 to 299 gives. Models are
 * generated fixtures or fakes registered by name, and the download test talks to a fake hub.
 */
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/VAD/Fsmn/FsmnVadManager.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/SpeechModelFixtures.hpp"

#include "platform/Files/Files.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace fsmnVadTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;

// Silence probabilities: speech (0.1) on the given frame ranges, else 0.9.
std::vector<float> framesWithSpeech(std::size_t total, std::initializer_list<std::pair<std::size_t, std::size_t>> speech) {
    std::vector<float> p(total, 0.9f);
    // Ranges are half-open, so {100, 300} marks frames 100 to 299. The bound on total cuts a range
    // that runs past the end instead of writing outside the vector.
    for (const auto& [from, to] : speech)
        for (std::size_t i = from; i < to && i < total; ++i) p[i] = 0.1f;
    return p;
}

// A segment opens 21 frames before the first speech frame: 50 - 21 = 29 gives 290 ms and 100 - 21
// = 79 gives 790 ms, while 10 - 21 is held at 0. Speech that lasts to the final frame ends at the
// total length, 300 frames being 3000 ms. Speech that stops closes at 304 + 9 = 313, so 3130 ms.
// In the 60 s case the second segment starts 340 ms before the first ends, so neighbouring
// segments can overlap.
TEST(FsmnVadDecision, SlidingWindowSegments) {
    struct Case {
        const char* label;
        // Probability of silence for each frame, so a low value means speech.
        std::vector<float> silence;
        std::vector<FsmnVadSegment> expected;
    };
    const Case cases[] = {
        {"no frames", {}, {}},
        {"never speech", framesWithSpeech(500, {}), {}},
        {"speech from frame 50 opens at frame 29", framesWithSpeech(300, {{50, 300}}), {{290, 3000}}},
        {"speech from frame 10 opens at frame 0", framesWithSpeech(200, {{10, 200}}), {{0, 2000}}},
        // Speech 100 to 299: the window turns silent at frame 304, the
        // segment ends 90 ms after it.
        {"speech that stops", framesWithSpeech(500, {{100, 300}}), {{790, 3130}}},
        {"a probability of exactly 0.2 is speech", std::vector<float>(100, 0.2f), {{0, 1000}}},
        {"continuous speech cut every 60 s", framesWithSpeech(7000, {{0, 7000}}), {{0, 60000}, {59660, 70000}}},
    };
    for (const auto& c : cases) EXPECT_EQ(FsmnVadManager::decide(c.silence), c.expected) << c.label;
}

// Silence with a tone between two times (seconds), at 16 kHz.
std::vector<float> toneBetween(double seconds, double from, double to) {
    // Times become sample indices, so toneBetween(5, 1, 3) has 80000 samples with the tone on
    // 16000 to 47999. The loop is bounded by the end time alone, so that must not exceed the total
    // length.
    std::vector<float> out(static_cast<std::size_t>(seconds * 16000), 0.0f);
    for (std::size_t i = static_cast<std::size_t>(from * 16000); i < static_cast<std::size_t>(to * 16000); ++i)
        out[i] = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 16000.0f);
    return out;
}

// The generated models are built once and shared by the tests of this suite, so a test may read or
// copy them but must not change them. A test that needs another layout copies them into its own
// TempDir.
class GeneratedFsmn : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        models = new TempDir();
        testsupport::makeSpeechModel(models->path() / "compiled", "FsmnVadPreprocessor.mlmodelc", "fsmn_preprocessor");
        testsupport::makeSpeechModel(models->path() / "compiled", "FsmnVad.mlmodelc", "fsmn_scorer");
    }
    static void TearDownTestSuite() {
        delete models;
        models = nullptr;
    }
    // Owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite, and valid only
    // between the two.
    static inline TempDir* models = nullptr;
};

// The expected edges follow the rule of the decision test: the start lies 210 ms before the tone
// and the end 130 ms after it, so 20 s to 35 s gives 19790 to 35130. A single segment for the 40 s
// audio shows that the windows are joined without a gap or a double at the boundary.
TEST_F(GeneratedFsmn, DetectsSpeechAcrossWindows) {
    FsmnVadManager manager(FsmnVadModels::load(models->path() / "compiled"));
    EXPECT_TRUE(manager.detect(std::vector<float>{}).empty());
    EXPECT_EQ(manager.detect(toneBetween(5, 1, 3)), (std::vector<FsmnVadSegment>{{790, 3130}}));
    // 40 s: two windows (the second starts 2 frames before the first's
    // end); the tone crosses the window boundary at 30.52 s.
    EXPECT_EQ(manager.detect(toneBetween(40, 20, 35)), (std::vector<FsmnVadSegment>{{19790, 35130}}));

    TempDir dir;
    const auto wav = dir / "call.wav";
    // The same tone read back from a WAV file must give the same segment as the samples passed
    // directly.
    orvanta::testing::writeFile(wav, AudioWAV::data(toneBetween(5, 1, 3), 16000, false));
    EXPECT_EQ(manager.detect(wav), (std::vector<FsmnVadSegment>{{790, 3130}}));
}

// Both models are absent at first and the error names the preprocessor. The folder then gets the
// same content under the .mlpackage suffix, which load accepts although modelsExist still answers
// false.
TEST_F(GeneratedFsmn, LoadsPackagesAndNamesAMissingModel) {
    TempDir folder;
    EXPECT_FALSE(FsmnVadModels::modelsExist(folder.path()));
    try {
        FsmnVadModels::load(folder.path());
        ADD_FAILURE();
    } catch (const FsmnVadError& e) {
        EXPECT_STREQ(e.what(), "ASR processing failed: FSMN-VAD model not found: FsmnVadPreprocessor");
    }
    // Without options fs::copy takes the direct files of a folder but not its subfolders.
    fs::copy(models->path() / "compiled" / "FsmnVadPreprocessor.mlmodelc", folder / "FsmnVadPreprocessor.mlpackage");
    fs::copy(models->path() / "compiled" / "FsmnVad.mlmodelc", folder / "FsmnVad.mlpackage");
    EXPECT_FALSE(FsmnVadModels::modelsExist(folder.path())) << "packages are not compiled models";
    FsmnVadManager manager(FsmnVadModels::load(folder.path()));
    EXPECT_EQ(manager.detect(toneBetween(5, 1, 3)).size(), 1u);
}

TEST(FsmnVadOutputs, MissingOutputsAreNamed) {
    // Builds a fake model whose only output is a zero-effort array of 3 frames under the given
    // name, so a wrong name stands for a missing output.
    const auto stage = [](std::string output) {
        ml::FakeModel m;
        m.predict = [output](const ml::MLFeatureProvider&, ml::MLState*) {
            ml::MLDictionaryFeatureProvider out;
            out.set(output, ml::MLFeatureValue(ml::MLMultiArray({1, 3, 400}, ml::MLMultiArrayDataType::float32)));
            return out;
        };
        return m;
    };
    auto pre = ml::FakeModelBackend::registerModel("Pre.mlmodelc", stage("other"));
    auto goodPre = ml::FakeModelBackend::registerModel("GoodPre.mlmodelc", stage("features"));
    auto scorer = ml::FakeModelBackend::registerModel("Scorer.mlmodelc", stage("other"));
    FsmnVadManager noFeatures(FsmnVadModels{ml::MLModel::load("Pre.mlmodelc"), ml::MLModel::load("Scorer.mlmodelc")});
    FsmnVadManager noScores(FsmnVadModels{ml::MLModel::load("GoodPre.mlmodelc"), ml::MLModel::load("Scorer.mlmodelc")});
    // The first manager must fail at the preprocessor; the second gets its `features` and so
    // reaches the scorer, which then lacks `scores`.
    const std::vector<float> audio(1600, 0.1f);
    try {
        noFeatures.detect(audio);
        ADD_FAILURE();
    } catch (const FsmnVadError& e) {
        EXPECT_EQ(e.message(), "FSMN-VAD preprocessor produced no `features`");
    }
    try {
        noScores.detect(audio);
        ADD_FAILURE();
    } catch (const FsmnVadError& e) {
        EXPECT_EQ(e.message(), "FSMN-VAD scorer produced no `scores`");
    }
    // A preprocessor that gives a single frame per window cannot send the
    // windows of long audio backwards: detection ends.
    ml::FakeModel oneFrame = stage("features");
    // Windows overlap by 2 frames, so a window of a single frame would give a step of 1 - 2 = -1.
    oneFrame.predict = [](const ml::MLFeatureProvider&, ml::MLState*) {
        ml::MLDictionaryFeatureProvider out;
        out.set("features", ml::MLFeatureValue(ml::MLMultiArray({1, 1, 400}, ml::MLMultiArrayDataType::float32)));
        return out;
    };
    ml::FakeModel silentScorer = stage("scores");
    silentScorer.predict = [](const ml::MLFeatureProvider& in, ml::MLState*) {
        // The frame count is taken from the input, so the scores match whatever the preprocessor
        // produced.
        const auto frames = in.featureValue("feats")->multiArrayValue()->shape()[1];
        ml::MLMultiArray scores({1, frames, 2}, ml::MLMultiArrayDataType::float32);
        // The index is flat over two values per frame: 0, 2, 4 and so on are the first value of
        // each frame. With 1.0 there, the frames count as silence.
        for (std::int64_t i = 0; i < frames; ++i) scores.setValue(i * 2, 1.0);
        ml::MLDictionaryFeatureProvider out;
        out.set("scores", ml::MLFeatureValue(scores));
        return out;
    };
    auto onePre = ml::FakeModelBackend::registerModel("OneFrame.mlmodelc", oneFrame);
    auto silentScores = ml::FakeModelBackend::registerModel("SilentScorer.mlmodelc", silentScorer);
    FsmnVadManager stuck(FsmnVadModels{ml::MLModel::load("OneFrame.mlmodelc"), ml::MLModel::load("SilentScorer.mlmodelc")});
    // 600000 samples are 37.5 s, longer than one window, so the step to a next window is really
    // taken.
    EXPECT_TRUE(stuck.detect(std::vector<float>(600000, 0.0f)).empty());
}

TEST_F(GeneratedFsmn, DownloadsOnceIntoTheModelsFolder) {
    testsupport::FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir data;
    // Moves the default data folder into the TempDir, which is why the models are expected under
    // Nimbrel/Models there.
    ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
    for (const char* name : {"FsmnVadPreprocessor.mlmodelc", "FsmnVad.mlmodelc"})
        hub.add("Halvena/fsmn-vad-coreml", "main", std::string(name) + "/model.onnx",
                testsupport::FakeHub::text(orvanta::platform::files::readFile(models->path() / "compiled" / name / "model.onnx")));
    auto manager = FsmnVadManager::load();
    EXPECT_EQ(manager.detect(toneBetween(5, 1, 3)).size(), 1u);
    const auto folder = ModelHub::modelFolder(Repo::fsmnVad, data / "Nimbrel" / "Models");
    EXPECT_TRUE(FsmnVadModels::modelsExist(folder));
    // Forgets the requests of the first load, so the next check sees only what the repeated
    // download sends.
    hub.clearRequests();
    EXPECT_EQ(FsmnVadModels::download(), folder);
    EXPECT_TRUE(hub.requests().empty()) << "present models are not fetched again";
    // Passing true fetches again even though the models are present.
    EXPECT_EQ(FsmnVadModels::download(true), folder);
    EXPECT_FALSE(hub.requests().empty());
}

}  // namespace fsmnVadTests
