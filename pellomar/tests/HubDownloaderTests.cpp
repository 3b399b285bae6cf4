/*
 * Checks the broadcaster that hands states to its subscribers, and the downloader that reports a
 * transfer through such streams. The fixture tests prepare the incomplete file and call run(),
 * which starts a transfer and drains its states. They then compare the last state, the files on
 * disk and the requests the fake hub recorded. The incomplete file has to be set up first, because
 * its length decides which range is requested and a missing one fails the transfer before any
 * request. The cancel test uses a server of its own, since it needs a body that stalls midway.
 */
#include <gtest/gtest.h>

#include <variant>

#include "pellomar/Hub/Broadcaster.hpp"
#include "pellomar/Hub/Downloader.hpp"
#include "pellomar/Hub/HubClientError.hpp"
#include "pellomar/tests/HubTestSupport.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Http/HttpError.hpp"

namespace hubDownloaderTests {

namespace {

namespace fs = std::filesystem;
namespace http = orvanta::platform::http;
using pellomar::hub::Broadcaster;
using pellomar::hub::Downloader;
using pellomar::hub::EnvironmentError;
using pellomar::testing::FakeHub;
using pellomar::testing::follow;
using orvanta::testing::LocalHttpServer;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;
using State = Downloader::DownloadState;

// ---- Broadcaster -----------------------------------------------------------

Broadcaster<int> counter() {
    // The tests that use this counter broadcast only positive numbers, so a -1 can only be the
    // initial state.
    return Broadcaster<int>([]() -> std::optional<int> { return -1; });
}

TEST(HubBroadcaster, ReplaysTheLatestValueOrTheInitialOne) {
    auto b = counter();
    auto early = b.subscribe();
    EXPECT_EQ(early.tryNext(), -1);  // nothing broadcast yet: the initial state

    // early reads nothing between these two broadcasts. Its later reads of 4, 8 and 9 show that
    // each subscription queues its values, while one that joins late is given just the newest.
    b.broadcast(4);
    b.broadcast(8);
    auto late = b.subscribe();
    EXPECT_EQ(late.tryNext(), 8);  // only the latest, once
    EXPECT_FALSE(late.tryNext());
    b.broadcast(9);
    EXPECT_EQ(late.tryNext(), 9);
    EXPECT_EQ(early.tryNext(), 4);
    EXPECT_EQ(early.tryNext(), 8);
    EXPECT_EQ(early.tryNext(), 9);
}

TEST(HubBroadcaster, SubscriptionsAreIndependentAndEndWithTheirReader) {
    auto b = counter();
    // Held by pointer so that this one subscription can be destroyed while the broadcaster and the
    // other subscription live on.
    auto one = std::make_unique<pellomar::hub::BroadcastStream<int>>(b.subscribe());
    auto two = b.subscribe();
    EXPECT_EQ(b.subscriberCount(), 2u);
    one.reset();
    EXPECT_EQ(b.subscriberCount(), 1u);
    b.broadcast(1);
    EXPECT_EQ(two.tryNext(), -1);
    EXPECT_EQ(two.tryNext(), 1);
}

TEST(HubBroadcaster, StreamsEndWhenTheBroadcasterGoes) {
    // Without an initial state a new subscription starts out empty, so the first value read below
    // is the broadcast 3.
    auto b = std::make_unique<Broadcaster<int>>([]() -> std::optional<int> { return std::nullopt; });
    auto stream = b->subscribe();
    b->broadcast(3);
    // The 3 is still unread here: values already queued are delivered before the stream ends.
    b.reset();
    EXPECT_EQ(stream.next(), 3);
    EXPECT_FALSE(stream.next());  // ends instead of waiting for ever
}

// ---- Downloader ------------------------------------------------------------

std::vector<double> progressOf(const std::vector<State>& states) {
    std::vector<double> out;
    for (const auto& s : states)
        if (auto* d = std::get_if<Downloader::Downloading>(&s)) out.push_back(d->progress);
    return out;
}

// Gives the final error only if the last state is Failed and its exception is an E. An empty list,
// a success and an exception of another type all give nullopt, so one ASSERT_TRUE on the result
// rules out all three. An exception_ptr reveals its type only when rethrown, hence the try block.
template <class E>
std::optional<E> failure(const std::vector<State>& states) {
    if (states.empty()) return std::nullopt;
    auto* failed = std::get_if<Downloader::Failed>(&states.back());
    if (!failed) return std::nullopt;
    try {
        std::rethrow_exception(failed->error);
    } catch (const E& e) {
        // Returned as a copy, so the result does not depend on the list of states staying alive.
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

class HubDownloader : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so content is already filled when it is put
    // on the hub. A test that changes content later has to put it again.
    HubDownloader() { hub.put("models/o/n", "model.bin", content); }

    std::string url() const { return hub.endpoint() + "/o/n/resolve/main/model.bin"; }
    // Two folders below the temporary directory. Tests that do not write an old file here leave it
    // to the transfer to create them.
    fs::path destination() const { return dir / "repo" / "sub" / "model.bin"; }
    fs::path incomplete() const { return dir / "model.bin.incomplete"; }

    // Runs one transfer to its end, with five retries. The expected size defaults to the true size
    // of content; tests pass another one to make the hub's answer too short or too long.
    std::vector<State> run(std::int64_t chunk, std::optional<std::string> token = std::nullopt,
                           std::optional<std::int64_t> expected = std::nullopt,
                           std::optional<std::string> sha = std::nullopt) {
        Downloader downloader(destination(), incomplete(), false, chunk);
        auto states = downloader.startDownload(url(), token, expected.value_or(std::int64_t(content.size())), 10, 5,
                                               std::move(sha));
        return follow(states);
    }

    std::string content = pellomar::testing::randomBytes(2500);
    FakeHub hub;
    TempDir dir;
};

TEST_F(HubDownloader, FreshTransferReportsOncePerBlockAndMovesTheFileIntoPlace) {
    writeFile(incomplete(), "");
    writeFile(destination(), "old version");  // replaced
    auto states = run(1000, "tok");
    ASSERT_TRUE(std::holds_alternative<Downloader::Completed>(states.back()));
    EXPECT_EQ(std::get<Downloader::Completed>(states.back()).destination, destination());
    // The opening report is 0, then each full block adds one: 1000/2500 = 0.4 and 2000/2500 = 0.8.
    EXPECT_EQ(progressOf(states), (std::vector<double>{0.0, 0.4, 0.8}));  // the last 500 bytes: no report
    EXPECT_EQ(orvanta::platform::files::readFile(destination()), content);
    EXPECT_FALSE(fs::exists(incomplete()));
    auto seen = hub.seen();
    ASSERT_EQ(seen.size(), 1u);
    // An empty partial file leads to a plain request with no range, not to one that starts at byte
    // 0.
    EXPECT_EQ(seen[0].range, "");
    EXPECT_EQ(seen[0].authorization, "Bearer tok");
}

TEST_F(HubDownloader, ResumesFromTheIncompleteFile) {
    writeFile(incomplete(), content.substr(0, 1000));
    auto states = run(Downloader::defaultChunkSize, "");
    ASSERT_TRUE(std::holds_alternative<Downloader::Completed>(states.back()));
    EXPECT_EQ(progressOf(states).front(), 0.4);  // 1000 of 2500 already there
    EXPECT_EQ(orvanta::platform::files::readFile(destination()), content);
    EXPECT_EQ(hub.seen().at(0).range, "bytes=1000-");
    // An empty token counts as none: no authorization header with a bare "Bearer" is sent.
    EXPECT_EQ(hub.seen().at(0).authorization, "");
}

TEST_F(HubDownloader, AWholeFileAnswerToARangeRestartsTheFile) {
    writeFile(incomplete(), content.substr(0, 1000));
    // The hub now answers the request for bytes 1000 onwards with all 2500. Appending them to what
    // is on disk would give 3500 bytes.
    hub.ignoreRange = true;
    auto states = run(1000);
    ASSERT_TRUE(std::holds_alternative<Downloader::Completed>(states.back()));
    EXPECT_EQ(orvanta::platform::files::readFile(destination()), content);  // not 1000 bytes too many
}

TEST_F(HubDownloader, ADroppedConnectionIsResumedWhereTheWrittenBytesEnd) {
    writeFile(incomplete(), "");
    hub.dropNextGetAfter = 1500;  // two 600-byte blocks written, 300 bytes buffered and lost
    auto states = run(600);
    ASSERT_TRUE(std::holds_alternative<Downloader::Completed>(states.back()));
    EXPECT_EQ(orvanta::platform::files::readFile(destination()), content);
    auto seen = hub.seen();
    ASSERT_EQ(seen.size(), 2u);
    // The retry starts from what is in the file, not from what was received. Asking for byte 1500
    // would leave a gap of 300 bytes.
    EXPECT_EQ(seen[1].range, "bytes=1200-");
}

TEST_F(HubDownloader, FailuresEndInAFailedStateAndKeepThePartialFile) {
    writeFile(incomplete(), "");
    {
        hub.statusForPath["/o/n/resolve/main/model.bin"] = 404;
        auto states = run(1000);
        auto error = failure<Downloader::DownloadError>(states);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Downloader::DownloadError::Kind::unexpectedError);
        // Five retries were granted, so a single request shows that a 404 is treated as final.
        EXPECT_EQ(hub.seen().size(), 1u);  // no retry
        hub.statusForPath.clear();
    }
    {
        // The body ends normally but short of the expected size: nothing is moved.
        auto states = run(1000, std::nullopt, std::int64_t(content.size() + 10));
        // 2510 bytes were expected and 2500 came. The partial file keeps all of them, but it is
        // not taken for a finished download.
        ASSERT_TRUE(failure<Downloader::DownloadError>(states));
        EXPECT_FALSE(fs::exists(destination()));
        EXPECT_EQ(orvanta::platform::files::readFile(incomplete()), content);
    }
}

TEST_F(HubDownloader, AFileWhoseDigestDiffersIsRefusedAndItsPartialFileRemoved) {
    writeFile(incomplete(), "");
    // Well formed as a SHA-256 digest, but not the digest of the content, so the comparison itself
    // has to fail.
    auto states = run(1000, std::nullopt, std::nullopt, std::string(64, 'a'));
    auto error = failure<EnvironmentError>(states);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorDescription(), "File integrity check failed: Hash mismatch for model.bin");
    EXPECT_FALSE(fs::exists(destination()));
    // Unlike a transfer that fell short, this one leaves nothing to resume: a later run would only
    // build on bytes known to be wrong.
    EXPECT_FALSE(fs::exists(incomplete()));

