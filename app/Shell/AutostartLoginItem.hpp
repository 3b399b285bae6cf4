#pragma once

#include <filesystem>
#include <string>

#include "app/Controller/ControllerPorts.hpp"

namespace orvanta {

// Launch at login as an XDG autostart entry: "orvanta.desktop" in the
// session's autostart folder ($XDG_CONFIG_HOME/autostart). The entry starts
// the program with "--autostart", which tells a start at login. Only an
// installed program is registered: a build in its compilation folder would
// start at every login from a folder that changes or goes away.
class AutostartLoginItem final : public LoginItem {
public:
    static constexpr std::string_view fileName = "orvanta.desktop";
    static constexpr std::string_view launchFlag = "--autostart";

    AutostartLoginItem(std::filesystem::path autostartFolder, std::filesystem::path program);

    // Enabled when our entry is there and not hidden; an entry another tool
    // wrote with "Hidden=true" counts as not registered.
    Status status() override;
    // Refuses (with a French error) a program that runs from a build tree.
    void registerItem() override;
    void unregisterItem() override;
    // That refusal, said before anything is tried.
    std::optional<std::string> unavailableReason() override;

    const std::filesystem::path& entryPath() const noexcept { return entry_; }
    // The entry's text for `program`: its path quoted as the desktop-entry
    // format asks, so no character of the path is read as a field code or
    // splits the command.
    static std::string entryText(const std::filesystem::path& program);
    static std::string quoteExecArgument(const std::string& argument);
    // A program runs from a build tree when the folder above its own (where
    // it finds share/orvanta, in a build tree as once installed) holds
    // CMakeCache.txt: CMake writes one at the top of every build tree, and an
    // installation never carries it.
    static bool runsFromBuildTree(const std::filesystem::path& program);

private:
    std::filesystem::path folder_;
    std::filesystem::path entry_;
    std::filesystem::path program_;
};

}  // namespace orvanta
