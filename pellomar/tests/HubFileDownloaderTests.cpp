/*
 * Takes single repository files through a whole download, against a fake hub and a temporary base
 * folder. A download checks the name, asks for the remote record with HEAD, and compares it with
 * the recorded metadata and the local file. Only if neither shows the file to be current does it
 * send a GET, writing to a partial file named after the etag in the metadata folder. The tests
 * therefore count HEAD and GET separately: no GET means the matter was settled without a transfer.
 * What one call leaves on disk is what the next one starts from, so the order of calls within a
 * test matters.
 */
#include <gtest/gtest.h>

#include <thread>

#include "pellomar/Hub/Downloader.hpp"
#include "pellomar/Hub/HubFileDownloader.hpp"
#include "pellomar/tests/HubTestSupport.hpp"
#include "platform/Files/DiskSpace.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/Http/HttpError.hpp"

namespace hubFileDownloaderTests {

namespace {

namespace fs = std::filesystem;
namespace http = orvanta::platform::http;
using pellomar::hub::EnvironmentError;
using pellomar::hub::HubApi;
using pellomar::hub::HubClientError;
using pellomar::hub::Repo;
using pellomar::hub::RepoType;
using pellomar::testing::FakeFile;
using pellomar::testing::FakeHub;
using pellomar::testing::kCommitA;
using pellomar::testing::kCommitB;
using pellomar::testing::sha256Hex;
using orvanta::platform::files::readFile;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;

class HubFileDownload : public ::testing::Test {
protected:
    // Each call builds a fresh HubApi and downloader, so what carries over from one call to the
    // next is on disk or in the fake hub, not in the object.
    HubApi::HubFileDownloader make(const std::string& name, std::optional<std::string> token = std::nullopt,
                                   RepoType kind = RepoType::models) const {
        const Repo repo{"o/n", kind};
        const fs::path folder = pellomar::hub::repositoryFolder(base.path(), repo);
        return HubApi::HubFileDownloader{
            .hub = HubApi(base.path(), token, hub.endpoint(), false, false),
            .repo = repo,
            .revision = "main",
            .repoDestination = folder,
            .repoMetadataDestination = pellomar::hub::metadataFolder(folder),
            .relativeFilename = name,
            .hubToken = token,
            .endpoint = hub.endpoint(),
            .backgroundSession = false,
        };
    }
    // Spelled out by hand, while make() derives its folders through the library's helpers. A
    // change in the folder layout therefore shows up as a failed test.
    fs::path repoFolder() const { return base / "models" / "o" / "n"; }
    fs::path metaFolder() const { return repoFolder() / ".cache" / "modelhub" / "download"; }

    FakeHub hub;
    TempDir base;
};

TEST_F(HubFileDownload, AFileCurrentByCommitCostsOneHeadRequest) {
    hub.put("models/o/n", "config.json", R"({"a":1})");
    auto file = make("config.json");
    EXPECT_EQ(file.download(), repoFolder() / "config.json");
    EXPECT_EQ(readFile(repoFolder() / "config.json"), R"({"a":1})");
    auto metadata = file.hub.readDownloadMetadata(metaFolder() / "config.json.metadata");
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->commitHash, kCommitA);
    // The fake hub uses the content's digest as etag when a file is put without one. Several tests
    // below rely on this to work out the partial file's name.
    EXPECT_EQ(metadata->etag, sha256Hex(R"({"a":1})"));
    const std::string recorded = readFile(metaFolder() / "config.json.metadata");

