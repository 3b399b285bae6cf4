/*
 * Turns a model package folder into one that holds no symbolic links. The tree is scanned first,
 * and without a link the resolved original is returned at once; otherwise the folders that links
 * may reach are gathered and a recursive copier rebuilds the package under a randomly named
 * temporary folder. That folder is only recorded as a path in the result, so the caller must run
 * cleanup when done with the copy.
 */
#include "nimbrel/Decision/BrisquelForms/BrisquelFormsPackage.hpp"

#include "nimbrel/Decision/BrisquelForms/BrisquelFormsTypes.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"

#include <algorithm>
#include <random>
#include <string>

namespace nimbrel {

namespace fs = std::filesystem;

namespace {

BrisquelFormsError brisquelModelError(std::string message) {
    return BrisquelFormsError(BrisquelFormsError::InvalidModel{std::move(message)});
}

// Gives 36 characters in UUID layout: 32 random hex digits grouped 8-4-4-4-12 by the hyphens.
std::string packageCopyName() {
    std::random_device device;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    std::string name;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) name += '-';
        name += "0123456789ABCDEF"[digit(device)];
    }
    return name;
}

bool isInside(const fs::path& path, const fs::path& root) {
    // Compares path components without touching the disk, so both paths must already be canonical:
    // /a/b/c against /a/b gives c, while /a/bc gives ../bc and is refused.
    const auto relative = path.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

struct LinkResolvingCopy {
    std::vector<fs::path> allowedRoots;

    // Taking ancestors by value gives each branch its own chain of enclosing folders: two sibling
    // links to one folder are both copied, and only a folder nested in itself counts as a cycle.
    void copy(const fs::path& source, const fs::path& destination, std::set<fs::path> ancestors) const {
        const bool isLink = fs::is_symlink(fs::symlink_status(source));
        const auto resolved = fs::canonical(source);
        if (isLink && std::none_of(allowedRoots.begin(), allowedRoots.end(),
                                   [&](const fs::path& root) { return resolved == root || isInside(resolved, root); }))
            throw brisquelModelError("Package contains a symbolic link that leaves the package: " + source.filename().string());
        if (fs::is_directory(resolved)) {
            if (ancestors.contains(resolved)) throw brisquelModelError("Package contains a symbolic-link cycle");
            ancestors.insert(resolved);
            fs::create_directory(destination);
            for (const auto& child : fs::directory_iterator(resolved))
                copy(child.path(), destination / child.path().filename(), ancestors);
        } else {
            fs::copy_file(resolved, destination);
        }
    }
};

}  // namespace

BrisquelFormsPackage BrisquelFormsPackage::prepare(const fs::path& package, const std::optional<std::vector<fs::path>>& allowedRoots) {
    const auto resolved = fs::canonical(package);
    bool hasLink = false;
    for (auto it = fs::recursive_directory_iterator(resolved); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_symlink()) {
            hasLink = true;
            break;
        }
    if (!hasLink) return {resolved, std::nullopt};

    LinkResolvingCopy copier;
    copier.allowedRoots.push_back(resolved);
    // An explicitly empty list leaves only the package itself allowed, since the default cache
    // stands in only for a missing list.
    for (const auto& root : allowedRoots.value_or(std::vector<fs::path>{MLModelConfigurationUtils::defaultModelsDirectory()})) {
        std::error_code error;
        const auto canonicalRoot = fs::canonical(root, error);
        if (!error) copier.allowedRoots.push_back(canonicalRoot);
    }
    const auto root = fs::temp_directory_path() / packageCopyName();
    fs::create_directories(root);
    // A path with a trailing slash has no file name, so models/X/ takes X from its parent path.
    const auto name = package.has_filename() ? package.filename() : package.parent_path().filename();
    const auto destination = root / name;
    try {
        copier.copy(resolved, destination, {});
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(root, ignored);
        throw;
    }
    return {destination, root};
}

void BrisquelFormsPackage::cleanup() const noexcept {
    if (!temporaryDirectory) return;
    std::error_code ignored;
    fs::remove_all(*temporaryDirectory, ignored);
}

}  // namespace nimbrel
