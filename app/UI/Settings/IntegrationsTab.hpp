#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/UI/Settings/SettingsActions.hpp"
#include "app/UI/Settings/SettingsBinding.hpp"
#include "app/UI/Settings/SettingsEnvironment.hpp"
#include "platform/Concurrency/Signal.hpp"

namespace orvanta {

// The "Agenda" page: the pre-meeting brief switches, the desktop calendar, a
// secret iCal feed address kept in the keychain, and the mail client.
class IntegrationsTab {
public:
    IntegrationsTab(SettingsStore& store, SettingsActions actions, SettingsEnvironment environment = {});

    SettingsStore& store() const noexcept { return store_; }

    std::string feed;
    // The keychain has said whether it holds a feed (it is read in the background).
    bool keychainAnswered() const noexcept { return keychainAnswered_; }
    // Read from the keychain in the background; false until it answers.
    bool feedSaved() const noexcept { return feedSaved_.value_or(false); }
    const std::string& feedMessage() const noexcept { return feedMessage_; }
    // A keychain call made by the page has not been answered yet.
    bool busy() const noexcept { return pending_ > 0; }
    const std::string& status() const noexcept { return status_; }

    // Each time the page comes on screen.
    void appear();
    // A status beginning with "✓".
    bool connected() const;
    std::string statusText() const;
    std::string statusButton() const { return connected() ? "Actualiser" : "Autoriser l'accès"; }
    // "Autoriser l'accès" / "Actualiser": asks the controller, reads the status
    // again one second later.
    void connectCalendar();

    std::string feedPlaceholder() const;
    // "Enregistrer et tester": the controller checks, downloads and stores
    // the address, then answers with the result line.
    void saveFeed();
    // "Retirer": deletes the stored address; a deletion the keychain refuses
    // is reported and the address stays shown as stored.
    void removeFeed();

    static std::vector<PickerChoice<MailClient>> mailChoices();

    platform::Signal<> changed;

private:
    SettingsStore& store_;
    SettingsActions actions_;
    SettingsEnvironment environment_;
    std::string status_;
    std::optional<bool> feedSaved_;  // nothing until the keychain has answered or the page has written
    bool keychainAnswered_ = false;
    int pending_ = 0;
    std::string feedMessage_;
    PageLifetime lifetime_;
};

// The "Dictée" page's own state: the confirmation of the history deletion.
class DictationTab {
public:
    DictationTab(SettingsStore& store, SettingsActions actions, SettingsEnvironment environment = {});

    SettingsStore& store() const noexcept { return store_; }

    static std::vector<PickerChoice<DictationTrigger>> triggerChoices();
    static std::vector<PickerChoice<DictationMode>> modeChoices();

    // Checked each time the page is drawn.
    bool accessibilityTrusted() const { return environment_.accessibilityTrusted(); }
    std::string permissionText() const;

    bool confirmClear() const noexcept { return confirmClear_; }
    // "Effacer l'historique des dictées…" only asks.
    void askClear();
    // "Effacer" in the dialog.
    void confirmClearHistory();
    void dismissClear();

    void requestAccessibility() const { SettingsActions::run(actions_.requestAccessibility); }
    void testPaste() const { SettingsActions::run(actions_.testPaste); }
    void diagnose() const { SettingsActions::run(actions_.diagnose); }

    platform::Signal<> changed;

private:
    SettingsStore& store_;
    SettingsActions actions_;
    SettingsEnvironment environment_;
    bool confirmClear_ = false;
};

}  // namespace orvanta
