/*
 * Chooses the resource folder on the first call and keeps that answer for the life of the process;
 * an unreadable executable link or an absent bundle leads to the build-time path.
 */
#include "nimbrel/Shared/Nimbrel.hpp"

namespace nimbrel {

const std::filesystem::path& moduleBundle() {
    static const std::filesystem::path bundle = [] {
        std::error_code error;
        const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error) {
            auto beside = executable.parent_path() / "Nimbrel_Nimbrel.bundle";
            if (std::filesystem::is_directory(beside, error)) return beside;
        }
        return std::filesystem::path(NIMBREL_BUILD_RESOURCES);
    }();
    return bundle;
}

}  // namespace nimbrel
