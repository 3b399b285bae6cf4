/*
 * Drives the connections tab as a user would: text goes into its fields, a save, removal or test
 * push is asked for, and the outcome is read from the fields, the saved flags, the info line and
 * the keychain. The tab answers keychain work later, so each test first waits for its initial
 * reading and then for each action to end before checking anything. The keychain can be told to
 * refuse, which shows that the tab reports what was really stored. The push test adds a local
 * server that records what it receives.
 */
#include "app/UI/Settings/ConnectionsTab.hpp"

#include <gtest/gtest.h>

#include "app/tests/SettingsTestSupport.hpp"
#include "core/Keychain.hpp"
#include "core/tests/FakeCrmServer.hpp"

namespace orvanta::connectionsTabTests {
namespace {

using Token = ConnectionsTab::Token;
using platform::KeychainStatus;

TEST(ConnectionsTab, SavedFlagsComeFromTheKeychainAndFieldsStartEmpty) {
    testing::SettingsFixture f;
    // Stored before the tab is built, because its saved flags come from the reading it makes at
    // the start.
    f.putSecret(Keychain::pipedriveAccount, "pd-123");
    f.putSecret(Keychain::webhookSecretAccount, "s");  // a secret alone does not count
    ConnectionsTab tab(f.actions(), f.environment());
    ASSERT_TRUE(f.waitFor([&] { return tab.keychainAnswered(); }));
    EXPECT_FALSE(tab.hubspotSaved());
    EXPECT_TRUE(tab.pipedriveSaved());
    EXPECT_FALSE(tab.webhookSaved());
    EXPECT_TRUE(tab.pipedriveToken.empty());
    EXPECT_EQ(tab.tokenPlaceholder(Token::hubspot), "Collez votre jeton HubSpot");
    EXPECT_EQ(tab.tokenPlaceholder(Token::pipedrive), "Connecté ✓ : collez un autre jeton pour le remplacer");
}

TEST(ConnectionsTab, TokenSaveAndRemoval) {
    struct Case {
        const char* name;
        std::string typed;
        // When empty, the keychain works normally; otherwise it answers every call with this
        // status until the force is lifted.
        std::optional<KeychainStatus> store;  // forced keychain answer
        std::optional<std::string> stored;
        std::string field;
        bool saved;
        std::string info;
    };
    const Case cases[] = {
        {"blank clears the field only", "   ", std::nullopt, std::nullopt, "", false, ""},
        {"saved trimmed", "  pat-na1-xyz \n", std::nullopt, "pat-na1-xyz", "", true,
         "✓ Jeton enregistré (il sera vérifié au premier envoi)."},
        {"keychain refuses", "pat-na1-xyz", KeychainStatus::failed, std::nullopt, "pat-na1-xyz", false,
         "✗ Le trousseau a refusé l'enregistrement."},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so a token stored by one cannot make the next look saved.
        testing::SettingsFixture f;
        ConnectionsTab tab(f.actions(), f.environment());
        ASSERT_TRUE(f.waitFor([&] { return tab.keychainAnswered(); }));
        tab.hubspotToken = c.typed;
        // Forced only after the initial reading has been answered, so the refusal meets the save
        // alone. It is lifted again before the test reads the keychain itself.
        f.keychain.forceStatus(c.store);
        tab.saveToken(Token::hubspot);
        ASSERT_TRUE(f.waitFor([&] { return !tab.busy(); }));
        f.keychain.forceStatus(std::nullopt);
        EXPECT_EQ(f.secret(Keychain::hubspotAccount), c.stored) << c.name;
        // A refused token stays in the field so the user can try again, while a stored or blank
        // one is cleared.
        EXPECT_EQ(tab.hubspotToken, c.field) << c.name;
        EXPECT_EQ(tab.hubspotSaved(), c.saved) << c.name;
        EXPECT_EQ(tab.info(), c.info) << c.name;
    }

    testing::SettingsFixture f;
    ConnectionsTab tab(f.actions(), f.environment());
    ASSERT_TRUE(f.waitFor([&] { return tab.keychainAnswered(); }));
    for (const char* token : {"premier", "second"}) {
        tab.pipedriveToken = token;
        tab.saveToken(Token::pipedrive);
        ASSERT_TRUE(f.waitFor([&] { return !tab.busy(); }));
    }
    // Saving over a stored token replaces it.
    EXPECT_EQ(f.secret(Keychain::pipedriveAccount), "second");

    // A deletion the keychain refuses keeps the token shown as stored.
    f.keychain.forceStatus(KeychainStatus::failed);
    tab.removeToken(Token::pipedrive);
    ASSERT_TRUE(f.waitFor([&] { return !tab.busy(); }));
    f.keychain.forceStatus(std::nullopt);
    EXPECT_TRUE(tab.pipedriveSaved());
    EXPECT_EQ(tab.info(), "✗ Le trousseau n'a pas pu effacer la valeur enregistrée.");
    EXPECT_EQ(f.secret(Keychain::pipedriveAccount), "second");

    tab.removeToken(Token::pipedrive);
    ASSERT_TRUE(f.waitFor([&] { return !tab.busy(); }));
    EXPECT_FALSE(tab.pipedriveSaved());
    EXPECT_FALSE(f.secret(Keychain::pipedriveAccount));
    // The text is still the one from the refused attempt above, because a removal that succeeds
    // writes no message of its own.
    EXPECT_EQ(tab.info(), "✗ Le trousseau n'a pas pu effacer la valeur enregistrée.") << "a removal leaves the line";
}

TEST(ConnectionsTab, WebhookSaveValidatesAndKeepsOrDropsTheSecret) {
    testing::SettingsFixture f;
    ConnectionsTab tab(f.actions(), f.environment());
    ASSERT_TRUE(f.waitFor([&] { return tab.keychainAnswered(); }));

    tab.webhookURL = "ftp://exemple.fr/hook";
    tab.webhookSecret = "s1";
    tab.saveWebhook();
    ASSERT_TRUE(f.waitFor([&] { return !tab.busy(); }));
    // The address is checked before anything is stored: the secret is not saved either, and both
    // fields keep their text.
    EXPECT_TRUE(tab.info().starts_with("✗ URL refusée")) << tab.info();
    EXPECT_EQ(tab.webhookURL, "ftp://exemple.fr/hook");
    EXPECT_EQ(tab.webhookSecret, "s1");
    EXPECT_EQ(f.keychain.itemCount(), 0u);

    // Only the address is typed again. The secret "s1" is still in its field from the refused
    // attempt, which is how it gets stored here.
    tab.webhookURL = "  https://hooks.exemple.fr/a \n";
    tab.saveWebhook();
    ASSERT_TRUE(f.waitFor([&] { return !tab.busy(); }));
    EXPECT_EQ(tab.info(), "✓ Adresse enregistrée.");
    EXPECT_TRUE(tab.webhookSaved());
    EXPECT_EQ(f.secret(Keychain::webhookURLAccount), "https://hooks.exemple.fr/a");
    EXPECT_EQ(f.secret(Keychain::webhookSecretAccount), "s1");
    EXPECT_TRUE(tab.webhookURL.empty() && tab.webhookSecret.empty());

    // A new address without a secret keeps the stored secret.
    tab.webhookURL = "https://hooks.exemple.fr/b";
    tab.saveWebhook();
    ASSERT_TRUE(f.waitFor([&] { return !tab.busy(); }));
    EXPECT_EQ(f.secret(Keychain::webhookURLAccount), "https://hooks.exemple.fr/b");
    EXPECT_EQ(f.secret(Keychain::webhookSecretAccount), "s1");

    // Removes the address and its secret together, which leaves the keychain empty.
    tab.removeWebhook();
    ASSERT_TRUE(f.waitFor([&] { return !tab.busy(); }));
    EXPECT_FALSE(tab.webhookSaved());
    EXPECT_EQ(f.keychain.itemCount(), 0u);

    // With no address saved, an empty secret clears a leftover one.
    f.putSecret(Keychain::webhookSecretAccount, "vieux");
    tab.webhookURL = "http://127.0.0.1:9/hook";
    tab.saveWebhook();
    ASSERT_TRUE(f.waitFor([&] { return !tab.busy(); }));
    EXPECT_FALSE(f.secret(Keychain::webhookSecretAccount));

    // A refused write is reported, not shown as saved.
    tab.removeWebhook();
    ASSERT_TRUE(f.waitFor([&] { return !tab.busy(); }));
    f.keychain.forceStatus(KeychainStatus::failed);
    tab.webhookURL = "https://hooks.exemple.fr/c";
    tab.saveWebhook();
    ASSERT_TRUE(f.waitFor([&] { return !tab.busy(); }));
    f.keychain.forceStatus(std::nullopt);
    EXPECT_EQ(tab.info(), "✗ Le trousseau a refusé l'enregistrement.");
    EXPECT_FALSE(tab.webhookSaved());
    EXPECT_EQ(tab.webhookURL, "https://hooks.exemple.fr/c");

    // A refused deletion is reported and the address stays shown as stored.
    tab.saveWebhook();
    ASSERT_TRUE(f.waitFor([&] { return !tab.busy(); }));
    ASSERT_TRUE(tab.webhookSaved());
    f.keychain.forceStatus(KeychainStatus::failed);
    tab.removeWebhook();
    ASSERT_TRUE(f.waitFor([&] { return !tab.busy(); }));
    f.keychain.forceStatus(std::nullopt);
    EXPECT_TRUE(tab.webhookSaved());
    EXPECT_EQ(tab.info(), "✗ Le trousseau n'a pas pu effacer la valeur enregistrée.");
}

TEST(ConnectionsTab, TestPushSendsTheStoredAddressAndSecret) {
    testing::SettingsFixture f;
    testing::FakeCrmServer server;
    // Answers are given in this order, so the first push that reaches the server fails and the
    // second succeeds.
    server.script("POST /hook", {{500, "panne"}, {200, "{}"}});
    ConnectionsTab tab(f.actions(), f.environment());
    ASSERT_TRUE(f.waitFor([&] { return tab.keychainAnswered(); }));

    tab.testWebhook();
    ASSERT_TRUE(f.waitFor([&] { return tab.info() != "Envoi…"; }));
    EXPECT_EQ(tab.info(), "✗ Adresse non configurée");

    // Stored after the tab was built, so the push has to read the keychain when it is sent and not
    // rely on what was read at the start.
    f.putSecret(Keychain::webhookURLAccount, server.url("/hook"));
    f.putSecret(Keychain::webhookSecretAccount, "signe-moi");
    tab.webhookURL = "https://autre.exemple.fr/ignored";  // unsaved text plays no part

    tab.testWebhook();
    // The waiting text is set before testWebhook returns. The loops that wait for it to change
    // depend on this, or they could end on the previous result.
    EXPECT_EQ(tab.info(), "Envoi…");
    ASSERT_TRUE(f.waitFor([&] { return tab.info() != "Envoi…"; }));
    EXPECT_EQ(tab.info(), "✗ Réponse 500 : panne");

    tab.testWebhook();
    ASSERT_TRUE(f.waitFor([&] { return tab.info() != "Envoi…"; }));
    EXPECT_EQ(tab.info(), "✓ Exemple envoyé.");

    const auto requests = server.requests();
    // The very first push had no address, so it must not appear among the requests.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/hook");
    EXPECT_TRUE(requests[1].header("X-Signature").has_value());
    EXPECT_NE(requests[1].body.find("Appel d'exemple"), std::string::npos);
    EXPECT_NE(requests[1].body.find("contact@exemple.fr"), std::string::npos);

    // An address that no longer passes the connector's rule sends nothing.
    f.keychain.remove(testing::settingsKeychainService, Keychain::webhookURLAccount);
    f.putSecret(Keychain::webhookURLAccount, "http://exemple.fr/hook");
    tab.testWebhook();
    ASSERT_TRUE(f.waitFor([&] { return tab.info() != "Envoi…"; }));
    EXPECT_EQ(tab.info(), "✗ Adresse non configurée");
    // The count has not moved, which shows that the refusal came before any request.
    EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace orvanta::connectionsTabTests
