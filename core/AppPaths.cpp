#include "core/AppPaths.hpp"

#include "core/SecurityKit/TestHooks.hpp"
#include "platform/Paths/StandardPaths.hpp"

namespace orvanta {

std::filesystem::path AppPaths::dataRoot() {
    if (auto dir = TestHooks::env("ORVA_DATA_DIR"); dir && !dir->empty()) return std::filesystem::path(*dir);
    return platform::StandardPaths::dataHome() / "Orvanta";
}

}  // namespace orvanta
