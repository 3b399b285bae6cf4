/*
 * Holds the state behind two settings pages, one for the calendar, its iCal feed and the mail
 * client, the other for dictation. Saving a feed passes through the controller's action, then a
 * background look at the keychain, then a function that updates the members; removal goes to the
 * keychain directly. Each step that alters the state emits changed so that the page can redraw.
 * The dictation part keeps just the flag of a two-step deletion.
 */
#include "app/UI/Settings/IntegrationsTab.hpp"

#include <chrono>

#include "core/Keychain.hpp"
#include "core/PlatformWords.hpp"

namespace orvanta {

IntegrationsTab::IntegrationsTab(SettingsStore& store, SettingsActions actions, SettingsEnvironment environment)
    : store_(store), actions_(std::move(actions)), environment_(environment.completed()) {
    readSavedLater(environment_, lifetime_, {Keychain::calendarICSAccount}, [this](std::vector<bool> held) {
        // One account was asked for, so the answer has one entry. If a save or a removal has
        // already set feedSaved_, this first read is older and must not replace it.
        if (!feedSaved_) feedSaved_ = held.front();
        keychainAnswered_ = true;
        changed.emit();
    });
}

void IntegrationsTab::appear() {
    status_ = SettingsActions::ask(actions_.calendarStatus);
    changed.emit();
}

// The status text itself carries the state, so the controller's wording has to keep its leading
// "✓" for the page to count as connected. An empty status counts as not connected.
bool IntegrationsTab::connected() const { return status_.starts_with("✓"); }

std::string IntegrationsTab::statusText() const {
    return status_.empty() ? std::string(PlatformWords::calendar) + " non connecté" : status_;
}

void IntegrationsTab::connectCalendar() {
    SettingsActions::run(actions_.connectCalendar);
    lifetime_.later(environment_.main(), std::chrono::seconds(1), [this] {
        status_ = SettingsActions::ask(actions_.calendarStatus);
        changed.emit();
    });
}

std::string IntegrationsTab::feedPlaceholder() const {
    // feedSaved_ has three states: no value while the keychain is being read, then true or false,
    // each with its own text.
    if (!feedSaved_) return std::string(keychainReading);
    return *feedSaved_ ? "Adresse enregistrée ✓ : collez-en une autre pour la remplacer"
                      : "Adresse secrète au format iCal (https://… ou webcal://…)";
}

void IntegrationsTab::saveFeed() {
    // The answer comes later, maybe after the page is gone, and applies to
    // what the page holds by then.
    feedMessage_ = std::string(keychainSaving);
    changed.emit();
    actions_.feed(feed, [this, guard = lifetime_.guard(), sent = feed](const std::string& line) {
        if (!guard.lock()) return;
        feedMessage_ = line;
        changed.emit();
        // Whether the address is now kept is read off the main thread: the
        // keychain may wait.
        ++pending_;
        lifetime_.onKeychain(environment_, [this, environment = environment_, sent] {
            // The controller answers with a line of text and not a success value, so the keychain
            // itself is asked whether an address is stored.
            const bool held = environment.secret(Keychain::calendarICSAccount).has_value();
            return std::function<void()>([this, held, sent] {
                --pending_;
                feedSaved_ = held;
                // Clears the field only if it still holds what was sent. If A was sent and B typed
                // in the meantime, B stays; if nothing is stored, the text stays so that it can be
                // corrected.
                if (held && feed == sent) feed.clear();
                changed.emit();
            });
        });
    });
}

void IntegrationsTab::removeFeed() {
    feedMessage_ = std::string(keychainRemoving);
    // A count and not a flag, because a save and a removal may overlap: two calls bring it to 2,
    // and busy() turns false only when both have answered. Each increase needs its decrease in the
    // function handed back.
    ++pending_;
    changed.emit();
    lifetime_.onKeychain(environment_, [this, environment = environment_] {
        const bool gone = environment.removeSecret(Keychain::calendarICSAccount);
        return std::function<void()>([this, gone] {
            --pending_;
            if (gone) {
                feedSaved_ = false;
                feedMessage_ = "Adresse retirée.";
            } else {
                feedMessage_ = std::string(keychainKeptIt);
            }
            changed.emit();
        });
    });
}

std::vector<PickerChoice<MailClient>> IntegrationsTab::mailChoices() {
    std::vector<PickerChoice<MailClient>> choices;
    // Built from the enum's cases, so a new client appears in the list without a change here,
    // provided label() knows it.
    for (MailClient client : allCases<MailClient>()) choices.push_back({client, label(client)});
    return choices;
}

DictationTab::DictationTab(SettingsStore& store, SettingsActions actions, SettingsEnvironment environment)
    : store_(store), actions_(std::move(actions)), environment_(environment.completed()) {}

std::vector<PickerChoice<DictationTrigger>> DictationTab::triggerChoices() {
    std::vector<PickerChoice<DictationTrigger>> choices;
    for (DictationTrigger trigger : allCases<DictationTrigger>()) choices.push_back({trigger, label(trigger)});
    return choices;
}

std::vector<PickerChoice<DictationMode>> DictationTab::modeChoices() {
    std::vector<PickerChoice<DictationMode>> choices;
    for (DictationMode mode : allCases<DictationMode>())
        choices.push_back({mode, std::string(label(mode)) + " : " + std::string(hint(mode))});
    return choices;
}

std::string DictationTab::permissionText() const {
    return accessibilityTrusted() ? "Collage automatique : autorisé ✓"
                                  : "Collage automatique : non autorisé (le texte est copié, vous collez avec " +
                                        PlatformWords::pasteKeys() + ")";
}

void DictationTab::askClear() {
    confirmClear_ = true;
    changed.emit();
}

void DictationTab::confirmClearHistory() {
    if (!confirmClear_) return;
    // Lowered before the action runs, so a second confirmation finds the flag down and the history
    // is cleared once per question.
    confirmClear_ = false;
    SettingsActions::run(actions_.clearDictations);
    changed.emit();
}

void DictationTab::dismissClear() {
    confirmClear_ = false;
    changed.emit();
}

}  // namespace orvanta
