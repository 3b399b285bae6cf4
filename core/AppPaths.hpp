#pragma once

#include <filesystem>

namespace orvanta {

struct AppPaths {
    // The data root: the folder "Orvanta" in the user's data folder
    // ($XDG_DATA_HOME or ~/.local/share), or, in a developer build, the
    // non-empty ORVA_DATA_DIR taken as given. Not created here.
    static std::filesystem::path dataRoot();
    // The program's own resources: "share/orvanta" beside the folder of the
    // running executable (the same layout in the build tree and once
    // installed); empty when the executable cannot be read.
    static std::filesystem::path resourcesRoot();
    // The models shipped with the program, in resourcesRoot(): "models/whisper/<variant>"
    // and "models/silero/<model>.mlmodelc".
    static std::filesystem::path bundledModels();
};

}  // namespace orvanta
