/*
 * Covers which files a Canary precision needs, when a model folder counts as present, and how
 * loading and downloading fill or repair it. The folder tests work on generated models in a
 * temporary directory. The download tests publish such a set on a FakeHub and use environment
 * variables to direct the registry address and the data directory to the test's own. Several tests
 * end by transcribing coded words, which shows that the loaded models work together and not merely
 * that their files exist.
 */
#include <gtest/gtest.h>

#include "nimbrel/ASR/Canary/CanaryManager.hpp"
#include "nimbrel/ASR/Canary/CanaryModels.hpp"
#include "nimbrel/ASR/Canary/CanaryPrecision.hpp"
#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/tests/support/CanaryFixtures.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <string>
#include <vector>

namespace CanaryModelsTests {

namespace {

using namespace nimbrel;
using namespace nimbrel::testsupport;
namespace fs = std::filesystem;
namespace files = orvanta::platform::files;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;

const std::vector<std::int32_t> kPrompt{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};

}  // namespace

TEST(CanaryPrecisionTests, RawValuesAreExactAndCasesKeepTheirOrder) {
    EXPECT_EQ(canaryPrecisionFromRaw("int8"), CanaryPrecision::int8);
    EXPECT_EQ(canaryPrecisionFromRaw("fp16"), CanaryPrecision::fp16);
    for (const char* raw : {"INT8", "int16", "", "Int4"}) EXPECT_FALSE(canaryPrecisionFromRaw(raw).has_value()) << raw;
    EXPECT_EQ(allCanaryPrecisions, (std::array{CanaryPrecision::int4, CanaryPrecision::fp16, CanaryPrecision::int8}));
    for (auto precision : allCanaryPrecisions) EXPECT_EQ(canaryPrecisionFromRaw(toRaw(precision)), precision);
}

TEST(CanaryPrecisionTests, EachPrecisionNamesItsOwnEncoderAndDecoder) {
    // Only the encoder and decoder names depend on the precision, and fp16 has the plain ones. The
    // other three files are shared, so a folder can be complete for one precision and not for
    // another.
    EXPECT_EQ(CanaryModels::requiredFiles(CanaryPrecision::int4),
              (std::set<std::string>{"Preprocessor.mlmodelc", "EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc",
                                     "Projection.mlmodelc", "vocab.json"}));
    EXPECT_EQ(CanaryModels::requiredFiles(CanaryPrecision::fp16),
              (std::set<std::string>{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "Projection.mlmodelc",
                                     "vocab.json"}));
    EXPECT_TRUE(CanaryModels::requiredFiles(CanaryPrecision::int8).contains("DecoderInt8.mlmodelc"));
}

TEST(CanaryModelFolder, AnEmptyOrHalfWrittenModelFolderIsNotPresent) {
    TempDir dir;
    const auto folder = makeCanaryModels(dir.path() / "m");
    EXPECT_TRUE(CanaryModels::modelsExist(folder, CanaryPrecision::int4));
    EXPECT_FALSE(CanaryModels::modelsExist(folder, CanaryPrecision::fp16));
    // Only the graph inside is removed. The decoder's directory stays, so a check for the
    // directory alone would still say yes.
    fs::remove(folder / "DecoderInt4.mlmodelc" / "model.onnx");
    EXPECT_FALSE(CanaryModels::modelsExist(folder, CanaryPrecision::int4));
}

TEST(CanaryModelFolder, APackageIsCompiledOnceAndKeptBesideIt) {
    TempDir dir;
    const auto folder = makeCanaryModels(dir.path() / "m", {"precision=int8", "packages=EncoderInt8"});
    // The encoder is still an uncompiled package here, so the folder counts as absent until load
    // has compiled it.
    EXPECT_FALSE(CanaryModels::modelsExist(folder, CanaryPrecision::int8));
    auto models = CanaryModels::load(folder, CanaryPrecision::int8);
    // Kept: the next load and the presence check find the compiled model.
    EXPECT_TRUE(fs::exists(folder / "EncoderInt8.mlmodelc" / "model.onnx"));
    EXPECT_TRUE(CanaryModels::modelsExist(folder, CanaryPrecision::int8));
    CanaryManager recogniser(std::move(models), kPrompt);
    EXPECT_EQ(recogniser.transcribe(canaryWords({40, 50})), "w40 w50");
}

TEST(CanaryModelFolder, AMissingModelIsNamedAfterTheOthersLoaded) {
    TempDir dir;
    const auto folder = makeCanaryModels(dir.path() / "m");
    fs::remove_all(folder / "Projection.mlmodelc");
    try {
        (void)CanaryModels::load(folder, CanaryPrecision::int4);
        FAIL() << "loaded without a projection";
    } catch (const ASRError& e) {
        EXPECT_EQ(std::string(e.what()), "ASR processing failed: Canary model not found: Projection");
    }
    const auto other = makeCanaryModels(dir.path() / "bad-vocabulary");
    // The models in this folder are left as they were made, so it is the vocabulary that has to
    // make the load throw.
    files::writeAtomically(other / "vocab.json", "not json");
    EXPECT_ANY_THROW((void)CanaryModels::load(other, CanaryPrecision::int4));
}

// Member order matters. The hub must exist before registry asks for its address, and dir before
// dataHome and folder are derived from it. Destruction runs in reverse, so the ScopedEnv objects
// go before the hub and the directory they name.
class CanaryDownload : public ::testing::Test {
protected:
    void SetUp() override {
        const auto source = makeCanaryModels(dir.path() / "published");
        for (const auto& entry : fs::recursive_directory_iterator(source)) {
            if (!entry.is_regular_file()) continue;
            // Relative paths with forward slashes are the names under which the hub offers the
            // files.
            const auto relative = fs::relative(entry.path(), source).generic_string();
            hub.add("Halvena/canary-1b-v2-coreml", "main", relative, FakeHub::text(files::readFile(entry.path())));
        }
    }
    // Counts file downloads only; requests without /resolve/ in their path are left out.
    std::size_t fileRequests() {
        return hub.countRequests([](const FakeHub::Seen& s) { return s.path.find("/resolve/") != std::string::npos; });
    }

