/*
 * Runs the model download code against a fake hub and a temporary folder, and checks what ends up
 * on disk, which requests were made, which progress was reported and what was logged. The fixture
 * points the registry variable at the fake hub, and its helper run() collects progress reports
 * until the download returns. Tests fill the hub first, then run, then inspect; several clear the
 * recorded requests and run again to see what a second pass still fetches. Two tests at the start
 * need no hub, as they check the rule that decides which listed paths are wanted. The refusal
 * tests look at both sides: the error raised, and that no file was requested or written.
 */
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "platform/Files/DiskSpace.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "nimbrel/Shared/Download/HFTreeLister.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "platform/Files/Files.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace modelHubDownloadTests {

namespace {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace files = orvanta::platform::files;
using nimbrel::testsupport::FakeHub;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;
using nimbrel::testsupport::CapturedLog;

// The rule takes a path and whether it is a folder, and tells whether the path is wanted.
TEST(IncludeRules, WithoutASubPath) {
    // Patterns end with a slash, yet they must match the folder itself, what lies below it, and a
    // plain file such as vocab.json.
    const auto rule = ModelHub::repoIncludeRule(std::nullopt, {"Encoder.mlmodelc/", "vocab.json/"});
    EXPECT_TRUE(rule("Encoder.mlmodelc", true));
    EXPECT_TRUE(rule("Encoder.mlmodelc/weights/weight.bin", false));
    EXPECT_FALSE(rule("Decoder.mlmodelc", true));
    EXPECT_TRUE(rule("vocab.json", false));
    // Outside the patterns the file extension decides: .json and .txt files come along, while a
    // .md file does not.
    EXPECT_FALSE(rule("README.md", false));
    EXPECT_TRUE(rule("config.json", false));
    EXPECT_TRUE(rule("notes.txt", false));
    // An empty pattern list means no restriction, so even the README that was refused above is
    // accepted.
    const auto everything = ModelHub::repoIncludeRule(std::nullopt, {});
    EXPECT_TRUE(everything("any", true));
    EXPECT_TRUE(everything("README.md", false));
}

TEST(IncludeRules, WithASubPath) {
    const auto rule = ModelHub::repoIncludeRule("sub", {"sub/Encoder.mlmodelc/"});
    // The sub-path folder itself has to pass, or a walk of the tree would never reach the files
    // inside it. Other plain folders below it pass too, but a model folder passes only if a
    // pattern names it.
    EXPECT_TRUE(rule("sub", true));
    EXPECT_TRUE(rule("sub/extra", true));
    EXPECT_FALSE(rule("sub/Decoder.mlmodelc", true));
    EXPECT_TRUE(rule("sub/Encoder.mlmodelc", true));
    EXPECT_TRUE(rule("sub/Encoder.mlmodelc/model.mil", false));
    EXPECT_TRUE(rule("sub/tokenizer.model", false));
    EXPECT_TRUE(rule("sub/vocab.json", false));
    // Loose .json, .model and .bin files directly under the sub-path are accepted without a
    // pattern. Files inside an unwanted model folder are not, as the last check of this test
    // shows.
    EXPECT_TRUE(rule("sub/weights.bin", false));
    EXPECT_FALSE(rule("sub/readme.md", false));
    EXPECT_FALSE(rule("vocab.json", false)) << "outside the sub-path";
    EXPECT_FALSE(rule("sub/Decoder.mlmodelc/model.mil", false));
}

// Shared setup for the tests that download. The log, the registry settings and the offline flag
// are global to the process, so they are set or reset around each test.
class HubDownload : public ::testing::Test {
protected:
    void SetUp() override {
        // The captured log replaces the system log, so tests can assert on the lines written.
        AppLogger::setSystemLog(log);
        ModelRegistry::resetForTesting();
    }
    void TearDown() override {
        AppLogger::setSystemLog(nullptr);
        // Offline mode is cleared here because a test may leave early, through a fatal assertion,
        // while it is still on.
        ModelHub::setOfflineMode(false);
    }

    // Adds the files of a repository (paths from its root).
    void publish(const std::string& repo, std::initializer_list<std::pair<std::string, std::string>> contents,
                 const std::string& revision = "main") {
        for (const auto& [path, content] : contents) hub.add(repo, revision, path, FakeHub::text(content));
    }

