/*
 * Loads model sets from a temporary cache folder and checks what is read from disk, what is
 * fetched from a fake hub, and how each failure ends. The fixture registers a fake model for each
 * model folder and keeps the repository's files in one map. A test puts that map on the hub, on
 * disk or both, spoils or removes an entry, calls the loader, then reads the request counts, the
 * captured log and the files left behind. Changes to the map count only if made before it is
 * copied out. The offline switch is global, so teardown resets it.
 */
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoModels.hpp"

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/AssetDownloader.hpp"
#include "nimbrel/Shared/Download/HubHTTPClient.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"
#include "nimbrel/TTS/Chatterbox/ChatterboxRepository.hpp"
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoConstants.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/ChatterboxRepoFixtures.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/HubHome.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/ML/FakeModelBackend.hpp"
#include "platform/ML/MLModelError.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ChatterboxNanoModelsTests {

using namespace nimbrel;
using namespace nimbrel::testsupport;
namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;
using Capacity = ChatterboxNanoOutputCapacity;

// Must be the repository the loader itself asks for: files added to the hub under another id would
// be answered as missing, and the expected addresses below spell it out.
constexpr const char* kRepo = "Halvena/chatterbox-nano-coreml";

// The union of both capacities. Prefill and decode are shared, and each capacity has its own flow
// and vocoder, so six folders cover two sets of four.
const std::vector<std::string>& allModelNames() {
    static const std::vector<std::string> names{
        std::string(ModelNames::ChatterboxNano::prefillFile),         std::string(ModelNames::ChatterboxNano::decodeFile),
        std::string(ModelNames::ChatterboxNano::flowFile),            std::string(ModelNames::ChatterboxNano::vocoderFile),
        std::string(ModelNames::ChatterboxNano::flowFileExtended),    std::string(ModelNames::ChatterboxNano::vocoderFileExtended)};
    return names;
}

// Takes the folders from the catalogue, so fillCache writes what the catalogue requires for that
// capacity and not a second list kept here.
std::vector<std::string> modelNames(Capacity capacity) {
    const auto set = ModelNames::ChatterboxNano::requiredModels(capacity);
    return {set.begin(), set.end()};
}

// Turns success and failure into one string, so a table of cases can compare both the same way. An
// exception not derived from std::exception passes through and fails the test.
std::string errorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

class ChatterboxNanoModelsTest : public ::testing::Test, protected HubHome {
protected:
    void SetUp() override {
        // The registrations are kept in a member because a fake stands in for its name only while
        // its registration lives; dropping the returned object here would undo it before the test
        // body runs.
        for (const auto& name : allModelNames()) fakes.push_back(ml::FakeModelBackend::registerModel(name, ml::FakeModel{}));
        // The graph files hold plain text. They only need to exist for the cache check, as the
        // fakes registered above answer for the models.
        for (const auto& name : allModelNames()) repoFiles[name + "/model.onnx"] = FakeHub::text("graph of " + name);
        repoFiles["tables/tables.safetensors"] = nanoTablesFile();
        repoFiles["tables/voice-default.safetensors"] = voiceFile(768, 4, 150, 300);
        for (const auto& [path, content] : nanoTokenizerFiles()) repoFiles[path] = FakeHub::text(content);
    }
    // The switch is static and outlives the fixture, so without this a test that went offline
    // would leave the next one offline too.
    void TearDown() override { HubHTTPClient::setOfflineMode(false); }

    // Publishes the map as it is at the time of the call. A test that wants a file missing from
    // the hub has to erase it first.
    void serveAll() {
        for (const auto& [path, file] : repoFiles) hub.add(kRepo, "main", path, file);
    }
    // The repository's files for a capacity on disk, except `leaveOut`.
    void fillCache(Capacity capacity, const std::vector<std::string>& leaveOut = {}) {
        // Auxiliary files are the same for both capacities; only the model folders differ. An
        // entry of `leaveOut` must be the whole relative path, such as "tokenizer/merges.txt", or
        // nothing is left out. A catalogue path that the fixture does not have makes `at` throw
        // instead of quietly leaving a gap.
        std::vector<std::string> paths = ModelNames::ChatterboxNano::auxFiles();
        for (const auto& name : modelNames(capacity)) paths.push_back(name + "/model.onnx");
        for (const auto& path : paths)
            if (std::find(leaveOut.begin(), leaveOut.end(), path) == leaveOut.end())
                writeHubFile(repoDir / path, repoFiles.at(path));
    }
    // Matches on the start of the path after "/resolve/main/", so the empty default counts
    // requests for all files, and a folder name would count everything under it.
    std::size_t fileRequests(const std::string& path = "") const {
        return hub.countRequests([&](const FakeHub::Seen& seen) {
            return seen.path.find("/resolve/main/" + path) != std::string::npos;
        });
    }
    // Adds up the requests for each auxiliary file. Fetching the full set once gives 5, so a
    // result of 1 means the other four were left alone.
    std::size_t auxRequests() const {
        std::size_t n = 0;
        for (const auto& file : ModelNames::ChatterboxNano::auxFiles()) n += fileRequests(file);
        return n;
    }
    // The loader is given the parent folder and adds "chatterbox-nano" itself, which is why files
    // are written to repoDir but base is passed here.
    ChatterboxNanoModels load(Capacity capacity = Capacity::standard) {
        return ChatterboxNanoModels::load(base.path(), capacity);
    }

