/*
 * Checks how the Pocket TTS downloader turns a language, precision and placement into a complete
 * model folder, and what it does when files are missing, half transferred, malformed or cancelled.
 * A shared fixture points the registry address at a fake hub and the home folder at a temporary
 * one, so fetches and default paths stay inside the test. Tests stock the hub, lay files out on
 * disk, or both, then call the downloader. They judge the outcome from three sides: the files left
 * on disk, the requests the hub saw and the captured log. Several tests clear the recorded
 * requests and call again, because a finished download must then be served with no request at all.
 */
#include "nimbrel/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/AssetDownloader.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/Download/RetryPolicy.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTTSError.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/OnnxFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace PocketTtsResourceDownloaderTests {

using namespace nimbrel;
namespace fs = std::filesystem;
using Downloader = PocketTtsResourceDownloader;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using testsupport::FakeHub;
using Placement = PocketTtsModelPlacement;
using Precision = PocketTtsPrecision;

// Stock is registered under this repository name, so it must equal the one the downloader asks
// for; otherwise lookups miss and the tests see absent files.
constexpr const char* kRepo = "Halvena/pocket-tts-coreml";
// 1024 floats of 4 bytes each, the exact size the downloader accepts for bos_before_voice.bin. The
// tests also expect this number in log lines as 4096.
constexpr std::size_t kBosBytes = 4096;
// Used for both projection files; the expected log lines spell it out as 131072, so the two must
// change together.
constexpr std::size_t kProjectionBytes = 131'072;

// Every regular file below `folder`, relative to it.
std::set<std::string> filesUnder(const fs::path& folder) {
    std::set<std::string> out;
    // A recursive iterator throws on a folder that does not exist, so a missing folder is reported
    // as an empty set instead.
    if (!fs::exists(folder)) return out;
    // Paths go through generic_string, which uses forward slashes on every platform, so they
    // compare equal to the literals in the expected sets.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), folder).generic_string());
    return out;
}

// Replaces any earlier content. The unnamed stream is destroyed at the end of its statement, which
// flushes and closes the file before the downloader can look at it.
void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// A voice file in the pack format, as bytes.
std::string voiceBytes() {
    // The static initialiser runs the fixture script once per process, and later calls copy the
    // stored bytes. The file is read into memory inside the lambda because its scratch folder goes
    // out of scope when the lambda returns.
    static const std::string bytes = [] {
        TempDir scratch;
        const fs::path file = scratch / "alba.safetensors";
        orvanta::testing::runFixtureScript(
            orvanta::testing::sourcePath("nimbrel/tests/support/pocket_tts_fixtures.py"),
            {"voice", file.string(), "layers=2", "seq=2", "case=valid"});
        return orvanta::platform::files::readFile(file);
    }();
    return bytes;
}

// Runs fn and hands back a copy of the E it threw, or nullopt if it returned normally. An
// exception of another type is not caught here and fails the calling test, so a filled result also
// proves the error's type.
template <typename E, typename Fn>
std::optional<E> errorOf(Fn&& fn) {
    try {
        fn();
    } catch (const E& e) {
        return e;
    }
    return std::nullopt;
}

// Tells a cancellation from other failures by asking the same classifier the retry code offers. A
// normal return and an ordinary error both give false, so a true result means the call threw and
// that what it threw counts as a stop.
bool cancelled(const std::function<void()>& fn) {
    try {
        fn();
    } catch (...) {
        return RetryPolicy::isCancellation(std::current_exception());
    }
    return false;
}

class PocketTtsDownloads : public ::testing::Test {
protected:
    // GoogleTest calls this after the fixture's members are built, so REGISTRY_URL already names
    // the fake hub when the registry is reset.
    void SetUp() override { ModelRegistry::resetForTesting(); }
    void TearDown() override {
        // Offline mode is a static switch shared by the whole process. Several tests turn it on
        // and leave it on, so without this line later tests could not reach their hub.
        ModelHub::setOfflineMode(false);
        ModelRegistry::resetForTesting();
    }

    fs::path repoDir() const { return root.path() / "Models" / "pocket-tts"; }
    // Mirrors the hub's layout below the repository folder: english gives
    // Models/pocket-tts/v2.1/english under the temporary root.
    fs::path languageRoot(PocketTtsLanguage language) const {
        return repoDir() / "v2.1" / std::string(toRaw(language));
    }

