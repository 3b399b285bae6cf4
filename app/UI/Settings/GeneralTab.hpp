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

// The "IA (expert)" page: the language-model engine, the cloud key and its
// test, the answer quality, the spending cap, and the context documents.
class GeneralTab {
public:
    GeneralTab(SettingsStore& store, SettingsActions actions, SettingsEnvironment environment = {});

    SettingsStore& store() const noexcept { return store_; }

    static const std::vector<PickerChoice<LLMBackendKind>>& backendChoices();
    static const std::vector<PickerChoice<bool>>& qualityChoices();
    std::string ollamaHint() const;

    CloudKeyField& key() noexcept { return key_; }
    const CloudKeyField& key() const noexcept { return key_; }
    std::string keyPlaceholder() const;
    void pasteKey();
    void saveKey();

    const std::string& testResult() const noexcept { return testResult_; }
    // "Tester la connexion": one short streamed request with the stored key.
    // Each press starts its own test; the last to finish writes the line.
    void testKey();

    std::string costSummary() const { return SettingsActions::ask(actions_.costSummary); }
    // A decimal amount in either notation ("2,5" or "2.5"); nothing when the
    // text is not a finite number.
    static std::optional<double> parseAmount(std::string_view text);

    const std::string& info() const noexcept { return info_; }
    void chooseFolder();
    void removeFolder();
    // "Vérifier le dossier": how many documents the folder holds that can be read.
    void checkFolder();

    platform::Signal<> changed;

private:
    SettingsStore& store_;
    SettingsActions actions_;
    SettingsEnvironment environment_;
    CloudKeyField key_;
    std::string testResult_;
    std::string info_;
    PageLifetime lifetime_;
};

}  // namespace orvanta