    std::vector<ml::FakeModelBackend::Registration> fakes;
    std::map<std::string, FakeHub::File> repoFiles;
    // Must stay above repoDir, whose initialiser reads it: members are built in the order they are
    // declared.
    TempDir base;
    const fs::path repoDir = base.path() / "chatterbox-nano";
    LogCapture capture;
};

// The budget is the flow size less the prompt and 3 more tokens, and not below 0. For standard,
// 500 - 150 - 3 = 347, while a prompt of 600 gives 0; for extended, 1000 - 600 - 3 = 397.
TEST(ChatterboxNanoOutputCapacityTest, SizesBudgetsFilesAndRawValues) {
    struct Case {
        Capacity capacity;
        const char* raw;
        int flowTokens, melFrames, budget150, budget600;
        const char* flow;
        const char* vocoder;
        std::optional<std::string_view> variant;
    };
    const Case cases[] = {
        {Capacity::standard, "standard", 500, 1000, 347, 0, "FlowMean-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc",
         std::nullopt},
        {Capacity::extended, "extended", 1000, 2000, 847, 397, "FlowMean-N1000-fp16.mlmodelc",
         "HiFT-T2000-fp16.mlmodelc", "extended"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(rawValue(c.capacity), c.raw);
        EXPECT_EQ(chatterboxNanoOutputCapacity(c.raw), c.capacity);
        EXPECT_EQ(flowTokenBucket(c.capacity), c.flowTokens);
        EXPECT_EQ(melFrameBucket(c.capacity), c.melFrames);
        EXPECT_EQ(generationBudget(c.capacity, 150), c.budget150);
        EXPECT_EQ(generationBudget(c.capacity, 600), c.budget600);
        // The edge of the budget: with 500 flow tokens a prompt of 497 leaves nothing and 496
        // leaves one.
        EXPECT_EQ(generationBudget(c.capacity, c.flowTokens - 3), 0);
        EXPECT_EQ(generationBudget(c.capacity, c.flowTokens - 4), 1);
        EXPECT_EQ(flowModelFile(c.capacity), c.flow);
        EXPECT_EQ(vocoderModelFile(c.capacity), c.vocoder);
        EXPECT_EQ(downloadVariant(c.capacity), c.variant);
        // The catalogue asks the download stack for the same four folders.
        const auto names = ModelNames::ChatterboxNano::requiredModels(c.capacity);
        EXPECT_TRUE(names.contains(c.flow) && names.contains(c.vocoder));
    }
    // Parsing is exact: a different case or an empty string gives no capacity instead of falling
    // back to standard.
    EXPECT_EQ(chatterboxNanoOutputCapacity("Extended"), std::nullopt);
    EXPECT_EQ(chatterboxNanoOutputCapacity(""), std::nullopt);
    EXPECT_EQ(allChatterboxNanoOutputCapacities[0], Capacity::standard);
    EXPECT_EQ(allChatterboxNanoOutputCapacities[1], Capacity::extended);
    // The plain constants describe the standard capacity only, so code that handles extended has
    // to ask the capacity functions.
    EXPECT_EQ(ChatterboxNanoConstants::flowTokenBucket, flowTokenBucket(Capacity::standard));
    EXPECT_EQ(ChatterboxNanoConstants::melFrameBucket, melFrameBucket(Capacity::standard));
    // The same count as one cache array of 12 x 1536 x 64 values, the shape the synthesiser tests
    // declare for each state.
    EXPECT_EQ(ChatterboxNanoConstants::kvHeads * ChatterboxNanoConstants::maxContext * ChatterboxNanoConstants::headDim,
              1'179'648);
}

TEST_F(ChatterboxNanoModelsTest, AStandardCacheLoadsOfflineOfTheHubWhileExtendedDownloadsItsOwnModels) {
    serveAll();
    fillCache(Capacity::standard);
    // The hub holds every file at this point, so zero requests shows that the loader chose the
    // cache, not that it had nowhere to ask.
    const ChatterboxNanoModels models = load();
    EXPECT_EQ(hub.requests().size(), 0u);
    EXPECT_TRUE(capture.log->has("Chatterbox Nano assets found in cache at " + repoDir.string()));
    EXPECT_EQ(capture.log->count("Downloading"), 0u);
    EXPECT_EQ(models.capacity, Capacity::standard);
    EXPECT_EQ(models.repoDir, repoDir);
    EXPECT_EQ(models.tables.textEmb.rows, 50276);
    EXPECT_EQ(models.tables.speechEmb.rows, 6563);
    EXPECT_EQ(models.tables.textEmb.cols, 768);
    EXPECT_EQ(models.voice.promptTokens.size(), 150u);
    EXPECT_EQ(models.voice.promptFeat.rows, 300);
    EXPECT_EQ(models.voice.embedding.size(), 192u);
    ASSERT_NE(models.tokenizer, nullptr);
    // One id for two letters shows that the merge rules were read and applied, not just the
    // vocabulary.
    EXPECT_EQ(models.tokenizer->encode("hi"), (std::vector<std::int64_t>{2}));

    // Uses the folder the first load used. Only the larger flow and vocoder are missing from it,
    // so the auxiliary files and the standard flow must not be requested. The earlier count of 0
    // for "Downloading" ties the log line below to this second load.
    const ChatterboxNanoModels extended = load(Capacity::extended);
    EXPECT_EQ(extended.capacity, Capacity::extended);
    EXPECT_TRUE(capture.log->has("Downloading Chatterbox Nano Core ML assets from the model hub..."));
    EXPECT_EQ(fileRequests("FlowMean-N1000-fp16.mlmodelc/model.onnx"), 1u);
    EXPECT_EQ(fileRequests("HiFT-T2000-fp16.mlmodelc/model.onnx"), 1u);
    EXPECT_EQ(fileRequests("FlowMean-N500-fp16.mlmodelc/model.onnx"), 0u);
    EXPECT_EQ(auxRequests(), 0u);
    for (const auto& name : modelNames(Capacity::extended)) EXPECT_TRUE(fs::exists(repoDir / name / "model.onnx")) << name;
}

// The cache check has to look for the graph inside the folder. Judging by the folder alone would
// hand a half-downloaded model to the backend.
TEST_F(ChatterboxNanoModelsTest, AModelFolderLeftWithoutItsGraphIsFetchedAgainNotTakenAsCached) {
    serveAll();
    fillCache(Capacity::standard, {"HiFT-T1000-fp16.mlmodelc/model.onnx"});
    // An interrupted download leaves the folder and a partial file behind.
    writeFile(repoDir / "HiFT-T1000-fp16.mlmodelc" / "model.onnx.partial", "gra");
    load();
    EXPECT_TRUE(capture.log->has("Downloading Chatterbox Nano Core ML assets from the model hub..."));
    EXPECT_EQ(fileRequests("HiFT-T1000-fp16.mlmodelc/model.onnx"), 1u);
    EXPECT_TRUE(fs::exists(repoDir / "HiFT-T1000-fp16.mlmodelc" / "model.onnx"));
    EXPECT_EQ(auxRequests(), 0u);
}

// Repair of a missing file is per file, unlike that of a corrupt one, which fetches the whole
// auxiliary set again.
TEST_F(ChatterboxNanoModelsTest, AMissingMergesFileAloneIsFetchedAndNoOtherAuxiliaryFile) {
    serveAll();
    fillCache(Capacity::standard, {"tokenizer/merges.txt"});
    const ChatterboxNanoModels models = load();
    EXPECT_TRUE(capture.log->has("Downloading Chatterbox Nano Core ML assets from the model hub..."));
    EXPECT_EQ(fileRequests("tokenizer/merges.txt"), 1u);
    EXPECT_EQ(auxRequests(), 1u);
    EXPECT_EQ(models.tokenizer->encode("hi"), (std::vector<std::int64_t>{2}));
}

TEST_F(ChatterboxNanoModelsTest, AnAuxiliaryFileTheHubDoesNotHaveFailsWithItsNameAndStatus) {
    fillCache(Capacity::standard, {"tokenizer/merges.txt"});
    // Erased before serveAll copies the map to the hub, so that the request for it is answered
    // with 404.
    repoFiles.erase("tokenizer/merges.txt");
    serveAll();
    try {
        load();
        FAIL() << "loaded without merges";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.description(), "chatterbox-nano tokenizer/merges.txt");
        EXPECT_EQ(error.statusCode(), 404);
    }
    // Nothing of the error answer is left where a later load would take it for the file.
    EXPECT_FALSE(fs::exists(repoDir / "tokenizer/merges.txt"));
    EXPECT_FALSE(fs::exists(repoDir / "tokenizer/merges.txt.part"));
    EXPECT_TRUE(capture.log->has("Fetching chatterbox-nano tokenizer/merges.txt from " + hub.baseURL() +
                                 "/Halvena/chatterbox-nano-coreml/resolve/main/tokenizer/merges.txt"));
}

