/*
 * Runs CurlHttpClient::send against real local HTTP servers and checks what goes over the wire and
 * what comes back. A typical test registers its routes, starts the server, sends a request, then
 * compares the returned response with values the route handler captured. HTTP error statuses come
 * back as ordinary responses, while transport failures, refused requests, exceeded limits and
 * cancellation surface as an HttpError whose kind is checked. Timing tests pair a short client
 * limit with a much longer server pause and assert a bound between the two, so the elapsed time
 * shows which side ended the call.
 */
#include <gtest/gtest.h>

#include "platform/tests/support/HttpTestHelpers.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/Http/CurlHttpClient.hpp"
#include "platform/Http/HttpClient.hpp"
#include "platform/tests/support/LocalHttpServer.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace httpSendTests {

namespace http = orvanta::platform::http;
using namespace std::chrono_literals;
using http::HttpError;
using http::HttpErrorKind;
using orvanta::testing::LocalHttpServer;
using Clock = std::chrono::steady_clock;

namespace {

// Takes a callable rather than a result, so the throwing send runs inside the helper and its error
// kind can be compared in a single EXPECT_EQ.
constexpr auto kindOf = orvanta::testing::httpErrorKind;

// Bitwise CRC-32, one byte at a time with no lookup table. It supplies the checksum that
// gzipStored puts after the data, which a gzip decoder compares with the bytes it has unpacked.
std::uint32_t crc32(std::string_view data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        // Subtracting the low bit from zero gives a mask of all ones when the bit is 1 and all
        // zeros when it is 0, so the polynomial is XORed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A gzip member holding `data` in one stored (uncompressed) deflate block.
std::string gzipStored(std::string_view data) {
    // The length is passed explicitly because the header contains zero bytes; built from the
    // pointer alone, the string would stop at the first of them.
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    // The block length has 16 bits, so data must stay at or below 65535 bytes. A larger size would
    // wrap here and no longer match the bytes appended.
    const auto n = static_cast<std::uint16_t>(data.size());
    out += '\x01';
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    // A stored block carries its length and then the one's complement of it, both low byte first.
    // For 28 bytes of data that is 1C 00 followed by E3 FF.
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out += data;
    // Appends a 32-bit value low byte first, whatever the host's byte order. The trailer needs the
    // checksum first and the uncompressed size second.
    auto le32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    le32(crc32(data));
    le32(static_cast<std::uint32_t>(data.size()));
    return out;
}

// GoogleTest builds a new fixture object for each test, so routes, connections and client state
// don't carry over from one test to the next. The server is not started here: each test adds its
// routes first and then calls start().
class HttpSend : public ::testing::Test {
protected:
    LocalHttpServer server;
    http::CurlHttpClient client;  // declared after the server: goes first
};

}  // namespace

TEST_F(HttpSend, GetRoundTripsHeadersQueryAndResponseHeaders) {
    server.server().Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("X-Mixed-Case", "Value One");
        res.set_header("Set-Cookie", "a=1");
        res.set_content(req.get_header_value("X-Test") + "|" + req.get_param_value("q") + "|" +
                            req.get_header_value("User-Agent") + "|" + req.method,
                        "text/plain");
    });
    server.start();

    // The query holds the percent-encoded UTF-8 bytes of "é". The server decodes them, so the
    // echoed body contains "café", while response.url must still show the encoded form that was
    // sent.
    http::Request request{.url = server.url("/echo?q=caf%C3%A9")};
    request.headers.add("X-Test", "hello");
    auto response = client.send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.ok());
    EXPECT_EQ(response.body, "hello|café|" + http::defaultUserAgent() + "|GET");
    EXPECT_EQ(response.url, server.url("/echo?q=caf%C3%A9"));
    EXPECT_EQ(response.headers.find("x-mixed-case"), "Value One");
    EXPECT_EQ(response.headers.find("content-type"), "text/plain");
    // The lookups above succeed in lower case, so they can't tell how the name was stored.
    // Comparing the raw field names shows that the server's spelling survives.
    bool keptSpelling = false;
    for (const auto& f : response.headers) keptSpelling |= f.name == "X-Mixed-Case";
    EXPECT_TRUE(keptSpelling);
    EXPECT_TRUE(http::defaultUserAgent().starts_with("Orvanta/"));
}

