/*
 * Runs a real listener on the loopback address and talks to it through raw sockets, so the exact
 * bytes on the wire can be checked. For each connection the listener asks the delegate to admit
 * it, passes it the request head, and then either writes the reply or opens a WebSocket.
 * RecordingDelegate stores these calls under a mutex, because they arrive on the listener's
 * threads. Tests wait on its condition variable before they inspect what was recorded.
 */
#include "platform/Network/WebListener.hpp"

#include "platform/tests/support/RawSocket.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace webListenerTests {


using namespace std::chrono_literals;
using orvanta::testing::clientFrame;
using orvanta::testing::RawSocket;
namespace net = orvanta::platform::network;

namespace {

constexpr const char* kSampleKey = "dGhlIHNhbXBsZSBub25jZQ==";  // the handshake example of RFC 6455

// Records every call; answers requests with `decide`.
class RecordingDelegate final : public net::WebListenerDelegate {
public:
    // Called on a listener thread without the lock held, so a test should replace it before the
    // connection that needs it is made.
    std::function<net::RequestDecision(const net::RequestHead&)> decide = [](const net::RequestHead&) {
        return net::RequestDecision{net::HttpReply{204, "No Content", {{"Connection", "close"}}, ""}};
    };
    bool admitAll = true;

    // Unlike handle() or closed(), this does not signal changed_, so a waitFor() on `remotes`
    // would notice the entry only at a later notification or at the timeout.
    bool admit(net::ConnectionId id, const std::string& remote) override {
        std::lock_guard lock(mutex_);
        remotes.push_back(remote);
        if (admitAll) admitted.insert(id);
        return admitAll;
    }
    net::RequestDecision handle(net::ConnectionId id, const std::string&, const net::RequestHead& head) override {
        {
            // The lock is released before decide() runs, so a test's callback may take the mutex
            // itself without deadlocking.
            std::lock_guard lock(mutex_);
            heads.push_back(head);
            lastId = id;
        }
        changed_.notify_all();
        return decide(head);
    }
    void headFailed(net::ConnectionId id) override {
        std::lock_guard lock(mutex_);
        // Recorded without a notification. Tests wait for the closed() call that follows and then
        // read this list.
        headFailures.push_back(id);
    }
    void webSocketOpened(net::ConnectionId id) override {
        {
            std::lock_guard lock(mutex_);
            opened.push_back(id);
        }
        changed_.notify_all();
    }
    void closed(net::ConnectionId id) override {
        {
            std::lock_guard lock(mutex_);
            closedIds.push_back(id);
        }
        changed_.notify_all();
    }
    void failed(const std::string& message) override {
        std::lock_guard lock(mutex_);
        failures.push_back(message);
    }

    // Waits until `ready` holds (checked under the lock).
    bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout = 5s) {
        // `ready` runs with the mutex held, so it must not lock it again. The condition is checked
        // before sleeping, so an event that has already happened is not missed.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, ready);
    }

    // Guards the lists below. It is public because tests lock it to read them, and must do so
    // after any waitFor(), which takes the same non-recursive mutex.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> remotes;
    std::set<net::ConnectionId> admitted;
    std::vector<net::RequestHead> heads;
    std::vector<net::ConnectionId> headFailures;
    std::vector<net::ConnectionId> opened;
    std::vector<net::ConnectionId> closedIds;
    std::vector<std::string> failures;
    net::ConnectionId lastId = 0;
};

class WebListenerTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }

    // Separate from SetUp() so that a test can stop the listener and start it again with another
    // head timeout.
    void start(std::chrono::milliseconds headTimeout = 10s) {
        net::ListenerOptions options;
        options.addresses = {"127.0.0.1"};
        // Port 0 lets the system pick a free one. The real number is known only after start(), and
        // a restart through here may change it.
        options.port = 0;
        options.headTimeout = headTimeout;
        listener->start(options, delegate);
        port = listener->port();
    }

    RawSocket connect() { return RawSocket("127.0.0.1", port); }

    // Opens a WebSocket with the sample key and returns once the server has it.
    std::unique_ptr<RawSocket> openWebSocket(std::string* handshake = nullptr) {
        // This stays in force for later connections too, so a test that then wants a plain reply
        // has to set `decide` again.
        delegate.decide = [](const net::RequestHead&) { return net::RequestDecision{net::AcceptWebSocket{}}; };
        auto socket = std::make_unique<RawSocket>("127.0.0.1", port);
        socket->send(std::string("GET /ws?t=x HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                 "Connection: Upgrade\r\nSec-WebSocket-Key: ") +
                     kSampleKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
        // Takes the whole response head off the socket, so that the next read starts at the first
        // frame.
        const std::string answer = socket->readUntil("\r\n\r\n");
        if (handshake) *handshake = answer;
        // Waits for any opened connection, which is enough for the first WebSocket of a test. A
        // second one would find the list already filled and not be waited for.
        EXPECT_TRUE(delegate.waitFor([&] { return !delegate.opened.empty(); }));
        return socket;
    }

    // Declared first so it outlives the listener, whose threads call it until
    // the listener's destructor has stopped them.
    RecordingDelegate delegate;
    std::unique_ptr<net::WebListener> listener = net::makeWebListener();
    std::uint16_t port = 0;
};

TEST_F(WebListenerTest, RepliesAreWrittenExactlyAsGivenThenClosed) {
    delegate.decide = [](const net::RequestHead&) {
        return net::RequestDecision{net::HttpReply{
            404, "Not Found", {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Length", "5"}, {"X-A", "1"}},
            "perdu"}};
    };
    auto socket = connect();
    // The repeated name differs in case and is separated from the first by another field, and
    // X-Custom has extra blanks around its value. The parsed fields below show the names grouped
    // without regard to case, each keeping its spelling, and the blanks removed.
    socket.send("GET /chemin?t=abc&x HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nX-Custom:  valeur \r\nhost: second\r\n\r\n");
    // Comparing everything up to the close proves that the listener adds no field of its own to a
    // reply.
    EXPECT_EQ(socket.readUntilClosed(),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 5\r\nX-A: 1\r\n\r\n"
              "perdu");
    ASSERT_TRUE(delegate.waitFor([&] { return delegate.closedIds.size() == 1; }));
    std::lock_guard lock(delegate.mutex_);
    ASSERT_EQ(delegate.heads.size(), 1u);
    const auto& head = delegate.heads[0];
    EXPECT_TRUE(head.wellFormed);
    EXPECT_EQ(head.method, "GET");
    EXPECT_EQ(head.target, "/chemin?t=abc&x");
    // Repeated names come out side by side, in the order received.
    EXPECT_EQ(head.fields, (std::vector<net::HeaderField>{
                               {"Host", "127.0.0.1:8765"}, {"host", "second"}, {"X-Custom", "valeur"}}));
    EXPECT_EQ(delegate.remotes, std::vector<std::string>{"127.0.0.1"});
}

TEST_F(WebListenerTest, MalformedHeadsReachTheOwnerAsSuch) {
    // In turn: no target, no version, a field line without a colon, and a character that is not
    // allowed in a method name.
    const char* heads[] = {"GET\r\n\r\n", "GET /\r\n\r\n", "GET / HTTP/1.1\r\nno colon here\r\n\r\n",
                           "G@T / HTTP/1.1\r\n\r\n"};
    for (const char* raw : heads) {
        auto socket = connect();
        socket.send(raw);
        // A malformed head still goes through handle(), so the peer gets the delegate's usual 204.
        EXPECT_TRUE(socket.readUntilClosed().starts_with("HTTP/1.1 204 No Content\r\n")) << raw;
    }
    std::lock_guard lock(delegate.mutex_);
    ASSERT_EQ(delegate.heads.size(), std::size(heads));
    for (const auto& head : delegate.heads) {
        EXPECT_FALSE(head.wellFormed);
        // The method stays empty even where "GET" could be read, so callers must look at
        // wellFormed first.
        EXPECT_TRUE(head.method.empty());
    }
}

TEST_F(WebListenerTest, OversizedOrLateHeadsCloseWithoutAnswer) {
    {
        auto socket = connect();
        // 16,390 bytes with no blank line to end the head. The head timeout is still 10 s here, so
        // a close within 2 s must come from the size.
        socket.send(std::string("GET /") + std::string(16385, 'a'));
        EXPECT_EQ(socket.readUntilClosed(2s), "");
    }
    // The delegate keeps its records across the restart, so the counts at the end cover both runs.
    listener->stop();
    start(300ms);
    {
        auto socket = connect();
        socket.send("GET /index.ht");
        const auto began = std::chrono::steady_clock::now();
        EXPECT_TRUE(socket.closedByPeer(3s));
        // The clock here starts after the send, later than the listener's own, so 250 ms leaves
        // some slack below the 300 ms timeout.
        EXPECT_GE(std::chrono::steady_clock::now() - began, 250ms);
    }
    {
        // A peer that leaves before its head is complete failed at nothing.
        auto socket = connect();
        socket.send("GET /");
    }
    // Three connections closed: the oversized one, the late one and the one that left early. Only
    // the first two count as head failures.
    ASSERT_TRUE(delegate.waitFor([&] { return delegate.closedIds.size() == 3; }));
    std::lock_guard lock(delegate.mutex_);
    EXPECT_TRUE(delegate.heads.empty());
    // The oversized head and the late one, each before its closed() call.
    ASSERT_EQ(delegate.headFailures.size(), 2u);
    EXPECT_EQ(delegate.headFailures, (std::vector<net::ConnectionId>{delegate.closedIds[0], delegate.closedIds[1]}));
}

TEST_F(WebListenerTest, AnsweredPeersAreCutOnTimeHoweverSlowlyTheyKeepSending) {
    auto socket = connect();
    socket.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(socket.readUntil("\r\n\r\n").starts_with("HTTP/1.1 204"));
    // A byte every 100 ms for up to 6 s, three times the two seconds an
    // answered connection may drain for.
    bool cut = false;
    for (int i = 0; i < 60 && !cut; ++i) {
        try {
            // Sending can fail once the server has cut the connection. The loop does not rely on
            // that; it ends when closed() has been recorded.
            socket.send("x");
        } catch (const std::runtime_error&) {
            // reset by the server
        }
        std::this_thread::sleep_for(100ms);
        // Taken after the sleep and released at the end of each pass, so the listener's threads
        // are not held up while the test waits.
        std::lock_guard lock(delegate.mutex_);
        cut = !delegate.closedIds.empty();
    }
    EXPECT_TRUE(cut);
}

TEST_F(WebListenerTest, RefusedConnectionsAreClosedAtOnce) {
    // Set before connecting, because the connection is judged before any request is read.
    delegate.admitAll = false;
    auto socket = connect();
    socket.send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(socket.readUntilClosed(2s), "");
    std::lock_guard lock(delegate.mutex_);
    EXPECT_TRUE(delegate.heads.empty());
    // A connection that was never admitted gets no closed() call either, so an owner must not
    // count on one to balance a refusal.
    EXPECT_TRUE(delegate.closedIds.empty());
}

TEST_F(WebListenerTest, HandshakeAnswersTheStandardAcceptValue) {
    std::string handshake;
    auto socket = openWebSocket(&handshake);
    EXPECT_TRUE(handshake.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << handshake;
    // The value RFC 6455 gives for the sample key, derived from the key by SHA-1 and Base64, so a
    // wrong digest or encoding shows up here.
    EXPECT_NE(handshake.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << handshake;
    EXPECT_NE(handshake.find("Upgrade: websocket\r\n"), std::string::npos);
    EXPECT_NE(handshake.find("Connection: Upgrade\r\n"), std::string::npos);
    EXPECT_NE(handshake.find("Server: Orvanta\r\n"), std::string::npos);
}

TEST_F(WebListenerTest, TextFramesUseTheShortestLengthFormInOrder) {
    auto socket = openWebSocket();
    const net::ConnectionId id = delegate.opened.at(0);
    struct Case {
        std::size_t size;
        std::string header;
    };
    // 0x81 is a final text frame. Lengths up to 125 fit in the second byte, 126 to 65535 follow
    // 0x7E in two bytes, and larger ones follow 0x7F in eight. The sizes sit on both sides of each
    // boundary. The strings need explicit lengths because some contain zero bytes.
    const Case cases[] = {
        {125, std::string("\x81\x7D", 2)},
        {126, std::string("\x81\x7E\x00\x7E", 4)},
        {65535, std::string("\x81\x7E\xFF\xFF", 4)},
        {65536, std::string("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    // All four messages are sent before anything is read, so the reads below also check their
    // order.
    for (const auto& c : cases) listener->sendText(id, std::string(c.size, 'x'));
    for (const auto& c : cases) {
        EXPECT_EQ(socket->read(c.header.size()), c.header) << c.size;
        EXPECT_EQ(socket->read(c.size), std::string(c.size, 'x')) << c.size;
    }
}

TEST_F(WebListenerTest, PeerFramesAreDiscardedPingsAnsweredCloseHonoured) {
    auto socket = openWebSocket();
    const net::ConnectionId id = delegate.opened.at(0);
    // Two frames in one write: both are read, neither is mistaken for the other.
    socket->send(clientFrame(0x2, std::string("\x89\x00 octets", 9)) + clientFrame(0x9, "hi"));
    // The pong repeats the ping's payload. As it is the first thing read, the binary frame drew no
    // answer.
    EXPECT_EQ(socket->read(4), std::string("\x8A\x02hi", 4));
    listener->sendText(id, "toujours là");
    // The text has 11 characters but 12 bytes, since à takes two in UTF-8; the length byte 0x0C
    // counts bytes.
    EXPECT_EQ(socket->read(2 + 12), "\x81\x0ctoujours l\xC3\xA0");

    // 0x03E8 is close code 1000, a normal closure. The listener must send the same code back
    // before the connection ends.
    socket->send(clientFrame(0x8, std::string("\x03\xE8", 2)));
    EXPECT_EQ(socket->read(4), std::string("\x88\x02\x03\xE8", 4));
    EXPECT_TRUE(delegate.waitFor([&] { return delegate.closedIds.size() == 1; }));
    EXPECT_TRUE(socket->closedByPeer());
}

TEST_F(WebListenerTest, OversizedPeerMessageClosesTheConnection) {
    auto socket = openWebSocket();
    socket->send(clientFrame(0x1, std::string(4097, 'z')));
    EXPECT_TRUE(delegate.waitFor([&] { return delegate.closedIds.size() == 1; }));
}

TEST_F(WebListenerTest, OwnerCanCloseAConnection) {
    auto socket = openWebSocket();
    listener->close(delegate.opened.at(0));
    EXPECT_TRUE(socket->closedByPeer());
    EXPECT_TRUE(delegate.waitFor([&] { return delegate.closedIds.size() == 1; }));
    // Sent only after closed() has been seen, so the identifier no longer belongs to a live
    // connection.
    listener->sendText(delegate.opened.at(0), "ignoré");  // unknown by now: nothing happens
}

TEST_F(WebListenerTest, ListensOnlyWhereAskedAndReportsBusyPorts) {
    EXPECT_NE(port, 0);
    EXPECT_TRUE(RawSocket::canConnect("127.0.0.1", port));
    EXPECT_FALSE(RawSocket::canConnect("127.0.0.2", port));

    auto other = net::makeWebListener();
    RecordingDelegate second;
    net::ListenerOptions options;
    options.addresses = {"127.0.0.1"};
    // The fixture's listener already holds this port, so start() must throw and leave `other` not
    // listening.
    options.port = port;
    EXPECT_THROW(other->start(options, second), net::ListenerError);
    EXPECT_FALSE(other->isListening());
    options.addresses = {"192.0.2.1"};  // not an address of this machine
    options.port = 0;
    EXPECT_THROW(other->start(options, second), net::ListenerError);
}

TEST_F(WebListenerTest, StopClosesEverythingAndCallsNothingAfterwards) {
    auto socket = openWebSocket();
    // This peer sends no request, so stop() has to close connections still waiting for a head as
    // well as open WebSockets.
    auto waiting = connect();
    EXPECT_TRUE(listener->isListening());
    listener->stop();
    EXPECT_FALSE(listener->isListening());
    EXPECT_TRUE(socket->closedByPeer());
    EXPECT_TRUE(waiting.closedByPeer());
    EXPECT_FALSE(RawSocket::canConnect("127.0.0.1", port));
    std::lock_guard lock(delegate.mutex_);
    // Connections ended by stop() are not reported through closed(), so an owner that tracks
    // identifiers has to clear them itself.
    EXPECT_TRUE(delegate.closedIds.empty());
}

}  // namespace

namespace {

TEST_F(WebListenerTest, RestartsOnTheSamePortWhileOldConnectionsLinger) {
    auto socket = openWebSocket();
    // openWebSocket() left the delegate accepting WebSockets; the next request needs a plain reply
    // again.
    delegate.decide = [](const net::RequestHead&) {
        return net::RequestDecision{net::HttpReply{204, "No Content", {{"Connection", "close"}}, ""}};
    };
    auto answered = connect();
    answered.send("GET / HTTP/1.1\r\n\r\n");
    // The server side closes this connection, so it can linger in TIME_WAIT on the listening port,
    // which start() has to cope with below.
    EXPECT_TRUE(answered.readUntilClosed().starts_with("HTTP/1.1 204"));
    // A child started meanwhile must not keep the listening socket.
    pid_t child = 0;
    // posix_spawnp takes pointers to non-const characters, hence arrays rather than string
    // literals.
    char sleepName[] = "sleep";
    char seconds[] = "5";
    char* argv[] = {sleepName, seconds, nullptr};
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    // The child sleeps for 5 seconds and is normally still running here, so a listening socket it
    // had inherited would keep the port busy.
    listener->stop();
    net::ListenerOptions options;
    options.addresses = {"127.0.0.1"};
    // The old port is asked for by number; 0 would pick a free one and prove nothing.
    options.port = port;
    EXPECT_NO_THROW(listener->start(options, delegate));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

}  // namespace

}  // namespace webListenerTests