TEST_F(ChatterboxNanoModelsTest, CorruptTablesAreFetchedAgainOnceWithTheOtherAuxiliaryFiles) {
    serveAll();
    fillCache(Capacity::standard);
    // The safetensors format starts with an 8-byte header length, so these four bytes end before
    // the header can be read. The file does exist, so the fault shows only when it is parsed.
    writeFile(repoDir / "tables/tables.safetensors", "junk");
    const ChatterboxNanoModels models = load();
    EXPECT_TRUE(capture.log->has(
        "Aux assets failed to load (Chatterbox asset is malformed: tables.safetensors: truncated header); re-fetching"));
    for (const auto& file : ModelNames::ChatterboxNano::auxFiles()) EXPECT_EQ(fileRequests(file), 1u) << file;
    EXPECT_EQ(models.tables.textEmb.rows, 50276);

    // The hub's copy is as bad: the second failure is thrown, after one re-fetch.
    hub.add(kRepo, "main", "tables/tables.safetensors", FakeHub::text("junk"));
    // The first load replaced the bad file on disk, so it has to be spoiled again to reach the
    // repair a second time.
    writeFile(repoDir / "tables/tables.safetensors", "junk");
    // Without this the five requests of the first repair would be counted too and the total below
    // would be 10.
    hub.clearRequests();
    EXPECT_EQ(errorText([&] { load(); }), "Chatterbox asset is malformed: tables.safetensors: truncated header");
    EXPECT_EQ(auxRequests(), 5u);
}

