#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace orvanta::testing {

// A D-Bus session bus of the test's own (dbus-daemon --session), so nothing
// reaches the desktop's bus. Services it starts on demand inherit
// `environment` on top of the test's own (private XDG folders, for instance).
// Stopped, with what it started, when destroyed.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const std::map<std::string, std::string>& environment = {});
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // "unix:path=…,guid=…"
    const std::string& address() const noexcept { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

}  // namespace orvanta::testing
