/*
 * Obtains the segmentation and embedding models, either through the hub, which downloads into a
 * models root folder, or straight from two paths on disk. The optional-folder load and
 * downloadIfNeeded only forward to download, so hub loading has a single route. Both routes fall
 * back on defaultConfiguration when the caller gives none, and both time themselves from before
 * the first model is touched to fill compilationDuration.
 */
#include "nimbrel/Diarizer/Core/DiarizerModels.hpp"

#include "nimbrel/Diarizer/DiarizerError.hpp"
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"

#include <chrono>
#include <cstdlib>
#include <vector>

namespace nimbrel {

namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;

namespace {

// The steady clock keeps the duration right when the system time is changed during a long
// download.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The folder the hub is handed: the parent of the given model folder, since
// the hub appends the repository's own folder name to it. A trailing
// separator must not make the folder its own parent.
fs::path modelsRootFor(fs::path folder) {
    // Made absolute first, because a bare relative name such as "models" has an empty parent. The
    // normalising works on the text alone, so the folder need not exist yet.
    folder = fs::absolute(folder).lexically_normal();
    // "/m/x/" has no filename, so this step turns it into "/m/x" and the return gives "/m", the
    // same as for "/m/x".
    if (!folder.has_filename()) folder = folder.parent_path();
    return folder.parent_path();
}

}  // namespace

const std::set<std::string>& DiarizerModels::requiredModelNames() { return ModelNames::Diarizer::requiredModels(); }

DiarizerModels DiarizerModels::download(const std::optional<fs::path>& to, const std::optional<ml::MLModelConfiguration>& configuration,
                                        const DownloadProgressHandler& progressHandler) {
    const AppLogger logger("DiarizerModels");
    logger.info("Checking for diarizer models...");
    const auto started = std::chrono::steady_clock::now();

    const fs::path folder = to.value_or(defaultModelsDirectory());
    const ml::MLModelConfiguration config = configuration.value_or(defaultConfiguration());
    const std::set<std::string>& required = requiredModelNames();
    const std::vector<std::string> names(required.begin(), required.end());

    // Of config, only the compute units are handed to the hub below.
    const DownloadConfig& downloadConfig = DownloadConfig::defaultConfig();
    // The hub logs the host summary once per process itself.
    auto models = ModelHub::loadModels(Repo::diarizer, names, modelsRootFor(folder), config.computeUnits, std::nullopt, downloadConfig,
                                       progressHandler);

    // Looked up with find, so that a missing entry ends in the diarizer's own error instead of a
    // container exception.
    const auto segmentation = models.find(std::string(ModelNames::Diarizer::segmentationFile));
    const auto embedding = models.find(std::string(ModelNames::Diarizer::embeddingFile));
    if (segmentation == models.end() || embedding == models.end()) throw DiarizerError(DiarizerError::ModelDownloadFailed{});
    return DiarizerModels{segmentation->second, embedding->second, secondsSince(started)};
}

DiarizerModels DiarizerModels::load(const std::optional<fs::path>& from, const std::optional<ml::MLModelConfiguration>& configuration,
                                    const DownloadProgressHandler& progressHandler) {
    return download(from.value_or(defaultModelsDirectory()), configuration, progressHandler);
}

DiarizerModels DiarizerModels::downloadIfNeeded(const std::optional<fs::path>& to,
                                                const std::optional<ml::MLModelConfiguration>& configuration,
                                                const DownloadProgressHandler& progressHandler) {
    return download(to, configuration, progressHandler);
}

// Works without the hub: nothing is downloaded, and the whole configuration goes to both loads.
DiarizerModels DiarizerModels::load(const fs::path& localSegmentationModel, const fs::path& localEmbeddingModel,
                                    const std::optional<ml::MLModelConfiguration>& configuration) {
    const AppLogger logger("DiarizerModels");
    logger.info("Loading predownloaded models");
    const ml::MLModelConfiguration config = configuration.value_or(defaultConfiguration());
    const auto started = std::chrono::steady_clock::now();
    auto segmentation = ml::MLModel::load(localSegmentationModel, config);
    auto embedding = ml::MLModel::load(localEmbeddingModel, config);
    // The time is taken after both loads have returned, so it covers the two together.
    return DiarizerModels{std::move(segmentation), std::move(embedding), secondsSince(started)};
}

fs::path DiarizerModels::defaultModelsDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(Repo::diarizer); }

ml::MLModelConfiguration DiarizerModels::defaultConfiguration() {
    // Read on each call, so a change to the environment counts from the next load that has no
    // configuration of its own.
    const bool onCI = std::getenv("CI") != nullptr;
    return MLModelConfigurationUtils::defaultConfiguration(onCI ? ml::MLComputeUnits::cpuAndNeuralEngine : ml::MLComputeUnits::all);
}

}  // namespace nimbrel
