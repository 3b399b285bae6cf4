/*
 * Finds, fetches and loads the model files of one language bundle, working from a plain
 * description so the same code serves each language configuration. A folder given by the caller is
 * never used as it stands: its parent becomes the hub's root, and the hub's own folder for the
 * repository beneath that root is where files are looked up, removed or read. Downloading returns
 * the folder it was given or the default, not the hub's, so the result can go straight into
 * loading, which derives the same place again. Loading gets the models through the hub first, then
 * parses the vocabulary, and throws rather than return an incomplete set.
 */
#include "nimbrel/ASR/Parakeet/ParakeetLanguageModels.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "nimbrel/ASR/Parakeet/VocabularyJson.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"
#include "platform/Files/Files.hpp"

#include <vector>

namespace nimbrel {

namespace fs = std::filesystem;

// The flag matters only when the bundle has two encoders; otherwise the single file is returned
// for either value. A bundle with variants but no fp32 file named falls back to encoderFile.
std::string ParakeetLanguageBundle::encoderFor(bool useInt8Encoder) const {
    if (hasEncoderPrecisionVariants && !useInt8Encoder) return encoderFp32File.value_or(encoderFile);
    return encoderFile;
}

std::string_view ParakeetLanguageBundle::encoderLabel(bool useInt8Encoder) const {
    if (!hasEncoderPrecisionVariants) return "default";
    return useInt8Encoder ? "int8" : "fp32";
}

namespace parakeetlanguage {

namespace {

AppLogger languageLogger(const ParakeetLanguageBundle& bundle) { return AppLogger(bundle.loggerCategory); }

// Where the hub puts the bundle's files for a given folder: the folder's
// parent is the hub's root.
fs::path hubRoot(const fs::path& folder) {
    // A trailing separator leaves an empty file name, and parent_path would then strip only the
    // separator. Trimming first makes "models/x/" and "models/x" both give "models".
    fs::path trimmed = folder;
    if (!trimmed.has_filename()) trimmed = trimmed.parent_path();
    return trimmed.parent_path();
}

// The last component of the given folder does not affect the result: "models/a" and "models/b"
// lead to the same hub folder under "models".
fs::path bundleFolder(const ParakeetLanguageBundle& bundle, const fs::path& folder) {
    return ModelHub::modelFolder(bundle.repo, hubRoot(folder));
}

}  // namespace

fs::path defaultCacheDirectory(const ParakeetLanguageBundle& bundle) {
    return MLModelConfigurationUtils::defaultModelsDirectory(bundle.repo);
}

orvanta::platform::ml::MLModelConfiguration defaultConfiguration() {
    orvanta::platform::ml::MLModelConfiguration configuration;
    // The same compute units that download uses for its test load.
    configuration.computeUnits = orvanta::platform::ml::MLComputeUnits::cpuAndNeuralEngine;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    return configuration;
}

bool modelsExist(const ParakeetLanguageBundle& bundle, const fs::path& at) {
    const fs::path folder = bundleFolder(bundle, at);
    // The error_code overload of exists does not throw; a path that cannot be examined counts as
    // absent.
    std::error_code ignored;
    const auto present = [&](const std::string& name) { return fs::exists(folder / name, ignored); };
    if (!present(bundle.preprocessorFile) || !present(bundle.decoderFile)) return false;
    // Either encoder is enough here, since this check is not told which precision the caller
    // wants.
    if (bundle.hasEncoderPrecisionVariants && bundle.encoderFp32File) {
        if (!present(bundle.encoderFile) && !present(*bundle.encoderFp32File)) return false;
    } else if (!present(bundle.encoderFile)) {
        return false;
    }
    if (bundle.jointFile && !present(*bundle.jointFile)) return false;
    return present(bundle.vocabularyFile);
}

fs::path download(const ParakeetLanguageBundle& bundle, const std::optional<fs::path>& to, bool useInt8Encoder, bool downloadBothEncoders,
                  bool force, const DownloadProgressHandler& progressHandler) {
    const auto logger = languageLogger(bundle);
    const fs::path target = to.value_or(defaultCacheDirectory(bundle));
    logger.info("Preparing " + bundle.displayName + " models at: " + target.string());
    if (force) {
        // Only the folder the hub fills is removed, never whatever folder the caller named.
        const fs::path folder = bundleFolder(bundle, target);
        std::error_code ignored;
        // exists follows links, so a dangling symlink would look absent; is_symlink catches it.
        // remove_all deletes a link itself, not what it points to, and this overload throws if the
        // removal fails, which ends the download.
        if (fs::exists(folder, ignored) || fs::is_symlink(folder, ignored)) fs::remove_all(folder);
    } else if (modelsExist(bundle, target)) {
        logger.info(bundle.displayName + " models already present at: " + target.string());
        return target;
    }
    const std::string chosen = bundle.encoderFor(useInt8Encoder);
    std::vector<std::string> files{bundle.preprocessorFile, bundle.decoderFile, chosen};
    // Adds whichever encoder was not chosen: with int8 chosen the fp32 file is appended, and the
    // other way round.
    if (bundle.hasEncoderPrecisionVariants && downloadBothEncoders && bundle.encoderFp32File)
        files.push_back(chosen == bundle.encoderFile ? *bundle.encoderFp32File : bundle.encoderFile);
    if (bundle.jointFile) files.push_back(*bundle.jointFile);
    // Fetched, compiled and test-loaded; the loaded models are not kept.
    (void)ModelHub::loadModels(bundle.repo, files, hubRoot(target), orvanta::platform::ml::MLComputeUnits::cpuAndNeuralEngine, std::nullopt,
                               DownloadConfig::defaultConfig(), progressHandler);
    logger.info("Successfully downloaded " + bundle.displayName + " models");
    return target;
}

LoadedParakeetLanguageModels load(const ParakeetLanguageBundle& bundle, const fs::path& from, bool useInt8Encoder,
                                  const std::optional<orvanta::platform::ml::MLModelConfiguration>& configuration,
                                  const DownloadProgressHandler& progressHandler) {
    const auto logger = languageLogger(bundle);
    logger.info("Loading " + bundle.displayName + " models from: " + from.string());
    const auto config = configuration.value_or(defaultConfiguration());
    const std::string encoderFile = bundle.encoderFor(useInt8Encoder);
    std::vector<std::string> files{bundle.preprocessorFile, encoderFile, bundle.decoderFile};
    if (bundle.jointFile) files.push_back(*bundle.jointFile);
    // Only the compute units of the configuration go to the hub; the whole configuration is handed
    // back in the result.
    auto models = ModelHub::loadModels(bundle.repo, files, hubRoot(from), config.computeUnits, std::nullopt, DownloadConfig::defaultConfig(),
                                       progressHandler);
    // Looks a model up by the file name it was requested under, so the names here must match those
    // in the list above.
    const auto take = [&](const std::string& name) -> std::optional<orvanta::platform::ml::MLModel> {
        const auto found = models.find(name);
        if (found == models.end()) return std::nullopt;
        return found->second;
    };
    auto preprocessor = take(bundle.preprocessorFile);
    auto encoder = take(encoderFile);
    auto decoder = take(bundle.decoderFile);
    // Must come before the optionals are dereferenced in the return below.
    if (!preprocessor || !encoder || !decoder)
        throw AsrModelsError(AsrModelsError::LoadingFailed{"Failed to load " + bundle.displayName +
                                                           " models (preprocessor, encoder, or decoder missing)"});
    std::optional<orvanta::platform::ml::MLModel> joint;
    if (bundle.jointFile) {
        joint = take(*bundle.jointFile);
        // A bundle that names a joint file must get one; an empty joint in the result therefore
        // means the bundle has none.
        if (!joint) throw AsrModelsError(AsrModelsError::LoadingFailed{"Failed to load " + bundle.displayName + " joint model"});
    }
    logger.info("Loaded preprocessor, encoder (" + std::string(bundle.encoderLabel(useInt8Encoder)) + "), decoder" +
                (joint ? ", and joint" : ""));
    auto vocabulary = loadVocabulary(bundle, from);
    logger.info("Successfully loaded " + bundle.displayName + " models with " + std::to_string(vocabulary.size()) + " tokens");
    // The models share one type, so swapping two of them would still compile; the order must
    // follow the fields of the struct.
    return LoadedParakeetLanguageModels{std::move(*preprocessor), std::move(*encoder), std::move(*decoder), std::move(joint), config,
                                        std::move(vocabulary)};
}

std::unordered_map<int, std::string> loadVocabulary(const ParakeetLanguageBundle& bundle, const fs::path& from) {
    const fs::path file = bundleFolder(bundle, from) / bundle.vocabularyFile;
    std::error_code ignored;
    // Checked before reading so that a missing file is reported as ModelNotFound with its full
    // path, apart from the LoadingFailed used for bad content.
    if (!fs::exists(file, ignored)) throw AsrModelsError(AsrModelsError::ModelNotFound{bundle.vocabularyFile, file});
    std::string syntaxError;
    auto vocabulary = vocabularyFromJson(orvanta::platform::files::readFile(file), &syntaxError);
    if (!vocabulary) {
        std::string message = "Failed to parse " + bundle.vocabularyFile + " - expected array or dictionary format";
        // The parser's detail is added only when it supplied one, so content of the wrong shape
        // without such detail gets the general message alone.
        if (!syntaxError.empty()) message += " (" + syntaxError + ")";
        throw AsrModelsError(AsrModelsError::LoadingFailed{message});
    }
    languageLogger(bundle).info("Loaded " + bundle.displayName + " vocabulary with " + std::to_string(vocabulary->size()) + " tokens from " +
                                file.string());
    // Moves the map out of the optional; returning *vocabulary alone would copy it.
    return std::move(*vocabulary);
}

}  // namespace parakeetlanguage

}  // namespace nimbrel