    // Publishes the two files of a compiled model. The weight content is generated from the length
    // of the path, so a test can rebuild the same bytes by passing 3000 and that length again.
    void serveBundle(const std::string& path) {
        hub.add(kRepo, "main", path + "/model.onnx", FakeHub::text("graph of " + path));
        hub.add(kRepo, "main", path + "/weights/weight.bin", FakeHub::generated(3000, path.size()));
    }
    // Everything the hub holds for a pack, wanted or not.
    void servePack(PocketTtsLanguage language) {
        const std::string p = "v2.1/" + std::string(toRaw(language)) + "/";
        // Ten models are offered though the gpu placement with fp16 takes four of them. The
        // surplus is what makes an exact comparison of the downloaded files a test of the filter.
        for (const char* model : {"cond_prefill", "cond_prefill_ane", "flowlm_step", "flowlm_stepv2", "flowlm_step_ane",
                                  "flow_decoder_fused", "mimi_decoder", "mimi_encoderv3", "cond_step", "flow_decoder"})
            serveBundle(p + model + ".mlmodelc");
        for (const char* file : {"bos_emb.bin", "text_embed_table.bin", "tokenizer.model"})
            hub.add(kRepo, "main", p + "constants_bin/" + file, FakeHub::text(std::string("data of ") + file));
        hub.add(kRepo, "main", p + "constants_bin/bos_before_voice.bin", FakeHub::generated(kBosBytes, 7));
        hub.add(kRepo, "main", p + "constants_bin/alba.safetensors", FakeHub::text(voiceBytes()));
        // This and the next three entries are decoys that no placement should bring down: a loose
        // constants folder, a sample recording, a Finder file and an uncompiled package.
        hub.add(kRepo, "main", p + "constants/bos_emb.npy", FakeHub::text("npy"));
        hub.add(kRepo, "main", p + "verify.wav", FakeHub::text("RIFF"));
        hub.add(kRepo, "main", p + ".DS_Store", FakeHub::text("finder"));
        hub.add(kRepo, "main", p + "flowlm_step.mlpackage/Manifest.json", FakeHub::text("{}"));
        // Sits at the top of the repository, outside the language folder, so one copy on disk
        // serves every pack that needs it.
        hub.add(kRepo, "main", "encoder_recover_pinv.bin", FakeHub::generated(kProjectionBytes, 3));
    }
    // A complete pack laid out on disk as the hub would leave it.
    void layOutPack(PocketTtsLanguage language, Precision precision, Placement placement, bool withBosBeforeVoice = true) {
        const fs::path lr = languageRoot(language);
        // The required list can hold entries that are not compiled models, hence the suffix check.
        // A model counts as present here with just its graph file, no weights needed.
        for (const auto& name : ModelNames::PocketTTS::requiredModels(precision, placement))
            if (name.ends_with(".mlmodelc")) write(lr / name / "model.onnx", "graph");
        write(lr / "constants_bin" / "bos_emb.bin", "bos");
        // The content is zeros but the length is the required 4096 bytes. Passing false leaves the
        // file out, which sends a cached pack down the backfill path.
        if (withBosBeforeVoice) write(lr / "constants_bin" / "bos_before_voice.bin", std::string(kBosBytes, '\0'));
    }

    std::size_t fileRequests() const {
        // File transfers carry "/resolve/" in their path. Counting just those leaves out the other
        // requests the hub may see, such as listings.
        return hub.countRequests([](const FakeHub::Seen& s) { return s.path.find("/resolve/") != std::string::npos; });
    }
    std::size_t requestsFor(const std::string& repoPath) const {
        // Matches the whole path after the branch name, so a file at the repository root is not
        // confused with one of the same name inside a language folder.
        return hub.countRequests([&](const FakeHub::Seen& s) { return s.path.ends_with("/resolve/main/" + repoPath); });
    }

    // Declaration order matters from here on: the hub must exist before registry reads its
    // address, and home before homeEnv reads its path. Destruction runs in reverse, so the
    // environment overrides end before the objects they point to.
    FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    TempDir root;
    testsupport::LogCapture capture;
};

