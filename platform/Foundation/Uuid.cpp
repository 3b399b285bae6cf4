/*
 * Makes, reads, prints and hashes identifiers held as 16 bytes in the order they are printed.
 * random() and parse() build the bytes, and both string forms go through format(), differing only
 * in the digit table.
 */
#include "platform/Foundation/Uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace orvanta::platform {
namespace {

int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string format(const Uuid::Bytes& b, const char* digits) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // These byte positions put the hyphens at text offsets 8, 13, 18 and 23, the same ones
        // parse() insists on.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[b[i] >> 4]);
        out.push_back(digits[b[i] & 0x0F]);
    }
    return out;
}

}  // namespace

Uuid Uuid::random() {
    Bytes b{};
    std::size_t filled = 0;
    // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from what is already filled.
    while (filled < b.size()) {
        ssize_t n = ::getrandom(b.data() + filled, b.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("getrandom failed: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    // Only the upper four bits change: 0xAB becomes 0x4B.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(b);
}

std::optional<Uuid> Uuid::parse(std::string_view text) noexcept {
    if (text.size() != 36) return std::nullopt;
    Bytes b{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int hi = hexValue(text[i]);
        // i + 1 stays inside the text because the groups have even lengths: a pair never straddles
        // a hyphen, and the last one starts at 34.
        int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        b[byte++] = static_cast<std::uint8_t>((hi << 4) | lo);
        i += 2;
    }
    return Uuid(b);
}

std::string Uuid::toString() const { return format(bytes_, "0123456789ABCDEF"); }
std::string Uuid::toLowerString() const { return format(bytes_, "0123456789abcdef"); }

bool Uuid::isNil() const noexcept {
    for (auto v : bytes_)
        if (v != 0) return false;
    return true;
}

}  // namespace orvanta::platform

std::size_t std::hash<orvanta::platform::Uuid>::operator()(const orvanta::platform::Uuid& id) const noexcept {
    // The bytes are random already; fold them (FNV-1a keeps nil-ish ids apart too).
    std::uint64_t h = 1469598103934665603ull;
    for (auto v : id.bytes()) {
        h ^= v;
        h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h);
}
