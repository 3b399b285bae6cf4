/*
 * Checks the rule that decides whether an HTTP redirect may be followed: to the same host over
 * https, or between loopback hosts. The rule is tested first on pairs of addresses, then through
 * the policy object built from it, and last with the real HTTP client and a local server, which
 * shows that the client obeys the policy.
 */
#include "core/SecurityKit/RedirectGuard.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>
#include "platform/Http/HttpClient.hpp"
#include "platform/tests/support/LocalHttpServer.hpp"

namespace redirectGuardTests {

using orvanta::RedirectGuard;

namespace {

// A missing address is an empty optional, which differs from an address that cannot be used. Both
// are refused.
struct Case {
    std::optional<std::string> from;
    std::optional<std::string> to;
    bool expected;
};

// The result points into the given string, which must outlive it; the table rows do.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

}  // namespace

TEST(RedirectGuard, Rule) {
    const std::vector<Case> cases = {
        {"https://api.example.com/a", "https://API.Example.COM/b", true},
        {"https://api.example.com/a", "https://api.example.com:8443/b?x=1", true},
        {"http://api.example.com/a", "https://api.example.com/b", true},  // upgrade to https, same host
        {"https://api.example.com/a", "https://evil.example.com/", false},
        {"https://api.example.com/a", "https://example.com/", false},
        {"http://localhost:8080/", "http://127.0.0.1:9090/x", true},
        {"http://[::1]/", "http://app.localhost/", true},
        {"https://localhost/", "http://localhost/", true},  // the origin's scheme is not examined
        {"https://example.com/", "http://localhost/", false},
        {"http://example.com/", "http://example.com/next", false},  // http only between loopback hosts
        {"https://api.example.com/", "https://user@api.example.com/", false},
        {"https://api.example.com/", "https://user:pw@api.example.com/", false},
        {"https://api.example.com/", "https://:pw@api.example.com/", false},
        {"https://api.example.com/", "https://a@b@api.example.com/", false},
        {"https://api.example.com/", std::nullopt, false},
        {std::nullopt, "https://api.example.com/", false},
        {"https://api.example.com/", "//api.example.com/x", false},  // no scheme
        {"https://api.example.com/", "ftp://api.example.com/", false},
        {"https://api.example.com/", "file:///etc/passwd", false},
        {"https://api.example.com/", "https:///path", false},
        {"/relative", "https://api.example.com/", false},  // origin without a host
        {"https://api.example.com/", "https://api.example.com\\@evil.com/", false},
        {"https://api.example.com/", "https://api.example.com%2eevil.com/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RedirectGuard::allows(view(c.from), view(c.to)), c.expected)
            << c.from.value_or("(none)") << " -> " << c.to.value_or("(none)");
}

TEST(RedirectGuard, PolicyAppliesTheRuleToEachHop) {
    const auto policy = RedirectGuard::policy();
    EXPECT_TRUE(policy.follow);
    // Checked with an assertion that ends the test, because the function is called below.
    ASSERT_TRUE(policy.allow);
    orvanta::platform::http::RedirectHop same{"https://a.example/x", "https://a.example/y", 302, 0};
    orvanta::platform::http::RedirectHop other{"https://a.example/x", "https://b.example/y", 302, 1};
    // The host is the same, so only the step down from https to http can cause the refusal.
    orvanta::platform::http::RedirectHop downgrade{"https://a.example/x", "http://a.example/y", 301, 0};
    EXPECT_TRUE(policy.allow(same));
    EXPECT_FALSE(policy.allow(other));
    EXPECT_FALSE(policy.allow(downgrade));
}


TEST(RedirectGuard, HttpClientStopsAtARefusedHop) {
    orvanta::testing::LocalHttpServer server([](httplib::Server& s) {
        s.Get("/end", [](const httplib::Request&, httplib::Response& res) { res.set_content("end", "text/plain"); });
    });
    // The address needs the port of the running server, so this route is added after the server
    // has been constructed.
    const std::string loopbackName = "http://localhost:" + std::to_string(server.port()) + "/end";
    server.server().Get("/loopback", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(loopbackName, 302);
    });
    // Another host over https: refused before any connection is made.
    server.server().Get("/away", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("https://127.0.0.2:1/elsewhere", 302);
    });

    auto& client = orvanta::platform::http::HttpClient::shared();
    orvanta::platform::http::Request followed;
    followed.url = server.url("/loopback");
    followed.redirects = RedirectGuard::policy();
    const auto ok = client.send(followed);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "end");

    orvanta::platform::http::Request refused;
    refused.url = server.url("/away");
    refused.redirects = RedirectGuard::policy();
    // A refused hop is not an error for the client: the caller gets the redirect response itself,
    // with its status 302, and must check for that.
    const auto stopped = client.send(refused);
    EXPECT_EQ(stopped.status, 302);
}

}  // namespace redirectGuardTests
