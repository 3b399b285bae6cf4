#pragma once

#include <cstdint>
#include <string>

#include "app/UI/Settings/SettingsActions.hpp"
#include "app/UI/Settings/SettingsBinding.hpp"
#include "platform/Concurrency/Signal.hpp"

namespace orvanta {

// The "Avancé (expert)" page: further meeting applications for call
// detection, capture and log switches, the model identifiers and the answer
// length.
class AdvancedTab {
public:
    static constexpr std::int64_t minTokens = 50;
    static constexpr std::int64_t maxTokens = 400;
    static constexpr std::int64_t tokenStep = 10;

    AdvancedTab(SettingsStore& store, SettingsActions actions) : store_(store), actions_(std::move(actions)) {}

    SettingsStore& store() const noexcept { return store_; }

    // The field for a new application identifier.
    std::string extra;
    // "Ajouter": the identifier without surrounding spaces and tabs goes at
    // the end of the list and the field empties; a blank field stores nothing.
    void addApplication();
    // "Retirer": every entry equal to `identifier` goes.
    void removeApplication(const std::string& identifier);

    // The stepper: one step up or down within 50…400.
    void stepTokens(int steps);
    std::string tokensTitle() const;

    void editSystemPrompt() const { SettingsActions::run(actions_.editSystemPrompt); }
    void openLog() const { SettingsActions::run(actions_.openLog); }

    platform::Signal<> changed;

private:
    SettingsStore& store_;
    SettingsActions actions_;
};

}  // namespace orvanta
