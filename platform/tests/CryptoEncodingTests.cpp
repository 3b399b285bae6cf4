/*
 * Pins down the hex and Base64 codecs in both directions: known pairs, round trips over all 256
 * byte values, and tables of malformed text for which a decoder must return an empty optional
 * instead of partial bytes. The standard Base64 decoder insists on padding, while the URL one
 * takes text with or without it, and each rejects the other's special characters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Crypto/Encoding.hpp"

namespace cryptoEncodingTests {

using namespace orvanta::platform::crypto;

namespace {

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes allByteValues() {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return all;
}

}  // namespace

TEST(CryptoHex, EncodesLowerCaseAndDecodesEitherCase) {
    const Bytes data{0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
    EXPECT_EQ(hexEncode(data), "00017f80abff");
    EXPECT_EQ(hexEncode(Bytes{}), "");
    EXPECT_EQ(hexDecode("00017f80abff"), data);
    EXPECT_EQ(hexDecode("00017F80ABFF"), data);
    EXPECT_EQ(hexDecode("00017f80AbFf"), data);
    EXPECT_EQ(hexDecode(""), Bytes{});
    EXPECT_EQ(hexDecode(hexEncode(allByteValues())), allByteValues());
}

// Even-length entries such as "zz" and "0x00" must fail on their characters, since their length is
// acceptable; "0" and "abc" have an odd digit left over.
TEST(CryptoHex, RefusesBadInput) {
    for (std::string_view bad : {"0", "abc", "zz", "0g", "g0", " 00", "00 ", "0x00", "-1", "é0"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(hexDecode(bad), std::nullopt);
    }
    // The explicit length keeps the NUL as a second character; without it the view would end after
    // "0".
    EXPECT_EQ(hexDecode(std::string_view("0\0", 2)), std::nullopt);
}

// Lengths 0 to 6 cover each remainder modulo 3 twice or more. "foob" is one full group plus one
// byte, which gives two more characters and "==" in the standard form.
TEST(CryptoBase64, Rfc4648Vectors) {
    struct Case {
        const char* plain;
        const char* standard;
        const char* url;
    };
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        const auto plain = bytesOf(c.plain);
        EXPECT_EQ(base64Encode(plain), c.standard);
        EXPECT_EQ(base64Decode(c.standard), plain);
        EXPECT_EQ(base64UrlEncode(plain), c.url);
        EXPECT_EQ(base64UrlDecode(c.url), plain);
        EXPECT_EQ(base64UrlDecode(c.standard), plain);  // padded form accepted too
    }
}

TEST(CryptoBase64, AlphabetsDifferInTheLastTwoCharacters) {
    // These 24 bits split into the six-bit values 62, 63, 62, 63, the two places where the
    // alphabets differ.
    const Bytes data{0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64Encode(data), "+/+/");
    EXPECT_EQ(base64UrlEncode(data), "-_-_");
    EXPECT_EQ(base64Decode("+/+/"), data);
    EXPECT_EQ(base64UrlDecode("-_-_"), data);
    EXPECT_EQ(base64Decode("-_-_"), std::nullopt);
    EXPECT_EQ(base64UrlDecode("+/+/"), std::nullopt);

    // 256 bytes are 85 groups of three and one byte over, so the round trip also covers a short
    // tail: 344 characters with padding, 342 without.
    const auto all = allByteValues();
    EXPECT_EQ(base64Decode(base64Encode(all)), all);
    EXPECT_EQ(base64UrlDecode(base64UrlEncode(all)), all);
}

TEST(CryptoBase64, StandardDecoderRefusesBadInput) {
    const std::string_view bad[] = {
        "Zg",        // padding required
        "Zm9vY",     // length
        "Zg=",       // incomplete padding
        "Z===",      // too much padding
        "====",      // padding only
        "Zg==Zg==",  // padding in the middle
        "Zm=v",      // "=" inside a group
        "Zm9v\n",    // whitespace
        "Zm 9v",     // whitespace
        "Zm9-",      // URL alphabet
        "Zm9_",      // URL alphabet
        "Zm9v!A==",  // stray character
        "Zm9vYg===", // three "="
    };
    for (auto text : bad) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(base64Decode(text), std::nullopt);
    }
    // Eight characters make a valid length, so the NULs themselves must be refused and not taken
    // as the end of the text.
    EXPECT_EQ(base64Decode(std::string_view("Zm9v\0\0\0\0", 8)), std::nullopt);
}

TEST(CryptoBase64, UrlDecoderRefusesBadInput) {
    // Padding may be left out here, but once an "=" appears the group must be completed to four
    // characters.
    const std::string_view bad[] = {
        "Z",         // a single character carries no whole byte
        "Zm9vY",     // same, after a full group
        "Zg=",       // padding present but incomplete
        "Zm9vYg=",   // padding present but incomplete
        "Z===",      // too much padding
        "Zg==Zg",    // padding in the middle
        "Zm9v+A",    // standard alphabet
        "Zm9v/A",    // standard alphabet
        "Zm9v A",    // whitespace
    };
    for (auto text : bad) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(base64UrlDecode(text), std::nullopt);
    }
}

}  // namespace cryptoEncodingTests
