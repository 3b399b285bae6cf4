/*
 * Finds, fetches and loads the four Core ML models and the vocabulary that one Paraformer
 * recogniser runs on. The precision picks the encoder and decoder names, and the same two helpers
 * serve both the list of required files and the loading step, so the two agree on what belongs to
 * a set. downloadAndLoad gives ModelHub that list together with a callback to load, which can also
 * be called alone on a folder that is already filled.
 */
#include "nimbrel/ASR/Paraformer/ParaformerModels.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/VocabularyJson.hpp"
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/ModelCache.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/ASR/Shared/ModelSetFiles.hpp"
#include "platform/Files/Files.hpp"


namespace nimbrel {

namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;
namespace names = ModelNames::ParaformerZh;

namespace {

const AppLogger& modelsLogger() {
    static const AppLogger instance("ParaformerModels");
    return instance;
}

// Returns the bare model name, as loadModel takes it; requiredFiles adds the ".mlmodelc" ending
// itself. Any precision other than int8 gets the plain name.
std::string encoderName(ParaformerPrecision precision) {
    return std::string(precision == ParaformerPrecision::int8 ? names::encoderInt8 : names::encoder);
}

std::string decoderName(ParaformerPrecision precision) {
    return std::string(precision == ParaformerPrecision::int8 ? names::decoderInt8 : names::decoder);
}

ml::MLModel loadModel(const std::string& named, const fs::path& from, const ml::MLModelConfiguration& configuration) {
    return ModelSetFiles::loadGraph(from, named, configuration, "Paraformer", modelsLogger());
}

}  // namespace

fs::path ParaformerModels::modelsRootDirectory() { return ModelSetFiles::perUserModelsRoot("Paraformer"); }

fs::path ParaformerModels::modelFolder() { return ModelHub::modelFolder(Repo::paraformerLargeZh, modelsRootDirectory()); }

std::set<std::string> ParaformerModels::requiredFiles(ParaformerPrecision precision) {
    return {std::string(names::preprocessorFile), encoderName(precision) + ".mlmodelc",
            std::string(names::cifAlphasFile), decoderName(precision) + ".mlmodelc",
            std::string(names::vocabularyFile)};
}

bool ParaformerModels::modelsExist(const fs::path& at, ParaformerPrecision precision) {
    return ModelCache::incompleteFiles(at, requiredFiles(precision)).empty();
}

fs::path ParaformerModels::download(ParaformerPrecision precision, bool force, const DownloadProgressHandler& progressHandler) {
    return ModelSetFiles::fetch(Repo::paraformerLargeZh, modelsRootDirectory(), requiredFiles(precision), std::nullopt, force,
                                "Paraformer", "", modelsLogger(), progressHandler);
}

ParaformerModels ParaformerModels::downloadAndLoad(ParaformerPrecision precision, const DownloadProgressHandler& progressHandler) {
    // Built from the same repo and root directory that are passed to loadWithRecovery below, so
    // the callback reads from the folder those two name.
    const auto folder = modelFolder();
    return ModelHub::loadWithRecovery<ParaformerModels>(Repo::paraformerLargeZh, modelsRootDirectory(),
                                                        requiredFiles(precision), std::nullopt, DownloadConfig::defaultConfig(),
                                                        progressHandler, [&] { return load(folder, precision); });
}

ParaformerModels ParaformerModels::load(const fs::path& from, ParaformerPrecision precision) {
    // The front end is kept on the CPU, while the encoder, weight predictor and decoder may also
    // run on the Neural Engine.
    ml::MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = ml::MLComputeUnits::cpuOnly;
    ml::MLModelConfiguration cpuAndNeuralEngine;
    cpuAndNeuralEngine.computeUnits = ml::MLComputeUnits::cpuAndNeuralEngine;
    auto preprocessor = loadModel(std::string(names::preprocessor), from, cpuOnly);
    auto encoder = loadModel(encoderName(precision), from, cpuAndNeuralEngine);
    auto cifAlphas = loadModel(std::string(names::cifAlphas), from, cpuAndNeuralEngine);
    auto decoder = loadModel(decoderName(precision), from, cpuAndNeuralEngine);
    auto vocabulary = loadVocabulary(from);
    // Logged before the return statement, which moves the vocabulary away and would leave its size
    // meaningless.
    modelsLogger().info("Loaded Paraformer (encoder/decoder: " + std::string(toRaw(precision)) +
                  ", vocab: " + std::to_string(vocabulary.size()) + ")");
    return ParaformerModels{std::move(preprocessor), std::move(encoder), std::move(cifAlphas), std::move(decoder),
                            std::move(vocabulary)};
}

std::unordered_map<int, std::string> ParaformerModels::loadVocabulary(const fs::path& from) {
    const std::string text = orvanta::platform::files::readFile(from / std::string(names::vocabularyFile));
    auto vocabulary = vocabularyFromJson(text);
    // An empty optional means the JSON had neither accepted shape. Throwing here makes load fail
    // as a whole, so no ParaformerModels is built without a parsed vocabulary.
    if (!vocabulary) throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
    return std::move(*vocabulary);
}

}  // namespace nimbrel
