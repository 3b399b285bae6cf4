#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/Settings/SettingsStore.hpp"

namespace orvanta {

// A two-way binding into the settings: reading takes the store's current
// record, writing replaces the whole record at once (the store saves it and
// notifies its observers). Pages hold no copy of the settings.
template <class T>
struct Binding {
    std::function<T()> get;
    std::function<void(const T&)> set;
};

template <class T>
Binding<T> bindSetting(SettingsStore& store, T SettingsData::*field) {
    return {[&store, field] { return store.data().*field; },
            [&store, field](const T& value) { store.update([&](SettingsData& d) { d.*field = value; }); }};
}

// One choice of a settings picker: the value it stores and its label.
template <class T>
struct PickerChoice {
    T value;
    std::string label;
    bool operator==(const PickerChoice&) const = default;
};

// Whether a language code is among the spoken languages, as a toggle: on adds
// it at the end, off removes every occurrence; a change that would leave no
// language at all is not written, so the last one stays on. Codes without a
// toggle are left alone.
Binding<bool> spokenLanguageBinding(SettingsStore& store, std::string code);

// The list after switching `code` on or off; nothing when it would be empty.
std::optional<std::vector<std::string>> withSpokenLanguage(std::vector<std::string> languages,
                                                           const std::string& code, bool on);

}  // namespace orvanta