TEST_F(HttpSend, PostSendsExactBodyAndOnlyTheGivenHeaders) {
    std::string seenBody, seenType, seenExpect;
    // Starts as true so that the EXPECT_FALSE below fails if the handler never ran, instead of
    // passing on an untouched default.
    bool sawType = true;
    server.server().Post("/post", [&](const httplib::Request& req, httplib::Response& res) {
        seenBody = req.body;
        sawType = req.has_header("Content-Type");
        seenType = req.get_header_value("Content-Type");
        seenExpect = req.get_header_value("Expect");
        res.status = 201;
        res.set_content("created", "text/plain");
    });
    server.start();

    // The explicit length of 5 keeps the embedded zero byte, and the CR and LF after it would
    // expose any text conversion. With the padding the body is 5 + 204800 = 204805 bytes.
    std::string binary("a\0b\r\n", 5);
    binary += std::string(200 * 1024, 'z');  // large enough for curl to consider Expect: 100-continue
    auto response = client.send({.method = "POST", .url = server.url("/post"), .body = binary});
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "created");
    EXPECT_EQ(seenBody, binary);
    EXPECT_FALSE(sawType) << "a default form content type was added";
    EXPECT_TRUE(seenExpect.empty());

    http::Request json{.method = "POST", .url = server.url("/post"), .body = R"({"a":1})"};
    json.headers.add("Content-Type", "application/json");
    EXPECT_EQ(client.send(json).status, 201);
    EXPECT_EQ(seenType, "application/json");
    EXPECT_EQ(seenBody, R"({"a":1})");

    // seenBody still holds the JSON of the previous request, so the next check passes only if this
    // request, sent without a body, reached the handler and overwrote it.
    EXPECT_EQ(client.send({.method = "POST", .url = server.url("/post")}).status, 201);
    EXPECT_EQ(seenBody, "");
}

TEST_F(HttpSend, OtherMethods) {
    // Builds a handler that answers with its tag and the request body, so one path serves three
    // methods and the reply shows which route matched. The tag is captured as a pointer, which is
    // fine for the string literals passed here because they live for the whole program.
    auto record = [](const char* tag) {
        return [tag](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(tag) + ":" + req.body, "text/plain");
        };
    };
    server.server().Put("/r", record("PUT"));
    server.server().Patch("/r", record("PATCH"));
    server.server().Delete("/r", record("DELETE"));
    server.server().Get("/r", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Repo-Commit", "abc");
        res.set_content("0123456789", "text/plain");
    });
    server.start();

    EXPECT_EQ(client.send({.method = "PUT", .url = server.url("/r"), .body = "p"}).body, "PUT:p");
    EXPECT_EQ(client.send({.method = "PATCH", .url = server.url("/r"), .body = "q"}).body, "PATCH:q");
    EXPECT_EQ(client.send({.method = "DELETE", .url = server.url("/r")}).body, "DELETE:");
    // The server answers HEAD through the GET route. The headers therefore describe the
    // ten-character body, Content-Length 10 included, although no body is transferred.
    auto head = client.send({.method = "HEAD", .url = server.url("/r")});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.headers.find("X-Repo-Commit"), "abc");
    EXPECT_EQ(head.headers.find("Content-Length"), "10");
}

// A 4xx or 5xx status is a completed exchange: send returns normally, and the caller must look at
// status or ok(). The error body has to survive, since it often carries the explanation.
TEST_F(HttpSend, ErrorStatusesComeBackWithTheirBody) {
    server.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("no such thing", "text/plain");
    });
    server.server().Get("/broken", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content(R"({"error":"boom"})", "application/json");
    });
    server.start();

    auto missing = client.send({.url = server.url("/missing")});
    EXPECT_EQ(missing.status, 404);
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.body, "no such thing");
    auto broken = client.send({.url = server.url("/broken")});
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(broken.body, R"({"error":"boom"})");
}

