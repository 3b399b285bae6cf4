#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/UI/Settings/CloudKeyField.hpp"
#include "app/UI/Settings/SettingsActions.hpp"
#include "app/UI/Settings/SettingsBinding.hpp"
#include "app/UI/Settings/SettingsEnvironment.hpp"
#include "platform/Concurrency/Signal.hpp"

namespace orvanta {

class AccountManager;

// The "Compte" page: sign-in state, the version with its hidden expert switch
// (five taps), the update check and, in expert mode, the developer section.
class AccountTab {
public:
    static constexpr std::string_view expertSuffix = "  ·  mode expert actif";

    AccountTab(SettingsStore& store, AccountManager& account, SettingsActions actions, Binding<bool> expert,
               SettingsEnvironment environment = {});

    SettingsStore& store() const noexcept { return store_; }
    AccountManager& account() const noexcept { return account_; }
    bool expert() const { return expert_.get(); }

    // "Compte": the e-mail, or "connecté" without one.
    std::string accountLabel() const;
    std::string version() const;
    // The version, with the expert suffix in expert mode.
    std::string versionLine() const;
    int versionClicks() const noexcept { return versionClicks_; }
    // One tap on the "Version" row; the fifth flips expert mode, stores it
    // under "orva.expert" and beeps.
    void tapVersion();

    void signIn();
    // "Réessayer" once a sign-in failed, else the first invitation.
    std::string signInTitle() const;
    // "Annuler" is offered while a started sign-in waits or after it failed.
    bool canCancelSignIn() const;
    void cancelSignIn();
    void signOut();
    // The desktop's keyring stayed locked after its password dialog was
    // dismissed: nothing asks for it again in this session until
    // "Déverrouiller le trousseau", which lets the next keychain call ask.
    static bool keyringClosed();
    static constexpr std::string_view keyringHelp =
        "Le trousseau de votre session est resté verrouillé : Orva ne redemandera pas son mot de passe avant le "
        "prochain démarrage, et vos clés, votre compte et vos jetons ne peuvent être ni lus ni enregistrés. Pour "
        "l'ouvrir, cliquez sur « Déverrouiller le trousseau » et saisissez le mot de passe de votre session dans la "
        "fenêtre qui s'ouvre. Pour vous en passer, choisissez un serveur LLM local (Ollama) dans Réglages → IA "
        "(expert) : il ne demande aucune clé.";
    void unlockKeyring();
    // "Vérifier maintenant": reports "checking" at once, then what the site said.
    void checkForUpdates();
    // The last check the user asked for on this page, if any.
    const std::optional<UpdateCheck>& updateCheck() const noexcept { return updateCheck_; }
    // The download page of a newer version in the default browser.
    void openDownload() const;
    // The site's administration console in the default browser.
    void openConsole() const;
    std::string consoleURL() const;

    // Developer section: "Ma clé Anthropic", and "Ollama (mode expert)" only
    // while Ollama is the stored engine.
    std::vector<PickerChoice<LLMBackendKind>> backendChoices() const;
    CloudKeyField& key() noexcept { return key_; }
    std::string keyPlaceholder() const;
    void saveKey();

    platform::Signal<> changed;

private:
    SettingsStore& store_;
    AccountManager& account_;
    SettingsActions actions_;
    Binding<bool> expert_;
    SettingsEnvironment environment_;
    int versionClicks_ = 0;
    CloudKeyField key_;
    std::optional<UpdateCheck> updateCheck_;
    PageLifetime lifetime_;
};

}  // namespace orvanta
