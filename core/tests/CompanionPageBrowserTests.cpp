// The companion page in a real browser: headless Chromium opens the pairing
// link on 127.0.0.1, the test pushes suggestions, updates, retractions and
// status texts through the server, and reads what the page shows through the
// DevTools protocol. A screenshot goes to $ORVANTA_SCREENSHOT_DIR (default
// /tmp/orvanta-screenshots), outside the repository, for a person to look at.
#include "core/CompanionServer.hpp"

#include "platform/Crypto/Encoding.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Http/HttpClient.hpp"
#include "platform/Network/InterfaceAddresses.hpp"
#include "platform/tests/support/RawSocket.hpp"
#include "platform/tests/support/TempDir.hpp"

// Boost 1.74's Asio uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace companionPageBrowserTests {


using namespace std::chrono_literals;
using nlohmann::json;
using orvanta::CompanionServer;
using orvanta::Suggestion;
using orvanta::SuggestionKind;
using orvanta::SuggestionRetract;
using orvanta::SuggestionUpdate;
using orvanta::platform::Uuid;
namespace fs = std::filesystem;
namespace net = orvanta::platform::network;
namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

// How long to wait for the browser: generous, since a busy machine slows a
// headless browser down by far more than the page's own delays.
constexpr auto kPatience = 60s;

// Headless Chromium in a process group of its own, killed with the group.
class Browser {
public:
    // Returns only once the DevTools port is known, so a constructed Browser can be connected to
    // at once. The profile directory must already exist, because both the log and the port file
    // are placed in it.
    Browser(const std::string& url, const fs::path& profile) {
        const std::string userDataDir = "--user-data-dir=" + profile.string();
        std::vector<std::string> args = {"chromium",
                                         "--headless",
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--disable-quic",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--remote-debugging-address=127.0.0.1",
                                         "--remote-debugging-port=0",
                                         "--window-size=430,900",
                                         userDataDir,
                                         url};
        // The pointers lead into the strings of args, which must stay unchanged until the spawn
        // call has returned. The closing null pointer is how posix_spawnp finds the end of the
        // list.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        const std::string log = (profile / "chromium.log").string();
        // Opens the log as the child's standard output; the next action copies that descriptor to
        // standard error. The order matters, since descriptor 1 must already be the log when it is
        // duplicated.
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose id is the child's own pid. That is what lets the
        // destructor signal -pid_ and reach the helper processes Chromium starts, without touching
        // the test itself.
        posix_spawnattr_setpgroup(&attributes, 0);
        const int rc = posix_spawnp(&pid_, "chromium", &files, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        // posix_spawnp reports failure through its return value, not through errno.
        if (rc != 0) throw std::runtime_error("chromium cannot be started (install it with scripts/install-deps.sh)");

        // Chromium writes its DevTools port in the profile once it listens: the
        // port line, then the browser's path. Only a file with both is complete;
        // a half-written one would give a cut-off port. A loaded machine can take
        // long to start a browser, so the wait is generous.
        const fs::path portFile = profile / "DevToolsActivePort";
        // A deadline on the steady clock, so a change of the system time during the wait neither
        // shortens nor lengthens it.
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (devtoolsPort_ == 0 && std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(portFile);
            int port = 0;
            std::string browserPath;
            // The port is read as an int and checked against 1 to 65535 before it is narrowed; a
            // larger number would otherwise wrap round to some other port without notice.
            if (in >> port >> browserPath && port > 0 && port < 65536 && browserPath.starts_with("/devtools/browser/"))
                devtoolsPort_ = static_cast<std::uint16_t>(port);
            else
                std::this_thread::sleep_for(100ms);
        }
        if (devtoolsPort_ == 0) throw std::runtime_error("chromium did not open its DevTools port");
    }
    ~Browser() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGTERM);
            int status = 0;
            // Gives the browser up to 50 times 100 ms, five seconds, to end by itself, and stops
            // early once waitpid has collected it. SIGKILL then goes to the whole group, for
            // helpers that outlived the main process.
            for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, &status, WNOHANG);
        }
    }
    // Each object owns one process group, and a copy's destructor would signal that same group a
    // second time.
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    std::uint16_t devtoolsPort() const { return devtoolsPort_; }

