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
    EXPECT_FALSE(f.secret(Keychain::deviceTokenAccount));
    EXPECT_EQ(f.account().message(), "Déconnecté.");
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
    tab.key().key = "  sk-ant-api03-abc  ";
    tab.saveKey();
    EXPECT_EQ(f.secret(Keychain::anthropicAccount), "sk-ant-api03-abc");
    EXPECT_TRUE(tab.key().keySaved);
    EXPECT_EQ(tab.key().key, "");
    EXPECT_EQ(tab.keyPlaceholder(), "Clé enregistrée ✓ : collez-en une pour la remplacer");

    // A refused write keeps the text and says so.
    f.keychain.forceStatus(platform::KeychainStatus::failed);
    tab.key().key = "sk-ant-api03-new";
    tab.saveKey();
    f.keychain.forceStatus(std::nullopt);
    EXPECT_EQ(tab.key().key, "sk-ant-api03-new");
    EXPECT_EQ(tab.key().message, "✗ Le trousseau a refusé l'enregistrement.");
    EXPECT_EQ(f.secret(Keychain::anthropicAccount), "sk-ant-api03-abc");

    // Spaces only delete the stored key.
    tab.key().key = "   ";
    tab.saveKey();
    EXPECT_FALSE(f.secret(Keychain::anthropicAccount));
    EXPECT_FALSE(tab.key().keySaved);
    EXPECT_EQ(tab.key().key, "");
    EXPECT_EQ(tab.key().message, "");
}

}  // namespace
}  // namespace orvanta::accountTabTests
