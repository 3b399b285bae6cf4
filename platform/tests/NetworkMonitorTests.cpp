/*
 * Tests how the presence of a default route becomes a network path. The first case feeds
 * routing-table text straight to the parser; the next ones point a monitor at table files, or at
 * the machine's own, and collect its reports under a lock, as they can come from a watcher thread.
 * The order matters throughout: handler first, then start, then changes, and after cancel nothing
 * more is reported. The fake monitor is held to the same order without files or waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/Network/FakeNetworkPathMonitor.hpp"
#include "platform/Network/LinuxNetworkPathMonitor.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace networkMonitorTests {

namespace {

using namespace orvanta::platform::network;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;

// Same columns as /proc/net/route, whose first line is a heading and not a route.
const char* kIpv4Header =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// One IPv4 route. Destination, flags and mask are hexadecimal, and a default route has both
// destination and mask zero.
std::string ipv4(const std::string& iface, const std::string& dest, const std::string& flags, const std::string& mask) {
    return iface + "\t" + dest + "\t010200C0\t" + flags + "\t0\t0\t0\t" + mask + "\t0\t0\t0\n";
}

// One line in the form of /proc/net/ipv6_route, which has no heading and puts the interface last.
// The prefix length is hexadecimal too, so "40" means 64 bits.
std::string ipv6(const std::string& dest, const std::string& prefix, const std::string& flags,
                 const std::string& iface) {
    return dest + " " + prefix + " 00000000000000000000000000000000 00 fd000000000000000000000000000001 00000400 " +
           "00000002 00000000 " + flags + "     " + iface + "\n";
}

// The 32 hex digits of the all-zero address; with prefix length "00" it is the default
// destination.
const std::string kZero6 = "00000000000000000000000000000000";

TEST(DefaultRoute, ReadsBothRoutingTables) {
    struct Case {
        const char* name;
        std::string v4;
        std::string v6;
        bool expected;
    };
    // Flag bit 1 means the route is up, 2 that it uses a gateway and 0x200 that it rejects
    // traffic. So 0003 is a usable default, 0002 is one that is down, and 00000201 is up but
    // rejects. Loopback never counts, even with good flags, and malformed lines read as no route
    // instead of failing.
    const std::vector<Case> cases = {
        {"ipv4 default route", kIpv4Header + ipv4("eth0", "00000000", "0003", "00000000"), "", true},
        {"ipv4 subnet only", kIpv4Header + ipv4("eth0", "000200C0", "0001", "00FFFFFF"), "", false},
        {"ipv4 default route that is down", kIpv4Header + ipv4("eth0", "00000000", "0002", "00000000"), "", false},
        {"ipv4 default on loopback", kIpv4Header + ipv4("lo", "00000000", "0003", "00000000"), "", false},
        {"ipv6 default route", kIpv4Header, ipv6(kZero6, "00", "00000003", "eth0"), true},
        {"ipv6 unreachable default on lo", kIpv4Header, ipv6(kZero6, "00", "00200200", "lo"), false},
        {"ipv6 reject default elsewhere", kIpv4Header, ipv6(kZero6, "00", "00000201", "eth0"), false},
        {"ipv6 prefix route", kIpv4Header, ipv6("fd000000000000000000000000000000", "40", "00000001", "eth0"), false},
        {"no tables", "", "", false},
        {"garbage", "not a table\n\n", "x y z\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(hasDefaultRoute(c.v4, c.v6), c.expected) << c.name;
}

// Collects the paths a monitor reports.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<NetworkPath> paths;

    void add(const NetworkPath& p) {
        std::lock_guard lock(mutex);
        paths.push_back(p);
        // Wakes waiters after each report; they check the count themselves, so a wake-up that
        // comes too early does no harm.
        changed.notify_all();
    }
    // Waits (generously) for at least `n` reports.
    std::vector<NetworkPath> waitFor(std::size_t n) {
        std::unique_lock lock(mutex);
        // The count is tested before sleeping, so reports that came earlier are not missed. After
        // ten seconds the wait gives up and returns what there is, and the caller's size check
        // fails instead of the test hanging.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return paths.size() >= n; });
        // A copy taken under the lock, so the test can read it while more reports arrive.
        return paths;
    }
};

TEST(LinuxNetworkPathMonitorTest, ReportsTheRoutePresenceAndItsChanges) {
    TempDir dir;
    const auto v4 = dir / "route";
    const auto v6 = dir / "ipv6_route";
    writeFile(v4, kIpv4Header + ipv4("eth0", "00000000", "0003", "00000000"));
    writeFile(v6, "");

    LinuxNetworkPathMonitor::Options options;
    options.ipv4Routes = v4;
    options.ipv6Routes = v6;
    options.listenToNetlink = false;  // the test drives re-reads itself
    // An hour is far longer than the test, so no poll adds a report and the counts below stay
    // exact.
    options.pollInterval = std::chrono::hours(1);
    LinuxNetworkPathMonitor monitor(options);
    Reports reports;
    monitor.setUpdateHandler([&](const NetworkPath& p) { reports.add(p); });
    // Before start there is no path at all, which differs from an unsatisfied one.
    EXPECT_FALSE(monitor.currentPath());
    monitor.start();

    auto seen = reports.waitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].status, PathStatus::satisfied);
    EXPECT_FALSE(seen[0].isExpensive);

    // Only the heading is left, so the default route is gone. The file must change before recheck
    // reads it.
    writeFile(v4, kIpv4Header);
    monitor.recheck();
    seen = reports.waitFor(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].status, PathStatus::unsatisfied);
    EXPECT_EQ(monitor.currentPath()->status, PathStatus::unsatisfied);

    // Starting again keeps one watcher and reports the path once more.
    monitor.start();
    // The path has not changed since the second report; this third one comes from the new start
    // alone.
    seen = reports.waitFor(3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].status, PathStatus::unsatisfied);

    // The watcher is joined by cancel(): nothing can report after it.
    monitor.cancel();
    writeFile(v4, kIpv4Header + ipv4("eth0", "00000000", "0003", "00000000"));
    // The route is back, so a recheck or start that still worked would have a change to report.
    monitor.recheck();
    monitor.start();
    // Three reports are already in, so this returns at once; a fourth would mean one came after
    // cancel.
    EXPECT_EQ(reports.waitFor(3).size(), 3u);
}

TEST(LinuxNetworkPathMonitorTest, WatchesTheMachinesOwnTables) {
    // Whatever this machine's routes are, the watcher reads them and reports.
    LinuxNetworkPathMonitor monitor;
    Reports reports;
    monitor.setUpdateHandler([&](const NetworkPath& p) { reports.add(p); });
    monitor.start();
    // Only the report and the presence of a path are checked, since the status depends on the
    // machine.
    EXPECT_EQ(reports.waitFor(1).size(), 1u);
    EXPECT_TRUE(monitor.currentPath());
}

TEST(FakeNetworkPathMonitorTest, ReportsOnStartAndOnEachPathChange) {
    auto network = std::make_shared<FakeNetwork>();
    auto monitor = network->makeMonitor();
    // No lock here: the test counts on the fake calling the handler before setPath or start
    // returns.
    std::vector<NetworkPath> seen;
    monitor->setUpdateHandler([&](const NetworkPath& p) { seen.push_back(p); });
    network->setPath({PathStatus::unsatisfied});  // not started: not reported
    // Start reports the path as it stands, so the unsatisfied one set beforehand arrives first.
    monitor->start();
    network->setPath({PathStatus::satisfied, true, true});
    monitor->cancel();
    // After cancel this change goes unheard, and seen stays at two.
    network->setPath({PathStatus::unsatisfied});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].status, PathStatus::unsatisfied);
    EXPECT_TRUE(seen[1].isExpensive);
    EXPECT_TRUE(monitor->isCancelled());
}

}  // namespace

}  // namespace networkMonitorTests
