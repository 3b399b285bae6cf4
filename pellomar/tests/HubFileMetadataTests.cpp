/*
 * Checks how the hub client turns the headers of a HEAD answer into commit, etag, size and
 * location. Three tests feed tables of input straight to the parsing and redirect rules; the rest
 * go through HubApi against local HTTP servers. Those share the MetadataServer fixture: a test
 * fills answers by path, calls getFileMetadata, then compares the returned fields and the requests
 * recorded in seen. A second server plays a foreign origin and counts its hits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "pellomar/Hub/HubApi.hpp"
#include "pellomar/Hub/RedirectSession.hpp"
#include "pellomar/tests/HubTestSupport.hpp"
#include "platform/Http/HttpError.hpp"

namespace hubFileMetadataTests {

namespace {

namespace http = orvanta::platform::http;
using pellomar::hub::FileMetadata;
using pellomar::hub::HubApi;
using pellomar::hub::HubClientError;
using pellomar::hub::RedirectDelegate;
using orvanta::testing::LocalHttpServer;
using orvanta::testing::TempDir;

// One leading W/ goes, in upper case only, then the quotes at either end are trimmed
// independently. So W/W/"x" loses one prefix, now starts with W, and only its closing quote falls,
// which leaves W/"x. Interior quotes stay, and an absent value stays absent rather than becoming
// empty.
TEST(HubEtag, NormalisationDropsOneWeakPrefixAndOuterQuotes) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {std::nullopt, std::nullopt},
        {R"(W/"abc")", "abc"},
        {R"("abc")", "abc"},
        {"abc", "abc"},
        {R"(w/"abc")", R"(w/"abc)"},
        {R"(W/W/"x")", R"(W/"x)"},
        {R"(""a"b"")", R"(a"b)"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(pellomar::hub::normalizeEtag(in), out) << in.value_or("(none)");
}

// The upper bound is exact: 9223372036854775807 is INT64_MAX and passes, while one more gives
// nullopt instead of wrapping or clamping. Zero is a valid size, distinct from no size.
TEST(HubSize, OnlyPlainDecimalDigitsThatFitAreASize) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"1048576", 1048576},
        {"0", 0},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"+7", std::nullopt},  // a sign is refused, so no negative size can reach the transfer
        {"-7", std::nullopt},
        {"12a", std::nullopt},
        {" 12", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
    };
    for (const auto& [text, size] : cases) EXPECT_EQ(pellomar::hub::parseSizeHeader(text), size) << text;
}

// A target is followed when it starts with a single slash; it then keeps the scheme, host and port
// 8443 of the original request. Staying on that origin is what lets the Authorization header be
// carried over.
TEST(HubRedirectRule, FollowsOnlyRelativeTargets) {
    http::Request original;
    original.method = "HEAD";
    original.url = "https://hub.example:8443/o/n/resolve/main/config.json?x=1";
    original.headers.set("Authorization", "Bearer t");
    original.headers.set("Accept-Encoding", "identity");
    auto answer = [](int status, std::optional<std::string> location) {
        http::Response r;
        r.status = status;
        if (location) r.headers.set("Location", *location);
        return r;
    };
    for (int status : {301, 302, 307, 308}) {
        auto next = RedirectDelegate::redirectRequest(original, answer(status, "/cdn/file?sig=2"));
        ASSERT_TRUE(next) << status;
        EXPECT_EQ(next->url, "https://hub.example:8443/cdn/file?sig=2");
        EXPECT_EQ(next->method, "HEAD");
        EXPECT_EQ(next->headers.find("Authorization"), "Bearer t");
        EXPECT_EQ(next->headers.find("Accept-Encoding"), "identity");
        // The resolved address also travels on the next request as a Location header; a server
        // test below sees it arrive.
        EXPECT_EQ(next->headers.find("Location"), "https://hub.example:8443/cdn/file?sig=2");
    }
    // A relative target without a query drops the original query.
    EXPECT_EQ(RedirectDelegate::redirectRequest(original, answer(302, "/plain"))->url,
              "https://hub.example:8443/plain");
    // An absolute URL is refused even when it names the same host and port, and //cdn.example/x is
    // refused because it would switch host despite its leading slash.
    for (const auto& location : std::vector<std::optional<std::string>>{
             std::nullopt, "https://cdn.example/file", "https://hub.example:8443/same-host", "//cdn.example/x",
             "relative/without/slash", "/with space", ""}) {
        EXPECT_FALSE(RedirectDelegate::redirectRequest(original, answer(302, location))) << location.value_or("(none)");
    }
    EXPECT_FALSE(RedirectDelegate::redirectRequest(original, answer(200, "/x")));
}

// A server whose HEAD answers are scripted per path.
class MetadataServer : public ::testing::Test {
protected:
    struct Answer {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };

    MetadataServer() {
        pellomar::testing::fakeNetwork();
        auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            // Recorded before the lookup, so a request that ends in 404 is seen too. The target
            // keeps its query, while the lookup uses the path alone: /relative?old=1 finds the
            // answer for /relative.
            seen.push_back({req.method, req.target, req.get_header_value("Authorization"),
                            req.get_header_value("Location")});
            auto found = answers.find(req.path);
            if (found == answers.end()) {
                res.status = 404;
                return;
            }
            res.status = found->second.status;
            for (const auto& [k, v] : found->second.headers) res.set_header(k, v);
            // For a HEAD, httplib sends the Content-Length of this body and leaves out the bytes,
            // which is how a 42-byte string becomes size 42.
            if (!found->second.body.empty()) res.set_content(found->second.body, "application/octet-stream");
        };
        // httplib routes HEAD requests to GET handlers as well, so one registration covers both.
        server.server().Get(".*", handle);
        server.start();
        other.server().Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++otherHits;
            res.set_content("x", "text/plain");
        });
        other.start();
    }

    // The last argument is the offline flag; false keeps the network state from deciding it.
    HubApi api(std::optional<std::string> token = std::nullopt) {
        return HubApi(dir.path(), std::move(token), server.origin(), false, false);
    }

    struct Seen {
        std::string method, target, authorization, location;
    };
    std::mutex mutex;
    std::map<std::string, Answer> answers;
    std::vector<Seen> seen;
    std::atomic<int> otherHits{0};
    TempDir dir;
    // Both servers are declared after the state their handlers use, so they are destroyed before
    // it.
    LocalHttpServer server;
    LocalHttpServer other;
};

TEST_F(MetadataServer, ReadsCommitEtagAndSizeFromTheHeaders) {
    // The linked headers differ from their plain counterparts, so the result shows which one won:
    // lnk over plain, and 1048576 over the empty body's length.
    answers["/linked"] = {200, {{"X-Repo-Commit", "c0ffee"}, {"X-Linked-Etag", "\"lnk\""}, {"ETag", "\"plain\""},
                                {"X-Linked-Size", "1048576"}}, ""};
    answers["/plain"] = {200, {{"ETag", "W/\"abc\""}}, std::string(42, 'x')};
    answers["/bad-linked-size"] = {200, {{"X-Linked-Size", "12a"}}, std::string(5, 'x')};
    answers["/bare"] = {200, {}, ""};

    auto linked = api().getFileMetadata(server.url("/linked"));
    EXPECT_EQ(linked.commitHash, "c0ffee");
    EXPECT_EQ(linked.etag, "lnk");
    EXPECT_EQ(linked.size, 1048576);
    EXPECT_EQ(linked.location, server.url("/linked"));

    auto plain = api().getFileMetadata(server.url("/plain"));
    EXPECT_FALSE(plain.commitHash);
    EXPECT_EQ(plain.etag, "abc");
    EXPECT_EQ(plain.size, 42);

    // An unparsable linked size does not fall back to Content-Length.
    EXPECT_FALSE(api().getFileMetadata(server.url("/bad-linked-size")).size);
    auto bare = api().getFileMetadata(server.url("/bare"));
    EXPECT_FALSE(bare.etag);
    EXPECT_EQ(bare.size, 0);  // the empty body's Content-Length

    for (const auto& s : seen) EXPECT_EQ(s.method, "HEAD");
}

TEST_F(MetadataServer, LocationComesFromA302OrFromTheAnsweringAddress) {
    const std::string cdn = other.url("/cdn/config.json");
    // The 302 itself carries commit and size, and they are taken from it, because the foreign
    // target is not asked.
    answers["/absolute-302"] = {302, {{"Location", cdn}, {"X-Repo-Commit", "c1"}, {"X-Linked-Size", "7"}}, ""};
    answers["/absolute-307"] = {307, {{"Location", cdn}}, ""};
    answers["/relative"] = {302, {{"Location", "/final?sig=1"}}, ""};
    answers["/final"] = {200, {{"X-Repo-Commit", "c2"}}, "abc"};

    auto absolute = api("tok").getFileMetadata(server.url("/absolute-302"));
    EXPECT_EQ(absolute.location, cdn);  // verbatim, and not followed
    EXPECT_EQ(absolute.commitHash, "c1");
    EXPECT_EQ(absolute.size, 7);
    EXPECT_EQ(otherHits.load(), 0);

    // A 302 hands out its absolute target; after a 307 the location is the address that answered.
    EXPECT_EQ(api("tok").getFileMetadata(server.url("/absolute-307")).location, server.url("/absolute-307"));

    seen.clear();
    auto relative = api("tok").getFileMetadata(server.url("/relative?old=1"));
    EXPECT_EQ(relative.location, server.url("/final?sig=1"));
    EXPECT_EQ(relative.commitHash, "c2");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, "HEAD");
    EXPECT_EQ(seen[1].target, "/final?sig=1");
    EXPECT_EQ(seen[1].authorization, "Bearer tok");  // same origin: the token follows
    EXPECT_EQ(seen[1].location, server.url("/final?sig=1"));
}

TEST_F(MetadataServer, UnsuccessfulAnswersAndTransportFailures) {
    answers["/locked"] = {401, {}, ""};
    answers["/broken"] = {500, {}, ""};
    struct Case {
        std::string path;
        HubClientError::Case expected;
    };
    // Nothing is scripted for the config.json path, so it gets the handler's 404; the error names
    // the last path segment, not the whole path.
    for (const auto& c :
         std::vector<Case>{{"/locked", HubClientError::AuthorizationRequired{401}},
                           {"/o/n/resolve/main/config.json", HubClientError::FileNotFound{"config.json"}},
                           {"/broken", HubClientError::HttpStatusCode{500}}}) {
        try {
            api().getFileMetadata(server.url(c.path));
            ADD_FAILURE() << c.path;
        } catch (const HubClientError& e) {
            EXPECT_EQ(e.kind(), c.expected) << c.path;
        }
    }
    // Each hop is relative and therefore followed, so this goes round until the client gives up
    // with an HttpError.
    answers["/loop"] = {302, {{"Location", "/loop"}}, ""};
    EXPECT_THROW(api().getFileMetadata(server.url("/loop")), http::HttpError);

    const std::string gone = server.url("/x");
    server.stop();
    // Passed on as the HTTP layer raised it, not wrapped.
    EXPECT_THROW(api().getFileMetadata(gone), http::HttpError);
}

// A missing token and an empty one give the same request: no Authorization header, which
// get_header_value reports as an empty string.
TEST_F(MetadataServer, TheTokenIsSentOnlyWhenNotEmpty) {
    answers["/f"] = {200, {}, "abc"};
    api().getFileMetadata(server.url("/f"));
    api("").getFileMetadata(server.url("/f"));
    api("secret").getFileMetadata(server.url("/f"));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].authorization, "");
    EXPECT_EQ(seen[1].authorization, "");
    EXPECT_EQ(seen[2].authorization, "Bearer secret");
}

}  // namespace

}  // namespace hubFileMetadataTests
