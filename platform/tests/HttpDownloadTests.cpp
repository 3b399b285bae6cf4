/*
 * Exercises file downloads of the curl client against a local server that can cut, stall,
 * misanswer or refuse a transfer. Body bytes collect in a partial file next to the destination,
 * and the destination appears only when the download completes. After an interruption the size of
 * the partial file becomes the start of the next Range request, so many tests run or prepare a
 * first attempt, then check both the resulting file and the headers the server recorded.
 * FileServer holds the reference bytes for those comparisons, and its dropAfter and stallAfter
 * must be set before the request they are to affect.
 */
#include <gtest/gtest.h>

#include "platform/tests/support/HttpTestHelpers.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/Files/Files.hpp"
#include "platform/Http/CurlHttpClient.hpp"
#include "platform/tests/support/LocalHttpServer.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace httpDownloadTests {

namespace fs = std::filesystem;
namespace http = orvanta::platform::http;
using namespace std::chrono_literals;
using http::HttpError;
using http::HttpErrorKind;
using orvanta::platform::files::readFile;
using orvanta::testing::LocalHttpServer;
using orvanta::testing::permissionBits;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;

namespace {

// The fixed seed gives the same bytes on every run. Varied content matters: with a constant fill,
// a piece written twice or at the wrong offset could still compare equal.
std::string sourceBytes(std::size_t n) {
    std::mt19937 gen(42);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
    return out;
}

// A file server whose behaviour each test picks; it records what it was asked.
class FileServer {
public:
    // Registers the routes before the server starts. The handlers hold this pointer, so the object
    // has to stay where it was built.
    explicit FileServer(std::size_t size) : data(sourceBytes(size)) {
        auto& s = server.server();
        // Honours Range (the test server slices sized bodies itself).
        s.Get("/file", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            std::optional<std::size_t> drop;
            {
                std::lock_guard lock(mutex);
                // Read and cleared in one step under the lock, so that just one answer is cut
                // short and the retry that follows gets the rest of the file.
                drop = std::exchange(dropAfter, std::nullopt);
            }
            auto stall = stallAfter;
            res.set_header("ETag", "\"v1\"");
            // For a range request, offset is the first byte asked for and length is what remains
            // from there. One call writes the whole slice in a loop, so offset stays fixed while
            // sent counts up from zero.
            res.set_content_provider(data.size(), "application/octet-stream",
                                     [this, drop, stall, sent = std::size_t{0}](size_t offset, size_t length,
                                                                                httplib::DataSink& sink) mutable {
                                         std::size_t limit = length;
                                         // With dropAfter at 100,000 the loop writes six pieces of
                                         // 16,384 bytes and one of 1,696, then ends the body early
                                         // although the headers promised 307,200.
                                         if (drop) limit = std::min(limit, *drop);
                                         while (sent < limit) {
                                             if (stall && sent >= *stall) {
                                                 // Keeps the connection open but silent for longer
                                                 // than the 200 ms stall limit and the one-second
                                                 // bound used by the tests, so neither can be met by
                                                 // the server simply hanging up.
                                                 server.pause(5s);
                                                 return false;
                                             }
                                             std::size_t piece = std::min<std::size_t>(16 * 1024, limit - sent);
                                             // Makes the silence begin on the exact byte even if
                                             // stallAfter is not a multiple of 16 KiB. The check
                                             // above guarantees that the piece is at least one
                                             // byte.
                                             if (stall) piece = std::min(piece, *stall - sent);
                                             if (!sink.write(data.data() + offset + sent, piece)) return false;
                                             sent += piece;
                                         }
                                         return !drop;  // false closes the connection mid-body
                                     });
        });
        // Ignores Range: always the whole file.
        s.Get("/ignores-range", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            // Set explicitly because httplib otherwise picks 206 for a request that carries a
            // Range.
            res.status = 200;
            chunked(res, 0);
        });
        // Answers a range request with the wrong bytes (from 0).
        s.Get("/wrong-start", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            if (req.has_header("Range")) {
                res.status = 206;
                // For a request of bytes=5000- this claims 0-307199/307200. The start does not
                // match what was asked, and that is the sign the client has to notice before it
                // appends anything.
                res.set_header("Content-Range", "bytes 0-" + std::to_string(data.size() - 1) + "/" +
                                                    std::to_string(data.size()));
            } else {
                res.status = 200;
            }
            chunked(res, 0);
        });
        // Every range request is unsatisfiable.
        s.Get("/satisfied", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            if (req.has_header("Range")) {
                res.status = 416;
                // The form with an asterisk carries only the total size, which is what lets a
                // client tell a finished partial file from one that is too long.
                res.set_header("Content-Range", "bytes */" + std::to_string(data.size()));
                return;
            }
            res.status = 200;
            chunked(res, 0);
        });
        s.Get("/missing", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            res.status = 404;
            // Chunked, so that the test server does not cut a range out of it.
            res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                // The offset is zero only until something has been written, so the text goes out
                // once.
                if (offset == 0) sink.write("missing", 7);
                sink.done();
                return true;
            });
        });
        s.Get("/moved", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            res.status = 302;
            res.set_header("Location", "/file");
        });
        server.start();
    }

    // A header that was not sent is stored as an empty string, which is how the tests assert its
    // absence.
    struct Seen {
        std::string path, range, ifRange, acceptEncoding;
    };
    // Returns a copy made under the lock, because the handlers append from server threads.
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex);
        return requests;
    }

    std::string data;
    std::optional<std::size_t> dropAfter;   // next /file answer closes after this many bytes
    std::optional<std::size_t> stallAfter;  // /file answers stall after this many bytes
    LocalHttpServer server;

