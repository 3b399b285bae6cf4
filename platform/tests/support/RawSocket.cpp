/*
 * A plain TCP client over blocking sockets, plus helpers to build WebSocket frames and find a
 * port. The public read methods turn their timeout into one deadline and loop over a single
 * bounded read until their own condition holds. That read hands out leftover bytes before it
 * touches the socket; the leftovers come from delimiter reads that received too much, so different
 * reads can follow each other without losing data.
 */
#include "platform/tests/support/RawSocket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace orvanta::testing {

namespace {

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Tries IPv4, then IPv6, and never looks up names, so "localhost" throws. The family stored here
// later picks the kind of socket.
Address address(const std::string& host, std::uint16_t port) {
    Address out;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        out.length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        out.length = sizeof(sockaddr_in6);
    } else {
        throw std::runtime_error("RawSocket: not a numeric address: " + host);
    }
    return out;
}

}  // namespace

RawSocket::RawSocket(const std::string& host, std::uint16_t port, const std::optional<std::string>& from) {
    const Address to = address(host, port);
    fd_ = ::socket(to.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("RawSocket: socket failed");
    if (from) {
        // Port 0 lets the system choose the local port.
        const Address local = address(*from, 0);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local.storage), local.length) != 0) {
            ::close(fd_);
            throw std::runtime_error("RawSocket: cannot bind " + *from);
        }
    }
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to.storage), to.length) != 0) {
        // Saved first, because close may change errno.
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error(std::string("RawSocket: connect failed: ") + std::strerror(error));
    }
    // Sends small writes at once instead of holding them back to be merged, so a test controls
    // when its bytes leave.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawSocket::~RawSocket() {
    if (fd_ >= 0) ::close(fd_);
}

// The kernel may take only part of the bytes, so this goes on with the rest. MSG_NOSIGNAL makes a
// closed peer an error to throw on, not a SIGPIPE that would end the test process.
void RawSocket::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("RawSocket: send failed: ") + std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Callers must tell three results apart: bytes, an empty string at the end of the stream, and
// nothing on timeout or a failed poll. `max` must be above 0, or an empty result would look like
// the end.
std::optional<std::string> RawSocket::readSome(std::size_t max, std::chrono::steady_clock::time_point deadline) {
    if (!pending_.empty()) {
        std::string out = pending_.substr(0, max);
        pending_.erase(0, out.size());
        return out;
    }
    for (;;) {
        // Worked out anew on each pass, so an interrupted wait does not extend the deadline. Less
        // than a millisecond left counts as none.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        std::string buffer(max, '\0');
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::string();  // a reset reads as the end
        }
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }
}

std::string RawSocket::readUntilClosed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string out;
    for (;;) {
        auto chunk = readSome(65536, deadline);
        if (!chunk || chunk->empty()) return out;
        out += *chunk;
    }
}

std::string RawSocket::read(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string out;
    while (out.size() < count) {
        auto chunk = readSome(count - out.size(), deadline);
        if (!chunk || chunk->empty()) break;
        out += *chunk;
    }
    return out;
}

// On timeout or close the bytes so far are returned without the delimiter at their end, and they
// are not kept for the next read.
std::string RawSocket::readUntil(std::string_view delimiter, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string out;
    for (;;) {
        // Searches all of `out`, so a delimiter split over two reads is found. With "\r\n\r\n" and
        // "A\r\n\r\nbody", the result keeps 5 bytes and "body" goes in front of what is still
        // pending.
        if (const auto at = out.find(delimiter); at != std::string::npos) {
            pending_ = out.substr(at + delimiter.size()) + pending_;
            out.resize(at + delimiter.size());
            return out;
        }
        auto chunk = readSome(4096, deadline);
        if (!chunk || chunk->empty()) return out;
        out += *chunk;
    }
}

// A timeout gives false, and so does a byte that arrives; that byte is consumed.
bool RawSocket::closedByPeer(std::chrono::milliseconds timeout) {
    const auto chunk = readSome(1, std::chrono::steady_clock::now() + timeout);
    return chunk && chunk->empty();
}

// Makes a real connection that the server will see, and drops it at once. An address that is not
// numeric also gives false.
bool RawSocket::canConnect(const std::string& host, std::uint16_t port) {
    try {
        RawSocket probe(host, port);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// The top bit of the first byte marks the final frame, that of the second a masked one. The mask
// is fixed, so the same payload always gives the same bytes.
std::string clientFrame(std::uint8_t opcode, std::string_view payload) {
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    if (payload.size() <= 125) {
        frame += static_cast<char>(0x80 | payload.size());
    } else if (payload.size() <= 0xFFFF) {
        // 126 announces a 16-bit length, high byte first: 300 bytes become 0x01 0x2C.
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xFF);
    } else {
        frame += static_cast<char>(0x80 | 127);
        // 127 announces a 64-bit length, again high byte first.
        for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((payload.size() >> shift) & 0xFF);
    }
    frame.append(reinterpret_cast<const char*>(mask), 4);
    // The four mask bytes repeat over the payload: "H" (0x48) at index 0 becomes 0x5A.
    for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}

// Binds to port 0, reads back the port the system chose, and closes the socket. Nothing reserves
// the port afterwards, so use it soon.
std::uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

}  // namespace orvanta::testing
