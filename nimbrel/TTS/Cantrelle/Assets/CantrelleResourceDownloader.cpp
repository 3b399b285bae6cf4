/*
 * Resolves the local folder of a variant's models and fills it from the model hub when a required
 * file is absent. The base is the caller's directory or the default cache root, and the
 * repository's folder name is appended to it. A presence check over the required names decides
 * between returning at once and downloading first; both paths return the same folder.
 */
#include "nimbrel/TTS/Cantrelle/Assets/CantrelleResourceDownloader.hpp"

#include <string>
#include <system_error>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/TTS/Cantrelle/CantrelleError.hpp"
#include "nimbrel/TTS/Shared/TtsCacheDirectory.hpp"

namespace nimbrel {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
    static const AppLogger log("CantrelleResourceDownloader");
    return log;
}

}  // namespace

fs::path CantrelleResourceDownloader::defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    std::error_code ec;
    if (!fs::exists(root, ec)) fs::create_directories(root);
    return root;
}

fs::path CantrelleResourceDownloader::ensureModels(CantrelleVariant variant, const std::optional<fs::path>& directory,
                                                   const DownloadProgressHandler& progressHandler) {
    const fs::path base = directory ? *directory : defaultCacheRoot();
    const Repo source = repo(variant);
    const fs::path repoDirectory = base / fs::path(std::string(RepoInfo::folderName(source)));
    const std::string raw(toRaw(variant));

    bool complete = true;
    // Only presence is checked, not content, and one absent name is enough to request the whole
    // variant.
    for (const auto& name : ModelNames::Cantrelle::requiredModels()) {
        std::error_code ec;
        // With the error_code overload a lookup that fails counts as missing instead of throwing.
        if (!fs::exists(repoDirectory / name, ec)) {
            complete = false;
            break;
        }
    }
    if (complete) {
        logger().info("Cantrelle " + raw + " models found in cache at " + repoDirectory.string());
        return repoDirectory;
    }

    logger().info("Downloading Cantrelle " + raw + " CoreML models from the model hub\u2026");
    // Any std::exception from the hub becomes DownloadFailed with its text as the reason.
    try {
        ModelHub::download(source, base, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler);
    } catch (const std::exception& e) {
        throw CantrelleError(CantrelleError::DownloadFailed{e.what()});
    }
    return repoDirectory;
}

}  // namespace nimbrel