    // Downloads into root with the default configuration and returns the progress reports in the
    // order they arrived. Exceptions from the download pass through to the test.
    std::vector<DownloadProgress> run(Repo repo, const std::optional<std::string>& variant = std::nullopt,
                                      const std::set<std::string>& additional = {}) {
        std::vector<DownloadProgress> reports;
        // The progress callback may run on several threads at once when files are in flight
        // together, so access to the list is guarded.
        std::mutex mutex;
        ModelHub::download(repo, root, variant, additional, DownloadConfig::defaultConfig(), [&](const DownloadProgress& p) {
            std::lock_guard lock(mutex);
            reports.push_back(p);
        });
        return reports;
    }

    std::shared_ptr<CapturedLog> log = std::make_shared<CapturedLog>();
    // Declared before the registry variable, whose initialiser asks the hub for its address.
    // Members are destroyed in reverse order, so the environment is restored before the hub goes
    // away.
    FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    // Unset for the test, so that a token in the developer's own environment does not influence
    // the requests.
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir dir;
    // Only the path is formed; the folder is not created. Tests can therefore take its absence as
    // proof that a refused download wrote nothing.
    fs::path root = dir / "Models";
};

// Follows a full download from listing to last file, then repeats it on the finished folder.
TEST_F(HubDownload, FetchesTheNeededFilesWithProgressAndLogs) {
    // The VAD repository needs one compiled model; give it 25 files, its graph first.
    const std::string repo = "Halvena/silero-vad-coreml";
    // File 0 is model.onnx and the others are part101.bin to part124.bin. Each has its own length
    // and seed, so mixed-up contents would show: part107.bin has 1007 bytes from seed 7.
    for (int i = 0; i < 25; ++i)
        hub.add(repo, "main",
                "silero-vad-unified-256ms-v6.2.1.mlmodelc/" + (i == 0 ? "model.onnx" : "part" + std::to_string(100 + i) + ".bin"),
                FakeHub::generated(1000 + static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(i)));
    // Neither this model folder nor the README is required, so the total stays at 25 files.
    hub.add(repo, "main", "other-model.mlmodelc/model.onnx", FakeHub::text("not needed"));
    hub.add(repo, "main", "README.md", FakeHub::text("no"));
    const auto reports = run(Repo::vad);

    const fs::path folder = root / "silero-vad-coreml";
    EXPECT_EQ(files::readFile(folder / "silero-vad-unified-256ms-v6.2.1.mlmodelc" / "part107.bin"),
              FakeHub::contentOf(FakeHub::generated(1007, 7)));
    EXPECT_FALSE(fs::exists(folder / "other-model.mlmodelc"));
    // The revision marker is for pinned repositories; this one follows "main" and gets none.
    EXPECT_FALSE(fs::exists(folder / ".nimbrel-revision"));
    EXPECT_TRUE(std::holds_alternative<DownloadPhaseListing>(reports.front().phase));
    // One per-file report per file (the live reports carry the index of the file in flight).
    std::vector<int> perFile;
    // Keeps the downloading reports with some progress and collapses runs of the same index, so
    // many live reports for one file count once.
    for (const auto& r : reports)
        if (auto* d = std::get_if<DownloadPhaseDownloading>(&r.phase); d && r.fractionCompleted > 0)
            if (perFile.empty() || perFile.back() != d->completedFiles) perFile.push_back(d->completedFiles);
    EXPECT_EQ(perFile.back(), 25);
    // A whole repository download fills only the first half of the progress range. The sub-folder
    // mirror tested below runs to 1.0 instead.
    EXPECT_DOUBLE_EQ(reports.back().fractionCompleted, 0.5);
    for (std::size_t i = 1; i < reports.size(); ++i)
        EXPECT_GE(reports[i].fractionCompleted, reports[i - 1].fractionCompleted) << i;
    // Progress is logged after every tenth file and after the last, hence 10, 20 and 25.
    for (const char* line : {"Found 25 files to download", "Downloaded 10/25 files", "Downloaded 20/25 files",
                             "Downloaded 25/25 files", "Downloaded all required models for silero-vad-coreml"})
        EXPECT_TRUE(log->has(line)) << line;

    // A second run lists, fetches nothing and reports only the listing.
    hub.clearRequests();
    log->clear();
    const auto again = run(Repo::vad);
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<DownloadPhaseListing>(again[0].phase));
    // File contents are requested under /resolve/, so counting those paths separates fetches from
    // listings.
    EXPECT_EQ(hub.countRequests([](const FakeHub::Seen& s) { return s.path.find("/resolve/") != std::string::npos; }), 0u);
    // The count in the log is that of the wanted files in the listing, not of those still missing;
    // it is 25 even though nothing is fetched.
    EXPECT_TRUE(log->has("Found 25 files to download"));
}

