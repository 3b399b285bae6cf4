/*
 * Drives the file downloader against a local hub that serves known bytes and plays queued faults
 * such as dropped connections, error statuses and hung bodies. Downloads go to a partial file,
 * with the server's validator in an .etag file beside it while the transfer is unfinished; the
 * tests check both files, the requests the hub saw, the progress and the recorded waits. Tests
 * often set up the two files by hand, because together they decide whether a call resumes, starts
 * over or needs no request. In-memory fetches are held to similar checks.
 */
#include <gtest/gtest.h>

#include "platform/Files/DiskSpace.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "nimbrel/Shared/Download/FileDownloader.hpp"
#include "nimbrel/Shared/Download/HubHTTPClient.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/Http/FakeHttpClient.hpp"
#include "platform/Http/HttpError.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace fileDownloaderTests {

namespace {

using namespace nimbrel;
namespace fs = std::filesystem;
namespace http = orvanta::platform::http;
namespace files = orvanta::platform::files;
using nimbrel::testsupport::FakeHub;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;

// The test framework builds a new object for each test, so the hub, folder, progress and waits
// start fresh. Within one test they accumulate, which is why some tests clear them between steps.
class Downloads : public ::testing::Test {
protected:
    // The same size and seed yield the same bytes, so content equals what the hub serves.
    void SetUp() override {
        hub.add(repo, "main", "model.bin", FakeHub::generated(5000, 7));
        content = FakeHub::contentOf(FakeHub::generated(5000, 7));
    }

    http::Request request(const std::string& path = "model.bin") {
        http::Request r;
        r.url = hub.baseURL() + "/" + repo + "/resolve/main/" + path;
        // Adds the token from the environment set up below; the hub then sees "Bearer tok".
        HubHTTPClient::authorize(r);
        return r;
    }

    // Downloads model.bin into the partial file with recorded waits.
    fs::path download(std::int64_t expected = 5000, int attempts = 4, DownloadConfig config = {},
                      std::optional<RemoteFile::ContentID> id = std::nullopt, std::stop_token stop = {}) {
        // The last argument replaces sleeping: it notes the requested wait in seconds and returns
        // at once, so retries cost no time. The 1.0 is the base wait, which a first retry uses
        // unless the server gives a hint.
        return FileDownloader::download(request(), "model.bin", expected, partial,
                                        [this](std::int64_t bytes, std::int64_t total) { progress.emplace_back(bytes, total); },
                                        attempts, 1.0, config, nullptr, stop, id,
                                        [this](std::chrono::nanoseconds d, const std::stop_token&) {
                                            waits.push_back(std::chrono::duration<double>(d).count());
                                        });
    }

    // concat changes the path it is called on, so a copy is taken to leave partial as it is.
    std::optional<std::string> validator() { return files::readFileIfExists(fs::path(partial).concat(".etag")); }

    // Runs body and returns the requested error case, or null when nothing was thrown or the error
    // is another case. The result points into the copy owned by keep, so it is valid only until
    // keep is next replaced. Exceptions of other types pass through. When body does not throw,
    // keep still holds its earlier error.
    template <typename Case>
    const Case* failure(const std::function<void()>& body, std::unique_ptr<DownloadError>& keep) {
        try {
            body();
        } catch (const DownloadError& e) {
            keep = std::make_unique<DownloadError>(e);
            return keep->as<Case>();
        }
        return nullptr;
    }

    // Declaration order matters from here on: the environment entry needs the hub's address and
    // the partial path needs the folder. Destruction runs in reverse, so the environment entries
    // go before the hub.
    FakeHub hub;
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", "tok"};
    std::string repo = "Halvena/r";
    std::string content;
    TempDir dir;
    fs::path partial = dir / "model.bin.partial";
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    std::vector<double> waits;
};

TEST_F(Downloads, AFreshTransferKeepsItsValidatorUntilTheFileIsChecked) {
    EXPECT_EQ(download(), partial);
    EXPECT_EQ(files::readFile(partial), content);
    // The validator only serves to resume, so it is gone once the file has passed its checks.
    EXPECT_FALSE(validator());
    const auto seen = hub.requests();
    ASSERT_EQ(seen.size(), 1u);
    // A fresh transfer sends no Range header, which the hub records as an empty string.
    EXPECT_EQ(seen[0].range, "");
    EXPECT_EQ(seen[0].authorization, "Bearer tok");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(std::int64_t{5000}, std::int64_t{5000}));
    // Only the owner may read or write the partial file.
    EXPECT_EQ(orvanta::testing::permissionBits(partial), 0600u);
}

