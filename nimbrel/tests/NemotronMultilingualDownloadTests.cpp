/*
 * Runs the download of multilingual model variants against a fake hub and checks what reaches the
 * disk, the request list, the log and the progress reports. The fixture points the registry
 * address at the hub, publish() fills a variant folder there, and download() calls the manager as
 * an application would. Tests then damage the hub's files or the cached folder and call download()
 * again to see whether it reuses, completes, repairs or refuses. Request counts are the main
 * evidence, so they are cleared between the preparation and the call under test. The last tests
 * start two callers at once on one folder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualDownload.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/SpeechModelFixtures.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace nemotronMultilingualDownloadTests {

namespace {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace files = orvanta::platform::files;
using nimbrel::testsupport::CapturedLog;
using nimbrel::testsupport::FakeHub;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;

const std::string kRepo = "Halvena/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML";

// Members are built in declaration order, and later ones use earlier ones: the registry variable
// needs the hub's address, root needs dir, and latin needs root. Destruction runs in reverse, so
// the variable is released before the hub goes away. Keep this order when adding members.
class MultilingualDownload : public ::testing::Test {
protected:
    void SetUp() override {
        AppLogger::setSystemLog(log);
        ModelRegistry::resetForTesting();
        // The script writes one good and one corrupt model folder. Only their texts are kept, so a
        // test can serve either version from the hub or write it over a cached file.
        const fs::path sound = nimbrel::testsupport::runFixtureScript("multilingual_fixtures.py", "folder", dir / "fx" / "sound");
        const fs::path corrupt =
            nimbrel::testsupport::runFixtureScript("multilingual_fixtures.py", "corrupt-blank", dir / "fx" / "corrupt");
        metadata = files::readFile(sound / "metadata.json");
        tokenizer = files::readFile(sound / "tokenizer.json");
        corruptTokenizer = files::readFile(corrupt / "tokenizer.json");
    }
    // The log sink and the offline flag are static and would carry over into the next test. This
    // runs even after a fatal assertion has ended the test body early, for example between
    // switching offline mode on and off.
    void TearDown() override {
        AppLogger::setSystemLog(nullptr);
        ModelHub::setOfflineMode(false);
    }

    // One variant folder on the hub: the shipped files, compiled bundles and
    // the package sources that must never be fetched.
    void publish(const std::string& sub, const std::string& tag = "") {
        // Hub paths are relative to the repository, so "metadata.json" for "latin/560ms" is stored
        // as "latin/560ms/metadata.json". Publishing the same folder again replaces earlier
        // entries, which is how tests undo damage.
        const auto put = [&](const std::string& path, FakeHub::File file) { hub.add(kRepo, "main", sub + "/" + path, std::move(file)); };
        put("metadata.json", FakeHub::text(metadata));
        put("tokenizer.json", FakeHub::text(tokenizer));
        // The tag goes into the graph text so that a test can tell from a downloaded file which
        // hub folder it came from.
        put("encoder.mlmodelc/model.onnx", FakeHub::text("encoder graph " + tag));
        put("encoder.mlmodelc/weights/weight.bin", FakeHub::generated(3000, 5));
        put("decoder_joint.mlmodelc/model.onnx", FakeHub::text("fused graph " + tag));
        put("encoder.mlpackage/Data/model.mlmodel", FakeHub::text("package"));
        put("encoder.mlpackage/Manifest.json", FakeHub::text("{}"));
    }

    fs::path download(const std::string& code, std::int64_t chunkMs) {
        // Both callers in the race tests report through this callback into one vector, hence the
        // lock.
        return StreamingNemotronMultilingualAsrManager::downloadVariant(code, chunkMs, root, [&](const DownloadProgress& p) {
            std::lock_guard lock(mutex);
            reports.push_back(p);
        });
    }

    // Only paths with "/resolve/" count as file fetches, so listing requests are left out; use
    // hub.requests() to see those. An empty needle is found in every path and counts all fetches.
    std::size_t fetches(const std::string& needle = "") const {
        return hub.countRequests([&](const FakeHub::Seen& s) {
            return s.path.find("/resolve/") != std::string::npos && s.path.find(needle) != std::string::npos;
        });
    }

    // Shared with the logger, and replaced by the race tests with a log that holds a line back.
    std::shared_ptr<CapturedLog> log = std::make_shared<CapturedLog>();
    FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", std::nullopt};
    TempDir dir;
    fs::path root = dir / "models";
    fs::path latin = root / "nemotron-multilingual" / "latin" / "560ms";
    std::string metadata, tokenizer, corruptTokenizer;
    std::mutex mutex;
    std::vector<DownloadProgress> reports;
};

TEST_F(MultilingualDownload, FetchesCompiledBundlesOnceThenUsesTheCache) {
    publish("latin/560ms");
    EXPECT_EQ(download("en", 560), latin);
    EXPECT_EQ(files::readFile(latin / "metadata.json"), metadata);
    EXPECT_EQ(files::readFile(latin / "tokenizer.json"), tokenizer);
    EXPECT_EQ(files::readFile(latin / "encoder.mlmodelc" / "weights" / "weight.bin"),
              FakeHub::contentOf(FakeHub::generated(3000, 5)));
    EXPECT_TRUE(fs::exists(latin / "decoder_joint.mlmodelc" / "model.onnx"));
    // Two checks, because a package that was fetched and then deleted would pass the first one
    // alone.
    EXPECT_FALSE(fs::exists(latin / "encoder.mlpackage"));
    EXPECT_EQ(fetches(".mlpackage"), 0u);
    EXPECT_TRUE(NemotronMultilingualDownload::missingFiles(latin).empty());
    EXPECT_TRUE(log->has("Downloading multilingual variant latin/560ms (.mlmodelc only)..."));
    // Fatal on purpose: front() and back() below are undefined on an empty vector.
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::holds_alternative<DownloadPhaseListing>(reports.front().phase));
    EXPECT_DOUBLE_EQ(reports.back().fractionCompleted, 1.0);
    // Starts at 1 to compare each report with the one before it; equal fractions are allowed, a
    // step back is not.
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].fractionCompleted, reports[i - 1].fractionCompleted);

    // Cached: no request of any kind, no progress.
    hub.clearRequests();
    reports.clear();
    // A different spelling of the language leads to the same family folder, so it must find the
    // same cache.
    EXPECT_EQ(download("EN-gb", 560), latin);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(log->has("Using cached multilingual variant at " + latin.string()));
}

TEST_F(MultilingualDownload, EachLanguageGoesToItsFamilyFolder) {
    publish("latin/1120ms", "latin");
    publish("multilingual/1120ms", "multilingual");
    publish("multilingual/2240ms", "multilingual");
    struct Case {
        const char* code;
        std::int64_t chunkMs;
        const char* family;
    };
    for (const Case& c : {Case{"en", 1120, "latin"}, Case{"ES", 1120, "latin"}, Case{"fr-CA", 1120, "latin"},
                          Case{"it", 1120, "latin"}, Case{"pt_BR", 1120, "latin"}, Case{"de", 1120, "latin"},
                          Case{"ja", 1120, "multilingual"}, Case{"zh-Hans", 1120, "multilingual"},
                          Case{"ru", 2240, "multilingual"}}) {
        SCOPED_TRACE(c.code);
        const fs::path expected = root / "nemotron-multilingual" / c.family / (std::to_string(c.chunkMs) + "ms");
        // The path can be worked out without downloading, and must agree with the folder that
        // download() returns below.
        EXPECT_EQ(NemotronMultilingualDownload::variantFolder(c.code, c.chunkMs, root), expected);
        EXPECT_EQ(download(c.code, c.chunkMs), expected);
        // The tag written by publish() shows that the content came from the right family on the
        // hub, not only that it was stored under the right name.
        EXPECT_EQ(files::readFile(expected / "encoder.mlmodelc" / "model.onnx"), std::string("encoder graph ") + c.family);
    }
    // Without a root the default models directory holds the variant.
    EXPECT_EQ(NemotronMultilingualDownload::variantFolder("pt", 560).filename(), "560ms");
    // Two levels above "560ms", past the family folder. Only the end of the path is checked, since
    // the default root depends on the machine.
    EXPECT_EQ(NemotronMultilingualDownload::variantFolder("pt", 560).parent_path().parent_path().filename(),
              "nemotron-multilingual");
}

TEST_F(MultilingualDownload, BadLanguageCodesAndChunkLengthsAreRefusedBeforeTheHub) {
    publish("latin/560ms");
    // "fr/.." and "e n" matter because the family is chosen by the first letters alone: the whole
    // code has to be checked before it is used, not just its start.
    for (const auto& [code, chunkMs] : std::vector<std::pair<std::string, std::int64_t>>{
             {"", 560}, {"e n", 560}, {"../x", 560}, {"fr/..", 560}, {"1en", 560}, {"en", 0}, {"en", -560}}) {
        SCOPED_TRACE(code + " " + std::to_string(chunkMs));
        try {
            download(code, chunkMs);
            ADD_FAILURE() << "accepted";
        } catch (const ASRError& e) {
            // The text to look for depends on which argument is bad: a length below 1 must appear
            // as "-560 ms", otherwise the code must appear in single quotes, as in "'../x'".
            EXPECT_NE(std::string(e.what()).find(chunkMs < 1 ? std::to_string(chunkMs) + " ms" : "'" + code + "'"),
                      std::string::npos)
                << e.what();
        }
    }
    EXPECT_TRUE(hub.requests().empty());

    // A chunk length the repository does not hold: nothing arrives, and that is an error.
    try {
        // 999 is a valid positive length, so it passes the argument check and fails only once the
        // hub turns out to hold nothing for it.
        download("en", 999);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_NE(std::string(e.what()).find("latin/999ms is incomplete after download"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("metadata.json"), std::string::npos) << e.what();
    }
}

TEST_F(MultilingualDownload, APartialFolderIsCompletedNotUsed) {
    publish("latin/560ms");
    download("en", 560);
    // A fetch cut short: the metadata is there, a bundle lost its graph and the tokenizer never came.
    fs::remove(latin / "decoder_joint.mlmodelc" / "model.onnx");
    fs::remove(latin / "tokenizer.json");
    fs::remove(latin / NemotronMultilingualDownload::kCompleteMarker);
    // A bundle is reported by its directory name even though only the graph inside it is gone. The
    // vector comparison also fixes the order of the names.
    EXPECT_EQ(NemotronMultilingualDownload::missingFiles(latin),
              (std::vector<std::string>{".nimbrel-complete", "decoder_joint.mlmodelc", "tokenizer.json"}));
    hub.clearRequests();
    EXPECT_EQ(download("en", 560), latin);
    // Just the graph and the tokenizer are fetched; files still in place are kept.
    EXPECT_EQ(fetches(), 2u);
    EXPECT_EQ(fetches("metadata.json"), 0u);
    EXPECT_TRUE(NemotronMultilingualDownload::missingFiles(latin).empty());
    EXPECT_TRUE(log->has("Downloading multilingual variant latin/560ms (.mlmodelc only)..."));

    // A folder whose download never finished (no marker) is topped up, not trusted.
    fs::remove(latin / NemotronMultilingualDownload::kCompleteMarker);
    hub.clearRequests();
    download("en", 560);
    // Every file is present, so nothing is fetched, but without the marker the hub must still be
    // asked for its listing before the folder counts as complete and the marker is written again.
    EXPECT_EQ(fetches(), 0u);
    EXPECT_FALSE(hub.requests().empty()) << "listed again";
    EXPECT_TRUE(fs::exists(latin / NemotronMultilingualDownload::kCompleteMarker));
}

TEST_F(MultilingualDownload, TruncatedWrongDigestAndMissingFilesAreRefused) {
    const std::string full(5000, 'w');
    struct Case {
        const char* name;
        // Applied after publish(), so it overrides or removes an entry of an otherwise good
        // variant.
        std::function<void(FakeHub&)> damage;
        std::string expected;  // in what()
    };
    const std::string path = "latin/560ms/decoder_joint.mlmodelc/model.onnx";
    // The lambdas hold references to full and path, which therefore have to be declared before the
    // list and outlive it.
    const std::vector<Case> cases{
        {"truncated body",
         [&](FakeHub& h) {
             // The body has 3000 bytes while the listing promises 5000 and the digest of the
             // complete content, as if the transfer had stopped early.
             auto cut = FakeHub::text(full.substr(0, 3000));
             cut.listedSize = static_cast<std::int64_t>(full.size());
             cut.listedOid = FakeHub::sha256Hex(FakeHub::text(full));
             h.add(kRepo, "main", path, cut);
         },
         "size mismatch (expected 5000 bytes, got 3000)"},
        {"wrong digest",
         [&](FakeHub& h) {
             // Size and body agree here, so the size check passes and only the digest can expose
             // the difference.
             auto tampered = FakeHub::text(full);
             tampered.listedOid = std::string(64, 'c');
             h.add(kRepo, "main", path, tampered);
         },
         "SHA-256 mismatch"},
        {"listed but not served", [&](FakeHub& h) { h.queueFault(path, FakeHub::Fault{.status = 404}); },
         "decoder_joint.mlmodelc/model.onnx"},
        {"not in the repository", [&](FakeHub& h) { h.remove(kRepo, "main", "latin/560ms/tokenizer.json"); },
         "missing or unfinished: tokenizer.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files already in place are not fetched again, so anything left from the previous case
        // would hide this case's damage.
        fs::remove_all(root);
        publish("latin/560ms");
        c.damage(hub);
        try {
            download("en", 560);
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            // When a file is absent from the repository, the transfers themselves succeed and the
            // completeness check afterwards fails, so that case is not required to be a
            // DownloadError. The other three fail during a transfer.
            if (c.expected.find("missing or unfinished") == std::string::npos) {
                EXPECT_NE(dynamic_cast<const DownloadError*>(&e), nullptr) << e.what();
            }
        }
        EXPECT_FALSE(NemotronMultilingualDownload::missingFiles(latin).empty());
        EXPECT_FALSE(fs::exists(latin / NemotronMultilingualDownload::kCompleteMarker));
        // In the first three cases the graph is the damaged file, and it must not be left under
        // its final name. In the tokenizer case the graph is good and may stay.
        if (c.expected != "missing or unfinished: tokenizer.json") {
            EXPECT_FALSE(fs::exists(latin / "decoder_joint.mlmodelc" / "model.onnx"));
        }
        // The next call does not take the damaged folder for a cached one.
        publish("latin/560ms");
        hub.clearRequests();
        EXPECT_EQ(download("en", 560), latin);
        EXPECT_GT(fetches(), 0u);
        EXPECT_TRUE(NemotronMultilingualDownload::missingFiles(latin).empty());
    }
}

TEST_F(MultilingualDownload, ACorruptBlankTokenizerIsRepaired) {
    publish("latin/560ms");
    download("en", 560);
    const fs::path tok = latin / "tokenizer.json";
    const fs::path backup = latin / NemotronMultilingualDownload::kTokenizerBackup;
    // The marker and all files remain in place, so the folder looks complete; only reading the
    // tokenizer's content can reveal the problem.
    files::writeAtomically(tok, corruptTokenizer);
    // A backup left by an earlier run must neither stop the repair nor remain after it.
    files::writeAtomically(backup, "stale backup");
    hub.clearRequests();
    EXPECT_EQ(download("en", 560), latin);
    // One fetch in total and one for the tokenizer together mean that nothing else was downloaded
    // again.
    EXPECT_EQ(fetches(), 1u);
    EXPECT_EQ(fetches("tokenizer.json"), 1u);
    EXPECT_EQ(files::readFile(tok), tokenizer);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_TRUE(log->has("Cached tokenizer.json at " + tok.string() +
                         " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file"));
    EXPECT_TRUE(log->has("Repaired tokenizer.json for latin/560ms"));

    // Offline: the old file is put back and the failure is reported, not hidden.
    files::writeAtomically(tok, corruptTokenizer);
    ModelHub::setOfflineMode(true);
    try {
        download("en", 560);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_TRUE(e.as<DownloadError::NetworkDisabled>()) << e.what();
        EXPECT_TRUE(log->has("Could not re-download tokenizer.json (" + std::string(e.what()) + "); keeping the cached copy"));
    }
    // The corrupt copy is back under its own name and the backup is gone, so a failed repair
    // leaves the folder as it was and a later call can try again.
    EXPECT_EQ(files::readFile(tok), corruptTokenizer);
    EXPECT_FALSE(fs::exists(backup));
    ModelHub::setOfflineMode(false);

    // The hub still serves the damaged file: an error, never a silent success.
    hub.add(kRepo, "main", "latin/560ms/tokenizer.json", FakeHub::text(corruptTokenizer));
    // The transfer works this time and the new file has the same defect, so the error is an
    // ASRError and not a DownloadError as in the offline case.
    EXPECT_THROW(download("en", 560), ASRError);
    EXPECT_FALSE(fs::exists(backup));
}

// Holds the first writer of a line starting with `start` until a second
// such line arrives, for at most a second: a caller that should be waiting
// for the folder gets the chance to show that it is not. Only a widened
// window, never the proof: the tests count the hub's requests and the lines.
class FirstLineWaitsForASecond : public CapturedLog {
public:
    explicit FirstLineWaitsForASecond(std::string start) : start_(std::move(start)) {}
    void write(const std::string& subsystem, const std::string& category, AppLogger::LogType type,
               const std::string& message) override {
        // Recorded before any waiting, so the held line is already in the log while its writer is
        // stopped.
        CapturedLog::write(subsystem, category, type, message);
        if (!message.starts_with(start_)) return;
        std::unique_lock lock(holdMutex_);
        // The count is changed under holdMutex_. The waiting writer gives that mutex up inside
        // wait_for, which lets the second one get here and wake it.
        if (++seen_ > 1) {
            second_.notify_all();
            return;
        }
        // The time limit is needed because the expected case is that no second line comes: the
        // other caller is itself waiting for the folder, and an endless wait here would block
        // both. The predicate guards against waking without cause.
        second_.wait_for(lock, std::chrono::seconds(1), [&] { return seen_ > 1; });
    }

private:
    const std::string start_;
    std::mutex holdMutex_;
    std::condition_variable second_;
    int seen_ = 0;
};

class MultilingualDownloadRace : public MultilingualDownload {
protected:
    // Two callers of the same variant at once; each returns the folder or the error it met.
    std::vector<std::string> raceTwoDownloads(const std::string& heldLine) {
        // Installed before the threads start. The new log is empty, so the counts in the tests
        // cover only the race and not the downloads that prepared it.
        log = std::make_shared<FirstLineWaitsForASecond>(heldLine);
        AppLogger::setSystemLog(log);
        // One slot per thread, sized in advance: each thread writes only its own element, so no
        // lock is needed.
        std::vector<std::string> outcomes(2);
        {
            // The inner scope matters: leaving it destroys the jthreads, which joins them, so both
            // outcomes are written before they are returned.
            std::vector<std::jthread> callers;
            for (std::size_t i = 0; i < 2; ++i) {
                // The index is captured by value because the loop changes it while the threads
                // run.
                callers.emplace_back([this, &outcomes, i] {
                    try {
                        outcomes[i] = download("en", 560).string();
                    } catch (const std::exception& e) {
                        // An exception leaving a thread's function would end the process, so it
                        // becomes text, which then shows up in the comparison of outcomes.
                        outcomes[i] = std::string("error: ") + e.what();
                    }
                });
            }
        }
        return outcomes;
    }
};

TEST_F(MultilingualDownloadRace, TwoCallersOfAVariantShareOneDownload) {
    publish("latin/560ms");
    const auto outcomes = raceTwoDownloads("Downloading multilingual variant");
    // Both callers must get the folder; an "error: ..." text in either slot fails here and shows
    // its reason.
    EXPECT_EQ(outcomes, std::vector<std::string>(2, latin.string()));
    for (const std::string file : {"metadata.json", "tokenizer.json", "encoder.mlmodelc/model.onnx",
                                   "encoder.mlmodelc/weights/weight.bin", "decoder_joint.mlmodelc/model.onnx"}) {
        EXPECT_EQ(fetches("latin/560ms/" + file), 1u) << file;
    }
    // Five files fetched once each, so the total leaves no room for a package source or a repeated
    // fetch.
    EXPECT_EQ(fetches(), 5u);
    // The second caller waited for the folder and found it complete.
    EXPECT_EQ(log->count("Downloading multilingual variant latin/560ms"), 1u);
    EXPECT_EQ(log->count("Using cached multilingual variant at " + latin.string()), 1u);
    EXPECT_TRUE(NemotronMultilingualDownload::missingFiles(latin).empty());
    EXPECT_EQ(files::readFile(latin / "tokenizer.json"), tokenizer);
}

TEST_F(MultilingualDownloadRace, TwoCallersRepairACorruptTokenizerOnce) {
    publish("latin/560ms");
    download("en", 560);
    const fs::path tok = latin / "tokenizer.json";
    files::writeAtomically(tok, corruptTokenizer);
    // Drops the requests of the preparing download, so the counts below belong to the race alone.
    hub.clearRequests();
    const auto outcomes = raceTwoDownloads("Cached tokenizer.json at");
    EXPECT_EQ(outcomes, std::vector<std::string>(2, latin.string()));
    EXPECT_EQ(fetches("tokenizer.json"), 1u);
    EXPECT_EQ(fetches(), 1u);
    EXPECT_EQ(files::readFile(tok), tokenizer);
    EXPECT_FALSE(fs::exists(latin / NemotronMultilingualDownload::kTokenizerBackup));
    EXPECT_TRUE(NemotronMultilingualDownload::missingFiles(latin).empty());
    // One line of each kind: the caller that got the folder first finds the defect and repairs it,
    // and the other looks at the tokenizer only after its wait, when it is good again, and reports
    // a plain cache hit.
    EXPECT_EQ(log->count("Cached tokenizer.json at"), 1u);
    EXPECT_EQ(log->count("Repaired tokenizer.json for latin/560ms"), 1u);
    EXPECT_EQ(log->count("Using cached multilingual variant at " + latin.string()), 1u);
}

}  // namespace

}  // namespace nemotronMultilingualDownloadTests
