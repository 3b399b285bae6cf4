/*
 * Runs the connectors' HTTP layer against local servers and checks what reaches the caller: the
 * body on success, a ConnectorError otherwise. A test scripts replies by method and path, builds a
 * request with Net::request and sends it through Net::perform on the shared client; connectorError
 * turns the throw into a value whose kind and French sentence can be examined. Servers are locals
 * of their test, so no scripted reply or recorded request carries over to another. The error
 * sentence and request building tests send nothing.
 */
#include "core/PostCall/Connectors.hpp"

#include "core/tests/FakeCrmServer.hpp"
#include "platform/Http/HttpClient.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

namespace connectorTransportTests {

using namespace std::chrono_literals;
using orvanta::ConnectorError;
using orvanta::testing::FakeCrmServer;
using orvanta::testing::LocalHttpServer;
using orvanta::testing::Reply;
namespace Net = orvanta::Net;
namespace http = orvanta::platform::http;

namespace {

http::HttpClient& client() { return http::HttpClient::shared(); }

// The error `fn` throws; a test failure when it throws none.
ConnectorError connectorError(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const ConnectorError& e) {
        // Returned by value: the caught object ends with the handler, while callers go on to hold
        // pointers into the error's kind().
        return e;
    }
    // ADD_FAILURE records the failure without leaving the function, so a value still has to be
    // returned. InvalidURL is a kind no caller here expects, so their own kind checks fail too.
    ADD_FAILURE() << "no ConnectorError thrown";
    return ConnectorError(ConnectorError::InvalidURL{});
}

TEST(ConnectorErrorTest, DescriptionsAreTheUsersSentences) {
    const std::string body200(200, 'x');
    // The sentence keeps 160 characters of a body. Here 159 a's plus the accented e make exactly
    // 160, so the accent stays and "tape" goes; a cut after 160 scalars would leave a bare "e".
    const std::string accented = std::string(159, 'a') + "e\u0301tape";  // "é" as two scalars counts once
    struct Case {
        ConnectorError::Case error;
        std::string description;
    };
    const Case cases[] = {
        {ConnectorError::NotConfigured{"Le webhook"}, "Le webhook n'est pas configuré (Réglages → CRM)"},
        {ConnectorError::Http{401, body200}, "Réponse 401 : " + std::string(160, 'x')},
        {ConnectorError::Http{500, ""}, "Réponse 500 : "},
        {ConnectorError::Http{400, accented}, "Réponse 400 : " + std::string(159, 'a') + "e\u0301"},
        {ConnectorError::Transport{"réponse invalide"}, "Réseau : réponse invalide"},
        {ConnectorError::ContactNotFound{"Jean@Exemple.fr"},
         "Aucun contact avec l'e-mail Jean@Exemple.fr dans votre CRM : vérifiez l'adresse ou créez la fiche"},
        {ConnectorError::InvalidURL{},
         "URL refusée : elle doit commencer par https:// (http:// n'est accepté que vers cet ordinateur)"},
        {ConnectorError::NoContactEmail{}, "Saisissez l'e-mail du contact pour associer le compte rendu dans votre CRM"},
    };
    for (const auto& c : cases) {
        const ConnectorError error(c.error);
        EXPECT_EQ(error.errorDescription(), c.description);
        // what() must carry the same sentence, for code that only knows std::exception.
        EXPECT_STREQ(error.what(), c.description.c_str());
    }
}

TEST(NetPerformTest, OnlyTwoHundredsSucceed) {
    FakeCrmServer server;
    struct Case {
        int status;
        std::string body;
        bool ok;
    };
    // The status alone decides: a 200 with an HTML body is returned as it came, with no parsing.
    // 299 and 300 sit on either side of the limit.
    const Case cases[] = {
        {200, "<html>not json</html>", true}, {202, "", true}, {204, "", true}, {299, "x", true},
        {300, "multiple", false},           {401, "refus", false}, {410, "parti", false}, {503, "", false},
    };
    for (const auto& c : cases) {
        const std::string path = "/status/" + std::to_string(c.status);
        server.script("GET " + path, {{c.status, c.body}});
        const auto request = Net::request("GET", server.url(path));
        if (c.ok) {
            // A 204 has no content by definition, so the empty string is expected whatever the
            // script holds.
            EXPECT_EQ(Net::perform(request, client()), c.status == 204 ? "" : c.body) << c.status;
        } else {
            const auto error = connectorError([&] { Net::perform(request, client()); });
            const auto* failure = std::get_if<ConnectorError::Http>(&error.kind());
            // get_if gives null for any other kind; the ASSERT ends the test before the pointer is
            // read.
            ASSERT_NE(failure, nullptr) << c.status;
            EXPECT_EQ(failure->code, c.status);
            EXPECT_EQ(failure->body, c.body);
        }
    }
}

TEST(NetPerformTest, AnErrorBodyThatIsNotUtf8ReadsAsEmpty) {
    FakeCrmServer server;
    // A lone E9 byte is é in Latin-1 but an unfinished sequence in UTF-8. The status still reaches
    // the user; only the body is dropped.
    server.script("GET /bad", {{400, std::string("caf\xE9", 4)}});
    const auto error = connectorError([&] { Net::perform(Net::request("GET", server.url("/bad")), client()); });
    EXPECT_EQ(error.errorDescription(), "Réponse 400 : ");
}

TEST(NetPerformTest, RedirectsFollowOnlyTheGuardsRule) {
    FakeCrmServer target;
    target.script("GET /landing", {{200, "arrivé"}});
    FakeCrmServer origin;
    // Both addresses lead to the same running target, which would answer if either redirect were
    // followed. What sets the second apart is the user and password in it.
    const std::string loopbackByName = "http://localhost:" + std::to_string(target.local().port()) + "/landing";
    const std::string withPassword = "http://user:pw@127.0.0.1:" + std::to_string(target.local().port()) + "/landing";
    origin.script("GET /to-loopback", {{302, "", loopbackByName}});
    origin.script("GET /to-public", {{301, "ailleurs", "http://example.com/landing"}});
    origin.script("GET /with-password", {{307, "", withPassword}});

    EXPECT_EQ(Net::perform(Net::request("GET", origin.url("/to-loopback")), client()), "arrivé");
    // A refused redirect is not a Transport error: the 3xx reply itself becomes the outcome, so
    // the caller sees Http with 301 or 307.
    for (const auto& [path, status] : {std::pair{"/to-public", 301}, std::pair{"/with-password", 307}}) {
        const auto error = connectorError([&] { Net::perform(Net::request("GET", origin.url(path)), client()); });
        const auto* failure = std::get_if<ConnectorError::Http>(&error.kind());
        ASSERT_NE(failure, nullptr) << path;
        EXPECT_EQ(failure->code, status);
    }
    // The one request is the /to-loopback landing. Following the password redirect would have
    // added a second, so this also proves nothing was sent there.
    EXPECT_EQ(target.requests().size(), 1u);
}

TEST(NetPerformTest, NetworkFailuresBecomeTransportWithTheirFrenchDescription) {
    // A port nobody listens on: bind one, then let it go.
    int closedPort = 0;
    {
        FakeCrmServer gone;
        closedPort = gone.local().port();
    }
    // A refused connection has no status to report, so it must come out as Transport and not as
    // Http.
    const auto refused = connectorError(
        [&] { Net::perform(Net::request("GET", "http://127.0.0.1:" + std::to_string(closedPort) + "/"), client()); });
    ASSERT_TRUE(std::holds_alternative<ConnectorError::Transport>(refused.kind()));
    EXPECT_EQ(refused.errorDescription(), "Réseau : Impossible de se connecter au serveur.");

    // A server that never answers: the silence limit ends the exchange (the
    // connectors' 20 s, shortened here).
    LocalHttpServer slow;
    slow.server().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
        // Far longer than the 300 ms limit set below, so the client gives up first and the late
        // text is never what ends the exchange.
        slow.pause(10s);
        res.set_content("trop tard", "text/plain");
    });
    slow.start();
    auto request = Net::request("GET", slow.url("/silent"));
    // The default is checked before it is overridden, since the shortened value used for the
    // exchange says nothing about it.
    EXPECT_EQ(request.stallTimeout, 20s);
    request.stallTimeout = 300ms;
    const auto stalled = connectorError([&] { Net::perform(request, client()); });
    ASSERT_TRUE(std::holds_alternative<ConnectorError::Transport>(stalled.kind()));
    EXPECT_EQ(stalled.errorDescription(), "Réseau : Le serveur ne répond plus.");
}

TEST(NetRequestTest, ConnectorRequestsCarryNothingButWhatTheyAreGiven) {
    const auto request = Net::request("POST", "https://crm.example/v1/notes");
    EXPECT_EQ(request.method, "POST");
    EXPECT_TRUE(request.headers.empty());
    EXPECT_TRUE(request.body.empty());
    EXPECT_EQ(request.connectTimeout, 20s);
    // Exactly one slash joins base and path, whether or not the base already ends with one.
    EXPECT_EQ(Net::appending("https://api.example/v1", "notes"), "https://api.example/v1/notes");
    EXPECT_EQ(Net::appending("https://api.example/", "crm/v3/objects/notes"), "https://api.example/crm/v3/objects/notes");
}

}  // namespace

}  // namespace connectorTransportTests
