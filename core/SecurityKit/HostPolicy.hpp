#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvanta {

// Classifies a host text as found in a URL's host part (brackets around an
// IPv6 literal and a zone index are accepted). IPv4 text takes every form the C
// library's classic conversion accepts (one to four parts, decimal, octal with
// a leading 0, hexadecimal with 0x); an IPv4-mapped IPv6 address counts as its
// IPv4 address.
struct HostPolicy {
    static bool isLoopback(std::string_view host);
    static bool isLinkLocalOrUnspecified(std::string_view host);
    static bool isPrivateOrLocal(std::string_view host);

    // The 32-bit IPv4 address in host order, or nothing when the text is not one.
    static std::optional<std::uint32_t> ipv4(std::string_view text);
    // The 16 bytes of an IPv6 address, or nothing.
    static std::optional<std::array<std::uint8_t, 16>> ipv6(std::string_view text);
};

}  // namespace orvanta