private:
    void note(const httplib::Request& req) {
        std::lock_guard lock(mutex);
        requests.push_back({req.path, req.get_header_value("Range"), req.get_header_value("If-Range"),
                            req.get_header_value("Accept-Encoding")});
    }
    // Sends data from the given start without a Content-Length, so httplib has no size from which
    // to cut a range. The offset counts bytes already sent: 300 KiB goes out in 19 calls, the last
    // with 12,288 bytes, and the call after that ends the body.
    void chunked(httplib::Response& res, std::size_t from) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [this, from](size_t offset, httplib::DataSink& sink) {
                                             std::size_t at = from + offset;
                                             if (at >= data.size()) {
                                                 sink.done();
                                                 return true;
                                             }
                                             auto piece = std::min<std::size_t>(16 * 1024, data.size() - at);
                                             return sink.write(data.data() + at, piece);
                                         });
    }

    std::mutex mutex;
    std::vector<Seen> requests;
};

// Collects progress callbacks as pairs of bytes done and total, the total being empty when
// unknown. The options point back to this object, so it must outlive the download.
struct Progress {
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
    http::DownloadOptions options() {
        http::DownloadOptions o;
        // A loopback transfer is over in moments; any real interval could swallow the reports the
        // tests count.
        o.progressInterval = 0ms;
        o.progress = [this](std::uint64_t done, std::optional<std::uint64_t> total) { reports.emplace_back(done, total); };
        return o;
    }
    // Equal neighbours pass, and so does a list with fewer than two reports, so callers check
    // separately that there were reports.
    bool monotone() const {
        for (std::size_t i = 1; i < reports.size(); ++i)
            if (reports[i].first < reports[i - 1].first) return false;
        return true;
    }
};

constexpr auto kindOf = orvanta::testing::httpErrorKind;

// 307,200 bytes, more than any cut or stall point used below, so an interrupted transfer has
// something left to fetch.
constexpr std::size_t kSize = 300 * 1024;

class HttpDownload : public ::testing::Test {
protected:
    // Under this mask a plainly created file would end up as 0644. The 0600 checks can therefore
    // pass only if the client restricts the mode itself.
    void SetUp() override { ::umask(022); }
    TempDir dir;
    FileServer files{kSize};
    http::CurlHttpClient client;
    fs::path destination = dir / "model.bin";
    // The name the client uses when no partialPath is given: the destination with .part added.
    // Tests plant files here to imitate an earlier attempt.
    fs::path partial = dir / "model.bin.part";
};

}  // namespace

TEST_F(HttpDownload, FullDownloadIsByteExactAndOwnerOnly) {
    Progress progress;
    auto result = client.download({.url = files.server.url("/file")}, destination, progress.options());
    EXPECT_TRUE(result.completed);
    EXPECT_FALSE(result.resumed);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.bytes, kSize);
    EXPECT_EQ(result.headers.find("etag"), "\"v1\"");
    EXPECT_EQ(result.url, files.server.url("/file"));
    EXPECT_EQ(readFile(destination), files.data);
    EXPECT_EQ(permissionBits(destination), 0600u);
    EXPECT_FALSE(fs::exists(partial));

    ASSERT_GE(progress.reports.size(), 3u);
    EXPECT_TRUE(progress.monotone());
    EXPECT_EQ(progress.reports.back().first, kSize);
    EXPECT_EQ(progress.reports.back().second, kSize);
    // The total is already known in the first report, since /file announces its length.
    EXPECT_EQ(progress.reports.front().second, kSize);

    auto seen = files.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].range, "");
    // A compressed body would make the byte counts and resume offsets disagree with the file, so
    // the client must ask for none.
    EXPECT_EQ(seen[0].acceptEncoding, "identity");
}

