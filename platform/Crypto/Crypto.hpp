#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::platform::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The bytes of a text, as they are (no encoding step).
inline ByteView asBytes(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A failure inside the crypto library (out of memory, no entropy source).
class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `count` bytes from the system's cryptographic random generator.
// Throws CryptoError when the generator cannot deliver.
Bytes randomBytes(std::size_t count);

// Compares two byte strings in time that does not depend on where they differ.
// Lengths are not secret: different lengths give false at once.
bool constantTimeEqual(ByteView a, ByteView b) noexcept;
bool constantTimeEqual(std::string_view a, std::string_view b) noexcept;

}  // namespace orvanta::platform::crypto
