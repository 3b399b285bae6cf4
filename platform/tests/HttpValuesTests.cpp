/*
 * Pins the behaviour of the HTTP value types without opening a connection: header lists, URL
 * parsing and resolving, origin comparison, error messages, loopback detection, path encoding and
 * Content-Range parsing. The tests feed literals to a function or small object and compare the
 * result. The parsers signal unusable input with an empty optional, so several tests assert that a
 * result is present before they read its fields.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Http/Headers.hpp"
#include "platform/Http/HttpError.hpp"
#include "platform/Http/ContentRange.hpp"
#include "platform/Http/Url.hpp"

namespace httpValuesTests {

namespace http = orvanta::platform::http;

TEST(HttpHeaders, LookupIgnoresCaseAndKeepsOrderAndSpelling) {
    http::Headers h{{"Content-Type", "text/plain"}, {"X-Linked-Etag", "\"abc\""}};
    h.add("set-cookie", "a=1");
    // add() appends even when a field of that name exists in another case, so both cookies stay
    // and the size reaches four.
    h.add("Set-Cookie", "b=2");
    EXPECT_EQ(h.find("content-type"), "text/plain");
    EXPECT_EQ(h.find("X-LINKED-ETAG"), "\"abc\"");
    EXPECT_FALSE(h.find("Location"));
    EXPECT_EQ(h.all("SET-COOKIE"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_TRUE(h.contains("set-Cookie"));
    EXPECT_EQ(h.size(), 4u);
    EXPECT_EQ(h.fields()[1].name, "X-Linked-Etag");

    h.set("SET-COOKIE", "c=3");  // replaces both, at the first one's place
    EXPECT_EQ(h.all("set-cookie"), std::vector<std::string>{"c=3"});
    EXPECT_EQ(h.fields()[2].name, "SET-COOKIE");
    EXPECT_EQ(h.size(), 3u);
    h.set("Accept", "*/*");
    EXPECT_EQ(h.fields().back().name, "Accept");

    // remove() returns how many fields it dropped; an unknown name gives zero and is no error.
    EXPECT_EQ(h.remove("content-TYPE"), 1u);
    EXPECT_EQ(h.remove("nothing"), 0u);
    EXPECT_FALSE(h.contains("Content-Type"));
    EXPECT_EQ(h, (http::Headers{{"X-Linked-Etag", "\"abc\""}, {"SET-COOKIE", "c=3"}, {"Accept", "*/*"}}));
}

TEST(HttpHeaders, CaseInsensitiveComparison) {
    EXPECT_TRUE(http::equalsIgnoringCase("Content-Length", "content-length"));
    // A missing last letter must count: comparing only up to the shorter length would call these
    // equal.
    EXPECT_FALSE(http::equalsIgnoringCase("Content-Length", "Content-Lengt"));
    EXPECT_FALSE(http::equalsIgnoringCase("a", "b"));
    EXPECT_TRUE(http::equalsIgnoringCase("", ""));
}

TEST(HttpUrl, ParsesHttpAndHttpsOnly) {
    // Scheme and host come back in lower case. No port is given, so https supplies 443, and
    // origin() spells it out.
    auto u = http::parseHttpUrl("HTTPS://Example.COM/a/b?x=1&y=2");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->host, "example.com");
    EXPECT_EQ(u->port, 443);
    EXPECT_EQ(u->path, "/a/b");
    EXPECT_EQ(u->query, "x=1&y=2");
    EXPECT_FALSE(u->hasUserInfo);
    EXPECT_EQ(u->origin(), "https://example.com:443");

    // An absent path becomes a slash. The credentials are flagged through hasUserInfo and stay out
    // of origin().
    auto v = http::parseHttpUrl("http://user:pw@127.0.0.1:8080");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->port, 8080);
    EXPECT_EQ(v->path, "/");
    EXPECT_TRUE(v->hasUserInfo);
    EXPECT_EQ(v->origin(), "http://127.0.0.1:8080");

    auto six = http::parseHttpUrl("http://[::1]:9/x");
    ASSERT_TRUE(six);
    // The brackets stay part of an IPv6 host, which keeps its colons apart from the port's.
    EXPECT_EQ(six->host, "[::1]");

    for (const char* bad : {"ftp://example.com/", "file:///etc/passwd", "webcal://example.com/cal.ics", "example.com/x",
                            "/path", "", "http://", "https://exa mple.com/"})
        EXPECT_FALSE(http::parseHttpUrl(bad)) << bad;
    // The explicit length of 15 keeps the NUL and the x after it; without it the text would end at
    // the NUL and be a valid URL.
    EXPECT_FALSE(http::parseHttpUrl(std::string("http://a.com/\0x", 15)));
}

