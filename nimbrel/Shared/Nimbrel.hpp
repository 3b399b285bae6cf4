#pragma once

#include <filesystem>

namespace nimbrel {

// The package's marker type.
struct Nimbrel {};

// The package's resource folder (lexicon files of the synthesisers):
// "Nimbrel_Nimbrel.bundle" beside the running executable, else the
// package's Resources folder of the source tree the build came from.
const std::filesystem::path& moduleBundle();

}  // namespace nimbrel
