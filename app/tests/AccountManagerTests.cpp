#include "app/Account/AccountManager.hpp"

#include "app/tests/HeldKeychain.hpp"
#include "core/Keychain.hpp"
#include "core/tests/FakeCrmServer.hpp"
#include "platform/Concurrency/ManualMainQueue.hpp"
#include "platform/Crypto/Digest.hpp"
#include "platform/Crypto/Encoding.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/Http/HttpClient.hpp"
#include "platform/Keychain/KeychainBackend.hpp"
#include "platform/Workspace/Workspace.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <thread>

namespace accountManagerTests {

using namespace std::chrono_literals;
using nlohmann::json;
using orvanta::AccountManager;
using orvanta::Keychain;
using orvanta::testing::FakeCrmServer;
using orvanta::testing::Reply;
namespace platform = orvanta::platform;

namespace {

constexpr const char* kService = "orvanta-tests";
const std::string kCode = "Cb2_-" + std::string(38, 'x');

// The query items of an address, decoded as the site would read them.
std::map<std::string, std::string> queryOf(const std::string& url) {
    std::map<std::string, std::string> out;
    const auto q = url.find('?');
    std::string rest = url.substr(q + 1);
    std::size_t start = 0;
    while (start <= rest.size()) {
        const auto amp = rest.find('&', start);
        const std::string item = rest.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        const auto eq = item.find('=');
        std::string value = item.substr(eq + 1), decoded;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '%' && i + 2 < value.size()) {
                decoded += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                decoded += value[i];
            }
        }
        out[item.substr(0, eq)] = decoded;
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return out;
}

class AccountManagerTest : public ::testing::Test {
protected:
    AccountManagerTest() { manager = make(); }

    std::unique_ptr<AccountManager> make(std::optional<std::string> siteURL = std::nullopt,
                                         platform::KeychainBackend* store = nullptr) {
        AccountManager::Environment env;
        env.workspace = &workspace;
        env.mainQueue = &main;
        env.clock = &clock;
        env.keychain = store ? store : &keychain;
        env.keychainService = kService;
        env.printLine = [this](const std::string& line) { printed.push_back(line); };
        env.site = siteURL.value_or(site.url("/prefix"));
        auto m = std::make_unique<AccountManager>(platform::http::HttpClient::shared(), env);
        m->onSignedIn = [this] { ++signedIn; };
        m->onSignedOut = [this] { ++signedOut; };
        return m;
    }

    // A manager once it has read the session kept in the keychain.
    std::unique_ptr<AccountManager> loaded() {
        auto m = make();
        EXPECT_TRUE(main.runUntil([&] { return m->sessionKnown(); }, 10s));
        return m;
    }

    // The challenge the browser was sent to the site with.
    std::string startAndReadChallenge() {
        manager->startSignIn();
        const auto opened = workspace.opened();
        EXPECT_FALSE(opened.empty());
        return opened.empty() ? "" : queryOf(opened.back())["challenge"];
    }

    void callback(const std::string& code = kCode) { manager->handle("orva://auth?code=" + code); }
    bool settle() {
        return main.runUntil([this] { return !manager->busy(); }, 10s);
    }
    std::optional<std::string> stored(std::string_view account) {
        return Keychain::get(&keychain, kService, account);
    }
    // What the site received, without the probes that check it can be reached.
    std::vector<orvanta::testing::ReceivedRequest> sent() const {
        std::vector<orvanta::testing::ReceivedRequest> out;
        for (auto& r : site.requests())
            if (r.method != "HEAD") out.push_back(std::move(r));
        return out;
    }
    std::vector<orvanta::testing::ReceivedRequest> probes() const {
        std::vector<orvanta::testing::ReceivedRequest> out;
        for (auto& r : site.requests())
            if (r.method == "HEAD") out.push_back(std::move(r));
        return out;
    }