TEST(PocketTtsSkipFilter, KeepsOnlyRequiredModelsAndConstants) {
    const auto gpu = ModelNames::PocketTTS::requiredModels(Precision::fp16, Placement::gpu);
    // A true value means the path must not be downloaded. The table covers matching by whole path
    // component: "constants" is dropped while "constantsX" and "constants_bin" stay, and doubled
    // slashes do not change the verdict.
    const struct {
        const char* path;
        bool skipped;
    } cases[] = {
        {"v2.1/english/cond_prefill.mlmodelc/weights/weight.bin", false},
        {"v2.1/english/cond_prefill.mlmodelc", false},
        {"v2.1/english/cond_prefill_ane.mlmodelc/model.mil", true},
        {"v2.1/english/flowlm_stepv2.mlmodelc/model.onnx", true},
        {"v2.1/english/mimi_encoderv3.mlmodelc/model.onnx", true},
        {"v2.1/english/constants/bos_emb.npy", true},
        {"v2.1/english/constants", true},
        {"v2.1/english/constants_bin/bos_emb.bin", false},
        {"v2.1/english/constants_bin/alba.safetensors", false},
        {"v2.1/english/verify.wav", true},
        {"v2.1/english/constants_bin/verify.wav", true},
        {"v2.1/english/.DS_Store", true},
        {"v2.1/english/flowlm_step.mlpackage", true},
        {"v2.1/english/flowlm_step.mlpackage/Data/weight.bin", true},
        // The first compiled-model component decides; "constants" inside a wanted one is still left out.
        {"v2.1/english/mimi_decoder.mlmodelc/constants/x.bin", true},
        {"v2.1/english/mimi_decoder.mlmodelc/inner.mlmodelc/model.onnx", false},
        {"v2.1//english//flow_decoder_fused.mlmodelc/model.onnx", false},
        {"v2.1/english/constantsX/file.bin", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Downloader::shouldSkipAsset(c.path, gpu), c.skipped) << c.path;

    // The same two models swap verdicts once the required set is for ane, which shows that the
    // choice comes from the set passed in and not from a list inside the filter.
    const auto ane = ModelNames::PocketTTS::requiredModels(Precision::int8, Placement::ane);
    EXPECT_FALSE(Downloader::shouldSkipAsset("v2.1/english/cond_prefill_ane.mlmodelc/model.mil", ane));
    EXPECT_TRUE(Downloader::shouldSkipAsset("v2.1/english/cond_prefill.mlmodelc/model.onnx", ane));
}

TEST_F(PocketTtsDownloads, FreshPackFetchesOnlyWhatThePlacementNeedsThenComesFromTheCache) {
    servePack(PocketTtsLanguage::english);
    std::vector<double> progress;
    // Starts from an empty root, so the whole pack has to be listed, filtered and fetched. The
    // callback records the completed fraction, and the test asks just that it was called at least
    // once.
    const fs::path lr = Downloader::ensureModels(PocketTtsLanguage::english, root.path(), Precision::fp16,
                                                 Placement::gpu,
                                                 [&](const DownloadProgress& p) { progress.push_back(p.fractionCompleted); });
    EXPECT_EQ(lr, root.path() / "Models" / "pocket-tts" / "v2.1" / "english");
    std::set<std::string> expected = {"constants_bin/bos_emb.bin",         "constants_bin/text_embed_table.bin",
                                      "constants_bin/tokenizer.model",     "constants_bin/bos_before_voice.bin",
                                      "constants_bin/alba.safetensors"};
    for (const char* model : {"cond_prefill", "flowlm_step", "flow_decoder_fused", "mimi_decoder"}) {
        expected.insert(std::string(model) + ".mlmodelc/model.onnx");
        expected.insert(std::string(model) + ".mlmodelc/weights/weight.bin");
    }
    // Compares the full set, five constants plus four models of two files each, 13 in all. An
    // unwanted file fails this as surely as a missing one.
    EXPECT_EQ(filesUnder(lr), expected);
    EXPECT_FALSE(progress.empty());
    // A base pack needs no reprojection matrix.
    EXPECT_EQ(requestsFor("encoder_recover_pinv.bin"), 0u);
    EXPECT_TRUE(capture.log->has(
        "Downloading PocketTTS english (fp16) language pack from the model hub (v2.1/english)..."));

    // Forgets the first download's traffic so the zero below speaks for the second call alone. It
    // covers listings too, since every kind of request is counted.
    hub.clearRequests();
    EXPECT_EQ(Downloader::ensureModels(PocketTtsLanguage::english, root.path(), Precision::fp16, Placement::gpu), lr);
    EXPECT_EQ(hub.requests().size(), 0u);
    EXPECT_TRUE(capture.log->has("PocketTTS english (fp16) models found in cache"));

    // The other precision is missing from the same cache: fetched, and the unused variant removed.
    EXPECT_EQ(Downloader::ensureModels(PocketTtsLanguage::english, root.path(), Precision::int8, Placement::gpu), lr);
    // fp16 uses flowlm_step and int8 uses flowlm_stepv2 in the same folder. Switching precision
    // therefore has to notice the missing model despite a cached pack, fetch it, and delete the
    // one no longer used.
    EXPECT_TRUE(fs::exists(lr / "flowlm_stepv2.mlmodelc" / "model.onnx"));
    EXPECT_FALSE(fs::exists(lr / "flowlm_step.mlmodelc"));
    EXPECT_TRUE(capture.log->has("Removed unused PocketTTS variant on disk: flowlm_step.mlmodelc"));
    EXPECT_TRUE(capture.log->has(
        "Downloading PocketTTS english (int8) language pack from the model hub (v2.1/english)..."));
}

TEST_F(PocketTtsDownloads, DefaultRootIsTheSynthesisCache) {
    // The helper writes below the temporary root, so the finished folder is then moved into the
    // default cache location under the temporary home.
    layOutPack(PocketTtsLanguage::german24L, Precision::fp16, Placement::gpu);
    const fs::path cacheRepo = home.path() / ".cache" / "nimbrel" / "Models" / "pocket-tts";
    // Renaming does not create parent folders, so the version folder has to exist before the pack
    // is moved into it.
    fs::create_directories(cacheRepo / "v2.1");
    fs::rename(languageRoot(PocketTtsLanguage::german24L), cacheRepo / "v2.1" / "german_24l");
    // A 24-layer pack also looks for this file and the reprojection matrix below. Leaving either
    // out would trigger a repair fetch and break the zero-request check at the end.
    write(cacheRepo / "v2.1" / "german_24l" / "constants_bin" / "speaker_proj_weight.bin", "w");
    write(cacheRepo / "encoder_recover_pinv.bin", "p");
    EXPECT_EQ(Downloader::ensureModels(PocketTtsLanguage::german24L, std::nullopt, Precision::fp16, Placement::gpu),
              cacheRepo / "v2.1" / "german_24l");
    EXPECT_EQ(Downloader::languageRoot(PocketTtsLanguage::german24L, std::nullopt), cacheRepo / "v2.1" / "german_24l");
    EXPECT_EQ(hub.requests().size(), 0u);
}

// A complete pack written by hand (or by a test) is used with no network at
// all, for every placement and precision.
TEST_F(PocketTtsDownloads, CompletePackOnDiskNeedsNoNetwork) {
    // Offline mode may stop a needless fetch before it reaches the hub, so the request count alone
    // would not reveal it. The checks for "Failed" and "Downloading" in the log catch such an
    // attempt.
    ModelHub::setOfflineMode(true);
    const struct {
        PocketTtsLanguage language;
        Precision precision;
        Placement placement;
    } cases[] = {
        {PocketTtsLanguage::english, Precision::fp16, Placement::gpu},
        {PocketTtsLanguage::english, Precision::int8, Placement::gpu},
        {PocketTtsLanguage::spanish, Precision::fp16, Placement::ane},
        {PocketTtsLanguage::italian, Precision::int8, Placement::aneState},
        {PocketTtsLanguage::french24L, Precision::fp16, Placement::gpu},
    };
    // Written once, outside the loop, because the matrix belongs to the repository folder and is
    // shared by all the languages tried here.
    write(repoDir() / "encoder_recover_pinv.bin", "p");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(toRaw(c.language)) + " " + std::string(toRaw(c.placement)));
        layOutPack(c.language, c.precision, c.placement);
        write(languageRoot(c.language) / "constants_bin" / "speaker_proj_weight.bin", "w");
        // Each case must be judged on its own log lines, not on those left by the case before it.
        capture.log->clear();
        EXPECT_EQ(Downloader::ensureModels(c.language, root.path(), c.precision, c.placement), languageRoot(c.language));
        EXPECT_EQ(capture.log->count("Failed"), 0u);
        EXPECT_EQ(capture.log->count("Downloading"), 0u);
    }
    EXPECT_EQ(hub.requests().size(), 0u);
}

