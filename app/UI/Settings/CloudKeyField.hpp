#pragma once

#include <functional>
#include <string>

#include "app/UI/Settings/SettingsEnvironment.hpp"

namespace orvanta {

// The cloud API key field of the "IA (expert)" page and of the account page's
// developer section: typed text, whether a key is stored, and the line that
// reports a write the keychain refused. The key itself is never shown again.
struct CloudKeyField {
    std::string key;
    bool keySaved = false;
    // The keychain has answered (or a save has been made since); until then
    // `keySaved` is false and the placeholder says the keychain is being read.
    bool checked = false;
    std::string message;

    // Reads `keySaved` from the keychain in the background, then calls `done`
    // on the main thread while `lifetime` holds; a save made meanwhile wins.
    void readLater(const SettingsEnvironment& environment, const PageLifetime& lifetime, std::function<void()> done);
    // A save sent to the keychain, its answer awaited.
    bool saving = false;

    // "Enregistrer": stores the trimmed key (a blank one deletes the stored
    // key) on the keychain's thread, saying so meanwhile; once it has
    // answered, empties the field, or keeps the text and says the write was
    // refused, and calls `done` on the main thread while `lifetime` holds.
    void save(const SettingsEnvironment& environment, const PageLifetime& lifetime, std::function<void()> done);
    // "Coller": the clipboard's text, trimmed, goes into the field.
    void paste(const SettingsEnvironment& environment);
};

}  // namespace orvanta
