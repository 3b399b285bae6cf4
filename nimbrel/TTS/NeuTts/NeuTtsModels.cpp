/*
 * Locates the model bundle on disk, completes it when something is missing, and loads it into one
 * value. A single list of required files drives the check before the download and the one after
 * it, so both agree on what complete means. Speaker references are fetched one by one after the
 * main download, and models are loaded only once the bundle has been found complete.
 */
#include "nimbrel/TTS/NeuTts/NeuTtsModels.hpp"

#include <exception>
#include <set>
#include <string>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/AssetDownloader.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "nimbrel/Shared/Download/ModelCache.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/TTS/NeuTts/NeuTtsConstants.hpp"
#include "nimbrel/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"
#include "nimbrel/TTS/NeuTts/Tokenizer/NeuTtsPrompt.hpp"
#include "nimbrel/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/Files/Files.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

namespace {
namespace neutts_models {

constexpr std::string_view kRepoId = "Halvena/neutts-2e-coreml";

// The same relative path serves as required file, place on disk and remote path, so a change here
// moves all three together.
std::string speakerFile(std::string_view speaker) { return "samples/" + std::string(speaker) + ".json"; }

std::vector<std::string> incomplete(const fs::path& repoDir) {
    const std::vector<std::string> required = NeuTtsModels::requiredFiles();
    return ModelCache::incompleteFiles(repoDir, std::set<std::string>(required.begin(), required.end()));
}

// Compute units are chosen per model, because load runs each of the three on a different set.
ml::MLModel loadModel(const fs::path& repoDir, std::string_view name, ml::MLComputeUnits units) {
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return ml::MLModel::load(repoDir / std::string(name), configuration);
}

}  // namespace neutts_models
}  // namespace

const AppLogger& NeuTtsModels::logger() {
    // Built on first use, and C++ guarantees that concurrent first calls construct it once.
    static const AppLogger instance("NeuTtsModels");
    return instance;
}

std::vector<std::string> NeuTtsModels::requiredFiles() {
    std::vector<std::string> files{std::string(ModelNames::NeuTts::prefillFile), std::string(ModelNames::NeuTts::decodeFile),
                                   std::string(ModelNames::NeuTts::codecFile), std::string(ModelNames::NeuTts::tokenizerFile)};
    // A name added to the speaker list becomes required here and is fetched by
    // ensureSpeakerReferences. Four fixed files and four speakers make eight entries.
    for (const auto speaker : NeuTtsConstants::speakers) files.push_back(neutts_models::speakerFile(speaker));
    return files;
}

void NeuTtsModels::ensureSpeakerReferences(const fs::path& repoDir) {
    fs::create_directories(repoDir / "samples");
    for (const auto speaker : NeuTtsConstants::speakers) {
        const std::string relative = neutts_models::speakerFile(speaker);
        const fs::path destination = repoDir / relative;
        std::error_code ec;
        // Looks at the entry itself without following links, so a link counts as present whatever
        // it points to. The error code overload keeps a failed lookup from throwing.
        if (fs::exists(fs::symlink_status(destination, ec))) continue;
        const std::string label = "neutts " + relative;
        // Throws ModelRegistry::Error when the text is not a URL.
        const std::string url = ModelRegistry::resolveModel(neutts_models::kRepoId, relative, "main");
        logger().debug("Fetching " + label + " from " + url);
        const auto response = ModelHub::fetchWithAuth(url);
        if (!response.ok()) throw AssetDownloader::Error(label, response.status);
        // An error page served as a success would be taken from the cache,
        // and fail, on every later synthesis with this voice.
        try {
            (void)NeuTtsPrompt::SpeakerReference::decode(response.body);
        } catch (const NeuTtsPrompt::SpeakerReference::DecodingError&) {
            // The status passed on is a success code here, so such a code in this error means that
            // the body could not be decoded.
            throw AssetDownloader::Error(label, response.status);
        }
        // Written only after decoding succeeded, because a later run skips whatever already exists
        // at this path.
        orvanta::platform::files::writeAtomically(destination, response.body);
    }
}

NeuTtsModels NeuTtsModels::load(const std::optional<fs::path>& directory, const DownloadProgressHandler& progressHandler) {
    fs::path parent;
    if (directory) {
        // A directory given by the caller is used as it is; only the default one is created here.
        parent = *directory;
    } else {
        parent = TtsCacheDirectory::ensure() / "Models";
        fs::create_directories(parent);
    }
    const fs::path repoDir = parent / std::string(RepoInfo::folderName(Repo::neuTts));

    // Complete, not merely present: a model folder left half-written by an
    // interrupted download would fail every load and never be repaired.
    if (neutts_models::incomplete(repoDir).empty()) {
        logger().info("NeuTTS-2E assets found in cache at " + repoDir.string());
    } else {
        logger().info("Downloading NeuTTS-2E Core ML assets from the model hub...");
        ModelHub::download(Repo::neuTts, parent, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler);
        ensureSpeakerReferences(repoDir);
        const std::vector<std::string> still = neutts_models::incomplete(repoDir);
        // The download returning is not taken as proof of a full bundle. The error names only the
        // first file still incomplete.
        if (!still.empty())
            throw DownloadError(DownloadError::ModelNotFound{(repoDir / still.front()).string()});
    }

    // The values must follow the field order of NeuTtsModels: the first three share one type, so
    // swapping them would still compile. If a load throws, the parts already loaded are released
    // and nothing is returned.
    NeuTtsModels models{
        neutts_models::loadModel(repoDir, ModelNames::NeuTts::prefillFile, ml::MLComputeUnits::all),
        neutts_models::loadModel(repoDir, ModelNames::NeuTts::decodeFile, ml::MLComputeUnits::cpuAndGPU),
        neutts_models::loadModel(repoDir, ModelNames::NeuTts::codecFile, ml::MLComputeUnits::cpuAndNeuralEngine),
        std::make_shared<const NeuTtsBpeTokenizer>(repoDir / std::string(ModelNames::NeuTts::tokenizerFile)),
        repoDir,
    };
    return models;
}

}  // namespace nimbrel