// The first attempt fails and leaves exactly 100,000 bytes. The second asks for bytes=100000-,
// receives the other 207,200 and must produce a file identical to the source.
TEST_F(HttpDownload, ResumesByteExactAfterADroppedConnection) {
    files.dropAfter = 100'000;
    EXPECT_EQ(kindOf([&] { client.download({.url = files.server.url("/file")}, destination); }),
              HttpErrorKind::transport);
    EXPECT_FALSE(fs::exists(destination));
    ASSERT_TRUE(fs::exists(partial));
    const auto kept = fs::file_size(partial);
    EXPECT_EQ(kept, 100'000u);
    EXPECT_EQ(readFile(partial), files.data.substr(0, kept));
    EXPECT_EQ(permissionBits(partial), 0600u);

    Progress progress;
    auto options = progress.options();
    // This is the ETag that /file sends. With If-Range, a server whose file has changed answers
    // with the whole new file instead of a tail that would not fit the kept bytes.
    options.ifRange = "\"v1\"";
    auto result = client.download({.url = files.server.url("/file")}, destination, options);
    EXPECT_TRUE(result.completed);
    EXPECT_TRUE(result.resumed);
    EXPECT_EQ(result.status, 206);
    // Counts the complete file, kept bytes included, not just what this call transferred.
    EXPECT_EQ(result.bytes, kSize);
    EXPECT_EQ(readFile(destination), files.data);
    EXPECT_FALSE(fs::exists(partial));

    auto seen = files.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].range, "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(seen[1].ifRange, "\"v1\"");
    ASSERT_FALSE(progress.reports.empty());
    // Progress starts at the kept size rather than zero, so a progress display does not jump back
    // on resume.
    EXPECT_EQ(progress.reports.front().first, kept);
    EXPECT_EQ(progress.reports.front().second, kSize);
    EXPECT_TRUE(progress.monotone());
}

// A 200 answer to a range request holds the file from byte 0, so the 5,000 planted bytes must be
// discarded. Appending would give 312,200 bytes beginning with G.
TEST_F(HttpDownload, AServerIgnoringRangeRestartsTheFile) {
    writeFile(partial, std::string(5000, 'G'));
    ::chmod(partial.c_str(), 0644);
    auto result = client.download({.url = files.server.url("/ignores-range")}, destination);
    EXPECT_TRUE(result.completed);
    EXPECT_FALSE(result.resumed);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(readFile(destination), files.data);
    // The planted partial file was made 0644, so this shows that the mode is tightened on an
    // existing file as well as on a new one.
    EXPECT_EQ(permissionBits(destination), 0600u);
    EXPECT_EQ(files.seen().at(0).range, "bytes=5000-");
}

// The 206 cannot be used because it starts at 0 instead of 5000. The client drops the partial file
// and asks once more without a Range, hence two recorded requests.
TEST_F(HttpDownload, WrongRangeInAPartialAnswerRestartsWithoutRange) {
    writeFile(partial, std::string(5000, 'G'));
    auto result = client.download({.url = files.server.url("/wrong-start")}, destination);
    EXPECT_TRUE(result.completed);
    EXPECT_EQ(readFile(destination), files.data);
    auto seen = files.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].range, "bytes=5000-");
    EXPECT_EQ(seen[1].range, "");
}

// The interruption may have come after the last byte. The partial size equals the total in the 416
// answer, so the download counts as completed without a second request, even though the reported
// status stays 416.
TEST_F(HttpDownload, UnsatisfiableRangeOnACompletePartialFileFinishesIt) {
    writeFile(partial, files.data);
    auto result = client.download({.url = files.server.url("/satisfied")}, destination);
    EXPECT_TRUE(result.completed);
    EXPECT_EQ(result.status, 416);
    EXPECT_EQ(result.bytes, kSize);
    EXPECT_EQ(readFile(destination), files.data);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_EQ(files.seen().size(), 1u);
}

// Here the partial file has 307,205 bytes against a total of 307,200, so it cannot be a prefix of
// the file and is fetched again from the start.
TEST_F(HttpDownload, UnsatisfiableRangeOnAnOversizedPartialFileRestarts) {
    writeFile(partial, files.data + "extra");
    auto result = client.download({.url = files.server.url("/satisfied")}, destination);
    EXPECT_TRUE(result.completed);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(readFile(destination), files.data);
    auto seen = files.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].range, "");
}

// An HTTP error is returned as a result, not thrown. Its body goes to errorBody, and the partial
// file keeps its three bytes, which is also what the byte count reports.
TEST_F(HttpDownload, ErrorStatusNeverReachesTheFile) {
    writeFile(partial, "abc");
    auto result = client.download({.url = files.server.url("/missing")}, destination);
    EXPECT_FALSE(result.completed);
    EXPECT_EQ(result.status, 404);
    EXPECT_EQ(result.errorBody, "missing");
    EXPECT_EQ(result.bytes, 3u);
    EXPECT_EQ(readFile(partial), "abc");
    EXPECT_FALSE(fs::exists(destination));

    fs::remove(partial);
    // Without an earlier attempt the result is the same: none of the 404 text may end up in the
    // partial file.
    result = client.download({.url = files.server.url("/missing")}, destination);
    EXPECT_FALSE(result.completed);
    EXPECT_EQ(readFile(partial), "");
    EXPECT_FALSE(fs::exists(destination));
}

