#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/UI/Settings/SettingsActions.hpp"
#include "app/UI/Settings/SettingsBinding.hpp"
#include "app/UI/Settings/SettingsEnvironment.hpp"
#include "platform/Concurrency/Signal.hpp"

namespace orvanta {

// The context-folder row shared by the "Appels" and "IA (expert)" pages.
// The folder line: the path, or "Aucun dossier choisi".
std::string folderLabel(const std::string& folder);
// "Choisir…": a confirmed folder is stored; a cancelled panel changes nothing.
void chooseContextFolder(SettingsStore& store, const SettingsEnvironment& environment);
// "Retirer".
void removeContextFolder(SettingsStore& store);

// The "Appels" page: profile, listening, spoken languages and translation,
// what is kept after a call, erasures, and the user's own material.
class CallsTab {
public:
    CallsTab(SettingsStore& store, SettingsActions actions, SettingsEnvironment environment = {});

    SettingsStore& store() const noexcept { return store_; }

    // The spoken-language toggles of the page, in order: code and label.
    static const std::vector<std::pair<std::string, std::string>>& languageToggles();
    Binding<bool> langBinding(const std::string& code) const { return spokenLanguageBinding(store_, code); }
    // Ticked languages the speech model cannot hear; empty when none.
    std::string languageNotice() const { return unheardLanguagesNotice(store_.data(), environment_); }

    // "Non" (empty code) then "en <name>" for every offered language.
    static std::vector<PickerChoice<std::string>> translationChoices(std::string_view none);
    static const std::vector<PickerChoice<std::int64_t>>& retentionChoices();

    // Erasures: the button only asks; the dialog's button acts.
    bool confirmClear() const noexcept { return confirmClear_; }
    bool confirmErase() const noexcept { return confirmErase_; }
    void askClearHistory();
    void askEraseEverything();
    void confirmClearHistory();
    void confirmEraseEverything();
    // The dialog closed without its destructive button.
    void dismissConfirmations();

    void chooseFolder() { chooseContextFolder(store_, environment_); }
    void removeFolder() { removeContextFolder(store_); }

    platform::Signal<> changed;

private:
    SettingsStore& store_;
    SettingsActions actions_;
    SettingsEnvironment environment_;
    bool confirmClear_ = false;
    bool confirmErase_ = false;
};

}  // namespace orvanta
