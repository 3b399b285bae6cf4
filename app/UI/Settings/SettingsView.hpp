#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/UI/Settings/SettingsActions.hpp"
#include "app/UI/Settings/SettingsEnvironment.hpp"
#include "platform/Concurrency/Signal.hpp"

namespace orvanta {

class AccountManager;
class SettingsStore;

// One entry of the settings window's tab bar.
struct SettingsTabEntry {
    std::string_view id;
    std::string_view label;
    std::string_view symbol;
    bool expertOnly = false;
};

// The settings window's own state: which tab is selected and whether expert
// mode lists the three expert tabs. It holds no settings logic; the pages get
// the store, the account manager and a copy of the actions from it.
class SettingsView {
public:
    static constexpr std::string_view expertKey = "orva.expert";

    // Every tab in display order; the last three only in expert mode.
    static constexpr std::array<SettingsTabEntry, 9> allTabs{{
        {"account", "Compte", "person.crop.circle", false},
        {"calls", "Appels", "phone", false},
        {"dictation", "Dictée", "mic.badge.plus", false},
        {"agenda", "Agenda", "calendar", false},
        {"crm", "CRM", "link", false},
        {"display", "Affichage", "rectangle.on.rectangle", false},
        {"ia", "IA (expert)", "sparkles", true},
        {"audio", "Audio (expert)", "waveform", true},
        {"advanced", "Avancé (expert)", "slider.horizontal.3", true},
    }};

    // `tab` starts at `initialTab` when given (unchecked), else at a non-empty
    // ORVA_UI_PREFS, else at "account"; `expert` at expertEnabled().
    SettingsView(SettingsStore& store, AccountManager& account, SettingsActions actions,
                 std::optional<std::string> initialTab = std::nullopt, SettingsEnvironment environment = {});
    SettingsView(const SettingsView&) = delete;
    SettingsView& operator=(const SettingsView&) = delete;

    // True when the preference "orva.expert" is true, else when ORVA_EXPERT is
    // exactly "1". Read afresh on every call.
    static bool expertEnabled(const SettingsEnvironment& environment);

    SettingsStore& store() const noexcept { return store_; }
    AccountManager& account() const noexcept { return account_; }
    const SettingsActions& actions() const noexcept { return actions_; }
    const SettingsEnvironment& environment() const noexcept { return environment_; }

    bool expert() const noexcept { return expert_; }
    // The account page's binding: lists or removes the expert tabs at once.
    void setExpert(bool on);
    const std::string& tab() const noexcept { return tab_; }
    void selectTab(std::string id);

    // The tabs listed now, in display order.
    std::vector<SettingsTabEntry> tabs() const;

    platform::Signal<> expertChanged;
    platform::Signal<> tabChanged;

private:
    SettingsStore& store_;
    AccountManager& account_;
    SettingsActions actions_;
    SettingsEnvironment environment_;
    bool expert_ = false;
    std::string tab_;
};

}  // namespace orvanta