TEST_F(Downloads, ADroppedConnectionResumesFromTheBytesOnDisk) {
    // The 1200 bytes that arrived stay on disk, so the second request starts at offset 1200.
    // If-Range carries the stored validator, which makes the server send the whole file, not a
    // tail, if it has changed meanwhile.
    hub.queueFault("model.bin", FakeHub::Fault{.dropAfter = 1200});
    EXPECT_EQ(download(), partial);
    EXPECT_EQ(files::readFile(partial), content);
    const auto seen = hub.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].range, "bytes=1200-");
    EXPECT_EQ(seen[1].ifRange, "\"v1\"");
    EXPECT_EQ(waits, std::vector<double>{1.0});
}

TEST_F(Downloads, ResumeRulesForWhatThePartialFileHolds) {
    // 1000 bytes and a validator: a ranged request, appended.
    files::writeAtomically(partial, content.substr(0, 1000));
    // The trailing newline must not become part of the validator; the resume below still works
    // with it.
    files::writeAtomically(fs::path(partial).concat(".etag"), "\"v1\"\n");
    download();
    EXPECT_EQ(files::readFile(partial), content);
    EXPECT_EQ(hub.requests().back().range, "bytes=1000-");
    EXPECT_EQ(progress.front().first, 5000);  // 1000 on disk plus the 4000 that came in one block

    // The same, but the file changed on the server: the whole new file replaces it.
    auto changed = FakeHub::generated(5000, 8);
    changed.etag = "\"v2\"";
    hub.add(repo, "main", "model.bin", changed);
    files::writeAtomically(partial, content.substr(0, 1000));
    files::writeAtomically(fs::path(partial).concat(".etag"), "\"v1\"");
    // The drop freezes the state in the middle of the replacement, and a single attempt keeps a
    // retry from hiding it. The first 3000 bytes must be the new file's, not 1000 old bytes
    // followed by new ones.
    hub.queueFault("model.bin", FakeHub::Fault{.dropAfter = 3000});
    EXPECT_THROW(download(5000, 1), http::HttpError);
    // The new validator is already stored while the body is incomplete, so a later call can resume
    // the new file.
    EXPECT_EQ(validator(), "\"v2\"");
    EXPECT_EQ(files::readFile(partial), FakeHub::contentOf(changed).substr(0, 3000));

    // A partial file at full size is checked without a request.
    hub.clearRequests();
    // The v2 validator is still beside the file from the dropped transfer, and 5000 bytes is the
    // full expected size, so nothing is left to ask for.
    files::writeAtomically(partial, FakeHub::contentOf(changed));
    download();
    EXPECT_TRUE(hub.requests().empty());

    // Without a validator the partial file is not trusted.
    files::writeAtomically(partial, "stale bytes");
    std::error_code ec;
    fs::remove(fs::path(partial).concat(".etag"), ec);
    download();
    EXPECT_EQ(hub.requests().back().range, "");
    EXPECT_EQ(files::readFile(partial), FakeHub::contentOf(changed));
}

// A weak ETag does not promise identical bytes, so it cannot vouch for joining two parts of a
// file. Last-Modified takes its place when present.
TEST_F(Downloads, WeakEtagsAreNeverValidators) {
    auto file = FakeHub::generated(5000, 7);
    file.etag = "W/\"weak\"";
    file.lastModified = "Tue, 15 Nov 1994 12:45:26 GMT";
    hub.add(repo, "main", "model.bin", file);
    hub.queueFault("model.bin", FakeHub::Fault{.dropAfter = 100});
    EXPECT_THROW(download(5000, 1), http::HttpError);
    EXPECT_EQ(validator(), "Tue, 15 Nov 1994 12:45:26 GMT");

    file.lastModified.reset();
    hub.add(repo, "main", "model.bin", file);
    // Only the partial file is removed; the .etag file with the old date stays. Finding no
    // validator afterwards shows that the new transfer cleared it and did not leave the old date
    // paired with new bytes.
    fs::remove(partial);
    hub.queueFault("model.bin", FakeHub::Fault{.dropAfter = 100});
    EXPECT_THROW(download(5000, 1), http::HttpError);
    EXPECT_FALSE(validator());
}