private:
    pid_t pid_ = -1;
    // Zero stands for "not known yet": the constructor's loop runs until this changes and throws
    // if it never does.
    std::uint16_t devtoolsPort_ = 0;
};

// A minimal DevTools client over Beast's WebSocket: commands with replies,
// events skipped.
class DevTools {
public:
    // Makes the TCP connection first and the WebSocket upgrade on top of it. The path selects what
    // is being driven, here the page found by pagePath.
    DevTools(std::uint16_t port, const std::string& path) : ws_(io_) {
        asio::ip::tcp::resolver resolver(io_);
        asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
        ws_.handshake("127.0.0.1:" + std::to_string(port), path);
    }

    // Sends one command and reads messages until the reply with the same id arrives. There is a
    // single exchange at a time: replies to other ids are dropped, not kept for later.
    json call(const std::string& method, json params = json::object()) {
        const int id = ++next_;
        ws_.write(asio::buffer(json{{"id", id}, {"method", method}, {"params", std::move(params)}}.dump()));
        // One deadline covers the whole wait for the reply. A steady flow of events therefore
        // cannot prolong it, as a fresh timeout for each message would.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            beast::flat_buffer buffer;
            bool done = false;
            beast::error_code error;
            // Read asynchronously so that the deadline can apply; a plain blocking read would wait
            // for as long as the browser stays silent.
            ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) {
                error = ec;
                done = true;
            });
            // Once a run has used up its work the context counts as stopped, and the next run
            // would return immediately. Restarting makes it ready for this read.
            io_.restart();
            io_.run_until(deadline);
            if (!done) throw std::runtime_error("DevTools: no reply to " + method);
            if (error) throw std::runtime_error("DevTools: " + error.message());
            const json message = json::parse(beast::buffers_to_string(buffer.data()));
            // Events carry no id and so read as 0. Since ids are counted from 1, an event can
            // never be taken for a reply.
            if (message.value("id", 0) != id) continue;
            if (message.contains("error")) throw std::runtime_error("DevTools: " + message["error"].dump());
            return message["result"];
        }
    }

    // Gives the value of the expression, or a JSON null when the reply holds no value, as when the
    // script failed because the page's elements do not exist yet. waitForPage relies on that null
    // to try again.
    json evaluate(const std::string& expression) {
        const json result = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
        return result["result"].value("value", json());
    }

private:
    // Declared before the stream, which is constructed from it and must be destroyed first.
    asio::io_context io_;
    beast::websocket::stream<asio::ip::tcp::socket> ws_;
    int next_ = 0;
};

// What the page shows, read from its DOM.
constexpr const char* kSnapshot = R"JS(JSON.stringify({
  status: document.getElementById('status').textContent,
  dot: document.getElementById('dot').className,
  dotColor: getComputedStyle(document.getElementById('dot')).backgroundColor,
  empty: getComputedStyle(document.getElementById('empty')).display !== 'none',
  emptyText: document.getElementById('empty').textContent,
  bodyColor: getComputedStyle(document.body).color,
  cards: Array.from(document.querySelectorAll('#list > div')).map(c => ({
    cls: c.className, tag: c.children[0].textContent, text: c.children[1].textContent,
    elements: c.children[1].children.length, tagColor: getComputedStyle(c.children[0]).color,
    opacity: getComputedStyle(c).opacity }))
}))JS";

// Repeats one hex digit to make a version 4 UUID: 'A' gives AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA.
// The parse result is dereferenced unchecked, so c has to be a hex digit. The same character
// always yields the same id, which is how tests update or retract an earlier suggestion.
Suggestion suggestion(char c, std::string text, bool complete = true, SuggestionKind kind = SuggestionKind::answer) {
    Suggestion s;
    s.id = *Uuid::parse(std::string(8, c) + "-" + std::string(4, c) + "-4" + std::string(3, c) + "-8" +
                        std::string(3, c) + "-" + std::string(12, c));
    s.kind = kind;
    s.text = std::move(text);
    s.isComplete = complete;
    return s;
}

