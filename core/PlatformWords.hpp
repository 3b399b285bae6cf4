#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace orvanta {

// What the texts call this computer, its keys and its places. Every view, log
// line and command-line text takes these words from here, so the vocabulary of
// another desktop (its key signs, its settings panes) never reaches the user.
struct PlatformWords {
    static constexpr std::string_view system = "Linux";

    // The computer.
    static constexpr std::string_view thisComputer = "cet ordinateur";
    static constexpr std::string_view yourComputer = "votre ordinateur";
    static constexpr std::string_view theComputer = "l'ordinateur";
    // The device label the site shows when the computer has no name.
    static constexpr std::string_view unnamedComputer = "Ordinateur Linux";

    // Keys as a PC keyboard prints them.
    static constexpr std::string_view controlKey = "Ctrl";
    static constexpr std::string_view altKey = "Alt";
    static constexpr std::string_view shiftKey = "Maj";
    static constexpr std::string_view superKey = "Super";
    static constexpr std::string_view fnKey = "Fn";
    // The key held to dictate: the right Alt position (Alt Gr on a French layout).
    static constexpr std::string_view holdKey = "Alt droite";
    // Keys pressed together: "Ctrl+Alt+S".
    static std::string chord(std::initializer_list<std::string_view> keys);
    // The paste shortcut of the desktop's applications.
    static std::string pasteKeys();

    // Places of the desktop.
    static constexpr std::string_view fileManager = "le gestionnaire de fichiers";
    static constexpr std::string_view trayArea = "la zone de notification";
    static constexpr std::string_view systemSettings = "les paramètres du système";
    static constexpr std::string_view onlineAccounts = "Comptes en ligne";
    static constexpr std::string_view keychain = "le trousseau de votre session";
    static constexpr std::string_view calendar = "Agenda de l'ordinateur";
    static constexpr std::string_view mailApp = "Messagerie";
    static constexpr std::string_view modelCache = "Cache de compilation des modèles";

    // The getting-started step for what calls need: here nothing is granted,
    // the sound server and the display are only checked.
    static constexpr std::string_view accessStepTitle = "Vérifier le son et l'écran";
    static constexpr std::string_view soundCheckLabel = "Vérifier le son";

    // Names in the debug log and on the command line.
    static constexpr std::string_view systemSpeechTag = "system-speech";
    static constexpr std::string_view systemEngineOption = "system";
};

}  // namespace orvanta
