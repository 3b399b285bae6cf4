/*
 * Verifies how the curl client follows redirects: resolving targets, rewriting methods, limiting
 * hops and protecting credentials. Each test registers redirecting routes and a recording endpoint
 * on one or two local servers, starts them, sends a request and then compares the response with
 * what the endpoint saw. Routes are registered before the server starts. The second server differs
 * from the first only by port, which is enough to make it another origin.
 */
#include <gtest/gtest.h>

#include "platform/tests/support/HttpTestHelpers.hpp"

#include <string>
#include <vector>

#include "platform/Http/CurlHttpClient.hpp"
#include "platform/tests/support/LocalHttpServer.hpp"

namespace httpRedirectTests {

namespace http = orvanta::platform::http;
using http::HttpError;
using http::HttpErrorKind;
using orvanta::testing::LocalHttpServer;

namespace {

// What an endpoint received. The strings describe the latest request and are overwritten by the
// next, while hits adds up. A header that was absent reads as an empty string.
struct Seen {
    std::string method;
    std::string body;
    std::string authorization;
    std::string cookie;
    std::string apiToken;
    std::string other;
    std::string contentType;
    int hits = 0;
};

// Accepts GET, POST and PUT alike, so the method seen is the one the client chose after the
// redirect. The answer repeats it, which lets tests check it from the response body too.
void recordInto(httplib::Server& s, const std::string& path, Seen& seen) {
    auto handler = [&seen](const httplib::Request& req, httplib::Response& res) {
        seen.method = req.method;
        seen.body = req.body;
        seen.authorization = req.get_header_value("Authorization");
        seen.cookie = req.get_header_value("Cookie");
        seen.apiToken = req.get_header_value("X-Api-Token");
        seen.other = req.get_header_value("X-Other");
        seen.contentType = req.get_header_value("Content-Type");
        ++seen.hits;
        res.set_content("final:" + req.method, "text/plain");
    };
    s.Get(path, handler);
    s.Post(path, handler);
    s.Put(path, handler);
}

// The location is sent exactly as given, so relative targets reach the client unresolved. The body
// is there for the tests in which the redirect itself becomes the response.
void redirect(httplib::Server& s, const std::string& path, int status, std::string location) {
    auto handler = [status, location](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_header("Location", location);
        res.set_content("moved", "text/plain");
    };
    s.Get(path, handler);
    s.Post(path, handler);
    s.Put(path, handler);
}

constexpr auto kindOf = orvanta::testing::httpErrorKind;

class HttpRedirect : public ::testing::Test {
protected:
    LocalHttpServer server;
    LocalHttpServer other;  // another origin: same host, another port
    http::CurlHttpClient client;
    Seen seen, seenOther;
};

}  // namespace

// A target without a leading slash replaces the last path segment, so next?x=1 seen from
// /dir/start becomes /dir/next?x=1. A target with one replaces the whole path and drops the query,
// giving /final.
TEST_F(HttpRedirect, RelativeLocationIsResolvedAgainstTheCurrentUrl) {
    redirect(server.server(), "/dir/start", 302, "next?x=1");
    redirect(server.server(), "/dir/next", 301, "/final");
    recordInto(server.server(), "/final", seen);
    server.start();

    std::vector<http::RedirectHop> hops;
    http::Request request{.url = server.url("/dir/start")};
    // Asked before each hop with both URLs already absolute. The index starts at 0, and the status
    // is that of the redirect which caused the hop.
    request.redirects.allow = [&](const http::RedirectHop& hop) {
        hops.push_back(hop);
        return true;
    };
    auto response = client.send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "final:GET");
    EXPECT_EQ(response.url, server.url("/final"));
    ASSERT_EQ(hops.size(), 2u);
    EXPECT_EQ(hops[0].fromUrl, server.url("/dir/start"));
    EXPECT_EQ(hops[0].toUrl, server.url("/dir/next?x=1"));
    EXPECT_EQ(hops[0].status, 302);
    EXPECT_EQ(hops[0].index, 0);
    EXPECT_EQ(hops[1].fromUrl, server.url("/dir/next?x=1"));
    EXPECT_EQ(hops[1].toUrl, server.url("/final"));
    EXPECT_EQ(hops[1].status, 301);
    EXPECT_EQ(hops[1].index, 1);
}