// Covers a file of no bytes, files whose size the listing leaves out, and a name with a space.
TEST_F(HubDownload, EmptyUnsizedAndSpacedFiles) {
    const std::string repo = "Halvena/silero-vad-coreml";
    const std::string bundle = "silero-vad-unified-256ms-v6.2.1.mlmodelc/";
    hub.add(repo, "main", bundle + "zero.bin", FakeHub::text(""));
    auto a = FakeHub::text("aaaa");
    // The listing then carries no size for this file, so progress cannot be weighted by bytes.
    a.listSize = false;
    auto b = FakeHub::text("bbbbbbbb");
    b.listSize = false;
    hub.add(repo, "main", bundle + "a file.bin", a);
    hub.add(repo, "main", bundle + "model.onnx", b);
    const auto reports = run(Repo::vad);
    const fs::path folder = root / "silero-vad-coreml" / "silero-vad-unified-256ms-v6.2.1.mlmodelc";
    // An empty file must still be created, because its absence would make the bundle incomplete.
    EXPECT_TRUE(fs::exists(folder / "zero.bin"));
    EXPECT_EQ(fs::file_size(folder / "zero.bin"), 0u);
    EXPECT_EQ(files::readFile(folder / "a file.bin"), "aaaa");
    // One request shows that the name with a space was encoded properly at the first try; the fake
    // hub records the path with the space in it.
    EXPECT_EQ(hub.countRequests([](const FakeHub::Seen& s) { return s.path.ends_with("a file.bin"); }), 1u);
    // Sizes unknown: per-file fractions by count; the empty file (listed last) makes no report.
    std::vector<double> perFile;
    for (const auto& r : reports)
        if (std::holds_alternative<DownloadPhaseDownloading>(r.phase)) perFile.push_back(r.fractionCompleted);
    // All three files count in the divisor, but only two report: 0.5 * 1/3 is about 0.167 and 0.5
    // * 2/3 about 0.333. The expected values are written as the same kind of product because the
    // doubles are compared exactly.
    EXPECT_EQ(perFile, (std::vector<double>{0.5 * 1 / 3, 0.5 * 2 / 3}));
}

