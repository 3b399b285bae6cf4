/*
 * Serves the phone page and pushes suggestions to the phones that present the right token. The
 * listener's events arrive through the delegate: a connection is admitted as pending, its request
 * head is then answered, held or upgraded, and a finished handshake makes it a client that first
 * receives the remembered suggestions. The connection table, client sets, token and replay memory
 * share one mutex. The owner's callbacks run after that mutex is released, so they may call back
 * into the server.
 */
#include "core/CompanionServer.hpp"

#include "core/CompanionPage.hpp"
#include "core/DebugLog.hpp"
#include "core/SecurityKit/ConstantTime.hpp"
#include "core/SecurityKit/UrlParts.hpp"
#include "platform/Crypto/Crypto.hpp"
#include "platform/Crypto/Encoding.hpp"
#include "platform/Foundation/Ascii.hpp"
#include "platform/Foundation/Clock.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace orvanta {

namespace net = platform::network;

namespace {

constexpr std::string_view kLoopback = "127.0.0.1";

std::string_view trimmedSpaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

net::HttpReply reply(int status, std::string reason, std::string body,
                     std::string contentType = "text/plain; charset=utf-8") {
    net::HttpReply r;
    r.status = status;
    r.reason = std::move(reason);
    // The token travels in the page address, so no-store and no-referrer keep it out of caches and
    // of Referer headers. The policy denies everything by default, then allows the page's inline
    // script and style and its WebSocket.
    r.fields = {
        {"Content-Type", std::move(contentType)},
        {"Content-Length", std::to_string(body.size())},
        {"Cache-Control", "no-store"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self' ws: wss:; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
        {"Connection", "close"},
    };
    // Moved only now, after Content-Length has taken its size.
    r.body = std::move(body);
    return r;
}

std::string dumped(const nlohmann::json& value) {
    // Compact output; invalid UTF-8 is replaced instead of making dump throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// Any 127.x.y.z or ::1: shared by every user of this computer, and any of
// them may pick any of these addresses as its source.
bool isLoopback(const std::string& remote) { return startsWith(remote, "127.") || remote == "::1"; }

// The one key used with sharedFailures_, so failures from different senders add up in the same
// budget.
constexpr std::string_view kEverySender = "";
// The source every address of this computer counts as (no address looks so).
constexpr std::string_view kThisComputer = "this computer";

}  // namespace

// The listener's view of the server: it only forwards.
class CompanionServer::Delegate final : public net::WebListenerDelegate {
public:
    explicit Delegate(CompanionServer& server) : server_(server) {}
    bool admit(net::ConnectionId id, const std::string& remote) override { return server_.admit(id, remote); }
    net::RequestDecision handle(net::ConnectionId id, const std::string& remote, const net::RequestHead& head) override {
        return server_.handle(id, remote, head);
    }
    void headFailed(net::ConnectionId id) override { server_.headFailed(id); }
    void webSocketOpened(net::ConnectionId id) override { server_.opened(id); }
    void closed(net::ConnectionId id) override { server_.closed(id); }
    void failed(const std::string& message) override { server_.failed(message); }

private:
    CompanionServer& server_;
};

// A null listener, interface source or clock is replaced by the system one, and a missing token by
// a random one. The clock is not owned and must outlive the server.
CompanionServer::CompanionServer(std::optional<std::string> token, std::unique_ptr<net::WebListener> listener,
                                 std::shared_ptr<const net::InterfaceAddressSource> interfaces,
                                 const platform::Clock* clock)
    : listener_(listener ? std::move(listener) : net::makeWebListener()),
      interfaces_(interfaces ? std::move(interfaces) : net::InterfaceAddressSource::system()),
      clock_(clock != nullptr ? clock : &platform::SystemClock::shared()),
      delegate_(std::make_unique<Delegate>(*this)),
      token_(token ? std::move(*token) : randomToken()) {}

// Runs while the delegate and the other members still exist; they are destroyed after this body.
CompanionServer::~CompanionServer() { listener_->stop(); }

std::string CompanionServer::randomToken() {
    // Twelve bytes become 24 hexadecimal characters, which need no escaping in the pairing
    // address.
    return platform::crypto::hexEncode(platform::crypto::randomBytes(12));
}

std::string CompanionServer::token() const {
    std::lock_guard lock(mutex_);
    return token_;
}

std::uint16_t CompanionServer::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

bool CompanionServer::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void CompanionServer::start(std::uint16_t port) {
    // Clears the state of an earlier run first, which also reports a client count of zero.
    stop();
    const std::uint16_t chosen = port == 0 ? defaultPort : port;
    const auto lan = lanIPAddress();
    net::ListenerOptions options;
    options.addresses = {std::string(kLoopback)};
    if (lan && *lan != kLoopback) options.addresses.push_back(*lan);
    options.port = chosen;
    options.headTimeout = std::chrono::seconds(10);
    options.maxHeadBytes = 16384;
    options.maxIncomingMessageBytes = 4096;
    // All of this machine's own addresses, so that a connection it makes to its own LAN address is
    // also treated as local.
    std::set<std::string> local;
    for (const auto& entry : interfaces_->addresses()) local.insert(entry.address);
    if (lan) local.insert(*lan);
    {
        // Set before the listener starts, because admit() consults localAddresses_ for the first
        // connection.
        std::lock_guard lock(mutex_);
        port_ = chosen;
        localAddresses_ = std::move(local);
    }
    listener_->start(options, *delegate_);
    {
        // If start throws, this block is skipped and running_ stays false, as stop() left it. The
        // address kept is the one the listener was given, which pairingURL() relies on.
        std::lock_guard lock(mutex_);
        running_ = true;
        boundLanAddress_ = lan;
    }
    DebugLog::shared().log("companion", "serveur démarré sur le port " + std::to_string(chosen));
}

void CompanionServer::stop() {
    // Called without holding mutex_, since the listener's callbacks take it too.
    listener_->stop();
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        boundLanAddress_.reset();
        open_.clear();
        upgrading_.clear();
        clients_.clear();
    }
    // Reported even when no phone was connected, so the observer can see zero several times in a
    // row.
    if (onClientCountChange) onClientCountChange(0);
}

std::string CompanionServer::regenerateToken() {
    std::string fresh = randomToken();
    setToken(fresh);
    return fresh;
}

void CompanionServer::setToken(std::string token) {
    {
        std::lock_guard lock(mutex_);
        // The token changes and the phones are dropped under one lock, so no request is judged in
        // between.
        token_ = std::move(token);
        // Phones whose handshake is still going out are dropped too (see opened).
        for (const auto id : clients_) listener_->close(id);
        for (const auto id : upgrading_) listener_->close(id);
        clients_.clear();
        // An id missing from this set is how opened() recognises a dropped handshake. The entries
        // in open_ stay until closed() or stop() removes them.
        upgrading_.clear();
    }
    if (onClientCountChange) onClientCountChange(0);
}

std::optional<std::string> CompanionServer::pairingURL() const {
    std::optional<std::string> address;
    bool running = false;
    std::string token;
    std::uint16_t port = 0;
    {
        // Copied together, so that address, port and token belong to the same moment.
        std::lock_guard lock(mutex_);
        running = running_;
        address = boundLanAddress_;
        token = token_;
        port = port_;
    }
    // A running server is only reachable where it listens.
    if (!running) address = lanIPAddress();
    // Also the case for a server running on loopback only, which a phone could not reach.
    if (!address) return std::nullopt;
    return "http://" + *address + ":" + std::to_string(port) + "/?t=" + token;
}

// Looks at IPv4 interfaces that are up and not loopback, in three passes: "en0" wherever it
// stands, then the first wired or wireless looking name, then the first of the rest. With tun0 and
// wlan0 the answer is wlan0; with tun0 alone it is tun0.
std::optional<std::string> CompanionServer::lanIPAddress(const std::vector<net::InterfaceAddress>& list) {
    std::vector<const net::InterfaceAddress*> usable;
    for (const auto& entry : list)
        if (entry.isIPv4 && entry.isUp && !entry.isLoopback) usable.push_back(&entry);
    for (const auto* entry : usable)
        if (entry->interfaceName == "en0") return entry->address;
    for (const auto* entry : usable) {
        const auto& name = entry->interfaceName;
        if (startsWith(name, "en") || startsWith(name, "eth") || startsWith(name, "wl")) return entry->address;
    }
    if (!usable.empty()) return usable.front()->address;
    return std::nullopt;
}

std::optional<std::string> CompanionServer::lanIPAddress() const { return lanIPAddress(interfaces_->addresses()); }

std::optional<CompanionServer::Request> CompanionServer::parse(const net::RequestHead& head) {
    if (!head.wellFormed || head.method != "GET") return std::nullopt;
    Request request;
    // Kept when the target cannot be parsed or its path cannot be decoded.
    request.path = "/";
    if (const auto url = UrlParts::parse(head.target)) {
        if (auto path = UrlParts::percentDecoded(url->path)) request.path = std::move(*path);
        // A repeated name keeps its last value, so "?t=a&t=b" yields "b"; a name without a value
        // gets an empty one.
        for (auto& item : url->queryItems()) request.query[std::move(item.name)] = item.value.value_or("");
    }
    // Header names are case-insensitive, so they are stored in lower case and must be looked up
    // that way. A repeated header keeps its last value.
    for (const auto& field : head.fields)
        request.headers[platform::asciiLowercased(field.name)] = std::string(trimmedSpaces(field.value));
    return request;
}

bool CompanionServer::originAllowed(const std::optional<std::string>& origin, const std::optional<std::string>& host) {
    // Requests without an Origin header pass, as plain page loads usually carry none.
    if (!origin) return true;
    const auto url = UrlParts::parse(*origin);
    if (!url || !url->host || url->host->empty() || !host) return false;
    // Reduces the Host header to its name: "[::1]:8080" becomes "::1" and "pc:8080" becomes "pc".
    std::string_view hostPart = *host;
    if (!hostPart.empty() && hostPart.front() == '[') {
        hostPart.remove_prefix(1);
        hostPart = hostPart.substr(0, hostPart.find(']'));
    } else {
        while (!hostPart.empty() && hostPart.front() == ':') hostPart.remove_prefix(1);
        hostPart = hostPart.substr(0, hostPart.find(':'));
    }
    // Only the names are compared, ignoring case; scheme and port play no part.
    return platform::asciiLowercased(hostPart) == platform::asciiLowercased(*url->host);
}

std::string CompanionServer::message(const SuggestionEvent& event) {
    // One overload per kind of event. The keys are those the page's script reads: the id finds the
    // card, and a false "complete" shows it as still in progress.
    struct Builder {
        std::string operator()(const SuggestionUpdate& update) const {
            const Suggestion& s = update.suggestion;
            return dumped({{"type", "update"},
                           {"id", s.id.toString()},
                           {"kind", std::string(toRaw(s.kind))},
                           {"text", s.text},
                           {"complete", s.isComplete}});
        }
        std::string operator()(const SuggestionRetract& retract) const {
            return dumped({{"type", "retract"}, {"id", retract.id.toString()}});
        }
    };
    return std::visit(Builder{}, event);
}

std::string CompanionServer::statusMessage(std::string_view text) {
    return dumped({{"type", "status"}, {"text", std::string(text)}});
}

void CompanionServer::broadcast(const SuggestionEvent& event) {
    // Built before locking, so the mutex is not held while the JSON is made.
    const std::string json = message(event);
    std::lock_guard lock(mutex_);
    if (const auto* update = std::get_if<SuggestionUpdate>(&event))
        sendLocked(json, update->suggestion.id.toString(), false);
    else
        sendLocked(json, std::get<SuggestionRetract>(event).id.toString(), true);
}

void CompanionServer::broadcastStatus(std::string_view text) {
    const std::string json = statusMessage(text);
    std::lock_guard lock(mutex_);
    // Without an id the status is not remembered, so a phone that connects later does not receive
    // it.
    sendLocked(json, std::nullopt, false);
}

// Updates the replay memory, then sends to every client. Like the other methods ending in Locked,
// it takes no lock itself: the caller must hold mutex_.
void CompanionServer::sendLocked(const std::string& json, const std::optional<std::string>& suggestionID,
                                 bool isRetract) {
    if (suggestionID) {
        if (isRetract) {
            lastMessages_.erase(*suggestionID);
            std::erase(order_, *suggestionID);
        } else {
            // An id keeps the place of its first update.
            if (!lastMessages_.contains(*suggestionID)) order_.push_back(*suggestionID);
            lastMessages_[*suggestionID] = json;
            // A call adds at most one id, so dropping the front one is enough to get back to the
            // limit.
            if (order_.size() > replayMemory) {
                lastMessages_.erase(order_.front());
                order_.erase(order_.begin());
            }
        }
    }
    // The listener only queues, so sending under the lock keeps every
    // client's messages in the order of these calls.
    for (const auto id : clients_) listener_->sendText(id, json);
}

bool CompanionServer::isLocalLocked(const std::string& remote) const {
    return isLoopback(remote) || localAddresses_.contains(remote);
}

std::size_t CompanionServer::countLocked(Stage stage) const {
    return static_cast<std::size_t>(
        std::count_if(open_.begin(), open_.end(), [stage](const auto& entry) { return entry.second.stage == stage; }));
}

bool CompanionServer::admit(net::ConnectionId id, const std::string& remote) {
    std::lock_guard lock(mutex_);
    const bool local = isLocalLocked(remote);
    // Local addresses skip the lockout, because blocking one would shut out everyone on this
    // computer.
    if (!local && lockout_.isBlocked(remote, clock_->now())) return false;
    // Refusing here would let whoever keeps the pool full shut out a right
    // token that has not been read yet.
    if (countLocked(Stage::pending) >= maxPending) evictPendingLocked(local, remote);
    // sequence_ only grows within the server's life, so a smaller `since` means older, without
    // consulting the clock.
    open_.emplace(id, Connection{remote, local, Stage::pending, ++sequence_});
    return true;
}

// Makes room by closing the oldest pending connection of the source that holds the most. If A
// holds five and B one, a newcomer from C costs A its oldest. If A and B hold three each and the
// newcomer is from B, B counts four and pays.
void CompanionServer::evictPendingLocked(bool local, const std::string& remote) {
    struct Source {
        std::size_t count = 0;
        std::uint64_t oldest = 0;
        net::ConnectionId oldestId = 0;
    };
    const auto keyOf = [](bool isLocal, const std::string& address) {
        return isLocal ? std::string(kThisComputer) : address;
    };
    std::map<std::string, Source> sources;
    for (const auto& [id, connection] : open_) {
        if (connection.stage != Stage::pending) continue;
        auto& source = sources[keyOf(connection.local, connection.remote)];
        // The first connection seen for a source sets its oldest entry; later ones replace it only
        // when older.
        if (source.count++ == 0 || connection.since < source.oldest) {
            source.oldest = connection.since;
            source.oldestId = id;
        }
    }
    // The newcomer counts for its source: a tie costs the one that sends more.
    if (const auto it = sources.find(keyOf(local, remote)); it != sources.end()) ++it->second.count;
    const Source* chosen = nullptr;
    // On equal counts, the source with the oldest pending connection gives way.
    for (const auto& [key, source] : sources)
        if (chosen == nullptr || source.count > chosen->count ||
            (source.count == chosen->count && source.oldest < chosen->oldest))
            chosen = &source;
    if (chosen == nullptr) return;
    // Erased before closing, so a head that still arrives finds no entry and gets a 503 from
    // handle(). `chosen` points into sources, so it stays valid.
    open_.erase(chosen->oldestId);
    listener_->close(chosen->oldestId);
}

// `keep` is never chosen, because decideLocked still holds a reference to that entry.
void CompanionServer::evictOldestLocked(Stage stage, net::ConnectionId keep) {
    auto oldest = open_.end();
    for (auto it = open_.begin(); it != open_.end(); ++it)
        if (it->first != keep && it->second.stage == stage &&
            (oldest == open_.end() || it->second.since < oldest->second.since))
            oldest = it;
    if (oldest == open_.end()) return;
    // Copied out, since the erase invalidates the iterator.
    const auto id = oldest->first;
    open_.erase(oldest);
    listener_->close(id);
}

void CompanionServer::recordFailureLocked(const std::string& remote) {
    const auto now = clock_->now();
    // Only other machines are counted by address; the shared budget below counts every failure,
    // local ones included.
    if (!isLocalLocked(remote)) lockout_.recordFailure(remote, now);
    sharedFailures_.recordFailure(kEverySender, now);
}

void CompanionServer::headFailed(net::ConnectionId id) {
    std::lock_guard lock(mutex_);
    // The entry stays in place until closed(); a connection already evicted records nothing.
    if (const auto it = open_.find(id); it != open_.end()) recordFailureLocked(it->second.remote);
}

// Uses the address noted by admit() rather than the parameter, so that failures are charged to the
// same source that was admitted.
net::RequestDecision CompanionServer::handle(net::ConnectionId id, const std::string& /*remote*/,
                                             const net::RequestHead& head) {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(id);
    // Closed to make room while its head was on the way.
    if (it == open_.end() || it->second.stage != Stage::pending) return reply(503, "Service Unavailable", "");
    return decideLocked(id, it->second, head);
}

// The order matters: method, lockout, token, origin, then upgrade or page. Each exit moves the
// connection to a new stage, so it leaves the pending pool.
net::RequestDecision CompanionServer::decideLocked(net::ConnectionId id, Connection& connection,
                                                   const net::RequestHead& head) {
    // Answers stay open while they go out and drain; the oldest makes room,
    // its answer already written.
    const auto answered = [&](net::HttpReply answer) -> net::RequestDecision {
        if (countLocked(Stage::answered) >= maxAnswered) evictOldestLocked(Stage::answered, id);
        connection.stage = Stage::answered;
        // Renewed, so that age in the answered pool runs from the answer and not from the arrival.
        connection.since = ++sequence_;
        return answer;
    };
    const std::string& remote = connection.remote;
    // A malformed head counts as a failure and then ends as a 405, because parse() rejects it; a
    // well-formed request with another method gets the 405 without being counted.
    if (!head.wellFormed) recordFailureLocked(remote);
    const auto request = parse(head);
    if (!request) return answered(reply(405, "Method Not Allowed", ""));
    const auto now = clock_->now();
    // Checked again after admit(), since failures on other connections may have blocked the
    // address meanwhile. A right token does not help a blocked address.
    if (!connection.local && lockout_.isBlocked(remote, now))
        return answered(reply(429, "Too Many Requests", "Trop d'essais"));

    const auto token = request->query.find("t");
    if (token == request->query.end() || !ConstantTime::equal(token->second, token_)) {
        // Read before this failure is recorded, so a refusal is not delayed on account of its own
        // failure.
        const bool spent = sharedFailures_.isBlocked(kEverySender, now);
        recordFailureLocked(remote);
        auto refused = reply(403, "Forbidden", "Token invalide");
        // Held in a pool of its own, so guesses cannot crowd out a right
        // token; once that is full, answered at once: being let go unanswered
        // would tell a guesser just as much.
        if (spent && countLocked(Stage::held) < maxHeld) {
            // Returned directly instead of through answered(), so a delayed refusal takes no place
            // in the answered pool.
            refused.delay = spentBudgetDelay;
            connection.stage = Stage::held;
            connection.since = ++sequence_;
            return refused;
        }
        return answered(std::move(refused));
    }
    auto header = [&](const char* name) -> std::optional<std::string> {
        const auto it = request->headers.find(name);
        if (it == request->headers.end()) return std::nullopt;
        return it->second;
    };
    // Comes after the token check, so a wrong token is refused as such whatever its origin. An
    // origin mismatch is not recorded as a failure.
    if (!originAllowed(header("origin"), header("host"))) return answered(reply(403, "Forbidden", "Origine refusée"));

    const auto upgrade = header("upgrade");
    if (upgrade && platform::asciiLowercased(*upgrade) == "websocket" && header("sec-websocket-key")) {
        // Handshakes still being written count, so a burst cannot pass the cap.
        if (clients_.size() + upgrading_.size() >= maxClients) return answered(reply(503, "Service Unavailable", ""));
        // Stays here until opened() turns it into a client or closed() removes it.
        upgrading_.insert(id);
        connection.stage = Stage::upgrading;
        return net::AcceptWebSocket{};
    }
    if (request->path == "/" || request->path == "/index.html")
        return answered(reply(200, "OK", std::string(CompanionPage::html), "text/html; charset=utf-8"));
    return answered(reply(404, "Not Found", ""));
}

void CompanionServer::opened(net::ConnectionId id) {
    std::size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        if (upgrading_.erase(id) == 0) {
            // Dropped while its handshake was written (token renewed).
            listener_->close(id);
            return;
        }
        // Joining and replaying happen under one lock, so no broadcast slips in between and newer
        // messages follow the remembered ones. Replay runs from the oldest id to the newest, and
        // as the page puts new cards on top, the newest ends up first.
        clients_.insert(id);
        if (const auto it = open_.find(id); it != open_.end()) it->second.stage = Stage::client;
        count = clients_.size();
        for (const auto& suggestion : order_)
            if (const auto it = lastMessages_.find(suggestion); it != lastMessages_.end())
                listener_->sendText(id, it->second);
    }
    if (onClientCountChange) onClientCountChange(count);
}

void CompanionServer::closed(net::ConnectionId id) {
    bool wasClient = false;
    std::size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        open_.erase(id);
        upgrading_.erase(id);
        // False when setToken() or stop() has already emptied the set, so the count they reported
        // is not sent a second time.
        wasClient = clients_.erase(id) > 0;
        count = clients_.size();
    }
    if (wasClient && onClientCountChange) onClientCountChange(count);
}

void CompanionServer::failed(const std::string& message) {
    {
        std::lock_guard lock(mutex_);
        // Only the flag changes; connections are cleared by closed() or stop(). From now on
        // pairingURL() looks up the current LAN address again.
        running_ = false;
    }
    DebugLog::shared().log("companion", "listener en échec : " + message);
    if (onFailure) onFailure(message);
}

}  // namespace orvanta
