/*
 * Ties a model version to its repository, file names and sizes, and brings the matching models and
 * vocabulary from the hub or a local folder into one AsrModels value. downloadAndLoad runs
 * download and then load; both hand the hub the parent of the given folder as root and look for
 * the vocabulary in the version's folder that repoPath derives. loadLocal opens the files straight
 * from the given folder and makes no hub call. A required model or vocabulary that is missing ends
 * in AsrModelsError, while load treats the CTC head of tdtCtc110m as optional and carries on
 * without it.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"

#include "nimbrel/ASR/Parakeet/VocabularyJson.hpp"

#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"
#include "platform/Files/Files.hpp"

#include <cstdlib>

namespace nimbrel {

namespace {

namespace fs = std::filesystem;
using orvanta::platform::ml::MLComputeUnits;
using orvanta::platform::ml::MLModel;
using orvanta::platform::ml::MLModelConfiguration;

// One row per version. blank doubles as the number of ordinary tokens: loadLocal demands each id
// from 0 to blank - 1, so a wrong value here makes it refuse a good vocabulary or accept one with
// gaps.
struct VersionFacts {
    std::string_view name;
    Repo repo;
    int blank;
    int layers;
    int hidden;
};

const VersionFacts& facts(AsrModelVersion version) {
    // The enum value is the index, so the rows must stand in the order of AsrModelVersion, and a
    // new version needs its row at the matching position. The table is static, which keeps the
    // returned reference valid.
    static const VersionFacts table[] = {
        {"v2", Repo::parakeetV2, 1024, 2, 1024},
        {"v3", Repo::parakeetV3, 8192, 2, 1024},
        {"velmo", Repo::parakeetVelmo, 8192, 2, 1024},
        {"quorra", Repo::parakeetQuorra, 8192, 2, 1024},
        {"tessaro2", Repo::tessaro2, 8192, 2, 1024},
        {"tdtCtc110m", Repo::parakeetTdtCtc110m, 1024, 1, 512},
        {"tdtJa", Repo::parakeetJa, 3072, 2, 1024},
    };
    return table[static_cast<int>(version)];
}

// Made on first use, and the language guarantees that threads arriving together create it once.
AppLogger& modelsLogger() {
    static AppLogger logger("AsrModels");
    return logger;
}

std::string_view unitsName(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly: return "cpuOnly";
    case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
    case MLComputeUnits::all: return "all";
    case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    // Reached for a value outside the listed cases. Leaving out a default label lets the compiler
    // warn when a new unit is not handled.
    return "unknown";
}

MLModelConfiguration withUnits(MLComputeUnits units, bool lowPrecision) {
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.allowLowPrecisionAccumulationOnGPU = lowPrecision;
    return configuration;
}

}  // namespace

std::string_view caseName(AsrModelVersion version) noexcept { return facts(version).name; }
Repo repo(AsrModelVersion version) noexcept { return facts(version).repo; }
// The folder the hub fills for the version's repository, so models and
// vocabulary are always read from where they were fetched.
std::string_view cacheFolderName(AsrModelVersion version) noexcept { return RepoInfo::folderName(facts(version).repo); }
int blankId(AsrModelVersion version) noexcept { return facts(version).blank; }
int decoderLayers(AsrModelVersion version) noexcept { return facts(version).layers; }
int encoderHiddenSize(AsrModelVersion version) noexcept { return facts(version).hidden; }
// getRequiredModels, download, load, loadLocal and isModelValid compare with tdtCtc110m
// themselves, so a second fused version has to be added there as well as here.
bool hasFusedEncoder(AsrModelVersion version) noexcept { return version == AsrModelVersion::tdtCtc110m; }
// Follows the joint model, not the sizes: these four use JointDecisionv3.mlmodelc, while tdtJa has
// the same layer count and hidden size but stays outside. AsrManager::melChunkContext defaults to
// false for this family.
bool isV3Family(AsrModelVersion version) noexcept {
    return version == AsrModelVersion::v3 || version == AsrModelVersion::velmo || version == AsrModelVersion::quorra ||
           version == AsrModelVersion::tessaro2;
}

std::string AsrModelsError::describe(const Case& kind) {
    return std::visit(
        [](const auto& c) -> std::string {
            using T = std::decay_t<decltype(c)>;
            // T is decayed first, because c arrives as a const reference and is_same would
            // otherwise match no branch. The final else takes whatever case is left and words it
            // as a compile failure, so a new case needs a branch before it.
            if constexpr (std::is_same_v<T, ModelNotFound>) return "ASR model '" + c.name + "' not found at: " + c.location.string();
            else if constexpr (std::is_same_v<T, DownloadFailed>) return "Failed to download ASR models: " + c.message;
            else if constexpr (std::is_same_v<T, LoadingFailed>) return "Failed to load ASR models: " + c.message;
            else return "Failed to compile ASR models: " + c.message + ". Try deleting the models and re-downloading.";
        },
        kind);
}

// Takes no version into account. modelsExist asks getRequiredModels instead, since the v3 family,
// for one, needs JointDecisionv3.mlmodelc.
const std::set<std::string>& AsrModels::requiredModelNames() {
    static const std::set<std::string> names{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"};
    return names;
}

MLModelConfiguration AsrModels::defaultConfiguration() { return withUnits(MLComputeUnits::cpuAndNeuralEngine, true); }

MLModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
    // Being set is enough: an empty CI variable, or one reading "false", selects the CPU too.
    const bool onCi = std::getenv("CI") != nullptr;
    return withUnits(onCi ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine, enableFP16);
}

orvanta::platform::ml::MLPredictionOptions AsrModels::optimizedPredictionOptions() { return {}; }

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    return MLModelConfigurationUtils::defaultModelsDirectory(nimbrel::repo(version));
}

AsrModelFileNames AsrModels::getModelFileNames(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    switch (version) {
    // The encoder name is filled in for tdtCtc110m as well, although that version has no separate
    // encoder; callers leave it out by testing the version.
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m:
        return {"Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc", "parakeet_vocab.json"};
    case AsrModelVersion::v3:
        // Precision matters for v3 alone, where it picks the encoder file. The other versions
        // ignore the argument.
        return {std::string(encoderFileName(precision)), "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json"};
    case AsrModelVersion::velmo:
    case AsrModelVersion::quorra:
    case AsrModelVersion::tessaro2:
        return {"Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc", "parakeet_vocab.json"};
    case AsrModelVersion::tdtJa:
        return {"Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc", "vocab.json"};
    }
    return {};
}

std::set<std::string> AsrModels::getRequiredModels(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    const auto names = getModelFileNames(version, precision);
    // No encoder is listed here; asking for one would make modelsExist report a complete set as
    // missing.
    if (version == AsrModelVersion::tdtCtc110m) return {"Preprocessor.mlmodelc", names.decoder, names.joint};
    return {"Preprocessor.mlmodelc", names.encoder, names.decoder, names.joint};
}

// Swaps the last component of the folder for the version's own folder name, whatever that
// component was. Both /models/abc and /models/abc/ lead to the version's folder under /models.
fs::path AsrModels::repoPath(const fs::path& folder, AsrModelVersion version) {
    fs::path trimmed = folder;
    // A path ending in a slash has an empty filename, and its parent_path is the same folder
    // without the slash. Skipping this step would place the result one level too deep, inside
    // /models/abc.
    if (!trimmed.has_filename()) trimmed = trimmed.parent_path();
    return trimmed.parent_path() / std::string(cacheFolderName(version));
}

// Accepts every version. download, load and loadLocal call it before anything else, so a check
// added here would stop them before files are touched.
void AsrModels::checkPlatformSupport(AsrModelVersion) {}

std::unordered_map<int, std::string> AsrModels::parseVocabulary(const fs::path& file) {
    auto& logger = modelsLogger();
    std::error_code ignored;
    // The error_code overload does not throw on a file system error; such a path is treated like
    // an absent file and reported as ModelNotFound.
    if (!fs::exists(file, ignored)) {
        logger.warning("Vocabulary file not found at " + file.string() + ". Please ensure the vocab file is downloaded with the models.");
        throw AsrModelsError(AsrModelsError::ModelNotFound{file.filename().string(), file});
    }
    try {
        std::string syntaxError;
        auto vocabulary = vocabularyFromJson(orvanta::platform::files::readFile(file), &syntaxError);
        if (!vocabulary) {
            // Tells two failures apart: with a syntax error the text could not be parsed, without
            // one it was parsed but does not have the shape of a vocabulary.
            if (!syntaxError.empty()) {
                logger.error("Failed to load or parse vocabulary file at " + file.string() + ": " + syntaxError);
                throw AsrModelsError(AsrModelsError::LoadingFailed{"Vocabulary parsing failed"});
            }
            throw AsrModelsError(AsrModelsError::LoadingFailed{"Vocabulary file has unexpected format"});
        }
        logger.info("Loaded vocabulary with " + std::to_string(vocabulary->size()) + " tokens from " + file.string());
        // The map lives inside the optional, so a plain return would copy it; the explicit move
        // avoids copying thousands of strings.
        return std::move(*vocabulary);
    } catch (const AsrModelsError&) {
        // Lets the errors thrown above leave with their own messages. The handler below is for the
        // rest, such as a failed read, and turns it into LoadingFailed.
        throw;
    } catch (const std::exception& error) {
        logger.error("Failed to load or parse vocabulary file at " + file.string() + ": " + error.what());
        throw AsrModelsError(AsrModelsError::LoadingFailed{"Vocabulary parsing failed"});
    }
}

void AsrModels::ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision precision, const fs::path& targetDir) {
    const std::string name = getModelFileNames(version, precision).vocabulary;
    const fs::path file = repoPath(targetDir, version) / name;
    std::error_code ignored;
    // A file already in place is kept as it is; its contents are not looked at.
    if (fs::exists(file, ignored)) return;
    auto& logger = modelsLogger();
    logger.info("Vocabulary " + name + " missing after model download; fetching directly");
    const std::string url = ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(RepoInfo::remotePath(nimbrel::repo(version))) +
                            "/resolve/main/" + name;
    // The base URL comes from the registry, so the scheme is checked before a request is made.
    if (!url.starts_with("https://") && !url.starts_with("http://")) throw ModelRegistry::Error(url);
    const std::string bytes = ModelHub::fetchFile(url, name, 4, 1.0);
    orvanta::platform::files::createPrivateDirectory(file.parent_path());
    // The existence check above accepts whatever file it finds, so a half-written one would block
    // later fetches. Writing atomically means the name appears only with the full contents.
    orvanta::platform::files::writeAtomically(file, bytes);
    // Integer division rounds down: 1500 bytes are logged as 1 KB, 1000 bytes as 0 KB.
    logger.info("Downloaded vocabulary " + name + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

fs::path AsrModels::download(const std::optional<fs::path>& to, bool force, AsrModelVersion version, ParakeetEncoderPrecision precision,
                             const DownloadProgressHandler& progressHandler) {
    checkPlatformSupport(version);
    auto& logger = modelsLogger();
    const fs::path target = to.value_or(defaultCacheDirectory(version));
    logger.info("Downloading ASR models to: " + target.string());
    const fs::path root = target.parent_path();
    const fs::path versionFolder = repoPath(target, version);
    // The hub is given a variant for v3 alone, the one version whose encoder file depends on
    // precision.
    const std::optional<std::string> variant =
        version == AsrModelVersion::v3 ? std::optional<std::string>(std::string(toRaw(precision))) : std::nullopt;
    std::error_code ignored;
    // With force the presence check is skipped, so the files are requested again even when the set
    // is complete.
    if (force) {
        // Only the bundle's own cache folder is ever deleted, never whatever folder the caller named.
        if (fs::exists(versionFolder, ignored)) fs::remove_all(versionFolder);
    } else if (modelsExist(target, version, precision)) {
        logger.info("ASR models already present at: " + target.string());
        // Returns the path as given, not versionFolder, since load applies repoPath to it again.
        return target;
    }
    const auto names = getModelFileNames(version, precision);
    const bool fused = version == AsrModelVersion::tdtCtc110m;
    // With a split front end the pre-processor runs on the CPU alone and the encoder is a file of
    // its own. The fused version has no encoder file, and its pre-processor goes to the Neural
    // Engine.
    std::vector<std::pair<std::string, MLComputeUnits>> files{
        {"Preprocessor.mlmodelc", fused ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::cpuOnly}};
    if (!fused) files.emplace_back(names.encoder, MLComputeUnits::cpuAndNeuralEngine);
    files.emplace_back(names.decoder, MLComputeUnits::cpuAndNeuralEngine);
    files.emplace_back(names.joint, MLComputeUnits::cpuAndNeuralEngine);
    // One hub call per file, because the compute units differ between files. The models it returns
    // are dropped; load asks for them again.
    for (const auto& [file, units] : files)
        ModelHub::loadModels(nimbrel::repo(version), {file}, root, units, variant, DownloadConfig::defaultConfig(), progressHandler);
    // The loop names model bundles only, so the vocabulary is looked for afterwards and fetched by
    // itself if it is absent.
    ensureVocabularyDownloaded(version, precision, target);
    logger.info("Successfully downloaded ASR models");
    return target;
}

AsrModels AsrModels::load(const fs::path& from, const std::optional<MLModelConfiguration>& configuration, AsrModelVersion version,
                          ParakeetEncoderPrecision precision, std::optional<MLComputeUnits> encoderComputeUnits,
                          const DownloadProgressHandler& progressHandler) {
    checkPlatformSupport(version);
    auto& logger = modelsLogger();
    logger.info("Loading ASR models from: " + from.string());
    const MLModelConfiguration config = configuration.value_or(defaultConfiguration());
    // Overrides the units of the encoder alone. With the default configuration and cpuOnly given
    // here, the decoder and joint still run on cpuAndNeuralEngine.
    const MLComputeUnits encoderUnits = encoderComputeUnits.value_or(config.computeUnits);
    const fs::path root = from.parent_path();
    const std::optional<std::string> variant =
        version == AsrModelVersion::v3 ? std::optional<std::string>(std::string(toRaw(precision))) : std::nullopt;
    const auto names = getModelFileNames(version, precision);
    const bool fused = version == AsrModelVersion::tdtCtc110m;
    // Gives nullopt when the hub's answer lacks the file, which the checks below turn into a
    // message naming the model. An exception from the hub passes straight through.
    const auto loadOne = [&](const std::string& file, MLComputeUnits units) -> std::optional<MLModel> {
        auto models = ModelHub::loadModels(nimbrel::repo(version), {file}, root, units, variant, DownloadConfig::defaultConfig(), progressHandler);
        auto found = models.find(file);
        if (found == models.end()) return std::nullopt;
        return found->second;
    };
    auto preprocessor = loadOne("Preprocessor.mlmodelc", fused ? config.computeUnits : MLComputeUnits::cpuOnly);
    if (preprocessor) logger.info("Loaded Preprocessor.mlmodelc with compute units: " + std::string(unitsName(preprocessor->configuration().computeUnits)));
    std::optional<MLModel> encoder;
    if (!fused) {
        encoder = loadOne(names.encoder, encoderUnits);
        if (encoder) logger.info("Loaded " + names.encoder + " with compute units: " + std::string(unitsName(encoderUnits)));
    }
    if (!preprocessor) throw AsrModelsError(AsrModelsError::LoadingFailed{"Failed to load preprocessor model"});
    // These checks must stay ahead of the return, which dereferences the optionals. An absent
    // encoder is an error only for a split front end.
    if (!fused && !encoder) throw AsrModelsError(AsrModelsError::LoadingFailed{"Failed to load encoder model (required for split frontend)"});
    auto decoder = loadOne(names.decoder, config.computeUnits);
    if (!decoder) throw AsrModelsError(AsrModelsError::LoadingFailed{"Failed to load decoder model"});
    auto joint = loadOne(names.joint, config.computeUnits);
    if (!joint) {
        std::string message = "Failed to load joint model " + names.joint;
        if (isV3Family(version)) message += " (required for v3; delete the models directory to force a fresh download)";
        throw AsrModelsError(AsrModelsError::LoadingFailed{message});
    }
    logger.info("Loaded " + names.joint);
    std::optional<MLModel> ctcHead;
    if (fused) {
        // The head is tried from the version's folder first, then from the hub.
        const fs::path local = repoPath(from, version) / "CtcHead.mlmodelc";
        std::error_code ignored;
        if (fs::exists(local, ignored)) {
            try {
                MLModelConfiguration headConfiguration;
                headConfiguration.computeUnits = config.computeUnits;
                ctcHead = MLModel::load(local, headConfiguration);
                logger.info("[Beta] Loaded CTC head model from local directory");
            } catch (const std::exception&) {
                // A local copy that cannot be loaded leaves ctcHead empty, so the hub attempt
                // below still gets its turn.
                logger.warning("CTC head model found but failed to load: " + local.string());
            }
        }
        if (!ctcHead) {
            try {
                // The head comes from a repository of its own, but under the same root. If this
                // fails as well, the models are returned without a head.
                auto models = ModelHub::loadModels(Repo::parakeetCtc110m, {"CtcHead.mlmodelc"}, root, config.computeUnits, std::nullopt,
                                                   DownloadConfig::defaultConfig(), progressHandler);
                if (auto found = models.find("CtcHead.mlmodelc"); found != models.end()) {
                    ctcHead = found->second;
                    logger.info("[Beta] Loaded CTC head model from hub repository");
                }
            } catch (const std::exception& error) {
                logger.warning(std::string("CTC head model unavailable: ") + error.what());
            }
        }
    }
    // load does not fetch a missing vocabulary; that is the work of download. Without the file
    // this throws, even though the models are already loaded.
    auto vocabulary = parseVocabulary(repoPath(from, version) / names.vocabulary);
    logger.info("Successfully loaded all ASR models with optimized compute units");
    return AsrModels{encoder, *preprocessor, *decoder, *joint, ctcHead, config, std::move(vocabulary), version};
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& to, const std::optional<MLModelConfiguration>& configuration,
                                     AsrModelVersion version, ParakeetEncoderPrecision precision,
                                     std::optional<MLComputeUnits> encoderComputeUnits, const DownloadProgressHandler& progressHandler) {
    // Passes false for force, so a complete set on disk is reused and only load does real work.
    const fs::path folder = download(to, false, version, precision, progressHandler);
    return load(folder, configuration, version, precision, encoderComputeUnits, progressHandler);
}

AsrModels AsrModels::loadLocal(const fs::path& from, AsrModelVersion version, const std::optional<MLModelConfiguration>& configuration,
                               ParakeetEncoderPrecision precision, std::optional<MLComputeUnits> encoderComputeUnits) {
    checkPlatformSupport(version);
    const MLModelConfiguration config = configuration.value_or(defaultConfiguration());
    const auto names = getModelFileNames(version, precision);
    // Read from the given folder itself, without repoPath. It comes before the models so that a
    // bad vocabulary fails before the heavier loading starts.
    auto vocabulary = parseVocabulary(from / names.vocabulary);
    // For v3 the ids 0 to 8191 must be present, and a single gap is refused. The blank id itself,
    // 8192, is not required, and extra ids do no harm.
    for (int id = 0; id < blankId(version); ++id) {
        if (!vocabulary.contains(id))
            throw AsrModelsError(AsrModelsError::LoadingFailed{"Local vocabulary must contain every token before the blank ID"});
    }
    const bool fused = version == AsrModelVersion::tdtCtc110m;
    // Names the missing file and its full path in the error. Each model gets its own compute
    // units, while the low-precision flag comes from the shared configuration.
    const auto open = [&](const std::string& file, MLComputeUnits units) {
        const fs::path path = from / file;
        std::error_code ignored;
        if (!fs::exists(path, ignored)) throw AsrModelsError(AsrModelsError::ModelNotFound{file, path});
        return MLModel::load(path, withUnits(units, config.allowLowPrecisionAccumulationOnGPU));
    };
    std::optional<MLModel> encoder;
    if (!fused) encoder = open(names.encoder, encoderComputeUnits.value_or(config.computeUnits));
    std::optional<MLModel> ctcHead;
    std::error_code ignored;
    // Unlike load, this looks for the head whatever the version. An absent head is fine, but one
    // that is present and fails to load throws.
    if (fs::exists(from / "CtcHead.mlmodelc", ignored)) ctcHead = open("CtcHead.mlmodelc", config.computeUnits);
    MLModel preprocessor = open("Preprocessor.mlmodelc", fused ? config.computeUnits : MLComputeUnits::cpuOnly);
    MLModel decoder = open(names.decoder, config.computeUnits);
    MLModel joint = open(names.joint, config.computeUnits);
    return AsrModels{encoder, preprocessor, decoder, joint, ctcHead, config, std::move(vocabulary), version};
}

// Tests names, not contents. The vocabulary counts as part of the set, so a download that stopped
// before fetching it gives false and the next one carries on.
bool AsrModels::modelsExist(const fs::path& at, AsrModelVersion version, ParakeetEncoderPrecision precision) {
    const fs::path folder = repoPath(at, version);
    std::error_code ignored;
    for (const auto& name : getRequiredModels(version, precision)) {
        if (!fs::exists(folder / name, ignored)) return false;
    }
    return fs::exists(folder / getModelFileNames(version, precision).vocabulary, ignored);
}

// Fixes the version to v3 and the precision to int8 and hands over to load, whose errors reach the
// caller.
AsrModels AsrModels::loadWithAutoRecovery(const std::optional<fs::path>& from, const std::optional<MLModelConfiguration>& configuration,
                                          std::optional<MLComputeUnits> encoderComputeUnits, const DownloadProgressHandler& progressHandler) {
    const fs::path folder = from.value_or(MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetV3));
    return load(folder, configuration, AsrModelVersion::v3, ParakeetEncoderPrecision::int8, encoderComputeUnits, progressHandler);
}

// Checks the default cache folder in two steps: the files must exist, and then each required model
// must open. The vocabulary is tested for presence but not parsed, and the CTC head is not looked
// at.
bool AsrModels::isModelValid(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    const AppLogger logger("AsrModels");
    const fs::path cache = defaultCacheDirectory(version);
    // The set sits in the version's folder beside the given one, as modelsExist checks.
    const fs::path folder = repoPath(cache, version);
    try {
        if (!modelsExist(cache, version, precision)) {
            logger.info("Model validation failed: model files not found");
            return false;
        }
    } catch (const std::exception&) {
        // An exception during the lookup counts as files not found, so the caller gets false
        // rather than an error.
        logger.info("Model validation failed: model files not found");
        return false;
    }
    const auto names = getModelFileNames(version, precision);
    std::vector<std::pair<std::string, std::string>> models{{"Preprocessor", "Preprocessor.mlmodelc"}};
    if (version != AsrModelVersion::tdtCtc110m) models.emplace_back("Encoder", names.encoder);
    models.emplace_back("Decoder", names.decoder);
    models.emplace_back("Joint", names.joint);
    for (const auto& [label, file] : models) {
        try {
            MLModelConfiguration configuration;
            // Opening on the CPU means the check needs neither GPU nor Neural Engine.
            configuration.computeUnits = MLComputeUnits::cpuOnly;
            (void)MLModel::load(folder / file, configuration);
        } catch (const std::exception& error) {
            logger.error("Model validation failed: " + label + " - " + error.what());
            // Stops at the first model that fails, so the log names that one and later models are
            // not tried.
            return false;
        }
    }
    return true;
}

}  // namespace nimbrel