TEST_F(Downloads, ServerAnswersThatEndAnAttempt) {
    std::unique_ptr<DownloadError> keep;
    // 416 on a resume: both files go, and the retry starts over.
    hub.add(repo, "main", "model.bin", FakeHub::generated(500, 3));
    // The hub's file has just 500 bytes, so a resume from offset 1000 lies past its end and draws
    // the 416. One attempt lets that error surface.
    files::writeAtomically(partial, std::string(1000, 'x'));
    files::writeAtomically(fs::path(partial).concat(".etag"), "\"v1\"");
    auto* invalid = failure<DownloadError::InvalidArtifact>([&] { download(0, 1); }, keep);
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->reason, "server rejected resume range (416)");
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(validator());

    // 503 with Retry-After: the hint sets the wait, the partial file stays.
    hub.add(repo, "main", "model.bin", FakeHub::generated(5000, 7));
    // The hint replaces the base wait: 30 seconds are recorded, not 1.
    hub.queueFault("model.bin", FakeHub::Fault{.status = 503, .headers = {{"Retry-After", "30"}}});
    download();
    EXPECT_EQ(waits, std::vector<double>{30.0});

    // Plain client errors are not retried; server errors are.
    waits.clear();
    hub.queueFault("model.bin", FakeHub::Fault{.status = 404});
    // The earlier download left a full-size partial file but no validator, so this call still
    // contacts the hub and meets the queued 404. Four attempts are allowed, and the empty list of
    // waits shows that none was repeated.
    auto* failed = failure<DownloadError::DownloadFailed>([&] { download(); }, keep);
    ASSERT_TRUE(failed);
    EXPECT_STREQ(keep->what(), "Failed to download model.bin: The operation couldn't be completed. (HTTP error 404.)");
    EXPECT_TRUE(waits.empty());
    // The fault is used up by one request, so the retry succeeds after a single wait.
    hub.queueFault("model.bin", FakeHub::Fault{.status = 500});
    download();
    EXPECT_EQ(waits.size(), 1u);
}

TEST_F(Downloads, RefusesArtifactsThatAreNotTheFile) {
    struct Case {
        FakeHub::File file;
        std::int64_t expected;
        std::optional<RemoteFile::ContentID> id;
        std::string reason;
    };
    auto html = FakeHub::text("<html><body>rate limited</body></html>");
    html.contentType = "text/html; charset=utf-8";
    // The second row shows that leading blanks and letter case do not hide a doctype. In the two
    // digest rows the size is right, so only the hash can refuse the file.
    const std::vector<Case> cases{
        {html, 0, {}, "server returned Content-Type: text/html; charset=utf-8"},
        {FakeHub::text("  \n<!DOCTYPE HTML><p>busy</p>"), 0, {}, "response body begins with HTML markup"},
        {FakeHub::text(std::string(4999, 'a')), 5000, {}, "size mismatch (expected 5000 bytes, got 4999)"},
        {FakeHub::generated(5000, 7), 5000,
         RemoteFile::ContentID{RemoteFile::ContentID::Kind::lfsSHA256, std::string(64, 'a')}, "SHA-256 mismatch"},
        {FakeHub::generated(5000, 7), 5000,
         RemoteFile::ContentID{RemoteFile::ContentID::Kind::gitBlobSHA1, std::string(40, 'b')}, "git blob id mismatch"},
    };
    for (const auto& c : cases) {
        hub.add(repo, "main", "model.bin", c.file);
        std::unique_ptr<DownloadError> keep;
        // Two attempts are allowed and the refusal still comes out. Both files must be gone
        // afterwards, or a later call could resume from bytes already refused.
        auto* invalid = failure<DownloadError::InvalidArtifact>([&] { download(c.expected, 2, {}, c.id); }, keep);
        ASSERT_TRUE(invalid) << c.reason;
        EXPECT_EQ(invalid->reason, c.reason);
        EXPECT_FALSE(fs::exists(partial)) << c.reason;
        EXPECT_FALSE(validator()) << c.reason;
    }
    // The right digests pass, in either letter case.
    hub.add(repo, "main", "model.bin", FakeHub::generated(5000, 7));
    auto upper = FakeHub::sha256Hex(FakeHub::generated(5000, 7));
    // toupper is undefined for negative values, so the character goes through unsigned char first.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(download(5000, 1, {}, RemoteFile::ContentID{RemoteFile::ContentID::Kind::lfsSHA256, upper}), partial);
    // Clears the finished file so that the git id is checked against a new transfer.
    fs::remove(partial);
    EXPECT_EQ(download(5000, 1, {},
                       RemoteFile::ContentID{RemoteFile::ContentID::Kind::gitBlobSHA1,
                                             FakeHub::gitBlobHex(FakeHub::generated(5000, 7))}),
              partial);
}

