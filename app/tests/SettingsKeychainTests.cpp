// The settings pages show what the keychain holds without asking it on the
// main thread: a locked or new keyring makes every call wait for the
// desktop's password dialog.
#include <gtest/gtest.h>

#include "app/UI/Settings/AccountTab.hpp"
#include "app/UI/Settings/ConnectionsTab.hpp"
#include "app/UI/Settings/GeneralTab.hpp"
#include "app/UI/Settings/IntegrationsTab.hpp"
#include "app/UI/Settings/SettingsView.hpp"
#include "app/tests/HeldKeychain.hpp"
#include "app/tests/SettingsTestSupport.hpp"
#include "core/Keychain.hpp"

namespace orvanta::settingsKeychainTests {
namespace {

using Token = ConnectionsTab::Token;

TEST(SettingsKeychain, PagesOpenWhileTheKeychainWaitsAndSayTheyAreReadingIt) {
    testing::SettingsFixture f;
    testing::HeldKeychain held;
    testing::KeychainRescue rescue(held);
    for (auto account : {Keychain::anthropicAccount, Keychain::hubspotAccount, Keychain::calendarICSAccount})
        held.store.add(testing::settingsKeychainService, account, "gardé");
    auto environment = f.environment();
    environment.keychain = &held;

    GeneralTab general(f.store, f.actions(), environment);
    ConnectionsTab connections(f.actions(), environment);
    IntegrationsTab integrations(f.store, f.actions(), environment);
    SettingsView view(f.store, f.account(), f.actions(), std::nullopt, environment);
    AccountTab account(f.store, f.account(), f.actions(),
                       {[&view] { return view.expert(); }, [&view](const bool& on) { view.setExpert(on); }},
                       environment);
    ASSERT_FALSE(rescue.fired()) << "a page waited for the keychain";
    held.waitForCaller();
    EXPECT_NE(held.lastCaller(), std::this_thread::get_id());

    const std::string reading = "Lecture du trousseau…";
    EXPECT_EQ(general.keyPlaceholder(), reading);
    EXPECT_EQ(account.keyPlaceholder(), reading);
    EXPECT_EQ(connections.tokenPlaceholder(Token::hubspot), reading);
    EXPECT_EQ(connections.webhookPlaceholder(), reading);
    EXPECT_EQ(integrations.feedPlaceholder(), reading);
    EXPECT_FALSE(connections.hubspotSaved());
    EXPECT_FALSE(integrations.feedSaved());

    held.release();
    ASSERT_TRUE(f.waitFor([&] {
        return general.key().checked && account.key().checked && connections.keychainAnswered() &&
               integrations.keychainAnswered();
    }));
    EXPECT_TRUE(general.key().keySaved);
    EXPECT_EQ(general.keyPlaceholder(), "Clé enregistrée ✓ — saisissez-en une pour la remplacer");
    EXPECT_TRUE(account.key().keySaved);
    EXPECT_TRUE(connections.hubspotSaved());
    EXPECT_FALSE(connections.pipedriveSaved());
    EXPECT_EQ(connections.tokenPlaceholder(Token::pipedrive), "Collez votre jeton API Pipedrive");
    EXPECT_TRUE(integrations.feedSaved());
}

// Saving a key or a token while the keyring waits for its password: the page
// says it is saving, the interface goes on, and the result shows once the
// keychain has answered.
TEST(SettingsKeychain, SavesDoNotWaitForTheKeychainAndSayTheyAreSaving) {
    testing::SettingsFixture f;
    testing::HeldKeychain held;
    testing::KeychainRescue rescue(held);
    auto environment = f.environment();
    environment.keychain = &held;
    GeneralTab general(f.store, f.actions(), environment);
    ConnectionsTab connections(f.actions(), environment);
    held.waitForCaller();

    general.key().key = " sk-ant-api03-nouvelle ";
    general.saveKey();
    connections.hubspotToken = "pat-na1-abc";
    connections.saveToken(Token::hubspot);
    ASSERT_FALSE(rescue.fired()) << "a save waited for the keychain";
    bool handled = false;
    f.main.post([&] { handled = true; });
    f.main.runPending();
    EXPECT_TRUE(handled) << "the interface thread goes on meanwhile";
    EXPECT_EQ(general.key().message, "Enregistrement…");
    EXPECT_TRUE(general.key().saving);
    EXPECT_EQ(general.key().key, " sk-ant-api03-nouvelle ") << "the text stays until the keychain has it";
    EXPECT_EQ(connections.info(), "Enregistrement…");
    EXPECT_TRUE(connections.busy());

    held.release();
    ASSERT_TRUE(f.waitFor([&] { return !general.key().saving && !connections.busy(); }));
    EXPECT_EQ(general.key().message, "");
    EXPECT_TRUE(general.key().keySaved);
    EXPECT_EQ(general.key().key, "");
    EXPECT_EQ(connections.info(), "✓ Jeton enregistré (il sera vérifié au premier envoi).");
    EXPECT_TRUE(connections.hubspotSaved());
    EXPECT_EQ(Keychain::get(&held.store, testing::settingsKeychainService, Keychain::anthropicAccount),
              "sk-ant-api03-nouvelle");
    EXPECT_EQ(Keychain::get(&held.store, testing::settingsKeychainService, Keychain::hubspotAccount), "pat-na1-abc");
}

// An answer read before the page wrote is older than what the page knows.
TEST(SettingsKeychain, AnAnswerOlderThanTheLastWriteIsDropped) {
    testing::SettingsFixture f;
    f.putSecret(Keychain::pipedriveAccount, "pd-123");
    f.putSecret(Keychain::calendarICSAccount, "https://agenda.exemple.fr/secret.ics");

    GeneralTab general(f.store, f.actions(), f.environment());
    ConnectionsTab connections(f.actions(), f.environment());
    IntegrationsTab integrations(f.store, f.actions(), f.environment());
    // The three readings have answered, their results wait in the queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (f.main.pendingCount() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(f.main.pendingCount(), 3u);

    general.key().key = "sk-ant-api03-nouvelle";
    general.saveKey();
    connections.removeToken(Token::pipedrive);
    integrations.removeFeed();
    ASSERT_TRUE(f.waitFor([&] { return !general.key().saving && !connections.busy() && !integrations.busy(); }));

    EXPECT_TRUE(general.key().keySaved);
    EXPECT_FALSE(connections.pipedriveSaved());
    EXPECT_FALSE(integrations.feedSaved());
    EXPECT_TRUE(connections.keychainAnswered());
}

}  // namespace
}  // namespace orvanta::settingsKeychainTests
