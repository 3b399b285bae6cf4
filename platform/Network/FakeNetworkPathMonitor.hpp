#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/Network/NetworkPathMonitor.hpp"

namespace orvanta::platform::network {

class FakeNetworkPathMonitor;

// The network as tests see it: one path shared by every fake monitor made
// on it. setPath() reports the new path to every started monitor, on the
// calling thread, before it returns.
class FakeNetwork : public std::enable_shared_from_this<FakeNetwork> {
public:
    explicit FakeNetwork(NetworkPath initial = {PathStatus::satisfied, false, false});

    void setPath(const NetworkPath& path);
    NetworkPath path() const;

    // A new monitor of this network.
    std::unique_ptr<FakeNetworkPathMonitor> makeMonitor();

private:
    friend class FakeNetworkPathMonitor;
    void attach(FakeNetworkPathMonitor* monitor);
    void detach(FakeNetworkPathMonitor* monitor);

    std::recursive_mutex delivering_;
    mutable std::mutex mutex_;
    NetworkPath path_;
    std::vector<FakeNetworkPathMonitor*> monitors_;
};

// A monitor for tests: start() reports the network's current path at once
// (on the calling thread), later paths come from FakeNetwork::setPath.
class FakeNetworkPathMonitor final : public NetworkPathMonitor {
public:
    explicit FakeNetworkPathMonitor(std::shared_ptr<FakeNetwork> network);
    ~FakeNetworkPathMonitor() override;

    void setUpdateHandler(UpdateHandler handler) override;
    void start() override;
    void cancel() override;
    std::optional<NetworkPath> currentPath() const override;

    int startCount() const;
    bool isCancelled() const;

private:
    friend class FakeNetwork;
    void deliver(const NetworkPath& path);

    std::shared_ptr<FakeNetwork> network_;
    mutable std::mutex mutex_;
    // Held while the handler runs, so that cancel() waits for a running call.
    std::recursive_mutex delivering_;
    UpdateHandler handler_;
    std::optional<NetworkPath> current_;
    int starts_ = 0;
    bool cancelled_ = false;
};

}  // namespace orvanta::platform::network
