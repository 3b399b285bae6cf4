#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/Models.hpp"
#include "core/SecurityKit/FailureLockout.hpp"
#include "platform/Network/InterfaceAddresses.hpp"
#include "platform/Network/WebListener.hpp"

namespace orvanta::platform {
class Clock;
}

namespace orvanta {

// Shows the live suggestions on a phone of the local network: serves the
// companion page and pushes every suggestion event and status text to the
// page's WebSocket. Access needs the pairing token on every request; the
// page's origin must be the server itself.
//
// Failures (a wrong token, a malformed head, no head in time) lock a LAN
// address out for a while. This computer's own addresses (every 127.x.y.z,
// and the LAN address itself, which is the source of whatever this computer
// sends to it) are never locked out: every local user shares them, and one
// must not shut out another. Failures also count towards a budget shared by
// every sender; once it is spent, wrong tokens are held a few seconds before
// their "Token invalide", so guessing slows down without making a page whose
// link expired retry for ever.
//
// A right token from an address that is not locked out is served at once,
// whatever others send: a connection is never refused for room, only for a
// lockout. Connections waiting for their head, answers going out or draining,
// and held wrong tokens each have a pool of their own; a full pool makes room
// by closing its oldest connection (for waiting ones, the oldest of the source
// that holds the most, this computer counting as one source), and a held
// pool that is full answers the next wrong token at once. So a right token
// is answered unless, between its connection and its head, as many newer
// connections came from its own source (or one each from as many others) as
// the waiting pool holds, or connections came faster than the listener
// accepts them. Phones are capped in total.
//
// The listener is bound to this computer's loopback address and to the LAN
// IPv4 address of the pairing link only, never to every interface. The page
// and its messages travel as plain http and ws on the local network: a phone
// cannot be made to trust a certificate for a LAN address without installing
// it, so whoever can watch that network sees the token and the suggestions.
//
// start, stop, regenerateToken, setToken and the readers are called from the
// main thread; broadcast and broadcastStatus from any thread. The listener
// calls back on its own thread; the state is guarded by one mutex.
class CompanionServer {
public:
    // A request head as the server reads it.
    struct Request {
        std::string path;                          // percent-decoded; "/" when unreadable
        std::map<std::string, std::string> query;  // percent-decoded; the last of a repeated name wins
        std::map<std::string, std::string> headers;  // names lower-cased, values trimmed

        bool operator==(const Request&) const = default;
    };

    static constexpr std::uint16_t defaultPort = 8765;
    static constexpr int maxFailures = 8;
    static constexpr double lockoutWindow = 60;  // seconds
    static constexpr int maxSharedFailures = 64;  // every sender's, within lockoutWindow
    static constexpr std::chrono::seconds spentBudgetDelay{5};
    static constexpr std::size_t maxPending = 32;   // waiting for their head
    static constexpr std::size_t maxAnswered = 32;  // answers going out or draining
    static constexpr std::size_t maxHeld = 16;      // wrong tokens held while the budget is spent
    static constexpr std::size_t maxClients = 6;
    // Every connection the server keeps at once, phones and their handshakes included.
    static constexpr std::size_t maxOpen = maxPending + maxAnswered + maxHeld + 2 * maxClients;
    static constexpr std::size_t replayMemory = 4;

    // A fresh random token when none is given. The listener and the
    // interface list default to the system's; the clock times lockouts.
    explicit CompanionServer(std::optional<std::string> token = std::nullopt,
                             std::unique_ptr<platform::network::WebListener> listener = nullptr,
                             std::shared_ptr<const platform::network::InterfaceAddressSource> interfaces = nullptr,
                             const platform::Clock* clock = nullptr);
    ~CompanionServer();
    CompanionServer(const CompanionServer&) = delete;
    CompanionServer& operator=(const CompanionServer&) = delete;

    std::string token() const;
    // The port last passed to start (0 before any).
    std::uint16_t port() const;
    // Listening: started and its listener has not failed since.
    bool isRunning() const;

    // (Re)starts on `port` (0 means 8765), on the loopback address and the
    // pairing link's LAN address. Closes every client first. Throws
    // platform::network::ListenerError; the server is then stopped.
    void start(std::uint16_t port);
    // Closes the listener and every connection.
    void stop();
    // A new token; every connected phone is disconnected. Throws
    // platform::crypto::CryptoError (keeping the old token) when no random
    // bytes can be had.
    std::string regenerateToken();
    // Takes `token` (one kept from an earlier run); phones are disconnected
    // as by regenerateToken.
    void setToken(std::string token);

