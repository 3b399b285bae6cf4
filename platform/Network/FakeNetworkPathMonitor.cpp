/*
 * Plays the part of a network for tests: one path plus the monitors that hear about its changes. A
 * monitor joins the network's list in start() and takes the present path at once; setPath() stores
 * a new path and pushes it through deliver(), which records it and calls the handler. Monitors
 * share ownership of the network, but the network holds bare pointers to them, so cancel(), which
 * the destructor also runs, must take a monitor off the list before it dies.
 */
#include "platform/Network/FakeNetworkPathMonitor.hpp"

#include <algorithm>
#include <utility>

namespace orvanta::platform::network {

FakeNetwork::FakeNetwork(NetworkPath initial) : path_(initial) {}

void FakeNetwork::setPath(const NetworkPath& path) {
    // Held across the deliveries so that a monitor being destroyed on another
    // thread waits for them; recursive, so a handler may make or drop monitors.
    std::lock_guard delivering(delivering_);
    std::vector<FakeNetworkPathMonitor*> monitors;
    {
        std::lock_guard lock(mutex_);
        path_ = path;
        monitors = monitors_;
    }
    for (auto* monitor : monitors) {
        {
            std::lock_guard lock(mutex_);
            // An earlier handler in this round may have cancelled or destroyed this monitor, so
            // the copied pointer is looked up again before use.
            if (std::find(monitors_.begin(), monitors_.end(), monitor) == monitors_.end()) continue;
        }
        monitor->deliver(path);
    }
}

NetworkPath FakeNetwork::path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

std::unique_ptr<FakeNetworkPathMonitor> FakeNetwork::makeMonitor() {
    // The network must already be owned by a shared_ptr, or shared_from_this() throws
    // std::bad_weak_ptr.
    return std::make_unique<FakeNetworkPathMonitor>(shared_from_this());
}

void FakeNetwork::attach(FakeNetworkPathMonitor* monitor) {
    std::lock_guard lock(mutex_);
    if (std::find(monitors_.begin(), monitors_.end(), monitor) == monitors_.end()) monitors_.push_back(monitor);
}

void FakeNetwork::detach(FakeNetworkPathMonitor* monitor) {
    std::lock_guard delivering(delivering_);
    std::lock_guard lock(mutex_);
    monitors_.erase(std::remove(monitors_.begin(), monitors_.end(), monitor), monitors_.end());
}

FakeNetworkPathMonitor::FakeNetworkPathMonitor(std::shared_ptr<FakeNetwork> network) : network_(std::move(network)) {}

FakeNetworkPathMonitor::~FakeNetworkPathMonitor() { cancel(); }

void FakeNetworkPathMonitor::setUpdateHandler(UpdateHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void FakeNetworkPathMonitor::start() {
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        ++starts_;
    }
    // Joining the list before reading the path means that a change made between the two still
    // reaches this monitor.
    network_->attach(this);
    deliver(network_->path());
}

void FakeNetworkPathMonitor::cancel() {
    network_->detach(this);
    std::lock_guard running(delivering_);
    std::lock_guard lock(mutex_);
    cancelled_ = true;
}

std::optional<NetworkPath> FakeNetworkPathMonitor::currentPath() const {
    std::lock_guard lock(mutex_);
    return current_;
}

int FakeNetworkPathMonitor::startCount() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

bool FakeNetworkPathMonitor::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void FakeNetworkPathMonitor::deliver(const NetworkPath& path) {
    std::lock_guard running(delivering_);
    UpdateHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        current_ = path;
        // Copied so that the handler runs without mutex_, which is not recursive: it may call
        // currentPath() or setUpdateHandler() itself.
        handler = handler_;
    }
    if (handler) handler(path);
}

}  // namespace orvanta::platform::network
