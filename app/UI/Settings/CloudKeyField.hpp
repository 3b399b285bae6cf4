#pragma once

#include <string>

#include "app/UI/Settings/SettingsEnvironment.hpp"

namespace orvanta {

// The cloud API key field of the "IA (expert)" page and of the account page's
// developer section: typed text, whether a key is stored, and the line that
// reports a write the keychain refused. The key itself is never shown again.
struct CloudKeyField {
    std::string key;
    bool keySaved = false;
    std::string message;

    // `keySaved` from the keychain as of now.
    static CloudKeyField load(const SettingsEnvironment& environment);
    // "Enregistrer": stores the trimmed key (a blank one deletes the stored
    // key), then empties the field. A refused write keeps the text and says so.
    // Returns whether the keychain took it.
    bool save(const SettingsEnvironment& environment);
    // "Coller": the clipboard's text, trimmed, goes into the field.
    void paste(const SettingsEnvironment& environment);
};

}  // namespace orvanta