TEST_F(HttpDownload, CancellationKeepsThePartialFileForALaterResume) {
    // The server falls silent at 64 KiB, so the stop requested from the progress callback takes
    // effect at a known size and the kept bytes can be compared exactly.
    files.stallAfter = 64 * 1024;
    std::stop_source source;
    http::DownloadOptions options;
    options.progressInterval = 0ms;
    options.progress = [&](std::uint64_t done, std::optional<std::uint64_t>) {
        if (done >= 64 * 1024) source.request_stop();
    };
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kindOf([&] { client.download({.url = files.server.url("/file")}, destination, options, source.get_token()); }),
              HttpErrorKind::cancelled);
    // Well below the five seconds of server silence, so the cancellation must have interrupted the
    // wait rather than followed it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(fs::exists(destination));
    ASSERT_TRUE(fs::exists(partial));
    EXPECT_EQ(readFile(partial), files.data.substr(0, 64 * 1024));

    // Without this the second attempt would stall as well.
    files.stallAfter.reset();
    auto result = client.download({.url = files.server.url("/file")}, destination);
    EXPECT_TRUE(result.completed);
    EXPECT_TRUE(result.resumed);
    EXPECT_EQ(readFile(destination), files.data);
}

// The time limit applies to silence, and what arrived before it stays on disk, here 32,768 bytes.
TEST_F(HttpDownload, StalledServerKeepsThePartialFile) {
    files.stallAfter = 32 * 1024;
    EXPECT_EQ(kindOf([&] {
                  client.download({.url = files.server.url("/file"), .stallTimeout = 200ms}, destination);
              }),
              HttpErrorKind::stalled);
    EXPECT_EQ(fs::file_size(partial), 32u * 1024);
}

TEST_F(HttpDownload, RedirectsAreFollowed) {
    auto result = client.download({.url = files.server.url("/moved")}, destination);
    EXPECT_TRUE(result.completed);
    // The result names the address that finally served the file, not the one requested.
    EXPECT_EQ(result.url, files.server.url("/file"));
    EXPECT_EQ(readFile(destination), files.data);
}

TEST_F(HttpDownload, OptionsForThePartialFile) {
    auto custom = dir / "incomplete" ;
    fs::create_directory(custom);
    custom /= "model.bin.incomplete";
    writeFile(custom, "junk-that-must-go");
    http::DownloadOptions options;
    options.partialPath = custom;
    // With resume off, the junk already in the partial file must neither produce a Range header
    // nor survive in the result.
    options.resume = false;
    auto result = client.download({.url = files.server.url("/file")}, destination, options);
    EXPECT_TRUE(result.completed);
    EXPECT_EQ(files.seen().at(0).range, "");
    EXPECT_EQ(readFile(destination), files.data);
    EXPECT_FALSE(fs::exists(custom));

    // One path cannot be both the unfinished and the finished file, so this is refused as a bad
    // request.
    options.partialPath = destination;
    EXPECT_EQ(kindOf([&] { client.download({.url = files.server.url("/file")}, destination, options); }),
              HttpErrorKind::invalidRequest);
}

// The cap is one byte below the file size, the tightest case that must fail. An oversized body
// must not show up at the destination.
TEST_F(HttpDownload, SizeCap) {
    EXPECT_EQ(kindOf([&] {
                  client.download({.url = files.server.url("/file"), .maxResponseBytes = kSize - 1}, destination);
              }),
              HttpErrorKind::tooLarge);
    EXPECT_FALSE(fs::exists(destination));
}

// The scheme is checked before any file is opened, so a refused URL leaves not even an empty
// partial file behind.
TEST_F(HttpDownload, OnlyHttpAndHttpsAndNoFileForARefusedUrl) {
    EXPECT_EQ(kindOf([&] { client.download({.url = "ftp://127.0.0.1/model.bin"}, destination); }),
              HttpErrorKind::invalidUrl);
    EXPECT_EQ(kindOf([&] { client.download({.url = "file:///etc/hostname"}, destination); }),
              HttpErrorKind::invalidUrl);
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(destination));
}

// The client does not create missing parent folders; the failure is reported as a file error,
// distinct from a network one.
TEST_F(HttpDownload, MissingFolderIsAFileError) {
    EXPECT_EQ(kindOf([&] { client.download({.url = files.server.url("/file")}, dir / "no" / "such" / "x.bin"); }),
              HttpErrorKind::file);
}

}  // namespace httpDownloadTests