// Room for what is still missing is checked before bytes are asked for: the
// listed size, the rest of a resumed file, or the size the answer announces
// when nothing was listed.
TEST_F(Downloads, AFileThatDoesNotFitOnTheDiskIsNotFetched) {
    // Fakes the free space for one scope. The destructor removes the override even when a failed
    // ASSERT leaves the test early, so later tests do not inherit it.
    struct SmallDisk {
        explicit SmallDisk(std::int64_t free) {
            orvanta::platform::files::DiskSpace::setSourceForTesting([free](const fs::path&) { return std::optional<std::int64_t>(free); });
        }
        ~SmallDisk() { orvanta::platform::files::DiskSpace::setSourceForTesting({}); }
    };
    std::unique_ptr<DownloadError> keep;
    {
        SmallDisk disk(4999);
        const auto* space = failure<DownloadError::InsufficientSpace>([&] { download(5000); }, keep);
        ASSERT_TRUE(space) << (keep ? keep->what() : "no error");
        // Sizes are cut, not rounded: 4999 bytes read as 4.99 kB, where rounding would give 5.00
        // kB and make the two amounts look equal.
        EXPECT_EQ(std::string(keep->what()), "Not enough disk space to download model.bin: 5.00 kB (5000 bytes) needed, "
                                             "4.99 kB (4999 bytes) free in " + dir.path().string() + ".");
        EXPECT_TRUE(hub.requests().empty());
        EXPECT_TRUE(waits.empty()) << "not retried";

        // Unlisted: the size the answer announces decides, before the body is written.
        space = failure<DownloadError::InsufficientSpace>([&] { download(-1); }, keep);
        ASSERT_TRUE(space) << (keep ? keep->what() : "no error");
        EXPECT_EQ(space->needed, 5000);
        EXPECT_TRUE(progress.empty());
    }
    {
        // A resumed file needs room only for its tail.
        SmallDisk disk(4000);
        FileDownloader::clearPartialDownload(partial);
        files::writeAtomically(partial, content.substr(0, 1000));
        files::writeAtomically(fs::path(partial).concat(".etag"), "\"v1\"");
        hub.clearRequests();
        EXPECT_EQ(download(5000), partial);
        EXPECT_EQ(files::readFile(partial), content);
        EXPECT_EQ(hub.requests().back().range, "bytes=1000-");
    }
}