// An interrupted download leaves model folders that exist but are not
// complete; they never pass for a cached pack.
TEST_F(PocketTtsDownloads, PartialPackIsFetchedAgain) {
    servePack(PocketTtsLanguage::english);
    const fs::path lr = languageRoot(PocketTtsLanguage::english);
    layOutPack(PocketTtsLanguage::english, Precision::fp16, Placement::gpu);
    // First of three kinds of damage: a model folder that exists but has lost its graph. The other
    // two are a transfer cut off midway and a leftover partial file beside a complete graph.
    fs::remove(lr / "mimi_decoder.mlmodelc" / "model.onnx");
    // Cut off in mid-transfer: the hub stack resumes it.
    const std::string model = "v2.1/english/flow_decoder_fused.mlmodelc";
    // Uses the same length and path size as the hub's copy, so the first 1000 bytes written below
    // are a true prefix. Appending the remaining 2000 must give exactly this content.
    const std::string full = FakeHub::contentOf(FakeHub::generated(3000, model.size()));  // as serveBundle has it
    write(lr / "flow_decoder_fused.mlmodelc" / "weights" / "weight.bin.partial", full.substr(0, 1000));
    // A stray unfinished file beside a finished graph.
    write(lr / "cond_prefill.mlmodelc" / "weights" / "stale.bin.partial", "half");

    EXPECT_EQ(Downloader::ensureModels(PocketTtsLanguage::english, root.path(), Precision::fp16, Placement::gpu), lr);
    EXPECT_FALSE(capture.log->has("PocketTTS english (fp16) models found in cache"));
    EXPECT_TRUE(fs::exists(lr / "mimi_decoder.mlmodelc" / "model.onnx"));
    EXPECT_EQ(orvanta::platform::files::readFile(lr / "flow_decoder_fused.mlmodelc" / "weights" / "weight.bin"), full);
    // The stray unfinished file survives a resume, so the model was cleared and fetched once more.
    EXPECT_TRUE(capture.log->has(
        "PocketTTS english pack incomplete after download (cond_prefill.mlmodelc); clearing and re-downloading once..."));
    EXPECT_EQ(filesUnder(lr / "cond_prefill.mlmodelc"), (std::set<std::string>{"model.onnx", "weights/weight.bin"}));
    // The laid-out graph read just "graph". Finding the hub's text here proves that the folder was
    // really cleared and fetched again, not merely rid of the stray file.
    EXPECT_EQ(orvanta::platform::files::readFile(lr / "cond_prefill.mlmodelc" / "model.onnx"),
              "graph of v2.1/english/cond_prefill.mlmodelc");

    hub.clearRequests();
    EXPECT_EQ(Downloader::ensureModels(PocketTtsLanguage::english, root.path(), Precision::fp16, Placement::gpu), lr);
    EXPECT_EQ(hub.requests().size(), 0u);
}

