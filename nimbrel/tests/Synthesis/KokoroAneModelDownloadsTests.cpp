/*
 * Tests how the Kokoro ANE model bundles are downloaded, cached and migrated, against a fake hub
 * and temporary directories. Most tests first install a current set through ensureModels, then
 * damage the folder or the hub's content and call again. The result is judged from three sides:
 * the files on disk, the requests the hub saw and the captured log lines. A bundle counts as
 * current when its model.onnx contains the flexible-shape marker; an older one is moved to a
 * backup beside it, fetched again, and put back if anything fails. Later tests drive the
 * coordinator with failing file operations, leftover backups, a child process that exits half-way,
 * and parallel callers.
 */
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "nimbrel/TTS/KokoroAne/Assets/KokoroAneModelCacheMigration.hpp"
#include "nimbrel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneError.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <optional>
#include <string>
#include <vector>

namespace kokoroAneModelDownloadsTests {

using namespace nimbrel;
namespace fs = std::filesystem;
using Downloader = KokoroAneResourceDownloader;
using Coordinator = KokoroAneModelCacheMigrationCoordinator;
using testsupport::FakeHub;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;

// The part after the slash, kokoro-82m-coreml, is also the name of the local folder that folder()
// builds.
constexpr const char* kRepo = "Halvena/kokoro-82m-coreml";
// The text that separates a current graph from an old one. Tests embed it whole, cut short or in
// the wrong file to probe the detection.
const std::string kMarker = "[FlexibleShapeInformation =";

std::string read(const fs::path& p) { return orvanta::platform::files::readFile(p); }

// Creates the parent directories first, so a test can write into a bundle that does not exist yet.
// Binary mode keeps the NUL bytes used by the marker test unchanged, and the temporary stream is
// closed at the end of the statement, so the file can be read right after.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Puts the bundle name in the text, so a graph stored under the wrong bundle fails the comparison,
// and the marker, so the bundle passes as current.
std::string currentGraph(const std::string& name) {
    return "onnx graph " + name + " metadata " + kMarker + " {\"x\": [1, 512]}]";
}

std::vector<std::string> stageBundles() {
    const auto& names = ModelNames::KokoroAne::requiredCoreMLModels();
    return {names.begin(), names.end()};
}

// Gives each test its own hub, home directory and models root. The helpers write and check two
// kinds of bundle: current ones with currentGraph text, and legacy ones with "old graph" and "old
// weights" text.
class KokoroAneModels : public ::testing::Test {
protected:
    // Reset before and after each test, so that nothing the registry holds carries over from one
    // test to the next.
    void SetUp() override { ModelRegistry::resetForTesting(); }
    void TearDown() override { ModelRegistry::resetForTesting(); }

    // The variant repository as the hub publishes it: seven current stage
    // bundles and the extra files, under the sub-folder.
    void serve(const std::string& sub) {
        // One published file per bundle, so the number of file fetches equals the number of
        // bundles fetched. Tests also call serve again to put good content back after they
        // overwrote or removed an entry.
        for (const auto& name : stageBundles()) hub.add(kRepo, "main", sub + "/" + name + "/model.onnx", FakeHub::text(currentGraph(name)));
        hub.add(kRepo, "main", sub + "/vocab.json", FakeHub::text(R"({"a": 1})"));
        if (sub == "ANE") hub.add(kRepo, "main", "ANE/af_heart.bin", FakeHub::text("heart voice"));
        if (sub == "ANE-ja") hub.add(kRepo, "main", "ANE-ja/voices/jf_alpha.bin", FakeHub::text("alpha voice"));
        if (sub == "ANE-zh") {
            hub.add(kRepo, "main", "ANE-zh/voices/zf_001.bin", FakeHub::text("zf voice"));
            hub.add(kRepo, "main", "ANE-zh/g2pw/g2pw.mlmodelc/model.onnx", FakeHub::text("g2pw graph"));
        }
    }
    fs::path folder(const std::string& sub = "ANE") const { return models / "kokoro-82m-coreml" / sub; }

