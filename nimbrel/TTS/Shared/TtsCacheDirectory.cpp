#include "nimbrel/TTS/Shared/TtsCacheDirectory.hpp"

#include "platform/Paths/StandardPaths.hpp"

namespace nimbrel {

std::filesystem::path TtsCacheDirectory::location() {
    return orvanta::platform::StandardPaths::home() / ".cache" / "nimbrel";
}

std::filesystem::path TtsCacheDirectory::ensure() {
    namespace fs = std::filesystem;
    const fs::path root = location();
    std::error_code ec;
    // Any entry counts as present: a file there is left for the caller to trip over.
    if (!fs::exists(root, ec)) fs::create_directories(root);
    return root;
}

}  // namespace nimbrel
