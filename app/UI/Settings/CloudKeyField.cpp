#include "app/UI/Settings/CloudKeyField.hpp"

#include "core/Keychain.hpp"

namespace orvanta {

CloudKeyField CloudKeyField::load(const SettingsEnvironment& environment) {
    CloudKeyField field;
    field.keySaved = environment.secret(Keychain::anthropicAccount).has_value();
    return field;
}

bool CloudKeyField::save(const SettingsEnvironment& environment) {
    const std::string value = trimmedText(key);
    if (!environment.storeSecret(value, Keychain::anthropicAccount)) {
        message = std::string(keychainRefused);
        return false;
    }
    keySaved = !value.empty();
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