    // A bundle from before flexible shapes: a graph without the marker and its weights.
    void writeLegacy(const std::string& name, const std::string& sub = "ANE") const {
        // Clears the current bundle first, so the result holds just the two old files. The hub
        // does not publish weights.bin, so finding it later proves the old bundle is there, and
        // its absence proves the old directory was not merged with the new one.
        fs::remove_all(folder(sub) / name);
        write(folder(sub) / name / "model.onnx", "old graph " + name);
        write(folder(sub) / name / "weights.bin", "old weights " + name);
    }
    // Checks both files and that no backup is left, so a bundle that was copied back in part, or
    // restored without clearing its backup, fails here.
    void expectLegacy(const std::string& name, const std::string& sub = "ANE") const {
        EXPECT_EQ(read(folder(sub) / name / "model.onnx"), "old graph " + name);
        EXPECT_EQ(read(folder(sub) / name / "weights.bin"), "old weights " + name);
        EXPECT_FALSE(fs::exists(Coordinator::backupPath(folder(sub) / name))) << name;
    }
    // Counts file downloads by the "/resolve/" in their path, which leaves out the other requests,
    // such as listings.
    std::size_t fileFetches() const {
        return hub.countRequests([](const FakeHub::Seen& s) { return s.path.find("/resolve/") != std::string::npos; });
    }
    // Looks at the direct entries of the variant folder, which must exist or the iterator throws.
    // Directory order is unspecified, so callers compare the size or a list of at most one name.
    std::vector<std::string> backups(const std::string& sub = "ANE") const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder(sub)))
            if (entry.path().string().ends_with(Coordinator::backupSuffix)) out.push_back(entry.path().filename().string());
        return out;
    }

    // Member order matters here: hub is built before registry, which needs its base URL, and home
    // before homeEnv, which needs its path. Destruction runs in reverse, so the environment
    // overrides end before the hub and the directory they point to.
    FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    TempDir models;
    testsupport::LogCapture log;
};

TEST_F(KokoroAneModels, EachVariantDownloadsItsRepositoryOnceAndTheEuropeanOnesShareOne) {
    struct Case {
        KokoroAneVariant variant;
        std::string sub;
        std::vector<std::string> extras;
    };
    const Case cases[] = {
        {KokoroAneVariant::english, "ANE", {"vocab.json", "af_heart.bin"}},
        {KokoroAneVariant::mandarin, "ANE-zh", {"vocab.json", "voices/zf_001.bin", "g2pw/g2pw.mlmodelc/model.onnx"}},
        {KokoroAneVariant::japanese, "ANE-ja", {"vocab.json", "voices/jf_alpha.bin"}},
    };
    for (const auto& c : cases) {
        // Publishes one variant at a time into the same models root, so each pass starts with its
        // own sub-folder absent and has to download.
        serve(c.sub);
        std::mutex mutex;
        std::vector<DownloadProgress> progress;
        const fs::path repo = Downloader::ensureModels(c.variant, models.path(), [&](const DownloadProgress& p) {
            // The lock lets the callback be called from whichever thread reports progress.
            std::lock_guard lock(mutex);
            progress.push_back(p);
        });
        ASSERT_EQ(repo, folder(c.sub));
        EXPECT_EQ(Downloader::repositoryDirectory(c.variant, models.path()), repo);
        for (const auto& name : stageBundles()) EXPECT_EQ(read(repo / name / "model.onnx"), currentGraph(name));
        for (const auto& extra : c.extras) EXPECT_TRUE(fs::exists(repo / extra)) << extra;
        EXPECT_TRUE(log.log->has("Downloading Kokoro models (" + std::string(toRaw(c.variant)) + ") from the model hub..."));
        ASSERT_FALSE(progress.empty());
        EXPECT_TRUE(std::holds_alternative<DownloadPhaseListing>(progress.front().phase));
        // The last report of a download is expected at one half, not at 1.0.
        EXPECT_DOUBLE_EQ(progress.back().fractionCompleted, 0.5);
    }

    // Present: one line, no network, the same folder for spanish and french.
    hub.clearRequests();
    for (const auto variant : {KokoroAneVariant::english, KokoroAneVariant::spanish, KokoroAneVariant::french}) {
        // Declared inside the loop, so each variant must show for itself that a cached set sends
        // no progress report.
        bool reported = false;
        EXPECT_EQ(Downloader::ensureModels(variant, models.path(), [&](const DownloadProgress&) { reported = true; }),
                  folder("ANE"));
        EXPECT_FALSE(reported);
        EXPECT_TRUE(log.log->has("Kokoro models (" + std::string(toRaw(variant)) + ") found in cache at " +
                                 folder("ANE").string()));
    }
    // The requests were cleared before the loop, so this covers all three variants together:
    // neither listings nor files were asked for.
    EXPECT_EQ(hub.requests().size(), 0u);
    EXPECT_EQ(log.log->count("Replacing legacy"), 0u);
    // HOME points to a temporary directory, so this checks a private folder and not the one of the
    // user running the tests.
    EXPECT_FALSE(fs::exists(home / ".cache")) << "a given root leaves the user's cache alone";
}

