#pragma once

#include <filesystem>

namespace orvanta::platform {

// The user's standard folders, after the XDG base-directory rules: a variable
// counts only when it holds an absolute path; otherwise the usual default under
// the home folder is used. Nothing is created here.
struct StandardPaths {
    // $HOME, else the password database's entry for the effective user, else "/".
    static std::filesystem::path home();
    // $XDG_DATA_HOME, else ~/.local/share (where application data lives).
    static std::filesystem::path dataHome();
    // $XDG_STATE_HOME, else ~/.local/state (where logs live).
    static std::filesystem::path stateHome();
    // $XDG_CACHE_HOME, else ~/.cache.
    static std::filesystem::path cacheHome();
    // $XDG_CONFIG_HOME, else ~/.config.
    static std::filesystem::path configHome();
    // $XDG_DOCUMENTS_DIR, else ~/Documents.
    static std::filesystem::path documents();
};

}  // namespace orvanta::platform