// With 303 the follow-up is a GET whatever the method was, as the PUT below confirms. Content-Type
// has to go together with the body it described.
TEST_F(HttpRedirect, SeeOtherTurnsAPostIntoAGetWithoutBody) {
    redirect(server.server(), "/submit", 303, "/result");
    recordInto(server.server(), "/result", seen);
    server.start();
    http::Request request{.method = "POST", .url = server.url("/submit"), .body = "payload"};
    request.headers.add("Content-Type", "application/json");
    auto response = client.send(request);
    EXPECT_EQ(response.body, "final:GET");
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.body, "");
    EXPECT_EQ(seen.contentType, "");

    client.send({.method = "PUT", .url = server.url("/submit"), .body = "p"});
    EXPECT_EQ(seen.method, "GET");
}

// On 301 and 302 only POST is turned into GET, the long-standing practice of browsers; a PUT goes
// through unchanged.
TEST_F(HttpRedirect, FoundAndMovedTurnAPostIntoAGet) {
    redirect(server.server(), "/302", 302, "/result");
    redirect(server.server(), "/301", 301, "/result");
    recordInto(server.server(), "/result", seen);
    server.start();
    client.send({.method = "POST", .url = server.url("/302"), .body = "x"});
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.body, "");
    client.send({.method = "POST", .url = server.url("/301"), .body = "x"});
    EXPECT_EQ(seen.method, "GET");
    // Other methods keep their body on 301/302.
    client.send({.method = "PUT", .url = server.url("/302"), .body = "kept"});
    EXPECT_EQ(seen.method, "PUT");
    EXPECT_EQ(seen.body, "kept");
}

// 307 and 308 forbid changing the method, so the body has to be sent a second time to the new
// target, along with its Content-Type.
TEST_F(HttpRedirect, TemporaryAndPermanentRedirectsKeepMethodAndBody) {
    redirect(server.server(), "/307", 307, "/result");
    redirect(server.server(), "/308", 308, "/result");
    recordInto(server.server(), "/result", seen);
    server.start();
    http::Request request{.method = "POST", .url = server.url("/307"), .body = "keep me"};
    request.headers.add("Content-Type", "text/plain");
    EXPECT_EQ(client.send(request).body, "final:POST");
    EXPECT_EQ(seen.body, "keep me");
    EXPECT_EQ(seen.contentType, "text/plain");
    request.url = server.url("/308");
    client.send(request);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, "keep me");
}

// A refusal is not an error: the caller gets the redirect response itself, with its Location, body
// and original URL, and can decide what to do. The target is never contacted.
TEST_F(HttpRedirect, RefusedHopReturnsTheRedirectResponse) {
    redirect(server.server(), "/go", 302, "/result");
    recordInto(server.server(), "/result", seen);
    server.start();
    http::Request request{.url = server.url("/go")};
    request.redirects.allow = [](const http::RedirectHop&) { return false; };
    auto response = client.send(request);
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.headers.find("Location"), "/result");
    EXPECT_EQ(response.body, "moved");
    EXPECT_EQ(response.url, server.url("/go"));
    EXPECT_EQ(seen.hits, 0);

    // Streams see the refused redirect as their response.
    int status = 0;
    std::string body;
    client.stream(request, {.onResponse = [&](int s, const http::Headers&) { status = s; },
                            .onChunk = [&](std::string_view c) {
                                body.append(c);
                                return true;
                            }});
    EXPECT_EQ(status, 302);
    EXPECT_EQ(body, "moved");
}

TEST_F(HttpRedirect, NotFollowingReturnsTheRedirect) {
    redirect(server.server(), "/go", 301, "/result");
    recordInto(server.server(), "/result", seen);
    server.start();
    http::Request request{.url = server.url("/go")};
    // Turns following off without a callback; the outcome is the same as for a refused hop.
    request.redirects.follow = false;
    auto response = client.send(request);
    EXPECT_EQ(response.status, 301);
    EXPECT_EQ(seen.hits, 0);
}

TEST_F(HttpRedirect, LoopsAndLongChainsFail) {
    redirect(server.server(), "/loop", 302, "/loop");
    redirect(server.server(), "/a", 302, "/b");
    redirect(server.server(), "/b", 302, "/c");
    redirect(server.server(), "/c", 302, "/result");
    recordInto(server.server(), "/result", seen);
    server.start();
    // No limit is set on this request, so it is the default one that ends the loop.
    EXPECT_EQ(kindOf([&] { client.send({.url = server.url("/loop")}); }), HttpErrorKind::tooManyRedirects);

    http::Request chain{.url = server.url("/a")};
    // The chain from /a over /b and /c to /result takes three hops. A limit of 2 therefore fails
    // and a limit of 3 is just enough, which fixes the limit as inclusive.
    chain.redirects.maxHops = 2;
    EXPECT_EQ(kindOf([&] { client.send(chain); }), HttpErrorKind::tooManyRedirects);
    chain.redirects.maxHops = 3;
    EXPECT_EQ(client.send(chain).status, 200);
}

