/*
 * Tests the companion server first through a fake listener and then over real sockets. In the
 * first part the test plays the phones: it hands request heads to the server's decisions, moves a
 * manual clock, and inspects what was answered, sent or closed. The second part repeats the
 * essential promises on loopback, counting descriptors and sockets and keeping floods of
 * connections running meanwhile. Throughout, failures and open connections are bounded, while a
 * request bearing the right token is still served. State builds up in the server during a test, so
 * the order of requests matters, as does whether each connection was closed again.
 */
#include "core/CompanionServer.hpp"

#include "core/CompanionPage.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/Network/FakeWebListener.hpp"
#include "platform/tests/support/RawSocket.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace companionServerTests {

using namespace std::chrono_literals;
using nlohmann::json;
using orvanta::CompanionServer;
using orvanta::Suggestion;
using orvanta::SuggestionEvent;
using orvanta::SuggestionKind;
using orvanta::SuggestionRetract;
using orvanta::SuggestionUpdate;
using orvanta::platform::ManualClock;
using orvanta::platform::Uuid;
using orvanta::testing::RawSocket;
namespace net = orvanta::platform::network;

namespace {

// Twenty-four hex characters, the same shape as a generated token. Wrong tokens in the tests
// differ from it in the last character or stop short of it.
constexpr const char* kToken = "0123456789abcdef01234567";

// The literal true marks the address as IPv4, leaving "up" and "loopback" as the properties a test
// varies.
net::InterfaceAddress ipv4(std::string name, std::string address, bool up = true, bool loopback = false) {
    return {std::move(name), std::move(address), true, up, loopback};
}

std::vector<net::InterfaceAddress> lanInterfaces() {
    return {ipv4("lo", "127.0.0.1", true, true), ipv4("eth0", "192.168.1.20")};
}

// The first field says whether the head was well formed; tests of malformed heads build theirs by
// hand with false there.
net::RequestHead get(const std::string& target, std::vector<net::HeaderField> fields = {{"Host", "192.168.1.20:8765"}}) {
    return {true, "GET", target, std::move(fields)};
}

std::string bodyOf(const net::RequestDecision& decision) {
    const auto* reply = std::get_if<net::HttpReply>(&decision);
    return reply ? reply->body : "(no reply)";
}
// An accepted WebSocket carries no HttpReply, so it is reported as 101, the status of a successful
// upgrade. One integer can then describe either outcome.
int statusOf(const net::RequestDecision& decision) {
    const auto* reply = std::get_if<net::HttpReply>(&decision);
    return reply ? reply->status : 101;
}

Suggestion suggestion(const std::string& idText, const std::string& text, bool complete = true,
                      SuggestionKind kind = SuggestionKind::answer) {
    Suggestion s;
    s.id = *Uuid::parse(idText);
    s.kind = kind;
    s.text = text;
    s.isComplete = complete;
    return s;
}

std::string uuid(char c) { return std::string(8, c) + "-" + std::string(4, c) + "-4" + std::string(3, c) + "-8" +
                                  std::string(3, c) + "-" + std::string(12, c); }

// The server over a fake listener: the test plays the phones.
class CompanionServerTest : public ::testing::Test {
protected:
    // The server takes ownership of the listener, so its raw pointer is taken before the move. It
    // stays usable for as long as the server lives. The callback is installed before start, so the
    // count reported then is the first entry in counts.
    CompanionServerTest() {
        auto owned = std::make_unique<net::FakeWebListener>();
        listener = owned.get();
        server = std::make_unique<CompanionServer>(std::string(kToken), std::move(owned), interfaces, &clock);
        server->onClientCountChange = [this](std::size_t n) { counts.push_back(n); };
        server->start(8765);
    }

    // A connection that delivered `head`; closed once answered, as the
    // listener does.
    net::RequestDecision request(const net::RequestHead& head, const std::string& remote = "192.168.1.30") {
        const auto id = listener->connect(remote);
        // Status 0 marks a connection turned away before its head was read, and cannot be confused
        // with an answer from the server.
        if (!id) return net::HttpReply{0, "refused", {}, ""};
        lastId = *id;
        auto decision = listener->request(*id, remote, head);
        // Frees the connection's place after an answer. Tests about full pools call the listener
        // directly instead, since connections there have to stay unfinished or undrained.
        if (std::holds_alternative<net::HttpReply>(decision)) listener->disconnect(*id);
        return decision;
    }

