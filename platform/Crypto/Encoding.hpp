#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Crypto/Crypto.hpp"

namespace orvanta::platform::crypto {

// Lower-case hexadecimal, two digits per byte.
std::string hexEncode(ByteView data);
// Either case; nothing on an odd length or a non-hexadecimal character.
std::optional<Bytes> hexDecode(std::string_view text);

// Standard Base64 ("+", "/") with "=" padding.
std::string base64Encode(ByteView data);
// Strict: the standard alphabet only (no whitespace), a length that is a
// multiple of 4, and at most two "=" at the very end.
std::optional<Bytes> base64Decode(std::string_view text);

// URL-safe Base64 ("-", "_") without padding.
std::string base64UrlEncode(ByteView data);
// Accepts the text with or without its padding; when "=" is present the
// padding must be complete and correct.
std::optional<Bytes> base64UrlDecode(std::string_view text);

}  // namespace orvanta::platform::crypto
