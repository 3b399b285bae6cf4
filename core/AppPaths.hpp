#pragma once

#include <filesystem>

namespace orvanta {

struct AppPaths {
    // The data root: the folder "Orvanta" in the user's data folder
    // ($XDG_DATA_HOME or ~/.local/share), or, in a developer build, the
    // non-empty ORVA_DATA_DIR taken as given. Not created here.
    static std::filesystem::path dataRoot();
};

}  // namespace orvanta
