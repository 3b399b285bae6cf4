/*
 * Downloads assets from a local HTTP server and checks what ends up on disk. The fixture registers
 * routes for good, failing, announced and unannounced answers; each test builds a Descriptor, runs
 * AssetDownloader::ensure and then looks at the destination, its folder and the request or chunk
 * counters. Most behaviour is checked in two transfer modes, the default one and FileMode.
 * SmallDisk replaces the free-space reading, so the limits can be tested without filling a disk.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "nimbrel/Shared/AssetDownloader.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "platform/Files/DiskSpace.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Http/HttpClient.hpp"
#include "platform/tests/support/LocalHttpServer.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace assetDownloaderTests {

namespace {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace files = orvanta::platform::files;

constexpr int kEndlessChunks = 100'000;

class AssetDownloads : public ::testing::Test {
protected:
    void SetUp() override {
        server.server().Get("/lexicon.txt", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            // The body carries the request number, so the file's content shows which request
            // produced it.
            res.set_content("lexicon v" + std::to_string(requests.load()), "text/plain");
        });
        server.server().Get("/missing", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.status = 404;
            res.set_content("no", "text/plain");
        });
        server.server().Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.status = 304;
        });
        // 5000 bytes, announced.
        server.server().Get("/announced", [](const httplib::Request&, httplib::Response& res) {
            // set_content knows the whole body in advance, so the answer carries its length and
            // the size can be checked before any data arrives.
            res.set_content(std::string(5000, 'a'), "application/octet-stream");
        });
        // 1 MB; and 100 MB, far more than loopback's socket buffers hold, so
        // a server that could write it all was read to the end.
        for (const auto& [path, count] : {std::pair<std::string, int>{"/unannounced", 1000}, {"/endless", kEndlessChunks}}) {
            // The count is copied into the handler, because the handler runs long after this loop
            // variable is gone.
            server.server().Get(path, [this, count = count](const httplib::Request&, httplib::Response& res) {
                res.set_chunked_content_provider("application/octet-stream", [this, count](size_t, httplib::DataSink& sink) {
                    // The counter is shared by both chunked routes and runs on across requests, so
                    // a test that downloads more than once must set it back to zero. Otherwise a
                    // later body would end early.
                    if (++chunks > count) {
                        sink.done();
                        return true;
                    }
                    return sink.write(std::string(1000, 'u').data(), 1000);
                });
            });
        }
        server.start();
    }

    // The destination lies two folders below the temporary directory. Neither exists at first, so
    // ensure has to create them.
    AssetDownloader::Descriptor descriptor(const std::string& path, bool skip, bool fileMode) {
        AssetDownloader::Descriptor d;
        d.description = "lexicon";
        d.remoteURL = server.url(path);
        d.destinationURL = dir / "voices" / "en" / "lexicon.txt";
        d.skipIfExists = skip;
        // Without fileMode, transferMode keeps its default, which is the other path under test.
        if (fileMode) d.transferMode = AssetDownloader::FileMode{AssetDownloader::defaultFileMover()};
        return d;
    }

    // Counts what lies beside the destination, so that a leftover temporary file shows up. The
    // iterator throws if the folder does not exist.
    std::size_t entries() {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "voices" / "en")) ++n;
        return n;
    }

    orvanta::testing::LocalHttpServer server;
    orvanta::testing::TempDir dir;
    // Atomic because the server's handlers change the counters while the test thread reads them.
    std::atomic<int> requests{0};
    std::atomic<int> chunks{0};
    AppLogger logger{"AssetDownloader"};
    orvanta::platform::http::HttpClient& session = orvanta::platform::http::HttpClient::shared();
};

TEST_F(AssetDownloads, FetchesOnceThenTakesTheFileThatIsThere) {
    for (bool fileMode : {false, true}) {
        fs::remove_all(dir / "voices");
        // Reset for each mode; otherwise the second mode's first download would read "lexicon v3".
        requests = 0;
        const auto path = AssetDownloader::ensure(descriptor("/lexicon.txt", true, fileMode), session, logger);
        EXPECT_EQ(path, dir / "voices" / "en" / "lexicon.txt");
        EXPECT_EQ(files::readFile(path), "lexicon v1");
        AssetDownloader::ensure(descriptor("/lexicon.txt", true, fileMode), session, logger);
        EXPECT_EQ(requests.load(), 1) << "present: no request";
        // With skipIfExists off, the existing file does not prevent a request, and the new body
        // takes its place.
        AssetDownloader::ensure(descriptor("/lexicon.txt", false, fileMode), session, logger);
        EXPECT_EQ(files::readFile(path), "lexicon v2") << "replaced";
        EXPECT_EQ(entries(), 1u) << "no temporary file left";
    }
}

TEST_F(AssetDownloads, AnswersOutsideTwoHundredFailAndLeaveTheDestinationAlone) {
    for (bool fileMode : {false, true}) {
        fs::remove_all(dir / "voices");
        // The folder was just removed, so it has to be made again before the old file can be
        // written into it.
        files::createPrivateDirectory(dir / "voices" / "en");
        files::writeAtomically(dir / "voices" / "en" / "lexicon.txt", "old");
        // 304 counts as a failure as well: its answer has no body, and accepting it would replace
        // the old file with an empty one.
        for (const auto& [path, status] : {std::pair<std::string, int>{"/missing", 404}, {"/moved", 304}}) {
            try {
                AssetDownloader::ensure(descriptor(path, false, fileMode), session, logger);
                // A non-fatal failure, so that the remaining statuses and modes still run.
                ADD_FAILURE() << path;
            } catch (const AssetDownloader::Error& e) {
                EXPECT_EQ(e.statusCode(), status);
                EXPECT_EQ(std::string(e.what()), "Unexpected response (status " + std::to_string(status) + ") while downloading lexicon");
            }
        }
        EXPECT_EQ(files::readFile(dir / "voices" / "en" / "lexicon.txt"), "old");
        EXPECT_EQ(entries(), 1u);
    }
    // Only the first seven characters are compared, because the number after them depends on how
    // many requests came earlier.
    EXPECT_EQ(AssetDownloader::fetchData(server.url("/lexicon.txt"), "lexicon", session, logger).substr(0, 7), "lexicon");
    EXPECT_THROW(AssetDownloader::fetchData(server.url("/missing"), "lexicon", session, logger), AssetDownloader::Error);
}

// Reports a fixed amount of free space while it lives. The source is one global setting, not a
// stack: the destructor clears it, and does not bring back the value of an outer SmallDisk.
struct SmallDisk {
    explicit SmallDisk(std::int64_t free) {
        files::DiskSpace::setSourceForTesting([free](const fs::path&) { return std::optional<std::int64_t>(free); });
    }
    ~SmallDisk() { files::DiskSpace::setSourceForTesting({}); }
};

// A file larger than the room on the disk is refused before it fills it,
// whether the answer announces its size or the body just keeps coming; what
// came is not kept.
TEST_F(AssetDownloads, AFileThatDoesNotFitOnTheDiskIsRefusedAndNothingIsKept) {
    // Unannounced, all that is known is that the file outgrew the room.
    struct Case {
        std::string path;
        bool fileMode;
        std::int64_t needed;
    };
    // An announced body reports its full 5000 bytes as needed. For the endless one the figure is
    // 4001, one byte more than the 4000 available.
    const std::vector<Case> cases{{"/announced", true, 5000}, {"/announced", false, 5000}, {"/endless", true, 4001}};
    SmallDisk disk(4000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.fileMode ? " file" : " data"));
        fs::remove_all(dir / "voices");
        chunks = 0;
        try {
            AssetDownloader::ensure(descriptor(c.path, false, c.fileMode), session, logger);
            ADD_FAILURE() << "downloaded";
        } catch (const DownloadError& e) {
            const auto* space = e.as<DownloadError::InsufficientSpace>();
            // Fatal on purpose, since the lines below read through this pointer.
            ASSERT_TRUE(space) << e.what();
            EXPECT_EQ(space->needed, c.needed);
            EXPECT_EQ(space->available, 4000);
            EXPECT_EQ(std::string(e.what()), "Not enough disk space to download lexicon: " +
                                                 files::DiskSpace::byteCount(c.needed) +
                                                 " needed, 4.00 kB (4000 bytes) free in " +
                                                 (dir / "voices" / "en").string() + ".");
        }
        EXPECT_FALSE(fs::exists(dir / "voices" / "en" / "lexicon.txt"));
        // entries() would throw on a missing folder, so this also shows that the folder is created
        // before the download is refused.
        EXPECT_EQ(entries(), 0u) << "no temporary file left";
        EXPECT_LT(chunks.load(), kEndlessChunks) << "the body was cut off, not read to its end";
    }
}

TEST_F(AssetDownloads, AFileThatJustFitsIsFetched) {
    // The limit is inclusive: 5000 bytes fit into exactly 5000 free.
    SmallDisk disk(5000);
    for (bool fileMode : {false, true}) {
        fs::remove_all(dir / "voices");
        const auto path = AssetDownloader::ensure(descriptor("/announced", false, fileMode), session, logger);
        EXPECT_EQ(files::readFile(path), std::string(5000, 'a'));
    }
    // Takes over from the first SmallDisk for the rest of the test. The body is 1000 chunks of
    // 1000 bytes, again exactly the free space, this time without an announced size.
    SmallDisk larger(1'000'000);
    fs::remove_all(dir / "voices");
    const auto path = AssetDownloader::ensure(descriptor("/unannounced", false, true), session, logger);
    EXPECT_EQ(fs::file_size(path), 1'000'000u);
}

}  // namespace

}  // namespace assetDownloaderTests
