#include <algorithm>
#include <string>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/TTS/KokoroAne/Assets/KokoroAneModelCacheMigration.hpp"
#include "nimbrel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneConstants.hpp"

namespace nimbrel {

namespace fs = std::filesystem;

namespace {

// English, Spanish and French share one repository.
Repo variantRepository(KokoroAneVariant variant) {
    switch (variant) {
        case KokoroAneVariant::mandarin: return Repo::kokoroAneZh;
        case KokoroAneVariant::japanese: return Repo::kokoroAneJa;
        default: return Repo::kokoroAne;
    }
}

DownloadConfig modelDownloadConfig() {
    DownloadConfig config;
    config.timeout = 1800;
    config.minStallBytes = 1'048'576;
    config.stallWindow = 120;
    config.maxConcurrentFiles = 4;
    return config;
}

}  // namespace

fs::path KokoroAneResourceDownloader::repositoryDirectory(KokoroAneVariant variant, const std::optional<fs::path>& directory) {
    return modelsRoot(directory) / std::string(RepoInfo::folderName(variantRepository(variant)));
}

fs::path KokoroAneResourceDownloader::ensureModels(KokoroAneVariant variant, const std::optional<fs::path>& directory,
                                                   const DownloadProgressHandler& progressHandler) {
    const fs::path root = modelsRoot(directory);
    const Repo repository = variantRepository(variant);
    const fs::path folder = root / std::string(RepoInfo::folderName(repository));
    const ModelNameSet required = ModelNames::getRequiredModelNames(repository);

    KokoroAneModelCacheMigrationCoordinator::shared().repairIfNeeded(repository, root, folder, progressHandler);

    const std::string name(toRaw(variant));
    if (std::all_of(required.begin(), required.end(), [&](const std::string& n) { return isPresent(folder / n); })) {
        logger().info("Kokoro models (" + name + ") found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading Kokoro models (" + name + ") from the model hub...");
    ModelHub::download(repository, root, std::nullopt, {}, modelDownloadConfig(), progressHandler);
    return folder;
}

}  // namespace nimbrel
