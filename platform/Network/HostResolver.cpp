/*
 * Turns host names into numeric address text through getaddrinfo, and answers whether the machine
 * has a default route by handing the kernel's two route tables to hasDefaultRoute().
 */
#include "platform/Network/HostResolver.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/Network/NetworkPathMonitor.hpp"

namespace orvanta::platform::network {

namespace {

std::string readFile(const char* path) {
    // A file that cannot be opened yields an empty string, which counts as a table without routes.
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<std::string> resolveHost(std::string_view host) {
    std::string name(host);
    // Strips the brackets of an IPv6 literal as written in URLs: "[::1]" becomes "::1", which
    // getaddrinfo can parse.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a fixed socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return {};
    // Owns the result list, so it is freed on every way out, also if a string allocation throws.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);

    std::vector<std::string> out;
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = nullptr;
        if (entry->ai_family == AF_INET)
            raw = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
        else if (entry->ai_family == AF_INET6)
            raw = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
        if (raw == nullptr || inet_ntop(entry->ai_family, raw, text, sizeof text) == nullptr) continue;
        // A linear search keeps the resolver's order, which a sorted set would lose.
        if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
    }
    return out;
}

bool hasRouteOut() { return hasDefaultRoute(readFile("/proc/net/route"), readFile("/proc/net/ipv6_route")); }

}  // namespace orvanta::platform::network
