#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/Network/NetworkPathMonitor.hpp"

namespace orvanta::platform::network {

// The path is satisfied while the kernel has a default route (IPv4 or IPv6)
// that is up and leads out of the machine. Route changes are heard on a
// netlink socket; the tables are also re-read every `pollInterval`, which
// covers kernels or sandboxes where netlink is not available.
class LinuxNetworkPathMonitor final : public NetworkPathMonitor {
public:
    struct Options {
        std::filesystem::path ipv4Routes = "/proc/net/route";
        std::filesystem::path ipv6Routes = "/proc/net/ipv6_route";
        // Names the watcher thread (the kernel keeps 15 bytes of it).
        std::string label = "NetworkMonitor";
        bool listenToNetlink = true;
        std::chrono::milliseconds pollInterval{std::chrono::seconds(30)};
    };

    LinuxNetworkPathMonitor();
    explicit LinuxNetworkPathMonitor(Options options);
    ~LinuxNetworkPathMonitor() override;

    void setUpdateHandler(UpdateHandler handler) override;
    void start() override;
    void cancel() override;
    std::optional<NetworkPath> currentPath() const override;

    // Re-reads the routing tables now and reports the path again if it
    // changed (for example after the machine wakes).
    void recheck();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;  // shared with the watcher thread
};

}  // namespace orvanta::platform::network
