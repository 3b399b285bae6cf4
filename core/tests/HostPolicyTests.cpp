/*
 * Pins down how HostPolicy reads and classifies host texts. Two parsers turn a text into IPv4 or
 * IPv6 address bytes, and three predicates sort a host into loopback, link-local or unspecified,
 * and private or local. The predicate tables repeat the unusual spellings the parsers accept, such
 * as octal, hexadecimal and IPv4-mapped IPv6, because a host must get the same class however it is
 * written. Each table prints the tested text on failure.
 */
#include "core/SecurityKit/HostPolicy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hostPolicyTests {

using orvanta::HostPolicy;

namespace {

struct Case {
    std::string host;
    bool expected;
};

}  // namespace

TEST(HostPolicy, Ipv4AcceptsTheClassicTextForms) {
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {"127.0.0.1", 0x7F000001},
        {"127.1", 0x7F000001},          // last part fills the remaining bytes
        {"0x7f.1", 0x7F000001},         // hexadecimal part
        {"0177.0.0.1", 0x7F000001},     // octal part
        {"2130706433", 0x7F000001},     // one decimal number
        {"0x7F000001", 0x7F000001},     // one hexadecimal number
        {"10.0x10.1", 0x0A100001},      // three parts: the last fills two bytes
        {"0", 0},
        {"256.0.0.1", std::nullopt},
        {"08.0.0.1", std::nullopt},     // 8 is no octal digit
        {"1.2.3.4.5", std::nullopt},
        {"127.0.0.1 ", std::nullopt},   // the C routine would take the trailing space
        {"localhost", std::nullopt},
        {"", std::nullopt},
        {"0xg", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(HostPolicy::ipv4(text), expected) << text;
}

TEST(HostPolicy, Ipv6StripsBracketsAndZone) {
    auto loop = HostPolicy::ipv6("[::1]");
    ASSERT_TRUE(loop);
    // Bytes are in network order, so the single set bit of ::1 is in the last of the sixteen.
    EXPECT_EQ((*loop)[15], 1);
    EXPECT_TRUE(HostPolicy::ipv6("fe80::1%en0"));
    // %25 is the percent sign as written inside a URL, so both spellings of the zone must parse.
    EXPECT_TRUE(HostPolicy::ipv6("[fe80::1%25en0]"));
    EXPECT_FALSE(HostPolicy::ipv6("127.0.0.1"));
    // An opening bracket without its partner makes the text invalid; it is not just stripped.
    EXPECT_FALSE(HostPolicy::ipv6("[::1"));
    EXPECT_FALSE(HostPolicy::ipv6("::g"));
}

TEST(HostPolicy, Loopback) {
    const std::vector<Case> cases = {
        {"LOCALHOST", true},
        {"app.localhost", true},
        {"127.0.0.1", true},
        {"127.1", true},
        {"127.255.255.254", true},
        {"0x7f000001", true},
        {"2130706433", true},
        {"0177.0.0.1", true},
        {"[::1]", true},
        {"::1", true},
        {"::ffff:127.0.0.1", true},
        {"[::FFFF:7f00:1]", true},
        {"::2", false},
        {"128.0.0.1", false},
        {"example.com", false},
        {"localhost.example.com", false},
        {"mylocalhost", false},
        {"::ffff:128.0.0.1", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HostPolicy::isLoopback(c.host), c.expected) << c.host;
}

TEST(HostPolicy, LinkLocalOrUnspecified) {
    // fe80::/10 fixes the top ten bits, so febf is the last prefix inside and fec0 the first
    // outside.
    const std::vector<Case> cases = {
        {"169.254.0.1", true},
        {"169.254.169.254", true},
        {"0.0.0.0", true},
        {"0", true},
        {"::", true},
        {"fe80::1%en0", true},
        {"febf::1", true},
        {"::ffff:169.254.1.1", true},
        {"fec0::1", false},
        {"169.253.0.1", false},
        {"link.local", false},  // names never are
        {"10.0.0.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HostPolicy::isLinkLocalOrUnspecified(c.host), c.expected) << c.host;
}

TEST(HostPolicy, PrivateOrLocal) {
    // Rows sit on both sides of each range edge: 172.16 to 172.31, 100.64 to 100.127, and
    // fc00::/7, which ends before fe00. A name without an inner dot counts as local, which is why
    // notlocal is true, while evil.localnet shows that a suffix must match a whole label. Empty
    // text is local too.
    const std::vector<Case> cases = {
        {"10.1.2.3", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"192.168.1.1", true},
        {"100.64.0.1", true},
        {"100.127.255.255", true},
        {"012.1.2.3", true},  // octal 012 is 10
        {"fd12::1", true},
        {"fc00::1", true},
        {"::ffff:192.168.0.1", true},
        {"::ffff:8.8.8.8", false},
        {"printer", true},
        {"printer.", true},
        {".printer.", true},
        {"nas.home.arpa", true},
        {"box.local", true},
        {"BOX.LOCAL", true},
        {"svc.internal", true},
        {"pc.lan", true},
        {"mail.corp", true},
        {"wiki.intranet", true},
        {"", true},
        {".", true},
        {"localhost", true},
        {"127.0.0.1", true},
        {"169.254.1.1", true},
        {"[::1]", true},
        {"172.32.0.1", false},
        {"172.15.255.255", false},
        {"100.128.0.1", false},
        {"100.63.255.255", false},
        {"8.8.8.8", false},
        {"2001:db8::1", false},
        {"fe00::1", false},
        {"example.com", false},
        {"notlocal", true},
        {"evil.localnet", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HostPolicy::isPrivateOrLocal(c.host), c.expected) << c.host;
}

}  // namespace hostPolicyTests