TEST_F(PocketTtsDownloads, PackTheHubCannotCompleteIsAnError) {
    servePack(PocketTtsLanguage::english);
    // With both files gone the hub no longer lists this model at all, so nothing fails during the
    // transfer. The gap is found by the check that follows the download, and that check names the
    // model in its error.
    hub.remove(kRepo, "main", "v2.1/english/mimi_decoder.mlmodelc/model.onnx");
    hub.remove(kRepo, "main", "v2.1/english/mimi_decoder.mlmodelc/weights/weight.bin");
    const auto e = errorOf<PocketTTSError>(
        [&] { Downloader::ensureModels(PocketTtsLanguage::english, root.path(), Precision::fp16, Placement::gpu); });
    ASSERT_TRUE(e);
    EXPECT_STREQ(e->what(), "Model mimi_decoder.mlmodelc (PocketTTS english pack incomplete after download) not found");

    // A transfer failure passes through as it is.
    ModelHub::setOfflineMode(true);
    // A fresh root is needed because the first one already holds part of the pack. Being offline
    // then fails the transfer itself, and the error must arrive as DownloadError, not wrapped in
    // PocketTTSError.
    TempDir other;
    EXPECT_TRUE(errorOf<DownloadError>([&] {
        Downloader::ensureModels(PocketTtsLanguage::english, other.path(), Precision::fp16, Placement::gpu);
    }));
}

TEST_F(PocketTtsDownloads, StatePlacementNeedsTheHandInstalledModel) {
    servePack(PocketTtsLanguage::english);
    const fs::path lr = languageRoot(PocketTtsLanguage::english);
    // pocket_state.mlmodelc is not in the served stock. The call downloads what it can, then fails
    // with instructions that include the exact install path.
    const auto e = errorOf<PocketTTSError>(
        [&] { Downloader::ensureModels(PocketTtsLanguage::english, root.path(), Precision::fp16, Placement::aneState); });
    ASSERT_TRUE(e);
    EXPECT_TRUE(std::holds_alternative<PocketTTSError::ModelNotFound>(e->kind()));
    EXPECT_EQ(std::get<PocketTTSError::ModelNotFound>(e->kind()).name,
              "pocket_state.mlmodelc is required for the .aneState placement but is not published upstream. Install "
              "the multifunction state model (built as pocket_flowlm_mf_state.mlmodelc) at " +
                  (lr / "pocket_state.mlmodelc").string() + ".");
    // What the placement needs besides it did arrive.
    EXPECT_TRUE(fs::exists(lr / "mimi_decoder.mlmodelc" / "model.onnx"));
    // This model is on the hub but not required by the state placement, so the filter must have
    // left it out.
    EXPECT_FALSE(fs::exists(lr / "cond_prefill.mlmodelc"));

    // Installing the one missing graph by hand completes the pack. The zero requests that follow
    // also show that the files from the failed call were kept and reused.
    write(lr / "pocket_state.mlmodelc" / "model.onnx", "state graph");
    hub.clearRequests();
    EXPECT_EQ(Downloader::ensureModels(PocketTtsLanguage::english, root.path(), Precision::fp16, Placement::aneState),
              lr);
    EXPECT_EQ(hub.requests().size(), 0u);
}

TEST_F(PocketTtsDownloads, CachedBasePackBackfillsBosBeforeVoice) {
    servePack(PocketTtsLanguage::english);
    const fs::path lr = languageRoot(PocketTtsLanguage::english);
    layOutPack(PocketTtsLanguage::english, Precision::fp16, Placement::gpu, false);
    EXPECT_EQ(Downloader::ensureModels(PocketTtsLanguage::english, root.path(), Precision::fp16, Placement::gpu), lr);
    EXPECT_EQ(requestsFor("v2.1/english/constants_bin/bos_before_voice.bin"), 1u);
    // One transfer in total means the cached models were left alone and just the small file was
    // fetched.
    EXPECT_EQ(fileRequests(), 1u);
    EXPECT_EQ(fs::file_size(lr / "constants_bin" / "bos_before_voice.bin"), kBosBytes);
    EXPECT_TRUE(capture.log->has("Backfilling bos_before_voice.bin for cached english pack..."));
    EXPECT_TRUE(capture.log->has("Wrote bos_before_voice.bin (4096 bytes)"));

    // Missing upstream, or not the 1024 floats it must be: warned, nothing written, the pack still returned.
    const struct {
        // An empty value leaves the file off the hub, which answers 404. The second case is one
        // float short, 4096 - 4 = 4092 bytes. The third is a web page in place of data, where the
        // test pins just the file label in the warning.
        std::optional<FakeHub::File> served;
        std::string reason;
    } failures[] = {
        {std::nullopt, "Unexpected response (status 404) while downloading bos_before_voice.bin (english)"},
        {FakeHub::generated(kBosBytes - 4, 1), "size mismatch (expected 4096 bytes, got 4092)"},
        {FakeHub::text("<!doctype html><html>rate limited</html>"), "bos_before_voice.bin (english)"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.reason);
        // After the first round there is nothing to delete, since a failed backfill writes no
        // file. fs::remove then returns false without throwing.
        fs::remove(lr / "constants_bin" / "bos_before_voice.bin");
        // Takes away the previous round's copy first, so a case with no served file really finds
        // none.
        hub.remove(kRepo, "main", "v2.1/english/constants_bin/bos_before_voice.bin");
        if (f.served) hub.add(kRepo, "main", "v2.1/english/constants_bin/bos_before_voice.bin", *f.served);
        capture.log->clear();
        EXPECT_EQ(Downloader::ensureModels(PocketTtsLanguage::english, root.path(), Precision::fp16, Placement::gpu), lr);
        // The call itself succeeds, so the warning is the sole sign of the failure. It has to
        // carry both the specific reason and the closing advice on what still works.
        const std::string warning = capture.log->find("Failed to backfill bos_before_voice.bin for english: ");
        EXPECT_NE(warning.find(f.reason), std::string::npos) << warning;
        EXPECT_TRUE(warning.ends_with(". Cloned-voice v1 prefill will fail until this file is available; shipped "
                                      "snapshot voices are unaffected."))
            << warning;
        EXPECT_FALSE(fs::exists(lr / "constants_bin" / "bos_before_voice.bin"));
    }
}

