#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/SelfTest/TestCommands.hpp"

namespace orvanta::testing {

// What a test command sees of the machine, under the test's control: the
// printed lines, the environment variables and the keychain.
struct CommandMachine {
    std::vector<std::string> lines;
    std::map<std::string, std::string> env;
    std::optional<std::string> keychain;
    bool keychainAsked = false;

    // Everything but the backend.
    tools::TestCommandEnvironment machineEnvironment() {
        tools::TestCommandEnvironment e;
        e.print = [this](std::string_view line) { lines.emplace_back(line); };
        e.getenv = [this](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        e.keychainKey = [this] {
            keychainAsked = true;
            return keychain;
        };
        e.envFolders = {"/nonexistent-folder"};
        return e;
    }
};

}  // namespace orvanta::testing