TEST_F(KokoroAneModels, AMissingExtraFileIsFetchedAndAFileFailingItsDigestIsNotKept) {
    serve("ANE");
    const fs::path repo = Downloader::ensureModels(KokoroAneVariant::english, models.path());
    fs::remove(repo / "vocab.json");
    hub.clearRequests();
    EXPECT_EQ(Downloader::ensureModels(KokoroAneVariant::english, models.path()), repo);
    EXPECT_EQ(read(repo / "vocab.json"), R"({"a": 1})");
    // One file was deleted and one is fetched; the bundles and the voice file still on disk are
    // not downloaded again.
    EXPECT_EQ(fileFetches(), 1u);

    // A model file whose bytes do not match the listed digest never lands.
    fs::remove_all(repo / "KokoroVocoder.mlmodelc");
    // The graph text is valid and has the marker, so the digest is the one thing that can reject
    // it. The bundle was removed whole, which makes it missing rather than legacy and keeps the
    // migration out of this case.
    auto tampered = FakeHub::text(currentGraph("KokoroVocoder.mlmodelc"));
    // Sixty-four times 'a' has the length of a SHA-256 in hex but does not match the served bytes.
    tampered.listedOid = std::string(64, 'a');
    hub.add(kRepo, "main", "ANE/KokoroVocoder.mlmodelc/model.onnx", tampered);
    try {
        Downloader::ensureModels(KokoroAneVariant::english, models.path());
        // FAIL returns from the test at once. An exception other than DownloadError is not caught
        // here and fails the test too.
        FAIL() << "nothing thrown";
    } catch (const DownloadError& e) {
        ASSERT_TRUE(e.as<DownloadError::InvalidArtifact>()) << e.what();
    }
    EXPECT_FALSE(fs::exists(repo / "KokoroVocoder.mlmodelc" / "model.onnx"));

    // Without a root: "Models" under the synthesis cache.
    EXPECT_EQ(Downloader::repositoryDirectory(KokoroAneVariant::french),
              home / ".cache" / "nimbrel" / "Models" / "kokoro-82m-coreml" / "ANE");
}