    FakeCrmServer site;
    platform::FakeWorkspace workspace;
    platform::ManualClock clock;
    platform::ManualMainQueue main{clock};
    platform::InMemoryKeychain keychain;
    std::vector<std::string> printed;
    int signedIn = 0;
    int signedOut = 0;
    std::unique_ptr<AccountManager> manager;
};

TEST_F(AccountManagerTest, FullSignInExchangesTheCodeWithTheVerifier) {
    site.script("POST /prefix/api/v1/auth/exchange", {{200, R"({"device_token":"dev-tok","email":"lea@exemple.fr"})"}});
    site.script("GET /prefix/api/v1/me", {{200, R"({"email":"lea.martin@exemple.fr","is_admin":true})"}});
    EXPECT_FALSE(manager->isSignedIn());

    const std::string challenge = startAndReadChallenge();
    EXPECT_EQ(manager->message(), "Terminez la connexion dans votre navigateur…");
    const auto query = queryOf(workspace.opened().back());
    EXPECT_TRUE(workspace.opened().back().starts_with(site.url("/prefix/app-auth?challenge=")));
    EXPECT_EQ(query.at("device"), manager->deviceHash());
    EXPECT_EQ(query.at("label"), "poste-test");
    EXPECT_EQ(manager->deviceHash().size(), 64u);

    callback();
    EXPECT_TRUE(manager->busy());
    EXPECT_EQ(manager->message(), "Connexion en cours…");
    ASSERT_TRUE(settle());

    const auto received = sent();
    ASSERT_EQ(received.size(), 2u);
    const auto& exchange = received[0];
    EXPECT_EQ(exchange.method, "POST");
    EXPECT_EQ(exchange.header("Content-Type"), "application/json");
    EXPECT_TRUE(exchange.header("User-Agent")->starts_with("Orva/"));
    EXPECT_TRUE(exchange.header("X-App-Build"));
    const json body = json::parse(exchange.body);
    EXPECT_EQ(body["code"], kCode);
    EXPECT_EQ(body["device_hash"], manager->deviceHash());
    // What the site checks: the verifier hashes to the challenge the browser brought.
    const std::string verifier = body["verifier"];
    EXPECT_EQ(platform::crypto::base64UrlEncode(platform::crypto::sha256(verifier)), challenge);
    EXPECT_EQ(received[1].path, "/prefix/api/v1/me");
    EXPECT_EQ(received[1].header("Authorization"), "Bearer dev-tok");

    EXPECT_TRUE(manager->isSignedIn());
    EXPECT_EQ(manager->message(), "✓ Connecté");
    EXPECT_EQ(manager->email(), "lea.martin@exemple.fr");
    EXPECT_TRUE(manager->isAdmin());
    EXPECT_FALSE(manager->hasPendingSignIn());
    EXPECT_EQ(signedIn, 1);
    EXPECT_EQ(stored(Keychain::deviceTokenAccount), "dev-tok");
    EXPECT_EQ(stored(Keychain::accountEmailAccount), "lea@exemple.fr");

    // The next start finds the session in the keychain.
    EXPECT_TRUE(loaded()->isSignedIn());
}

TEST_F(AccountManagerTest, CallbacksOutsideASignInChangeNothing) {
    callback();
    EXPECT_EQ(manager->message(), "La connexion a expiré : relancez-la depuis les réglages.");
    for (const char* url : {"orva://auth?code=short", "https://auth?code=x", "orva://auth"}) manager->handle(url);
    EXPECT_EQ(manager->message(), "La connexion a expiré : relancez-la depuis les réglages.");
    EXPECT_TRUE(sent().empty());
}

TEST_F(AccountManagerTest, SignInExpiresAfterTenMinutes) {
    site.script("POST /prefix/api/v1/auth/exchange", {{400, R"({"error":"invalid_or_expired_code"})"}});
    startAndReadChallenge();
    clock.advance(600s);
    callback();
    EXPECT_EQ(manager->message(), "La connexion a expiré : relancez-la depuis les réglages.");
    EXPECT_TRUE(manager->hasPendingSignIn());
    EXPECT_TRUE(sent().empty());

    startAndReadChallenge();
    clock.advance(599s);
    callback();
    ASSERT_TRUE(settle());
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(AccountManagerTest, ASecondCallbackDuringTheExchangeIsIgnored) {
    site.script("POST /prefix/api/v1/auth/exchange", {{200, R"({"device_token":"t"})"}});
    startAndReadChallenge();
    callback();
    callback();
    ASSERT_TRUE(settle());
    std::size_t exchanges = 0;
    for (const auto& r : sent()) exchanges += r.path.ends_with("/exchange");
    EXPECT_EQ(exchanges, 1u);
}

TEST_F(AccountManagerTest, FailedExchangesKeepThePendingSignIn) {
    struct Case {
        Reply reply;
        const char* message;
    };
    const Case cases[] = {
        {{400, R"({"error":"verifier_mismatch"})"}, "La connexion a expiré ou a été interrompue : réessayez."},
        {{403, R"({"error":"device_revoked"})"}, "Cet appareil a été bloqué. Contactez le support."},
        {{200, "[]"}, "Le service est momentanément indisponible. Réessayez dans un instant."},
        {{500, "<html>"}, "Le service est momentanément indisponible. Réessayez dans un instant."},
        // No device token: nothing to keep, so no signed-in state either.
        {{200, "{}"}, "Le service est momentanément indisponible. Réessayez dans un instant."},
        {{200, R"({"device_token":"","email":"a@b.c"})"}, "Le service est momentanément indisponible. Réessayez dans un instant."},
    };
    startAndReadChallenge();
    for (const auto& c : cases) {
        site.script("POST /prefix/api/v1/auth/exchange", {c.reply});
        callback();
        ASSERT_TRUE(settle());
        EXPECT_EQ(manager->message(), c.message) << c.reply.body;
        EXPECT_FALSE(manager->isSignedIn());
        EXPECT_TRUE(manager->hasPendingSignIn());
    }
    EXPECT_EQ(keychain.itemCount(), 0u);
    EXPECT_EQ(signedIn, 0);
}

TEST_F(AccountManagerTest, UnreachableSiteAndRefusingKeychainAreReported) {
    startAndReadChallenge();
    {
        // A site that is gone.
        std::string goneURL;
        {
            FakeCrmServer gone;
            goneURL = gone.url("/");
        }
        auto offline = make(goneURL);
        offline->startSignIn();
        offline->handle("orva://auth?code=" + kCode);
        ASSERT_TRUE(main.runUntil([&] { return !offline->busy(); }, 10s));
        EXPECT_EQ(offline->message(), "Réseau indisponible. Réessayez dans un instant.");
    }

    site.script("POST /prefix/api/v1/auth/exchange", {{200, R"({"device_token":"t","email":"a@b.c"})"}});
    keychain.forceStatus(platform::KeychainStatus::failed);
    callback();
    ASSERT_TRUE(settle());
    EXPECT_FALSE(manager->isSignedIn());
    EXPECT_EQ(manager->message(), "✗ La connexion n'a pas pu être enregistrée dans le trousseau.");
    EXPECT_EQ(signedIn, 0);
}

TEST_F(AccountManagerTest, WhileTheBrowserWorksTheSiteIsOnlyAskedWhetherItAnswers) {
    startAndReadChallenge();
    ASSERT_TRUE(main.runUntil([&] { return !probes().empty(); }, 10s));
    main.runPending();
    const auto probe = probes().front();
    EXPECT_EQ(probe.target, "/prefix/app-auth") << "no challenge or device in the probe";
    EXPECT_TRUE(probe.header("User-Agent")->starts_with("Orva/"));
    EXPECT_EQ(manager->message(), "Terminez la connexion dans votre navigateur…");
    EXPECT_FALSE(manager->signInFailed());
    EXPECT_TRUE(manager->canCancelSignIn());
}

// No browser, or no site behind the sign-in page: the wait ends with the
// reason, and the user can give up or start again.
TEST_F(AccountManagerTest, AFailedSignInSaysWhyAndOffersTheWayBack) {
    std::string closedPort;
    {
        FakeCrmServer gone;
        closedPort = gone.url("/");
    }
    struct Case {
        const char* what;
        bool browser;
        bool siteAnswers;
        std::string message;
    };
    const Case cases[] = {
        {"no browser", false, true,
         "✗ Aucun navigateur n'a pu s'ouvrir pour la connexion : choisissez un navigateur par défaut sur cet "
         "ordinateur, puis réessayez."},
        {"no server", true, false,
         "✗ Le site de connexion ne répond pas : impossible de se connecter au serveur. Vérifiez la connexion à "
         "Internet de cet ordinateur, puis réessayez."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        workspace.setCanOpen(c.browser);
        manager = make(c.siteAnswers ? std::nullopt : std::optional(closedPort));
        manager->startSignIn();
        ASSERT_TRUE(main.runUntil([&] { return manager->signInFailed(); }, 10s)) << manager->message();
        EXPECT_EQ(manager->message(), c.message);
        EXPECT_TRUE(manager->canCancelSignIn());

        // Giving up forgets the sign-in: its callback no longer signs in.
        manager->cancelSignIn();
        EXPECT_EQ(manager->message(), "Connexion annulée.");
        EXPECT_FALSE(manager->hasPendingSignIn());
        EXPECT_FALSE(manager->signInFailed());
        EXPECT_FALSE(manager->canCancelSignIn());
        callback();
        EXPECT_FALSE(manager->busy());
        EXPECT_EQ(manager->message(), "La connexion a expiré : relancez-la depuis les réglages.");

        // Trying again starts afresh and waits for the browser once more.
        workspace.setCanOpen(true);
        manager = make();
        manager->startSignIn();
        main.runPending();
        EXPECT_EQ(manager->message(), "Terminez la connexion dans votre navigateur…");
        EXPECT_FALSE(manager->signInFailed());
    }
    EXPECT_TRUE(sent().empty()) << "nothing but probes reached the site";
    EXPECT_EQ(signedIn, 0);
}

TEST_F(AccountManagerTest, ALateReportAboutTheWaitChangesNothingOnceTheBrowserAnswered) {
    std::string closedPort;
    {
        FakeCrmServer gone;
        closedPort = gone.url("/");
    }
    manager = make(closedPort);
    manager->startSignIn();
    callback();  // the browser came back before the probe's answer
    ASSERT_TRUE(main.runUntil([&] { return !manager->busy(); }, 10s));
    main.runPending();
    EXPECT_EQ(manager->message(), "Réseau indisponible. Réessayez dans un instant.") << "the exchange speaks";
    EXPECT_TRUE(manager->signInFailed());
}

TEST_F(AccountManagerTest, WhoAmIUpdatesOnlyWhatItReads) {
    keychain.add(kService, Keychain::deviceTokenAccount, "tok");
    keychain.add(kService, Keychain::accountEmailAccount, "stored@exemple.fr");
    manager = loaded();
    EXPECT_TRUE(manager->isSignedIn());
    EXPECT_EQ(manager->email(), "stored@exemple.fr");

    auto refresh = [&](const std::string& answer, int status = 200) {
        site.script("GET /prefix/api/v1/me", {{status, answer}});
        bool done = false;
        manager->refreshInfo([&] { done = true; });
        EXPECT_TRUE(main.runUntil([&] { return done; }, 10s));
    };
    refresh(R"({"is_admin":true})");
    EXPECT_EQ(manager->email(), "stored@exemple.fr");
    EXPECT_TRUE(manager->isAdmin());
    refresh(R"({"is_admin":"yes","email":"x@y.z"})");  // wrong type: nothing changes
    EXPECT_TRUE(manager->isAdmin());
    EXPECT_EQ(manager->email(), "stored@exemple.fr");
    refresh(R"({"email":"new@exemple.fr"})", 401);
    EXPECT_EQ(manager->email(), "stored@exemple.fr");
    refresh(R"({"email":"new@exemple.fr"})");
    EXPECT_EQ(manager->email(), "new@exemple.fr");
    EXPECT_FALSE(manager->isAdmin());
    EXPECT_EQ(stored(Keychain::accountEmailAccount), "stored@exemple.fr");
}

// The keychain may wait for its password dialog: the kept session is read
// off the main thread, and the manager says it does not know yet.
TEST_F(AccountManagerTest, TheKeptSessionIsReadInTheBackgroundAndASignOutMeanwhileWins) {
    for (const bool signOutFirst : {false, true}) {
        SCOPED_TRACE(signOutFirst ? "signed out while the keychain waits" : "nothing meanwhile");
        orvanta::testing::HeldKeychain held;
        held.store.add(kService, Keychain::deviceTokenAccount, "tok");
        held.store.add(kService, Keychain::accountEmailAccount, "kept@exemple.fr");
        int changes = 0;
        auto m = make(std::nullopt, &held);  // returns while the keychain holds its answer
        auto watch = m->changed.connect([&] { ++changes; });
        held.waitForCaller();
        EXPECT_NE(held.lastCaller(), std::this_thread::get_id());
        EXPECT_FALSE(m->sessionKnown());
        EXPECT_FALSE(m->isSignedIn());
        EXPECT_EQ(m->email(), std::nullopt);
        if (signOutFirst) {
            std::thread answer([&] {
                std::this_thread::sleep_for(50ms);
                held.release();  // the sign-out's own keychain calls wait too
            });
            m->signOut();
            answer.join();
        } else {
            held.release();
        }
        ASSERT_TRUE(main.runUntil([&] { return m->sessionKnown() && changes > (signOutFirst ? 1 : 0); }, 10s));
        main.runPending();
        EXPECT_EQ(m->isSignedIn(), !signOutFirst);
        EXPECT_EQ(m->email(), signOutFirst ? std::nullopt : std::optional<std::string>("kept@exemple.fr"));
    }
}

TEST_F(AccountManagerTest, SignOutIsLocalAtOnceAndTellsTheSite) {
    keychain.add(kService, Keychain::deviceTokenAccount, "tok");
    keychain.add(kService, Keychain::accountEmailAccount, "a@b.c");
    manager = loaded();
    manager->signOut();
    EXPECT_FALSE(manager->isSignedIn());
    EXPECT_EQ(manager->email(), std::nullopt);
    EXPECT_EQ(manager->message(), "Déconnecté.");
    EXPECT_EQ(signedOut, 1);
    ASSERT_TRUE(main.runUntil([&] { return sent().size() == 1; }, 10s));
    EXPECT_EQ(keychain.itemCount(), 0u);
    const auto request = sent()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/prefix/api/v1/device/signout");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    EXPECT_EQ(request.body, R"({"device_hash":")" + manager->deviceHash() + R"("})");

    // Without a token nothing is sent, and the rest happens all the same.
    manager->signOut();
    EXPECT_EQ(signedOut, 2);
    main.runPending();
    EXPECT_EQ(sent().size(), 1u);
}

// Signing out (also part of erasing everything) never waits on the main
// thread for a keychain that waits for its password dialog.
TEST_F(AccountManagerTest, SignOutDoesNotWaitForTheKeychain) {
    orvanta::testing::HeldKeychain held;
    orvanta::testing::KeychainRescue rescue(held);
    held.store.add(kService, Keychain::deviceTokenAccount, "tok");
    auto m = make(std::nullopt, &held);
    held.waitForCaller();  // the kept session's reading waits
    m->signOut();
    ASSERT_FALSE(rescue.fired()) << "the sign-out waited for the keychain";
    EXPECT_FALSE(m->isSignedIn());
    EXPECT_EQ(m->message(), "Déconnecté.");
    held.release();
    ASSERT_TRUE(main.runUntil([&] { return sent().size() == 1; }, 10s));
    EXPECT_EQ(held.store.itemCount(), 0u);
    EXPECT_EQ(sent()[0].header("Authorization"), "Bearer tok");
}

// The session a sign-in brings is stored without the main thread waiting for
// a keychain that waits for its password dialog; the page says the sign-in
// goes on until the keychain has it.
TEST_F(AccountManagerTest, StoringTheNewSessionDoesNotWaitForTheKeychain) {
    orvanta::testing::HeldKeychain held;
    orvanta::testing::KeychainRescue rescue(held);
    site.script("POST /prefix/api/v1/auth/exchange", {{200, R"({"device_token":"dev-tok","email":"lea@exemple.fr"})"}});
    auto m = make(std::nullopt, &held);
    held.waitForCaller();  // the kept session's reading waits
    m->startSignIn();
    m->handle("orva://auth?code=" + kCode);
    ASSERT_TRUE(main.runUntil([&] { return !sent().empty(); }, 10s));
    main.runUntil([] { return false; }, 300ms);  // the exchange's answer reaches the main thread
    ASSERT_FALSE(rescue.fired()) << "the sign-in waited for the keychain";
    EXPECT_TRUE(m->busy());
    EXPECT_EQ(m->message(), "Connexion en cours…");
    EXPECT_FALSE(m->isSignedIn());

    held.release();
    ASSERT_TRUE(main.runUntil([&] { return !m->busy(); }, 10s));
    EXPECT_TRUE(m->isSignedIn());
    EXPECT_EQ(m->message(), "✓ Connecté");
    EXPECT_EQ(Keychain::get(&held.store, kService, Keychain::deviceTokenAccount), "dev-tok");
    EXPECT_EQ(Keychain::get(&held.store, kService, Keychain::accountEmailAccount), "lea@exemple.fr");
}

TEST_F(AccountManagerTest, SignInPageLabelAndTestHook) {
    workspace.setHostName(std::string(100, 'h'));
    startAndReadChallenge();
    EXPECT_EQ(queryOf(workspace.opened().back()).at("label"), std::string(80, 'h'));
    workspace.setHostName(std::nullopt);
    startAndReadChallenge();
    EXPECT_EQ(queryOf(workspace.opened().back()).at("label"), "Ordinateur Linux");

    orvanta::testing::ScopedEnv noBrowser("ORVA_NO_BROWSER", "1");
    manager->startSignIn();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_TRUE(printed[0].starts_with("SIGNIN_URL " + site.url("/prefix/app-auth?challenge="))) << printed[0];
    EXPECT_EQ(workspace.opened().size(), 2u);
}

}  // namespace

}  // namespace accountManagerTests
