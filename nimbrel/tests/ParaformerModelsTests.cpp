/*
 * Checks how Paraformer model folders are named, checked, loaded and downloaded, and which encoder
 * length and precision are picked. The config and vocabulary tests work on literal values or a
 * one-file temporary folder. The folder tests run against a generated model set that is built once
 * per suite, and they change only private copies of it. The hub tests serve that same set from a
 * fake hub, with the environment pointing downloads at it and at a temporary data directory, so
 * they must set up the hub before any download call.
 */
#include "nimbrel/ASR/Paraformer/ParaformerConfig.hpp"
#include "nimbrel/ASR/Paraformer/ParaformerModels.hpp"
#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/ParaformerFixtures.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace paraformerModelsTests {

using namespace nimbrel;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;
namespace fs = std::filesystem;

// Has to name the repository that Repo::paraformerLargeZh resolves to, because the fake hub
// registers its files under this id.
constexpr const char* repoId = "Halvena/paraformer-large-zh-coreml";

// The cases sit on both sides of the limits: 128 frames still fit the 128 bucket, while 129 move
// up to 256. Zero frames get the smallest bucket. Past the largest the result is capped, so 5000
// gives 1800, and a returned bucket alone does not prove that the frames fit.
TEST(ParaformerConfig, BucketIsTheShortestThatHoldsTheFrames) {
    const std::vector<std::pair<std::int64_t, int>> cases{{0, 128},     {1, 128},     {128, 128}, {129, 256}, {512, 512},
                                                          {513, 1024}, {1000, 1024}, {1800, 1800}, {5000, 1800}};
    for (const auto& [frames, bucket] : cases) EXPECT_EQ(ParaformerConfig::pickEncoderBucket(frames), bucket) << frames;
}

TEST(ParaformerConfig, PrecisionFromItsExactRawValueOnly) {
    EXPECT_EQ(paraformerPrecisionFromRaw("int8"), ParaformerPrecision::int8);
    EXPECT_EQ(paraformerPrecisionFromRaw("fp16"), ParaformerPrecision::fp16);
    // Neither case folding nor trimming is applied: "int8 " with its trailing space is refused
    // just like an unknown name.
    for (const char* raw : {"INT8", "Fp16", "", "fp32", "int8 "}) EXPECT_FALSE(paraformerPrecisionFromRaw(raw).has_value()) << raw;
    EXPECT_EQ(toRaw(ParaformerPrecision::int8), "int8");
    EXPECT_EQ(toRaw(ParaformerPrecision::fp16), "fp16");
}

// Preprocessor, CifAlphas and vocabulary are shared, so a folder holding one precision lacks just
// two models for the other.
TEST(ParaformerModels, RequiredFilesDifferOnlyInEncoderAndDecoder) {
    EXPECT_EQ(ParaformerModels::requiredFiles(ParaformerPrecision::fp16),
              (std::set<std::string>{"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc", "ParaformerCifAlphas.mlmodelc",
                                     "ParaformerDecoder.mlmodelc", "vocab.json"}));
    EXPECT_EQ(ParaformerModels::requiredFiles(ParaformerPrecision::int8),
              (std::set<std::string>{"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
                                     "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder_int8.mlmodelc", "vocab.json"}));
}

TEST(ParaformerModels, VocabularyIsAnArrayOrAnObjectOfTexts) {
    TempDir dir;
    writeFile(dir / "vocab.json", R"(["<blank>", "<s>", "</s>", "\u4e00"])");
    const auto array = ParaformerModels::loadVocabulary(dir.path());
    EXPECT_EQ(array, (std::unordered_map<int, std::string>{{0, "<blank>"}, {1, "<s>"}, {2, "</s>"}, {3, "\xE4\xB8\x80"}}));

    // In the object form the key is the id, read as a whole decimal integer with an optional sign.
    // Keys that are not one ("x", "1e2") or that overflow int (99999999999) are dropped without
    // failing the load.
    writeFile(dir / "vocab.json", R"({"7": "a", "+8": "b", "-1": "c", "x": "d", "1e2": "e", "99999999999": "f"})");
    EXPECT_EQ(ParaformerModels::loadVocabulary(dir.path()),
              (std::unordered_map<int, std::string>{{7, "a"}, {8, "b"}, {-1, "c"}}));

    // Duplicates resolve the same way every time: the same key written twice
    // keeps its later text, and of two spellings of one id the walk by key
    // text ("+7" before "7") decides.
    writeFile(dir / "vocab.json", R"({"5": "first", "5": "second", "7": "plain", "+7": "signed"})");
    const auto duplicates = ParaformerModels::loadVocabulary(dir.path());
    EXPECT_EQ(duplicates.at(5), "second");
    // '+' sorts before '7', so "+7" is stored first and "7" overwrites it, although "+7" comes
    // later in the file.
    EXPECT_EQ(duplicates.at(7), "plain");
}