    TempDir dir;
    FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    ScopedEnv dataHome{"XDG_DATA_HOME", (dir.path() / "data").string()};
    // Where a download is expected to put the models. The fixture does not create it; the tests
    // compare it with the path that download returns.
    fs::path folder = dir.path() / "data" / "Nimbrel" / "Models" / "canary-1b-v2";
};

TEST_F(CanaryDownload, FetchesIntoTheCacheThenLoadsFromItWithoutTheNetwork) {
    auto models = CanaryModels::downloadAndLoad(CanaryPrecision::int4, {});
    EXPECT_GT(fileRequests(), 0u);
    EXPECT_TRUE(CanaryModels::modelsExist(folder, CanaryPrecision::int4));
    CanaryManager recogniser(std::move(models), kPrompt);
    EXPECT_EQ(recogniser.transcribe(canaryWords({77, 88})), "w77 w88");

    hub.clearRequests();
    // The counter was cleared just before, so even a single file fetched for the complete folder
    // would show.
    EXPECT_EQ(CanaryModels::download(CanaryPrecision::int4, false, {}), folder);
    EXPECT_EQ(fileRequests(), 0u);
    // Forced: deleted and fetched again.
    EXPECT_EQ(CanaryModels::download(CanaryPrecision::int4, true, {}), folder);
    EXPECT_GT(fileRequests(), 0u);
    EXPECT_TRUE(CanaryModels::modelsExist(folder, CanaryPrecision::int4));
}

TEST_F(CanaryDownload, AHalfWrittenCacheIsRepaired) {
    (void)CanaryModels::download(CanaryPrecision::int4, false, {});
    // An interrupted fetch: the encoder's folder is there but empty.
    fs::remove(folder / "EncoderInt4.mlmodelc" / "model.onnx");
    hub.clearRequests();
    EXPECT_EQ(CanaryModels::download(CanaryPrecision::int4, false, {}), folder);
    EXPECT_GT(fileRequests(), 0u);
    EXPECT_TRUE(CanaryModels::modelsExist(folder, CanaryPrecision::int4));

    // A graph that does not load is purged and fetched again by the load.
    files::writeAtomically(folder / "DecoderInt4.mlmodelc" / "model.onnx", "not a graph");
    // The damaged decoder still has its file, so it takes an attempt to load it to find the fault.
    // The transcript below needs a working decoder, which shows that a good copy was put back.
    auto models = CanaryModels::downloadAndLoad(CanaryPrecision::int4, {});
    CanaryManager recogniser(std::move(models), kPrompt);
    EXPECT_EQ(recogniser.transcribe(canaryWords({99})), "w99");
}

}  // namespace CanaryModelsTests
