#pragma once

#include <filesystem>

namespace nimbrel {

struct TtsCacheDirectory {
    // ~/.cache/nimbrel, created when nothing is there; every synthesiser keeps
    // its repositories below it. Throws std::filesystem::filesystem_error when
    // the folder cannot be created.
    static std::filesystem::path ensure();
    // The same folder, without touching the file system.
    static std::filesystem::path location();
};

}  // namespace nimbrel