TEST(ParaformerModels, VocabularyOfAnyOtherShapeFails) {
    TempDir dir;
    // A single entry that is not text fails the whole vocabulary, unlike an unusable key, which is
    // merely skipped. Bad syntax and a wrong shape give the same message.
    for (const char* text : {"[1, 2, 3]", R"(["a", 2])", "not json", R"({"1": 2})", "\"text\"", "{\"1\": [\"a\"]}"}) {
        writeFile(dir / "vocab.json", text);
        try {
            (void)ParaformerModels::loadVocabulary(dir.path());
            ADD_FAILURE() << text;
        } catch (const ASRError& error) {
            EXPECT_STREQ(error.what(), "ASR processing failed: Failed to parse vocab.json (expected array or dict)") << text;
        }
    }
    fs::remove(dir / "vocab.json");
    // Handlers are tried in order, so the ASRError one stands first to tell a parse failure from
    // the file error that should arrive here.
    try {
        (void)ParaformerModels::loadVocabulary(dir.path());
        ADD_FAILURE() << "a missing file loaded";
    } catch (const ASRError&) {
        ADD_FAILURE() << "the platform's file error is expected";
    } catch (const std::exception&) {
    }
}

class GeneratedParaformerFolder : public ::testing::Test {
protected:
    // GoogleTest calls this once per suite. ParaformerHub inherits it, so that suite generates a
    // set of its own after the previous one was deleted.
    static void SetUpTestSuite() {
        models = new TempDir();
        testsupport::makeParaformerModels(models->path() / "set", {"precision=both"});
    }
    static void TearDownTestSuite() {
        delete models;
        models = nullptr;
    }
    // The returned path lies inside the caller's TempDir, which must outlive its use. Call it once
    // per directory: without an overwrite option, fs::copy reports an error for files that already
    // exist.
    static fs::path copyOfSet(const TempDir& into) {
        const auto folder = into / "paraformer";
        fs::copy(models->path() / "set", folder, fs::copy_options::recursive);
        return folder;
    }
    static inline TempDir* models = nullptr;
};

TEST_F(GeneratedParaformerFolder, PresenceNeedsEveryFileWhole) {
    TempDir dir;
    const auto folder = copyOfSet(dir);
    EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::fp16));
    EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::int8));

    // A half-written download.
    writeFile(folder / "ParaformerDecoder_int8.mlmodelc" / "weights.bin.partial", "x");
    // The leftover sits in the int8 decoder, which fp16 does not require, so only the int8 check
    // turns false.
    EXPECT_FALSE(ParaformerModels::modelsExist(folder, ParaformerPrecision::int8));
    EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::fp16));

    // A lone package is loadable but is not the compiled file the check wants.
    fs::rename(folder / "ParaformerEncoder.mlmodelc", folder / "ParaformerEncoder.mlpackage");
    EXPECT_FALSE(ParaformerModels::modelsExist(folder, ParaformerPrecision::fp16));
    fs::remove(folder / "vocab.json");
    EXPECT_FALSE(ParaformerModels::modelsExist(dir / "absent", ParaformerPrecision::fp16));
}

TEST_F(GeneratedParaformerFolder, LoadsEitherPrecisionAndCompilesALonePackageOnce) {
    TempDir dir;
    const auto folder = copyOfSet(dir);
    auto log = std::make_shared<testsupport::CapturedLog>();
    AppLogger::setSystemLog(log);
    const auto int8 = ParaformerModels::load(folder, ParaformerPrecision::int8);
    // Detached before the checks; the local shared pointer keeps the captured lines readable.
    AppLogger::setSystemLog(nullptr);
    EXPECT_TRUE(log->has("Loaded Paraformer (encoder/decoder: int8, vocab: 48)"));
    EXPECT_EQ(int8.vocabulary.size(), 48u);
    EXPECT_EQ(int8.vocabulary.at(10), "\xE4\xB8\x8A");  // U+4E0A

    fs::rename(folder / "ParaformerEncoder.mlmodelc", folder / "ParaformerEncoder.mlpackage");
    (void)ParaformerModels::load(folder, ParaformerPrecision::fp16);
    // The compiled copy is kept beside the package for the next load.
    EXPECT_TRUE(fs::exists(folder / "ParaformerEncoder.mlmodelc" / "model.onnx"));
    // The package alone would not pass this check; it holds because the load left a compiled
    // encoder behind.
    EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::fp16));
}

