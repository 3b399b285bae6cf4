/*
 * Checks the client side of the model hub: reading response headers, telling HTML from JSON,
 * choosing and restricting the access token, and walking a repository's file tree. The
 * HubHTTPClient tests call its static functions on values built in place, while the TreeListing
 * tests run HFTreeLister against a FakeHub that serves a small repository and can return faults,
 * pages or raw entries. Settings reach the code through environment variables and through
 * process-wide state such as the system log and the offline mode, so a test has to put back what
 * it changes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <map>

#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "nimbrel/Shared/Download/HFTreeLister.hpp"
#include "nimbrel/Shared/Download/HubHTTPClient.hpp"
#include "nimbrel/tests/support/FakeHub.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace hubClientTests {

namespace {

using namespace nimbrel;
namespace http = orvanta::platform::http;
using orvanta::testing::ScopedEnv;
using nimbrel::testsupport::FakeHub;
using nimbrel::testsupport::CapturedLog;

// Log lines the package writes, as its system log receives them.
http::Headers headers(std::initializer_list<std::pair<std::string, std::string>> fields) { return http::Headers(fields); }

// A number is taken as seconds, and a date as the time left until it. Negative numbers, nan and
// dates already past all become 0.0, so a caller never gets a negative wait; text that is neither
// number nor date, like a missing header, gives no value at all.
TEST(HubHTTPClient, ReadsRetryAfterAsSecondsOrDates) {
    char past[64], future[64];
    // Both dates are derived from the current time, so the results do not depend on when the test
    // runs.
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    tm.tm_year -= 1;
    std::strftime(past, sizeof past, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    const std::time_t later = now + 3600;
    ::gmtime_r(&later, &tm);
    std::strftime(future, sizeof future, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    EXPECT_EQ(HubHTTPClient::retryAfter(headers({{"Retry-After", "120"}})), 120.0);
    EXPECT_EQ(HubHTTPClient::retryAfter(headers({{"Retry-After", "1.5"}})), 1.5);
    EXPECT_EQ(HubHTTPClient::retryAfter(headers({{"Retry-After", "-5"}})), 0.0);
    EXPECT_EQ(HubHTTPClient::retryAfter(headers({{"Retry-After", "nan"}})), 0.0);
    EXPECT_EQ(HubHTTPClient::retryAfter(headers({{"Retry-After", past}})), 0.0);
    // The clock moves on between taking the time and reading the header, and the date holds whole
    // seconds only, hence the tolerance of 5 s.
    EXPECT_NEAR(*HubHTTPClient::retryAfter(headers({{"Retry-After", future}})), 3600.0, 5.0);
    EXPECT_FALSE(HubHTTPClient::retryAfter(headers({{"Retry-After", "soon"}})));
    EXPECT_FALSE(HubHTTPClient::retryAfter(headers({})));
}

TEST(HubHTTPClient, FindsTheNextPageInLinkHeaders) {
    struct Case {
        const char* link;
        // Empty when the header offers no usable next page.
        std::optional<std::string> next;
    };
    for (const Case& c : {Case{"<https://h/u1>; rel=\"next\"", "https://h/u1"},
                          Case{"<https://h/a>; rel=\"prev\", <https://h/b>; rel=\"next\"", "https://h/b"},
                          Case{"<https://h/c>; REL=\"Next Last\"", "https://h/c"},
                          Case{"<https://h/d>; rel=\"prev\"", std::nullopt}, Case{"", std::nullopt},
                          Case{"https://h/e; rel=next", std::nullopt}, Case{"<not a url>; rel=next", std::nullopt},
                          Case{"<https://h/f; rel=next", std::nullopt}})
        EXPECT_EQ(HubHTTPClient::nextPageURL(headers({{"Link", c.link}})), c.next) << c.link;
}

TEST(HubHTTPClient, RecognisesHtmlWhereJsonOrModelBytesWereExpected) {
    // Leading blanks are skipped, among them the two-byte UTF-8 no-break space, and case does not
    // matter.
    for (const char* html : {"<!DOCTYPE html><html>", "  \n<html lang=en>", "<?xml version=\"1.0\"?>", "\xC2\xA0<HTML>"})
        EXPECT_TRUE(HubHTTPClient::looksLikeHTML(html)) << html;
    // A lone <div> is not enough to count as a page here, although validateJSONResponse below
    // refuses a body that merely starts with a tag.
    for (const char* other : {"[]", "{\"a\":1}", "", "\x89PNG", "<div>"}) EXPECT_FALSE(HubHTTPClient::looksLikeHTML(other)) << other;

    EXPECT_NO_THROW(HubHTTPClient::validateJSONResponse("[{\"path\":\"a\"}]", "p"));
    // Bytes that are not valid UTF-8 do not by themselves make this check fail.
    EXPECT_NO_THROW(HubHTTPClient::validateJSONResponse(std::string("\xff\xfe[]"), "p"));
    try {
        // The body is 2 blanks, 27 characters of tag text and 200 more. The snippet starts after
        // the blanks and is cut to 100 characters.
        HubHTTPClient::validateJSONResponse("  <not html at all but a tag>" + std::string(200, 'x'), "a/b");
        FAIL();
    } catch (const DownloadError& e) {
        const auto* html = e.as<DownloadError::HtmlErrorResponse>();
        ASSERT_TRUE(html);
        EXPECT_EQ(html->path, "a/b");
        EXPECT_EQ(html->snippet.size(), 100u);
        EXPECT_TRUE(html->snippet.starts_with("<not html"));
    }
    try {
        // The body is still recognised as HTML, but since it is not valid UTF-8 the error carries
        // no text from it.
        HubHTTPClient::validateJSONResponse(std::string("<html>\xff"), "x");
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.as<DownloadError::HtmlErrorResponse>()->snippet, "");
    }
}

// The token is looked up in three variables in a fixed order and attached only to requests for the
// registry's own origin.
TEST(HubHTTPClient, TokenOrderAndWhereTheTokenMayGo) {
    ScopedEnv registry("REGISTRY_URL", "https://hub.example");
    // HUB_TOKEN is unset and the other two are set. The result is not "third", so MODEL_HUB_TOKEN
    // comes before MODELHUB_API_TOKEN.
    ScopedEnv a("HUB_TOKEN", std::nullopt), b("MODEL_HUB_TOKEN", ""), c("MODELHUB_API_TOKEN", "third");
    EXPECT_EQ(HubHTTPClient::hubToken(), "");
    http::Request request;
    request.url = "https://hub.example/api/models/x/tree/main";
    HubHTTPClient::authorize(request);
    EXPECT_EQ(request.headers.find("Authorization"), "Bearer ");
    {
        // Set for this block only; it wins over both of the other variables.
        ScopedEnv first("HUB_TOKEN", "secret");
        EXPECT_EQ(HubHTTPClient::hubToken(), "secret");
        struct Case {
            std::string base;
            std::string url;
            bool sent;
        };
        // Scheme, host and port must all equal those of the registry: another host, http in place
        // of https, or port 8081 in place of 8080 each keep the token back. Plain http is refused
        // even on the same origin, except for the loopback address, where the token is sent.
        for (const Case& k : {Case{"https://hub.example", "https://hub.example/a", true},
                              Case{"https://hub.example", "https://other.example/a", false},
                              Case{"https://hub.example", "http://hub.example/a", false},
                              Case{"http://hub.example", "http://hub.example/a", false},
                              Case{"http://127.0.0.1:8080", "http://127.0.0.1:8080/a", true},
                              Case{"http://localhost:8080", "http://localhost:8081/a", false}}) {
            ScopedEnv base("REGISTRY_URL", k.base);
            http::Request r;
            r.url = k.url;
            HubHTTPClient::authorize(r);
            EXPECT_EQ(r.headers.find("Authorization").has_value(), k.sent) << k.base << " -> " << k.url;
            if (k.sent) {
                // The header is also listed as a credential, so the request itself records which
                // of its headers is secret.
                EXPECT_EQ(r.credentialHeaders, std::vector<std::string>{"Authorization"});
            }
        }
    }
    // HUB_TOKEN is unset again once the block above ends, so with these two removed no variable is
    // left and there is no token.
    ScopedEnv none("MODEL_HUB_TOKEN", std::nullopt), none2("MODELHUB_API_TOKEN", std::nullopt);
    EXPECT_FALSE(HubHTTPClient::hubToken());
}

// Serves a repository of five files in two model folders and the root. The files differ in what
// their listing tells: an LFS hash, a git blob id, or neither id nor size.
class TreeListing : public ::testing::Test {
protected:
    void SetUp() override {
        AppLogger::setSystemLog(log);
        ModelRegistry::resetForTesting();
        hub.add(repo, "main", "Encoder.mlmodelc/model.onnx", FakeHub::text("onnx"));
        hub.add(repo, "main", "Encoder.mlmodelc/weights/weight.bin", FakeHub::text("weights"));
        hub.add(repo, "main", "Decoder.mlmodelc/model.onnx", FakeHub::text("decoder"));
        auto vocab = FakeHub::text("{}");
        // Listed with a git blob id, so that both kinds of content id occur.
        vocab.id = FakeHub::File::Id::gitBlob;
        hub.add(repo, "main", "vocab.json", vocab);
        auto readme = FakeHub::text("readme");
        readme.id = FakeHub::File::Id::none;
        // Leaves the size out of the listing, which the lister must report as -1.
        readme.listSize = false;
        hub.add(repo, "main", "README.md", readme);
    }
    // The system log is process-wide, so it must be detached or later tests would go on writing
    // into this one.
    void TearDown() override { AppLogger::setSystemLog(nullptr); }

    // The predicate gets a path and whether it is a folder; the default accepts everything. An
    // empty start lists from the root of the repository.
    std::vector<RemoteFile> list(const HFTreeLister::Include& include = [](const std::string&, bool) { return true; },
                                 std::string startingAt = "") {
        return HFTreeLister::listTree(repo, "main", startingAt, include, HFTreeLister::fetch(HubHTTPClient::session()));
    }

    std::shared_ptr<CapturedLog> log = std::make_shared<CapturedLog>();
    FakeHub hub;
    // Members are built in the order they are declared, so hub must stand before this one, which
    // needs its address.
    ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnv token{"HUB_TOKEN", "tok-123"};
    std::string repo = "Halvena/test-coreml";
};

TEST_F(TreeListing, ListsFoldersDepthFirstWithSizesAndContentIds) {
    const auto files = list();
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"Decoder.mlmodelc/model.onnx", "Encoder.mlmodelc/model.onnx",
                                               "Encoder.mlmodelc/weights/weight.bin", "README.md", "vocab.json"}));
    // The indices below follow the path order checked above: 1 is the encoder's model.onnx, whose
    // text "onnx" has 4 bytes, 3 is README.md and 4 is vocab.json.
    EXPECT_EQ(files[1].size, 4);
    ASSERT_TRUE(files[1].contentID);
    EXPECT_EQ(files[1].contentID->kind, RemoteFile::ContentID::Kind::lfsSHA256);
    EXPECT_EQ(files[1].contentID->value, FakeHub::sha256Hex(FakeHub::text("onnx")));
    EXPECT_EQ(files[4].contentID->kind, RemoteFile::ContentID::Kind::gitBlobSHA1);
    EXPECT_EQ(files[3].size, -1);
    EXPECT_FALSE(files[3].contentID);
    // Every request carried the token to the hub's own origin.
    EXPECT_EQ(hub.countRequests([](const FakeHub::Seen& s) { return s.authorization != "Bearer tok-123"; }), 0u);
}

// Folders pass only under Encoder.mlmodelc, and files pass unless they end in .md. That leaves two
// encoder files and vocab.json. The predicate is asked before a folder is listed, so a refused
// folder costs no request.
TEST_F(TreeListing, PrunesWhatThePredicateRefuses) {
    const auto files = list([](const std::string& path, bool folder) {
        return folder ? path.starts_with("Encoder.mlmodelc") : !path.ends_with(".md");
    });
    EXPECT_EQ(files.size(), 3u);
    EXPECT_EQ(hub.countRequests([](const FakeHub::Seen& s) { return s.path.find("Decoder") != std::string::npos; }), 0u);
}

TEST_F(TreeListing, FollowsPagesAndStopsAtARepeatedCursor) {
    // The root has four entries, two folders and two files, so it takes two pages of 2.
    hub.setPageSize(2);
    EXPECT_EQ(list().size(), 5u);
    // The hub now hands out a cursor it has already given. The lister must notice this and stop,
    // or it would loop forever; both root pages have been read by then, so no file is lost.
    hub.setRepeatingCursor(true);
    EXPECT_EQ(list().size(), 5u);
    const std::string warning = log->find("Pagination cursor for repo root repeats");
    ASSERT_FALSE(warning.empty());
    EXPECT_NE(warning.find("/tree/main; stopping after 2 page(s)."), std::string::npos) << warning;
}

// One fault is queued per case and the listing must throw. A listing that returns normally counts
// as a failure of the test.
TEST_F(TreeListing, RefusesRateLimitsHtmlAndNonListings) {
    struct Case {
        // Names the request the fault applies to: "tree:" followed by the folder, with nothing
        // after it for the root.
        std::string key;
        FakeHub::Fault fault;
        std::string startingAt;
        std::function<void(const std::exception_ptr&)> check;
    };
    // Turns a check on a DownloadError into one on a stored exception. Rethrowing is the way to
    // get the type back, and another type is reported as a failure.
    auto expectDownloadError = [](auto predicate) {
        return [predicate](const std::exception_ptr& e) {
            try {
                std::rethrow_exception(e);
            } catch (const DownloadError& d) {
                predicate(d);
            } catch (...) {
                ADD_FAILURE() << "not a download error";
            }
        };
    };
    const std::vector<Case> cases{
        {"tree:", {503}, "", expectDownloadError([](const DownloadError& d) {
             EXPECT_STREQ(d.what(), "Model hub rate limit encountered: Rate limited while listing files (HTTP 503)");
             EXPECT_EQ(d.as<DownloadError::RateLimited>()->statusCode, 503);
         })},
        {"tree:Encoder.mlmodelc", {429}, "Encoder.mlmodelc", expectDownloadError([](const DownloadError& d) {
             // When a folder is listed, its path becomes part of the message; the root case above
             // has none.
             EXPECT_EQ(d.as<DownloadError::RateLimited>()->message,
                       "Rate limited while listing files in Encoder.mlmodelc (HTTP 429)");
         })},
        {"tree:", {200, {}, "<!DOCTYPE html><p>busy</p>", "text/html"}, "",
         expectDownloadError([](const DownloadError& d) { EXPECT_TRUE(d.as<DownloadError::HtmlErrorResponse>()); })},
        {"tree:", {401, {}, R"({"error":"Unauthorized"})", "application/json"}, "",
         expectDownloadError([](const DownloadError& d) { EXPECT_TRUE(d.as<DownloadError::InvalidResponse>()); })},
        {"tree:", {200, {}, R"([1,2])", "application/json"}, "",
         expectDownloadError([](const DownloadError& d) { EXPECT_TRUE(d.as<DownloadError::InvalidResponse>()); })},
        {"tree:", {200, {}, R"([{"path":)", "application/json"}, "", [](const std::exception_ptr& e) {
             // The JSON breaks off in the middle, so only some standard exception is required, not
             // a particular download error.
             EXPECT_THROW(std::rethrow_exception(e), std::exception);
         }},
    };
    for (const auto& c : cases) {
        hub.queueFault(c.key, c.fault);
        try {
            list([](const std::string&, bool) { return true; }, c.startingAt);
            ADD_FAILURE() << c.key << " listed";
        } catch (...) {
            c.check(std::current_exception());
        }
    }
    // An empty array is a valid listing of nothing and must not be mistaken for an error.
    hub.queueFault("tree:", {200, {}, "[]", "application/json"});
    EXPECT_TRUE(list().empty());
}

// Each of the eight entries is dropped by itself and the rest of the listing stays usable. Refused
// are paths that climb out or are absolute, a backslash, a path outside the folder being listed,
// an unknown or absent type, and a path that is not text. Only the two real encoder files remain.
TEST_F(TreeListing, SkipsEntriesThatWouldLeaveTheFolder) {
    for (const char* raw : {R"({"type":"file","path":"../escape.bin","size":1})", R"({"type":"file","path":"/etc/passwd"})",
                            R"({"type":"directory","path":"a/../../b"})", R"({"type":"file","path":"x\\y"})",
                            R"({"type":"file","path":"Decoder.mlmodelc/elsewhere"})", R"({"type":"submodule","path":"s"})",
                            R"({"path":"no-type"})", R"({"type":"file","path":7})"})
        hub.addRawEntry(repo, "main", "Encoder.mlmodelc", raw);
    const auto files = list([](const std::string&, bool) { return true; }, "Encoder.mlmodelc");
    EXPECT_EQ(files.size(), 2u);
    for (const auto& f : files) EXPECT_TRUE(f.path.starts_with("Encoder.mlmodelc/")) << f.path;
}

TEST_F(TreeListing, ASizeBeyondSignedSixtyFourBitsIsNoSize) {
    // This is 2^64 - 2, which would turn into -2 if it were forced into a signed 64-bit number; it
    // must read as -1, the mark for an unknown size. The entry below is 2^63 - 1, the largest
    // value that fits, and is kept exactly.
    hub.addRawEntry(repo, "main", "Encoder.mlmodelc", R"({"type":"file","path":"Encoder.mlmodelc/huge.bin","size":18446744073709551614})");
    hub.addRawEntry(repo, "main", "Encoder.mlmodelc", R"({"type":"file","path":"Encoder.mlmodelc/big.bin","size":9223372036854775807})");
    std::map<std::string, std::int64_t> sizes;
    for (const auto& f : list([](const std::string&, bool) { return true; }, "Encoder.mlmodelc")) sizes[f.path] = f.size;
    // at() throws when the key is absent, so the test also fails if the entry with the unusable
    // size is dropped.
    EXPECT_EQ(sizes.at("Encoder.mlmodelc/huge.bin"), -1);
    EXPECT_EQ(sizes.at("Encoder.mlmodelc/big.bin"), INT64_MAX);
}

TEST_F(TreeListing, OfflineModeBlocksBeforeAnyRequest) {
    // The mode is process-wide and TearDown does not reset it, so the test has to switch it off
    // itself.
    HubHTTPClient::setOfflineMode(true);
    try {
        list();
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(), "Nimbrel offline mode: listTree(/api/models/Halvena/test-coreml/tree/main) blocked");
    }
    HubHTTPClient::setOfflineMode(false);
    EXPECT_TRUE(hub.requests().empty());
}

}  // namespace

}  // namespace hubClientTests