// Obtains a port with no listener by starting a server, keeping its URL and destroying it before
// the request. The error's detail must be filled in and also appear within what(), so that logging
// what() alone loses nothing.
TEST(HttpSendErrors, RefusedConnectionIsAConnectError) {
    std::string url;
    {
        LocalHttpServer closed;
        closed.start();
        url = closed.url("/x");
    }  // the port is free again and nothing listens there
    http::CurlHttpClient client;
    try {
        client.send({.url = url});
        // FAIL returns from the test at once, so a send that unexpectedly succeeds is reported and
        // can't slip past the catch block as a pass.
        FAIL() << "no error";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::connect);
        EXPECT_FALSE(e.detail().empty());
        EXPECT_NE(std::string(e.what()).find(e.detail()), std::string::npos);
    }
}

TEST_F(HttpSend, TotalTimeout) {
    server.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        server.pause(5s);
        res.set_content("late", "text/plain");
    });
    server.start();
    auto start = Clock::now();
    // The limit is 200 ms and the handler pauses for 5 s. The 3 s bound below leaves room for a
    // loaded machine yet stays clear of the server's own answer.
    EXPECT_EQ(kindOf([&] { client.send({.url = server.url("/slow"), .timeout = 200ms}); }), HttpErrorKind::timeout);
    EXPECT_LT(Clock::now() - start, 3s) << "ended by the timeout, not by the server's answer";
}

TEST_F(HttpSend, StallTimeoutAbortsASilentTransferButNotASlowSteadyOne) {
    server.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
        // The server calls this provider repeatedly, and the mutable captured flag remembers the
        // earlier call. The first call sends five bytes, so the transfer is under way when the
        // silence begins; the second pauses and then breaks off the response by returning false.
        res.set_chunked_content_provider("text/plain", [&, sent = false](size_t, httplib::DataSink& sink) mutable {
            if (!sent) {
                sent = true;
                return sink.write("first", 5);
            }
            server.pause(5s);
            return false;
        });
    });
    server.server().Get("/steady", [&](const httplib::Request&, httplib::Response& res) {
        // Sends eight single bytes about 60 ms apart. That is some 480 ms in all, longer than the
        // 250 ms stall limit, but each gap is well below it, so success shows that the limit
        // applies to silence and not to total duration.
        res.set_chunked_content_provider("text/plain", [&, n = 0](size_t, httplib::DataSink& sink) mutable {
            if (n == 8) {
                sink.done();
                return true;
            }
            ++n;
            server.pause(60ms);
            return sink.write("x", 1);
        });
    });
    server.start();

    auto start = Clock::now();
    EXPECT_EQ(kindOf([&] { client.send({.url = server.url("/stall"), .stallTimeout = 250ms}); }),
              HttpErrorKind::stalled);
    EXPECT_LT(Clock::now() - start, 3s) << "ended by the stall, not by the server";

    // (Without compression: the test server's compressor would hold the bytes back.)
    auto steady = client.send({.url = server.url("/steady"), .stallTimeout = 250ms, .acceptCompressed = false});
    EXPECT_EQ(steady.body, "xxxxxxxx");
}

// The cap is inclusive: 1000 bytes fail under a cap of 999 and pass under 1000. The chunked route
// announces no length up front, so there the client has to count what arrives; with a cap of 550,
// five chunks make 500 and the sixth crosses the limit. A cap of 0 means none.
TEST_F(HttpSend, SizeCap) {
    server.server().Get("/sized", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(1000, 'a'), "text/plain");
    });
    server.server().Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [n = 0](size_t, httplib::DataSink& sink) mutable {
            // The counter is compared before it is incremented, so calls 0 to 9 each write 100
            // bytes and the eleventh call ends the body at 1000.
            if (n++ == 10) {
                sink.done();
                return true;
            }
            return sink.write(std::string(100, 'b').data(), 100);
        });
    });
    server.start();

    EXPECT_EQ(kindOf([&] { client.send({.url = server.url("/sized"), .maxResponseBytes = 999}); }),
              HttpErrorKind::tooLarge);
    EXPECT_EQ(client.send({.url = server.url("/sized"), .maxResponseBytes = 1000}).body.size(), 1000u);
    EXPECT_EQ(kindOf([&] { client.send({.url = server.url("/chunked"), .maxResponseBytes = 550}); }),
              HttpErrorKind::tooLarge);
    EXPECT_EQ(client.send({.url = server.url("/chunked"), .maxResponseBytes = 0}).body.size(), 1000u);
    EXPECT_EQ(client.send({.url = server.url("/chunked")}).body.size(), 1000u);
}

