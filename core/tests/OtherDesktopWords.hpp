#pragma once

// Words of another desktop that a text shown here must not carry: its key
// signs, its settings panes, its applications and services.

#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::testing {

// Every such word in `text`, in order; empty when the text names only this desktop.
inline std::vector<std::string> otherDesktopWords(std::string_view text) {
    static const std::regex words(
        "\\bMac\\b|macOS|⌘|⌥|⌃|⇧|🌐|Finder|iCloud|CoreML|Keychain|Time Machine|Safari|FaceTime|barre de menus|"
        "Réglages Système|Option droite|Globe");
    std::vector<std::string> found;
    const std::string subject(text);
    for (auto it = std::sregex_iterator(subject.begin(), subject.end(), words); it != std::sregex_iterator(); ++it)
        found.push_back(it->str());
    return found;
}

}  // namespace orvanta::testing
