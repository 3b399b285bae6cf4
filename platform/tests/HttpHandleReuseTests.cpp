#include <gtest/gtest.h>

#include "platform/tests/support/HttpTestHelpers.hpp"

#include <string>
#include <vector>

#include "platform/Http/CurlHttpClient.hpp"
#include "platform/tests/support/ScriptedHttpServer.hpp"

namespace httpHandleReuseTests {

namespace http = orvanta::platform::http;
using http::HttpError;
using orvanta::testing::ScriptedHttpServer;

namespace {

const std::string kWithHeaders =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-One: 1\r\nX-Two: 2\r\nContent-Length: 5\r\n\r\nfirst";
const std::string kFine = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfine";

// An answer whose header block opens with a continuation line: there is no
// earlier field of this answer that it could continue.
std::string openingWithFold(char blank) {
    return std::string("HTTP/1.1 200 OK\r\n") + blank + "folded: value\r\nContent-Length: 6\r\n\r\nsecond";
}

// The folded answer is refused or read, but never joined to what an earlier
// answer on the same client carried.
void expectReadAlone(const std::function<http::Response()>& send) {
    try {
        const auto response = send();
        EXPECT_EQ(response.status, 200);
        EXPECT_FALSE(response.headers.contains("X-Two"));
        EXPECT_FALSE(response.headers.contains("X-One"));
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), http::HttpErrorKind::transport) << e.what();
    }
}

}  // namespace

// A handle that served an answer with headers, reused for the next transfer
// whose head opened with a folded line, read the earlier transfer's freed
// header store inside libcurl 7.88.
TEST(HttpHandleReuse, AnswerOpeningWithAFoldedLineAfterAnEarlierAnswer) {
    for (const char blank : {' ', '\t'}) {
        SCOPED_TRACE(blank == ' ' ? "space" : "tab");
        ScriptedHttpServer server;
        http::CurlHttpClient client;
        server.script({{kWithHeaders, false}, {openingWithFold(blank), true}, {kFine, true}});

        EXPECT_EQ(client.send({.url = server.url("/one")}).body, "first");
        expectReadAlone([&] { return client.send({.url = server.url("/two")}); });
        EXPECT_EQ(client.send({.url = server.url("/three")}).body, "fine");
    }
}

TEST(HttpHandleReuse, RedirectTargetOpeningWithAFoldedLine) {
    for (const char blank : {' ', '\t'}) {
        SCOPED_TRACE(blank == ' ' ? "space" : "tab");
        ScriptedHttpServer server;
        http::CurlHttpClient client;
        server.script({{"HTTP/1.1 302 Found\r\nLocation: /next\r\nX-One: 1\r\nX-Two: 2\r\nContent-Length: 0\r\n\r\n",
                        false},
                       {openingWithFold(blank), true},
                       {kFine, true}});

        expectReadAlone([&] { return client.send({.url = server.url("/start")}); });
        ASSERT_EQ(server.requests().size(), 2u);
        EXPECT_TRUE(server.requests()[1].starts_with("GET /next "));
        EXPECT_EQ(client.send({.url = server.url("/again")}).body, "fine");
    }
}

// Requests one after the other, redirect hops included, still share one
// connection.
TEST(HttpHandleReuse, ConnectionIsReusedAcrossRequestsAndRedirectHops) {
    ScriptedHttpServer server;
    http::CurlHttpClient client;
    server.script({{kWithHeaders, false},
                   {"HTTP/1.1 307 Temporary Redirect\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n", false},
                   {kFine, false},
                   {kFine, false}});

    EXPECT_EQ(client.send({.url = server.url("/a")}).body, "first");
    EXPECT_EQ(client.send({.url = server.url("/redirected")}).body, "fine");
    EXPECT_EQ(client.send({.url = server.url("/c")}).body, "fine");
    EXPECT_EQ(server.requests().size(), 4u);
    EXPECT_EQ(server.connections(), 1u);
}

}  // namespace httpHandleReuseTests