// Runs the real server, a real browser on its pairing link and a DevTools connection to that page.
// Tests push through the server and judge only by what the page displays and by the number of
// connected clients.
class CompanionPageBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the server starts, so that the page's very first connection is already
        // counted.
        server.onClientCountChange = [this](std::size_t n) { clients = n; };
        port = orvanta::testing::freeLoopbackPort();
        server.start(port);
        const auto link = server.pairingURL();
        ASSERT_TRUE(link);
        ASSERT_EQ(*link, "http://127.0.0.1:" + std::to_string(port) + "/?t=" + server.token());
        browser = std::make_unique<Browser>(*link, profile.path());
        // Comes last because pagePath needs the running browser, and the browser needs the
        // server's link.
        devtools = std::make_unique<DevTools>(browser->devtoolsPort(), pagePath());
    }

    // Asks the browser for its list of targets every 100 ms until one is a page at this server's
    // address. Checking type and address together passes over other targets and a tab that has not
    // yet navigated.
    std::string pagePath() {
        namespace http = orvanta::platform::http;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            http::Request request;
            request.url = "http://127.0.0.1:" + std::to_string(browser->devtoolsPort()) + "/json/list";
            const auto response = http::HttpClient::shared().send(request);
            for (const auto& target : json::parse(response.body))
                if (target.value("type", "") == "page" &&
                    target.value("url", "").starts_with("http://127.0.0.1:" + std::to_string(port) + "/")) {
                    const std::string ws = target["webSocketDebuggerUrl"];
                    // Cuts scheme, host and port off the address, leaving for instance
                    // "/devtools/page/…", since DevTools connects to the host and port separately.
                    return ws.substr(ws.find("/devtools/"));
                }
            std::this_thread::sleep_for(100ms);
        }
        throw std::runtime_error("the page never appeared in the browser");
    }

    // Waits until the page shows what `ready` accepts; returns the last view.
    json waitForPage(const std::function<bool(const json&)>& ready, std::chrono::milliseconds timeout = kPatience) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        json view;
        // The page is read at least once, even when the timeout is zero.
        do {
            // Before the page has loaded there is nothing to read yet.
            if (const json value = devtools->evaluate(kSnapshot); value.is_string()) {
                // The snapshot is JSON inside a string, because the page itself calls
                // JSON.stringify; DevTools' own reply has been parsed already, and this is the
                // second parse.
                view = json::parse(value.get<std::string>());
                if (ready(view)) return view;
            }
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < deadline);
        // Records a failure without leaving the test, since fatal assertions work only in
        // functions returning void. The caller continues with the last view, which is null if the
        // page could never be read.
        ADD_FAILURE() << "the page did not get there; it shows " << view.dump(2);
        return view;
    }

    // Texts in page order, top to bottom, so comparisons also check the position of the cards.
    static std::vector<std::string> texts(const json& view) {
        std::vector<std::string> out;
        for (const auto& card : view["cards"]) out.push_back(card["text"]);
        return out;
    }

    // Returns void so that ASSERT_TRUE can be used for the decoding. An existing picture of the
    // same name is overwritten.
    void screenshot(const std::string& name) {
        const char* dir = std::getenv("ORVANTA_SCREENSHOT_DIR");
        const fs::path folder = dir != nullptr ? fs::path(dir) : fs::path("/tmp/orvanta-screenshots");
        fs::create_directories(folder);
        const json shot = devtools->call("Page.captureScreenshot", {{"format", "png"}});
        const auto bytes = orvanta::platform::crypto::base64Decode(shot["data"].get<std::string>());
        ASSERT_TRUE(bytes);
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        std::printf("screenshot: %s\n", (folder / name).c_str());
    }

    // The pairing link's address is this computer's loopback here.
    CompanionServer server{std::nullopt, nullptr,
                           std::make_shared<net::FakeInterfaceAddressSource>(
                               std::vector<net::InterfaceAddress>{{"en0", "127.0.0.1", true, true, false}})};
    std::atomic<std::size_t> clients{0};
    std::uint16_t port = 0;
    orvanta::testing::TempDir profile;
    // Members are destroyed in reverse order: the DevTools connection goes first, then the browser
    // is killed, and only afterwards does the profile directory it writes to go away. Keep these
    // declarations in this order.
    std::unique_ptr<Browser> browser;
    std::unique_ptr<DevTools> devtools;
};

