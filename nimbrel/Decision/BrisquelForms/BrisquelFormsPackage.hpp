#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <vector>

namespace nimbrel {

// A model package ready for compiling: the caller's package (its path's
// links resolved) when it holds no symbolic link, else a copy of it in a
// fresh temporary folder with every link replaced by what it points to.
// Links may only point inside the package or inside the allowed roots (the
// package's model cache); anything else is refused, so a package can never
// pull other files of the machine into a model.
struct BrisquelFormsPackage {
    std::filesystem::path url;
    std::optional<std::filesystem::path> temporaryDirectory;

    // `allowedRoots`: folders besides the package that links may point into
    // (empty: the package's default model cache). Throws
    // BrisquelFormsError invalidModel for a link cycle or a link leaving the
    // allowed folders, and file-system errors unchanged; a failed
    // preparation leaves no temporary folder.
    static BrisquelFormsPackage prepare(const std::filesystem::path& package,
                                        const std::optional<std::vector<std::filesystem::path>>& allowedRoots = std::nullopt);
    // Deletes the temporary copy, if any; never fails.
    void cleanup() const noexcept;
};

}  // namespace nimbrel
