#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/SenseVoice/SenseVoiceManager.hpp"
#include "nimbrel/Shared/AudioConverter.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/SenseVoiceFixtures.hpp"

#include "platform/Files/Files.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace senseVoiceTests {

using namespace nimbrel;
namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using P = SenseVoiceEncoderPrecision;

// Runs `body` and returns the ASR error text it throws ("" when none).
std::string asrErrorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const ASRError& e) {
        return e.what();
    }
    return "";
}

TEST(SenseVoiceConfig, BucketsAndPrecisions) {
    const std::pair<std::int64_t, int> buckets[] = {{0, 128}, {128, 128}, {129, 256}, {512, 512}, {1000, 1024},
                                                     {1025, 1800}, {1800, 1800}, {5000, 1800}};
    for (const auto& [frames, bucket] : buckets) EXPECT_EQ(SenseVoiceConfig::pickBucket(frames), bucket) << frames;

    for (const auto p : {P::fp16, P::int8, P::fp32}) EXPECT_EQ(senseVoiceEncoderPrecisionFromRaw(toRaw(p)), p);
    for (const char* raw : {"FP32", "", "fp 16", "int8 "}) EXPECT_FALSE(senseVoiceEncoderPrecisionFromRaw(raw)) << raw;
    EXPECT_EQ(encoderComputeUnits(P::fp32), ml::MLComputeUnits::all);
    EXPECT_EQ(encoderComputeUnits(P::int8), ml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(encoderComputeUnits(P::fp16), ml::MLComputeUnits::cpuAndNeuralEngine);

    EXPECT_EQ(SenseVoiceModels::requiredFiles(P::fp16),
              (std::set<std::string>{"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc", "vocab.json"}));
    EXPECT_EQ(SenseVoiceModels::requiredFiles(P::int8),
              (std::set<std::string>{"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_int8.mlmodelc", "vocab.json"}));
    EXPECT_EQ(SenseVoiceModels::requiredFiles(P::fp32),
              (std::set<std::string>{"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc", "vocab.json"}));
}

// A folder with the generated front end, vocabulary and an encoder copied
// under the given base name and suffix.
void copyModels(const fs::path& to, const std::string& encoderName, const std::string& suffix = ".mlmodelc") {
    const auto from = testsupport::senseVoiceFolder();
    fs::create_directories(to);
    fs::copy(from / "SenseVoicePreprocessor.mlmodelc", to / "SenseVoicePreprocessor.mlmodelc", fs::copy_options::recursive);
    fs::copy(from / "SenseVoiceSmall.mlmodelc", to / (encoderName + suffix), fs::copy_options::recursive);
    fs::copy(from / "vocab.json", to / "vocab.json");
}

TEST(SenseVoiceModels, PresenceFollowsThePrecisionAndUnfinishedFiles) {
    TempDir dir;
    copyModels(dir.path(), "SenseVoiceSmall_int8");
    EXPECT_TRUE(SenseVoiceModels::modelsExist(dir.path(), P::int8));
    EXPECT_FALSE(SenseVoiceModels::modelsExist(dir.path(), P::fp16));
    EXPECT_FALSE(SenseVoiceModels::modelsExist(dir.path(), P::fp32));

    // A fetch cut short leaves a ".partial" file inside the compiled model.
    orvanta::testing::writeFile(dir / "SenseVoicePreprocessor.mlmodelc" / "weights.bin.partial", "x");
    EXPECT_FALSE(SenseVoiceModels::modelsExist(dir.path(), P::int8));
    fs::remove(dir / "SenseVoicePreprocessor.mlmodelc" / "weights.bin.partial");
    fs::remove(dir / "vocab.json");
    EXPECT_FALSE(SenseVoiceModels::modelsExist(dir.path(), P::int8));
}

TEST(SenseVoiceModels, LoadNamesAMissingModelAndCompilesAPackageOnce) {
    TempDir empty;
    EXPECT_EQ(asrErrorOf([&] { SenseVoiceModels::load(empty.path(), P::fp16); }),
              "ASR processing failed: SenseVoice model not found: SenseVoicePreprocessor");
    TempDir int8Only;
    copyModels(int8Only.path(), "SenseVoiceSmall_int8");
    EXPECT_EQ(asrErrorOf([&] { SenseVoiceModels::load(int8Only.path(), P::fp32); }),
              "ASR processing failed: SenseVoice model not found: SenseVoiceSmall_fp32");
    EXPECT_EQ(SenseVoiceModels::load(int8Only.path(), P::int8).vocabulary.at(20), "<|en|>");

    TempDir packaged;
    copyModels(packaged.path(), "SenseVoiceSmall", ".mlpackage");
    EXPECT_FALSE(SenseVoiceModels::modelsExist(packaged.path(), P::fp16)) << "a package is not a compiled model";
    SenseVoiceManager manager(SenseVoiceModels::load(packaged.path(), P::fp16), 0, 15);
    EXPECT_EQ(manager.transcribe(testsupport::senseVoiceAudioForCodes({12, 0, 13})), "hello world");
    // The compiled copy is kept beside the package, so the next load needs no compiler.
    EXPECT_TRUE(SenseVoiceModels::modelsExist(packaged.path(), P::fp16));
}

TEST(SenseVoiceModels, VocabularyForms) {
    struct Case {
        const char* label;
        const char* json;
        std::optional<SenseVoiceVocabulary> expected;  // none: the parse error
    };
    const Case cases[] = {
        {"array: ids are positions", R"(["<unk>", "<|en|>", "\u2581hi"])",
         SenseVoiceVocabulary{{0, "<unk>"}, {1, "<|en|>"}, {2, "\u2581hi"}}},
        {"object: signed keys read, others skipped", R"({"7": "a", "+8": "b", "-1": "c", "x": "d", "1.5": "e"})",
         SenseVoiceVocabulary{{7, "a"}, {8, "b"}, {-1, "c"}}},
        // Two spellings of one id: the plain one wins, whatever the order in the file.
        {"duplicate: plain after signed", R"({"+8": "signed", "8": "plain"})", SenseVoiceVocabulary{{8, "plain"}}},
        {"duplicate: plain before signed", R"({"8": "plain", "+8": "signed", "08": "padded"})",
         SenseVoiceVocabulary{{8, "plain"}}},
        {"empty array", "[]", SenseVoiceVocabulary{}},
        {"array of numbers", "[1, 2]", std::nullopt},
        {"object with a number value", R"({"1": "a", "2": 3})", std::nullopt},
        {"a string", R"("vocab")", std::nullopt},
        {"not JSON", "vocab: [a, b]", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        orvanta::testing::writeFile(dir / "vocab.json", c.json);
        if (c.expected) {
            EXPECT_EQ(SenseVoiceModels::loadVocabulary(dir.path()), *c.expected) << c.label;
        } else {
            EXPECT_EQ(asrErrorOf([&] { SenseVoiceModels::loadVocabulary(dir.path()); }),
                      "ASR processing failed: Failed to parse vocab.json (expected array or dict)")
                << c.label;
        }
    }
    TempDir none;
    EXPECT_THROW(SenseVoiceModels::loadVocabulary(none.path()), orvanta::platform::files::FileError);
}

// The generated folder served by a fake hub under the three encoder names.
void serveModels(testsupport::FakeHub& hub) {
    const auto from = testsupport::senseVoiceFolder();
    const auto graph = [&](const std::string& bundle) {
        return testsupport::FakeHub::text(orvanta::platform::files::readFile(from / bundle / "model.onnx"));
    };
    const std::string repo = "Halvena/sensevoice-small-coreml";
    hub.add(repo, "main", "SenseVoicePreprocessor.mlmodelc/model.onnx", graph("SenseVoicePreprocessor.mlmodelc"));
    for (const char* encoder : {"SenseVoiceSmall", "SenseVoiceSmall_int8", "SenseVoiceSmall_fp32"})
        hub.add(repo, "main", std::string(encoder) + ".mlmodelc/model.onnx", graph("SenseVoiceSmall.mlmodelc"));
    hub.add(repo, "main", "vocab.json", testsupport::FakeHub::text(orvanta::platform::files::readFile(from / "vocab.json")));
}

TEST(SenseVoiceModels, DownloadsThePrecisionOnceAndRepairsAnUnfinishedFolder) {
    testsupport::FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir data;
    ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
    serveModels(hub);

    const auto folder = data / "Nimbrel" / "Models" / "sensevoice-small";
    EXPECT_EQ(SenseVoiceModels::modelFolder(), folder);
    auto manager = SenseVoiceManager::load(P::int8);
    EXPECT_EQ(manager.transcribeDetailed(testsupport::senseVoiceAudioForCodes({14, 0, 15})).text, "good day");
    EXPECT_TRUE(SenseVoiceModels::modelsExist(folder, P::int8));
    EXPECT_FALSE(fs::exists(folder / "SenseVoiceSmall.mlmodelc")) << "the variant picks the int8 encoder only";

    hub.clearRequests();
    EXPECT_EQ(SenseVoiceModels::download(P::int8), folder);
    EXPECT_TRUE(hub.requests().empty()) << "present models are not fetched again";

    // A fetch cut short: the graph is still in its ".partial" file.
    fs::rename(folder / "SenseVoiceSmall_int8.mlmodelc" / "model.onnx", folder / "SenseVoiceSmall_int8.mlmodelc" / "model.onnx.partial");
    EXPECT_FALSE(SenseVoiceModels::modelsExist(folder, P::int8));
    EXPECT_EQ(SenseVoiceModels::download(P::int8), folder);
    EXPECT_FALSE(hub.requests().empty()) << "an unfinished folder is fetched again";
    EXPECT_TRUE(SenseVoiceModels::modelsExist(folder, P::int8));

    hub.clearRequests();
    EXPECT_EQ(SenseVoiceModels::download(P::int8, true), folder);
    EXPECT_FALSE(hub.requests().empty()) << "force fetches a complete folder again";

    // A broken graph in the cache is cured by the load's recovery.
    orvanta::testing::writeFile(folder / "SenseVoiceSmall_int8.mlmodelc" / "model.onnx", "not a model");
    auto repaired = SenseVoiceModels::downloadAndLoad(P::int8);
    EXPECT_EQ(SenseVoiceManager(std::move(repaired), 0, 15).transcribe(testsupport::senseVoiceAudioForCodes({12})), "hello");
}

}  // namespace senseVoiceTests