TEST_F(CompanionPageBrowserTest, ShowsLiveSuggestionsAsTheServerPushesThem) {
    json view = waitForPage([](const json& v) { return v["status"] == "Connecté"; });
    EXPECT_EQ(view["dot"], "on");
    EXPECT_EQ(view["dotColor"], "rgb(48, 164, 108)");
    EXPECT_TRUE(view["empty"]);
    EXPECT_TRUE(view["cards"].empty());
    EXPECT_EQ(clients.load(), 1u);

    // Six suggestions: five cards, newest on top, the first one gone.
    server.broadcast(SuggestionUpdate{suggestion('A', "première, encore partielle", false)});
    server.broadcast(SuggestionUpdate{suggestion('B', "Proposez un pilote de trois mois.")});
    server.broadcast(SuggestionUpdate{suggestion('C', "Il hésite sur le prix", false, SuggestionKind::insight)});
    server.broadcast(SuggestionUpdate{suggestion('D', "Relancer jeudi", true, SuggestionKind::recall)});
    server.broadcast(SuggestionUpdate{suggestion('E', "We can start in May", true, SuggestionKind::translation)});
    server.broadcast(SuggestionUpdate{suggestion('F', "<b>pas du HTML</b>")});
    // Cards fade in over 0.15 s: read them once they have settled.
    view = waitForPage([](const json& v) {
        return v["cards"].size() == 5 && v["cards"][0]["text"] == "<b>pas du HTML</b>" &&
               v["cards"][0]["opacity"] == "1" && v["cards"][3]["opacity"] == "0.8";
    });
    // B to F remain, newest first. This puts the unfinished C at index 3, the index used in the
    // checks on its class, colour and opacity below.
    EXPECT_EQ(texts(view), (std::vector<std::string>{"<b>pas du HTML</b>", "We can start in May", "Relancer jeudi",
                                                     "Il hésite sur le prix", "Proposez un pilote de trois mois."}));
    EXPECT_FALSE(view["empty"]);
    EXPECT_EQ(view["cards"][0]["elements"], 0);  // inserted as text, never as markup
    EXPECT_EQ(view["cards"][0]["tag"], "RÉPONSE");
    EXPECT_EQ(view["cards"][0]["tagColor"], "rgb(76, 195, 138)");
    // The class combines the kind's label with "live" while the suggestion is incomplete; the
    // completed version pushed further down loses that word.
    EXPECT_EQ(view["cards"][3]["cls"], "card INTUITION live");
    EXPECT_EQ(view["cards"][3]["tagColor"], "rgb(245, 166, 35)");
    EXPECT_EQ(view["cards"][3]["opacity"], "0.8");
    EXPECT_EQ(view["cards"][2]["tagColor"], "rgb(106, 166, 255)");
    EXPECT_EQ(view["cards"][1]["tagColor"], view["bodyColor"]);  // TRADUCTION keeps the text colour
    screenshot("companion-page-cards.png");

    // The live suggestion completes in place.
    server.broadcast(SuggestionUpdate{suggestion('C', "Il hésite sur le prix : rassurez-le sur le ROI", true,
                                                 SuggestionKind::insight)});
    // Still index 3: an update with a known id changes the card where it is and does not move it
    // to the top.
    view = waitForPage([](const json& v) { return v["cards"][3]["cls"] == "card INTUITION"; });
    EXPECT_EQ(view["cards"][3]["text"], "Il hésite sur le prix : rassurez-le sur le ROI");

    // Retractions (one of an id the page never had) and a status text.
    server.broadcast(SuggestionRetract{suggestion('D', "").id});
    server.broadcast(SuggestionRetract{suggestion('2', "").id});
    server.broadcastStatus("Analyse de l'appel…");
    server.broadcast(SuggestionUpdate{suggestion('1', "Autre chose")});
    // Five cards alone would also be true before anything was processed. The status arrives after
    // the retraction of D, when four cards are left, so both conditions hold only once the last
    // suggestion is in as well.
    view = waitForPage([](const json& v) { return v["status"] == "Analyse de l'appel…" && v["cards"].size() == 5; });
    EXPECT_EQ(texts(view), (std::vector<std::string>{"Autre chose", "<b>pas du HTML</b>", "We can start in May",
                                                     "Il hésite sur le prix : rassurez-le sur le ROI",
                                                     "Proposez un pilote de trois mois."}));
    // A status text replaces the wording beside the dot, but the dot goes on showing the
    // connection.
    EXPECT_EQ(view["dot"], "on");
    screenshot("companion-page-status.png");

    // These are the ids of the five cards still shown; with the last one gone the hint for an
    // empty list must come back.
    for (char c : std::string("BCEF1")) server.broadcast(SuggestionRetract{suggestion(c, "").id});
    view = waitForPage([](const json& v) { return v["cards"].empty(); });
    EXPECT_TRUE(view["empty"]);
}