TEST_F(KokoroAneModels, MarkerDetectionLooksForTheTextInTheGraph) {
    const fs::path dir = models / "repo";
    write(dir / "Current.mlmodelc/model.onnx", currentGraph("Current"));
    // The leading NUL bytes check that the search treats the graph as binary and reads to its end:
    // the 27-character marker starts at offset 100000, and a C-string search would stop at the
    // first byte.
    write(dir / "AtTheEnd.mlmodelc/model.onnx", std::string(100000, '\0') + kMarker);
    // Same layout with the final "=" dropped, so 26 of the 27 characters are there. A partial
    // match must not count.
    write(dir / "Cut.mlmodelc/model.onnx", std::string(100000, '\0') + kMarker.substr(0, kMarker.size() - 1));
    write(dir / "Old.mlmodelc/model.onnx", "old graph");
    write(dir / "Empty.mlmodelc/model.onnx", "");
    // The marker is present but in the weights file. Detection reads model.onnx, so this bundle is
    // still old.
    write(dir / "NoGraph.mlmodelc/weights.bin", std::string(kMarker));
    // A plain file where a bundle directory belongs. It exists but has no graph inside, so it
    // needs migration even though its own bytes hold the marker.
    write(dir / "Flat.mlmodelc", std::string(kMarker));
    const std::set<std::string> names{"Old.mlmodelc", "Current.mlmodelc", "AtTheEnd.mlmodelc", "Cut.mlmodelc",
                                      "Empty.mlmodelc", "NoGraph.mlmodelc", "Flat.mlmodelc", "Absent.mlmodelc"};
    // Eight names go in and five come out, sorted by name. Current and AtTheEnd have the marker,
    // and Absent is left out because a bundle that is not on disk is a matter for the normal
    // download, not for the migration.
    EXPECT_EQ(KokoroAneModelCompatibility::existingBundlesRequiringMigration(dir, names),
              (std::vector<std::string>{"Cut.mlmodelc", "Empty.mlmodelc", "Flat.mlmodelc", "NoGraph.mlmodelc",
                                        "Old.mlmodelc"}));
}

TEST_F(KokoroAneModels, LegacyBundlesAreReplacedAndOnlyTheyAreFetched) {
    serve("ANE");
    const fs::path repo = Downloader::ensureModels(KokoroAneVariant::english, models.path());
    // Made old in reverse name order, while the expected log line lists the bundles sorted.
    writeLegacy("KokoroTail_v2.mlmodelc");
    writeLegacy("KokoroAlbert.mlmodelc");
    fs::remove(repo / "KokoroAlignment.mlmodelc" / "model.onnx");  // a bundle without its graph is old too
    hub.clearRequests();
    log.log->clear();

    // Atomic because the progress callback may run on another thread.
    std::atomic<int> downloadingReports{0};
    EXPECT_EQ(Downloader::ensureModels(KokoroAneVariant::english, models.path(),
                                       [&](const DownloadProgress& p) {
                                           if (std::holds_alternative<DownloadPhaseDownloading>(p.phase)) ++downloadingReports;
                                       }),
              repo);
    EXPECT_GT(downloadingReports.load(), 0) << "the caller sees the repair's download";
    EXPECT_TRUE(log.log->has("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: "
                             "KokoroAlbert.mlmodelc, KokoroAlignment.mlmodelc, KokoroTail_v2.mlmodelc"));
    EXPECT_TRUE(log.log->has("Kokoro ANE flexible-shape cache migration completed"));
    // After the repair the same call goes on to the normal cache check, which now finds the set
    // complete.
    EXPECT_TRUE(log.log->has("Kokoro models (english) found in cache at " + repo.string()));
    for (const auto& name : stageBundles()) EXPECT_EQ(read(repo / name / "model.onnx"), currentGraph(name));
    EXPECT_FALSE(fs::exists(repo / "KokoroTail_v2.mlmodelc" / "weights.bin")) << "the old bundle went whole";
    EXPECT_TRUE(backups().empty());
    // Three bundles were old and each has one published file, so three fetches; the current
    // bundles and the extra files stay untouched.
    EXPECT_EQ(fileFetches(), 3u);

    // Now current: a repair costs nothing.
    hub.clearRequests();
    log.log->clear();
    Downloader::ensureModels(KokoroAneVariant::english, models.path());
    EXPECT_EQ(hub.requests().size(), 0u);
    EXPECT_EQ(log.log->count("Replacing legacy"), 0u);
}