    // The refused run removed the partial file, and a transfer without one fails before its first
    // request.
    writeFile(incomplete(), "");
    states = run(1000, std::nullopt, std::nullopt, pellomar::testing::sha256Hex(content));
    EXPECT_TRUE(std::holds_alternative<Downloader::Completed>(states.back()));
}

// A server that sends more than the file's listed size is stopped there,
// whether its answer announced the excess or the body just kept coming, and
// what came is not kept for a resume.
TEST_F(HubDownloader, BytesPastTheExpectedSizeAreNeverWritten) {
    content = pellomar::testing::randomBytes(2'000'000);
    hub.put("models/o/n", "model.bin", content);
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "announced" : "chunked");
        hub.ignoreRange = !announced;  // the whole file, of unannounced length
        writeFile(incomplete(), "");
        auto states = run(400, std::nullopt, std::int64_t(1000));
        auto error = failure<EnvironmentError>(states);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->is<EnvironmentError::FileIntegrityError>());
        // The full size is known in advance only when the answer announces it. Otherwise the count
        // in the message depends on how much had arrived, so only its start is compared.
        if (announced)
            EXPECT_EQ(error->message(), "model.bin is larger than its listed size (2000000 bytes or more, listed 1000)");
        else
            EXPECT_TRUE(error->message().starts_with("model.bin is larger than its listed size (")) << error->message();
        // Blocks of 400 bytes end at 400, 800 and 1200. A report for the third would be 1.2 of the
        // listed 1000 bytes.
        for (double progress : progressOf(states)) EXPECT_LE(progress, 1.0);
        EXPECT_FALSE(fs::exists(incomplete()));
        EXPECT_FALSE(fs::exists(destination()));
    }
}

