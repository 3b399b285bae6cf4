/*
 * Checks the per-request address rule of the HTTP client, then its CA option and the host
 * resolver, against servers on the loopback interface. A rule made by AddressLog is handed to a
 * request; the client calls it with the numeric address of a connection, and its answer decides
 * whether that connection is made. The log shows what the rule was asked, while counters inside
 * the server handlers show what really arrived, so a refusal is proved from both ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Http/CurlHttpClient.hpp"
#include "platform/Network/HostResolver.hpp"
#include "platform/tests/support/HttpTestHelpers.hpp"
#include "platform/tests/support/LocalHttpServer.hpp"
#include "platform/tests/support/SelfSignedHttpsServer.hpp"

namespace httpAddressRuleTests {

namespace http = orvanta::platform::http;
using orvanta::testing::LocalHttpServer;

namespace {

// Records the addresses a request's rule is asked about.
struct AddressLog {
    // The returned function keeps a pointer to this log, so the log must outlive any request that
    // carries the rule.
    std::function<bool(std::string_view)> rule(bool allow) {
        return [this, allow](std::string_view address) {
            std::lock_guard lock(mutex);
            seen.emplace_back(address);
            return allow;
        };
    }
    std::vector<std::string> addresses() {
        std::lock_guard lock(mutex);
        return seen;
    }
    std::mutex mutex;
    std::vector<std::string> seen;
};

}  // namespace

// The redirect gives two connections per send, so two sends log four addresses and bring hits to
// 2. The refused request logs one address and leaves hits at 2, which proves that nothing reached
// the target.
TEST(HttpAddressRule, EveryConnectionIsCheckedAndARefusedOneIsNeverMade) {
    std::atomic<int> hits = 0;
    LocalHttpServer target([&](httplib::Server& s) {
        s.Get("/x", [&](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_content("ok", "text/plain");
        });
    });
    LocalHttpServer first([&](httplib::Server& s) {
        s.Get("/start", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(target.url("/x")); });
    });
    http::CurlHttpClient client;

    AddressLog allowed;
    http::Request request{.url = first.url("/start")};
    request.allowAddress = allowed.rule(true);
    EXPECT_EQ(client.send(request).body, "ok");
    // One fresh connection per hop, each to the address it was checked for.
    EXPECT_EQ(allowed.addresses(), (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
    EXPECT_EQ(client.send(request).body, "ok");
    // Four, not fewer: the second send is checked again on both hops instead of slipping through
    // on a connection left open by the first.
    EXPECT_EQ(allowed.addresses().size(), 4u);

    AddressLog refused;
    request.url = target.url("/x");
    request.allowAddress = refused.rule(false);
    EXPECT_EQ(orvanta::testing::httpErrorKind([&] { client.send(request); }), http::HttpErrorKind::connect);
    EXPECT_EQ(refused.addresses(), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(hits.load(), 2);
}

TEST(HttpAddressRule, ARuledRequestGoesStraightToTheServerNotThroughAProxy) {
    std::atomic<int> viaProxy = 0;
    LocalHttpServer proxy([&](httplib::Server& s) {
        s.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
            ++viaProxy;
            res.set_content("proxy", "text/plain");
        });
    });
    LocalHttpServer target([](httplib::Server& s) {
        s.Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
    });
    orvanta::testing::ScopedEnv httpProxy("http_proxy", proxy.url(""));
    orvanta::testing::ScopedEnv noProxy("no_proxy", std::nullopt);
    orvanta::testing::ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);
    http::CurlHttpClient client;
    AddressLog log;
    http::Request request{.url = target.url("/x")};
    request.allowAddress = log.rule(true);
    EXPECT_EQ(client.send(request).body, "direct");
    EXPECT_EQ(viaProxy.load(), 0);
}

TEST(HttpAddressRule, AClientTrustsTheAuthorityItIsGiven) {
    orvanta::testing::SelfSignedHttpsServer server([](httplib::SSLServer& s) {
        s.Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
    });
    http::CurlHttpClient trusting(http::CurlHttpClientOptions{.caBundle = server.caFile().string()});
    EXPECT_EQ(trusting.send({.url = server.url("/x")}).body, "secret");
    // The same server without its CA file must fail as a tls error, which shows that the success
    // above came from the bundle and not from skipped verification.
    http::CurlHttpClient plain;
    EXPECT_EQ(orvanta::testing::httpErrorKind([&] { plain.send({.url = server.url("/x")}); }), http::HttpErrorKind::tls);
}

TEST(HostResolver, LiteralsAndLocalNames) {
    namespace network = orvanta::platform::network;
    EXPECT_EQ(network::resolveHost("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
    // The brackets belong to the URL form of an IPv6 literal and must not appear in the result.
    EXPECT_EQ(network::resolveHost("[::1]"), std::vector<std::string>{"::1"});
    const auto local = network::resolveHost("localhost");
    EXPECT_FALSE(local.empty());
    // Which loopback families localhost yields depends on the machine, so either one or both are
    // accepted.
    for (const auto& address : local) EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;
    EXPECT_TRUE(network::resolveHost("").empty());
}

}  // namespace httpAddressRuleTests
