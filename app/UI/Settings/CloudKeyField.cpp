/*
 * Reads, saves and pastes the cloud API key while keeping slow keychain work off the main thread.
 * Background steps use captured copies and return a closure that updates the fields, and checked
 * settles which answer counts when a read and a save overlap.
 */
#include "app/UI/Settings/CloudKeyField.hpp"

#include "core/Keychain.hpp"

namespace orvanta {

void CloudKeyField::readLater(const SettingsEnvironment& environment, const PageLifetime& lifetime,
                              std::function<void()> done) {
    readSavedLater(environment, lifetime, {Keychain::anthropicAccount}, [this, done](std::vector<bool> held) {
        // A save that succeeded first has already set checked, so this older answer is dropped and
        // done is not called.
        if (checked) return;
        keySaved = held.front();
        checked = true;
        if (done) done();
    });
}

void CloudKeyField::save(const SettingsEnvironment& environment, const PageLifetime& lifetime,
                         std::function<void()> done) {
    if (saving) return;
    // The raw text is kept beside the trimmed value, so that a field still holding a key with a
    // trailing space is recognised as unchanged and emptied.
    const std::string typed = key;
    const std::string value = trimmedText(typed);
    saving = true;
    message = std::string(keychainSaving);
    lifetime.onKeychain(environment, [this, environment, typed, value, done = std::move(done)] {
        const bool stored = environment.storeSecret(value, Keychain::anthropicAccount);
        return std::function<void()>([this, stored, typed, value, done] {
            saving = false;
            if (!stored) {
                message = std::string(keychainRefused);
            } else {
                keySaved = !value.empty();
                checked = true;
                // Text typed while the keychain answered stays.
                if (key == typed) key.clear();
                message.clear();
            }
            if (done) done();
        });
    });
}

void CloudKeyField::paste(const SettingsEnvironment& environment) {
    auto text = environment.clipboardText ? environment.clipboardText() : std::nullopt;
    if (!text) return;
    key = trimmedText(*text);
}

}  // namespace orvanta