TEST_F(HubDownloader, PartialFilesThatCannotBeResumedAreHandled) {
    // Missing: the transfer fails before any request.
    auto states = run(1000);
    ASSERT_TRUE(failure<orvanta::platform::files::FileError>(states));
    EXPECT_TRUE(hub.seen().empty());
    // A missing file has size 0 rather than raising an error, so this call cannot tell it from an
    // empty one.
    EXPECT_EQ(Downloader::incompleteFileSize(incomplete()), 0);

    // Longer than the file: started over.
    writeFile(incomplete(), content + "trailing junk");
    // The partial file has 2513 bytes for a 2500-byte file. Its first 2500 are right, yet the
    // length alone rules out resuming.
    states = run(1000);
    ASSERT_TRUE(std::holds_alternative<Downloader::Completed>(states.back()));
    EXPECT_EQ(orvanta::platform::files::readFile(destination()), content);

    // Already whole (a crash before the move): the unsatisfiable range completes it.
    writeFile(incomplete(), content);
    // The previous step left a finished file here. With it gone, the content read below can only
    // come from this run.
    fs::remove(destination());
    states = run(1000);
    ASSERT_TRUE(std::holds_alternative<Downloader::Completed>(states.back()));
    EXPECT_EQ(orvanta::platform::files::readFile(destination()), content);
}

