#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace orvanta::platform::network {

// One accepted TCP connection, unique for the listener's lifetime.
using ConnectionId = std::uint64_t;

struct HeaderField {
    std::string name;
    std::string value;
    bool operator==(const HeaderField&) const = default;
};

// A request head as the HTTP/1.1 parser read it.
struct RequestHead {
    // False when a complete head arrived that is not valid HTTP/1.1 (a
    // request line without a target, a bad header line…); the other fields
    // are then empty.
    bool wellFormed = true;
    std::string method;
    std::string target;               // as sent: path and query, undecoded
    std::vector<HeaderField> fields;  // in order, names spelled as received
};

// An answer written as given (status line, these fields in this order,
// body), after which the connection is closed. Nothing is added.
struct HttpReply {
    int status = 200;
    std::string reason;  // "Not Found"
    std::vector<HeaderField> fields;
    std::string body;
    // Held this long before it is written; the connection stays open meanwhile.
    std::chrono::milliseconds delay{0};
};

// Accept the request as a WebSocket handshake (RFC 6455).
struct AcceptWebSocket {};

using RequestDecision = std::variant<HttpReply, AcceptWebSocket>;

// What the listener asks its owner. Every call is made on the listener's own
// thread, one at a time, so an owner that only touches its state from these
// calls and under its own lock needs nothing more.
class WebListenerDelegate {
public:
    virtual ~WebListenerDelegate() = default;

    // A new connection from `remoteAddress` (numeric, without port; "?" when
    // unknown). Returning false closes it at once, without an answer.
    virtual bool admit(ConnectionId id, const std::string& remoteAddress) = 0;
    // The connection's request head arrived within the head time limit.
    // Called at most once per connection.
    virtual RequestDecision handle(ConnectionId id, const std::string& remoteAddress, const RequestHead& head) = 0;
    // No head came within the head time limit, or one over the size limit:
    // the connection is closed unanswered and its closed() call follows.
    virtual void headFailed(ConnectionId id) = 0;
    // The handshake answer of an accepted WebSocket was written: text
    // messages may now be sent to it.
    virtual void webSocketOpened(ConnectionId id) = 0;
    // An admitted connection is gone: answered, timed out, closed by the peer
    // (a close frame, the end of the stream), a read error, or close().
    virtual void closed(ConnectionId id) = 0;
    // The listening sockets failed after start and were closed: no new
    // connection is accepted until the next start. Connections already open
    // stay open.
    virtual void failed(const std::string& message) = 0;
};

struct ListenerOptions {
    // Numeric IPv4 or IPv6 addresses to listen on, each on `port`. Every one
    // must bind, or start fails.
    std::vector<std::string> addresses;
    // 0 lets the system choose a free port (the same one for every address).
    std::uint16_t port = 0;
    // From acceptance to the end of the request head.
    std::chrono::milliseconds headTimeout{std::chrono::seconds(10)};
    // A head longer than this (without its blank line) closes the connection unanswered.
    std::size_t maxHeadBytes = 16384;
    // A larger message from a WebSocket peer closes its connection.
    std::size_t maxIncomingMessageBytes = 4096;
    // Limit for the WebSocket handshake answer to be written.
    std::chrono::milliseconds handshakeTimeout{std::chrono::seconds(10)};
};

// start() could not listen (address in use, not an address of this machine…).
class ListenerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An HTTP/1.1 server with WebSocket upgrades, shaped for the companion page:
// one request per connection, answered then closed, or upgraded to a
// WebSocket that the owner pushes text messages to. Client frames are read
// and discarded (pings answered, close handshakes completed). Every
// connection short of an open WebSocket has a bounded life: the head time
// limit, then the answer's write limit, then two seconds to drain what the
// peer still sends, however slowly it sends it.
class WebListener {
public:
    virtual ~WebListener() = default;

    // Binds every address and serves on the listener's own thread until
    // stop(). A running listener is stopped first. Throws ListenerError;
    // the listener is then stopped.
    virtual void start(const ListenerOptions& options, WebListenerDelegate& delegate) = 0;
    // Closes the listening sockets and every connection. No delegate call
    // runs after it returns. Must not be called from a delegate call.
    virtual void stop() = 0;
    // Between a successful start and stop() or a listener failure.
    virtual bool isListening() const = 0;
    // The port bound by the last successful start.
    virtual std::uint16_t port() const = 0;

    // Queues one unfragmented text frame; frames to one connection leave in
    // the order of these calls. Ignored for unknown or closed connections.
    // Never blocks and never calls the delegate, so it may be called under
    // the owner's lock.
    virtual void sendText(ConnectionId id, std::string text) = 0;
    // Closes a connection (no close frame); its closed() call follows. Same
    // guarantees as sendText.
    virtual void close(ConnectionId id) = 0;

protected:
    WebListener() = default;
    WebListener(const WebListener&) = delete;
    WebListener& operator=(const WebListener&) = delete;
};

// The Boost.Beast listener.
std::unique_ptr<WebListener> makeWebListener();

}  // namespace orvanta::platform::network
