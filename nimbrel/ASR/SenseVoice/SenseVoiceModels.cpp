/*
 * Turns an encoder precision into a loaded set of two graphs and a vocabulary. The precision picks
 * the encoder's base name, the variant asked of the hub and the encoder's compute units, so one
 * value has to run through a whole call chain. downloadAndLoad passes the required file set to the
 * hub code together with load as a callback, while download and modelsExist use the same set
 * without loading a graph. load works on a given folder alone and leaves it to the graph loader
 * and the vocabulary reader to throw when something is unusable.
 */
#include "nimbrel/ASR/SenseVoice/SenseVoiceModels.hpp"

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
namespace names = ModelNames::SenseVoice;

namespace {

const AppLogger& modelsLogger() {
    static const AppLogger instance("SenseVoiceModels");
    return instance;
}

// fp16 leaves the switch and shares the last return with values outside the enumeration, so every
// path yields a name. The result carries no suffix, because the callers need it in different
// forms.
std::string_view encoderBaseName(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
        case SenseVoiceEncoderPrecision::int8: return names::encoderInt8;
        case SenseVoiceEncoderPrecision::fp32: return names::encoderFp32;
        case SenseVoiceEncoderPrecision::fp16: break;
    }
    return names::encoder;
}

ml::MLModel loadModel(const std::string& name, const fs::path& folder, const ml::MLModelConfiguration& configuration) {
    return ModelSetFiles::loadGraph(folder, name, configuration, "SenseVoice", modelsLogger());
}

}  // namespace

std::set<std::string> SenseVoiceModels::requiredFiles(SenseVoiceEncoderPrecision precision) {
    // The encoder's suffix is added here, while loadModel gets the bare name and tries both
    // suffixes. This set therefore names just the compiled encoder, although load also accepts an
    // .mlpackage.
    return {std::string(names::preprocessorFile), std::string(encoderBaseName(precision)) + ".mlmodelc",
            std::string(names::vocabularyFile)};
}

fs::path SenseVoiceModels::modelsRootDirectory() { return ModelSetFiles::perUserModelsRoot("SenseVoice"); }

fs::path SenseVoiceModels::modelFolder() { return ModelHub::modelFolder(Repo::senseVoiceSmall, modelsRootDirectory()); }

bool SenseVoiceModels::modelsExist(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
    return ModelCache::incompleteFiles(folder, requiredFiles(precision)).empty();
}

fs::path SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force,
                                    const DownloadProgressHandler& progressHandler) {
    return ModelSetFiles::fetch(Repo::senseVoiceSmall, modelsRootDirectory(), requiredFiles(precision), std::string(toRaw(precision)),
                                force, "SenseVoice", "", modelsLogger(), progressHandler);
}

SenseVoiceModels SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                   const DownloadProgressHandler& progressHandler) {
    const fs::path folder = modelFolder();
    // The callback can run again after a fresh download, which works because load reads everything
    // from the folder anew and keeps nothing between runs.
    return ModelHub::loadWithRecovery<SenseVoiceModels>(Repo::senseVoiceSmall, modelsRootDirectory(), requiredFiles(precision),
                                                        std::string(toRaw(precision)), DownloadConfig::defaultConfig(), progressHandler,
                                                        [&] { return load(folder, precision); });
}

SenseVoiceModels SenseVoiceModels::load(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
    // Two configurations are needed because the front end stays on the CPU whatever the precision,
    // while the encoder's units depend on it.
    ml::MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = ml::MLComputeUnits::cpuOnly;
    ml::MLModelConfiguration encoderConfiguration;
    encoderConfiguration.computeUnits = encoderComputeUnits(precision);

    auto preprocessor = loadModel(std::string(names::preprocessor), folder, cpuOnly);
    auto encoder = loadModel(std::string(encoderBaseName(precision)), folder, encoderConfiguration);
    auto vocabulary = loadVocabulary(folder);
    modelsLogger().info("Loaded SenseVoice (encoder: " + std::string(toRaw(precision)) + ", vocab: " +
                  std::to_string(vocabulary.size()) + ")");
    // Built last, so a throw from any of the three loads leaves no partial set behind. The values
    // go in by member order, and the first two share a type: swapping them would still compile.
    return SenseVoiceModels{std::move(preprocessor), std::move(encoder), std::move(vocabulary)};
}

SenseVoiceVocabulary SenseVoiceModels::loadVocabulary(const fs::path& folder) {
    const std::string text = orvanta::platform::files::readFile(folder / std::string(names::vocabularyFile));
    // The reader walks object keys in byte order and the last write wins,
    // which gives the duplicate rule stated in the header.
    auto vocabulary = vocabularyFromJson(text);
    if (!vocabulary) throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
    return std::move(*vocabulary);
}

}  // namespace nimbrel
