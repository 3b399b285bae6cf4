#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace orvanta::platform::network {

// Whether the machine can reach other machines at all.
enum class PathStatus {
    satisfied,    // a usable route out exists
    unsatisfied,  // no route out
};

struct NetworkPath {
    PathStatus status = PathStatus::unsatisfied;
    // Metered or low-data links; Linux reports neither, so both stay false.
    bool isExpensive = false;
    bool isConstrained = false;
    bool operator==(const NetworkPath&) const = default;
};

// Watches the network path of every interface. Updates go to the handler on
// the monitor's own serial thread (never two at once, in order): one with
// the current path soon after start(), then one at each change.
class NetworkPathMonitor {
public:
    using UpdateHandler = std::function<void(const NetworkPath&)>;

    virtual ~NetworkPathMonitor() = default;

    // Replaces the handler (there is only ever one). Safe at any time.
    virtual void setUpdateHandler(UpdateHandler handler) = 0;
    // Starts watching; a second call while running keeps the one watcher and
    // reports the current path again.
    virtual void start() = 0;
    // Stops watching for good; no handler call starts after it returns.
    virtual void cancel() = 0;
    // The latest path seen, if any yet.
    virtual std::optional<NetworkPath> currentPath() const = 0;

protected:
    NetworkPathMonitor() = default;
    NetworkPathMonitor(const NetworkPathMonitor&) = delete;
    NetworkPathMonitor& operator=(const NetworkPathMonitor&) = delete;
};

// Whether the kernel's routing tables (the text of /proc/net/route and of
// /proc/net/ipv6_route) hold a default route that is up, not a reject route
// and not on the loopback interface.
bool hasDefaultRoute(std::string_view ipv4RouteTable, std::string_view ipv6RouteTable);

}  // namespace orvanta::platform::network