    // From here on, the counts cover the second call alone.
    hub.clearSeen();
    int reports = 0;
    file.download([&](double, std::optional<double>) { ++reports; });
    EXPECT_EQ(hub.count("HEAD"), 1u);
    EXPECT_EQ(hub.count("GET"), 0u);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(readFile(metaFolder() / "config.json.metadata"), recorded);  // untouched
}

TEST_F(HubFileDownload, AFileCurrentByEtagOrDigestOnlyHasItsMetadataRewritten) {
    const std::string content = "weights";
    // An upper-case commit is no commit hash: the etag decides.
    hub.put("models/o/n", "a.bin", FakeFile{content, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"});
    // This commit is a valid hash, but b.bin has no metadata to compare it with, so the commit
    // cannot settle the matter.
    hub.put("models/o/n", "b.bin", FakeFile{content, kCommitB});
    writeFile(repoFolder() / "a.bin", content);
    writeFile(repoFolder() / "b.bin", content);
    auto a = make("a.bin");
    // The recorded commit is wrong and the etag is right, so only the etag can show that this file
    // is current.
    a.hub.writeDownloadMetadata("old", sha256Hex(content), metaFolder() / "a.bin.metadata");

    a.download();
    make("b.bin").download();  // no metadata at all: the digest matches the etag
    EXPECT_EQ(hub.count("GET"), 0u);
    // The new commit is recorded even though its form kept it from being used for the comparison.
    EXPECT_EQ(a.hub.readDownloadMetadata(metaFolder() / "a.bin.metadata")->commitHash,
              "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    auto b = a.hub.readDownloadMetadata(metaFolder() / "b.bin.metadata");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->commitHash, kCommitB);
    EXPECT_EQ(b->etag, sha256Hex(content));
}

TEST_F(HubFileDownload, AStaleFileIsTransferredAgain) {
    // A 40-digit etag is never compared with a digest.
    hub.put("models/o/n", "tokenizer.json", FakeFile{"new", kCommitA, "\"0123456789012345678901234567890123456789\""});
    writeFile(repoFolder() / "tokenizer.json", "old");
    // Starts outside the range of fractions, so a callback that never ran is not mistaken for a
    // report of 0.
    double last = -1;
    make("tokenizer.json").download([&](double fraction, std::optional<double>) { last = fraction; });
    EXPECT_EQ(readFile(repoFolder() / "tokenizer.json"), "new");
    EXPECT_EQ(hub.count("GET"), 1u);
    EXPECT_EQ(last, 0.0);  // a small file: only the opening report
}

TEST_F(HubFileDownload, AnIncompleteRemoteRecordIsRefused) {
    // The first record comes without a commit. The sizes "+1" and "1x" would both be read as 1,
    // the true length, by a lenient number parser such as std::stoll, so they check that the whole
    // text must be plain digits.
    hub.put("models/o/n", "no-commit.bin", FakeFile{"x", kCommitA, std::nullopt, false});
    hub.put("models/o/n", "signed-size.bin", FakeFile{"x", kCommitA, std::nullopt, true, false, "+1"});
    hub.put("models/o/n", "bad-size.bin", FakeFile{"x", kCommitA, std::nullopt, true, false, "1x"});
    writeFile(repoFolder() / "no-commit.bin", "x");  // present or not, the record must be complete
    for (const char* name : {"no-commit.bin", "signed-size.bin", "bad-size.bin"}) {
        try {
            make(name).download();
            ADD_FAILURE() << name;
        } catch (const EnvironmentError& e) {
            EXPECT_EQ(e.errorDescription(), "Invalid metadata: File metadata must have been retrieved from server")
                << name;
        }
    }
    // The refusal comes after the HEAD answer and before any content is requested.
    EXPECT_EQ(hub.count("GET"), 0u);
}

TEST_F(HubFileDownload, PathsKeepSubFoldersAndAWeakEtagIsNormalised) {
    // The weak marker and the quotes are both dropped: the plain abc appears in the partial file's
    // name and in the stored metadata.
    hub.put("models/o/n", "sub/dir/model.bin", FakeFile{"data", kCommitA, "W/\"abc\""});
    auto file = make("sub/dir/model.bin");
    EXPECT_EQ(file.destination(), repoFolder() / "sub/dir/model.bin");
    EXPECT_EQ(file.metadataPath(), metaFolder() / "sub/dir/model.bin.metadata");
    // With the etag in the name, a partial file of one version is not picked up when the remote
    // file has changed.
    EXPECT_EQ(file.incompletePath("abc"), metaFolder() / "sub/dir/model.bin.abc.incomplete");

    // An existing partial file is left for the transfer to resume.
    file.prepareCacheDestination(file.incompletePath("abc"));
    EXPECT_TRUE(fs::exists(metaFolder() / "sub/dir/model.bin.abc.incomplete"));
    // Two of the four bytes of "data", so the transfer below has to ask for byte 2 onwards.
    writeFile(file.incompletePath("abc"), "da");
    file.prepareCacheDestination(file.incompletePath("abc"));
    EXPECT_EQ(readFile(file.incompletePath("abc")), "da");

    file.download();
    EXPECT_EQ(hub.seen().back().range, "bytes=2-");
    EXPECT_EQ(readFile(repoFolder() / "sub/dir/model.bin"), "data");
    EXPECT_EQ(file.hub.readDownloadMetadata(file.metadataPath())->etag, "abc");
}

TEST_F(HubFileDownload, SourceAddresses) {
    EXPECT_EQ(make("sub/model.bin").source(), hub.endpoint() + "/o/n/resolve/main/sub/model.bin");
    EXPECT_EQ(make("x.csv", std::nullopt, RepoType::datasets).source(),
              hub.endpoint() + "/datasets/o/n/resolve/main/x.csv");
    auto file = make("a b.json");
    file.revision = "refs/pr/1";
    // A slash in the revision is escaped so that the revision stays one segment of the path.
    // Slashes in the file name are kept, as in sub/model.bin above.
    EXPECT_EQ(file.source(), hub.endpoint() + "/o/n/resolve/refs%2Fpr%2F1/a%20b.json");
    file.endpoint.reset();
    EXPECT_TRUE(file.source().starts_with(std::string(HubApi::defaultEndpoint) + "/o/n/resolve/"));
}

// Reports a fixed amount of free space for as long as it lives. The source is set through a static
// function, so it applies to the whole process. The destructor sets an empty source whatever was
// there before, so two of these must not be nested.
struct SmallDisk {
    explicit SmallDisk(std::int64_t free) {
        orvanta::platform::files::DiskSpace::setSourceForTesting(
            [free](const fs::path&) { return std::optional<std::int64_t>(free); });
    }
    ~SmallDisk() { orvanta::platform::files::DiskSpace::setSourceForTesting({}); }
};

// Room for what is still missing is checked before the transfer: the listed
// size, or the rest of a resumed file.
TEST_F(HubFileDownload, AFileThatDoesNotFitOnTheDiskIsNotFetched) {
    const std::string content = pellomar::testing::randomBytes(5000);
    hub.put("models/o/n", "model.bin", content);
    {
        // One byte less than the file needs.
        SmallDisk disk(4999);
        try {
            make("model.bin").download();
            ADD_FAILURE() << "downloaded";
        } catch (const HubClientError& e) {
            const auto* space = e.as<HubClientError::InsufficientSpace>();
            ASSERT_TRUE(space) << e.what();
            // The amounts use units of 1000 and are cut off, not rounded: 4999 bytes show as 4.99
            // kB. Rounded, both would read 5.00 kB and the message would contradict itself. The
            // folder named is the one that holds the partial file.
            EXPECT_EQ(std::string(e.what()), "Not enough disk space to download model.bin: 5.00 kB (5000 bytes) needed, "
                                             "4.99 kB (4999 bytes) free in " + metaFolder().string() + ".");
        }
        EXPECT_EQ(hub.count("GET"), 0u);
        EXPECT_FALSE(fs::exists(repoFolder() / "model.bin"));
    }
    {
        // A resumed file needs room only for its tail.
        SmallDisk disk(4000);
        // With 1000 of 5000 bytes present, 4000 are missing, exactly what is free: an exact fit is
        // enough. The name has to carry the digest, since that is the etag the download will look
        // for.
        writeFile(make("model.bin").incompletePath(sha256Hex(content)), content.substr(0, 1000));
        EXPECT_EQ(make("model.bin").download(), repoFolder() / "model.bin");
        EXPECT_EQ(readFile(repoFolder() / "model.bin"), content);
        EXPECT_EQ(hub.seen().back().range, "bytes=1000-");
    }
}

TEST_F(HubFileDownload, NamesFromTheHubNeverLeaveTheRepositoryFolder) {
    // Covers climbing out at the start and from within a folder, an absolute path, a backslash, an
    // empty segment, a lone dot and an empty name.
    for (const char* name : {"../escape.txt", "/etc/passwd", "sub/../../x", "a\\b", "a//b", ".", ""}) {
        try {
            make(name).download();
            ADD_FAILURE() << name;
        } catch (const EnvironmentError& e) {
            EXPECT_TRUE(e.is<EnvironmentError::InvalidMetadataError>()) << name;
        }
    }
    // A folder of the repository that links elsewhere is refused too.
    TempDir outside;
    fs::create_directories(repoFolder());
    // The name linked/file.bin is harmless as text. Only a look at the folders on disk shows that
    // it leads outside.
    fs::create_directory_symlink(outside.path(), repoFolder() / "linked");
    // The file exists on the hub, so the refusal cannot be put down to a missing remote file.
    hub.put("models/o/n", "linked/file.bin", "x");
    EXPECT_THROW(make("linked/file.bin").download(), EnvironmentError);
    // Holds for the bad names above as well: they are refused before even a HEAD is sent.
    EXPECT_TRUE(hub.seen().empty());
    EXPECT_TRUE(fs::is_empty(outside.path()));

    // The etag comes from the server and becomes part of a file name. Plain ones are kept as they
    // are; others, the empty one included, are replaced by a name of 64 characters.
    EXPECT_EQ(pellomar::hub::etagForFileName("abc-1.2_x"), "abc-1.2_x");
    for (const char* unsafe : {"../x", "a/b", "..", "", "spaces here"})
        EXPECT_EQ(pellomar::hub::etagForFileName(unsafe).size(), 64u) << unsafe;
}

TEST_F(HubFileDownload, TheTokenDoesNotFollowARedirectToAnotherOrigin) {
    FakeHub storage;  // another port: another origin
    storage.put("models/o/n", "model.bin", "payload");
    hub.put("models/o/n", "model.bin", "payload");
    hub.redirectGetsTo = storage.endpoint();

    make("model.bin", "secret").download();
    EXPECT_EQ(readFile(repoFolder() / "model.bin"), "payload");
    // Both the HEAD and the GET that is redirected carry the token, so its absence at the storage
    // server is due to the change of origin.
    for (const auto& s : hub.seen()) EXPECT_EQ(s.authorization, "Bearer secret") << s.method;
    ASSERT_EQ(storage.seen().size(), 1u);
    EXPECT_EQ(storage.seen()[0].authorization, "");
}

TEST_F(HubFileDownload, ContentThatDoesNotMatchItsDigestIsRefused) {
    // The etag is the digest of other content, so the transfer itself succeeds and only the check
    // afterwards can fail.
    hub.put("models/o/n", "model.bin", FakeFile{"tampered", kCommitA, "\"" + sha256Hex("original") + "\""});
    auto file = make("model.bin");
    try {
        file.download();
        ADD_FAILURE() << "accepted";
    } catch (const EnvironmentError& e) {
        EXPECT_EQ(e.errorDescription(), "File integrity check failed: Hash mismatch for model.bin");
    }
    EXPECT_FALSE(fs::exists(repoFolder() / "model.bin"));
    EXPECT_FALSE(fs::exists(file.metadataPath()));
    // The partial file is named after the announced digest, not after that of the bytes received.
    EXPECT_FALSE(fs::exists(file.incompletePath(sha256Hex("original"))));
}

TEST_F(HubFileDownload, AnInterruptedTransferResumesOnTheNextCall) {
    const std::size_t block = pellomar::hub::Downloader::defaultChunkSize;
    const std::string content = pellomar::testing::randomBytes(block + 1024 * 1024);
    hub.put("models/o/n", "big.bin", content);
    // The half megabyte after the first block is still in the buffer when the connection drops, so
    // the file holds exactly one block.
    hub.dropNextGetAfter = block + 512 * 1024;  // one block written, then the connection drops
    auto file = make("big.bin");

    std::stop_source stop;
    try {
        file.download(
            [&](double fraction, std::optional<double>) {
                // The opening report is 0 and is passed over, because stopping there would leave
                // nothing to resume.
                if (fraction > 0) stop.request_stop();  // after the first written block
            },
            stop.get_token());
        ADD_FAILURE() << "not cancelled";
    } catch (const http::HttpError& e) {
        // A stop may surface as a cancelled HttpError or as a CancellationError, so either one is
        // accepted.
        EXPECT_EQ(e.kind(), http::HttpErrorKind::cancelled);
    } catch (const orvanta::platform::CancellationError&) {
    }
    // Metadata would mark the file as current, so an interrupted transfer must not leave any.
    EXPECT_FALSE(fs::exists(file.metadataPath()));
    EXPECT_EQ(pellomar::hub::Downloader::incompleteFileSize(file.incompletePath(sha256Hex(content))),
              static_cast<std::int64_t>(block));

    // Called without a stop token, as the one above has already been triggered.
    file.download();
    EXPECT_EQ(hub.seen().back().range, "bytes=" + std::to_string(block) + "-");
    EXPECT_EQ(readFile(repoFolder() / "big.bin"), content);
    EXPECT_TRUE(file.hub.readDownloadMetadata(file.metadataPath()));
}

TEST_F(HubFileDownload, TwoDownloadsOfOneFileAtOnceTransferItOnce) {
    const std::string content = pellomar::testing::randomBytes(3 * 1024 * 1024);
    hub.put("models/o/n", "shared.bin", content);
    // An exception that left a thread would end the process, so each is stored and examined after
    // the join. Every thread writes to its own slot of a vector sized in advance, which is why no
    // lock is needed.
    std::vector<std::exception_ptr> errors(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            try {
                // Each thread builds its own downloader, so the two calls share no downloader
                // object that could keep them apart.
                make("shared.bin").download();
            } catch (...) {
                errors[static_cast<std::size_t>(i)] = std::current_exception();
            }
        });
    for (auto& t : threads) t.join();
    for (auto& e : errors) EXPECT_FALSE(e);
    EXPECT_EQ(readFile(repoFolder() / "shared.bin"), content);
    // Whichever call came second must have finished without a transfer of its own.
    EXPECT_EQ(hub.count("GET"), 1u);
}

}  // namespace

}  // namespace hubFileDownloaderTests
