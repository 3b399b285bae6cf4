/*
 * Presents the presence of one code in the stored language list as an on/off value. Both closures
 * read the store afresh at each call and share no state, but they hold it by reference, so it must
 * outlive the binding.
 */
#include "app/UI/Settings/SettingsBinding.hpp"

#include <algorithm>

namespace orvanta {

std::optional<std::vector<std::string>> withSpokenLanguage(std::vector<std::string> languages,
                                                           const std::string& code, bool on) {
    if (on) {
        if (std::find(languages.begin(), languages.end(), code) == languages.end()) languages.push_back(code);
    } else {
        std::erase(languages, code);
    }
    if (languages.empty()) return std::nullopt;
    return languages;
}

Binding<bool> spokenLanguageBinding(SettingsStore& store, std::string code) {
    return {[&store, code] {
                const auto& list = store.data().languages;
                return std::find(list.begin(), list.end(), code) != list.end();
            },
            [&store, code](const bool& on) {
                auto next = withSpokenLanguage(store.data().languages, code, on);
                // Switching off "fr" in a list that holds "fr" alone ends here, with no store
                // update.
                if (!next) return;
                store.update([&](SettingsData& d) { d.languages = std::move(*next); });
            }};
}

}  // namespace orvanta
