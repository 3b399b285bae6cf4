// Raw bytes from the network to the phone page's server, over a real loopback
// socket: request heads, then WebSocket frames once the handshake is
// accepted. The input holds up to four connections' bytes, separated by
// "\n#####\n", played one after the other. The page and the WebSocket are
// served only to a request that carries the pairing token; every answer is an
// HTTP/1.x one; the server keeps listening whatever it was sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/CompanionServer.hpp"
#include "core/Models.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/Foundation/Uuid.hpp"
#include "platform/Network/InterfaceAddresses.hpp"
#include "platform/Network/WebListener.hpp"
#include "platform/fuzz/RetriedCalls.hpp"
#include "platform/fuzz/ScratchFolder.hpp"

namespace {

using orvanta::CompanionServer;
using Clock = std::chrono::steady_clock;
namespace net = orvanta::platform::network;

constexpr std::string_view kToken = "0123456789abcdef01234567";
constexpr std::string_view kSeparator = "\n#####\n";
constexpr std::size_t kMaxConnections = 4;

void check(bool holds) {
    if (!holds) std::abort();
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Every well-formed %XX escape decoded, the rest kept.
std::string decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A port free a moment ago on 127.0.0.1.
std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    check(fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    ::close(fd);
    return ntohs(address.sin_port);
}

struct Server {
    orvanta::fuzzing::ScratchFolder scratch;
    orvanta::platform::ManualClock clock;
    std::unique_ptr<CompanionServer> server;
    std::uint16_t port = 0;

    Server() {
        // The server's log lines go to the scratch folder, not the user's.
        ::setenv("XDG_STATE_HOME", scratch.path().c_str(), 1);
        // No LAN address: the loopback one only.
        auto interfaces = std::make_shared<net::FakeInterfaceAddressSource>();
        server = std::make_unique<CompanionServer>(std::string(kToken), nullptr, interfaces, &clock);
        for (int attempt = 0;; ++attempt) {
            try {
                port = freePort();
                server->start(port);
                return;
            } catch (const net::ListenerError&) {
                check(attempt < 20);
            }
        }
    }
};

// Reads until `done` says the bytes so far are enough, the peer closes, or
// the deadline passes; the last fails when `mustEnd` (the server never leaves
// a client hanging once its writing side is closed).
template <typename Done>
void readInto(int fd, std::string& into, Clock::time_point deadline, bool mustEnd, Done done) {
    while (!done(into)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            check(!mustEnd);
            return;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = orvanta::fuzzing::received(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        into.append(buffer, static_cast<std::size_t>(n));
    }
}

void play(Server& s, std::string_view bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(fd >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(s.port);
    check(orvanta::fuzzing::connected(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (std::string_view rest = bytes; !rest.empty();) {
        const ssize_t n = orvanta::fuzzing::sent(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;  // the server closed first
        rest.remove_prefix(static_cast<std::size_t>(n));
    }

    // A complete head is answered at once; the phone only hears pushes while
    // its own side is still open.
    std::string answer;
    if (bytes.find("\r\n\r\n") != std::string_view::npos)
        readInto(fd, answer, Clock::now() + std::chrono::milliseconds(300), false,
                 [](const std::string& a) { return a.find("\r\n\r\n") != std::string::npos; });
    const bool upgraded = answer.starts_with("HTTP/1.1 101 ");
    if (upgraded) {
        // Something for the phone to receive while its own frames are read.
        orvanta::Suggestion suggestion;
        suggestion.id = *orvanta::platform::Uuid::parse("11111111-1111-4111-8111-111111111111");
        suggestion.text = "Réponse suggérée";
        s.server->broadcast(orvanta::SuggestionUpdate{suggestion});
        s.server->broadcastStatus("En écoute");
    }
    ::shutdown(fd, SHUT_WR);
    readInto(fd, answer, Clock::now() + std::chrono::seconds(8), true, [](const std::string&) { return false; });
    ::close(fd);

    if (answer.empty()) return;
    // (A handshake that the WebSocket layer refuses is answered in the
    // request's own version, 1.0 included.)
    check(answer.starts_with("HTTP/1.1 ") || answer.starts_with("HTTP/1.0 "));
    const bool served = upgraded || answer.starts_with("HTTP/1.1 200 ");
    if (served) {
        const auto headEnd = bytes.find("\r\n\r\n");
        check(decoded(bytes.substr(0, headEnd)).find("t=" + std::string(kToken)) != std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Server s;
    // Each input meets a server with no lockout left from the ones before.
    s.clock.advance(std::chrono::seconds(static_cast<long>(CompanionServer::lockoutWindow) + 1));

    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::size_t played = 0; played < kMaxConnections; ++played) {
        const auto end = input.find(kSeparator);
        play(s, input.substr(0, end));
        if (end == std::string_view::npos) break;
        input.remove_prefix(end + kSeparator.size());
    }
    check(s.server->isRunning());
    return 0;
}