// The client must both offer gzip in Accept-Encoding and undo it, so the caller sees plain text.
// The handler compresses by hand with gzipStored and sets Content-Encoding itself.
TEST_F(HttpSend, GzipIsDecodedTransparently) {
    const std::string text = "bonjour, ceci est compressé";
    std::string acceptEncoding;
    server.server().Get("/gz", [&](const httplib::Request& req, httplib::Response& res) {
        acceptEncoding = req.get_header_value("Accept-Encoding");
        res.set_header("Content-Encoding", "gzip");
        res.set_content(gzipStored(text), "text/plain");
    });
    server.start();
    auto response = client.send({.url = server.url("/gz")});
    EXPECT_NE(acceptEncoding.find("gzip"), std::string::npos);
    EXPECT_EQ(response.body, text);
}

// The server is deliberately left unstarted, as these URLs have to be rejected by their form
// alone. The list covers other schemes, a path without a host, a host without a scheme and a
// scheme without a host.
TEST_F(HttpSend, OnlyHttpAndHttpsUrls) {
    for (const char* url : {"ftp://127.0.0.1/file", "file:///etc/passwd", "gopher://127.0.0.1/", "/relative/path",
                            "127.0.0.1/x", "", "http://"}) {
        EXPECT_EQ(kindOf([&] { client.send({.url = url}); }), HttpErrorKind::invalidUrl) << url;
    }
}

// A line break in a header value would begin a second header, and a space in a method would change
// the request line. A space in a header name and a body on HEAD are refused as well. The server is
// running, so a request that got through would not fail with a connection error.
TEST_F(HttpSend, MalformedMethodsAndHeadersAreRefused) {
    server.start();
    http::Request injected{.url = server.url("/")};
    injected.headers.add("X-Evil", "a\r\nX-Injected: 1");
    EXPECT_EQ(kindOf([&] { client.send(injected); }), HttpErrorKind::invalidRequest);
    http::Request badName{.url = server.url("/")};
    badName.headers.add("Bad Name", "v");
    EXPECT_EQ(kindOf([&] { client.send(badName); }), HttpErrorKind::invalidRequest);
    EXPECT_EQ(kindOf([&] { client.send({.method = "GET /x", .url = server.url("/")}); }),
              HttpErrorKind::invalidRequest);
    EXPECT_EQ(kindOf([&] { client.send({.method = "HEAD", .url = server.url("/"), .body = "x"}); }),
              HttpErrorKind::invalidRequest);
}

TEST_F(HttpSend, UserAgentCanBeOverridden) {
    std::string agent;
    server.server().Get("/h", [&](const httplib::Request& req, httplib::Response& res) {
        agent = req.get_header_value("User-Agent");
        res.set_content("ok", "text/plain");
    });
    server.start();
    http::Request request{.url = server.url("/h")};
    request.headers.add("User-Agent", "Custom/1");
    client.send(request);
    EXPECT_EQ(agent, "Custom/1");

    // A user agent given in the client's options replaces the default for requests that set no
    // header of their own. Both halves write to the same variable, so the second check needs the
    // second request to have arrived.
    http::CurlHttpClient named({.userAgent = "Named/2"});
    named.send({.url = server.url("/h")});
    EXPECT_EQ(agent, "Named/2");
}

TEST_F(HttpSend, CancellationWhileTheServerStallsReturnsPromptly) {
    server.server().Get("/hang", [&](const httplib::Request&, httplib::Response& res) {
        server.pause(10s);
        res.set_content("late", "text/plain");
    });
    server.start();

    std::stop_source source;
    Clock::time_point stoppedAt;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(150ms);
        // Recorded just before the stop request, so the latency below measures only the client's
        // reaction and leaves out the 150 ms sleep.
        stoppedAt = Clock::now();
        source.request_stop();
    });
    EXPECT_EQ(kindOf([&] { client.send({.url = server.url("/hang")}, source.get_token()); }),
              HttpErrorKind::cancelled);
    // Well before the server's ten seconds: the wait was cut short, whatever
    // the machine's load did to the threads meanwhile.
    auto latency = Clock::now() - stoppedAt;
    EXPECT_LT(latency, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(latency).count() << " ms";

    // A token that was stopped before the call begins must produce the same error kind as one
    // stopped midway.
    std::stop_source already;
    already.request_stop();
    EXPECT_EQ(kindOf([&] { client.send({.url = server.url("/hang")}, already.get_token()); }),
              HttpErrorKind::cancelled);
}

