/*
 * Fetches, opens and runs an LS-EEND model. loadFromHub settles the models folder, downloads the
 * model when its graph file is absent and passes the path to the constructor, which loads the
 * model and decodes the metadata stored inside it. predict then works on an input passed in by the
 * caller: it checks the output layout, runs the model, advances the input's state and returns the
 * rows after the warm-up. The lock is held for the whole predict call, so inputs sharing one model
 * take turns.
 */
#include "nimbrel/Diarizer/LS-EEND/LSEENDModel.hpp"

#include "nimbrel/Diarizer/LS-EEND/LSEENDError.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"
#include "platform/Files/Files.hpp"
#include "platform/ML/ModelFiles.hpp"

#include <cstring>

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("LS-EEND Model");
    return instance;
}

ml::MLModel loadModel(const fs::path& url, ml::MLComputeUnits computeUnits) {
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    return ml::MLModel::load(url, configuration);
}

LSEENDMetadata readMetadata(const ml::MLModel& model) {
    const auto& entries = model.modelDescription().creatorDefinedMetadata;
    const auto config = entries.find("config");
    if (config == entries.end()) throw LSEENDError::missingConfig();
    return LSEENDMetadata::fromConfigText(config->second);
}

// A model folder counts as present only with its graph inside.
bool modelPresent(const fs::path& url) {
    // The error_code overload turns a failed lookup into false instead of an exception, so an
    // unreadable folder counts as absent.
    std::error_code error;
    return fs::is_regular_file(url / std::string(ml::modelGraphFileName), error);
}

std::string relativeModelPath(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize) {
    const Repo repo = ModelNames::LSEEND::repo(variant);
    const std::string file = ModelNames::LSEEND::fileName(variant, stepSize);
    const auto sub = RepoInfo::subPath(repo);
    return sub ? std::string(*sub) + "/" + file : file;
}

}  // namespace

LSEENDModel::LSEENDModel(const fs::path& modelURL, ml::MLComputeUnits computeUnits)
    : model_(loadModel(modelURL, computeUnits)) {
    // Assigned in the body because metadata_ is declared before model_: an initialiser for it
    // would run before the model exists.
    metadata_ = readMetadata(model_);
}

std::vector<float> LSEENDModel::predict(LSEENDInput& input) {
    std::lock_guard guard(lock_);
    const auto& probs = input.outputProbs();
    const auto& strides = probs.strides();
    // Checked before the call so a refused layout leaves the state where it was.
    if (strides.empty() || strides.back() != 1) throw LSEENDError::probsInnermostStride(strides);

    (void)model_.prediction(input, input.predictionOptions());
    // Reached only when the prediction did not throw, so a failed chunk can be run again from the
    // same state.
    input.commitStateAdvance();

    const std::int64_t chunk = metadata_.chunkSize;
    const std::int64_t speakers = metadata_.maxSpeakers;
    const std::int64_t warmup = std::max<std::int64_t>(0, input.warmupFrames);
    // Rows left after the warm-up: a chunkSize of 10 with 3 warm-up frames gives 7 rows, copied
    // from rows 3 to 9. A negative warm-up counts as 0.
    const std::int64_t n = chunk - warmup;
    if (n < 1 || speakers < 1) return {};
    // Rows may be padded, so the step between them comes from the tensor. With 10 speakers and a
    // row stride of 16, row 2 starts at float 32, not 20, while the output is packed without gaps.
    const std::int64_t rowStride = strides.size() >= 2 ? strides[strides.size() - 2] : speakers;
    std::vector<float> out(static_cast<std::size_t>(n * speakers));
    const auto* base = probs.data<float>();
    for (std::int64_t row = 0; row < n; ++row) {
        std::memcpy(out.data() + row * speakers, base + (warmup + row) * rowStride, static_cast<std::size_t>(speakers) * sizeof(float));
    }
    return out;
}

fs::path LSEENDModel::modelPath(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                const fs::path& baseFolder) {
    // Must build the same path as loadFromHub, which joins the same repository folder and relative
    // path.
    return ModelHub::modelFolder(ModelNames::LSEEND::repo(variant), baseFolder) / relativeModelPath(variant, stepSize);
}

std::shared_ptr<LSEENDModel> LSEENDModel::loadFromHub(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                                      const std::optional<fs::path>& cacheDirectory, ml::MLComputeUnits computeUnits,
                                                      const DownloadProgressHandler& progressHandler) {
    (void)progressHandler;
    const fs::path base = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    // A relative folder would depend on the process's working directory, so it is refused before
    // anything is created on disk.
    if (base.empty() || !base.is_absolute()) {
        throw LSEENDError(LSEENDError::InitializationFailed{"No per-user models folder for the LS-EEND models"});
    }
    // Model files are run as code: the folder is the user's alone.
    orvanta::platform::files::createPrivateDirectory(base);

    const Repo repo = ModelNames::LSEEND::repo(variant);
    const fs::path repoFolder = ModelHub::modelFolder(repo, base);
    const std::string relative = relativeModelPath(variant, stepSize);
    const fs::path modelURL = repoFolder / relative;
    if (!modelPresent(modelURL)) {
        logger().info("Models not found in cache at " + modelURL.string() + "; downloading " + relative + "\u2026");
        ModelHub::downloadSubdirectory(repo, relative, repoFolder, DownloadConfig::defaultConfig());
    }
    // Checked again because a download that returns normally does not prove that the graph file is
    // at the expected path.
    if (!modelPresent(modelURL)) {
        throw LSEENDError::modelMissingAfterDownload(modelURL.string(), ModelNames::LSEEND::fileName(variant, stepSize));
    }
    return std::make_shared<LSEENDModel>(modelURL, computeUnits);
}

}  // namespace nimbrel
