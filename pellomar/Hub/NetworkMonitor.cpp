/*
 * Turns path updates from a platform monitor into one locked boolean that tells hub code whether
 * to stay offline. NetworkMonitor owns the path monitor and starts it while being constructed;
 * each update passes through a handler into NetworkStateActor, which remembers just the latest
 * result. The path monitor comes from a replaceable factory under a mutex of its own, so a factory
 * meant for shared() has to be installed before that is first called.
 */
#include "pellomar/Hub/NetworkMonitor.hpp"

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/Network/LinuxNetworkPathMonitor.hpp"

namespace pellomar::hub {

namespace network = orvanta::platform::network;

bool NetworkStateActor::isConnected() const {
    std::lock_guard lock(mutex_);
    return isConnected_;
}

void NetworkStateActor::update(const network::NetworkPath& path) {
    std::lock_guard lock(mutex_);
    // Expensive or constrained paths still count as connected.
    isConnected_ = path.status == network::PathStatus::satisfied;
}

bool NetworkStateActor::shouldUseOfflineMode() const {
    const char* disabled = std::getenv("CI_DISABLE_NETWORK_MONITOR");
    if (disabled && std::string_view(disabled) == "1") return false;
    return !isConnected();
}

namespace {

std::mutex& factoryMutex() {
    static std::mutex mutex;
    return mutex;
}

NetworkMonitor::PathMonitorFactory& factory() {
    static NetworkMonitor::PathMonitorFactory f;
    return f;
}

}  // namespace

void NetworkMonitor::setPathMonitorFactory(PathMonitorFactory f) {
    std::lock_guard lock(factoryMutex());
    factory() = std::move(f);
}

std::unique_ptr<NetworkMonitor::PathMonitor> NetworkMonitor::makePathMonitor() {
    PathMonitorFactory f;
    {
        // The factory is copied under the lock and called after the lock is released, so a factory
        // that itself calls setPathMonitorFactory does not deadlock.
        std::lock_guard lock(factoryMutex());
        f = factory();
    }
    if (f) return f();
    network::LinuxNetworkPathMonitor::Options options;
    options.label = std::string(queueLabel);
    return std::make_unique<network::LinuxNetworkPathMonitor>(std::move(options));
}

NetworkMonitor::NetworkMonitor(std::unique_ptr<PathMonitor> monitor)
    : state_(std::make_shared<NetworkStateActor>()), monitor_(std::move(monitor)) {
    startMonitoring();
}

NetworkMonitor::~NetworkMonitor() { monitor_->cancel(); }

NetworkMonitor& NetworkMonitor::shared() {
    // Kept for the rest of the process, so it is never torn down while its
    // watcher may still report.
    static NetworkMonitor* instance = new NetworkMonitor();
    return *instance;
}

void NetworkMonitor::startMonitoring() {
    // The handler holds the state weakly, so it does not keep the state alive; an update arriving
    // after the last owner is gone is dropped.
    std::weak_ptr<NetworkStateActor> weakState = state_;
    monitor_->setUpdateHandler([weakState](const network::NetworkPath& path) {
        if (auto state = weakState.lock()) state->update(path);
    });
    monitor_->start();
}

}  // namespace pellomar::hub