TEST_F(GeneratedParaformerFolder, AMissingModelIsNamed) {
    TempDir dir;
    const auto folder = copyOfSet(dir);
    const std::vector<std::pair<std::string, ParaformerPrecision>> cases{{"ParaformerPreprocessor", ParaformerPrecision::fp16},
                                                                         {"ParaformerEncoder_int8", ParaformerPrecision::int8},
                                                                         {"ParaformerCifAlphas", ParaformerPrecision::fp16},
                                                                         {"ParaformerDecoder", ParaformerPrecision::fp16}};
    for (const auto& [name, precision] : cases) {
        // A fresh copy per case keeps exactly one model missing, so the error can name no other.
        // The precision is paired with the name because a missing int8 encoder matters only to an
        // int8 load.
        TempDir each;
        const auto copy = copyOfSet(each);
        fs::remove_all(copy / (name + ".mlmodelc"));
        try {
            (void)ParaformerModels::load(copy, precision);
            ADD_FAILURE() << name;
        } catch (const ASRError& error) {
            EXPECT_EQ(std::string(error.what()), "ASR processing failed: Paraformer model not found: " + name);
        }
    }
}

class ParaformerHub : public GeneratedParaformerFolder {
protected:
    void SetUp() override {
        // Files are registered under their path relative to the set, with forward slashes from
        // generic_string, so nested model files keep their place in the repository. Directories
        // have no content to serve and are skipped.
        for (const auto& entry : fs::recursive_directory_iterator(models->path() / "set")) {
            if (!entry.is_regular_file()) continue;
            const auto relative = fs::relative(entry.path(), models->path() / "set").generic_string();
            hub.add(repoId, "main", relative, testsupport::FakeHub::text(orvanta::platform::files::readFile(entry.path())));
        }
    }
    // Declaration order matters: the hub must exist before its URL is put in the environment, and
    // the data directory before its path is. Destruction runs in reverse, so the variables' guards
    // go before the things they point to.
    testsupport::FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir data;
    ScopedEnv xdg{"XDG_DATA_HOME", data.path().string()};
};

TEST_F(ParaformerHub, DownloadsOnceAndRefetchesWhenForcedOrHalfWritten) {
    const auto folder = ModelHub::modelFolder(Repo::paraformerLargeZh, data / "Nimbrel" / "Models");
    // The default folder follows XDG_DATA_HOME, which keeps the downloads inside the temporary
    // directory.
    EXPECT_EQ(ParaformerModels::modelFolder(), folder);
    EXPECT_EQ(ParaformerModels::download(ParaformerPrecision::fp16, false, {}), folder);
    EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::fp16));

    // Forgets the first download's requests, so that the next check sees those of the second call
    // alone.
    hub.clearRequests();
    EXPECT_EQ(ParaformerModels::download(ParaformerPrecision::fp16, false, {}), folder);
    EXPECT_TRUE(hub.requests().empty()) << "a complete folder is not fetched again";

    writeFile(folder / "ParaformerCifAlphas.mlmodelc" / "x.partial", "");
    (void)ParaformerModels::download(ParaformerPrecision::fp16, false, {});
    EXPECT_FALSE(hub.requests().empty());
    // Since a .partial file inside a required model makes this check fail, passing shows that the
    // refetch also removed the leftover.
    EXPECT_TRUE(ParaformerModels::modelsExist(folder, ParaformerPrecision::fp16));

    hub.clearRequests();
    // The stray file is not a required one, so the folder still counts as complete and only the
    // force argument can cause the fetch.
    writeFile(folder / "stray.txt", "left over");
    (void)ParaformerModels::download(ParaformerPrecision::fp16, true, {});
    EXPECT_FALSE(hub.requests().empty());
    EXPECT_FALSE(fs::exists(folder / "stray.txt")) << "force starts from an empty folder";
}

TEST_F(ParaformerHub, DownloadAndLoadRepairsABrokenCache) {
    const auto folder = ModelHub::modelFolder(Repo::paraformerLargeZh, data / "Nimbrel" / "Models");
    (void)ParaformerModels::download(ParaformerPrecision::int8, false, {});
    // A vocabulary that was cut short: the files are all there, the load fails.
    writeFile(folder / "vocab.json", "[\"<blank>\", \"<s>");
    // A presence check cannot see this damage, so a plain download would keep the file. The failed
    // load is what has to trigger the new fetch and a second load.
    const auto loaded = ParaformerModels::downloadAndLoad(ParaformerPrecision::int8, {});
    EXPECT_EQ(loaded.vocabulary.size(), 48u);
    // Comparing the bytes on disk shows that the cache itself was repaired, not just the
    // vocabulary in memory.
    EXPECT_EQ(orvanta::platform::files::readFile(folder / "vocab.json"),
              orvanta::platform::files::readFile(models->path() / "set" / "vocab.json"));
}

}  // namespace paraformerModelsTests
