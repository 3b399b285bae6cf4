#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvanta::platform::network {

// One address of one network interface, as the system lists it.
struct InterfaceAddress {
    std::string interfaceName;  // "lo", "eth0", "wlp2s0"…
    std::string address;        // numeric text, without a zone suffix
    bool isIPv4 = false;
    bool isUp = false;
    bool isLoopback = false;
    bool operator==(const InterfaceAddress&) const = default;
};

// The machine's interface addresses, in the order the system lists them.
class InterfaceAddressSource {
public:
    virtual ~InterfaceAddressSource() = default;
    // Empty when they cannot be read.
    virtual std::vector<InterfaceAddress> addresses() const = 0;

    // getifaddrs, rendered with getnameinfo.
    static std::shared_ptr<const InterfaceAddressSource> system();
};

// A fixed list, for tests.
class FakeInterfaceAddressSource final : public InterfaceAddressSource {
public:
    explicit FakeInterfaceAddressSource(std::vector<InterfaceAddress> list = {}) : list_(std::move(list)) {}
    std::vector<InterfaceAddress> addresses() const override {
        std::lock_guard lock(mutex_);
        return list_;
    }
    void set(std::vector<InterfaceAddress> list) {
        std::lock_guard lock(mutex_);
        list_ = std::move(list);
    }

private:
    mutable std::mutex mutex_;
    std::vector<InterfaceAddress> list_;
};

}  // namespace orvanta::platform::network
