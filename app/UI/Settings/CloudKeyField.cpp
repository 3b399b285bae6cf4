#include "app/UI/Settings/CloudKeyField.hpp"

#include "core/Keychain.hpp"

namespace orvanta {

void CloudKeyField::readLater(const SettingsEnvironment& environment, const PageLifetime& lifetime,
                              std::function<void()> done) {
    readSavedLater(environment, lifetime, {Keychain::anthropicAccount}, [this, done](std::vector<bool> held) {
        if (checked) return;
        keySaved = held.front();
        checked = true;
        if (done) done();
    });
}

bool CloudKeyField::save(const SettingsEnvironment& environment) {
    const std::string value = trimmedText(key);
    if (!environment.storeSecret(value, Keychain::anthropicAccount)) {
        message = std::string(keychainRefused);
        return false;
    }
    keySaved = !value.empty();
    checked = true;
    key.clear();
    message.clear();
    return true;
}

void CloudKeyField::paste(const SettingsEnvironment& environment) {
    auto text = environment.clipboardText ? environment.clipboardText() : std::nullopt;
    if (!text) return;
    key = trimmedText(*text);
}

}  // namespace orvanta
