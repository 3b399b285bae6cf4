#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::platform {

// A 128-bit identifier, printed in the canonical upper-case 8-4-4-4-12 form
// that stored JSON uses ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The nil value (all zero); use random() for a fresh identifier.
    constexpr Uuid() noexcept = default;
    explicit constexpr Uuid(const Bytes& bytes) noexcept : bytes_(bytes) {}

    // A random version-4 identifier from the kernel's random source.
    static Uuid random();
    // Accepts either letter case; anything but the 36-character hyphenated form is refused.
    static std::optional<Uuid> parse(std::string_view text) noexcept;

    std::string toString() const;          // upper case
    std::string toLowerString() const;     // for the few peers that want lower case
    const Bytes& bytes() const noexcept { return bytes_; }
    bool isNil() const noexcept;
    int version() const noexcept { return bytes_[6] >> 4; }

    friend constexpr auto operator<=>(const Uuid&, const Uuid&) noexcept = default;
    friend constexpr bool operator==(const Uuid&, const Uuid&) noexcept = default;

private:
    Bytes bytes_{};
};

}  // namespace orvanta::platform

template <>
struct std::hash<orvanta::platform::Uuid> {
    std::size_t operator()(const orvanta::platform::Uuid& id) const noexcept;
};
