#include "app/UI/Settings/AccountTab.hpp"

#include <gtest/gtest.h>

#include "app/UI/Settings/SettingsView.hpp"
#include "app/tests/SettingsTestSupport.hpp"
#include "core/Keychain.hpp"

namespace orvanta::accountTabTests {
namespace {

Binding<bool> expertOf(SettingsView& view) {
    return {[&view] { return view.expert(); }, [&view](const bool& on) { view.setExpert(on); }};
}

TEST(AccountTab, FiveTapsOnTheVersionFlipExpertModeAndRememberIt) {
    testing::SettingsFixture f;
    SettingsView view(f.store, f.account(), f.actions(), std::nullopt, f.environment());
    AccountTab tab(f.store, f.account(), f.actions(), expertOf(view), f.environment());
    EXPECT_EQ(tab.versionLine(), "2.4.1");

    for (int i = 0; i < 4; ++i) tab.tapVersion();
    EXPECT_FALSE(view.expert());
    EXPECT_EQ(f.beeps, 0);
    EXPECT_FALSE(f.prefs.boolean(SettingsView::expertKey));

    tab.tapVersion();
    EXPECT_TRUE(view.expert());
    EXPECT_EQ(view.tabs().size(), 9u);
    EXPECT_EQ(view.tab(), "account");
    EXPECT_EQ(tab.versionLine(), "2.4.1  ·  mode expert actif");
    EXPECT_EQ(f.beeps, 1);
    EXPECT_EQ(tab.versionClicks(), 0);
    EXPECT_EQ(f.prefs.boolean(SettingsView::expertKey), true);
    EXPECT_TRUE(SettingsView::expertEnabled(f.environment())) << "the next window opens in expert mode";

    for (int i = 0; i < 5; ++i) tab.tapVersion();
    EXPECT_FALSE(view.expert());
    EXPECT_EQ(f.prefs.boolean(SettingsView::expertKey), false);
    EXPECT_EQ(f.beeps, 2);

    // ORVA_EXPERT forces the window on; the taps still turn it off for this window.
    f.variables["ORVA_EXPERT"] = "1";
    SettingsView forced(f.store, f.account(), f.actions(), std::nullopt, f.environment());
    AccountTab forcedTab(f.store, f.account(), f.actions(), expertOf(forced), f.environment());
    ASSERT_TRUE(forced.expert());
    for (int i = 0; i < 5; ++i) forcedTab.tapVersion();
    EXPECT_FALSE(forced.expert());

    f.version.clear();
    EXPECT_EQ(forcedTab.versionLine(), "");
}

TEST(AccountTab, SignedInRowsAndConsole) {
    testing::SettingsFixture f;
    f.putSecret(Keychain::deviceTokenAccount, "jeton-appareil");
    SettingsView view(f.store, f.account(), f.actions(), std::nullopt, f.environment());
    AccountTab tab(f.store, f.account(), f.actions(), expertOf(view), f.environment());
    ASSERT_TRUE(f.waitFor([&] { return f.account().sessionKnown(); }));
    ASSERT_TRUE(f.account().isSignedIn());
    EXPECT_EQ(tab.accountLabel(), "connecté");

    tab.openConsole();
    EXPECT_EQ(f.workspace.opened(), (std::vector<std::string>{"https://exemple.test/admin"}));

    tab.signOut();
    EXPECT_FALSE(f.account().isSignedIn());
    EXPECT_EQ(f.account().message(), "Déconnecté.");
    // Forgotten in the background: the keychain may wait for its password.
    EXPECT_TRUE(f.waitFor([&] { return !f.secret(Keychain::deviceTokenAccount); }));
}

TEST(AccountTab, DeveloperSectionEngineAndKey) {
    testing::SettingsFixture f;
    SettingsView view(f.store, f.account(), f.actions(), std::nullopt, f.environment());
    AccountTab tab(f.store, f.account(), f.actions(), expertOf(view), f.environment());

    ASSERT_EQ(tab.backendChoices().size(), 1u);
    EXPECT_EQ(tab.backendChoices()[0].label, "Ma clé Anthropic");
    f.store.update([](SettingsData& d) { d.backend = LLMBackendKind::ollama; });
    ASSERT_EQ(tab.backendChoices().size(), 2u);
    EXPECT_EQ(tab.backendChoices()[1].label, "Ollama (mode expert)");

    ASSERT_TRUE(f.waitFor([&] { return tab.key().checked; }));
    EXPECT_EQ(tab.keyPlaceholder(), "Collez votre clé (sk-ant-…)");
    const auto answered = [&] { return !tab.key().saving; };
    tab.key().key = "  sk-ant-api03-abc  ";
    tab.saveKey();
    ASSERT_TRUE(f.waitFor(answered));
    EXPECT_EQ(f.secret(Keychain::anthropicAccount), "sk-ant-api03-abc");
    EXPECT_TRUE(tab.key().keySaved);
    EXPECT_EQ(tab.key().key, "");
    EXPECT_EQ(tab.keyPlaceholder(), "Clé enregistrée ✓ : collez-en une pour la remplacer");

    // A refused write keeps the text and says so.
    f.keychain.forceStatus(platform::KeychainStatus::failed);
    tab.key().key = "sk-ant-api03-new";
    tab.saveKey();
    ASSERT_TRUE(f.waitFor(answered));
    f.keychain.forceStatus(std::nullopt);
    EXPECT_EQ(tab.key().key, "sk-ant-api03-new");
    EXPECT_EQ(tab.key().message, "✗ Le trousseau a refusé l'enregistrement.");
    EXPECT_EQ(f.secret(Keychain::anthropicAccount), "sk-ant-api03-abc");

    // Spaces only delete the stored key.
    tab.key().key = "   ";
    tab.saveKey();
    ASSERT_TRUE(f.waitFor(answered));
    EXPECT_FALSE(f.secret(Keychain::anthropicAccount));
    EXPECT_FALSE(tab.key().keySaved);
    EXPECT_EQ(tab.key().key, "");
    EXPECT_EQ(tab.key().message, "");
}

TEST(AccountTab, TheUpdateCheckSaysWhatItFoundAndOffersOnlyANewerVersionsPage) {
    testing::SettingsFixture f;
    SettingsView view(f.store, f.account(), f.actions(), std::nullopt, f.environment());
    AccountTab tab(f.store, f.account(), f.actions(), expertOf(view), f.environment());
    int changes = 0;
    auto watch = tab.changed.connect([&] { ++changes; });
    EXPECT_FALSE(tab.updateCheck().has_value()) << "nothing said before the user asks";

    tab.checkForUpdates();
    EXPECT_EQ(f.calls, (std::vector<std::string>{"checkForUpdates"}));
    ASSERT_TRUE(tab.updateCheck());
    EXPECT_EQ(tab.updateCheck()->text(), "Recherche d'une nouvelle version…");
    EXPECT_EQ(changes, 1);

    const UpdateCheck newer{UpdateCheck::Outcome::newer, "2.5.0", "https://exemple.test/telecharger", ""};
    f.updateDone(newer);
    EXPECT_EQ(tab.updateCheck(), newer);
    EXPECT_EQ(changes, 2);
    tab.openDownload();
    EXPECT_EQ(f.workspace.opened(), (std::vector<std::string>{"https://exemple.test/telecharger"}));

    tab.checkForUpdates();
    f.updateDone({UpdateCheck::Outcome::failed, "", "", "serveur introuvable."});
    EXPECT_EQ(tab.updateCheck()->text(), "✗ La recherche de mise à jour a échoué : serveur introuvable.");
    tab.openDownload();
    EXPECT_EQ(f.workspace.opened().size(), 1u) << "no page to open after a failed check";

    // An answer that comes back after the page is gone is dropped.
    {
        AccountTab gone(f.store, f.account(), f.actions(), expertOf(view), f.environment());
        gone.checkForUpdates();
    }
    f.updateDone(newer);

    // Without a controller to ask, nothing claims to be checking.
    SettingsActions none;
    AccountTab alone(f.store, f.account(), none, expertOf(view), f.environment());
    alone.checkForUpdates();
    EXPECT_FALSE(alone.updateCheck().has_value());
}

TEST(UpdateCheck, TextsOfEachOutcome) {
    using Outcome = UpdateCheck::Outcome;
    const std::pair<UpdateCheck, std::string> cases[] = {
        {{Outcome::checking, "", "", ""}, "Recherche d'une nouvelle version…"},
        {{Outcome::upToDate, "", "", ""}, "✓ Orva est à jour : aucune version plus récente sur le site."},
        {{Outcome::newer, "2.5.0", "https://s/t", ""},
         "Nouvelle version 2.5.0 disponible : téléchargez-la sur https://s/t, puis installez-la à la place de "
         "celle-ci."},
        {{Outcome::newer, "", "https://s/t", ""},
         "Nouvelle version disponible : téléchargez-la sur https://s/t, puis installez-la à la place de celle-ci."},
        {{Outcome::failed, "", "", "serveur introuvable. Réessayez."},
         "✗ La recherche de mise à jour a échoué : serveur introuvable. Réessayez."},
    };
    for (const auto& [check, text] : cases) EXPECT_EQ(check.text(), text);
    EXPECT_EQ(UpdateCheck::howUpdatesArrive(),
              "Orva ne se met pas à jour tout seul : il vous signale une nouvelle version, que vous téléchargez et "
              "installez depuis le site.");
}

TEST(AccountTab, AFailedSignInOffersToTryAgainOrGiveUp) {
    testing::SettingsFixture f;
    SettingsView view(f.store, f.account(), f.actions(), std::nullopt, f.environment());
    AccountTab tab(f.store, f.account(), f.actions(), expertOf(view), f.environment());
    EXPECT_EQ(tab.signInTitle(), "Se connecter ou créer un compte");
    EXPECT_FALSE(tab.canCancelSignIn());

    f.workspace.setCanOpen(false);
    tab.signIn();
    EXPECT_TRUE(tab.canCancelSignIn());
    ASSERT_TRUE(f.waitFor([&] { return f.account().signInFailed(); }));
    EXPECT_EQ(tab.signInTitle(), "Réessayer");
    EXPECT_TRUE(tab.canCancelSignIn());

    tab.cancelSignIn();
    EXPECT_EQ(f.account().message(), "Connexion annulée.");
    EXPECT_EQ(tab.signInTitle(), "Se connecter ou créer un compte");
    EXPECT_FALSE(tab.canCancelSignIn());

    // A signed-in account has nothing to give up.
    f.putSecret(Keychain::deviceTokenAccount, "jeton");
    testing::SettingsFixture signedIn;
    signedIn.putSecret(Keychain::deviceTokenAccount, "jeton");
    AccountTab other(signedIn.store, signedIn.account(), signedIn.actions(), expertOf(view), signedIn.environment());
    // The saved sign-in is read in the background first.
    ASSERT_TRUE(signedIn.waitFor([&] { return signedIn.account().sessionKnown(); }));
    signedIn.account().startSignIn();
    EXPECT_FALSE(other.canCancelSignIn());
}

}  // namespace
}  // namespace orvanta::accountTabTests
