/*
 * Checks a package folder, copies it into a new randomly named temporary folder and loads the copy
 * once as a test. The loaded model is discarded and only the path is returned. A failure during
 * the copy or load removes the new folder before the error goes on to the caller.
 */
#include "nimbrel/Shared/ModelPackageCompiler.hpp"

#include "platform/ML/MLModel.hpp"
#include "platform/ML/ModelFiles.hpp"

#include <random>
#include <stdexcept>
#include <string>

namespace nimbrel {

namespace fs = std::filesystem;

namespace {

// 32 hexadecimal digits carry 128 random bits, so concurrent compilations get separate folders.
std::string randomFolderName() {
    std::random_device device;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    std::string name;
    for (int i = 0; i < 32; ++i) name += "0123456789abcdef"[digit(device)];
    return name;
}

// Plain files and folders only: a link could bring in anything on the disk.
void copyPackageTree(const fs::path& from, const fs::path& to) {
    fs::create_directory(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        // symlink_status describes the link itself; plain status would follow it and report its
        // target's type.
        const auto status = entry.symlink_status();
        const auto target = to / entry.path().filename();
        if (fs::is_symlink(status)) throw std::runtime_error("model package holds a symbolic link: " + entry.path().string());
        if (fs::is_directory(status)) copyPackageTree(entry.path(), target);
        else if (fs::is_regular_file(status)) fs::copy_file(entry.path(), target);
        else throw std::runtime_error("model package holds an unexpected item: " + entry.path().string());
    }
}

}  // namespace

fs::path ModelPackageCompiler::compile(const fs::path& package) {
    // The link test is needed because is_directory follows links and would accept a link to a
    // folder.
    if (fs::is_symlink(package) || !fs::is_directory(package))
        throw std::runtime_error("model package is not a folder: " + package.string());
    if (!fs::is_regular_file(fs::symlink_status(package / orvanta::platform::ml::modelGraphFileName)))
        throw std::runtime_error("model package has no model graph: " + package.string());
    const auto root = fs::temp_directory_path() / "nimbrel-compiled";
    fs::create_directories(root);
    const auto folder = root / randomFolderName();
    fs::create_directory(folder);
    // Access is narrowed before any model data is copied in.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    // "Foo.mlpackage" becomes "Foo.mlmodelc".
    const auto compiled = folder / (package.stem().string() + ".mlmodelc");
    try {
        copyPackageTree(package, compiled);
        (void)orvanta::platform::ml::MLModel::load(compiled);
    } catch (...) {
        // The error_code overload keeps a failed cleanup from throwing and replacing the original
        // error.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        throw;
    }
    return compiled;
}

}  // namespace nimbrel
