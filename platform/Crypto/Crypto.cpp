/*
 * Fills buffers from OpenSSL's random generator and compares byte strings without stopping at the
 * first difference; the text overload of the comparison forwards to the byte one.
 */
#include "platform/Crypto/Crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace orvanta::platform::crypto {

Bytes randomBytes(std::size_t count) {
    Bytes out(count);
    std::size_t done = 0;
    // RAND_bytes takes an int length; large requests go in slices.
    while (done < count) {
        const auto slice = static_cast<int>(std::min<std::size_t>(count - done, INT_MAX));
        if (RAND_bytes(out.data() + done, slice) != 1) throw CryptoError("random generator failed");
        done += static_cast<std::size_t>(slice);
    }
    return out;
}

bool constantTimeEqual(ByteView a, ByteView b) noexcept {
    if (a.size() != b.size()) return false;
    // Empty views may carry null pointers, so they are settled before CRYPTO_memcmp sees them.
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool constantTimeEqual(std::string_view a, std::string_view b) noexcept {
    return constantTimeEqual(asBytes(a), asBytes(b));
}

}  // namespace orvanta::platform::crypto