TEST_F(HttpRedirect, CredentialsAreDroppedOnACrossOriginHopAndKeptOnTheSameOrigin) {
    recordInto(other.server(), "/landing", seenOther);
    other.start();
    redirect(server.server(), "/away", 302, other.url("/landing"));
    redirect(server.server(), "/here", 307, "/landing");
    recordInto(server.server(), "/landing", seen);
    server.start();

    http::Request request{.url = server.url("/away")};
    request.headers.add("Authorization", "Bearer secret-token");
    request.headers.add("Cookie", "session=1");
    request.headers.add("X-Api-Token", "pipedrive");
    request.headers.add("X-Other", "kept");
    // Authorization and Cookie are protected without being listed; other secret headers must be
    // named here. The lower-case spelling still matches X-Api-Token, because header names ignore
    // case.
    request.credentialHeaders = {"x-api-token"};

    auto away = client.send(request);
    EXPECT_EQ(away.url, other.url("/landing"));
    EXPECT_EQ(seenOther.hits, 1);
    EXPECT_EQ(seenOther.authorization, "");
    EXPECT_EQ(seenOther.cookie, "");
    EXPECT_EQ(seenOther.apiToken, "");
    // Only credentials are removed; ordinary headers travel on to the other origin.
    EXPECT_EQ(seenOther.other, "kept");

    // The same request object is sent again and still has its credentials, so dropping them
    // affected the earlier chain and not the caller's headers.
    request.url = server.url("/here");
    client.send(request);
    EXPECT_EQ(seen.hits, 1);
    EXPECT_EQ(seen.authorization, "Bearer secret-token");
    EXPECT_EQ(seen.cookie, "session=1");
    EXPECT_EQ(seen.apiToken, "pipedrive");
    EXPECT_EQ(seen.other, "kept");
}

// A redirect target has to pass the same scheme check as a URL given by the caller. Otherwise a
// server could lead the client to a local file.
TEST_F(HttpRedirect, RedirectToAnotherSchemeIsRefused) {
    redirect(server.server(), "/ftp", 302, "ftp://127.0.0.1/file");
    redirect(server.server(), "/file", 302, "file:///etc/passwd");
    server.start();
    EXPECT_EQ(kindOf([&] { client.send({.url = server.url("/ftp")}); }), HttpErrorKind::invalidUrl);
    EXPECT_EQ(kindOf([&] { client.send({.url = server.url("/file")}); }), HttpErrorKind::invalidUrl);
}

// The 302 is handled inside the client: onResponse runs once, with 200, and the text of the
// redirect answer must not be mixed into the chunks.
TEST_F(HttpRedirect, StreamsOnlySeeTheFinalResponse) {
    redirect(server.server(), "/events", 302, "/stream");
    server.addEventStream("/stream", {"data: 1\n\n", "data: 2\n\n"}, std::chrono::milliseconds(0));
    server.start();
    std::vector<int> statuses;
    std::string body;
    auto response = client.stream({.url = server.url("/events")},
                                  {.onResponse = [&](int s, const http::Headers&) { statuses.push_back(s); },
                                   .onChunk = [&](std::string_view c) {
                                       body.append(c);
                                       return true;
                                   }});
    EXPECT_EQ(statuses, std::vector<int>{200});
    EXPECT_EQ(body, "data: 1\n\ndata: 2\n\n");
    EXPECT_EQ(response.url, server.url("/stream"));
}

// The chain runs from the first server to the other and back to the first. Although the last hop
// returns to the original origin, the header stays off, because the other server chose that target
// and must not be able to steer credentials to it.
TEST_F(HttpRedirect, CredentialsStayDroppedWhenTheChainComesBack) {
    redirect(other.server(), "/bounce", 302, server.url("/landing"));
    other.start();
    redirect(server.server(), "/out", 302, other.url("/bounce"));
    recordInto(server.server(), "/landing", seen);
    server.start();

    http::Request request{.url = server.url("/out")};
    request.headers.add("Authorization", "Bearer secret-token");
    auto response = client.send(request);
    EXPECT_EQ(response.url, server.url("/landing"));
    EXPECT_EQ(seen.hits, 1);
    EXPECT_EQ(seen.authorization, "");
}

}  // namespace httpRedirectTests