// Whatever makes the replacement fail, the old bundles are back as they were
// and the error reaches the caller; nothing else is downloaded.
TEST_F(KokoroAneModels, AFailedReplacementPutsTheOldBundlesBack) {
    // breakHub runs after a good install, so it affects the replacement and not the first
    // download. An empty error means the message is not compared, just that an exception is
    // thrown.
    struct Case {
        const char* what;
        std::function<void(FakeHub&)> breakHub;
        std::string error;
    };
    const Case cases[] = {
        {"replacement without the marker",
         [](FakeHub& h) { h.add(kRepo, "main", "ANE/KokoroTail_v2.mlmodelc/model.onnx", FakeHub::text("still old")); },
         "KokoroAne download failed: Replacement bundles still lack FlexibleShapeInformation: KokoroTail_v2.mlmodelc"},
        {"replacement failing its digest",
         [](FakeHub& h) {
             auto tampered = FakeHub::text(currentGraph("KokoroTail_v2.mlmodelc"));
             tampered.listedOid = std::string(64, 'b');
             h.add(kRepo, "main", "ANE/KokoroTail_v2.mlmodelc/model.onnx", tampered);
         },
         ""},
        {"replacement no longer published",
         [](FakeHub& h) { h.remove(kRepo, "main", "ANE/KokoroTail_v2.mlmodelc/model.onnx"); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Repairs the hub after the previous case. The ensureModels call below then migrates the
        // bundles that case left old and fetches the missing vocab.json, so each case starts from
        // a current folder.
        serve("ANE");
        Downloader::ensureModels(KokoroAneVariant::english, models.path());
        writeLegacy("KokoroTail_v2.mlmodelc");
        // The hub still has a good replacement for this bundle. It must come back as the old one
        // all the same, because a repair succeeds or is undone as a whole.
        writeLegacy("KokoroNoise_v2.mlmodelc");
        // Leaves work for the normal download that follows a repair. Without a missing file, the
        // check below that no download started would prove nothing.
        fs::remove(folder() / "vocab.json");
        c.breakHub(hub);
        // The setup call above may have logged a download of its own, which would spoil the count
        // below.
        log.log->clear();
        try {
            Downloader::ensureModels(KokoroAneVariant::english, models.path());
            // Unlike FAIL, this lets the test go on, so the state of the bundles is checked as
            // well.
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::exception& e) {
            if (!c.error.empty()) {
                EXPECT_EQ(std::string(e.what()), c.error);
            }
        }
        expectLegacy("KokoroTail_v2.mlmodelc");
        expectLegacy("KokoroNoise_v2.mlmodelc");
        EXPECT_TRUE(backups().empty());
        EXPECT_EQ(log.log->count("Downloading Kokoro models"), 0u) << "a failed repair downloads nothing more";
    }
    // Offline: the same.
    serve("ANE");
    // Overrides the fixture's hub address until the end of the test. The bundles are still old
    // from the last case, whose repair was undone, and the hub content is good again, so the
    // address is what makes this call fail.
    ScopedEnv nowhere{"REGISTRY_URL", "http://127.0.0.1:9"};
    EXPECT_ANY_THROW(Downloader::ensureModels(KokoroAneVariant::english, models.path()));
    expectLegacy("KokoroTail_v2.mlmodelc");
    expectLegacy("KokoroNoise_v2.mlmodelc");
}

TEST_F(KokoroAneModels, FileFailuresDuringARepairAreThrownOrLogged) {
    serve("ANE");
    const fs::path repo = Downloader::ensureModels(KokoroAneVariant::english, models.path());
    const auto standard = Coordinator::FileOperations::standard();
    // Both hooks start empty, which means no failure. The lambdas below hold them by reference, so
    // the test can change what fails between repairs and keep the same coordinator.
    std::function<bool(const fs::path&, const fs::path&)> failMove;
    std::function<bool(const fs::path&)> failRemove;
    Coordinator coordinator({[&](const fs::path& from, const fs::path& to) {
                                 if (failMove && failMove(from, to))
                                     throw fs::filesystem_error("move refused", from, to,
                                                                std::make_error_code(std::errc::permission_denied));
                                 // Moves that are not refused really happen, so the checks on disk
                                 // see the true result of a partly failed repair.
                                 standard.move(from, to);
                             },
                             [&](const fs::path& path) {
                                 if (failRemove && failRemove(path))
                                     throw fs::filesystem_error("remove refused", path,
                                                                std::make_error_code(std::errc::permission_denied));
                                 standard.remove(path);
                             }});
    // Calls the coordinator directly, so the requests and errors seen here come from the repair
    // and not from the download step in ensureModels.
    const auto repair = [&] { coordinator.repairIfNeeded(Repo::kokoroAne, models.path(), repo); };

    // The second move fails: the first bundle is restored, the move error thrown, nothing fetched.
    writeLegacy("KokoroAlbert.mlmodelc");
    writeLegacy("KokoroVocoder.mlmodelc");
    // Matches the source name exactly. It refuses moving the bundle to its backup but would not
    // refuse the way back, where the source name ends in the backup suffix.
    failMove = [](const fs::path& from, const fs::path&) { return from.filename() == "KokoroVocoder.mlmodelc"; };
    hub.clearRequests();
    EXPECT_THROW(repair(), fs::filesystem_error);
    expectLegacy("KokoroAlbert.mlmodelc");
    expectLegacy("KokoroVocoder.mlmodelc");
    // No request at all shows that the old bundles are moved aside before the hub is contacted.
    EXPECT_EQ(hub.requests().size(), 0u);
    failMove = {};

    // A rollback that cannot remove the bad replacement keeps that backup and goes on.
    hub.add(kRepo, "main", "ANE/KokoroAlbert.mlmodelc/model.onnx", FakeHub::text("still old"));
    hub.add(kRepo, "main", "ANE/KokoroVocoder.mlmodelc/model.onnx", FakeHub::text("still old"));
    // Matches the bundle itself and not its backup. The replacement lacks the marker, so the
    // rollback has to remove it before the old bundle can return, and that removal is refused.
    failRemove = [&](const fs::path& p) { return p == repo / "KokoroVocoder.mlmodelc"; };
    EXPECT_THROW(repair(), KokoroAneError);
    EXPECT_TRUE(log.log->find("Failed to roll back Kokoro ANE cache migration for KokoroVocoder.mlmodelc: ")
                    .find("remove refused") != std::string::npos);
    // The other bundle is restored in full, so one failed rollback does not stop the rest.
    expectLegacy("KokoroAlbert.mlmodelc");
    // The text "still old" is the rejected replacement, not the legacy "old graph" text. The old
    // bundle survives in its backup, which the next repair relies on.
    EXPECT_EQ(read(repo / "KokoroVocoder.mlmodelc" / "model.onnx"), "still old");
    EXPECT_EQ(backups(), std::vector<std::string>{"KokoroVocoder.mlmodelc.pre-flexible-shape-migration"});
    failRemove = {};

    // The next repair settles that backup (old restored) and migrates both; a
    // backup that cannot be deleted afterwards only costs a warning.
    serve("ANE");
    log.log->clear();
    // Now the refused path is a backup. That deletion comes after the new bundles have been
    // accepted, so the repair must return normally; an exception from the bare call below would
    // fail the test.
    failRemove = [&](const fs::path& p) { return p == Coordinator::backupPath(repo / "KokoroAlbert.mlmodelc"); };
    repair();
    EXPECT_TRUE(log.log->has("Recovered interrupted Kokoro ANE cache migration for KokoroVocoder.mlmodelc"));
    EXPECT_TRUE(log.log->has("Kokoro ANE flexible-shape cache migration completed"));
    EXPECT_EQ(log.log->count("Could not remove Kokoro ANE migration backup at " +
                             Coordinator::backupPath(repo / "KokoroAlbert.mlmodelc").string() + ": "),
              1u);
    EXPECT_EQ(read(repo / "KokoroAlbert.mlmodelc" / "model.onnx"), currentGraph("KokoroAlbert.mlmodelc"));
    EXPECT_EQ(read(repo / "KokoroVocoder.mlmodelc" / "model.onnx"), currentGraph("KokoroVocoder.mlmodelc"));
    // Just the backup whose deletion was refused is left, and the replacements above stay in
    // place.
    EXPECT_EQ(backups(), std::vector<std::string>{"KokoroAlbert.mlmodelc.pre-flexible-shape-migration"});

    // A stale backup beside a current bundle is deleted quietly.
    failRemove = {};
    log.log->clear();
    // The bundle beside the leftover backup has the marker, so the backup is dropped and nothing
    // is restored, hence no "Recovered" line.
    repair();
    EXPECT_TRUE(backups().empty());
    EXPECT_EQ(log.log->count("Recovered"), 0u);
}

// Backups left by a run that stopped half-way: a finished replacement wins,
// an unfinished one gives the old bundle back, which is then migrated again.
TEST_F(KokoroAneModels, AnInterruptedMigrationIsSettledByTheNextCall) {
    serve("ANE");
    const fs::path repo = Downloader::ensureModels(KokoroAneVariant::english, models.path());
    // Leaves the state right after the first step of a migration: the old bundle under its backup
    // name and nothing at its own path. The caller then adds whatever the stopped download had
    // written.
    const auto leaveBackup = [&](const std::string& name) {
        writeLegacy(name);
        fs::rename(repo / name, Coordinator::backupPath(repo / name));
    };
    leaveBackup("KokoroAlbert.mlmodelc");  // replaced: current bundle beside its backup
    write(repo / "KokoroAlbert.mlmodelc" / "model.onnx", currentGraph("KokoroAlbert.mlmodelc"));
    leaveBackup("KokoroProsody_v2.mlmodelc");  // not fetched yet
    leaveBackup("KokoroTail_v2.mlmodelc");     // half fetched
    // The folder exists but has no model.onnx, so it does not count as a finished replacement and
    // must give way to the backup.
    write(repo / "KokoroTail_v2.mlmodelc" / "model.onnx.partial", "half");

    // Hub unreachable: recovery still restores the old bundles, the repair fails and leaves them.
    {
        // Lives to the end of this block, after which the fixture's hub address applies again for
        // the second call.
        ScopedEnv nowhere{"REGISTRY_URL", "http://127.0.0.1:9"};
        EXPECT_ANY_THROW(Downloader::ensureModels(KokoroAneVariant::english, models.path()));
    }
    EXPECT_TRUE(log.log->has("Recovered interrupted Kokoro ANE cache migration for KokoroProsody_v2.mlmodelc"));
    EXPECT_TRUE(log.log->has("Recovered interrupted Kokoro ANE cache migration for KokoroTail_v2.mlmodelc"));
    // This bundle already had its new graph, so its backup is deleted and not restored.
    EXPECT_EQ(log.log->count("Recovered interrupted Kokoro ANE cache migration for KokoroAlbert"), 0u);
    EXPECT_EQ(read(repo / "KokoroAlbert.mlmodelc" / "model.onnx"), currentGraph("KokoroAlbert.mlmodelc"));
    expectLegacy("KokoroProsody_v2.mlmodelc");
    expectLegacy("KokoroTail_v2.mlmodelc");
    // The half-written folder is removed before the backup takes its place; otherwise the partial
    // file would end up among the old ones.
    EXPECT_FALSE(fs::exists(repo / "KokoroTail_v2.mlmodelc" / "model.onnx.partial"));
    EXPECT_TRUE(backups().empty());

    // With the hub back the next call finishes the job.
    log.log->clear();
    Downloader::ensureModels(KokoroAneVariant::english, models.path());
    // KokoroAlbert is not in the list, since the first call kept its finished replacement.
    EXPECT_TRUE(log.log->has("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: "
                             "KokoroProsody_v2.mlmodelc, KokoroTail_v2.mlmodelc"));
    for (const auto& name : stageBundles()) EXPECT_EQ(read(repo / name / "model.onnx"), currentGraph(name));
    EXPECT_TRUE(backups().empty());
}

// A process killed in the middle of the download: the next call in another
// process finds its backups and finishes the repair.
TEST_F(KokoroAneModels, AProcessKilledDuringTheRepairDownloadIsRecoveredFrom) {
    serve("ANE");
    const fs::path repo = Downloader::ensureModels(KokoroAneVariant::english, models.path());
    writeLegacy("KokoroAlbert.mlmodelc");
    writeLegacy("KokoroVocoder.mlmodelc");

    // The child inherits the environment, so REGISTRY_URL still leads to this test's hub, and it
    // works on the same models directory as the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            Coordinator repairer;
            // Stops the moment the first replacement is in place.
            repairer.repairIfNeeded(Repo::kokoroAne, models.path(), repo, [&](const DownloadProgress&) {
                // Checks both names, since the test does not depend on which one arrives first.
                // _exit skips destructors and exit handlers, so no rollback runs and the child
                // does not delete the temporary directories it shares with the parent.
                for (const char* name : {"KokoroAlbert.mlmodelc", "KokoroVocoder.mlmodelc"})
                    if (KokoroAneModelCompatibility::hasFlexibleShapeMarker(repo / name)) ::_exit(3);
            });
        } catch (...) {
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 3 comes from the progress callback. Status 1 would mean that the repair ended or
    // threw before a new graph was seen there.
    ASSERT_EQ(WEXITSTATUS(status), 3) << "the child stops after its first file";
    // Both backups exist although one replacement is in place: all old bundles are moved aside
    // before the download, and backups are not deleted one by one as files arrive.
    ASSERT_EQ(backups().size(), 2u);

    log.log->clear();
    Downloader::ensureModels(KokoroAneVariant::english, models.path());
    // Two backups but one recovery: the finished replacement is kept, while the other bundle is
    // restored and then migrated by the single "Replacing" pass checked next.
    EXPECT_EQ(log.log->count("Recovered interrupted Kokoro ANE cache migration for "), 1u);
    EXPECT_EQ(log.log->count("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: "), 1u);
    for (const auto& name : stageBundles()) EXPECT_EQ(read(repo / name / "model.onnx"), currentGraph(name));
    EXPECT_TRUE(backups().empty());
}

TEST_F(KokoroAneModels, ConcurrentRepairsRunOneAfterTheOther) {
    serve("ANE");
    const fs::path repo = Downloader::ensureModels(KokoroAneVariant::english, models.path());
    writeLegacy("KokoroNoise_v2.mlmodelc");
    hub.clearRequests();
    std::vector<std::thread> callers;
    // Exceptions are counted inside each thread, because one that left the thread function would
    // end the whole process.
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            try {
                Downloader::ensureModels(KokoroAneVariant::english, models.path());
            } catch (...) {
                ++failures;
            }
        });
    // Joined before the checks, so that no caller is still changing the folder, the log or the
    // request list.
    for (auto& t : callers) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(read(repo / "KokoroNoise_v2.mlmodelc" / "model.onnx"), currentGraph("KokoroNoise_v2.mlmodelc"));
    // Four callers and one old bundle give one fetch and one "Replacing" line. Callers that ran
    // the repair without waiting for each other could fetch it twice or move each other's files.
    EXPECT_EQ(fileFetches(), 1u) << "the later callers found the bundle already current";
    EXPECT_EQ(log.log->count("Replacing legacy"), 1u);
}

}  // namespace kokoroAneModelDownloadsTests