    // A phone whose WebSocket is open.
    net::ConnectionId phone(const std::string& remote = "192.168.1.30") {
        // Connects, upgrades with the right token and opens the socket. The phone stays connected
        // afterwards, so each call uses up one of the six places until the test disconnects it.
        const auto decision =
            request(get("/ws?t=" + std::string(kToken),
                        {{"Host", "192.168.1.20:8765"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Key", "x"}}),
                    remote);
        EXPECT_TRUE(std::holds_alternative<net::AcceptWebSocket>(decision));
        listener->open(lastId);
        return lastId;
    }

    void broadcastUpdate(char c, const std::string& text, bool complete = true) {
        server->broadcast(SuggestionUpdate{suggestion(uuid(c), text, complete)});
    }

    // What a phone connecting now receives first.
    std::vector<std::string> replayedTexts() {
        // Joins as an additional phone and remains connected, so calling this twice takes two
        // places. What was sent before any further broadcast is exactly the replay.
        const auto id = phone();
        std::vector<std::string> out;
        for (const auto& m : listener->sent(id)) out.push_back(json::parse(m)["text"]);
        return out;
    }

    // Shared with the server, so a test can change the computer's addresses while the server is
    // using them.
    std::shared_ptr<net::FakeInterfaceAddressSource> interfaces =
        std::make_shared<net::FakeInterfaceAddressSource>(lanInterfaces());
    // Declared before the server, which keeps a pointer to it, so it is destroyed after the
    // server. Time in these tests moves only through advance.
    ManualClock clock;
    // Not owned: it points at the listener that belongs to the server.
    net::FakeWebListener* listener = nullptr;
    std::unique_ptr<CompanionServer> server;
    std::vector<std::size_t> counts;
    net::ConnectionId lastId = 0;
};

TEST(CompanionServerTokenTest, FreshTokensAreTwentyFourHexCharactersAndDiffer) {
    const std::regex hex("^[0-9a-f]{24}$");
    const CompanionServer a(std::nullopt, std::make_unique<net::FakeWebListener>());
    const CompanionServer b(std::nullopt, std::make_unique<net::FakeWebListener>());
    EXPECT_TRUE(std::regex_match(a.token(), hex)) << a.token();
    EXPECT_NE(a.token(), b.token());
    // A token that is passed in is used as it is, without being checked against the shape of
    // generated ones.
    EXPECT_EQ(CompanionServer(std::string("given"), std::make_unique<net::FakeWebListener>()).token(), "given");
}

TEST_F(CompanionServerTest, ListensOnLoopbackAndThePairingAddressOnly) {
    const auto options = listener->lastOptions();
    ASSERT_TRUE(options);
    // Two specific addresses, not a wildcard: other interfaces of the computer, such as a tunnel,
    // get no listening socket.
    EXPECT_EQ(options->addresses, (std::vector<std::string>{"127.0.0.1", "192.168.1.20"}));
    EXPECT_EQ(options->port, 8765);
    EXPECT_EQ(options->headTimeout, 10s);
    EXPECT_EQ(options->maxHeadBytes, 16384u);
    EXPECT_EQ(options->maxIncomingMessageBytes, 4096u);
    EXPECT_TRUE(server->isRunning());
    EXPECT_EQ(server->pairingURL(), "http://192.168.1.20:8765/?t=" + std::string(kToken));

    // While running, the link keeps pointing where the server listens.
    interfaces->set({ipv4("wlan0", "10.0.0.7")});
    EXPECT_EQ(server->pairingURL(), "http://192.168.1.20:8765/?t=" + std::string(kToken));
    server->stop();
    // Stopped, the server has no address of its own to hold on to, so the link is worked out again
    // from the present interfaces and becomes 10.0.0.7.
    EXPECT_EQ(server->pairingURL(), "http://10.0.0.7:8765/?t=" + std::string(kToken));

    interfaces->set({ipv4("lo", "127.0.0.1", true, true)});
    server->start(0);
    EXPECT_EQ(listener->lastOptions()->addresses, std::vector<std::string>{"127.0.0.1"});
    // Starting with port 0 does not lead to a random port here; the server remains on 8765, so
    // links keep the same port.
    EXPECT_EQ(server->port(), 8765);
    // With nothing but loopback there is no address a phone could use, so no link is offered
    // although the server itself runs.
    EXPECT_EQ(server->pairingURL(), std::nullopt);
}

TEST_F(CompanionServerTest, FailuresToListenAreReported) {
    listener->failNextStart("127.0.0.1 : Address already in use");
    // The fixture's server was already running on 8765. A failed restart leaves it stopped; it
    // does not fall back to the old port.
    EXPECT_THROW(server->start(9000), net::ListenerError);
    EXPECT_FALSE(server->isRunning());

    std::string failure;
    server->onFailure = [&](const std::string& message) { failure = message; };
    server->start(9000);
    EXPECT_TRUE(server->isRunning());
    // A listener that fails later has no caller to throw to, so the failure arrives through
    // onFailure, and the server already counts as stopped.
    listener->breakListener("Too many open files");
    EXPECT_FALSE(server->isRunning());
    EXPECT_EQ(failure, "Too many open files");
}

TEST_F(CompanionServerTest, ServesThePageWithItsFixedHeaders) {
    for (const char* path : {"/?t=", "/index.html?t="}) {
        const auto decision = request(get(path + std::string(kToken)));
        const auto* reply = std::get_if<net::HttpReply>(&decision);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->reason, "OK");
        EXPECT_EQ(reply->body, orvanta::CompanionPage::html);
        const std::vector<net::HeaderField> expected = {
            {"Content-Type", "text/html; charset=utf-8"},
            {"Content-Length", std::to_string(orvanta::CompanionPage::html.size())},
            {"Cache-Control", "no-store"},
            {"Referrer-Policy", "no-referrer"},
            {"X-Content-Type-Options", "nosniff"},
            {"X-Frame-Options", "DENY"},
            {"Content-Security-Policy",
             "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self' ws: wss:; "
             "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
            {"Connection", "close"},
        };
        // Compares names, values and order together, so adding, removing or moving a header makes
        // this fail.
        EXPECT_EQ(reply->fields, expected);
    }
    const auto missing = request(get("/favicon.ico?t=" + std::string(kToken)));
    EXPECT_EQ(statusOf(missing), 404);
    // Looked up by position, which depends on the type being sent first and the length second, as
    // for the page.
    EXPECT_EQ(std::get<net::HttpReply>(missing).fields[1], (net::HeaderField{"Content-Length", "0"}));
    EXPECT_EQ(std::get<net::HttpReply>(missing).fields[0].value, "text/plain; charset=utf-8");
}

TEST_F(CompanionServerTest, DecisionTable) {
    const std::string t = "?t=" + std::string(kToken);
    struct Case {
        const char* label;
        net::RequestHead head;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"post", {true, "POST", "/" + t, {}}, 405, ""},
        {"malformed", {false, "", "", {}}, 405, ""},
        {"no token", get("/"), 403, "Token invalide"},
        {"wrong token", get("/?t=0123456789abcdef01234568"), 403, "Token invalide"},
        {"token prefix", get("/?t=0123456789abcdef"), 403, "Token invalide"},
        {"same host other port and scheme",
         get("/" + t, {{"Host", "192.168.1.20:8765"}, {"Origin", "https://192.168.1.20:9999"}}), 200, ""},
        {"other origin", get("/" + t, {{"Host", "192.168.1.20:8765"}, {"Origin", "http://evil.example"}}), 403,
         "Origine refusée"},
        {"null origin", get("/" + t, {{"Host", "192.168.1.20:8765"}, {"Origin", "null"}}), 403, "Origine refusée"},
        {"origin without host header", get("/" + t, {{"Origin", "http://192.168.1.20:8765"}}), 403,
         "Origine refusée"},
        {"bracketed IPv6", get("/" + t, {{"Host", "[fe80::1]:8765"}, {"Origin", "http://[FE80::1]:8765"}}), 200, ""},
        {"percent-encoded path", get("/%69ndex.html" + t), 200, ""},
        {"last token wins", get("/?t=nope&t=" + std::string(kToken)), 200, ""},
    };
    // All rows come from one address and the clock stands still, so failures add up. The malformed
    // head, three bad tokens and three refused origins make at most seven, one below the lockout;
    // another failing row may turn later 200s into 429s.
    for (const auto& c : cases) {
        const auto decision = request(c.head);
        EXPECT_EQ(statusOf(decision), c.status) << c.label;
        // Rows expecting 200 leave the body out of the table, because it would be the whole page.
        if (c.status != 200) {
            EXPECT_EQ(bodyOf(decision), c.body) << c.label;
        }
    }
    EXPECT_EQ(std::string("Token invalide").size(), 14u);
    // Fifteen characters but sixteen bytes, as é takes two in UTF-8. Content-Length has to count
    // bytes.
    EXPECT_EQ(std::string("Origine refusée").size(), 16u);
}

TEST_F(CompanionServerTest, WrongTokensLockTheAddressOutForAMinute) {
    const std::string right = "/?t=" + std::string(kToken);
    // Not a token failure: costs nothing.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(statusOf(request({true, "POST", "/", {}}, "10.0.0.9")), 405);

    const auto early = listener->connect("10.0.0.9");  // admitted before the lockout
    // The failures fall on seconds 0 to 7, and the clock stands at 8 afterwards. The ageing checks
    // below depend on this spacing.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(statusOf(request(get("/?t=bad"), "10.0.0.9")), 403);
        clock.advance(1s);
    }
    // A locked-out address is refused when it connects, before any head is read.
    EXPECT_EQ(listener->connect("10.0.0.9"), std::nullopt);
    EXPECT_EQ(statusOf(request(get(right), "10.0.0.10")), 200);  // another address is served
    ASSERT_TRUE(early);
    // This connection was let in before the lockout. The lock is checked again when its head
    // arrives, so even the right token gets 429.
    const auto locked = listener->request(*early, "10.0.0.9", get(right));
    EXPECT_EQ(statusOf(locked), 429);
    EXPECT_EQ(bodyOf(locked), "Trop d'essais");

    // The first failure ages out after 60 s: below eight again.
    clock.advance(51s);
    // 8 plus 51 is second 59: the failure from second 0 still counts, so there are eight. One
    // second later it is exactly 60 s old and drops out, which leaves seven and opens the address
    // again.
    EXPECT_EQ(listener->connect("10.0.0.9"), std::nullopt);
    clock.advance(1s);
    EXPECT_EQ(statusOf(request(get(right), "10.0.0.9")), 200);
}

TEST_F(CompanionServerTest, FailuresOtherThanTokensLockALanAddressOutToo) {
    struct Case {
        const char* label;
        std::string lan;
        std::function<void(net::ConnectionId, const std::string&)> fail;
    };
    // Each row gives its own way to fail and its own LAN address, so one row's lockout cannot
    // influence the other.
    const std::vector<Case> cases = {
        {"malformed head", "10.0.3.1",
         [this](net::ConnectionId id, const std::string& from) {
             EXPECT_EQ(statusOf(listener->request(id, from, {false, "", "", {}})), 405);
             listener->disconnect(id);
         }},
        {"no head in time", "10.0.3.2", [this](net::ConnectionId id, const std::string&) { listener->timeOut(id); }},
    };
    for (const auto& c : cases) {
        // This computer's own LAN address is where whatever it sends to
        // that address comes from: shared by every local user, as loopback.
        for (const std::string& from : {c.lan, std::string("127.0.0.1"), std::string("127.0.0.3"),
                                        std::string("192.168.1.20")}) {
            for (int i = 0; i < 8; ++i) {
                // Every attempt needs a new connection, and the assertion shows that the address
                // is not shut out before its eighth failure is complete.
                const auto id = listener->connect(from);
                ASSERT_TRUE(id) << c.label << " " << from;
                c.fail(*id, from);
            }
            // A LAN address is locked out; this computer's addresses never.
            EXPECT_EQ(listener->connect(from).has_value(), from != c.lan) << c.label << " " << from;
        }
    }
}

TEST_F(CompanionServerTest, LoopbackWrongTokensNeverShutOutTheRightOne) {
    const std::string right = "/?t=" + std::string(kToken);
    for (const char* local : {"127.0.0.1", "::1", "127.8.9.10", "192.168.1.20"}) {
        // Twenty guesses are far beyond the eight that lock out a LAN address. The four addresses
        // together make 80, so the later ones also exceed the shared budget; they are answered
        // with a delay then, but the status is still 403.
        for (int i = 0; i < 20; ++i) EXPECT_EQ(statusOf(request(get("/?t=guess"), local)), 403) << local;
        EXPECT_EQ(statusOf(request(get(right), local)), 200) << local;
    }
}

TEST_F(CompanionServerTest, FailuresOfEverySenderShareOneBudget) {
    const std::string right = "/?t=" + std::string(kToken);
    // Sixty-four failures from sixteen addresses, none of them locked out.
    for (int a = 0; a < 16; ++a)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(statusOf(request(get("/?t=guess"), "10.0.4." + std::to_string(a))), 403);
    struct Case {
        std::string from;
        std::string target;
        int status;
        std::chrono::milliseconds delay;
    };
    // A wrong token is still told so, later: a page whose link expired must
    // learn it, not be told to come back.
    const std::vector<Case> cases = {
        {"10.0.5.1", "/?t=guess", 403, 5s},
        {"127.0.0.1", "/?t=guess", 403, 5s},
        {"10.0.5.2", right, 200, 0s},
        {"127.0.0.1", right, 200, 0s},
    };
    for (const auto& c : cases) {
        // request closes the connection again, so these guesses do not occupy the pool of held
        // answers that is filled further down.
        const auto decision = request(get(c.target), c.from);
        EXPECT_EQ(statusOf(decision), c.status) << c.from << c.target;
        if (const auto* reply = std::get_if<net::HttpReply>(&decision)) {
            // The delay is an instruction to the listener to send the answer later. The fake
            // listener does not wait, so the test can read it at once.
            EXPECT_EQ(reply->delay, c.delay) << c.from << c.target;
        }
    }
    EXPECT_EQ(bodyOf(request(get("/?t=guess"), "10.0.5.3")), "Token invalide");

    // Held guesses have a pool of their own; once it is full, the next is
    // answered at once rather than kept, and nothing else is let go for it.
    const auto held = [this](const std::string& from) {
        const auto id = listener->connect(from);
        EXPECT_TRUE(id);
        // The connection is deliberately not closed, so each delayed answer keeps its place in the
        // pool.
        return std::get<net::HttpReply>(listener->request(*id, from, get("/?t=guess"))).delay;
    };
    for (std::size_t i = 0; i < CompanionServer::maxHeld; ++i) EXPECT_EQ(held("127.0.0." + std::to_string(i + 2)), 5s);
    EXPECT_EQ(held("127.0.0.99"), 0s);
    // Filling the pool closes nobody: the guess that finds no room simply gets its refusal without
    // delay.
    EXPECT_TRUE(listener->closedByOwner().empty());
    EXPECT_EQ(statusOf(request(get(right), "127.0.0.1")), 200);

    // More than 60 s later the earlier failures no longer count, so a wrong token is answered
    // immediately again.
    clock.advance(61s);
    EXPECT_EQ(std::get<net::HttpReply>(request(get("/?t=guess"), "10.0.5.4")).delay, 0s);
}

TEST_F(CompanionServerTest, AFullPoolMakesRoomInsteadOfRefusing) {
    const std::string right = "/?t=" + std::string(kToken);
    struct Case {
        const char* label;
        std::vector<std::string> waiting;  // connected in this order, none sent its head
        std::string newcomer;
        std::size_t closed;  // index in `waiting` of the one let go
    };
    // Deals the addresses out in turn: two addresses and a count of 32 give 16 each, the first at
    // even and the second at odd positions.
    const auto many = [](const std::vector<std::string>& cycle, std::size_t count) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < count; ++i) out.push_back(cycle[i % cycle.size()]);
        return out;
    };
    // A phone's twelve, then twenty from this computer, four from each address.
    std::vector<std::string> lanThenLocal = many({"10.0.0.7"}, 12);
    // Each of the five addresses gets only four connections, fewer than the phone's twelve.
    // Counted one by one the phone would be the largest source; counted together this computer has
    // twenty and must give way, beginning at index 12.
    for (const auto& address : many({"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "192.168.1.20"}, 20))
        lanThenLocal.push_back(address);
    std::vector<std::string> spread;
    for (int i = 0; i < 32; ++i) spread.push_back("10.0.2." + std::to_string(i));
    std::vector<std::string> twoSources = many({"10.0.0.1", "10.0.0.2"}, 32);
    const std::vector<Case> cases = {
        {"one address fills the pool", many({"10.0.0.1"}, 32), "10.0.0.2", 0},
        // Every address of this computer is one source, whichever alias or
        // the LAN address it sends from.
        {"this computer from many aliases", lanThenLocal, "127.0.0.9", 12},
        {"this computer from many aliases, LAN peer last", many({"127.0.0.2", "127.0.0.3"}, 32), "10.0.0.9", 0},
        {"one each: the oldest", spread, "10.0.3.1", 0},
        {"a tie costs the newcomer's source", twoSources, "10.0.0.2", 1},
    };
    for (const auto& c : cases) {
        // Starts again for every row, so connections from the previous row do not take up room in
        // the pool.
        server->start(8765);
        // The fake listener's list of closed connections is never emptied between rows, hence the
        // comparison with its earlier length.
        const auto before = listener->closedByOwner().size();
        std::vector<net::ConnectionId> ids;
        for (const auto& from : c.waiting) {
            const auto id = listener->connect(from);
            ASSERT_TRUE(id) << c.label;
            ids.push_back(*id);
        }
        // Thirty-two waiting connections fit exactly. Only the newcomer, the thirty-third, may
        // cost someone a place.
        ASSERT_EQ(listener->closedByOwner().size(), before) << c.label;
        const auto newcomer = listener->connect(c.newcomer);
        ASSERT_TRUE(newcomer) << c.label;
        const auto closed = listener->closedByOwner();
        ASSERT_EQ(closed.size(), before + 1) << c.label;
        EXPECT_EQ(closed.back(), ids[c.closed]) << c.label;

        // Everyone still waiting is served; the one let go, if its head was
        // already on the way, is not.
        EXPECT_EQ(statusOf(listener->request(*newcomer, c.newcomer, get(right))), 200) << c.label;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const int status = statusOf(listener->request(ids[i], c.waiting[i], get(right)));
            // A head can arrive after its connection was chosen to go. It gets 503 then, although
            // its token is right, because its place has been given away.
            EXPECT_EQ(status, i == c.closed ? 503 : 200) << c.label << " " << i;
        }
    }
}

TEST_F(CompanionServerTest, AnswersStillGoingOutAreLetGoOldestFirst) {
    // Answered but not closed yet (written, or draining what the peer sends).
    std::vector<net::ConnectionId> answered;
    // Uses POST requests because their 405 costs no failure; wrong tokens would lock the three
    // addresses out long before the pool is full.
    for (std::size_t i = 0; i < CompanionServer::maxAnswered; ++i) {
        const std::string from = "10.0.1." + std::to_string(i % 3);
        const auto id = listener->connect(from);
        ASSERT_TRUE(id);
        EXPECT_EQ(statusOf(listener->request(*id, from, {true, "POST", "/", {}})), 405);
        answered.push_back(*id);
    }
    // Phones, held guesses and waiting heads are not in that pool.
    for (int i = 0; i < 6; ++i) phone("10.0.1.9");
    const auto waiting = listener->connect("10.0.1.8");
    ASSERT_TRUE(waiting);
    // Neither the six phones nor the waiting connection have pushed anything out, though the pool
    // of answered connections is already full.
    EXPECT_TRUE(listener->closedByOwner().empty());

    const auto id = listener->connect("127.0.0.1");
    ASSERT_TRUE(id);
    EXPECT_EQ(statusOf(listener->request(*id, "127.0.0.1", get("/?t=" + std::string(kToken)))), 200);
    // Answering one more request exceeds the pool by one, and the connection that was answered
    // first is closed for it.
    EXPECT_EQ(listener->closedByOwner(), std::vector<net::ConnectionId>{answered.front()});
    // Reports the end of that connection, as a real listener does after closing it. The next
    // answer must then pick answered[1], not the same one again.
    listener->disconnect(answered.front());
    EXPECT_EQ(statusOf(listener->request(*waiting, "10.0.1.8", get("/?t=" + std::string(kToken)))), 200);
    EXPECT_EQ(listener->closedByOwner(), (std::vector<net::ConnectionId>{answered[0], answered[1]}));
}

TEST_F(CompanionServerTest, SeventhPhoneIsTurnedAway) {
    // The path does not matter for an upgrade with the right token, and neither does the capital
    // spelling of "WebSocket".
    const net::RequestHead upgrade = get("/anything?t=" + std::string(kToken),
                                         {{"Host", "192.168.1.20"}, {"Upgrade", "WebSocket"}, {"Sec-WebSocket-Key", "k"}});
    // Handshakes still in flight count already.
    std::vector<net::ConnectionId> accepted;
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(std::holds_alternative<net::AcceptWebSocket>(request(upgrade)));
        accepted.push_back(lastId);
    }
    // None of the six has been opened yet. If only open sockets counted, several phones arriving
    // at the same moment could pass the limit together.
    EXPECT_EQ(statusOf(request(upgrade)), 503);
    for (auto id : accepted) listener->open(id);
    EXPECT_EQ(counts.back(), 6u);
    EXPECT_EQ(statusOf(request(upgrade)), 503);
    // A phone that leaves gives its place back at once, so the next upgrade is accepted.
    listener->disconnect(accepted.front());
    EXPECT_EQ(counts.back(), 5u);
    EXPECT_TRUE(std::holds_alternative<net::AcceptWebSocket>(request(upgrade)));
}

TEST_F(CompanionServerTest, NewPhonesGetTheLastFourSuggestionsOldestFirst) {
    for (char c : std::string("ABCDE")) broadcastUpdate(c, std::string("texte ") + c);
    // Five were broadcast and four are kept, so A, the oldest, is gone.
    EXPECT_EQ(replayedTexts(), (std::vector<std::string>{"texte B", "texte C", "texte D", "texte E"}));

    server->broadcast(SuggestionRetract{*Uuid::parse(uuid('C'))});
    broadcastUpdate('B', "texte B revu");
    server->broadcastStatus("Appel en cours");
    // Retracting C leaves three. The new text for B keeps B's old place at the front, and the
    // status is not replayed, or a fourth text would appear.
    EXPECT_EQ(replayedTexts(), (std::vector<std::string>{"texte B revu", "texte D", "texte E"}));
}

TEST_F(CompanionServerTest, LiveMessagesReachEveryPhoneInOrder) {
    const auto first = phone();
    const auto second = phone("192.168.1.31");
    broadcastUpdate('A', "partiel", false);
    server->broadcastStatus("Pause");
    server->broadcast(SuggestionRetract{*Uuid::parse(uuid('A'))});
    for (auto id : {first, second}) {
        const auto sent = listener->sent(id);
        // The status sits between the update and the retraction, so the three checks also show
        // that kinds of message are not reordered among each other.
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(json::parse(sent[0]), json({{"type", "update"}, {"id", uuid('A')}, {"kind", "RÉPONSE"},
                                              {"text", "partiel"}, {"complete", false}}));
        EXPECT_EQ(json::parse(sent[1]), json({{"type", "status"}, {"text", "Pause"}}));
        EXPECT_EQ(json::parse(sent[2]), json({{"type", "retract"}, {"id", uuid('A')}}));
    }
    // Zero is reported when the server starts, then one entry follows for each phone that opens.
    EXPECT_EQ(counts, (std::vector<std::size_t>{0, 1, 2}));
    listener->disconnect(first);
    EXPECT_EQ(counts.back(), 1u);
}

TEST_F(CompanionServerTest, RenewingTheTokenDisconnectsEveryPhone) {
    const auto a = phone();
    const auto b = phone();
    // The new token is returned as well as stored, so a caller can build a link from it without
    // asking again.
    const std::string fresh = server->regenerateToken();
    EXPECT_NE(fresh, kToken);
    EXPECT_EQ(server->token(), fresh);
    // Phones that had already been admitted are cut off too; otherwise a renewed token would only
    // keep out later arrivals.
    EXPECT_EQ(listener->closedByOwner(), (std::vector<net::ConnectionId>{a, b}));
    EXPECT_EQ(counts.back(), 0u);
    EXPECT_EQ(bodyOf(request(get("/ws?t=" + std::string(kToken)))), "Token invalide");
    EXPECT_EQ(statusOf(request(get("/?t=" + fresh))), 200);
    broadcastUpdate('A', "après");
    // Broadcasting after the renewal must not reach a connection that was already closed by it.
    EXPECT_TRUE(listener->sent(a).empty());
}

TEST(CompanionServerValuesTest, LanAddressPrefersWiredAndWirelessInterfaces) {
    struct Case {
        const char* label;
        std::vector<net::InterfaceAddress> list;
        std::optional<std::string> expected;
    };
    const net::InterfaceAddress lo = ipv4("lo0", "127.0.0.1", true, true);
    // Wired and wireless names win over others regardless of their place in the list: en0 beats
    // the earlier en5, wlp2s0 the earlier docker0. A tunnel is used only when nothing better
    // exists, and interfaces that are down or have only IPv6 are passed over.
    const std::vector<Case> cases = {
        {"en0 first", {lo, ipv4("en5", "10.1.1.5"), ipv4("en0", "192.168.0.10")}, "192.168.0.10"},
        {"tunnel only", {lo, ipv4("utun3", "100.64.0.2")}, "100.64.0.2"},
        {"loopback alone", {lo}, std::nullopt},
        {"linux names", {ipv4("lo", "127.0.0.1", true, true), ipv4("docker0", "172.17.0.1"), ipv4("wlp2s0", "192.168.1.4")},
         "192.168.1.4"},
        {"down skipped", {ipv4("eth0", "10.0.0.2", false), ipv4("enp3s0", "10.0.0.3")}, "10.0.0.3"},
        {"ipv6 ignored", {{"eth0", "fe80::1", false, true, false}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(CompanionServer::lanIPAddress(c.list), c.expected) << c.label;
}

TEST(CompanionServerValuesTest, ParseReadsGetHeads) {
    const auto request = CompanionServer::parse(
        {true, "GET", "/a%20b?t=x%2By&flag&t=z", {{"Host", " h:1 "}, {"X-Thing", "a"}, {"HOST", "second"}}});
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path, "/a b");
    // A parameter without "=" is kept with an empty value. Of the two t parameters the later one
    // counts, so the decoded "x+y" gives way to "z".
    EXPECT_EQ(request->query, (std::map<std::string, std::string>{{"flag", ""}, {"t", "z"}}));
    // Header names are stored in lower case, so "Host" and "HOST" are one header whose later value
    // wins. Spaces around a value would be trimmed.
    EXPECT_EQ(request->headers, (std::map<std::string, std::string>{{"host", "second"}, {"x-thing", "a"}}));
    // The method is compared exactly, in capitals as HTTP defines it, so "get" is not accepted.
    EXPECT_EQ(CompanionServer::parse({true, "get", "/", {}}), std::nullopt);
    // A target with a raw non-ASCII character is not an error here: the request is kept and its
    // path becomes "/".
    EXPECT_EQ(CompanionServer::parse({true, "GET", "/é?t=1", {}})->path, "/");
}

// --- over real sockets --------------------------------------------------------

class CompanionServerWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.onClientCountChange = [this](std::size_t n) { clients = n; };
        port = orvanta::testing::freeLoopbackPort();
        server.start(port);
        // Taken after the start, so that the listening sockets and whatever else the server opens
        // for itself belong to the baseline.
        baseline = descriptorCount();
    }
    // Stopped before the members are destroyed, because the callback writes to clients, which is
    // declared after the server and destroyed before it.
    void TearDown() override { server.stop(); }

    std::unique_ptr<RawSocket> webSocket(const std::optional<std::string>& from = std::nullopt) {
        auto socket = std::make_unique<RawSocket>("127.0.0.1", port, from);
        socket->send("GET /ws?t=" + std::string(kToken) +
                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://127.0.0.1:" + std::to_string(port) +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Version: 13\r\n\r\n");
        return socket;
    }

    // The payload of the next (short, unmasked) text frame.
    static std::string textFrame(RawSocket& socket) {
        const std::string header = socket.read(2);
        // 0x81 is a complete text frame. The second byte's low seven bits are the length, which
        // holds only up to 125; from 126 on, longer length fields would follow that are not read
        // here.
        if (header.size() != 2 || static_cast<unsigned char>(header[0]) != 0x81) return "(bad frame)";
        return socket.read(static_cast<unsigned char>(header[1]) & 0x7F);
    }

    // Descriptors open in this process beyond those at the start and the
    // test's own `clientSockets`: the server's connections.
    long serverDescriptors(std::size_t clientSockets) const {
        // Client and server live in one process, so every connection appears as two descriptors.
        // Subtracting the test's own leaves the server's: 10 above the baseline with 6 client
        // sockets means 4.
        return descriptorCount() - baseline - static_cast<long>(clientSockets);
    }
    static long descriptorCount() {
        long count = 0;
        // Listing the directory opens a descriptor itself. It is included in the baseline as well
        // and cancels out in the difference.
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
        return count;
    }

    CompanionServer server{std::string(kToken), nullptr,
                           std::make_shared<net::FakeInterfaceAddressSource>(
                               std::vector<net::InterfaceAddress>{ipv4("lo", "127.0.0.1", true, true)})};
    std::atomic<std::size_t> clients{0};
    std::uint16_t port = 0;
    long baseline = 0;
};

TEST_F(CompanionServerWireTest, PageAnswerIsByteExact) {
    RawSocket socket("127.0.0.1", port);
    socket.send("GET /?t=" + std::string(kToken) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string answer = socket.readUntilClosed();
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
        std::to_string(orvanta::CompanionPage::html.size()) +
        "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\n"
        "X-Frame-Options: DENY\r\nContent-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; "
        "style-src 'unsafe-inline'; connect-src 'self' ws: wss:; base-uri 'none'; form-action 'none'; "
        "frame-ancestors 'none'\r\nConnection: close\r\n\r\n";
    // Read until the server closes, so the comparison also excludes any byte after the page.
    EXPECT_EQ(answer, head + std::string(orvanta::CompanionPage::html));
}

TEST_F(CompanionServerWireTest, LoopbackWrongTokensLeaveTheOwnerServed) {
    // Another local user guessing from the same loopback address.
    for (int i = 0; i < 12; ++i) {
        RawSocket socket("127.0.0.1", port);
        socket.send("GET /?t=wrong HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const std::string answer = socket.readUntilClosed();
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Forbidden\r\n")) << answer;
        EXPECT_TRUE(answer.ends_with("\r\n\r\nToken invalide"));
    }
    RawSocket owner("127.0.0.1", port);
    owner.send("GET /nothing?t=" + std::string(kToken) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // A 404 is enough to show that the token was accepted, since a wrong one gives 403 whatever
    // the path, and it avoids transferring the page.
    EXPECT_TRUE(owner.readUntilClosed().starts_with("HTTP/1.1 404 Not Found\r\n"));
}

TEST_F(CompanionServerWireTest, OnceTheBudgetIsSpentGuessesAreHeldButTheRightTokenIsNot) {
    // Hands the open socket back without reading, so that a held guess can be left waiting while
    // another request is made.
    const auto ask = [this](const std::string& token) {
        auto socket = std::make_unique<RawSocket>("127.0.0.1", port);
        socket->send("GET /nothing?t=" + token + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return socket;
    };
    for (int i = 0; i < CompanionServer::maxSharedFailures; ++i)
        EXPECT_TRUE(ask("wrong")->readUntilClosed().starts_with("HTTP/1.1 403 "));
    auto guess = ask("wrong");
    // An empty result after one second means that not even the status line has been sent.
    EXPECT_EQ(guess->readUntil("\r\n", 1s), "");  // nothing yet
    // Asked while the guess is still waiting, so this shows that held answers do not block the
    // others.
    EXPECT_TRUE(ask(kToken)->readUntilClosed().starts_with("HTTP/1.1 404 Not Found\r\n"));
    // Fifteen seconds leave ample room for the five-second delay. The late refusal must be
    // complete, not just a closed connection.
    const std::string late = guess->readUntilClosed(15s);
    EXPECT_TRUE(late.starts_with("HTTP/1.1 403 Forbidden\r\n")) << late;
    EXPECT_TRUE(late.ends_with("\r\n\r\nToken invalide")) << late;
}

TEST_F(CompanionServerWireTest, SlowPeersOfOneAddressLeaveThePhoneServed) {
    std::vector<std::unique_ptr<RawSocket>> peers;
    // Heads that never end, then answered connections that keep sending.
    for (int i = 0; i < 40; ++i) {
        peers.push_back(std::make_unique<RawSocket>("127.0.0.1", port, std::string("127.0.0.5")));
        // The request line is never finished, so each of these stays in the waiting pool until it
        // is let go. Forty are more than the pool's 32 places.
        peers.back()->send("GET /?t=");
    }
    for (int i = 0; i < 20; ++i) {
        peers.push_back(std::make_unique<RawSocket>("127.0.0.1", port, std::string("127.0.0.5")));
        // Answered at once with 405, but the client neither reads nor closes, which leaves the
        // server to end the connection.
        peers.back()->send("POST / HTTP/1.1\r\n\r\n");
    }
    // (One more while a connection let go is being closed.)
    EXPECT_LE(serverDescriptors(peers.size()),
              static_cast<long>(CompanionServer::maxPending + CompanionServer::maxAnswered) + 1);
    // Comes from a different alias than the peers, though the server treats both as the same
    // computer.
    RawSocket phone("127.0.0.1", port, std::string("127.0.0.6"));
    phone.send("GET /?t=" + std::string(kToken) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(phone.readUntilClosed().starts_with("HTTP/1.1 200 OK\r\n"));
}

// Another local user opening connections from several loopback aliases, on
// a thread of its own, until destroyed. The sockets are kept open (their
// peer decides when they end), the last 256 of them.
class LocalFlood {
public:
    LocalFlood(std::uint16_t port, std::string bytes, std::chrono::milliseconds every)
        : thread_([this, port, bytes = std::move(bytes), every] {
              std::vector<std::unique_ptr<RawSocket>> sockets;
              for (int n = 0; !stop_; ++n) {
                  try {
                      sockets.push_back(
                          std::make_unique<RawSocket>("127.0.0.1", port, "127.0.0." + std::to_string(2 + n % 4)));
                      sockets.back()->send(bytes);
                      // Counts only connections whose bytes were sent; a refused attempt throws
                      // before reaching this and does not bring reached any closer.
                      ++opened_;
                  } catch (const std::runtime_error&) {
                      // refused or reset: try again
                  }
                  // Dropping the oldest keeps the test from running out of descriptors of its own
                  // during a long flood.
                  if (sockets.size() > 256) sockets.erase(sockets.begin());
                  std::this_thread::sleep_for(every);
              }
          }) {}
    ~LocalFlood() {
        stop_ = true;
        // The thread uses this object's members, so they may go only after it has ended.
        // Destroying a thread that was not joined would end the program.
        thread_.join();
    }
    LocalFlood(const LocalFlood&) = delete;
    LocalFlood& operator=(const LocalFlood&) = delete;

    // Waits (generously) until `count` connections were opened.
    bool reached(int count) const {
        // At most 6000 times 10 ms, one minute. The count is compared again after the loop, so
        // reaching it in the last moment still succeeds.
        for (int i = 0; i < 6000 && opened_.load() < count; ++i) std::this_thread::sleep_for(10ms);
        return opened_.load() >= count;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> opened_{0};
    // Declared last because the thread starts as soon as it is constructed, and it uses the flag
    // and the counter above, which must already be initialised.
    std::thread thread_;
};

// Connections the server holds open on `port`: IPv4 sockets of this
// process whose local port it is (closed ones have no inode), listening ones
// aside.
long serverSockets(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // titles
    long count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const auto colon = local.find(':');
        // State 0A is a listening socket in this table, and inode 0 one that no longer belongs to
        // any process.
        if (colon == std::string::npos || state == "0A" || inode == "0") continue;
        if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) ++count;
    }
    return count;
}

// The fewest `serverSockets` seen over a second: what the server keeps, not
// a moment when connections it let go are still being closed (on a busy
// machine more of those at once than any fixed allowance).
long fewestServerSockets(std::uint16_t port) {
    long fewest = serverSockets(port);
    // Nineteen further samples at 50 ms cover just under a second.
    for (int i = 1; i < 20; ++i) {
        std::this_thread::sleep_for(50ms);
        fewest = std::min(fewest, serverSockets(port));
    }
    return fewest;
}

// How many of `count` right-token requests, alternately from the owner's
// 127.0.0.1 and another alias, get the page.
int servedOf(std::uint16_t port, int count, const std::string& host = "127.0.0.1",
             const std::vector<std::optional<std::string>>& sources = {std::nullopt, std::string("127.0.0.6")}) {
    int served = 0;
    for (int i = 0; i < count; ++i) {
        try {
            // Cycles through the sources: no fixed address for even requests, the second one for
            // odd ones. With a single source all requests use it.
            RawSocket owner(host, port, sources[static_cast<std::size_t>(i) % sources.size()]);
            owner.send("GET /?t=" + std::string(kToken) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
            // The long limit tolerates a slow machine during a flood; only a request that is
            // dropped or refused should count as not served.
            if (owner.readUntilClosed(30s).starts_with("HTTP/1.1 200 OK\r\n")) ++served;
        } catch (const std::runtime_error&) {
            // refused: not served
        }
    }
    return served;
}

TEST_F(CompanionServerWireTest, HeadsThatNeverEndFromEveryLoopbackAliasLeaveTheRightTokenServed) {
    // Far more than the waiting pool holds, renewed faster than any time limit.
    LocalFlood flood(port, "GET /?t=", 20ms);
    // Waits until the pool has certainly overflowed several times, so the requests below meet a
    // server already under pressure.
    ASSERT_TRUE(flood.reached(80));
    // All ten must succeed while the flood goes on. The oldest waiting connection is let go first,
    // so a request that sends its head promptly is answered before its turn comes.
    EXPECT_EQ(servedOf(port, 10), 10);
    // (A few more while connections let go are being closed.)
    EXPECT_LE(fewestServerSockets(port), static_cast<long>(CompanionServer::maxPending) + 4);
}

TEST_F(CompanionServerWireTest, HeldGuessesFromEveryLoopbackAliasLeaveTheRightTokenServed) {
    for (int i = 0; i < CompanionServer::maxSharedFailures; ++i) {
        RawSocket guess("127.0.0.1", port, std::string("127.0.0.2"));
        guess.send("GET /?t=wrong HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // Waits for each answer so that the budget is really spent before the flood begins; its
        // guesses are then held from the start.
        guess.readUntilClosed();
    }
    // From here every wrong token is held; these peers never read or close.
    LocalFlood flood(port, "GET /?t=wrong HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 20ms);
    ASSERT_TRUE(flood.reached(120));
    EXPECT_EQ(servedOf(port, 10), 10);
    // Peers here may be waiting, held or already answered, so the bound is the sum of the three
    // pools.
    EXPECT_LE(fewestServerSockets(port),
              static_cast<long>(CompanionServer::maxHeld + CompanionServer::maxAnswered + CompanionServer::maxPending) + 4);
}

TEST(CompanionServerLanWireTest, GuessesSentToTheLanAddressFromThisComputerDoNotLockItOut) {
    // The pairing link's address as the system has it: what this computer
    // sends there comes from that same address.
    CompanionServer server{std::string(kToken)};
    const auto lan = server.lanIPAddress();
    // Without a LAN address there is nothing to connect to, which says nothing about the server,
    // so the test is skipped and not failed.
    if (!lan) GTEST_SKIP() << "no LAN IPv4 address on this machine";
    server.start(orvanta::testing::freeLoopbackPort());
    for (int i = 0; i < 12; ++i) {
        RawSocket guess(*lan, server.port());
        guess.send("GET /?t=wrong HTTP/1.1\r\nHost: " + *lan + "\r\n\r\n");
        // Twelve guesses would lock out a foreign address after eight. All twelve get 403, which
        // shows that the computer's own LAN address is exempt.
        EXPECT_TRUE(guess.readUntilClosed().starts_with("HTTP/1.1 403 Forbidden\r\n")) << i;
    }
    // Only unbound sources are used, so the system chooses the sender. The default list would add
    // a loopback alias, which is not the case being tested.
    EXPECT_EQ(servedOf(server.port(), 4, *lan, {std::nullopt}), 4);
    server.stop();
}

TEST_F(CompanionServerWireTest, TricklingPeersCannotHoldDescriptors) {
    std::vector<std::unique_ptr<RawSocket>> peers;
    // Eight addresses, twenty connections each, every one answered at once.
    for (int a = 1; a <= 8; ++a)
        for (int i = 0; i < 20; ++i) {
            peers.push_back(std::make_unique<RawSocket>("127.0.0.1", port, "127.0.1." + std::to_string(a)));
            peers.back()->send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            // Waits for the end of the answer's head, so every connection has entered the phase in
            // which the server drains it.
            peers.back()->readUntil("\r\n\r\n", 2s);
        }
    // Measured before the trickle too, since the highest number of connections may occur right at
    // the beginning.
    long most = serverDescriptors(peers.size());
    // Then a byte from each every 200 ms for 5 s: more than twice the two
    // seconds an answered connection may drain for.
    for (int round = 0; round < 25; ++round) {
        for (auto& peer : peers) {
            try {
                peer->send("x");
            } catch (const std::runtime_error&) {
                // reset by the server
            }
        }
        std::this_thread::sleep_for(200ms);
        most = std::max(most, serverDescriptors(peers.size()));
    }
    // Even at the worst moment, the 160 connections never make the server hold more than its
    // overall limit.
    EXPECT_LE(most, static_cast<long>(CompanionServer::maxOpen));
    // The client ends are all still open, so reaching zero shows that the server closed its side
    // by itself, in spite of the bytes still arriving.
    EXPECT_EQ(serverDescriptors(peers.size()), 0);
}

TEST_F(CompanionServerWireTest, PhonesGetReplayThenLiveFrames) {
    Suggestion first = suggestion(uuid('A'), "Premier");
    server.broadcast(SuggestionUpdate{first});
    auto phone = webSocket();
    const std::string handshake = phone->readUntil("\r\n\r\n");
    // This is the accept value that the WebSocket standard's hashing rule gives for the key sent
    // by webSocket, so the handshake is checked against a fixed result.
    EXPECT_NE(handshake.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);
    EXPECT_EQ(json::parse(textFrame(*phone))["text"], "Premier");
    // The frame can arrive before the callback has updated the counter, so the test polls for up
    // to 30 seconds and then checks the value.
    for (int i = 0; i < 3000 && clients.load() != 1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(clients.load(), 1u);

    server.broadcastStatus("Analyse…");
    EXPECT_EQ(json::parse(textFrame(*phone)), json({{"type", "status"}, {"text", "Analyse…"}}));

    phone->send(orvanta::testing::clientFrame(0x8, ""));
    // 0x88 is a complete close frame: the server answers the phone's close in kind before the
    // connection ends.
    EXPECT_EQ(static_cast<unsigned char>(phone->read(2)[0]), 0x88);
    for (int i = 0; i < 3000 && clients.load() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(clients.load(), 0u);
}

TEST_F(CompanionServerWireTest, SeventhSimultaneousPhoneGetsServiceUnavailable) {
    std::vector<std::unique_ptr<RawSocket>> phones;
    for (int i = 0; i < 6; ++i) {
        phones.push_back(webSocket());
        // Reading the 101 answer makes sure the place is taken before the next phone tries, so the
        // seventh is certain to find six.
        EXPECT_TRUE(phones.back()->readUntil("\r\n\r\n").starts_with("HTTP/1.1 101 "));
    }
    auto seventh = webSocket();
    EXPECT_TRUE(seventh->readUntilClosed().starts_with("HTTP/1.1 503 Service Unavailable\r\n"));
    server.broadcastStatus("six");
    // The refused phone must not have disturbed the others: all six still receive the next status.
    for (auto& p : phones) EXPECT_EQ(json::parse(textFrame(*p))["text"], "six");
}

}  // namespace

}  // namespace companionServerTests
