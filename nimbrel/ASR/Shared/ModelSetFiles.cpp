/*
 * Finds, loads and refreshes model folders on behalf of several recognisers, which pass in their
 * family name for messages and their own logger. fetch is the main path: it settles the folder,
 * clears what is half-written or, when forced, everything, and calls the hub only if something is
 * then lacking. No state is kept between calls; what is on disk decides.
 */
#include "nimbrel/ASR/Shared/ModelSetFiles.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualModelBundle.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/ModelCache.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"

#include <system_error>

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

fs::path ModelSetFiles::perUserModelsRoot(std::string_view family) {
    auto root = MLModelConfigurationUtils::defaultModelsDirectory();
    // A relative root would depend on the working directory of the process, so it is refused just
    // like an empty one.
    if (root.empty() || !root.is_absolute())
        throw ASRError::processingFailed("No per-user models folder for the " + std::string(family) + " models");
    return root;
}

ml::MLModel ModelSetFiles::loadGraph(const fs::path& folder, const std::string& name, const ml::MLModelConfiguration& configuration,
                                     std::string_view family, const AppLogger& logger) {
    const std::string compiled = name + ".mlmodelc";
    const std::string package = name + ".mlpackage";
    std::error_code error;
    // With the error code, a folder that cannot be examined counts as absent and ends in the same
    // "not found" error instead of a filesystem exception.
    if (!fs::exists(folder / compiled, error) && !fs::exists(folder / package, error))
        throw ASRError::processingFailed(std::string(family) + " model not found: " + name);
    return ml::MLModel::load(NemotronMultilingualModelBundle::locateModelBundle(folder, compiled, package, logger), configuration);
}

bool ModelSetFiles::clearIncomplete(const fs::path& folder, const std::set<std::string>& required) {
    const auto incomplete = ModelCache::incompleteFiles(folder, required);
    for (const auto& name : incomplete) {
        std::error_code ignored;
        fs::remove_all(folder / name, ignored);
    }
    // Tells what was incomplete before the removal, so the answer stays true even when a removal
    // failed.
    return !incomplete.empty();
}

fs::path ModelSetFiles::fetch(Repo repo, const fs::path& root, const std::set<std::string>& required,
                              const std::optional<std::string>& variant, bool force, std::string_view family, std::string_view detail,
                              const AppLogger& logger, const DownloadProgressHandler& progressHandler) {
    const fs::path folder = ModelHub::modelFolder(repo, root);
    const std::string name(family);
    // When forced, the completeness check is skipped, as the whole folder goes. Otherwise the
    // check also deletes: with one of three items half-written, that item is removed, the
    // condition fails and the download below runs, while the two complete ones stay in place.
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (!clearIncomplete(folder, required)) {
        logger.info(name + " models already present at: " + folder.string());
        return folder;
    }
    logger.info("Downloading " + name + " models" + std::string(detail) + " from the model hub...");
    ModelHub::download(repo, root, variant, {}, DownloadConfig::defaultConfig(), progressHandler);
    logger.info("Successfully downloaded " + name + " models");
    return folder;
}

}  // namespace nimbrel
