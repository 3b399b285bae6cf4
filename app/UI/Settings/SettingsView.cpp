/*
 * Keeps the selected tab and the expert flag behind the settings window, and signals only when one
 * of them really changes. The constructor settles both without emitting; after that setExpert and
 * selectTab store the new value first and emit second, so a listener that calls tabs() or tab()
 * already sees the new state.
 */
#include "app/UI/Settings/SettingsView.hpp"

#include "platform/Preferences/Preferences.hpp"

namespace orvanta {

SettingsView::SettingsView(SettingsStore& store, AccountManager& account, SettingsActions actions,
                           std::optional<std::string> initialTab, SettingsEnvironment environment)
    : store_(store), account_(account), actions_(std::move(actions)), environment_(environment.completed()) {
    expert_ = expertEnabled(environment_);
    if (initialTab) {
        tab_ = std::move(*initialTab);
    } else if (auto requested = environment_.env("ORVA_UI_PREFS"); requested && !requested->empty()) {
        tab_ = std::move(*requested);
    } else {
        tab_ = "account";
    }
}

bool SettingsView::expertEnabled(const SettingsEnvironment& environment) {
    platform::Preferences& defaults = environment.defaults ? *environment.defaults : platform::Preferences::standard();
    // A stored false does not switch expert mode off: value_or(false) treats it like a missing
    // preference, so ORVA_EXPERT=1 still turns it on.
    if (defaults.boolean(expertKey).value_or(false)) return true;
    return environment.env("ORVA_EXPERT") == "1";
}

void SettingsView::setExpert(bool on) {
    if (on == expert_) return;
    expert_ = on;
    expertChanged.emit();
}

void SettingsView::selectTab(std::string id) {
    if (id == tab_) return;
    tab_ = std::move(id);
    tabChanged.emit();
}

std::vector<SettingsTabEntry> SettingsView::tabs() const {
    std::vector<SettingsTabEntry> listed;
    for (const auto& entry : allTabs)
        if (!entry.expertOnly || expert_) listed.push_back(entry);
    return listed;
}

}  // namespace orvanta
