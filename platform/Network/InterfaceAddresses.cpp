/*
 * Lists the machine's IPv4 and IPv6 interface addresses by walking the getifaddrs list and
 * rendering each as numeric text, with the interface's name and flags beside it.
 */
#include "platform/Network/InterfaceAddresses.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

namespace orvanta::platform::network {

namespace {

class SystemInterfaceAddresses final : public InterfaceAddressSource {
public:
    std::vector<InterfaceAddress> addresses() const override {
        std::vector<InterfaceAddress> out;
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) return out;
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            // An interface without an address has a null pointer here.
            if (entry->ifa_addr == nullptr) continue;
            const int family = entry->ifa_addr->sa_family;
            if (family != AF_INET && family != AF_INET6) continue;
            // getnameinfo wants the size that belongs to the address family, not that of a generic
            // sockaddr.
            const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
            char host[NI_MAXHOST] = {};
            if (::getnameinfo(entry->ifa_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) continue;
            std::string address = host;
            // Link-local IPv6 text may carry a zone: "fe80::1%eth0" is cut to "fe80::1".
            if (const auto zone = address.find('%'); zone != std::string::npos) address.resize(zone);
            out.push_back({entry->ifa_name != nullptr ? entry->ifa_name : "", std::move(address), family == AF_INET,
                           (entry->ifa_flags & IFF_UP) != 0, (entry->ifa_flags & IFF_LOOPBACK) != 0});
        }
        ::freeifaddrs(list);
        return out;
    }
};

}  // namespace

std::shared_ptr<const InterfaceAddressSource> InterfaceAddressSource::system() {
    // Built on first use and shared by all callers; it holds no state, so each addresses() call
    // asks the system afresh.
    static const auto source = std::make_shared<const SystemInterfaceAddresses>();
    return source;
}

}  // namespace orvanta::platform::network
