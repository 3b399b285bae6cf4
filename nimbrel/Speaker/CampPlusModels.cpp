/*
 * Locates, fetches and opens the two speaker-embedding models. download settles on a folder and
 * returns it, load opens both stages from a folder, and downloadAndLoad joins the two steps. The
 * download folder is derived from modelsRootDirectory, so a missing per-user directory raises an
 * error before anything is deleted or fetched.
 */
#include "nimbrel/Speaker/CampPlusModels.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"
#include "nimbrel/Shared/ModelPackageCompiler.hpp"

#include <system_error>

namespace nimbrel {

namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("CampPlusModels");
    return instance;
}

fs::path campPlusFolder() { return ModelHub::modelFolder(Repo::campPlus, CampPlusModels::modelsRootDirectory()); }

}  // namespace

fs::path CampPlusModels::modelsRootDirectory() {
    auto root = MLModelConfigurationUtils::defaultModelsDirectory();
    // A relative root would make the models' place depend on the current working directory, so it
    // is refused just like an empty one.
    if (root.empty() || !root.is_absolute())
        throw ASRError::processingFailed("No per-user models folder for the CAM++ models");
    return root;
}

// Both entries must be there, so a folder with only one counts as absent and download fetches
// again. Only existence is tested, not content.
bool CampPlusModels::modelsExist(const fs::path& at) {
    return fs::exists(at / std::string(ModelNames::CampPlus::preprocessorFile)) &&
           fs::exists(at / std::string(ModelNames::CampPlus::modelFile));
}

fs::path CampPlusModels::download(bool force, const DownloadProgressHandler& progressHandler) {
    const auto root = modelsRootDirectory();
    const auto folder = campPlusFolder();
    if (force) {
        std::error_code ignored;
        // The error code overload does not throw on a file system error, so the download below
        // runs even if the old folder could not be removed.
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder)) {
        logger().info("CAM++ models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading CAM++ models from the model hub...");
    // The hub gets the models root, not the model folder; the folder returned below was derived
    // from that same root.
    ModelHub::download(Repo::campPlus, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler);
    return folder;
}

ml::MLModel CampPlusModels::loadModel(const std::string& named, const fs::path& from, const ml::MLModelConfiguration& configuration) {
    // The compiled form is tried first, so when both forms are present the package is left alone
    // and no compilation is needed.
    const auto compiled = from / (named + ".mlmodelc");
    if (fs::exists(compiled)) return ml::MLModel::load(compiled, configuration);
    const auto package = from / (named + ".mlpackage");
    if (fs::exists(package)) return ml::MLModel::load(ModelPackageCompiler::compile(package), configuration);
    throw ASRError::processingFailed("CAM++ model not found: " + named);
}

CampPlusModels CampPlusModels::load(const fs::path& from) {
    // Each stage has its own configuration: the preprocessor is confined to the CPU, while the
    // embedding model may also use the GPU.
    ml::MLModelConfiguration preprocessorConfiguration;
    preprocessorConfiguration.computeUnits = ml::MLComputeUnits::cpuOnly;
    ml::MLModelConfiguration modelConfiguration;
    modelConfiguration.computeUnits = ml::MLComputeUnits::cpuAndGPU;
    auto preprocessor = loadModel(std::string(ModelNames::CampPlus::preprocessor), from, preprocessorConfiguration);
    auto model = loadModel(std::string(ModelNames::CampPlus::model), from, modelConfiguration);
    logger().info("Loaded CAM++ speaker-embedding models");
    // Reached only when both stages have loaded. A failure in either throws earlier, so no caller
    // gets a half-filled pair.
    return CampPlusModels{std::move(preprocessor), std::move(model)};
}

CampPlusModels CampPlusModels::downloadAndLoad(const DownloadProgressHandler& progressHandler) {
    return load(download(false, progressHandler));
}

}  // namespace nimbrel
