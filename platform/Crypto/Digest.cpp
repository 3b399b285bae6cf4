/*
 * Computes SHA-1, SHA-256 and HMAC-SHA256 through OpenSSL. Both hasher classes forward to a
 * HashState they own and differ in the algorithm and digest size they give it; the one-shot hash
 * functions run a temporary hasher through update and finalize. Memory and file chunks alike reach
 * the digest context through HashState::update. HMAC keeps no state here and goes through a single
 * library call. OpenSSL failures surface as CryptoError, file failures as files::FileError.
 */
#include "platform/Crypto/Digest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cerrno>
#include <vector>

#include "platform/Crypto/Encoding.hpp"
#include "platform/Files/Files.hpp"

namespace orvanta::platform::crypto {

namespace detail {

// One EVP digest context; reset after each finalize so a hasher is reusable.
class HashState {
public:
    explicit HashState(const EVP_MD* md) : md_(md), ctx_(EVP_MD_CTX_new()) {
        if (!ctx_) throw CryptoError("cannot allocate digest context");
        reset();
    }
    ~HashState() { EVP_MD_CTX_free(ctx_); }
    HashState(const HashState&) = delete;
    HashState& operator=(const HashState&) = delete;

    void update(const void* data, std::size_t size) {
        // An empty view may come with a null pointer, and it adds nothing to the digest anyway.
        if (size == 0) return;
        if (EVP_DigestUpdate(ctx_, data, size) != 1) throw CryptoError("digest update failed");
    }

    // The caller's buffer must hold the whole digest of the chosen algorithm: 20 bytes for SHA-1,
    // 32 for SHA-256.
    void finalize(std::uint8_t* out) {
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(ctx_, out, &length) != 1) throw CryptoError("digest final failed");
        reset();
    }

    // Appends to what was fed before and does not finalize, so a header can precede the file. When
    // a read fails midway, the chunks already fed stay in the digest.
    void updateFromFile(const std::filesystem::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw files::FileError(path, "cannot open", errno);
        // Closes the descriptor on every way out, including exceptions from the buffer allocation,
        // a read or an update.
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        // Bounded buffer: model files run to gigabytes.
        std::vector<std::uint8_t> buffer(1 << 20);
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0) {
                // A signal arrived before any byte was read, so the same read is simply tried
                // again.
                if (errno == EINTR) continue;
                throw files::FileError(path, "read failed", errno);
            }
            if (n == 0) break;
            update(buffer.data(), static_cast<std::size_t>(n));
        }
    }

private:
    void reset() {
        if (EVP_DigestInit_ex(ctx_, md_, nullptr) != 1) throw CryptoError("digest init failed");
    }

    const EVP_MD* md_;
    EVP_MD_CTX* ctx_;
};

}  // namespace detail

Sha1::Sha1() : state_(std::make_unique<detail::HashState>(EVP_sha1())) {}
Sha1::~Sha1() = default;
// The moved-from hasher is left with a null state_: it may be destroyed or assigned to, but not
// updated or finalized.
Sha1::Sha1(Sha1&&) noexcept = default;
Sha1& Sha1::operator=(Sha1&&) noexcept = default;

Sha1& Sha1::update(ByteView data) {
    state_->update(data.data(), data.size());
    return *this;
}
Sha1& Sha1::update(std::string_view data) { return update(asBytes(data)); }
Sha1& Sha1::updateFromFile(const std::filesystem::path& path) {
    state_->updateFromFile(path);
    return *this;
}
Sha1Digest Sha1::finalize() {
    Sha1Digest out{};
    state_->finalize(out.data());
    return out;
}

Sha256::Sha256() : state_(std::make_unique<detail::HashState>(EVP_sha256())) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

Sha256& Sha256::update(ByteView data) {
    state_->update(data.data(), data.size());
    return *this;
}
Sha256& Sha256::update(std::string_view data) { return update(asBytes(data)); }
Sha256& Sha256::updateFromFile(const std::filesystem::path& path) {
    state_->updateFromFile(path);
    return *this;
}
Sha256Digest Sha256::finalize() {
    Sha256Digest out{};
    state_->finalize(out.data());
    return out;
}

Sha1Digest sha1(ByteView data) { return Sha1().update(data).finalize(); }
Sha1Digest sha1(std::string_view data) { return sha1(asBytes(data)); }
Sha256Digest sha256(ByteView data) { return Sha256().update(data).finalize(); }
Sha256Digest sha256(std::string_view data) { return sha256(asBytes(data)); }

Sha256Digest sha256File(const std::filesystem::path& path) { return Sha256().updateFromFile(path).finalize(); }

std::string sha256FileHex(const std::filesystem::path& path) {
    const Sha256Digest digest = sha256File(path);
    return hexEncode(ByteView(digest.data(), digest.size()));
}

// The size is hashed ahead of the content, so it is looked up before reading. A 5-byte file feeds
// "blob 5" and a NUL, 7 bytes, then its 5 bytes of content.
std::string gitBlobSha1FileHex(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) throw files::FileError(path, "cannot inspect", ec.value());
    Sha1 hasher;
    const std::string header = "blob " + std::to_string(size);
    hasher.update(std::string_view(header.data(), header.size() + 1));  // with its NUL
    hasher.updateFromFile(path);
    const Sha1Digest digest = hasher.finalize();
    return hexEncode(ByteView(digest.data(), digest.size()));
}

Sha256Digest hmacSha256(ByteView key, ByteView message) {
    // Keys longer than the block are hashed first, as HMAC itself does; doing
    // it here keeps the length within HMAC()'s int parameter.
    Sha256Digest hashedKey{};
    // 64 bytes is SHA-256's block size: a 64-byte key is used as it is, a 65-byte one is replaced
    // by its 32-byte hash.
    if (key.size() > 64) {
        hashedKey = sha256(key);
        // The view now points into hashedKey, which is declared outside this block so that it is
        // still alive at the HMAC call.
        key = hashedKey;
    }
    Sha256Digest out{};
    unsigned int length = 0;
    // HMAC() wants non-null pointers even for empty inputs.
    static const std::uint8_t empty = 0;
    const void* keyData = key.empty() ? &empty : key.data();
    const std::uint8_t* messageData = message.empty() ? &empty : message.data();
    if (!HMAC(EVP_sha256(), keyData, static_cast<int>(key.size()), messageData, message.size(), out.data(), &length) ||
        length != out.size())
        throw CryptoError("HMAC-SHA256 failed");
    return out;
}

Sha256Digest hmacSha256(std::string_view key, std::string_view message) {
    return hmacSha256(asBytes(key), asBytes(message));
}

}  // namespace orvanta::platform::crypto