// Repair replaces files from the hub. With no hub to ask, removing them first would lose the good
// ones as well, so the parse error must come straight out and even the corrupt file must stay.
TEST_F(ChatterboxNanoModelsTest, OfflineACorruptAuxiliaryFileFailsAtOnceAndNothingIsDeleted) {
    fillCache(Capacity::standard);
    writeFile(repoDir / "tables/voice-default.safetensors", "junk");
    HubHTTPClient::setOfflineMode(true);
    EXPECT_EQ(errorText([&] { load(); }),
              "Chatterbox asset is malformed: voice-default.safetensors: truncated header");
    EXPECT_TRUE(capture.log->has("Offline mode: aux assets failed to load and re-fetch blocked. Chatterbox asset is "
                                 "malformed: voice-default.safetensors: truncated header"));
    EXPECT_EQ(hub.requests().size(), 0u);
    for (const auto& file : ModelNames::ChatterboxNano::auxFiles()) EXPECT_TRUE(fs::exists(repoDir / file)) << file;
}

TEST_F(ChatterboxNanoModelsTest, TableVoiceAndVocabularyShapesAreChecked) {
    struct Case {
        const char* name;
        std::optional<FakeHub::File> tables;
        std::optional<FakeHub::File> voice;
        std::int64_t topVocabId;
        std::string error;  // empty: loads
    };
    const std::string tables = "Chatterbox asset is malformed: tables dimensions mismatch";
    const std::string voice = "Chatterbox asset is malformed: voice dimensions mismatch";
    // Bad sizes sit next to good ones: 301 frames where 300 are right, 191 values for 192, 50275
    // rows for 50276. The 1002 frames are still twice 501 tokens, so only the length limit can
    // reject them. The case of 767 columns also has a bad voice, and expects the tables error
    // because tables are checked first. A prompt of 500 tokens loads although its standard budget
    // is 0.
    const Case cases[] = {
        {"largest prompt", std::nullopt, voiceFile(768, 1, 500, 1000), 4, ""},
        {"prompt over 1000 frames", std::nullopt, voiceFile(768, 1, 501, 1002), 4, voice},
        {"frames not twice the tokens", std::nullopt, voiceFile(768, 1, 150, 301), 4, voice},
        {"speaker vector of 191", std::nullopt, voiceFile(768, 1, 150, 300, 191), 4, voice},
        {"conditioning of 1024 columns", std::nullopt, voiceFile(1024, 1, 150, 300), 4, voice},
        {"text table one row short", nanoTablesFile(50275), std::nullopt, 4, tables},
        {"speech table one row short", nanoTablesFile(50276, 6562), std::nullopt, 4, tables},
        {"767 columns", nanoTablesFile(50276, 6563, 767), voiceFile(768, 1, 150, 300, 191), 4, tables},
        {"vocabulary id past the text table", std::nullopt, std::nullopt, 50276,
         "Chatterbox asset is malformed: vocab id 50276 for '!' outside 0..<50276"},
        {"vocabulary id on the last row", std::nullopt, std::nullopt, 50275, ""},
    };
    // Offline, a malformed file gives its own error at once instead of starting a re-fetch, so
    // each case sees the shape check's message.
    HubHTTPClient::setOfflineMode(true);
    fillCache(Capacity::standard);
    const fs::path goodTables = base.path() / "good-tables.safetensors";
    // The good table file is moved aside once and linked back for each case that needs it, which
    // spares writing it again.
    fs::rename(repoDir / "tables/tables.safetensors", goodTables);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The link shares its content with the good copy, so it must go before a bad table is
        // written at this path. Creating a link also fails if the path is taken.
        fs::remove(repoDir / "tables/tables.safetensors");
        if (c.tables) writeHubFile(repoDir / "tables/tables.safetensors", *c.tables);
        else fs::create_hard_link(goodTables, repoDir / "tables/tables.safetensors");
        // Voice and tokenizer files are written for each case, so a bad one from the case before
        // cannot decide this result.
        writeHubFile(repoDir / "tables/voice-default.safetensors", c.voice ? *c.voice : repoFiles.at("tables/voice-default.safetensors"));
        for (const auto& [path, content] : nanoTokenizerFiles(c.topVocabId)) writeFile(repoDir / path, content);
        EXPECT_EQ(errorText([&] { load(); }), c.error.empty() ? "no error" : c.error);
    }
}

