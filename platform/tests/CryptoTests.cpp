/*
 * Checks the SHA-1, SHA-256 and HMAC-SHA-256 functions against published results, then random
 * bytes and constant-time comparison by their properties. Digests are reached by three routes,
 * one-shot calls, incremental hashers and files, and the same content must give the same digest by
 * each. Hashers are reused after finalize() on purpose, since finalize() also resets them. File
 * tests write into a TempDir of their own, and unreadable paths must raise FileError instead of
 * yielding a digest.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Crypto/Crypto.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Crypto/Digest.hpp"
#include "platform/Crypto/Encoding.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace cryptoTests {

using namespace orvanta::platform::crypto;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;

namespace {

// At 56 bytes, the text leaves no room in a 64-byte block for the padding byte and the 8-byte
// length, so the padding spills into a second block.
const std::string kFips448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

struct DigestCase {
    std::string input;
    const char* sha1;
    const char* sha256;
};

}  // namespace

TEST(CryptoDigest, StandardVectors) {
    const DigestCase cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {kFips448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(hexEncode(sha1(c.input)), c.sha1);
        EXPECT_EQ(hexEncode(sha256(c.input)), c.sha256);
        // The byte overloads agree with the text ones.
        const std::vector<std::uint8_t> bytes(c.input.begin(), c.input.end());
        // Only SHA-256 is compared across both overloads here.
        EXPECT_EQ(sha256(ByteView(bytes)), sha256(c.input));
    }
}

TEST(CryptoDigest, MillionAsThroughIncrementalHashers) {
    // Uneven pieces so updates straddle the 64-byte block boundary.
    const std::string piece(997, 'a');
    Sha1 h1;
    Sha256 h256;
    std::size_t fed = 0;
    while (fed < 1'000'000) {
        // 1,003 full pieces make 999,991 bytes, so the last turn feeds only the remaining 9.
        const auto n = std::min(piece.size(), 1'000'000 - fed);
        h1.update(std::string_view(piece).substr(0, n));
        h256.update(std::string_view(piece).substr(0, n));
        fed += n;
    }
    EXPECT_EQ(hexEncode(h1.finalize()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(hexEncode(h256.finalize()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(CryptoDigest, FinalizeLeavesHasherReadyForNewContent) {
    Sha256 h;
    h.update("something else");
    (void)h.finalize();
    // Would differ from sha256("abc") if anything of "something else" survived finalize(). The
    // chained calls also need update() to return the hasher itself.
    EXPECT_EQ(h.update("a").update("bc").finalize(), sha256("abc"));
    // No update since the last finalize(), so the result is the digest of no content, not a repeat
    // of the previous one.
    EXPECT_EQ(h.finalize(), sha256(""));

    // The moved-to hasher must take over a usable state; h is not touched again.
    Sha256 moved = std::move(h);
    EXPECT_EQ(moved.update("abc").finalize(), sha256("abc"));
}

TEST(CryptoDigest, FileHashingAcrossReadChunks) {
    TempDir dir;
    // Larger than one read buffer, with a tail, so chunking is exercised.
    std::string content((1 << 20) + 3, '\0');
    // Multiplying by the odd number 31 makes the low byte run through all 256 values, so NULs and
    // line-break bytes occur in the file and any text translation or early stop would change the
    // digest.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + 7);
    writeFile(dir / "big.bin", content);
    writeFile(dir / "empty.bin", "");

    EXPECT_EQ(sha256File(dir / "big.bin"), sha256(content));
    EXPECT_EQ(hexEncode(sha256File(dir / "empty.bin")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Git names a blob by the SHA-1 of "blob", its size in decimal, a NUL and then the content.
// updateFromFile() must therefore add to what the hasher already holds instead of starting afresh.
TEST(CryptoDigest, FileAfterPrefixGivesGitBlobIds) {
    TempDir dir;
    writeFile(dir / "hello.txt", "hello\n");
    writeFile(dir / "empty.txt", "");

    Sha1 h;
    // The length 7 takes in the NUL that ends the header; the 6 inside the header is the size of
    // "hello\n".
    h.update(std::string_view("blob 6\0", 7)).updateFromFile(dir / "hello.txt");
    EXPECT_EQ(hexEncode(h.finalize()), "ce013625030ba8dba906f756967f9e9ca394464a");
    h.update(std::string_view("blob 0\0", 7)).updateFromFile(dir / "empty.txt");
    EXPECT_EQ(hexEncode(h.finalize()), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
}

TEST(CryptoDigest, ContentIdentifiersOfFiles) {
    TempDir dir;
    writeFile(dir / "hello.txt", "hello\n");
    writeFile(dir / "empty.txt", "");
    // Expects the same ids as the hand-built headers give, so this function has to add the header
    // itself.
    EXPECT_EQ(gitBlobSha1FileHex(dir / "hello.txt"), "ce013625030ba8dba906f756967f9e9ca394464a");
    EXPECT_EQ(gitBlobSha1FileHex(dir / "empty.txt"), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
    EXPECT_EQ(sha256FileHex(dir / "empty.txt"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_THROW(gitBlobSha1FileHex(dir / "missing"), orvanta::platform::files::FileError);
}

TEST(CryptoDigest, UnreadableFilesThrowFileError) {
    TempDir dir;
    EXPECT_THROW(sha256File(dir / "missing"), orvanta::platform::files::FileError);
    // On POSIX systems a folder can be opened for reading and fails only at the read, so this
    // checks a later failure than a missing file does.
    EXPECT_THROW(sha256File(dir.path()), orvanta::platform::files::FileError);  // a folder
    Sha1 h;
    EXPECT_THROW(h.updateFromFile(dir / "missing"), orvanta::platform::files::FileError);
}

TEST(CryptoHmac, Rfc4231Cases) {
    // HMAC-SHA-256 works on 64-byte blocks. The 20-byte key is filled up with zeros to that size,
    // while the 131-byte one is first replaced by its 32-byte digest, so the two take different
    // paths.
    const std::vector<std::uint8_t> key20(20, 0x0b);
    const std::vector<std::uint8_t> key131(131, 0xaa);
    struct Case {
        const char* name;
        ByteView key;
        std::string message;
        const char* mac;
    };
    const Case cases[] = {
        {"1", key20, "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", asBytes("Jefe"), "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"6", key131, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7", key131,
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hexEncode(hmacSha256(c.key, asBytes(c.message))), c.mac);
    }
    EXPECT_EQ(hexEncode(hmacSha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(CryptoHmac, EmptyKeyAndMessage) {
    EXPECT_EQ(hexEncode(hmacSha256("", "")), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(CryptoRandom, GivesRequestedLengthAndFreshBytes) {
    // Zero is a valid request and gives an empty result, not an error.
    EXPECT_TRUE(randomBytes(0).empty());
    const auto a = randomBytes(32);
    const auto b = randomBytes(32);
    EXPECT_EQ(a.size(), 32u);
    // Two honest draws of 32 bytes match with a chance of 1 in 2^256, so a failure means repeated
    // output.
    EXPECT_NE(a, b);
    // Some system sources limit one call, getentropy to 256 bytes for example, so a long request
    // must still come back whole.
    EXPECT_EQ(randomBytes(100'000).size(), 100'000u);
}

TEST(CryptoConstantTime, Comparisons) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    // Differences sit in the first byte, in the last byte and in the length alone, so a comparison
    // that skips either end or stops at the shorter text is caught.
    const Case cases[] = {
        {"", "", true},
        {"sha256=abc", "sha256=abc", true},
        {"sha256=abc", "sha256=abd", false},
        {"xbc", "abc", false},
        {"abc", "abcd", false},  // a prefix is not equal
        {"abcd", "abc", false},
        {"", "a", false},
        {std::string("a\0b", 3), std::string("a\0c", 3), false},  // bytes after a NUL count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(constantTimeEqual(c.a, c.b), c.equal);
        EXPECT_EQ(constantTimeEqual(asBytes(c.a), asBytes(c.b)), c.equal);
    }
}

}  // namespace cryptoTests