// Three refusals with different timing: offline mode stops before any work, a missing extra file
// is noticed after the download, and a link leading out of the model folder stops the write.
TEST_F(HubDownload, RefusesOfflineMissingAndEscapingFiles) {
    ModelHub::setOfflineMode(true);
    try {
        run(Repo::vad);
        // Reached only if nothing was thrown. An exception of another type is not caught here and
        // fails the test by itself.
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(), "Nimbrel offline mode: download(silero-vad-coreml) blocked");
    }
    // The offline check comes before the folder is created and before the listing is requested.
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(hub.requests().empty());
    ModelHub::setOfflineMode(false);

    publish("Halvena/silero-vad-coreml", {{"silero-vad-unified-256ms-v6.2.1.mlmodelc/model.onnx", "graph"}});
    try {
        // The extra names are held in a sorted set, so alpha.json is the one reported although
        // zeta.json was passed first.
        run(Repo::vad, std::nullopt, {"zeta.json", "alpha.json"});
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(), "Model file not found: alpha.json");
    }
    // The required files are checked after the download, so the model that did arrive stays on
    // disk when an extra file is missing.
    EXPECT_TRUE(fs::exists(root / "silero-vad-coreml" / "silero-vad-unified-256ms-v6.2.1.mlmodelc" / "model.onnx"));

    // A folder inside the model folder that links out is never written through.
    fs::remove_all(root / "silero-vad-coreml");
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(root / "silero-vad-coreml");
    // The bundle folder is a link to a folder outside the model folder. Writing model.onnx through
    // it would put the file in "elsewhere", which must stay empty.
    fs::create_directory_symlink(dir / "elsewhere", root / "silero-vad-coreml" / "silero-vad-unified-256ms-v6.2.1.mlmodelc");
    try {
        run(Repo::vad);
        FAIL();
    } catch (const DownloadError& e) {
        ASSERT_TRUE(e.as<DownloadError::InvalidArtifact>()) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

// A repository that serves several variants keeps one per sub-folder, while a shared file such as
// the vocabulary may exist only at its root.
TEST_F(HubDownload, SubPathRepositoriesCompleteRootFilesFromTheRoot) {
    const std::string repo = "Halvena/parakeet-realtime-eou-120m-coreml";
    // The 160ms models are complete, but their vocabulary is only at the root. The 320ms model and
    // the second vocab.json in root-folder are there to be left alone.
    publish(repo, {{"160ms/streaming_encoder.mlmodelc/model.onnx", "e"},
                   {"160ms/decoder.mlmodelc/model.onnx", "d"},
                   {"160ms/joint_decision.mlmodelc/model.onnx", "j"},
                   {"320ms/decoder.mlmodelc/model.onnx", "other"},
                   {"vocab.json", "{}"},
                   {"root-folder/vocab.json", "never"}});
    run(Repo::parakeetEou160);
    const fs::path folder = root / "parakeet-eou-streaming" / "160ms";
    // The sub-path is dropped from local names, and the file from the root lands beside the
    // models.
    EXPECT_EQ(files::readFile(folder / "vocab.json"), "{}");
    EXPECT_TRUE(fs::exists(folder / "decoder.mlmodelc" / "model.onnx"));
    EXPECT_FALSE(fs::exists(folder / "320ms"));
    // Completing from the root looks at the root level only and does not descend into its other
    // folders.
    EXPECT_EQ(hub.countRequests([](const FakeHub::Seen& s) { return s.path.find("root-folder") != std::string::npos; }), 0u);
    // A listing path ending in /tree/main is that of the root itself; listings of the sub-path
    // have more after it. One is enough.
    EXPECT_EQ(hub.countRequests([](const FakeHub::Seen& s) { return s.path.ends_with("/tree/main"); }), 1u);

    // With the vocabulary under the sub-path the root is not listed.
    publish(repo, {{"160ms/vocab.json", "{\"sub\":1}"}});
    // Removed so that the vocabulary has to be fetched again; the earlier copy would otherwise
    // still be there.
    fs::remove_all(folder);
    hub.clearRequests();
    run(Repo::parakeetEou160);
    EXPECT_EQ(files::readFile(folder / "vocab.json"), "{\"sub\":1}");
    EXPECT_EQ(hub.countRequests([](const FakeHub::Seen& s) { return s.path.ends_with("/tree/main"); }), 0u);
}

// A folder without a revision marker may hold files of any revision. It is brought to the pinned
// one by checking each file's content, so that good files need not be fetched again.
TEST_F(HubDownload, PinnedRevisionAdoptsVerifiedFilesOfAnUntaggedFolder) {
    const std::string repo = "Halvena/speaker-diarization-coreml";
    const std::string revision(kDiarizerRevision);
    publish(repo, {{"pyannote_segmentation.mlmodelc/model.onnx", "segmentation"},
                   {"wespeaker_v2.mlmodelc/model.onnx", "embedding v2"}},
            revision);
    const fs::path folder = root / "speaker-diarization-coreml";
    writeFile(folder / "pyannote_segmentation.mlmodelc" / "model.onnx", "segmentation");
    // "embedding v1" and "embedding v2" are both 12 bytes long, so a comparison by size would
    // accept the old file. Only the content tells them apart.
    writeFile(folder / "wespeaker_v2.mlmodelc" / "model.onnx", "embedding v1");
    writeFile(folder / "leftover.bin", "old");
    run(Repo::diarizer);
    // The marker holds the revision followed by a newline, and exact content is expected.
    EXPECT_EQ(files::readFile(folder / ".nimbrel-revision"), revision + "\n");
    EXPECT_EQ(files::readFile(folder / "wespeaker_v2.mlmodelc" / "model.onnx"), "embedding v2");
    // A file that the listing does not know cannot be verified, so it is removed when the folder
    // is adopted.
    EXPECT_FALSE(fs::exists(folder / "leftover.bin"));
    EXPECT_EQ(hub.countRequests([](const FakeHub::Seen& s) { return s.path.find("/resolve/") != std::string::npos; }), 1u)
        << "only the file that did not verify is fetched";
}

TEST_F(HubDownload, AFileWhoseDigestDiffersNeverReachesItsFinalName) {
    const std::string repo = "Halvena/silero-vad-coreml";
    auto tampered = FakeHub::text("tampered weights");
    // 64 hexadecimal characters have the form of a SHA-256 digest, but not the one of this
    // content. The bytes arrive complete and fail only at the digest check.
    tampered.listedOid = std::string(64, 'c');
    hub.add(repo, "main", "silero-vad-unified-256ms-v6.2.1.mlmodelc/model.onnx", tampered);
    try {
        run(Repo::vad);
        FAIL();
    } catch (const DownloadError& e) {
        // Fatal, because the next line dereferences the pointer, which is null for any other kind
        // of error.
        ASSERT_TRUE(e.as<DownloadError::InvalidArtifact>()) << e.what();
        EXPECT_EQ(e.as<DownloadError::InvalidArtifact>()->reason, "SHA-256 mismatch");
    }
    const fs::path bundle = root / "silero-vad-coreml" / "silero-vad-unified-256ms-v6.2.1.mlmodelc";
    // The partial file has to go as well: if it stayed, a later run could resume from bytes
    // already known to be wrong.
    EXPECT_FALSE(fs::exists(bundle / "model.onnx"));
    EXPECT_FALSE(fs::exists(bundle / "model.onnx.partial"));
}

// Copies one folder of a repository with several files at a time, then covers a failure part way
// and a folder where everything is skipped.
TEST_F(HubDownload, SubdirectoryMirrorsWithSeveralFilesInFlight) {
    const std::string repo = "Halvena/kokoro-82m-coreml";
    // The files are equally long but have different seeds, so content written under the wrong name
    // would be noticed.
    for (int i = 0; i < 12; ++i)
        hub.add(repo, "main", "voices/v" + std::to_string(i) + ".bin", FakeHub::generated(2000, static_cast<std::uint64_t>(i)));
    hub.add(repo, "main", "voices/skipme/a.bin", FakeHub::text("skip"));
    std::vector<double> fractions;
    // Up to eight files are in flight, so the callback may be entered by more than one thread.
    std::mutex mutex;
    DownloadConfig config;
    config.maxConcurrentFiles = 8;
    ModelHub::downloadSubdirectory(
        Repo::kokoro, "voices", root, config,
        [&](const DownloadProgress& p) {
            std::lock_guard lock(mutex);
            fractions.push_back(p.fractionCompleted);
        },
        [](const std::string& path) { return path.find("skipme") != std::string::npos; });
    // The mirror writes straight under root, as root/voices, without the repository's own folder
    // that a full download adds.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(files::readFile(root / "voices" / ("v" + std::to_string(i) + ".bin")),
                  FakeHub::contentOf(FakeHub::generated(2000, static_cast<std::uint64_t>(i))));
    EXPECT_FALSE(fs::exists(root / "voices" / "skipme"));
    // The skip test is applied to folders too, so not even a listing of voices/skipme is
    // requested.
    EXPECT_EQ(hub.countRequests([](const FakeHub::Seen& s) { return s.path.find("skipme") != std::string::npos; }), 0u);
    // Although files finish in any order, the reported fraction must not go back.
    for (std::size_t i = 1; i < fractions.size(); ++i) EXPECT_GE(fractions[i], fractions[i - 1]);
    EXPECT_EQ(fractions.back(), 1.0);
    // Here the log has a line for every fifth file and for the last one, and the final line uses
    // the repository's folder name.
    for (const char* line : {"Found 12 files in voices", "Downloaded 5/12 voices files", "Downloaded 10/12 voices files",
                             "Downloaded 12/12 voices files", "Downloaded voices from kokoro"})
        EXPECT_TRUE(log->has(line)) << line;

    // A failure stops the rest; what finished stays.
    fs::remove_all(root / "voices");
    // The fake hub answers the request for v1.bin with 404, which ends the mirror with an error.
    hub.queueFault("voices/v1.bin", FakeHub::Fault{.status = 404});
    // One file at a time makes the outcome definite: v0.bin is finished, v1.bin fails, and v2.bin
    // is not started.
    config.maxConcurrentFiles = 1;
    EXPECT_THROW(ModelHub::downloadSubdirectory(Repo::kokoro, "voices", root, config), DownloadError);
    EXPECT_TRUE(fs::exists(root / "voices" / "v0.bin"));
    EXPECT_FALSE(fs::exists(root / "voices" / "v2.bin"));

    // An empty listing reports completion at once.
    fractions.clear();
    ModelHub::downloadSubdirectory(Repo::kokoro, "voices/skipme", root, {}, [&](const DownloadProgress& p) {
        fractions.push_back(p.fractionCompleted);
    }, [](const std::string&) { return true; });
    // With nothing to fetch there is no file to report on, so the start and the end are the only
    // two reports.
    EXPECT_EQ(fractions, (std::vector<double>{0.0, 1.0}));
    EXPECT_TRUE(log->has("Found 0 files in voices/skipme"));
}

