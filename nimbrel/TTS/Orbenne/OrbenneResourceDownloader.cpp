/*
 * Resolves the folder for one variant and returns it once the required files are complete,
 * starting a download only when the local check finds a gap. ensureModels validates the variant,
 * picks the root, checks, downloads, then checks again. One completeness test guards both the
 * cached and the freshly downloaded path, so a caller gets a folder only after it has passed.
 */
#include "nimbrel/TTS/Orbenne/OrbenneResourceDownloader.hpp"

#include <exception>
#include <stdexcept>
#include <system_error>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/ModelCache.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneError.hpp"
#include "nimbrel/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/Foundation/TextPieces.hpp"

namespace nimbrel {

namespace fs = std::filesystem;

namespace {
namespace orbenne_downloader {

const AppLogger& logger() {
    static const AppLogger log("OrbenneResourceDownloader");
    return log;
}

}  // namespace orbenne_downloader
}  // namespace

// Returns a reference to the caller's own string, so the result must not outlive the argument.
const std::string& OrbenneResourceDownloader::checkedVariant(const std::string& variant) {
    // The variant becomes a folder name under the repository: only the two
    // published ones, so a caller's text never reaches the file system.
    if (variant != ModelNames::Orbenne::gpuVariant && variant != ModelNames::Orbenne::aneVariant)
        throw std::invalid_argument("Orbenne variant must be \"gpu\" or \"ane\" (got \"" + variant + "\")");
    return variant;
}

fs::path OrbenneResourceDownloader::defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    std::error_code ec;
    // The non-throwing exists reads an error as absent, so create_directories then runs and throws
    // on a real failure.
    if (!fs::exists(root, ec)) fs::create_directories(root);
    return root;
}

fs::path OrbenneResourceDownloader::ensureModels(const std::optional<fs::path>& directory, const std::string& variant,
                                                 const DownloadProgressHandler& progressHandler) {
    using orbenne_downloader::logger;
    checkedVariant(variant);
    const fs::path root = directory ? *directory : defaultCacheRoot();
    // The hub call below is given root, not this folder, so its files must land under the same
    // folderName for the second check to find them.
    const fs::path folder = root / std::string(RepoInfo::folderName(Repo::orbenne));
    const ModelNameSet required = ModelNames::Orbenne::requiredFiles(variant);

    // Complete, not merely present: a model folder left half-written by an
    // interrupted download would otherwise fail every load and never be repaired.
    if (ModelCache::incompleteFiles(folder, required).empty()) {
        logger().info("Orbenne assets found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading Orbenne CoreML assets (" + variant + "/) from the model hub\u2026");
    DownloadConfig config;
    config.timeout = 1800;
    config.minStallBytes = 1'048'576;
    config.stallWindow = 120;
    config.maxConcurrentFiles = 4;
    try {
        ModelHub::download(Repo::orbenne, root, variant, {}, config, progressHandler);
    } catch (const std::exception& e) {
        throw OrbenneError::downloadFailed(e.what());
    }
    // A download that returns normally is not taken as proof of completeness; the unfinished names
    // go into the error text.
    if (const auto still = ModelCache::incompleteFiles(folder, required); !still.empty())
        throw OrbenneError::downloadFailed("incomplete after download: " + orvanta::platform::joined(still, ", "));
    return folder;
}

}  // namespace nimbrel
