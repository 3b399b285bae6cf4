/*
 * Turns a Canary precision into a loaded model set. The precision picks the encoder and decoder
 * names, the required file list and the compute units, while the front end, projection and
 * vocabulary names are the same for all precisions. downloadAndLoad hands the hub a callback that
 * runs load on the hub's folder; load can also be called alone on a folder that is already filled.
 * No state is kept between calls apart from a shared logger.
 */
#include "nimbrel/ASR/Canary/CanaryModels.hpp"

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Tokenizer.hpp"
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/ModelCache.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/ASR/Shared/ModelSetFiles.hpp"


namespace nimbrel {

namespace ml = orvanta::platform::ml;
namespace fs = std::filesystem;

namespace {

// Built on first use, so it does not depend on the initialisation order of other translation
// units' statics.
const AppLogger& canaryModelsLogger() {
    static const AppLogger instance("CanaryModels");
    return instance;
}

// fp16 maps to the name without a precision suffix. The return after the switch is reached only by
// a value outside the enumerators, which is treated as int4. canaryDecoderName has to choose the
// same way, so that encoder and decoder come from one precision.
std::string canaryEncoderName(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::int4: return std::string(ModelNames::Canary::encoderInt4);
        case CanaryPrecision::fp16: return std::string(ModelNames::Canary::encoder);
        case CanaryPrecision::int8: return std::string(ModelNames::Canary::encoderInt8);
    }
    return std::string(ModelNames::Canary::encoderInt4);
}

std::string canaryDecoderName(CanaryPrecision precision) {
    switch (precision) {
        case CanaryPrecision::int4: return std::string(ModelNames::Canary::decoderInt4);
        case CanaryPrecision::fp16: return std::string(ModelNames::Canary::decoder);
        case CanaryPrecision::int8: return std::string(ModelNames::Canary::decoderInt8);
    }
    return std::string(ModelNames::Canary::decoderInt4);
}

ml::MLModelConfiguration canaryUnits(ml::MLComputeUnits units) {
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return configuration;
}

}  // namespace

std::set<std::string> CanaryModels::requiredFiles(CanaryPrecision precision) {
    return ModelNames::Canary::requiredModels(precision);
}

fs::path CanaryModels::modelsRootDirectory() { return ModelSetFiles::perUserModelsRoot("Canary"); }

// Complete means that the list of incomplete files comes back empty.
bool CanaryModels::modelsExist(const fs::path& at, CanaryPrecision precision) {
    return ModelCache::incompleteFiles(at, requiredFiles(precision)).empty();
}

// The raw precision is passed twice: plain as the variant, and in brackets with a leading space as
// label text.
fs::path CanaryModels::download(CanaryPrecision precision, bool force, const DownloadProgressHandler& progressHandler) {
    const std::string variant(toRaw(precision));
    return ModelSetFiles::fetch(Repo::canary1bV2, modelsRootDirectory(), requiredFiles(precision), variant, force, "Canary",
                                " (" + variant + ")", canaryModelsLogger(), progressHandler);
}

ml::MLModel CanaryModels::loadModel(const std::string& named, const fs::path& from,
                                    const ml::MLModelConfiguration& configuration) {
    return ModelSetFiles::loadGraph(from, named, configuration, "Canary", canaryModelsLogger());
}

// Reads only from the given folder. If any step throws, the models loaded so far are released by
// their destructors and no partial set is returned.
CanaryModels CanaryModels::load(const fs::path& from, CanaryPrecision precision) {
    const auto frontEnd = canaryUnits(ml::MLComputeUnits::cpuOnly);
    // Encoder and decoder share one configuration: CPU only for int8, CPU and Neural Engine for
    // int4 and fp16. The front end stays on the CPU and the projection may use the Neural Engine
    // at every precision.
    const auto encoderDecoder = canaryUnits(precision == CanaryPrecision::int8 ? ml::MLComputeUnits::cpuOnly
                                                                             : ml::MLComputeUnits::cpuAndNeuralEngine);
    const auto projectionUnits = canaryUnits(ml::MLComputeUnits::cpuAndNeuralEngine);
    auto preprocessor = loadModel(std::string(ModelNames::Canary::preprocessor), from, frontEnd);
    auto encoder = loadModel(canaryEncoderName(precision), from, encoderDecoder);
    auto decoder = loadModel(canaryDecoderName(precision), from, encoderDecoder);
    auto projection = loadModel(std::string(ModelNames::Canary::projection), from, projectionUnits);
    auto tokenizer = std::make_shared<const Tokenizer>(from / std::string(ModelNames::Canary::vocabularyFile));
    canaryModelsLogger().info("Loaded Canary (encoder/decoder: " + std::string(toRaw(precision)) + ")");
    // Aggregate initialisation goes by position, and the first four members have the same type.
    // Swapping two of them would still compile, so keep this order in step with the struct.
    return CanaryModels{std::move(preprocessor), std::move(encoder), std::move(decoder), std::move(projection),
                        std::move(tokenizer)};
}

CanaryModels CanaryModels::downloadAndLoad(CanaryPrecision precision, const DownloadProgressHandler& progressHandler) {
    const fs::path root = modelsRootDirectory();
    // Derived from the same repo and root that are passed to loadWithRecovery, so the callback
    // loads from the folder that the hub fills.
    const fs::path folder = ModelHub::modelFolder(Repo::canary1bV2, root);
    return ModelHub::loadWithRecovery<CanaryModels>(Repo::canary1bV2, root, requiredFiles(precision),
                                                    std::string(toRaw(precision)), DownloadConfig::defaultConfig(), progressHandler,
                                                    [&] { return load(folder, precision); });
}

}  // namespace nimbrel