// A listing may declare files of any size: what cannot fit in the room left
// is refused whole, before a byte is asked for, naming what is needed and
// what is free; files already there count for nothing.
TEST_F(HubDownload, ASetThatDoesNotFitIsRefusedBeforeAnyFileIsFetched) {
    // Replaces the source of free disk space for as long as the object lives. The destructor puts
    // the normal source back even when a fatal assertion leaves the scope early.
    struct SmallDisk {
        explicit SmallDisk(std::int64_t free) {
            // The fake source ignores the path, so each folder asked about has the same room.
            orvanta::platform::files::DiskSpace::setSourceForTesting([free](const fs::path&) { return std::optional<std::int64_t>(free); });
        }
        ~SmallDisk() { orvanta::platform::files::DiskSpace::setSourceForTesting({}); }
    };
    const std::string repo = "Halvena/silero-vad-coreml";
    const std::string bundle = "silero-vad-unified-256ms-v6.2.1.mlmodelc/";
    const fs::path folder = root / "silero-vad-coreml";
    const auto fileRequests = [&] {
        return hub.countRequests([](const FakeHub::Seen& s) { return s.path.find("/resolve/") != std::string::npos; });
    };
    // Runs the body and returns the space error it raised. Another download error is recorded as a
    // failure, and both that and no error at all give an empty result, so callers test the result
    // before they read it.
    const auto refusal = [&](const std::function<void()>& body) -> std::optional<DownloadError::InsufficientSpace> {
        try {
            body();
        } catch (const DownloadError& e) {
            // Returned as a copy, since the exception ends with the handler.
            if (const auto* space = e.as<DownloadError::InsufficientSpace>()) return *space;
            ADD_FAILURE() << e.what();
        }
        return std::nullopt;
    };
    hub.add(repo, "main", bundle + "model.onnx", FakeHub::generated(3000, 1));
    auto huge = FakeHub::generated(2000, 2);
    // The content is still 2000 bytes; only the size in the listing is inflated. The decision to
    // refuse can rest on nothing but the listing.
    huge.listedSize = 5'000'000'000;
    hub.add(repo, "main", bundle + "weights/weight.bin", huge);
    {
        SmallDisk disk(1'000'000);
        try {
            run(Repo::vad);
            FAIL() << "downloaded";
        } catch (const DownloadError& e) {
            ASSERT_TRUE(e.as<DownloadError::InsufficientSpace>()) << e.what();
            // The need is the sum over the whole set: 3000 + 5,000,000,000 = 5,000,003,000 bytes.
            // The message gives both a rounded and an exact figure.
            EXPECT_EQ(std::string(e.what()), "Not enough disk space to download silero-vad-coreml: 5.00 GB (5000003000 bytes) needed, "
                                             "1.00 MB (1000000 bytes) free in " + folder.string() + ".");
        }
        EXPECT_EQ(fileRequests(), 0u);
        // model.onnx alone would have fitted, but the set is refused as a whole.
        EXPECT_FALSE(fs::exists(folder / bundle / "model.onnx"));

        // The sub-folder mirror checks its set the same way.
        const auto mirror = refusal([&] { ModelHub::downloadSubdirectory(Repo::vad, bundle.substr(0, bundle.size() - 1), root); });
        ASSERT_TRUE(mirror);
        EXPECT_EQ(mirror->needed, 5'000'003'000);
        EXPECT_EQ(mirror->available, 1'000'000);
        EXPECT_EQ(fileRequests(), 0u);
    }

    // Honest sizes; once the set is there, only the missing file needs room.
    hub.add(repo, "main", bundle + "weights/weight.bin", FakeHub::generated(2000, 2));
    run(Repo::vad);
    // Only the weights are missing now; model.onnx stays and must not count towards the need.
    fs::remove(folder / bundle / "weights" / "weight.bin");
    hub.clearRequests();
    {
        // One byte short of the 2000 that the missing file needs, which tests the limit from
        // below.
        SmallDisk disk(1999);
        const auto missing = refusal([&] { run(Repo::vad); });
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->needed, 2000);
        EXPECT_EQ(fileRequests(), 0u);
    }
    {
        // What a resumable partial file holds is not asked for again.
        SmallDisk disk(1500);
        // Of 2000 bytes 500 are already in the partial file, so 1500 remain and exactly 1500 are
        // free. An exact fit has to be accepted.
        const std::string weight = FakeHub::contentOf(FakeHub::generated(2000, 2));
        files::writeAtomically(folder / bundle / "weights" / "weight.bin.partial", weight.substr(0, 500));
        // The tag of the partial content is stored beside it, with the quotation marks as part of
        // the value.
        files::writeAtomically(folder / bundle / "weights" / "weight.bin.partial.etag", "\"v1\"");
        run(Repo::vad);
        EXPECT_EQ(files::readFile(folder / bundle / "weights" / "weight.bin"), weight);
        // The request starts at byte 500, so the first 500 bytes are kept and not sent again.
        EXPECT_EQ(hub.requests().back().range, "bytes=500-");
    }

    // A full disk is no reason to purge the cache and fetch it all again.
    fs::remove_all(folder / bundle);
    // Stands for other content of the cache. It would disappear if loading reacted to the error by
    // clearing the folder.
    files::writeAtomically(folder / "kept.txt", "kept");
    hub.clearRequests();
    {
        SmallDisk disk(10);
        // Loading a model that is not on disk starts a download, which here needs 3000 + 2000 =
        // 5000 bytes with 10 free.
        const auto loading = refusal([&] {
            ModelHub::loadModels(Repo::vad, {"silero-vad-unified-256ms-v6.2.1.mlmodelc"}, root,
                                 orvanta::platform::ml::MLComputeUnits::cpuOnly);
        });
        ASSERT_TRUE(loading);
        EXPECT_EQ(loading->needed, 5000);
    }
    EXPECT_TRUE(fs::exists(folder / "kept.txt"));
    EXPECT_EQ(fileRequests(), 0u);
    // The log must say that the cache was kept, followed by the reason.
    EXPECT_FALSE(log->find("Not enough disk space; preserving model cache. Not enough disk space to download").empty());
}