TEST(HubDownloaderCancel, CancelEndsTheTransferForEverySubscriber) {
    pellomar::testing::fakeNetwork();
    LocalHttpServer server;
    server.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(100000, "application/octet-stream",
                                 [&](size_t, size_t, httplib::DataSink& sink) {
                                     // Sends 1000 of the 100000 announced bytes, enough for
                                     // several blocks of 100, and then stalls so that the cancel
                                     // arrives in mid-transfer.
                                     sink.write(std::string(1000, 'x').data(), 1000);
                                     server.pause(std::chrono::seconds(30));
                                     // Returning false makes httplib abandon the response, so the
                                     // announced length is never delivered.
                                     return false;
                                 });
    });
    server.start();
    TempDir dir;
    writeFile(dir / "f.incomplete", "");
    Downloader downloader(dir / "f", dir / "f.incomplete", false, 100);
    auto first = downloader.startDownload(server.url("/slow"), std::nullopt, 100000, 30, 5);
    auto second = downloader.subscribe();
    // Wait until bytes are being written, then cancel.
    while (auto s = first.next()) {
        // Progress above 0 means at least one block of 100 bytes has been written, which the size
        // check at the end relies on.
        auto* d = std::get_if<Downloader::Downloading>(&*s);
        if (d && d->progress > 0) break;
    }
    downloader.cancel();
    // first carries on where the loop above stopped, while second has not been read at all. Both
    // must still reach the same final state.
    for (auto* stream : {&first, &second}) {
        auto states = follow(*stream);
        auto error = failure<http::HttpError>(states);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), http::HttpErrorKind::cancelled);
    }
    EXPECT_FALSE(fs::exists(dir / "f"));
    // Cancelling keeps the partial file, so a later transfer can resume from it.
    EXPECT_GE(Downloader::incompleteFileSize(dir / "f.incomplete"), 100);
}

}  // namespace

}  // namespace hubDownloaderTests