TEST_F(PocketTtsDownloads, TwentyFourLayerPacksRepairTheirProjectionFiles) {
    const auto language = PocketTtsLanguage::german24L;
    // The common stock has no speaker_proj_weight.bin, so the test adds it separately below.
    servePack(language);
    hub.add(kRepo, "main", "v2.1/german_24l/constants_bin/speaker_proj_weight.bin",
            FakeHub::generated(kProjectionBytes, 5));
    const fs::path lr = languageRoot(language);

    // Fresh download: the matrix comes with the pack's files; only the reprojection matrix is fetched alone.
    EXPECT_EQ(Downloader::ensureModels(language, root.path(), Precision::fp16, Placement::gpu), lr);
    EXPECT_EQ(requestsFor("encoder_recover_pinv.bin"), 1u);
    EXPECT_EQ(fs::file_size(repoDir() / "encoder_recover_pinv.bin"), kProjectionBytes);
    EXPECT_TRUE(capture.log->has("Fetching encoder_recover_pinv.bin (voice-clone reprojection)..."));
    EXPECT_TRUE(capture.log->has("Wrote encoder_recover_pinv.bin (131072 bytes)"));

    // Cached pack missing all three small files: each fetched once, alone.
    fs::remove(lr / "constants_bin" / "bos_before_voice.bin");
    // With these three files gone the models are still complete, so the pack counts as cached.
    // Each repair runs by itself, giving three transfers and no second download of the pack.
    fs::remove(lr / "constants_bin" / "speaker_proj_weight.bin");
    fs::remove(repoDir() / "encoder_recover_pinv.bin");
    hub.clearRequests();
    EXPECT_EQ(Downloader::ensureModels(language, root.path(), Precision::fp16, Placement::gpu), lr);
    EXPECT_EQ(fileRequests(), 3u);
    EXPECT_EQ(requestsFor("v2.1/german_24l/constants_bin/speaker_proj_weight.bin"), 1u);
    EXPECT_EQ(requestsFor("v2.1/german_24l/constants_bin/bos_before_voice.bin"), 1u);
    EXPECT_EQ(requestsFor("encoder_recover_pinv.bin"), 1u);
    EXPECT_TRUE(capture.log->has("Backfilled speaker_proj_weight.bin for german_24l (131072 bytes)"));

    // None of them to be had: the pack is still returned.
    fs::remove(lr / "constants_bin" / "speaker_proj_weight.bin");
    // Both projection files now vanish from disk and from the hub, while bos_before_voice.bin
    // stays in place from the previous step. Neither absence may fail the call: each one ends in
    // its own log message.
    fs::remove(repoDir() / "encoder_recover_pinv.bin");
    hub.remove(kRepo, "main", "v2.1/german_24l/constants_bin/speaker_proj_weight.bin");
    hub.remove(kRepo, "main", "encoder_recover_pinv.bin");
    capture.log->clear();
    EXPECT_EQ(Downloader::ensureModels(language, root.path(), Precision::fp16, Placement::gpu), lr);
    EXPECT_TRUE(capture.log->has(
        "No speaker_proj_weight.bin for german_24l (Unexpected response (status 404) while downloading "
        "speaker_proj_weight.bin (german_24l)); voice cloning there is unaffected or unsupported."))
        << capture.log->find("No speaker_proj_weight");
    const std::string warning = capture.log->find("Failed to fetch encoder_recover_pinv.bin: ");
    EXPECT_TRUE(warning.ends_with(". Non-English live voice cloning will not re-project correctly until it is "
                                  "available; other paths are unaffected."))
        << warning;
    EXPECT_FALSE(fs::exists(lr / "constants_bin" / "speaker_proj_weight.bin"));
}

TEST_F(PocketTtsDownloads, SharedMimiEncoder) {
    const fs::path encoder = repoDir() / "mimi_encoderv2.mlmodelc";
    // Listed without its graph: the folder is there but is no model.
    hub.add(kRepo, "main", "mimi_encoderv2.mlmodelc/weights/weight.bin", FakeHub::generated(3000, 23));
    // The transfer succeeds but leaves a folder with weights and no graph. The check after the
    // download must refuse it instead of returning a path that cannot be loaded.
    const auto e = errorOf<PocketTTSError>([&] { Downloader::ensureMimiEncoder(root.path()); });
    ASSERT_TRUE(e);
    EXPECT_STREQ(e->what(), "Download failed: Failed to download Mimi encoder model");

    // The path is 23 characters long, the same value used for the weights above, so this
    // republishes identical weights and in effect adds the missing graph. The folder left by the
    // failed call can then be completed.
    serveBundle("mimi_encoderv2.mlmodelc");
    EXPECT_EQ(Downloader::ensureMimiEncoder(root.path()), encoder);
    EXPECT_EQ(filesUnder(encoder), (std::set<std::string>{"model.onnx", "weights/weight.bin"}));
    EXPECT_TRUE(capture.log->has("Downloading Mimi encoder for voice cloning..."));

    hub.clearRequests();
    EXPECT_EQ(Downloader::ensureMimiEncoder(root.path()), encoder);
    EXPECT_EQ(hub.requests().size(), 0u);
    EXPECT_TRUE(capture.log->has("Mimi encoder found in cache"));
}

