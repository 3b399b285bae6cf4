#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::testing {

// A blocking TCP client for tests that must see the exact bytes a server
// writes, or send bytes no HTTP client would.
class RawSocket {
public:
    // Connects to host:port (numeric IPv4 or IPv6), optionally from a given
    // local address (any 127.x.y.z works on Linux loopback). Throws
    // std::runtime_error when the connection is refused.
    RawSocket(const std::string& host, std::uint16_t port, const std::optional<std::string>& from = std::nullopt);
    ~RawSocket();
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    void send(std::string_view bytes);
    // Everything until the peer closes, or until `timeout` passes.
    std::string readUntilClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Exactly `count` bytes, or fewer when the peer closes or `timeout` passes.
    std::string read(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Bytes up to and including the first `delimiter`.
    std::string readUntil(std::string_view delimiter, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True when the peer closed (or reset) within `timeout` without sending anything more.
    bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Whether anything listens on host:port.
    static bool canConnect(const std::string& host, std::uint16_t port);

private:
    // One read of at most `max` bytes; empty at end of stream; nothing on timeout.
    std::optional<std::string> readSome(std::size_t max, std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::string pending_;
};

// A masked client frame (RFC 6455): final, with this opcode and payload.
std::string clientFrame(std::uint8_t opcode, std::string_view payload);

// A port that was free a moment ago on 127.0.0.1.
std::uint16_t freeLoopbackPort();

}  // namespace orvanta::testing