// Cancellation is not a sign of a bad file. Treating it as one would re-fetch good files and call
// the loader again after the caller had asked to stop.
TEST_F(ChatterboxNanoModelsTest, ACancelledAuxiliaryLoadIsNotRepaired) {
    fillCache(Capacity::standard);
    ChatterboxRepository::Layout layout;
    layout.repo = Repo::chatterboxNano;
    layout.label = "chatterbox-nano";
    layout.auxFiles = ModelNames::ChatterboxNano::auxFiles();
    int calls = 0;
    EXPECT_THROW(ChatterboxRepository::loadAuxWithRepair<int>(layout, repoDir, ChatterboxNanoModels::logger(),
                                                              [&]() -> int {
                                                                  ++calls;
                                                                  throw orvanta::platform::CancellationError();
                                                              }),
                 orvanta::platform::CancellationError);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(capture.log->count("Aux assets failed"), 0u);
    for (const auto& file : layout.auxFiles) EXPECT_TRUE(fs::exists(repoDir / file)) << file;
}

TEST_F(ChatterboxNanoModelsTest, AModelThatFailsToLoadIsThrownWithoutTouchingTheAuxiliaryFiles) {
    fillCache(Capacity::standard);
    // Registered after the fixture's fake of the same name, and it has to take over from it for
    // the load to fail.
    const auto failing = ml::FakeModelBackend::registerLoadFailure("T3Nano-Decode-M1536-fp16-stateful.mlmodelc", "bad graph");
    EXPECT_THROW(load(), ml::MLModelError);
    // A graph that fails to load says nothing about the auxiliary files, so it must not start
    // their repair.
    EXPECT_EQ(hub.requests().size(), 0u);
    for (const auto& file : ModelNames::ChatterboxNano::auxFiles()) EXPECT_TRUE(fs::exists(repoDir / file)) << file;
}

TEST_F(ChatterboxNanoModelsTest, AnAuxiliaryAddressThatIsNoURLFailsBeforeAnyRequest) {
    ScopedEnv badRegistry{"REGISTRY_URL", "not a hub"};
    ChatterboxRepository::Layout layout;
    layout.repo = Repo::chatterboxNano;
    layout.label = "chatterbox-nano";
    layout.auxFiles = {"tables/tables.safetensors"};
    try {
        // No file has been written to repoDir, so the loader has to build an address for the
        // missing table, and that is where it must stop.
        ChatterboxRepository::ensureAuxAssets(layout, repoDir, ChatterboxNanoModels::logger());
        FAIL() << "fetched from an invalid address";
    } catch (const ModelRegistry::Error& error) {
        EXPECT_EQ(error.url(), "not a hub/Halvena/chatterbox-nano-coreml/resolve/main/tables/tables.safetensors");
    }
    EXPECT_EQ(hub.requests().size(), 0u);
}

}  // namespace ChatterboxNanoModelsTests