    // "http://<LAN address>:<port>/?t=<token>": while running, the LAN
    // address listened on; otherwise the current one. Nothing without one.
    std::optional<std::string> pairingURL() const;

    void broadcast(const SuggestionEvent& event);
    void broadcastStatus(std::string_view text);

    // Set before start. Called whenever the number of phones may have
    // changed, on the listener's thread or on the caller's (stop).
    std::function<void(std::size_t clients)> onClientCountChange;
    // Set before start. The listener failed after start and no longer
    // accepts connections (isRunning is false); called on the listener's
    // thread with the system's explanation.
    std::function<void(const std::string& message)> onFailure;

    // 24 lower-case hexadecimal characters from 12 random bytes.
    static std::string randomToken();
    // The pairing address among interface addresses: IPv4, up, not loopback;
    // "en0" first, then Ethernet and Wi-Fi names ("en…", "eth…", "wl…"),
    // then the first one listed.
    static std::optional<std::string> lanIPAddress(const std::vector<platform::network::InterfaceAddress>& list);
    std::optional<std::string> lanIPAddress() const;

    // Nothing unless a well-formed GET.
    static std::optional<Request> parse(const platform::network::RequestHead& head);
    // No Origin, or an Origin whose host is the Host header's host (ports and
    // schemes not compared).
    static bool originAllowed(const std::optional<std::string>& origin, const std::optional<std::string>& host);

    // The JSON texts pushed to the page.
    static std::string message(const SuggestionEvent& event);
    static std::string statusMessage(std::string_view text);

private:
    class Delegate;
    friend class Delegate;

    enum class Stage { pending, answered, held, upgrading, client };
    struct Connection {
        std::string remote;
        bool local = false;  // from an address of this computer
        Stage stage = Stage::pending;
        std::uint64_t since = 0;  // when it entered its stage, in admissions and answers
    };

    bool admit(platform::network::ConnectionId id, const std::string& remote);
    platform::network::RequestDecision handle(platform::network::ConnectionId id, const std::string& remote,
                                              const platform::network::RequestHead& head);
    // The decision for a head from a connection that waited for it; mutex_ held.
    platform::network::RequestDecision decideLocked(platform::network::ConnectionId id, Connection& connection,
                                                    const platform::network::RequestHead& head);
    void headFailed(platform::network::ConnectionId id);
    void opened(platform::network::ConnectionId id);
    void closed(platform::network::ConnectionId id);
    void failed(const std::string& message);
    // Sends to every client, remembering suggestion messages; mutex_ held.
    void sendLocked(const std::string& json, const std::optional<std::string>& suggestionID, bool isRetract);
    // mutex_ held.
    bool isLocalLocked(const std::string& remote) const;
    void recordFailureLocked(const std::string& remote);
    std::size_t countLocked(Stage stage) const;
    // Closes a waiting connection to make room for one from `local`/`remote`; mutex_ held.
    void evictPendingLocked(bool local, const std::string& remote);
    // Closes the oldest connection in `stage` other than `keep`; mutex_ held.
    void evictOldestLocked(Stage stage, platform::network::ConnectionId keep);

    std::unique_ptr<platform::network::WebListener> listener_;
    std::shared_ptr<const platform::network::InterfaceAddressSource> interfaces_;
    const platform::Clock* clock_;
    std::unique_ptr<Delegate> delegate_;

    mutable std::mutex mutex_;
    std::string token_;
    std::uint16_t port_ = 0;
    bool running_ = false;
    std::optional<std::string> boundLanAddress_;
    std::map<platform::network::ConnectionId, Connection> open_;  // every admitted connection not yet let go
    std::uint64_t sequence_ = 0;
    std::set<std::string> localAddresses_;  // this computer's, read at start
    std::set<platform::network::ConnectionId> upgrading_;  // handshake being written
    std::set<platform::network::ConnectionId> clients_;
    std::map<std::string, std::string> lastMessages_;
    std::vector<std::string> order_;  // remembered suggestion ids, oldest first
    FailureLockout lockout_{maxFailures, lockoutWindow};           // per LAN address
    FailureLockout sharedFailures_{maxSharedFailures, lockoutWindow};  // one key for all
};

}  // namespace orvanta
