/*
 * Runs HubApi::snapshot from end to end: a FakeHub holds the repository, a TempDir receives it,
 * and tests compare the files on disk, the metadata beside them and the requests the hub saw.
 * Online runs list the repository, ask for each file's metadata and transfer what is not current;
 * offline runs accept or refuse what the folder already holds. The mode comes from the flag given
 * to api() or, without one, from the shared fake network and the CI variable. The last test covers
 * Progress, the type the snapshot reports through.
 */
#include <gtest/gtest.h>

#include "pellomar/Hub/HubApi.hpp"
#include "pellomar/Hub/HubLogger.hpp"
#include "pellomar/tests/HubTestSupport.hpp"
#include "platform/Files/DiskSpace.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/Http/HttpError.hpp"

namespace hubSnapshotTests {

namespace {

namespace fs = std::filesystem;
using orvanta::platform::network::NetworkPath;
using orvanta::platform::network::PathStatus;
using pellomar::hub::EnvironmentError;
using pellomar::hub::HubApi;
using pellomar::hub::HubClientError;
using pellomar::hub::Progress;
using pellomar::hub::Repo;
using pellomar::hub::RepoType;
using pellomar::testing::FakeFile;
using pellomar::testing::FakeHub;
using pellomar::testing::kCommitA;
using pellomar::testing::sha256Hex;
using orvanta::platform::files::readFile;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;

const Repo kRepo{"o/n", RepoType::models};

// The fake network is shared by the whole process and outlives each test, so the fixture sets it
// to satisfied at both ends; a test that goes offline would otherwise change the ones after it.
class HubSnapshot : public ::testing::Test {
protected:
    HubSnapshot() { network->setPath({PathStatus::satisfied}); }
    ~HubSnapshot() override { network->setPath({PathStatus::satisfied}); }

    HubApi api(std::optional<bool> offline) const {
        return HubApi(base.path(), std::nullopt, hub.endpoint(), false, offline);
    }
    fs::path repoFolder() const { return base / "models" / "o" / "n"; }
    // Metadata mirrors the tree of the repository: sub/tokenizer.json has its record at
    // sub/tokenizer.json.metadata under this folder.
    fs::path metaFolder() const { return repoFolder() / ".cache" / "modelhub" / "download"; }

