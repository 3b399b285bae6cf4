#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Network/WebListener.hpp"

namespace orvanta::platform::network {

// A listener without sockets: the test plays the peers by calling the
// delegate through connect(), request(), open() and disconnect(), and reads
// what the owner sent back. Delegate calls run on the test's thread.
class FakeWebListener final : public WebListener {
public:
    void start(const ListenerOptions& options, WebListenerDelegate& delegate) override;
    void stop() override;
    bool isListening() const override;
    std::uint16_t port() const override;
    void sendText(ConnectionId id, std::string text) override;
    void close(ConnectionId id) override;

    // The next start() throws this instead of listening.
    void failNextStart(std::string message);

    // A peer arrives; nothing when the owner refused it.
    std::optional<ConnectionId> connect(const std::string& remoteAddress);
    RequestDecision request(ConnectionId id, const std::string& remoteAddress, const RequestHead& head);
    // The handshake of an accepted WebSocket went out.
    void open(ConnectionId id);
    // The peer went away (or a close() took effect).
    void disconnect(ConnectionId id);
    // No complete head came in time: headFailed, then closed.
    void timeOut(ConnectionId id);
    // The listening socket broke.
    void breakListener(const std::string& message);

    std::optional<ListenerOptions> lastOptions() const;
    int startCount() const;
    std::vector<std::string> sent(ConnectionId id) const;
    std::vector<ConnectionId> closedByOwner() const;

private:
    WebListenerDelegate* delegate() const;

    mutable std::mutex mutex_;
    WebListenerDelegate* delegate_ = nullptr;
    std::optional<ListenerOptions> options_;
    std::optional<std::string> failNext_;
    bool listening_ = false;
    int starts_ = 0;
    ConnectionId next_ = 0;
    std::map<ConnectionId, std::vector<std::string>> sent_;
    std::vector<ConnectionId> closed_;
};

}  // namespace orvanta::platform::network