// A server that sends more than the listing declared is cut off at the
// declared size, whether or not its answer announced the excess, and what
// came is not kept.
TEST_F(Downloads, BytesPastTheListedSizeAreNeverWritten) {
    hub.add(repo, "main", "model.bin", FakeHub::generated(2'000'000, 7));
    std::unique_ptr<DownloadError> keep;
    // The announced length alone is enough to refuse: the reason names 2000000 bytes and no
    // progress was reported.
    const auto* announced = failure<DownloadError::InvalidArtifact>([&] { download(5000, 1); }, keep);
    ASSERT_TRUE(announced) << (keep ? keep->what() : "no error");
    EXPECT_EQ(announced->reason, "larger than its listed size (2000000 bytes or more, listed 5000)");
    EXPECT_TRUE(progress.empty());
    EXPECT_FALSE(fs::exists(partial));

    // No length announced: the body is stopped as it passes the size.
    http::FakeHttpClient fake;
    fake.route("GET", request().url, http::Response{.status = 200, .body = std::string(1'000'000, 'x')});
    // Five chunks of 1000 bytes fill the listed 5000. The sixth would bring the total to 6000,
    // which is the figure in the reason below.
    fake.setChunkSize(1000);
    progress.clear();
    try {
        // The fake client stands in for the network, and the empty wait function lets the three
        // attempts follow one another at once.
        FileDownloader::download(request(), "model.bin", 5000, partial,
                                 [this](std::int64_t bytes, std::int64_t total) { progress.emplace_back(bytes, total); }, 3,
                                 0.0, {}, &fake, {}, std::nullopt, [](std::chrono::nanoseconds, const std::stop_token&) {});
        FAIL() << "downloaded";
    } catch (const DownloadError& e) {
        const auto* invalid = e.as<DownloadError::InvalidArtifact>();
        ASSERT_TRUE(invalid) << e.what();
        EXPECT_EQ(invalid->reason, "larger than its listed size (6000 bytes or more, listed 5000)");
    }
    ASSERT_FALSE(progress.empty());
    // The chunk that crosses the limit is refused before it is reported, so progress stops at
    // 5000.
    for (const auto& [bytes, total] : progress) EXPECT_LE(bytes, 5000);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(fake.requestCount(), 3u) << "each attempt starts over";
}

TEST_F(Downloads, AnswerFromTheWrongOffsetIsNotSpliced) {
    files::writeAtomically(partial, content.substr(0, 1000));
    files::writeAtomically(fs::path(partial).concat(".etag"), "\"v1\"");
    // The request asks for bytes from 1000 on, but the answer starts at 0. Its ETag matches, so
    // only the Content-Range reveals this. Appending would give 6000 bytes with the first 1000
    // doubled; the transfer starts over without a range instead.
    hub.queueFault("model.bin", FakeHub::Fault{.status = 206,
                                               .headers = {{"Content-Range", "bytes 0-4999/5000"}, {"ETag", "\"v1\""}},
                                               .body = content,
                                               .contentType = "application/octet-stream"});
    download();
    EXPECT_EQ(files::readFile(partial), content);
    EXPECT_EQ(hub.requests().back().range, "");
}

// With no size from the listing, a part of the file (even one the request
// did not ask for) is resumed to the size its range names, never kept as
// the whole file.
TEST_F(Downloads, APartOfTheFileIsCompletedNotKept) {
    // Content-Range gives 2000 bytes out of 5000, so the missing size is learned from the answer.
    // The strong ETag lets the second request continue at offset 2000.
    hub.queueFault("model.bin", FakeHub::Fault{.status = 206,
                                               .headers = {{"Content-Range", "bytes 0-1999/5000"}, {"ETag", "\"v1\""}},
                                               .body = content.substr(0, 2000),
                                               .contentType = "application/octet-stream"});
    EXPECT_EQ(download(-1), partial);
    EXPECT_EQ(files::readFile(partial), content);
    const auto seen = hub.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].range, "bytes=2000-");
}

TEST_F(Downloads, StallWatchdogCancelsAHungBody) {
    hub.queueFault("model.bin", FakeHub::Fault{.stallAfter = 100});
    DownloadConfig config;
    // The body hangs after 100 bytes, fewer than the 1000 required within 0.3 seconds, so the
    // watchdog ends the attempt.
    config.minStallBytes = 1000;
    config.stallWindow = 0.3;
    std::unique_ptr<DownloadError> keep;
    auto* stalled = failure<DownloadError::Stalled>([&] { download(5000, 1, config); }, keep);
    ASSERT_TRUE(stalled);
    EXPECT_EQ(stalled->window, 0.3);
    EXPECT_EQ(files::readFile(partial), content.substr(0, 100));  // kept for the next attempt
    // A transfer that moves enough bytes per window is left alone.
    config.minStallBytes = 1;
    // The queued stall was used up by the first call, so the hub now serves the file normally.
    EXPECT_EQ(download(5000, 1, config), partial);
}

