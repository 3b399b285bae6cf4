/*
 * Classifies a host by its literal address or its name, without any DNS lookup. Text is first
 * parsed into an IPv4 number, IPv6 bytes or neither, and the range tests then work on that one
 * value. isPrivateOrLocal builds on the other two checks and adds the private ranges and local
 * name endings.
 */
#include "core/SecurityKit/HostPolicy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <variant>

namespace orvanta {

namespace {

using V6 = std::array<std::uint8_t, 16>;
using Resolved = std::variant<std::monostate, std::uint32_t, V6>;

std::string lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return out;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

Resolved resolved(std::string_view host) {
    const std::string lower = lowercased(host);
    if (auto bytes = HostPolicy::ipv6(lower)) {
        static constexpr std::uint8_t mappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        if (std::memcmp(bytes->data(), mappedPrefix, sizeof mappedPrefix) == 0)
            return (std::uint32_t{(*bytes)[12]} << 24) | (std::uint32_t{(*bytes)[13]} << 16) |
                   (std::uint32_t{(*bytes)[14]} << 8) | std::uint32_t{(*bytes)[15]};
        return *bytes;
    }
    if (auto v4 = HostPolicy::ipv4(lower)) return *v4;
    return std::monostate{};
}

bool loopbackAddress(const Resolved& r) {
    if (auto v4 = std::get_if<std::uint32_t>(&r)) return (*v4 >> 24) == 127;
    if (auto v6 = std::get_if<V6>(&r))
        return std::all_of(v6->begin(), v6->begin() + 15, [](std::uint8_t b) { return b == 0; }) && (*v6)[15] == 1;
    return false;
}

bool linkLocalOrUnspecifiedAddress(const Resolved& r) {
    if (auto v4 = std::get_if<std::uint32_t>(&r)) return (*v4 >> 16) == 0xA9FE || *v4 == 0;
    if (auto v6 = std::get_if<V6>(&r)) {
        if (std::all_of(v6->begin(), v6->end(), [](std::uint8_t b) { return b == 0; })) return true;
        // fe80::/10 fixes the first ten bits, so the second byte may run from 0x80 to 0xBF.
        return (*v6)[0] == 0xFE && (*v6)[1] >= 0x80 && (*v6)[1] <= 0xBF;
    }
    return false;
}

bool isLoopbackName(std::string_view lower) { return lower == "localhost" || endsWith(lower, ".localhost"); }

}  // namespace

std::optional<std::uint32_t> HostPolicy::ipv4(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // inet_aton may accept trailing text after white space, so characters outside its number forms
    // are refused first. This also rules out an embedded NUL. Short forms still pass: "127.1"
    // gives 127.0.0.1.
    for (char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == 'x' ||
                        c == 'X' || c == '.';
        if (!ok) return std::nullopt;
    }
    const std::string terminated(text);
    in_addr address{};
    if (::inet_aton(terminated.c_str(), &address) == 0) return std::nullopt;
    return ntohl(address.s_addr);
}

std::optional<std::array<std::uint8_t, 16>> HostPolicy::ipv6(std::string_view text) {
    // Brackets come off before the zone, so "[fe80::1%en0]" is parsed as "fe80::1"; inet_pton
    // accepts neither.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    if (auto zone = text.find('%'); zone != std::string_view::npos) text = text.substr(0, zone);
    if (text.find(':') == std::string_view::npos) return std::nullopt;
    const std::string terminated(text);
    // A NUL inside the text would end the C string early, and only the part before it would be
    // parsed.
    if (terminated.find('\0') != std::string::npos) return std::nullopt;
    in6_addr address{};
    if (::inet_pton(AF_INET6, terminated.c_str(), &address) != 1) return std::nullopt;
    V6 out{};
    std::memcpy(out.data(), address.s6_addr, out.size());
    return out;
}

bool HostPolicy::isLoopback(std::string_view host) {
    const std::string lower = lowercased(host);
    if (isLoopbackName(lower)) return true;
    return loopbackAddress(resolved(lower));
}

bool HostPolicy::isLinkLocalOrUnspecified(std::string_view host) {
    return linkLocalOrUnspecifiedAddress(resolved(host));
}

bool HostPolicy::isPrivateOrLocal(std::string_view host) {
    std::string lower = lowercased(host);
    // Outer dots are removed so that a rooted name such as "printer.local." matches the endings
    // below. A host with nothing left counts as local.
    std::string_view trimmed = lower;
    while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
    if (trimmed.empty() || isLoopback(trimmed) || isLinkLocalOrUnspecified(trimmed)) return true;

    const Resolved r = resolved(trimmed);
    if (auto v4 = std::get_if<std::uint32_t>(&r)) {
        const std::uint32_t a = *v4;
        return (a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8 || (a >> 22) == (0x6440 >> 6);
    }
    // fc00::/7, where the lowest bit of the first byte is free. A public IPv6 literal must also
    // return here, as it usually has no dot and would pass for a single-label name below.
    if (auto v6 = std::get_if<V6>(&r)) return ((*v6)[0] & 0xFE) == 0xFC;

    if (trimmed.find('.') == std::string_view::npos) return true;
    for (std::string_view suffix : {".local", ".internal", ".lan", ".home.arpa", ".corp", ".intranet"})
        if (endsWith(trimmed, suffix)) return true;
    return false;
}

}  // namespace orvanta