TEST_F(PocketTtsDownloads, PackMimiEncoderIsClearedOnceWhenAResumeLeavesItUnfinished) {
    const std::string path = "v2.1/spanish/mimi_encoderv3.mlmodelc";
    const fs::path encoder = repoDir() / path;
    serveBundle(path);
    // Left over from an interrupted transfer; a resume keeps it.
    write(encoder / "model.onnx", "graph of " + path);
    // No file of this name is on the hub, so no resume can finish or replace it. Clearing the
    // folder is the one way to get rid of it.
    write(encoder / "weights" / "stale.bin.partial", "half");

    EXPECT_EQ(Downloader::ensurePackMimiEncoder(PocketTtsLanguage::spanish, root.path()), encoder);
    EXPECT_EQ(capture.log->count("Per-language Mimi encoder bundle for spanish is corrupt after resume; clearing and "
                                 "re-downloading once..."),
              1u);
    EXPECT_EQ(filesUnder(encoder), (std::set<std::string>{"model.onnx", "weights/weight.bin"}));
    // The graph on disk already had the hub's exact text, so the first pass did not ask for it.
    // The single request comes from the download after the clearing.
    EXPECT_EQ(requestsFor(path + "/model.onnx"), 1u);

    hub.clearRequests();
    EXPECT_EQ(Downloader::ensurePackMimiEncoder(PocketTtsLanguage::spanish, root.path()), encoder);
    EXPECT_EQ(hub.requests().size(), 0u);

    // The hub's own copy is unfinished: two tries, then the shared encoder.
    hub.add(kRepo, "main", "v2.1/italian/mimi_encoderv3.mlmodelc/model.onnx", FakeHub::text("graph"));
    // Here the published file itself has the unfinished suffix, so every download recreates the
    // bad state. The single "is corrupt" message shows that the clearing is tried once and not
    // repeated.
    hub.add(kRepo, "main", "v2.1/italian/mimi_encoderv3.mlmodelc/weights/w.bin.partial", FakeHub::text("half"));
    capture.log->clear();
    EXPECT_EQ(Downloader::ensurePackMimiEncoder(PocketTtsLanguage::italian, root.path()), std::nullopt);
    EXPECT_EQ(capture.log->count("Per-language Mimi encoder bundle for italian is corrupt"), 1u);
    EXPECT_TRUE(capture.log->has("Per-language Mimi encoder unavailable or incomplete for italian; falling back to "
                                 "the shared encoder + reprojection."));

    // Not on the hub at all: the same fallback.
    capture.log->clear();
    // An empty result is not an error: it tells the caller to use the shared encoder with
    // reprojection instead.
    EXPECT_EQ(Downloader::ensurePackMimiEncoder(PocketTtsLanguage::german, root.path()), std::nullopt);
    EXPECT_EQ(capture.log->count("Per-language Mimi encoder unavailable or incomplete for german"), 1u);

    // A transfer error is a fallback too.
    ModelHub::setOfflineMode(true);
    // Offline, the transfer throws. The function must turn that into the same empty result, with a
    // warning that carries the cause.
    capture.log->clear();
    EXPECT_EQ(Downloader::ensurePackMimiEncoder(PocketTtsLanguage::portuguese, root.path()), std::nullopt);
    const std::string warning = capture.log->find("Failed to fetch per-language Mimi encoder for portuguese: ");
    EXPECT_TRUE(warning.ends_with(". Falling back to the shared encoder + reprojection.")) << warning;
}

