/*
 * Brings the files of a CTC model variant to disk and turns them into a CtcModels value. download
 * reuses or fills a directory; load then gets the two models through the hub and the vocabulary
 * from the directory itself, and downloadAndLoad chains the two. Both insist that the directory
 * carries the variant's folder name, because the hub is told only the parent. loadDirect goes
 * without the hub and without that rule, opening the model files in the given folder and compiling
 * them if they do not load as they are.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "nimbrel/Shared/Download/ModelCache.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"
#include "nimbrel/Shared/ModelPackageCompiler.hpp"
#include "platform/Files/Files.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <system_error>

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

// File-local helpers under a name of their own: sources of a folder share unity batches.
namespace ctcModelsFile {
namespace {

// Built on first use, and the language makes that first construction thread-safe.
const AppLogger& logger() {
    static const AppLogger instance("CtcModels");
    return instance;
}

const std::string kMelSpectrogramPath(ModelNames::CTC::melSpectrogramPath);
const std::string kAudioEncoderPath(ModelNames::CTC::audioEncoderPath);
const std::string kVocabularyPath(ModelNames::CTC::vocabularyPath);

// Looks at the entry itself and does not follow links, so a dangling link counts as present and a
// forced download gets to remove it.
bool pathExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Absolute, without "." or ".." parts and without a trailing separator.
fs::path normalised(const fs::path& directory) {
    fs::path path = fs::absolute(directory).lexically_normal();
    // "/m/x/../ctc/" is "/m/ctc/" after normalising and has an empty filename; its parent path
    // "/m/ctc" has the name that namedForVariant compares. The root is left alone.
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
    return path;
}

std::string folderNameOf(CtcModelVariant variant) { return std::string(RepoInfo::folderName(repo(variant))); }

// The hub looks for the models in <parent>/<folder name> while the vocabulary
// is read from the directory itself: both are one place only when the
// directory carries the variant's folder name.
bool namedForVariant(const fs::path& directory, CtcModelVariant variant) {
    return directory.filename() == folderNameOf(variant);
}

std::string misnamedMessage(const fs::path& directory, CtcModelVariant variant) {
    return "CTC model directory must be named " + folderNameOf(variant) + ": " + directory.string();
}

// Any error resolving the paths answers false, so the caller falls back on checking the
// directory's contents before it removes anything.
bool isInside(const fs::path& path, const fs::path& root) {
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(root, ec);
    if (ec) return false;
    // The last component is not resolved: removing a link removes the link only.
    const fs::path parent = fs::weakly_canonical(path.parent_path(), ec);
    if (ec) return false;
    // With base /m, the path /m/a gives "a" and is inside, /m itself gives "." and /x/a gives
    // "../x/a", which are not. The base folder therefore never counts as inside itself.
    const fs::path relative = (parent / path.filename()).lexically_relative(base);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// A real folder holding nothing but what a CTC model download leaves there.
bool looksLikeCtcModelDirectory(const fs::path& directory) {
    std::error_code ec;
    // The link's own status is asked for, so a link to a directory is turned down.
    if (!fs::is_directory(fs::symlink_status(directory, ec))) return false;
    bool holdsModelEntry = false;
    // A failed open or step leaves the end iterator and ends the loop; the check of ec after it
    // keeps a half-listed folder from being accepted.
    for (fs::directory_iterator it(directory, ec), end; it != end; it.increment(ec)) {
        if (ec) return false;
        const std::string name = it->path().filename().string();
        const auto status = it->symlink_status(ec);
        if (ec) return false;
        if (name == kMelSpectrogramPath || name == kAudioEncoderPath) {
            // The model entries must be real directories and the other names below regular files.
            // One entry that fits neither, such as a subfolder named "x.json" or a link, rejects
            // the whole folder.
            if (!fs::is_directory(status)) return false;
            holdsModelEntry = true;
        } else if (fs::is_regular_file(status) &&
                   (name == kVocabularyPath || name == ModelCache::kRevisionMarker || name.ends_with(".json") ||
                    name.ends_with(".txt") || name.ends_with(".partial") || name.ends_with(".partial.etag"))) {
            // Generic names are tolerated but prove nothing: a folder with just notes.txt and
            // config.json passes the name tests and is still refused at the end.
            holdsModelEntry = holdsModelEntry || name == kVocabularyPath;
        } else {
            return false;
        }
    }
    return !ec && holdsModelEntry;
}

void removeForForcedDownload(const fs::path& directory) {
    if (!pathExists(directory)) return;
    // Either condition is enough, and the contents are examined only for a directory outside the
    // models folder. The throw comes before anything is deleted.
    if (!isInside(directory, MLModelConfigurationUtils::defaultModelsDirectory()) && !looksLikeCtcModelDirectory(directory)) {
        throw AsrModelsError(AsrModelsError::DownloadFailed{
            "refusing to remove " + directory.string() +
            ": it is neither inside the models folder nor a CTC model directory"});
    }
    fs::remove_all(directory);
}

// "+2" and "-3" parse, "2.0", " 2", "+-2" and out-of-range ids do not.
std::optional<std::int64_t> tokenId(std::string_view key) {
    std::string_view digits = key;
    // One sign at most is taken off here, so "+-2" leaves "-2", whose minus fails the digit test.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // std::from_chars reads a minus but no plus, so the plus has to go first. The key cannot be
    // empty here, as digits was not.
    if (key.front() == '+') key.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
    // Digits alone can still exceed 64 bits; from_chars reports that as an error and the key is no
    // id.
    if (error != std::errc() || end != key.data() + key.size()) return std::nullopt;
    return value;
}

std::string_view computeUnitsName(ml::MLComputeUnits units) {
    switch (units) {
        case ml::MLComputeUnits::cpuOnly: return "cpuOnly";
        case ml::MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case ml::MLComputeUnits::all: return "all";
        case ml::MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    // Reached only by a value outside the listed ones. The switch has no default, so a compiler
    // can warn when a unit is added.
    return "unknown";
}

ml::MLModel loadDirectModel(const fs::path& directory, const std::string& fileName, const std::string& name,
                            const ml::MLModelConfiguration& configuration) {
    const fs::path url = directory / fileName;
    // Checked apart from loading, so a missing file is reported as such and does not end in an
    // attempt to compile it.
    if (!pathExists(url)) throw AsrModelsError(AsrModelsError::ModelNotFound{name, url});
    try {
        auto model = ml::MLModel::load(url, configuration);
        logger().info("Loaded " + name + " directly from: " + url.string());
        return model;
    } catch (...) {
        // Whatever made the direct load fail is dropped; if compiling or the second load fails
        // too, the caller sees that later error.
        logger().info("Direct load failed, attempting compilation...");
    }
    const fs::path compiled = ModelPackageCompiler::compile(url);
    // An optional lets the model be made inside the try block and outlive it.
    std::optional<ml::MLModel> model;
    try {
        model.emplace(ml::MLModel::load(compiled, configuration));
    } catch (...) {
        std::error_code ignored;
        // The error_code form does not throw, so a failed cleanup cannot replace the load error
        // that is rethrown next.
        fs::remove_all(compiled.parent_path(), ignored);
        throw;
    }
    // The model is in memory now; its private temporary copy is not needed.
    std::error_code ignored;
    fs::remove_all(compiled.parent_path(), ignored);
    // Returning *model alone would copy, since it is not a plain local variable.
    return std::move(*model);
}

}  // namespace
}  // namespace ctcModelsFile

std::string_view toRaw(CtcModelVariant variant) {
    switch (variant) {
        case CtcModelVariant::ctc110m: return "ctc110m";
        case CtcModelVariant::ctc06b: return "ctc06b";
    }
    return "ctc110m";
}

std::optional<CtcModelVariant> ctcModelVariantFromRaw(std::string_view raw) {
    // Searches by toRaw, so the two directions cannot drift apart. A new variant must be in
    // allCtcModelVariants to be found, and the match is exact, including case.
    for (const auto variant : allCtcModelVariants)
        if (toRaw(variant) == raw) return variant;
    return std::nullopt;
}

std::string_view displayName(CtcModelVariant variant) {
    switch (variant) {
        case CtcModelVariant::ctc110m: return "Parakeet CTC 110M (hybrid)";
        case CtcModelVariant::ctc06b: return "Parakeet CTC 0.6B (pure)";
    }
    return "Parakeet CTC 110M (hybrid)";
}

Repo repo(CtcModelVariant variant) {
    // Anything but ctc06b maps to the 110m repository, so a further variant needs its own case
    // here; the default directory, the folder name and the hub calls all follow from this choice.
    return variant == CtcModelVariant::ctc06b ? Repo::parakeetCtc06b : Repo::parakeetCtc110m;
}

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repo(variant));
}

// Tests presence only, not contents: a damaged file still counts. The vocabulary is part of the
// test, so models without it do not pass as complete.
bool CtcModels::modelsExist(const fs::path& at) {
    return ctcModelsFile::pathExists(at / ctcModelsFile::kMelSpectrogramPath) && ctcModelsFile::pathExists(at / ctcModelsFile::kAudioEncoderPath) && ctcModelsFile::pathExists(at / ctcModelsFile::kVocabularyPath);
}

// load and loadDirect both start from this; download names the same compute units itself.
ml::MLModelConfiguration CtcModels::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(ml::MLComputeUnits::cpuAndNeuralEngine);
}

fs::path CtcModels::download(const std::optional<fs::path>& to, CtcModelVariant variant, bool force, std::stop_token stop) {
    // Normalised first, because a trailing separator would spoil both the name check and the
    // parent_path() handed to the hub.
    const fs::path directory = ctcModelsFile::normalised(to ? *to : defaultCacheDirectory(variant));
    const std::string name(displayName(variant));
    ctcModelsFile::logger().info("Preparing CTC models (" + name + ") at: " + directory.string());
    // Must stay ahead of the forced removal, so that a misnamed directory is refused before
    // anything in it is deleted.
    if (!ctcModelsFile::namedForVariant(directory, variant)) throw AsrModelsError(AsrModelsError::DownloadFailed{ctcModelsFile::misnamedMessage(directory, variant)});

    // After a forced removal the presence check is skipped and the steps below run in full.
    // Without force, a complete directory returns early and the hub is not called.
    if (force) {
        ctcModelsFile::removeForForcedDownload(directory);
    } else if (modelsExist(directory)) {
        ctcModelsFile::logger().info("CTC models already present at: " + directory.string());
        return directory;
    }

    // Called for the files it leaves on disk. The returned models are dropped at the end of each
    // turn, so the two results are not held together.
    for (const auto& model : {ctcModelsFile::kMelSpectrogramPath, ctcModelsFile::kAudioEncoderPath}) {
        (void)ModelHub::loadModels(repo(variant), {model}, directory.parent_path(), ml::MLComputeUnits::cpuAndNeuralEngine,
                                   std::nullopt, DownloadConfig::defaultConfig(), {}, stop);
    }
    // Present models alone do not bring the vocabulary back: fetch it (checked
    // like every hub file) rather than report a directory load cannot use.
    if (!ctcModelsFile::pathExists(directory / ctcModelsFile::kVocabularyPath)) {
        ModelHub::download(repo(variant), directory.parent_path(), std::nullopt, {ctcModelsFile::kVocabularyPath},
                           DownloadConfig::defaultConfig(), {}, nullptr, stop);
    }
    ctcModelsFile::logger().info("Successfully downloaded CTC models (" + name + ")");
    return directory;
}

CtcModels CtcModels::load(const fs::path& from, CtcModelVariant variant, std::stop_token stop) {
    const fs::path directory = ctcModelsFile::normalised(from);
    ctcModelsFile::logger().info("Loading CTC models (" + std::string(displayName(variant)) + ") from: " + directory.string());
    // The same mistake as in download, but reported as LoadingFailed.
    if (!ctcModelsFile::namedForVariant(directory, variant)) throw AsrModelsError(AsrModelsError::LoadingFailed{ctcModelsFile::misnamedMessage(directory, variant)});
    auto configuration = defaultConfiguration();
    auto models = ModelHub::loadModels(repo(variant), {ctcModelsFile::kMelSpectrogramPath, ctcModelsFile::kAudioEncoderPath}, directory.parent_path(),
                                       configuration.computeUnits, std::nullopt, DownloadConfig::defaultConfig(), {}, stop);
    const auto mel = models.find(ctcModelsFile::kMelSpectrogramPath);
    const auto encoder = models.find(ctcModelsFile::kAudioEncoderPath);
    // Both lookups are checked before either iterator is used below, and before the vocabulary is
    // read.
    if (mel == models.end() || encoder == models.end())
        throw AsrModelsError(AsrModelsError::LoadingFailed{"Failed to load CTC MelSpectrogram or AudioEncoder models"});
    auto vocabulary = loadVocabulary(directory);
    ctcModelsFile::logger().info("Successfully loaded CTC models (" + std::string(displayName(variant)) + ") and vocabulary");
    // The models are moved out of the hub's map, which is discarded on return.
    return CtcModels{std::move(mel->second), std::move(encoder->second), configuration, std::move(vocabulary), variant};
}

// The variant is only stored in the result; nothing here compares it with the files found. The
// vocabulary is read last, so a missing one shows only after both models have loaded.
CtcModels CtcModels::loadDirect(const fs::path& from, CtcModelVariant variant) {
    ctcModelsFile::logger().info("Loading CTC models directly from: " + from.string());
    auto configuration = defaultConfiguration();
    auto mel = ctcModelsFile::loadDirectModel(from, ctcModelsFile::kMelSpectrogramPath, std::string(ModelNames::CTC::melSpectrogram), configuration);
    auto encoder = ctcModelsFile::loadDirectModel(from, ctcModelsFile::kAudioEncoderPath, std::string(ModelNames::CTC::audioEncoder), configuration);
    ctcModelsFile::logger().info("CTC models loaded with computeUnits: " + std::string(ctcModelsFile::computeUnitsName(configuration.computeUnits)));
    auto vocabulary = loadVocabulary(from);
    ctcModelsFile::logger().info("Successfully loaded CTC models directly (" + std::to_string(vocabulary.size()) + " vocab tokens)");
    return CtcModels{std::move(mel), std::move(encoder), configuration, std::move(vocabulary), variant};
}

CtcModels CtcModels::downloadAndLoad(const std::optional<fs::path>& to, CtcModelVariant variant, std::stop_token stop) {
    // Passes force as false, so a complete directory is used as it stands. load gets the
    // normalised path that download returns, and both share one stop token.
    const fs::path directory = download(to, variant, false, stop);
    return load(directory, variant, stop);
}

std::map<std::int64_t, std::string> CtcModels::loadVocabulary(const fs::path& from) {
    const fs::path path = from / ctcModelsFile::kVocabularyPath;
    if (!ctcModelsFile::pathExists(path)) throw AsrModelsError(AsrModelsError::ModelNotFound{ctcModelsFile::kVocabularyPath, path});
    const std::string text = orvanta::platform::files::readFile(path);
    // File order, so that of two keys naming one id the first written wins.
    const auto json = nlohmann::ordered_json::parse(text);
    // An empty or misread vocabulary would move the blank column: refuse it.
    const auto invalid = [&](const std::string& why) {
        return AsrModelsError(AsrModelsError::LoadingFailed{"invalid CTC vocabulary " + path.string() + ": " + why});
    };
    if (!json.is_object()) throw invalid("the root is not a JSON object");
    std::map<std::int64_t, std::string> vocabulary;
    for (auto it = json.begin(); it != json.end(); ++it) {
        // Comes before the key is looked at, so a non-string value refuses the file even under a
        // key that is no id.
        if (!it.value().is_string()) throw invalid("the value of \"" + it.key() + "\" is not a string");
        // Keys that are no ids are passed over silently. try_emplace keeps an existing entry: for
        // "2" followed by "+2", both id 2, the text of "2" stays.
        if (const auto id = ctcModelsFile::tokenId(it.key())) vocabulary.try_emplace(*id, it.value().get<std::string>());
    }
    ctcModelsFile::logger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + path.string());
    return vocabulary;
}

}  // namespace nimbrel
