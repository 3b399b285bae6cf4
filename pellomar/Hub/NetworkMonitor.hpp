#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/Network/NetworkPathMonitor.hpp"

namespace pellomar::hub {

// The latest connectivity the hub client knows of.
class NetworkStateActor {
public:
    // True until the first path update is applied.
    bool isConnected() const;
    // Applies one path update.
    void update(const orvanta::platform::network::NetworkPath& path);
    // True when the hub client should answer from its cache alone. The
    // variable CI_DISABLE_NETWORK_MONITOR set to exactly "1" keeps it false.
    bool shouldUseOfflineMode() const;

private:
    mutable std::mutex mutex_;
    bool isConnected_ = true;
};

// Watches the network path of every interface and records it in `state`.
class NetworkMonitor {
public:
    using PathMonitor = orvanta::platform::network::NetworkPathMonitor;
    using PathMonitorFactory = std::function<std::unique_ptr<PathMonitor>()>;

    static constexpr std::string_view queueLabel = "HubApi.NetworkMonitor";

    // Starts watching at once. Without a path monitor, the factory's.
    explicit NetworkMonitor(std::unique_ptr<PathMonitor> monitor = makePathMonitor());
    ~NetworkMonitor();
    NetworkMonitor(const NetworkMonitor&) = delete;
    NetworkMonitor& operator=(const NetworkMonitor&) = delete;

    // The process-wide monitor, created on first use and never released.
    static NetworkMonitor& shared();

    // Installs the update handler (replacing any earlier one) and starts the
    // path monitor; a monitor already running keeps running.
    void startMonitoring();

    const std::shared_ptr<NetworkStateActor>& state() const noexcept { return state_; }
    PathMonitor& monitor() noexcept { return *monitor_; }

    // The path monitor that monitors made afterwards get (the shared one
    // included, when it does not exist yet). Default: the Linux route watcher.
    static void setPathMonitorFactory(PathMonitorFactory factory);
    static std::unique_ptr<PathMonitor> makePathMonitor();

private:
    std::shared_ptr<NetworkStateActor> state_;
    std::unique_ptr<PathMonitor> monitor_;
};

}  // namespace pellomar::hub
