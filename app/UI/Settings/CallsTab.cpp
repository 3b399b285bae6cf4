/*
 * Holds the logic of the call settings without any widget code: choice lists, the two erasures and
 * the context folder. An erasure takes two steps: the ask raises a flag, and the confirm runs the
 * matching action only while that flag is up. Each step that changes a flag emits changed so that
 * a view can follow. The folder functions stand outside the class and work on the store they are
 * given.
 */
#include "app/UI/Settings/CallsTab.hpp"

#include "core/Translation.hpp"

namespace orvanta {

CallsTab::CallsTab(SettingsStore& store, SettingsActions actions, SettingsEnvironment environment)
    : store_(store), actions_(std::move(actions)), environment_(environment.completed()) {}

const std::vector<std::pair<std::string, std::string>>& CallsTab::languageToggles() {
    static const std::vector<std::pair<std::string, std::string>> toggles{
        {"fr", "Langues parlées : français"},
        {"en", "Langues parlées : anglais"},
        {"es", "Langues parlées : espagnol"},
        {"de", "Langues parlées : allemand"},
    };
    return toggles;
}

std::vector<PickerChoice<std::string>> CallsTab::translationChoices(std::string_view none) {
    std::vector<PickerChoice<std::string>> choices{{"", std::string(none)}};
    for (const auto& language : Translator::supported)
        choices.push_back({std::string(language.code), "en " + std::string(language.name)});
    return choices;
}

const std::vector<PickerChoice<std::int64_t>>& CallsTab::retentionChoices() {
    // Zero means no limit, which is why it comes after the longest period and not first.
    static const std::vector<PickerChoice<std::int64_t>> choices{
        {30, "30 jours"}, {90, "90 jours"}, {365, "1 an"}, {0, "Sans limite"}};
    return choices;
}

void CallsTab::askClearHistory() {
    confirmClear_ = true;
    changed.emit();
}

void CallsTab::askEraseEverything() {
    confirmErase_ = true;
    changed.emit();
}

void CallsTab::confirmClearHistory() {
    if (!confirmClear_) return;
    // Lowered before the action runs, so a repeated confirmation, even one made from inside the
    // action, returns at once.
    confirmClear_ = false;
    SettingsActions::run(actions_.clearHistory);
    changed.emit();
}

void CallsTab::confirmEraseEverything() {
    if (!confirmErase_) return;
    confirmErase_ = false;
    SettingsActions::run(actions_.eraseEverything);
    changed.emit();
}

void CallsTab::dismissConfirmations() {
    confirmClear_ = false;
    confirmErase_ = false;
    changed.emit();
}

void chooseContextFolder(SettingsStore& store, const SettingsEnvironment& environment) {
    // An environment without a folder chooser is treated like a cancelled panel.
    auto folder = environment.chooseFolder ? environment.chooseFolder() : std::nullopt;
    if (!folder || folder->empty()) return;
    store.update([&](SettingsData& d) { d.contextFolder = *folder; });
}

void removeContextFolder(SettingsStore& store) {
    store.update([](SettingsData& d) { d.contextFolder.clear(); });
}

std::string folderLabel(const std::string& folder) { return folder.empty() ? "Aucun dossier choisi" : folder; }

}  // namespace orvanta
