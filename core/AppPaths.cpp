/*
 * Works out where user data and shipped resources live, from the environment and the running
 * executable's own location.
 */
#include "core/AppPaths.hpp"

#include "core/SecurityKit/TestHooks.hpp"
#include "platform/Paths/StandardPaths.hpp"

namespace orvanta {

std::filesystem::path AppPaths::dataRoot() {
    if (auto dir = TestHooks::env("ORVA_DATA_DIR"); dir && !dir->empty()) return std::filesystem::path(*dir);
    return platform::StandardPaths::dataHome() / "Orvanta";
}

std::filesystem::path AppPaths::resourcesRoot() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || program.empty()) return {};
    // Two parents up: /opt/x/bin/app gives /opt/x/share/orvanta.
    return program.parent_path().parent_path() / "share" / "orvanta";
}

std::filesystem::path AppPaths::bundledModels() {
    const auto root = resourcesRoot();
    // An empty root stays empty; appending to it would give a relative "models" path.
    return root.empty() ? root : root / "models";
}

}  // namespace orvanta
