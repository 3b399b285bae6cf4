#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Crypto/Crypto.hpp"

namespace orvanta::platform::crypto {

using Sha1Digest = std::array<std::uint8_t, 20>;
using Sha256Digest = std::array<std::uint8_t, 32>;

namespace detail {
class HashState;
}

// Incremental hashers, for content that arrives in pieces (large files,
// a header followed by a file). finalize() returns the digest and leaves the
// hasher empty again, ready for new content.
class Sha1 {
public:
    Sha1();
    ~Sha1();
    Sha1(Sha1&&) noexcept;
    Sha1& operator=(Sha1&&) noexcept;
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;

    Sha1& update(ByteView data);
    Sha1& update(std::string_view data);
    // Feeds a file's whole content, read in bounded chunks; throws files::FileError.
    Sha1& updateFromFile(const std::filesystem::path& path);
    Sha1Digest finalize();

private:
    std::unique_ptr<detail::HashState> state_;
};

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    Sha256& update(ByteView data);
    Sha256& update(std::string_view data);
    // Feeds a file's whole content, read in bounded chunks; throws files::FileError.
    Sha256& updateFromFile(const std::filesystem::path& path);
    Sha256Digest finalize();

private:
    std::unique_ptr<detail::HashState> state_;
};

Sha1Digest sha1(ByteView data);
Sha1Digest sha1(std::string_view data);
Sha256Digest sha256(ByteView data);
Sha256Digest sha256(std::string_view data);

// SHA-256 of a file's content; throws files::FileError when it cannot be read.
Sha256Digest sha256File(const std::filesystem::path& path);

// Content identifiers of files as model hubs publish them, lower-case hex;
// both throw files::FileError when the file cannot be read.
// SHA-256 of the content (large-file storage objects).
std::string sha256FileHex(const std::filesystem::path& path);
// The git blob id: SHA-1 of "blob " + size in decimal + NUL + the content.
std::string gitBlobSha1FileHex(const std::filesystem::path& path);

Sha256Digest hmacSha256(ByteView key, ByteView message);
Sha256Digest hmacSha256(std::string_view key, std::string_view message);

}  // namespace orvanta::platform::crypto