TEST_F(Downloads, OfflineAndCancelledAttemptsMakeNoRequest) {
    HubHTTPClient::setOfflineMode(true);
    std::unique_ptr<DownloadError> keep;
    ASSERT_TRUE(failure<DownloadError::NetworkDisabled>([&] { download(); }, keep));
    // The texts differ by entry point: file downloads read download(...), in-memory fetches
    // fetchFile(...).
    EXPECT_STREQ(keep->what(), "Nimbrel offline mode: download(model.bin) blocked");
    ASSERT_TRUE(failure<DownloadError::NetworkDisabled>(
        [&] { FileDownloader::fetchData(request().url, "vocab", 1, 1.0); }, keep));
    EXPECT_STREQ(keep->what(), "Nimbrel offline mode: fetchFile(vocab) blocked");
    // The mode is set by a static call and stays on until changed. It goes off before the next
    // part, so that the error there comes from the stop token and not from being offline.
    HubHTTPClient::setOfflineMode(false);

    std::stop_source stop;
    // The stop is requested before the call, which tests the check ahead of the first request.
    stop.request_stop();
    try {
        download(5000, 4, {}, std::nullopt, stop.get_token());
        FAIL();
    } catch (...) {
        // The retry policy classifies the exception, so the test does not depend on its concrete
        // type.
        EXPECT_TRUE(RetryPolicy::isCancellation(std::current_exception()));
    }
    // Covers both halves of the test, since neither list was cleared in between.
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(waits.empty());
}

TEST_F(Downloads, SmallFilesInMemoryWithTheSameChecks) {
    hub.add(repo, "main", "vocab.json", FakeHub::text(R"({"0":"<unk>"})"));
    // Unlike the 404 of a file download, a 429 is worth another attempt, so the second request
    // returns the content.
    hub.queueFault("vocab.json", FakeHub::Fault{.status = 429});
    // This call passes no function to record waits, so the base wait is kept tiny.
    EXPECT_EQ(FileDownloader::fetchData(request("vocab.json").url, "vocab", 2, 0.001), R"({"0":"<unk>"})");
    hub.add(repo, "main", "empty.json", FakeHub::text(""));
    std::unique_ptr<DownloadError> keep;
    auto* empty = failure<DownloadError::InvalidArtifact>(
        [&] { FileDownloader::fetchData(request("empty.json").url, "empty", 1, 0.001); }, keep);
    ASSERT_TRUE(empty);
    // An empty body is refused even when the status reports success.
    EXPECT_EQ(empty->reason, "empty file");
    // The status is 200, so only the content type and body show that this is a web page and not
    // the vocabulary.
    hub.queueFault("vocab.json", FakeHub::Fault{.status = 200, .body = "<!doctype html>", .contentType = "text/html"});
    auto* html = failure<DownloadError::InvalidArtifact>(
        [&] { FileDownloader::fetchData(request("vocab.json").url, "vocab", 1, 0.001); }, keep);
    ASSERT_TRUE(html);
    EXPECT_EQ(html->reason, "server returned Content-Type: text/html");
}

TEST_F(Downloads, TheTokenNeverFollowsARedirectToAnotherOrigin) {
    // A second local server listens on its own port, which makes it a different origin.
    orvanta::testing::LocalHttpServer other;
    std::optional<std::string> seenAuthorization;
    other.server().Get("/file", [&](const httplib::Request& req, httplib::Response& res) {
        // Stores the header only if it arrives, so an empty optional at the end means that the
        // token was not sent.
        if (req.has_header("Authorization")) seenAuthorization = req.get_header_value("Authorization");
        res.set_content("mirror bytes", "application/octet-stream");
    });
    other.start();
    hub.queueFault("vocab.json", FakeHub::Fault{.status = 302, .headers = {{"Location", other.url("/file")}}});
    // The hub's own copy is "x", so getting "mirror bytes" proves that the redirect was followed.
    hub.add(repo, "main", "vocab.json", FakeHub::text("x"));
    EXPECT_EQ(FileDownloader::fetchData(request("vocab.json").url, "vocab", 1, 0.001), "mirror bytes");
    // The hub received the token on the first hop, so its absence at the mirror is not due to a
    // request that never carried it.
    EXPECT_EQ(hub.requests().back().authorization, "Bearer tok");
    EXPECT_FALSE(seenAuthorization);
}

}  // namespace

}  // namespace fileDownloaderTests