TEST_F(CompanionPageBrowserTest, ReconnectsAndKeepsItsCards) {
    waitForPage([](const json& v) { return v["status"] == "Connecté"; });
    server.broadcast(SuggestionUpdate{suggestion('A', "gardée")});
    waitForPage([](const json& v) { return v["cards"].size() == 1; });

    server.stop();
    json view = waitForPage([](const json& v) { return v["status"] == "Reconnexion…"; });
    EXPECT_EQ(view["dot"], "");
    EXPECT_EQ(view["dotColor"], "rgb(229, 72, 77)");
    // Losing the connection changes the status and the dot, not the cards: they stay readable
    // while the page retries.
    EXPECT_EQ(texts(view), std::vector<std::string>{"gardée"});

    // Back on the same port: the replayed suggestion updates its card in place.
    server.broadcast(SuggestionUpdate{suggestion('A', "gardée et revue")});
    // The update above was broadcast while nothing was connected, so the page can only receive it
    // as part of the replay that follows its reconnection.
    server.start(port);
    view = waitForPage([](const json& v) { return v["status"] == "Connecté" && v["cards"][0]["text"] == "gardée et revue"; });
    // Had the replay been treated as something new, "gardée" and "gardée et revue" would now be
    // two cards.
    EXPECT_EQ(view["cards"].size(), 1u);

    // A renewed token (as "Tout effacer" renews it) ends the link: the page
    // drops what it showed, says where a new link is found, and stops trying.
    const std::string old = server.token();
    server.regenerateToken();
    view = waitForPage([](const json& v) { return v["status"] == "Lien expiré"; });
    EXPECT_TRUE(view["cards"].empty());
    EXPECT_TRUE(view["empty"]);
    EXPECT_EQ(view["dot"], "");
    EXPECT_EQ(view["emptyText"],
              "Ce lien a expiré. Pour en obtenir un nouveau, scannez le code affiché sur l'ordinateur dans "
              "Réglages → Affichage → Appareil compagnon.");
    screenshot("companion-page-expired.png");
    // Were it still trying, the old token taken back would let it in again.
    server.setToken(old);
    // That something does not happen cannot be polled for, so the page is given a fixed time in
    // which a retry would show.
    std::this_thread::sleep_for(4s);
    // Read directly instead of through waitForPage, which would accept the first matching view,
    // when what counts is the state after the pause.
    view = json::parse(devtools->evaluate(kSnapshot).get<std::string>());
    EXPECT_EQ(view["status"], "Lien expiré");
    EXPECT_TRUE(view["cards"].empty());
    EXPECT_EQ(clients.load(), 0u);
}

TEST_F(CompanionPageBrowserTest, SaysTheLinkExpiredWhileGuessesAreHeld) {
    waitForPage([](const json& v) { return v["status"] == "Connecté"; });
    // Another local user spends the failure budget: wrong tokens are held from now on.
    for (int i = 0; i < CompanionServer::maxSharedFailures; ++i) {
        // The guesses come from a second loopback address, while the browser uses its own. The
        // page is affected all the same, because the budget of failures is shared between senders.
        orvanta::testing::RawSocket guess("127.0.0.1", port, std::string("127.0.0.2"));
        guess.send("GET /?t=wrong HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // Reading up to the close makes sure this failure has been answered, and therefore
        // counted, before the next guess is sent.
        guess.readUntilClosed();
    }
    server.regenerateToken();
    // The page's retry with its old token is now one of the held guesses, so the refusal reaches
    // it late. It must still end in "Lien expiré" and not in endless reconnection.
    const json view = waitForPage([](const json& v) { return v["status"] == "Lien expiré"; });
    EXPECT_TRUE(view["cards"].empty());
    EXPECT_EQ(clients.load(), 0u);
}

}  // namespace

}  // namespace companionPageBrowserTests