// The public hub is refused as a source of models that can be loaded here, while a mirror or an
// override for the repository is allowed.
TEST_F(HubDownload, OnlySourcesThatMayServeLoadableModelsAreAsked) {
    // Unset for the whole test. The variable set inside the loop falls back to this state after
    // each case.
    ScopedEnv second{"MODEL_REGISTRY_URL", std::nullopt};
    struct Case {
        const char* name;
        std::optional<std::string> registry;       // REGISTRY_URL
        std::optional<std::string> modelRegistry;  // MODEL_REGISTRY_URL
        std::optional<std::string> base;           // set by the program
        std::map<std::string, std::string> overrides;
        Repo repo;
        // The expected answer of servesLoadableModels for the repository under these settings.
        bool serves;
    };
    const std::string publicHub(ModelRegistry::defaultBaseURL);
    // The public hub is recognised however it is chosen: by default, by the environment or by the
    // program, with a trailing slash or without. An override counts only for the repository it
    // names, so parakeetV3 is still refused when only the voice activity model is redirected.
    const std::vector<Case> cases{
        {"the public hub", std::nullopt, std::nullopt, std::nullopt, {}, Repo::vad, false},
        {"the public hub named by the program", std::nullopt, std::nullopt, publicHub + "/", {}, Repo::parakeetV3, false},
        {"the public hub named in the environment", publicHub, std::nullopt, std::nullopt, {}, Repo::vad, false},
        {"a mirror", hub.baseURL(), std::nullopt, std::nullopt, {}, Repo::vad, true},
        {"a second-choice mirror", std::nullopt, "https://mirror.example", std::nullopt, {}, Repo::diarizer, true},
        {"a mirror set by the program", std::nullopt, std::nullopt, "https://mirror.example", {}, Repo::kokoroAne, true},
        {"an overridden repository", std::nullopt, std::nullopt, std::nullopt, {{"Halvena/silero-vad-coreml", "Us/vad"}},
         Repo::vad, true},
        {"a repository not overridden", std::nullopt, std::nullopt, std::nullopt, {{"Halvena/silero-vad-coreml", "Us/vad"}},
         Repo::parakeetV3, false},
    };
    for (const auto& c : cases) {
        // Base address and overrides are global settings, so without this reset those of one case
        // would decide the next.
        ModelRegistry::resetForTesting();
        ScopedEnv first{"REGISTRY_URL", c.registry};
        ScopedEnv other{"MODEL_REGISTRY_URL", c.modelRegistry};
        if (c.base) ModelRegistry::setBaseURL(*c.base);
        ModelRegistry::setRepoOverrides(c.overrides);
        EXPECT_EQ(ModelHub::servesLoadableModels(c.repo), c.serves) << c.name;
    }
    // Clears the overrides of the last case before the download below.
    ModelRegistry::resetForTesting();
    // The catalogue: the public hub has nothing this build loads.
    for (Repo repo : allRepos()) EXPECT_FALSE(RepoInfo::loadableFromPublicHub(repo)) << toRaw(repo);

    // From the public hub: refused at once, no listing, nothing on disk.
    {
        // Hides the fixture's address of the fake hub, so the registry falls back to the public
        // hub within this block.
        ScopedEnv publicOnly{"REGISTRY_URL", std::nullopt};
        try {
            run(Repo::vad);
            FAIL();
        } catch (const DownloadError& e) {
            const auto* unloadable = e.as<DownloadError::UnloadableModels>();
            ASSERT_TRUE(unloadable) << e.what();
            // The list is empty because the source as a whole is refused; no listing was read that
            // could name single models.
            EXPECT_TRUE(unloadable->models.empty());
            EXPECT_STREQ(e.what(), "Models of silero-vad-coreml cannot be loaded here: the model hub only has them compiled "
                                   "for another platform, without model.onnx; nothing is downloaded.");
        }
        EXPECT_FALSE(fs::exists(root));
        EXPECT_EQ(log->count("Models of silero-vad-coreml cannot be loaded here: "), 1u);
    }
    // The fake hub saw no request in the entire test, so the answers above came from the settings
    // alone.
    EXPECT_TRUE(hub.requests().empty());
}