TEST(HttpUrl, ResolvesReferencesLikeALocationHeader) {
    const std::string base = "https://hub.example/api/models/x?cursor=1";
    // A relative name replaces the last segment of the base path and drops the base query:
    // models/x?cursor=1 becomes models/y.
    EXPECT_EQ(http::resolveUrl(base, "y"), "https://hub.example/api/models/y");
    EXPECT_EQ(http::resolveUrl(base, "/resolve/main/f.bin"), "https://hub.example/resolve/main/f.bin");
    EXPECT_EQ(http::resolveUrl(base, "?cursor=2"), "https://hub.example/api/models/x?cursor=2");
    // Two dots drop the last segment and the folder above it, so /api/models/x leads to /api/z.
    EXPECT_EQ(http::resolveUrl(base, "../z"), "https://hub.example/api/z");
    EXPECT_EQ(http::resolveUrl(base, "//cdn.example/file"), "https://cdn.example/file");
    EXPECT_EQ(http::resolveUrl(base, "http://other.example:8080/p"), "http://other.example:8080/p");
    EXPECT_EQ(http::resolveUrl(base, "/with space"), "https://hub.example/with%20space");
    // Resolving lets other schemes through, while parseHttpUrl refuses ftp, so a resolved address
    // is not yet known to be an HTTP one.
    EXPECT_EQ(http::resolveUrl(base, "ftp://files.example/f"), "ftp://files.example/f");
    EXPECT_FALSE(http::resolveUrl("not a url", "/x"));
}

TEST(HttpUrl, SameOriginComparesSchemeHostAndPort) {
    auto a = *http::parseHttpUrl("https://example.com/a");
    // Host case, a spelled-out default port, path and query make no difference to the origin.
    EXPECT_TRUE(http::sameOrigin(a, *http::parseHttpUrl("https://EXAMPLE.com:443/b?c")));
    EXPECT_FALSE(http::sameOrigin(a, *http::parseHttpUrl("http://example.com/a")));
    EXPECT_FALSE(http::sameOrigin(a, *http::parseHttpUrl("https://example.com:8443/a")));
    EXPECT_FALSE(http::sameOrigin(a, *http::parseHttpUrl("https://api.example.com/a")));
}

TEST(HttpErrors, MessageNamesTheKindAndDetail) {
    http::HttpError e(http::HttpErrorKind::dns, "Could not resolve host: nowhere.invalid");
    EXPECT_EQ(e.kind(), http::HttpErrorKind::dns);
    EXPECT_EQ(e.detail(), "Could not resolve host: nowhere.invalid");
    EXPECT_STREQ(e.what(), "HTTP name resolution failed: Could not resolve host: nowhere.invalid");
    // With an empty detail the message ends after the kind, without a colon.
    EXPECT_STREQ(http::HttpError(http::HttpErrorKind::cancelled, "").what(), "HTTP cancelled");
    for (auto kind : {http::HttpErrorKind::invalidUrl, http::HttpErrorKind::invalidRequest, http::HttpErrorKind::connect,
                      http::HttpErrorKind::dns, http::HttpErrorKind::tls, http::HttpErrorKind::timeout,
                      http::HttpErrorKind::stalled, http::HttpErrorKind::cancelled, http::HttpErrorKind::tooLarge,
                      http::HttpErrorKind::tooManyRedirects, http::HttpErrorKind::transport,
                      http::HttpErrorKind::file})
        EXPECT_FALSE(http::toString(kind).empty());
}

TEST(HttpUrl, LoopbackHostsByTheirTextAlone) {
    using orvanta::platform::http::isLoopbackHost;
    for (const char* yes : {"localhost", "LOCALHOST", "api.localhost", "127.0.0.1", "127.255.0.9", "::1", "[::1]"})
        EXPECT_TRUE(isLoopbackHost(yes)) << yes;
    // Look-alikes must fail: localhost as a mere prefix, three or five numbers, 256 in the last
    // place, and the short form 127.1, which some resolvers accept as loopback.
    for (const char* no : {"", "localhost.example.com", "128.0.0.1", "127.0.0", "127.0.0.1.5", "127.0.0.256",
                           "127.1", "10.0.0.1", "example.com", "[::2]", "127.0.0.1x"})
        EXPECT_FALSE(isLoopbackHost(no)) << no;
}

TEST(HttpUrl, PercentEncodesPaths) {
    using orvanta::platform::http::percentEncodedPath;
    EXPECT_EQ(percentEncodedPath("a b/c%d?e#f"), "a%20b/c%25d%3Fe%23f");
    // With false the slash is encoded too, which keeps the text within a single path segment.
    EXPECT_EQ(percentEncodedPath("a/b", false), "a%2Fb");
    EXPECT_EQ(percentEncodedPath("Encoder.mlmodelc/model.onnx"), "Encoder.mlmodelc/model.onnx");
    // Non-ASCII text is encoded byte by byte: é is C3 A9 in UTF-8.
    EXPECT_EQ(percentEncodedPath("é"), "%C3%A9");
}

TEST(HttpContentRange, ReadsTheThreeForms) {
    using orvanta::platform::http::parseContentRange;
    auto r = parseContentRange("bytes 100-199/1000");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, 100u);
    EXPECT_EQ(r->total, 1000u);
    r = parseContentRange("bytes */5000");
    ASSERT_TRUE(r);
    // An unknown part is an empty optional, not zero: the star here leaves first unset, and a star
    // for the total does the same below.
    EXPECT_FALSE(r->first);
    EXPECT_EQ(r->total, 5000u);
    r = parseContentRange("Bytes 0-9/*");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->total);
    for (const char* bad : {"", "bytes", "bytes 5-1/10", "items 0-1/2", "bytes 0-1", "bytes a-b/c", "bytes -1/2"})
        EXPECT_FALSE(parseContentRange(bad)) << bad;
}
}  // namespace httpValuesTests