TEST_F(PocketTtsDownloads, CancellationIsNeverTurnedIntoAFallback) {
    const std::string path = "v2.1/english/mimi_encoderv3.mlmodelc";
    serveBundle(path);

    std::stop_source stopped;
    stopped.request_stop();
    // The stop was requested before the call, so no work should be needed to notice it. The bundle
    // is on the hub, which rules out a missing file as the reason for failing.
    EXPECT_TRUE(cancelled(
        [&] { Downloader::ensurePackMimiEncoder(PocketTtsLanguage::english, root.path(), stopped.get_token()); }));

    // Stopped while the transfer hangs.
    hub.queueFault(path + "/weights/weight.bin", FakeHub::Fault{.stallAfter = 10});
    std::stop_source stop;
    // Waits until the hub has seen the weight request, then 50 ms more, so the stop arrives during
    // the stalled transfer and not before it. The thread is declared after the stop source it
    // uses, and its destructor joins, so it ends first.
    std::jthread canceller([&] {
        while (requestsFor(path + "/weights/weight.bin") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    std::exception_ptr error;
    try {
        Downloader::ensurePackMimiEncoder(PocketTtsLanguage::english, root.path(), stop.get_token());
    } catch (...) {
        error = std::current_exception();
    }
    EXPECT_TRUE(RetryPolicy::isCancellation(error));
    // The bound proves that the stop broke the hang. It is generous so that a slow machine does
    // not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    // Neither fallback message may appear, since a swallowed cancellation would look to the caller
    // like a missing encoder.
    EXPECT_EQ(capture.log->count("Failed to fetch per-language Mimi encoder"), 0u);
    EXPECT_EQ(capture.log->count("Per-language Mimi encoder unavailable"), 0u);

    // The other operations pass it on as well.
    EXPECT_TRUE(cancelled([&] {
        Downloader::ensureModels(PocketTtsLanguage::english, root.path(), Precision::fp16, Placement::gpu, {},
                                 stopped.get_token());
    }));
}

TEST_F(PocketTtsDownloads, VoicesAreFetchedIntoTheConstantsFolder) {
    servePack(PocketTtsLanguage::english);
    const fs::path lr = languageRoot(PocketTtsLanguage::english);
    fs::create_directories(lr / "constants_bin");

    const PocketTtsVoiceData voice = Downloader::ensureVoice("alba", PocketTtsLanguage::english, lr);
    EXPECT_TRUE(voice.cacheSnapshot.has_value());
    EXPECT_EQ(orvanta::platform::files::readFile(lr / "constants_bin" / "alba.safetensors"), voiceBytes());
    EXPECT_TRUE(capture.log->has(
        "Downloading voice 'alba' for english from the model hub (alba.safetensors)..."));
    // Whole kilobytes by integer division, so the expected text rounds down just as the log line
    // does.
    EXPECT_TRUE(capture.log->has("Downloaded voice 'alba' (" + std::to_string(voiceBytes().size() / 1024) + " KB)"));
    EXPECT_EQ(fileRequests(), 1u);

    // Cached, and the same file under a name with punctuation in it.
    hub.clearRequests();
    // The hyphen is dropped, "al-ba" becomes "alba", and the file fetched above is found without a
    // request.
    EXPECT_TRUE(Downloader::ensureVoice("al-ba", PocketTtsLanguage::english, lr).cacheSnapshot.has_value());
    EXPECT_EQ(hub.requests().size(), 0u);

    // Not published: the label and status, nothing written.
    const auto e = errorOf<AssetDownloader::Error>(
        [&] { Downloader::ensureVoice("marius", PocketTtsLanguage::english, lr); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->description(), "marius voice prompt (english)");
    EXPECT_EQ(e->statusCode(), 404);
    EXPECT_FALSE(fs::exists(lr / "constants_bin" / "marius.safetensors"));

    // A body that is no voice is not kept for the next call.
    hub.add(kRepo, "main", "v2.1/english/constants_bin/jean.safetensors", FakeHub::text("not a voice file"));
    // The body arrives without a transfer error and fails on being read as a voice. The file must
    // be gone afterwards, or the next call would take the bad copy from the cache.
    EXPECT_ANY_THROW(Downloader::ensureVoice("jean", PocketTtsLanguage::english, lr));
    EXPECT_FALSE(fs::exists(lr / "constants_bin" / "jean.safetensors"));
}

// A voice name never steers a path: only letters, numbers and "_" are kept.
TEST_F(PocketTtsDownloads, VoiceNamesCannotLeaveTheVoicesFolder) {
    const fs::path lr = languageRoot(PocketTtsLanguage::english);
    fs::create_directories(lr / "constants_bin");
    // None of these holds a letter, digit or underscore, so nothing is left after filtering. The
    // name is refused before any request, and the error quotes it as it was given.
    for (const char* name : {"", "!!", "../..", "/", " . ", "-"}) {
        const auto e = errorOf<PocketTTSError>(
            [&] { Downloader::ensureVoice(name, PocketTtsLanguage::english, lr); });
        ASSERT_TRUE(e) << name;
        EXPECT_EQ(std::string(e->what()), std::string("Processing failed: Invalid voice name: ") + name);
    }
    EXPECT_EQ(hub.requests().size(), 0u);

    // Separators and dots are removed, not resolved: "../../etc/passwd" becomes "etcpasswd" and
    // "..\x/./y" becomes "xy". An accented letter counts as a letter and is kept.
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"../../etc/passwd", "etcpasswd.safetensors"},
        {"..\\x/./y", "xy.safetensors"},
        {"caf\u00e9_2", "caf\u00e9_2.safetensors"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub.add(kRepo, "main", "v2.1/english/constants_bin/" + c.file, FakeHub::text(voiceBytes()));
        hub.clearRequests();
        EXPECT_TRUE(Downloader::ensureVoice(c.name, PocketTtsLanguage::english, lr).cacheSnapshot.has_value());
        EXPECT_EQ(requestsFor("v2.1/english/constants_bin/" + c.file), 1u);
        EXPECT_TRUE(fs::exists(lr / "constants_bin" / fs::path(c.file)));
    }
    // Counts everything below the root, so the three voices must be the only files written there,
    // with nothing left by the refused names or placed in another folder.
    EXPECT_EQ(filesUnder(root.path()).size(), 3u);
}

}  // namespace PocketTtsResourceDownloaderTests