// Six threads send 15 requests each through one client. Every request has its own number, for
// example 207 for thread 2 and i = 7, and the reply repeats it, so a response handed to the wrong
// thread would not be counted as good.
TEST_F(HttpSend, ManyThreadsShareOneClientAndReuseConnections) {
    std::mutex mutex;
    std::set<int> remotePorts;
    server.server().Get(R"(/n/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        {
            // Handlers can run on several server threads at once, so the shared set needs the
            // lock.
            std::lock_guard lock(mutex);
            remotePorts.insert(req.remote_port);
        }
        res.set_content("n=" + std::string(req.matches[1]), "text/plain");
    });
    server.start();

    constexpr int kThreads = 6, kEach = 15;
    std::atomic<int> good{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    auto n = std::to_string(t * 100 + i);
                    auto r = client.send({.url = server.url("/n/" + n)});
                    if (r.status == 200 && r.body == "n=" + n) ++good;
                }
            });
    }
    EXPECT_EQ(good.load(), kThreads * kEach);
    std::lock_guard lock(mutex);
    // A new connection normally comes from a new client port. Fewer than 90 distinct ports for 90
    // requests means that at least one connection carried more than one request.
    EXPECT_LT(remotePorts.size(), static_cast<size_t>(kThreads * kEach)) << "connections were not reused";
}

TEST_F(HttpSend, ProxyFromTheEnvironmentIsUsed) {
    LocalHttpServer proxy;
    std::string seenTarget;
    // The pattern matches any target, because a client talking to a proxy puts the absolute URL in
    // the request line instead of just the path.
    proxy.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        seenTarget = req.path;
        res.set_content("via proxy", "text/plain");
    });
    proxy.start();
    // The variable must be set before viaProxy is constructed and stay in place during the send,
    // so the setting is found whichever of the two moments it is read at.
    orvanta::testing::ScopedEnv httpProxy("http_proxy", proxy.url(""));
    http::CurlHttpClient viaProxy;  // closes its connection before the proxy stops
    // A name that never resolves: only the proxy can answer for it.
    auto response = viaProxy.send({.url = "http://orvanta-proxy-check.invalid/thing"});
    EXPECT_EQ(response.body, "via proxy");
    EXPECT_NE(seenTarget.find("thing"), std::string::npos);
}

// Both calls must yield the same object, compared by address. The cast checks that the shared
// client is the curl implementation behind the interface.
TEST(HttpShared, OneProcessWideClient) {
    auto& a = http::HttpClient::shared();
    auto& b = http::HttpClient::shared();
    EXPECT_EQ(&a, &b);
    EXPECT_NE(dynamic_cast<http::CurlHttpClient*>(&a), nullptr);
}

TEST(LocalHttpServerHelper, UrlIsKnownBeforeStartAndAnUnstartedServerLeavesNoListener) {
    // Routes given to the constructor are enough: this server answers at the end of the test with
    // no call to start() here.
    LocalHttpServer quick([](httplib::Server& s) {
        s.Get("/hi", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
    });
    std::string url;
    {
        // The port is already assigned although start() is never called. Once this scope ends, a
        // request to the saved URL must be refused, which shows that the reserved port was
        // released.
        LocalHttpServer never;
        url = never.url("/x");
        EXPECT_NE(never.port(), 0);
    }
    http::CurlHttpClient client;
    try {
        client.send({.url = url, .timeout = 2s});
        FAIL() << "something still listens";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::connect);
    }

    // The path is passed without a leading slash and still has to reach the "/hi" route.
    EXPECT_EQ(client.send({.url = quick.url("hi")}).body, "hi");
}

}  // namespace httpSendTests
