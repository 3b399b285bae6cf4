/*
 * Locates the per-user models root, loads a single model from a folder in either of its two
 * on-disk forms, and deletes incomplete entries of a model set.
 */
#include "nimbrel/Shared/Download/ModelSetFiles.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualModelBundle.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/ModelCache.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"

#include <system_error>

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

// A relative root is refused like an empty one, since it would depend on the process's working
// directory.
fs::path ModelSetFiles::perUserModelsRoot(std::string_view family) {
    auto root = MLModelConfigurationUtils::defaultModelsDirectory();
    if (root.empty() || !root.is_absolute())
        throw ASRError::processingFailed("No per-user models folder for the " + std::string(family) + " models");
    return root;
}

ml::MLModel ModelSetFiles::loadGraph(const fs::path& folder, const std::string& name, const ml::MLModelConfiguration& configuration,
                                     std::string_view family, const AppLogger& logger) {
    const std::string compiled = name + ".mlmodelc";
    const std::string package = name + ".mlpackage";
    std::error_code error;
    // Either form is enough, and locateModelBundle settles which is loaded. The error_code
    // overloads make an unreadable path count as absent instead of throwing.
    if (!fs::exists(folder / compiled, error) && !fs::exists(folder / package, error))
        throw ASRError::processingFailed(std::string(family) + " model not found: " + name);
    return ml::MLModel::load(NemotronMultilingualModelBundle::locateModelBundle(folder, compiled, package, logger), configuration);
}

// The result says whether something incomplete was found, not whether its removal worked; a failed
// removal does not stop the rest.
bool ModelSetFiles::clearIncomplete(const fs::path& folder, const std::set<std::string>& required) {
    const auto incomplete = ModelCache::incompleteFiles(folder, required);
    for (const auto& name : incomplete) {
        std::error_code ignored;
        fs::remove_all(folder / name, ignored);
    }
    return !incomplete.empty();
}

}  // namespace nimbrel
