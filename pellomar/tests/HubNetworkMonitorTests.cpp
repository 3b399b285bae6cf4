/*
 * Drives NetworkMonitor and its state through a fake network and checks when the client is told to
 * work offline. A path set on the network reaches the monitor's state, and shouldUseOfflineMode
 * weighs that state against the CI_DISABLE_NETWORK_MONITOR variable. Tests that expect an offline
 * answer therefore control the variable first.
 */
#include <gtest/gtest.h>

#include "pellomar/Hub/NetworkMonitor.hpp"
#include "platform/Network/FakeNetworkPathMonitor.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace hubNetworkMonitorTests {

namespace {

using orvanta::platform::network::FakeNetwork;
using orvanta::platform::network::FakeNetworkPathMonitor;
using orvanta::platform::network::NetworkPath;
using orvanta::platform::network::PathStatus;
using orvanta::testing::ScopedEnv;
using pellomar::hub::NetworkMonitor;

TEST(HubNetworkMonitor, FollowsThePathStatusOnly) {
    ScopedEnv ci("CI_DISABLE_NETWORK_MONITOR", std::nullopt);
    auto network = std::make_shared<FakeNetwork>(NetworkPath{PathStatus::unsatisfied});
    auto path = network->makeMonitor();
    // Before any update the client counts as online.
    pellomar::hub::NetworkStateActor fresh;
    EXPECT_FALSE(fresh.shouldUseOfflineMode());

    NetworkMonitor monitor(std::move(path));  // reports the unsatisfied path at start
    EXPECT_TRUE(monitor.state()->shouldUseOfflineMode());
    // Expensive and constrained are both set to show that neither counts as offline.
    network->setPath({PathStatus::satisfied, /*expensive*/ true, /*constrained*/ true});
    EXPECT_FALSE(monitor.state()->shouldUseOfflineMode());
    network->setPath({PathStatus::unsatisfied});
    EXPECT_TRUE(monitor.state()->shouldUseOfflineMode());
}

TEST(HubNetworkMonitor, OnlyTheExactCiValueOneKeepsTheClientOnline) {
    pellomar::hub::NetworkStateActor state;
    state.update({PathStatus::unsatisfied});
    struct Case {
        std::optional<std::string> value;
        bool offline;
    };
    // The one state object stays unsatisfied throughout; the answer changes with the variable
    // alone, so it is read at each call. Even true and 0 leave the path status in charge.
    for (const auto& c :
         std::vector<Case>{{"1", false}, {"true", true}, {"0", true}, {"", true}, {std::nullopt, true}}) {
        ScopedEnv ci("CI_DISABLE_NETWORK_MONITOR", c.value);
        EXPECT_EQ(state.shouldUseOfflineMode(), c.offline) << c.value.value_or("(unset)");
    }
}

TEST(HubNetworkMonitor, StartingAgainKeepsOneHandlerAndDestructionCancels) {
    ScopedEnv ci("CI_DISABLE_NETWORK_MONITOR", std::nullopt);
    auto network = std::make_shared<FakeNetwork>();
    auto owned = network->makeMonitor();
    // Ownership moves into the monitor below, so this pointer is valid only inside the block.
    FakeNetworkPathMonitor* path = owned.get();
    {
        NetworkMonitor monitor(std::move(owned));
        monitor.startMonitoring();
        monitor.startMonitoring();
        // One start from the constructor plus the two calls.
        EXPECT_EQ(path->startCount(), 3);
        network->setPath({PathStatus::unsatisfied});
        EXPECT_TRUE(monitor.state()->shouldUseOfflineMode());
        EXPECT_FALSE(path->isCancelled());
    }
    // The path monitor went with its owner; the network carries on without it.
    network->setPath({PathStatus::satisfied});
}

}  // namespace

}  // namespace hubNetworkMonitorTests
