/*
 * Pins down the behaviour of the in-memory HTTP client that other code can be tested with. Canned
 * answers are looked up by method and URL, then a fallback is asked, and without either the answer
 * is 404. Sending, streaming and downloading draw on the same routes, and requests are recorded
 * for later inspection.
 */
#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

#include "platform/Files/Files.hpp"
#include "platform/Http/FakeHttpClient.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace httpFakeClientTests {

namespace http = orvanta::platform::http;

TEST(HttpFakeClient, RoutesFallbackAndRecordedRequests) {
    http::FakeHttpClient fake;
    // The last field, the URL, is left empty here; the client fills in the requested one, as the
    // check on me.url shows.
    fake.route("GET", "https://api.example/me", {200, {{"Content-Type", "application/json"}}, R"({"email":"a@b"})", {}});
    fake.fallback([](const http::Request& r) {
        if (r.url.ends_with("/down")) throw http::HttpError(http::HttpErrorKind::connect, "refused");
        return http::Response{503, {}, "busy", {}};
    });

    http::HttpClient& client = fake;  // consumers see only the interface
    auto me = client.send({.url = "https://api.example/me"});
    EXPECT_EQ(me.status, 200);
    EXPECT_EQ(me.body, R"({"email":"a@b"})");
    EXPECT_EQ(me.url, "https://api.example/me");
    // Same URL but another method, so the GET route does not match and the fallback answers 503.
    EXPECT_EQ(client.send({.method = "POST", .url = "https://api.example/me"}).status, 503);
    try {
        client.send({.url = "https://api.example/down"});
        FAIL();
    } catch (const http::HttpError& e) {
        EXPECT_EQ(e.kind(), http::HttpErrorKind::connect);
    }
    // The fake refuses foreign schemes too, and does so before recording: the count below is 3,
    // made up of the GET, the POST and the /down request that threw.
    EXPECT_THROW(client.send({.url = "ftp://x/y"}), http::HttpError);

    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(fake.requestCount(), 3u);

    http::FakeHttpClient empty;
    EXPECT_EQ(empty.send({.url = "https://x.example/"}).status, 404);
}

TEST(HttpFakeClient, StreamsInPiecesAndHonoursTheHandler) {
    http::FakeHttpClient fake;
    fake.route("POST", "https://llm.example/v1/messages", {200, {}, "data: a\n\ndata: b\n\n", {}});
    fake.setChunkSize(4);
    std::vector<std::string> chunks;
    int status = 0;
    auto r = fake.stream({.method = "POST", .url = "https://llm.example/v1/messages"},
                         {.onResponse = [&](int s, const http::Headers&) { status = s; },
                          .onChunk = [&](std::string_view c) {
                              chunks.emplace_back(c);
                              // Returning false on the third piece ends the stream early without
                              // an exception.
                              return chunks.size() < 3;
                          }});
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(r.body.empty());
    // Pieces are cut every four bytes regardless of event borders, so a consumer must be able to
    // join split lines. The 18-byte body would make five pieces; the handler stops after three.
    EXPECT_EQ(chunks, (std::vector<std::string>{"data", ": a\n", "\ndat"}));

    std::stop_source stopped;
    // The stop is requested before the call, so even a stream that has not begun must throw.
    stopped.request_stop();
    EXPECT_THROW(fake.stream({.method = "POST", .url = "https://llm.example/v1/messages"}, {}, stopped.get_token()),
                 http::HttpError);
}

TEST(HttpFakeClient, DownloadsWriteOwnerOnlyFiles) {
    orvanta::testing::TempDir dir;
    http::FakeHttpClient fake;
    fake.route("GET", "https://hub.example/f.bin", {200, {}, "bytes", {}});
    auto ok = fake.download({.url = "https://hub.example/f.bin"}, dir / "f.bin");
    EXPECT_TRUE(ok.completed);
    EXPECT_EQ(orvanta::platform::files::readFile(dir / "f.bin"), "bytes");
    EXPECT_EQ(orvanta::testing::permissionBits(dir / "f.bin"), 0600u);

    // No route matches, so this is the default 404: reported in the result, with no file written.
    auto missing = fake.download({.url = "https://hub.example/none"}, dir / "none.bin");
    EXPECT_FALSE(missing.completed);
    EXPECT_EQ(missing.status, 404);
    EXPECT_FALSE(std::filesystem::exists(dir / "none.bin"));
}

}  // namespace httpFakeClientTests
