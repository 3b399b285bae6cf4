/*
 * Checks that a URL is split into its components, that malformed or ambiguous text is refused as a
 * whole, and that query items are decoded. Parsing keeps the query as written; escapes are
 * resolved later, when the items are asked for. A refused text gives an empty result, so the tests
 * check for one before reading any field.
 */
#include "core/SecurityKit/UrlParts.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace urlPartsTests {

using orvanta::UrlParts;

TEST(UrlParts, SplitsTheComponents) {
    auto u = UrlParts::parse("https://user:pw@Example.com:8443/a/b?x=1&y=%20#frag");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->user, "user");
    EXPECT_EQ(u->password, "pw");
    EXPECT_EQ(u->host, "Example.com");
    EXPECT_EQ(u->port, 8443);
    EXPECT_EQ(u->path, "/a/b");
    EXPECT_EQ(u->query, "x=1&y=%20");
    EXPECT_EQ(u->fragment, "frag");

    // The brackets belong to the syntax and are not part of the host. A missing path is an empty
    // string, whereas a missing host, as in "about:blank" below, has no value at all.
    auto v6 = UrlParts::parse("http://[::1]:8080");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(v6->port, 8080);
    EXPECT_EQ(v6->path, "");

    auto blank = UrlParts::parse("about:blank");
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->scheme, "about");
    EXPECT_FALSE(blank->host);
    EXPECT_EQ(blank->path, "blank");

    auto emptyUser = UrlParts::parse("https://@host/");
    ASSERT_TRUE(emptyUser);
    EXPECT_EQ(emptyUser->user, "");  // an "@" always counts as a user part
}

TEST(UrlParts, RefusesAmbiguousText) {
    // Parsing refuses these texts rather than repairing them: "%41" in a host is not decoded to
    // "A", and port 99999 exceeds the 16-bit maximum of 65535.
    for (const char* text : {
             "https://exa mple.com/",          // space
             "https://example.com\\@evil.com/",  // backslash
             "https://a@b@example.com/",        // two "@"
             "https://ex%41mple.com/",          // escape in the host
             "https://exämple.com/",            // non-ASCII
             "https://example.com/%zz",         // bad escape
             "https://example.com/%4",          // short escape
             "https://example.com:99999/",      // port out of range
             "https://example.com:8a/",         // port not a number
             "https://[::1/",                   // open bracket
             "https://[]/",                     // empty literal
             "https://example.com/\t",          // control
             "https://example.com/#a#b",        // second "#"
         })
        EXPECT_FALSE(UrlParts::parse(text)) << text;
}

TEST(UrlParts, QueryItemsAreSplitAndDecoded) {
    using Item = UrlParts::QueryItem;
    struct Case {
        const char* url;
        std::vector<Item> items;
    };
    // Each piece is split at its first "=", so "k=v=w" gives the value "v=w". No "=" means no
    // value, while "e=" has an empty one. A plus sign stays a plus, repeated names are kept in
    // order, and the gap in "&&" counts as an item with an empty name.
    const Case cases[] = {
        {"/ws?t=abc&x", {{"t", "abc"}, {"x", std::nullopt}}},
        {"/?t=a%20b&t=c+d&e=", {{"t", "a b"}, {"t", "c+d"}, {"e", ""}}},
        {"/?k=v=w&&z", {{"k", "v=w"}, {"", std::nullopt}, {"z", std::nullopt}}},
        {"/?%C3%A9t%C3%A9=%E2%82%AC", {{"été", "€"}}},
        {"/?bad=%FF&ok=1", {{"ok", "1"}}},  // not UTF-8 once decoded: left out
        {"/?", {}},
        {"/plain", {}},
    };
    for (const auto& c : cases) {
        const auto parts = UrlParts::parse(c.url);
        ASSERT_TRUE(parts) << c.url;
        EXPECT_EQ(parts->queryItems(), c.items) << c.url;
    }
    // An escaped slash becomes a real one, so a path has to be split before it is decoded. "%C3"
    // is a well-formed escape but only the first byte of a two-byte character, hence no result.
    EXPECT_EQ(UrlParts::percentDecoded("/a%2Fb%20c"), "/a/b c");
    EXPECT_EQ(UrlParts::percentDecoded("%4"), std::nullopt);
    EXPECT_EQ(UrlParts::percentDecoded("%C3"), std::nullopt);
}

}  // namespace urlPartsTests
