/*
 * Converts bytes to and from hex and two Base64 alphabets, the standard one and the URL one. Both
 * Base64 encoders share encode, differing in alphabet and padding; both decoders first pass the
 * text through stripPadding, then turn the remaining characters into bytes with a reverse table.
 * Decoding is strict: a character outside the alphabet, whitespace included, or an impossible
 * length gives nullopt rather than partial output.
 */
#include "platform/Crypto/Encoding.hpp"

#include <array>

namespace orvanta::platform::crypto {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Accepts both letter cases; -1 marks a character that is not a hex digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

using DecodeTable = std::array<std::int8_t, 256>;

// Inverts an alphabet at compile time: entry 'B' becomes 1, and characters outside the alphabet
// stay -1. The index is cast to unsigned char because a plain char may be negative.
constexpr DecodeTable makeTable(const char* alphabet) {
    DecodeTable table{};
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr DecodeTable kStandardTable = makeTable(kStandardAlphabet);
constexpr DecodeTable kUrlTable = makeTable(kUrlAlphabet);

// Three bytes make 24 bits, cut into four 6-bit indices. For "Man", v is 0x4D616E, the indices are
// 19, 22, 5 and 46, and the standard alphabet gives "TWFu".
std::string encode(ByteView data, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = data.size() - i;
    // One leftover byte needs two characters, the second filled up with four zero bits: "M"
    // becomes "TQ", plus "==" when padding.
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t{data[i]} << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

// Decodes unpadded Base64 over `table`. A final group of one character
// cannot carry a whole byte and is refused.
std::optional<Bytes> decodeUnpadded(std::string_view text, const DecodeTable& table) {
    if (text.size() % 4 == 1) return std::nullopt;
    Bytes out;
    // Room for the largest result: 7 characters carry 42 bits, thus 5 bytes, and 7 / 4 * 3 + 2 is
    // 5.
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (char c : text) {
        const int v = table[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        // Bits already written out drift off the top of the unsigned value harmlessly; only the
        // lowest `bits` are still pending. With "TWE", 12 bits yield 0x4D and leave 4, then 10
        // yield 0x61 and leave 2.
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFF));
        }
    }
    // Leftover bits of the last character are ignored, as common decoders do.
    return out;
}

// Strips a correct padding ("=" or "==" completing a multiple of 4).
// Returns nothing when "=" appears anywhere else or the padding is wrong.
std::optional<std::string_view> stripPadding(std::string_view text, bool paddingRequired) {
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const std::string_view body = text.substr(0, text.size() - padding);
    if (body.find('=') != std::string_view::npos) return std::nullopt;
    if (padding == 0) {
        // Where padding is optional, a missing one passes here, but one that is present must still
        // be right: "TQ" and "TQ==" are accepted, "TQ=" is not.
        if (paddingRequired && text.size() % 4 != 0) return std::nullopt;
        return body;
    }
    if (padding > 2 || text.size() % 4 != 0) return std::nullopt;
    // The padding must be exactly what the body's length calls for.
    if (body.size() % 4 != 4 - padding) return std::nullopt;
    return body;
}

}  // namespace

std::string hexEncode(ByteView data) {
    std::string out;
    out.reserve(data.size() * 2);
    for (std::uint8_t b : data) {
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 0x0F];
    }
    return out;
}

// Empty text decodes to an empty result, which is distinct from the nullopt of bad input.
std::optional<Bytes> hexDecode(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hexValue(text[i]);
        const int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    }
    return out;
}

std::string base64Encode(ByteView data) { return encode(data, kStandardAlphabet, true); }

std::optional<Bytes> base64Decode(std::string_view text) {
    const auto body = stripPadding(text, true);
    if (!body) return std::nullopt;
    return decodeUnpadded(*body, kStandardTable);
}

std::string base64UrlEncode(ByteView data) { return encode(data, kUrlAlphabet, false); }

std::optional<Bytes> base64UrlDecode(std::string_view text) {
    const auto body = stripPadding(text, false);
    if (!body) return std::nullopt;
    return decodeUnpadded(*body, kUrlTable);
}

}  // namespace orvanta::platform::crypto