    std::shared_ptr<orvanta::platform::network::FakeNetwork> network = pellomar::testing::fakeNetwork();
    // Unset for the test, because the value 1 would hide the monitor's offline answer.
    ScopedEnv ci{"CI_DISABLE_NETWORK_MONITOR", std::nullopt};
    FakeHub hub;
    TempDir base;
};

TEST_F(HubSnapshot, DownloadsEveryListedFileOneAfterAnother) {
    hub.put("models/o/n", "config.json", "{}");
    hub.put("models/o/n", "sub/tokenizer.json", R"({"t":1})");
    hub.put("models/o/n", "model.bin", pellomar::testing::randomBytes(5000));

    int calls = 0;
    std::int64_t lastCompleted = -1;
    std::int64_t lastTotal = -1;
    auto folder = api(false).snapshot(kRepo, "main", {}, [&](const Progress& p) {
        ++calls;
        lastCompleted = p.completedUnitCount();
        lastTotal = p.totalUnitCount();
    });
    EXPECT_EQ(folder, repoFolder());
    EXPECT_EQ(readFile(folder / "sub" / "tokenizer.json"), R"({"t":1})");
    EXPECT_TRUE(fs::exists(metaFolder() / "sub" / "tokenizer.json.metadata"));
    EXPECT_EQ(lastTotal, 3);
    EXPECT_EQ(lastCompleted, 3);
    EXPECT_GE(calls, 4);  // one report per transfer, then one at the end

    // Again: everything is current, so only HEAD requests and one report.
    hub.clearSeen();
    calls = 0;
    api(false).snapshot(kRepo, "main", {}, [&](const Progress& p) {
        ++calls;
        EXPECT_EQ(p.completedUnitCount(), 3);
        EXPECT_DOUBLE_EQ(p.fractionCompleted(), 1.0);
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(hub.count("GET"), 1u);  // the listing
    // One HEAD for each of the three files is enough to find it current.
    EXPECT_EQ(hub.count("HEAD"), 3u);
}

TEST_F(HubSnapshot, AnEmptySelectionStillReportsAndReturnsTheFolder) {
    hub.put("models/o/n", "config.json", "{}");
    int calls = 0;
    // The pattern matches nothing, so the total is 0; the one closing report still comes, and the
    // returned path is not created on disk.
    auto folder = api(false).snapshot(kRepo, "main", {"*.safetensors"}, [&](const Progress& p) {
        ++calls;
        EXPECT_EQ(p.totalUnitCount(), 0);
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(folder, repoFolder());
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(HubSnapshot, TheFlagOverridesTheNetworkStateWhichDecidesOtherwise) {
    hub.put("models/o/n", "config.json", "{}");
    network->setPath({PathStatus::unsatisfied});
    EXPECT_EQ(api(false).snapshot(kRepo), repoFolder());  // online despite the monitor
    EXPECT_EQ(hub.count("GET"), 2u);

    hub.clearSeen();
    network->setPath({PathStatus::satisfied});
    api(true).snapshot(kRepo);  // cache only despite the connection
    EXPECT_TRUE(hub.seen().empty());

    network->setPath({PathStatus::unsatisfied});
    api(std::nullopt).snapshot(kRepo);  // the monitor says offline
    EXPECT_TRUE(hub.seen().empty());
    {
        ScopedEnv ciOn("CI_DISABLE_NETWORK_MONITOR", "1");
        api(std::nullopt).snapshot(kRepo);
        // The value 1 lifts the offline state, and as the file is already current, one HEAD is all
        // it takes. The two offline runs before added nothing to the count.
        EXPECT_EQ(hub.count("HEAD"), 1u);
    }
}

TEST_F(HubSnapshot, OfflineAcceptsOnlyFilesWithVerifiableMetadata) {
    auto offline = api(true);
    auto expectOffline = [&](const std::vector<std::string>& globs, const std::string& message) {
        try {
            offline.snapshot(kRepo, "main", globs);
            ADD_FAILURE() << message;
        } catch (const EnvironmentError& e) {
            EXPECT_EQ(e.message(), message);
        }
    };
    expectOffline({}, "Repository not available locally");
    // The metadata folder lies inside the repository folder, so the repository now exists, but
    // what is under .cache does not count as a file of it.
    fs::create_directories(metaFolder());
    expectOffline({}, "No files available locally for this repository");

    // A file copied by hand, without metadata.
    writeFile(repoFolder() / "notes.txt", "hand made");
    expectOffline({}, "Metadata not available for notes.txt");
    // notes.txt is filtered out before its missing metadata matters, so the reason changes.
    expectOffline({"*.json"}, "No files matching the requested patterns are available locally");

    // A file whose etag is a digest is checked; others are taken as they are.
    writeFile(repoFolder() / "sub" / "dir" / "model.bin", "weights");
    // A SHA-256 etag is 64 lower-case hex digits, which makes the content checkable; the 40-digit
    // one below is not, so config.json passes on its metadata alone.
    offline.writeDownloadMetadata(kCommitA, sha256Hex("weights"), metaFolder() / "sub/dir/model.bin.metadata");
    writeFile(repoFolder() / "config.json", "{}");
    offline.writeDownloadMetadata(kCommitA, "0123456789012345678901234567890123456789",
                                  metaFolder() / "config.json.metadata");
    // notes.txt still lacks metadata and would fail the run, so the patterns leave it out. The
    // pattern *.bin also matches sub/dir/model.bin, across the slashes.
    EXPECT_EQ(offline.snapshot(kRepo, "main", {"*.bin", "*.json"}), repoFolder());

    writeFile(repoFolder() / "sub" / "dir" / "model.bin", "tampered");
    try {
        offline.snapshot(kRepo, "main", {"*.bin"});
        ADD_FAILURE() << "tampered file accepted";
    } catch (const EnvironmentError& e) {
        EXPECT_TRUE(e.is<EnvironmentError::FileIntegrityError>());
        EXPECT_EQ(e.message(), "Hash mismatch for model.bin");
    }
    // Upper-case hexadecimal is no digest: accepted without reading.
    offline.writeDownloadMetadata(kCommitA, std::string(64, 'A'), metaFolder() / "sub/dir/model.bin.metadata");
    EXPECT_NO_THROW(offline.snapshot(kRepo, "main", {"*.bin"}));
}

TEST_F(HubSnapshot, OfflineRemovesCorruptMetadataAndRefusesTheFile) {
    // Silences the logger and keeps the old sink, which the last line puts back for later tests.
    auto previous = pellomar::hub::HubLogger::shared().setSink([](std::string_view) {});
    writeFile(repoFolder() / "config.json", "{}");
    // A single line is not a complete record. The run deletes it, and the file then counts as
    // having no metadata.
    writeFile(metaFolder() / "config.json.metadata", "only a commit\n");
    try {
        api(true).snapshot(kRepo);
        ADD_FAILURE() << "accepted";
    } catch (const EnvironmentError& e) {
        EXPECT_EQ(e.message(), "Metadata not available for config.json");
    }
    EXPECT_FALSE(fs::exists(metaFolder() / "config.json.metadata"));
    pellomar::hub::HubLogger::shared().setSink(previous);
}

TEST_F(HubSnapshot, FailuresStopTheSnapshotAndKeepWhatWasFetched) {
    hub.put("models/o/n", "a.json", "{}");
    hub.put("models/o/n", "b.json", "{}");
    // Applies to HEAD and GET alike. a.json comes first in the listing, so it is complete,
    // metadata included, by the time b.json fails the run.
    hub.statusForPath["/o/n/resolve/main/b.json"] = 401;
    try {
        api(false).snapshot(kRepo);
        ADD_FAILURE() << "no error";
    } catch (const HubClientError& e) {
        EXPECT_EQ(e.kind(), HubClientError::Case(HubClientError::AuthorizationRequired{401}));
    }
    EXPECT_TRUE(fs::exists(repoFolder() / "a.json"));
    EXPECT_TRUE(fs::exists(metaFolder() / "a.json.metadata"));

    // A listing name that would leave the cache is refused.
    hub.statusForPath.clear();
    // From models/o/n, two steps up lead to models, so the file would land at models/escape.json.
    hub.listExtra("models/o/n", "../../escape.json");
    EXPECT_THROW(api(false).snapshot(kRepo), EnvironmentError);
    EXPECT_FALSE(fs::exists(base / "escape.json"));
    EXPECT_FALSE(fs::exists(base / "models" / "escape.json"));
}

// The set is refused whole, before a byte of it is asked for, when what is
// still missing cannot fit; files already current count for nothing.
TEST_F(HubSnapshot, ASetThatDoesNotFitIsRefusedBeforeAnyFileIsFetched) {
    // Reports a fixed amount of free space while in scope and clears the source again on leaving,
    // also when a test ends early.
    struct SmallDisk {
        explicit SmallDisk(std::int64_t free) {
            orvanta::platform::files::DiskSpace::setSourceForTesting(
                [free](const fs::path&) { return std::optional<std::int64_t>(free); });
        }
        ~SmallDisk() { orvanta::platform::files::DiskSpace::setSourceForTesting({}); }
    };
    hub.put("models/o/n", "a.bin", pellomar::testing::randomBytes(3000));
    hub.put("models/o/n", "b.bin", pellomar::testing::randomBytes(3000));
    // Checks the exact needed and free figures, then that the hub saw no GET for a file body; the
    // listing GET is allowed.
    const auto refused = [&](std::int64_t needed, std::int64_t free) {
        try {
            api(false).snapshot(kRepo);
            ADD_FAILURE() << "downloaded";
        } catch (const HubClientError& e) {
            const auto* space = e.as<HubClientError::InsufficientSpace>();
            ASSERT_TRUE(space) << e.what();
            EXPECT_EQ(*space, (HubClientError::InsufficientSpace{"o/n", repoFolder().string(), needed, free}));
        }
        for (const auto& s : hub.seen())
            EXPECT_FALSE(s.method == "GET" && s.target.find("/resolve/") != std::string::npos) << s.target;
    };
    {
        // Two files of 3000 bytes need 6000: one byte short is refused, while exactly 6000 below
        // is enough.
        SmallDisk disk(5999);
        refused(6000, 5999);
        EXPECT_FALSE(fs::exists(repoFolder() / "a.bin"));
    }
    {
        SmallDisk disk(6000);
        api(false).snapshot(kRepo);
        EXPECT_TRUE(fs::exists(repoFolder() / "b.bin"));
    }
    // Another seed gives b.bin new content and so a new etag. a.bin stays current, leaving 3000
    // bytes to fetch against 2999 free.
    hub.put("models/o/n", "b.bin", FakeFile{pellomar::testing::randomBytes(3000, 9), pellomar::testing::kCommitB});
    hub.clearSeen();
    SmallDisk disk(2999);
    refused(3000, 2999);
}

TEST_F(HubSnapshot, CancellationEndsTheSnapshotBeforeTheNextFile) {
    hub.put("models/o/n", "a.json", "{}");
    hub.put("models/o/n", "b.json", "{}");
    std::stop_source stop;
    bool cancelled = false;
    try {
        // Asked during the first transfer: that transfer ends cancelled, or,
        // when it finished first, the check before the next file stops.
        api(false).snapshot(kRepo, "main", {}, [&](const Progress&) { stop.request_stop(); }, stop.get_token());
    } catch (const orvanta::platform::CancellationError&) {
        cancelled = true;
    } catch (const orvanta::platform::http::HttpError& e) {
        cancelled = e.kind() == orvanta::platform::http::HttpErrorKind::cancelled;
    }
    EXPECT_TRUE(cancelled);
    // Its metadata was asked for with the set's; its bytes never were.
    for (const auto& s : hub.seen())
        EXPECT_FALSE(s.method == "GET" && s.target.find("b.json") != std::string::npos) << s.target;
    EXPECT_FALSE(fs::exists(repoFolder() / "b.json"));
}

TEST(HubProgress, ChildrenCountTowardsTheirParent) {
    Progress overall(2);
    // Each child has 100 units of its own and stands for 1 of the parent's 2.
    auto first = Progress::child(overall, 100, 1);
    auto second = Progress::child(overall, 100, 1);
    // 25.7 is truncated to 25. The parent's fraction is then 25/100 of one half, 0.125, while its
    // completed count stays 0 until a child is finished.
    first->setCompletedUnitCount(static_cast<std::int64_t>(0.257 * 100));
    EXPECT_EQ(first->completedUnitCount(), 25);
    EXPECT_DOUBLE_EQ(overall.fractionCompleted(), 0.125);
    EXPECT_EQ(overall.completedUnitCount(), 0);
    first->setCompletedUnitCount(100);
    second->setCompletedUnitCount(50);
    // The finished child adds its whole unit; the half-done one counts only in the fraction: (1 +
    // 0.5) / 2 = 0.75.
    EXPECT_EQ(overall.completedUnitCount(), 1);
    EXPECT_DOUBLE_EQ(overall.fractionCompleted(), 0.75);
    EXPECT_FALSE(overall.userInfo(Progress::throughputKey));
    overall.setUserInfo(Progress::throughputKey, 12.5);
    EXPECT_EQ(overall.userInfo(Progress::throughputKey), 12.5);
    // A total of zero gives 0.0 rather than a division by zero.
    EXPECT_DOUBLE_EQ(Progress(0).fractionCompleted(), 0.0);
}

}  // namespace

}  // namespace hubSnapshotTests