// The source is acceptable here, but a listed model folder lacks model.onnx. That can be seen from
// the listing, before any file is requested.
TEST_F(HubDownload, AModelFolderWithoutItsGraphIsRefusedBeforeAnythingIsFetched) {
    // Model folders as the other platform compiles them, at the root and under a sub-path.
    publish("Halvena/silero-vad-coreml", {{"silero-vad-unified-256ms-v6.2.1.mlmodelc/coremldata.bin", "compiled"},
                                          {"silero-vad-unified-256ms-v6.2.1.mlmodelc/weights/weight.bin", "weights"}});
    const std::string eou = "Halvena/parakeet-realtime-eou-120m-coreml";
    // One of the three models has its graph. It must not be fetched on its own, because the set
    // would be unusable without the other two.
    publish(eou, {{"160ms/streaming_encoder.mlmodelc/model.onnx", "e"},
                  {"160ms/decoder.mlmodelc/coremldata.bin", "compiled"},
                  {"160ms/joint_decision.mlmodelc/coremldata.bin", "compiled"},
                  {"160ms/vocab.json", "{}"}});
    // The models named are the incomplete ones only, without the sub-path, and the message joins
    // them with commas.
    const struct {
        Repo repo;
        std::vector<std::string> models;
        const char* message;
    } cases[] = {
        {Repo::vad, {"silero-vad-unified-256ms-v6.2.1.mlmodelc"},
         "Models of silero-vad-coreml cannot be loaded here: the repository has no model.onnx in "
         "silero-vad-unified-256ms-v6.2.1.mlmodelc; nothing is downloaded."},
        {Repo::parakeetEou160, {"decoder.mlmodelc", "joint_decision.mlmodelc"},
         "Models of parakeet-eou-streaming/160ms cannot be loaded here: the repository has no model.onnx in "
         "decoder.mlmodelc, joint_decision.mlmodelc; nothing is downloaded."},
    };
    for (const auto& c : cases) {
        try {
            run(c.repo);
            FAIL() << toRaw(c.repo);
        } catch (const DownloadError& e) {
            const auto* unloadable = e.as<DownloadError::UnloadableModels>();
            ASSERT_TRUE(unloadable) << e.what();
            EXPECT_EQ(unloadable->models, c.models);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // Listings were requested, since they are what shows the missing graph, but no file contents.
    EXPECT_EQ(hub.countRequests([](const FakeHub::Seen& s) { return s.path.find("/resolve/") != std::string::npos; }), 0u);
    EXPECT_FALSE(fs::exists(root / "silero-vad-coreml")) << "nothing written";
    EXPECT_FALSE(fs::exists(root / "parakeet-eou-streaming" / "160ms")) << "nothing written";
}

// Covers clearing the cache of one repository and clearing all of them.
TEST_F(HubDownload, ClearingCaches) {
    // Clearing one repository that has no folder is an error, and the caller gets the filesystem
    // exception.
    EXPECT_THROW(ModelHub::clearCache(Repo::vad, root), fs::filesystem_error);
    writeFile(root / "silero-vad-coreml" / "x", "x");
    ModelHub::clearCache(Repo::vad, root);
    EXPECT_FALSE(fs::exists(root / "silero-vad-coreml"));
    // Both variables must point into the temporary folder before the next call, which would
    // otherwise delete the real caches of whoever runs the test.
    ScopedEnv home("HOME", (dir / "home").string()), data("XDG_DATA_HOME", (dir / "data").string());
    // Neither cache folder exists yet. Unlike the call for a single repository, this one accepts
    // that and still logs success.
    ModelHub::clearAllCaches();
    EXPECT_TRUE(log->has("All model caches cleared"));
    // Models may lie in two places, one under the home folder and one under the data folder, and a
    // single call has to remove both.
    writeFile(dir / "home" / ".cache" / "nimbrel" / "m", "m");
    writeFile(dir / "data" / "Nimbrel" / "Models" / "m", "m");
    ModelHub::clearAllCaches();
    EXPECT_FALSE(fs::exists(dir / "home" / ".cache" / "nimbrel"));
    EXPECT_FALSE(fs::exists(dir / "data" / "Nimbrel" / "Models"));
}

}  // namespace

}  // namespace modelHubDownloadTests
