/*
 * Checks how StyleTTS2 assets get from the hub to disk: default bundles, token buckets, G2P files
 * and the lexicon. Each test serves chosen files from a fake hub, calls the downloader, then
 * compares the folder contents and the number of requests; a repeated call must make none.
 * Environment variables point the registry at the fake hub and the home folder at a temporary one,
 * so default locations can be tested too. Failures are expected as StyleTTS2Error with the message
 * a caller would see, and the first test pins those messages down.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "nimbrel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace StyleTTS2ResourceDownloaderTests {

using namespace nimbrel;
namespace fs = std::filesystem;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using testsupport::FakeHub;

constexpr const char* kStyleRepo = "Halvena/StyleTTS-2-coreml";
constexpr const char* kKokoroRepo = "Halvena/kokoro-82m-coreml";
constexpr const char* kLexicon = R"({"lower": {"hello": ["h", "ə", "l", "O"]}, "caseSensitive": {}})";

// Gives the message of a StyleTTS2Error, or "no error" when the call returns. Hub and file errors
// that were not converted to that type pass through uncaught, so the tests also prove the
// conversion.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const StyleTTS2Error& e) {
        return e.what();
    }
    return "no error";
}

// Every file below `folder`, relative to it.
std::set<std::string> filesUnder(const fs::path& folder) {
    // A set makes the comparison independent of directory order, and generic_string keeps forward
    // slashes on every platform.
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), folder).generic_string());
    return out;
}

TEST(StyleTTS2Error, Descriptions) {
    using E = StyleTTS2Error;
    // NoBucketAvailable carries only the token count, so the 256 in its message comes from the
    // error itself, while TextTooLong is given both numbers.
    const struct {
        E::Case kind;
        const char* text;
    } cases[] = {
        {E::ModelFileNotFound{"bert_fp16.mlmodelc"}, "StyleTTS2 model file not found: bert_fp16.mlmodelc"},
        {E::CorruptedModel{"bert_fp16.mlmodelc", "bad"}, "StyleTTS2 model appears corrupted: bert_fp16.mlmodelc (bad)"},
        {E::DownloadFailed{"offline"}, "StyleTTS2 download failed: offline"},
        {E::UnsupportedReferenceAudio{"empty"}, "StyleTTS2 reference audio could not be loaded: empty"},
        {E::TextTooLong{300, 256}, "Text produced 300 tokens; StyleTTS2 max bucket holds 256."},
        {E::NoBucketAvailable{100}, "No StyleTTS2 token-axis bucket fits 100 tokens (max bucket = 256)."},
        {E::PhonemizationFailed{"x"}, "StyleTTS2 phonemization failed: x"},
        {E::InferenceFailed{"decoder", "boom"}, "StyleTTS2 decoder inference failed: boom"},
        {E::InvalidTensorShape{"bert", "[1,64]", "[1,32]"}, "StyleTTS2 bert tensor shape mismatch: expected [1,64], got [1,32]"},
        {E::NotInitialized{}, "StyleTTS2 manager has not been initialized. Call initialize() first."},
    };
    for (const auto& c : cases) EXPECT_STREQ(E(c.kind).what(), c.text);
}

class StyleTTS2ResourceDownloaderTest : public ::testing::Test {
protected:
    // A model folder the hub stack accepts: it holds model.onnx.
    void serveBundle(const std::string& repo, const std::string& path) {
        hub.add(repo, "main", path + "/model.onnx", FakeHub::text("graph of " + path));
    }
    void serveG2P() {
        serveBundle(kKokoroRepo, "G2PEncoder.mlmodelc");
        serveBundle(kKokoroRepo, "G2PDecoder.mlmodelc");
        hub.add(kKokoroRepo, "main", "g2p_vocab.json", FakeHub::text(R"({"a": 1})"));
        // The synthesiser's own files of that repository are never wanted here.
        serveBundle(kKokoroRepo, "KokoroVocoder.mlmodelc");
        hub.add(kKokoroRepo, "main", "voices/af_heart.bin", FakeHub::text("voice"));
    }
    std::size_t requests() const { return hub.requests().size(); }
    // Where assets go when the caller names no root. It follows HOME, which the fixture points at
    // a temporary folder.
    fs::path defaultRoot() const { return home.path() / ".cache" / "nimbrel" / "Models"; }

    // The order of these members matters: the hub must exist before its address goes into
    // REGISTRY_URL, and the home folder before its path goes into HOME.
    FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    TempDir root;
    testsupport::LogCapture capture;
};

TEST_F(StyleTTS2ResourceDownloaderTest, DefaultModelsComeFromTheCompiledSubfolderUnlessAllArePresent) {
    for (const auto& name : ModelNames::StyleTTS2::requiredModels()) serveBundle(kStyleRepo, "iteration_3/compiled/" + name);
    serveBundle(kStyleRepo, "iteration_3/compiled/bert_fp16_t64.mlmodelc");
    std::vector<double> progress;
    // The callback records each reported fraction; the test asks only that progress was reported
    // at all, not how often.
    const auto repoDir = StyleTTS2ResourceDownloader::ensureDefaultModels(
        root.path(), [&](const DownloadProgress& p) { progress.push_back(p.fractionCompleted); });
    // The bundles land directly in the styletts2 folder: the iteration_3/compiled part of the hub
    // path is not repeated on disk.
    EXPECT_EQ(repoDir, root.path() / "styletts2");
    std::set<std::string> expected;
    for (const auto& name : ModelNames::StyleTTS2::requiredModels()) expected.insert(name + "/model.onnx");
    // Compared as an exact set, so the 64 bucket, which the hub also serves, must not have been
    // downloaded with the defaults.
    EXPECT_EQ(filesUnder(repoDir), expected);
    EXPECT_FALSE(progress.empty());
    EXPECT_TRUE(capture.log->has("Downloading StyleTTS2 LibriTTS models (iteration_3) from the model hub\u2026"));

    // Whole bundles: nothing is asked of the hub.
    hub.clearRequests();
    EXPECT_EQ(StyleTTS2ResourceDownloader::ensureDefaultModels(root.path()), repoDir);
    EXPECT_EQ(requests(), 0u);
    EXPECT_TRUE(capture.log->has("StyleTTS2 default models found in cache at " + repoDir.string()));

    TempDir empty;
    // One missing default is enough to fail the whole call. The empty root matters, because the
    // first one would be served from disk.
    hub.remove(kStyleRepo, "main", "iteration_3/compiled/bert_fp16.mlmodelc/model.onnx");
    EXPECT_TRUE(failure([&] { StyleTTS2ResourceDownloader::ensureDefaultModels(empty.path()); })
                    .starts_with("StyleTTS2 download failed: "));
}

TEST_F(StyleTTS2ResourceDownloaderTest, InterruptedBundlesAreFetchedAgainAndADownloadMustLeaveThemWhole) {
    for (const auto& name : ModelNames::StyleTTS2::requiredModels()) serveBundle(kStyleRepo, "iteration_3/compiled/" + name);
    hub.add(kStyleRepo, "main", "iteration_3/compiled/bert_fp16.mlmodelc/weights.bin", FakeHub::text("weights"));
    const auto repoDir = root.path() / "styletts2";
    // Writes by hand what a finished download leaves behind, so that the two kinds of damage done
    // next are the only reasons to contact the hub.
    for (const auto& name : ModelNames::StyleTTS2::requiredModels()) {
        fs::create_directories(repoDir / name);
        std::ofstream(repoDir / name / "model.onnx") << "graph of " << name;
    }
    // A folder left without its graph, and a transfer cut short.
    fs::remove(repoDir / "decoder_pre_fp16.mlmodelc" / "model.onnx");
    // This bundle still has its model.onnx, so it is the .partial file alone that marks it as
    // unfinished.
    std::ofstream(repoDir / "bert_fp16.mlmodelc" / "weights.bin.partial") << "wei";

    EXPECT_EQ(StyleTTS2ResourceDownloader::ensureDefaultModels(root.path()), repoDir);
    EXPECT_GT(requests(), 0u);
    EXPECT_TRUE(fs::exists(repoDir / "decoder_pre_fp16.mlmodelc" / "model.onnx"));
    std::ifstream weights(repoDir / "bert_fp16.mlmodelc" / "weights.bin");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(weights), {}), "weights");
    // Completing the transfer also removes its partial file; if it stayed, the bundle would count
    // as unfinished on every later call.
    EXPECT_FALSE(fs::exists(repoDir / "bert_fp16.mlmodelc" / "weights.bin.partial"));

    // A leftover the hub does not serve keeps the bundle unfinished: not taken as cached.
    std::ofstream(repoDir / "text_encoder_fp16.mlmodelc" / "stale.bin.partial") << "x";
    // The hub has no stale.bin, so no download can clear the leftover. The bundles are checked
    // again after the download, and the error names the one that is still not whole.
    EXPECT_EQ(failure([&] { StyleTTS2ResourceDownloader::ensureDefaultModels(root.path()); }),
              "StyleTTS2 download failed: incomplete after download: text_encoder_fp16.mlmodelc");
}

TEST_F(StyleTTS2ResourceDownloaderTest, ABucketFetchesItsPairIntoTheGivenFolder) {
    // This function takes an exact bucket size and does not round up, so 100 is refused although a
    // 128 bucket exists. The refusal comes before any folder is created or request made.
    EXPECT_EQ(failure([&] { StyleTTS2ResourceDownloader::ensureBucket(100, root.path() / "nowhere"); }),
              "No StyleTTS2 token-axis bucket fits 100 tokens (max bucket = 256).");
    EXPECT_FALSE(fs::exists(root.path() / "nowhere"));
    EXPECT_EQ(requests(), 0u);

    serveBundle(kStyleRepo, "iteration_3/compiled/bert_fp16_t64.mlmodelc");
    serveBundle(kStyleRepo, "iteration_3/compiled/fused_diffusion_sampler_fp16_t64.mlmodelc");
    const auto repoDir = root.path() / "styletts2";
    // Half of the pair is already on disk, so only the sampler is fetched and the log below counts
    // 1 bundle instead of 2.
    fs::create_directories(repoDir / "bert_fp16_t64.mlmodelc");
    std::ofstream(repoDir / "bert_fp16_t64.mlmodelc" / "model.onnx") << "graph";
    StyleTTS2ResourceDownloader::ensureBucket(64, repoDir);
    EXPECT_TRUE(capture.log->has("Fetching StyleTTS2 bucket T=64 (1 bundles)"));
    EXPECT_TRUE(fs::exists(repoDir / "fused_diffusion_sampler_fp16_t64.mlmodelc" / "model.onnx"));
    // The second argument is the repository folder itself, not a root, so no further styletts2
    // folder may appear inside it.
    EXPECT_FALSE(fs::exists(root.path() / "styletts2" / "styletts2"));

    hub.clearRequests();
    StyleTTS2ResourceDownloader::ensureBucket(64, repoDir);
    EXPECT_EQ(requests(), 0u);

    // Nothing for the 128 bucket was served in this test. The size itself is valid, so the failure
    // is a download error and not a refused bucket.
    EXPECT_TRUE(failure([&] { StyleTTS2ResourceDownloader::ensureBucket(128, repoDir); })
                    .starts_with("StyleTTS2 download failed: bucket T=128 \u2014 "));
}

TEST_F(StyleTTS2ResourceDownloaderTest, G2PAssetsAreExactlyTheThreeFilesUnderKokoro) {
    serveG2P();
    StyleTTS2ResourceDownloader::ensureG2PAssets();
    // The exact set proves that the vocoder and the voice file, which sit in the same hub
    // repository, were left alone.
    EXPECT_EQ(filesUnder(defaultRoot() / "kokoro"),
              (std::set<std::string>{"G2PEncoder.mlmodelc/model.onnx", "G2PDecoder.mlmodelc/model.onnx", "g2p_vocab.json"}));
    EXPECT_TRUE(capture.log->has("Downloading kokoro G2P CoreML assets (g2p-only variant) from the model hub\u2026"));

    hub.clearRequests();
    StyleTTS2ResourceDownloader::ensureG2PAssets();
    EXPECT_EQ(requests(), 0u);

    // A model folder without its graph is fetched again.
    fs::remove(defaultRoot() / "kokoro" / "G2PDecoder.mlmodelc" / "model.onnx");
    // The decoder's folder still exists at this point, so a check for the folder alone would
    // wrongly take it as cached.
    StyleTTS2ResourceDownloader::ensureG2PAssets();
    EXPECT_TRUE(fs::exists(defaultRoot() / "kokoro" / "G2PDecoder.mlmodelc" / "model.onnx"));

    // A caller's root gets its own copy.
    StyleTTS2ResourceDownloader::ensureG2PAssets(root.path());
    EXPECT_TRUE(fs::exists(root.path() / "kokoro" / "g2p_vocab.json"));

    TempDir bare;
    // Both models are still served, so losing the vocabulary alone must fail the call. The bare
    // root keeps earlier copies from hiding it.
    hub.remove(kKokoroRepo, "main", "g2p_vocab.json");
    EXPECT_TRUE(failure([&] { StyleTTS2ResourceDownloader::ensureG2PAssets(bare.path()); })
                    .starts_with("StyleTTS2 download failed: kokoro G2P assets: "));
}

TEST_F(StyleTTS2ResourceDownloaderTest, TheLexiconIsFetchedOnceIntoTheDefaultKokoroFolder) {
    hub.add(kKokoroRepo, "main", "us_lexicon_cache.json", FakeHub::text(kLexicon));
    const auto folder = StyleTTS2ResourceDownloader::ensureLexiconCache();
    EXPECT_EQ(folder, defaultRoot() / "kokoro");
    std::ifstream in(folder / "us_lexicon_cache.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kLexicon);
    const auto seen = hub.requests();
    // An ASSERT, because the next line indexes the first element and must not run on an empty
    // list.
    ASSERT_EQ(seen.size(), 1u);
    // The lexicon is requested directly by its path; a single request means the repository was not
    // listed first.
    EXPECT_EQ(seen[0].path, "/Halvena/kokoro-82m-coreml/resolve/main/us_lexicon_cache.json");

    hub.clearRequests();
    EXPECT_EQ(StyleTTS2ResourceDownloader::ensureLexiconCache(), folder);
    EXPECT_EQ(requests(), 0u);
}

TEST_F(StyleTTS2ResourceDownloaderTest, LexiconFailuresAreDownloadErrorsAndNothingIsCached) {
    const auto file = defaultRoot() / "kokoro" / "us_lexicon_cache.json";
    // Missing on the hub.
    EXPECT_EQ(failure([] { StyleTTS2ResourceDownloader::ensureLexiconCache(); }),
              "StyleTTS2 download failed: us_lexicon_cache.json: Unexpected response (status 404) while downloading "
              "us_lexicon_cache.json");
    // A page that is not the lexicon is not kept, or it would never be fetched again.
    hub.add(kKokoroRepo, "main", "us_lexicon_cache.json", FakeHub::text("<html>busy</html>"));
    // The hub answers this request successfully, so the failure has to come from checking the
    // content and not from the status.
    EXPECT_TRUE(failure([] { StyleTTS2ResourceDownloader::ensureLexiconCache(); })
                    .starts_with("StyleTTS2 download failed: us_lexicon_cache.json: "));
    // The folder is created even when the fetch fails, but the file is not, so the next call goes
    // to the hub again.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::is_directory(file.parent_path()));

    // Replaces the fixture's registry address for the rest of this test. The spaces make the
    // joined address invalid, and the error quotes it in full: the registry value followed by the
    // repository path.
    ScopedEnv broken{"REGISTRY_URL", "not a url"};
    EXPECT_EQ(failure([] { StyleTTS2ResourceDownloader::ensureLexiconCache(); }),
              "StyleTTS2 download failed: us_lexicon_cache.json: Invalid URL construction: "
              "not a url/Halvena/kokoro-82m-coreml/resolve/main/us_lexicon_cache.json");
}

}  // namespace StyleTTS2ResourceDownloaderTests
