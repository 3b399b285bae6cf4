/*
 * Exercises CurlHttpClient::stream, which hands the response head and then the body to callbacks
 * while the transfer is still running. Recorder supplies those callbacks and keeps what they
 * receive, so a test can check order, content and arrival times after the call returns or throws.
 * The local server paces its events, letting the tests tell early delivery from buffering and a
 * prompt stop from waiting for the server. Stopping from the handler is a normal return, whereas
 * stalls, cancellation and the size cap end in an HttpError.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/Http/CurlHttpClient.hpp"
#include "platform/tests/support/LocalHttpServer.hpp"

namespace httpStreamTests {

namespace http = orvanta::platform::http;
using namespace std::chrono_literals;
using http::HttpError;
using http::HttpErrorKind;
using orvanta::testing::LocalHttpServer;
using Clock = std::chrono::steady_clock;

namespace {

// Collects everything a stream delivers. The callbacks from handler() capture this object's
// address, so a Recorder has to stay alive and in place until the stream call is over.
struct Recorder {
    int responses = 0;
    int status = 0;
    http::Headers headers;
    std::string body;
    std::vector<Clock::time_point> chunkTimes;
    // Latches to true if body bytes arrive before the response head, and stays true even when the
    // head follows later.
    bool chunkBeforeResponse = false;

    // Builds the callbacks for one stream call. The optional predicate sees the Recorder after
    // each chunk and returns false to stop the transfer; without one, the stream runs to its end.
    http::StreamHandler handler(std::function<bool(const Recorder&)> keepGoing = {}) {
        return {
            .onResponse =
                [this](int s, const http::Headers& h) {
                    ++responses;
                    status = s;
                    headers = h;
                },
            .onChunk =
                [this, keepGoing](std::string_view chunk) {
                    if (responses == 0) chunkBeforeResponse = true;
                    body.append(chunk);
                    chunkTimes.push_back(Clock::now());
                    // The chunk is recorded before the predicate runs, so a condition such as
                    // size() < 2 is true after the first chunk and false after the second, leaving
                    // exactly two recorded.
                    return keepGoing ? keepGoing(*this) : true;
                },
        };
    }
};

class HttpStream : public ::testing::Test {
protected:
    LocalHttpServer server;
    http::CurlHttpClient client;
};

}  // namespace

TEST_F(HttpStream, EventsReachTheHandlerAsTheyArrive) {
    const std::vector<std::string> events = {
        "event: message_start\ndata: {\"type\":\"message_start\"}\n\n",
        "data: {\"delta\":\"Bon\"}\n\n",
        "data: {\"delta\":\"jour\"}\n\n",
        "event: message_stop\ndata: {}\n\n",
    };
    // Paced widely enough that a client thread held up for a while on a busy
    // machine still gets the first event well before the last.
    server.addEventStream("/sse", events, 400ms);
    server.start();

    Recorder rec;
    auto start = Clock::now();
    auto response = client.stream({.method = "POST", .url = server.url("/sse"), .body = "{}"}, rec.handler());
    auto end = Clock::now();

    EXPECT_EQ(response.status, 200);
    // A stream's bytes go to the handler only, and the returned response keeps its body empty.
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(rec.responses, 1);
    EXPECT_FALSE(rec.chunkBeforeResponse);
    EXPECT_EQ(rec.status, 200);
    EXPECT_EQ(rec.headers.find("content-type"), "text/event-stream");
    std::string all;
    for (const auto& e : events) all += e;
    EXPECT_EQ(rec.body, all);
    // Only two chunks are required for four events, since the transport may merge or split them.
    // The joined body is the exact check; two arrival times suffice to show gradual delivery.
    ASSERT_GE(rec.chunkTimes.size(), 2u);
    // The first event was in hand long before the last one was sent.
    EXPECT_LT(rec.chunkTimes.front() - start, end - start - 200ms);
}

// Twenty events 100 ms apart would last about 2 s. Returning false after the second chunk must end
// the call within 1 s, and as a normal return with status 200 rather than an error.
TEST_F(HttpStream, HandlerStopsTheTransferAndTheCallReturnsNormally) {
    std::vector<std::string> events(20, "data: tick\n\n");
    server.addEventStream("/ticks", events, 100ms);
    server.start();

    Recorder rec;
    auto start = Clock::now();
    auto response = client.stream({.url = server.url("/ticks")},
                                  rec.handler([](const Recorder& r) { return r.chunkTimes.size() < 2; }));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(rec.chunkTimes.size(), 2u);
    EXPECT_LT(Clock::now() - start, 1s);
}

// A 429 does not throw: the status and headers reach onResponse, and the error body goes through
// onChunk like any other, so a caller must check the status before parsing chunks as events.
TEST_F(HttpStream, ErrorStatusBodiesAreStreamedToo) {
    server.server().Post("/v1/messages", [](const httplib::Request&, httplib::Response& res) {
        res.status = 429;
        res.set_header("Retry-After", "7");
        res.set_content(R"({"type":"error","error":{"type":"rate_limit_error"}})", "application/json");
    });
    server.start();

    Recorder rec;
    auto response = client.stream({.method = "POST", .url = server.url("/v1/messages"), .body = "{}"}, rec.handler());
    EXPECT_EQ(response.status, 429);
    EXPECT_EQ(rec.status, 429);
    EXPECT_EQ(rec.headers.find("retry-after"), "7");
    EXPECT_EQ(rec.body, R"({"type":"error","error":{"type":"rate_limit_error"}})");
}

TEST_F(HttpStream, NewlineDelimitedJsonWithARequestBody) {
    std::string received;
    server.server().Post("/api/chat", [&](const httplib::Request& req, httplib::Response& res) {
        received = req.body;
        // The counter lives in the mutable lambda and persists between calls. Calls with n = 0, 1
        // and 2 each write one line, and the fourth ends the body.
        res.set_chunked_content_provider("application/x-ndjson", [&, n = 0](size_t, httplib::DataSink& sink) mutable {
            if (n == 3) {
                sink.done();
                return true;
            }
            std::string line = "{\"n\":" + std::to_string(n++) + "}\n";
            server.pause(20ms);
            return sink.write(line.data(), line.size());
        });
    });
    server.start();

    Recorder rec;
    http::Request request{.method = "POST", .url = server.url("/api/chat"), .body = R"({"model":"m","stream":true})"};
    request.headers.add("Content-Type", "application/json");
    client.stream(request, rec.handler());
    EXPECT_EQ(received, R"({"model":"m","stream":true})");
    EXPECT_EQ(rec.body, "{\"n\":0}\n{\"n\":1}\n{\"n\":2}\n");
}

// The first event is due only after 3 s, and the stop comes at 150 ms. The client is then waiting
// with the head received and no data, so cancellation has to interrupt an idle connection; the
// 1500 ms bound falls before that event.
TEST_F(HttpStream, CancellationWhileTheServerStallsBetweenEvents) {
    std::vector<std::string> events = {"data: one\n\n", "data: two\n\n"};
    server.addEventStream("/slow", events, 3s);
    server.start();

    std::stop_source source;
    Clock::time_point stoppedAt;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(150ms);
        stoppedAt = Clock::now();
        source.request_stop();
    });
    Recorder rec;
    try {
        client.stream({.url = server.url("/slow")}, rec.handler(), source.get_token());
        FAIL() << "no error";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::cancelled);
    }
    EXPECT_LT(Clock::now() - stoppedAt, 1500ms) << "cut short, not waiting for the next event";
    EXPECT_EQ(rec.responses, 1);  // the head had arrived; no event had
    EXPECT_TRUE(rec.body.empty());
}

// The server stays quiet for 2 s before its first event, ten times the 200 ms stall limit. Ending
// within 1 s shows that the watchdog fired and that silence right after the head counts as a
// stall.
TEST_F(HttpStream, StallWatchdogOnAStream) {
    server.addEventStream("/quiet", {"data: one\n\n", "data: two\n\n"}, 2s);
    server.start();
    Recorder rec;
    auto start = Clock::now();
    try {
        client.stream({.url = server.url("/quiet"), .stallTimeout = 200ms}, rec.handler());
        FAIL() << "no error";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::stalled);
    }
    EXPECT_LT(Clock::now() - start, 1s);
}

// An exception from either callback must reach the caller with its own type, not wrapped in an
// HttpError. Each handler here sets just one callback, so the other may be left out. The last
// request reuses the same client to show that an aborted transfer leaves it working.
TEST_F(HttpStream, HandlerExceptionsPropagate) {
    server.addEventStream("/e", {"data: a\n\n", "data: b\n\n"}, 0ms);
    server.start();
    http::StreamHandler throwing{.onChunk = [](std::string_view) -> bool { throw std::runtime_error("parse failure"); }};
    EXPECT_THROW(client.stream({.url = server.url("/e")}, throwing), std::runtime_error);
    http::StreamHandler throwingHead{.onResponse = [](int, const http::Headers&) { throw std::logic_error("head"); }};
    EXPECT_THROW(client.stream({.url = server.url("/e")}, throwingHead), std::logic_error);
    // The client is still usable afterwards.
    Recorder rec;
    client.stream({.url = server.url("/e")}, rec.handler());
    EXPECT_EQ(rec.body, "data: a\n\ndata: b\n\n");
}

// The server sends ten events of 100 bytes, 1000 in total, against a cap of 450. Bytes beyond the
// cap must not reach the handler, but how many arrive before the error depends on chunking, hence
// an upper bound and not an exact size. Without a cap, all 1000 arrive.
TEST_F(HttpStream, SizeCapAppliesWhenSet) {
    std::vector<std::string> events(10, std::string(100, 'e'));
    server.addEventStream("/big", events, 0ms);
    server.start();
    Recorder rec;
    try {
        client.stream({.url = server.url("/big"), .maxResponseBytes = 450}, rec.handler());
        FAIL() << "no error";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::tooLarge);
    }
    EXPECT_LE(rec.body.size(), 450u);
    Recorder whole;
    client.stream({.url = server.url("/big")}, whole.handler());
    EXPECT_EQ(whole.body.size(), 1000u);
}

// Unlike send, which offers gzip, a stream requests "identity", because a compressor may hold back
// small events until it has more data to pack.
TEST_F(HttpStream, StreamsAskForUncompressedBytes) {
    std::string acceptEncoding;
    server.server().Get("/ae", [&](const httplib::Request& req, httplib::Response& res) {
        acceptEncoding = req.get_header_value("Accept-Encoding");
        res.set_content("ok", "text/plain");
    });
    server.start();
    Recorder rec;
    client.stream({.url = server.url("/ae")}, rec.handler());
    EXPECT_EQ(acceptEncoding, "identity");
    EXPECT_EQ(rec.body, "ok");
}

}  // namespace httpStreamTests
