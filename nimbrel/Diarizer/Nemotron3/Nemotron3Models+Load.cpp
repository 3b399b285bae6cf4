/*
 * Builds a ready Nemotron3Models from a local folder or from a hub download kept on disk. Both
 * entry points check the configuration and the model file name first and end in loadCommon, which
 * loads the graph, reads the float assets and passes them to the constructor. The hub route first
 * discards a cache whose version marker differs, then downloads what is absent, and writes the
 * marker only after the downloads returned. That order keeps files of two versions from mixing.
 */
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <system_error>

#include "nimbrel/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "nimbrel/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "nimbrel/ModelNames.hpp"
#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"
#include "nimbrel/Shared/ModelPackageCompiler.hpp"
#include "platform/Files/Files.hpp"
#include "platform/ML/ModelFiles.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;
namespace files = orvanta::platform::files;

namespace {

// Exact size of the projection file: 1024 x 512 float32 values, or 2,097,152 bytes.
constexpr std::uintmax_t projectionBytes = 1024ULL * 512ULL * 4ULL;

const AppLogger& loadLogger() {
    static const AppLogger instance("Nemotron3Models");
    return instance;
}

[[noreturn]] void failLoad(std::string message) { throw Nemotron3Error(Nemotron3Error::ModelLoadFailed{std::move(message)}); }

// Raw little-endian float32 values; the caller has checked the size, so
// nothing is allocated from an untrusted length.
std::vector<float> decodeLittleEndian(const std::string& bytes, std::size_t count) {
    // The memcpy below swaps no bytes, so a big-endian build has to stop here instead of loading
    // scrambled floats.
    static_assert(std::endian::native == std::endian::little, "asset files are little-endian");
    std::vector<float> values(count);
    std::memcpy(values.data(), bytes.data(), count * sizeof(float));
    return values;
}

// Empty for a missing path, for something that is not a regular file and for a failed size query.
// The error_code overloads do not throw for these, which lets the caller choose the message.
std::optional<std::uintmax_t> regularFileSize(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    const auto size = fs::file_size(path, error);
    if (error) return std::nullopt;
    return size;
}

// Trims both ends, so the newline that loadFromHub writes after the version does not make a
// matching marker look stale. A blank marker gives an empty string.
std::string markerText(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\v\f");
    return std::string(text.substr(first, last - first + 1));
}

// A model file name from the configuration becomes one path component.
void requirePlainFileName(const std::string& name) {
    // The name is joined to folders and to the download path, so it must not lead elsewhere. A
    // nested name such as a/b is refused by the slash test, whatever isSafeRelativePath says of
    // it.
    if (name.empty() || name.find('/') != std::string::npos || !files::isSafeRelativePath(name)) {
        failLoad("model file name \"" + name + "\" is not a plain file name");
    }
}

// Only a folder this loader fills is deleted: the marker, an asset or a model folder must be there.
bool looksLikeOurRepositoryFolder(const fs::path& folder) {
    std::error_code error;
    // A symlink is refused even if it points at a model folder, so only a real directory at this
    // path can qualify for deletion.
    if (fs::is_symlink(folder, error) || !fs::is_directory(folder, error)) return false;
    for (const std::string_view name : {ModelNames::Nemotron3::weightsVersionFile, ModelNames::Nemotron3::silenceEmbeddingFile,
                                        ModelNames::Nemotron3::preEncodeProjectionFile, std::string_view("monolithic"),
                                        std::string_view("split")}) {
        // symlink_status looks at the entry itself, so a dangling link with one of these names
        // still counts as present.
        if (fs::exists(fs::symlink_status(folder / std::string(name), error))) return true;
    }
    return false;
}

// A folder that cannot be opened also yields the end iterator and reads as empty, which makes
// discardStaleCache leave it alone.
bool folderIsEmpty(const fs::path& folder) {
    std::error_code error;
    return fs::directory_iterator(folder, error) == fs::directory_iterator();
}

}  // namespace

// A missing path, a matching marker and an empty folder return without a change. A folder with
// none of the known entries throws, so a mistaken cache path cannot wipe unrelated files. Anything
// else with a different or absent marker is removed whole, and loadFromHub then finds nothing and
// downloads again.
void Nemotron3Models::discardStaleCache(const fs::path& repositoryFolder) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(repositoryFolder, error))) return;
    const auto marker = files::readFileIfExists(repositoryFolder / std::string(ModelNames::Nemotron3::weightsVersionFile));
    const std::string version = marker ? markerText(*marker) : std::string();
    if (marker && version == ModelNames::Nemotron3::weightsVersion) return;
    if (!looksLikeOurRepositoryFolder(repositoryFolder)) {
        if (fs::is_directory(fs::symlink_status(repositoryFolder, error)) && folderIsEmpty(repositoryFolder)) return;
        failLoad(repositoryFolder.string() + " does not look like a Nemotron 3 model folder; not replacing it");
    }
    loadLogger().info("Cached Nemotron 3 models are from " + (marker ? version : std::string("an earlier release")) +
                      "; replacing with " + std::string(ModelNames::Nemotron3::weightsVersion) + ".");
    fs::remove_all(repositoryFolder);  // throws on failure
}

// The measured time covers compiling, loading and reading the assets, but not the buffer
// allocation in the constructor, which runs afterwards.
Nemotron3Models Nemotron3Models::loadCommon(const Nemotron3Config& config, const fs::path& modelURL, const fs::path& assetsFolder,
                                            ml::MLComputeUnits computeUnits) {
    const auto start = std::chrono::steady_clock::now();
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;

    std::error_code error;
    std::optional<ml::MLModel> model;
    if (fs::exists(modelURL, error)) {
        model = ml::MLModel::load(modelURL, configuration);
    } else {
        // The package is looked for beside the compiled model under the same stem: x.mlmodelc
        // becomes x.mlpackage.
        auto package = modelURL;
        package.replace_extension("mlpackage");
        if (!fs::exists(package, error)) {
            failLoad("Neither " + config.modelFileName + " nor its .mlpackage found at " + modelURL.parent_path().string());
        }
        const auto compiled = ModelPackageCompiler::compile(package);
        // The compiled copy is not kept: the runtime holds the loaded graph.
        struct Cleanup {
            fs::path folder;
            // Removes the parent of the compiled folder, so compile has to place its result in a
            // directory of its own. It also runs when load throws, and the error_code overload
            // keeps the destructor from throwing.
            ~Cleanup() {
                std::error_code ignored;
                fs::remove_all(folder.parent_path(), ignored);
            }
        } cleanup{compiled};
        model = ml::MLModel::load(compiled, configuration);
    }

    constexpr auto D = static_cast<std::uintmax_t>(Nemotron3Config::preEncoderDims);
    const auto silencePath = assetsFolder / std::string(ModelNames::Nemotron3::silenceEmbeddingFile);
    // The size is checked on disk so a wrong file is refused unread, and again on the bytes read,
    // as the file can change in between. The division ignores up to three trailing bytes, and the
    // decoder copies just D floats.
    const auto silenceSize = regularFileSize(silencePath);
    if (!silenceSize) failLoad("Missing learnable_sil_emb.bin in " + assetsFolder.string());
    if (*silenceSize / 4 != D) {
        failLoad("learnable_sil_emb.bin has " + std::to_string(*silenceSize / 4) + " floats, expected " + std::to_string(D));
    }
    std::string silenceBytes;
    try {
        silenceBytes = files::readFile(silencePath);
    } catch (const files::FileError&) {
        failLoad("Missing learnable_sil_emb.bin in " + assetsFolder.string());
    }
    if (silenceBytes.size() / 4 != D) {
        failLoad("learnable_sil_emb.bin has " + std::to_string(silenceBytes.size() / 4) + " floats, expected " + std::to_string(D));
    }
    auto silence = decodeLittleEndian(silenceBytes, static_cast<std::size_t>(D));

    std::shared_ptr<const std::vector<float>> projection;
    // Only runSplit multiplies by this matrix. It is held as shared and const, so records made by
    // withOwnBuffers reuse it without a copy.
    if (config.splitGraph) {
        const auto projectionPath = assetsFolder / std::string(ModelNames::Nemotron3::preEncodeProjectionFile);
        const std::string message = "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + assetsFolder.string();
        // An empty optional compares unequal to any number, so a missing file and a wrong size
        // fail with the same message.
        if (regularFileSize(projectionPath) != projectionBytes) failLoad(message);
        std::string bytes;
        try {
            bytes = files::readFile(projectionPath);
        } catch (const files::FileError&) {
            failLoad(message);
        }
        if (bytes.size() != projectionBytes) failLoad(message);
        projection = std::make_shared<const std::vector<float>>(decodeLittleEndian(bytes, projectionBytes / 4));
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    loadLogger().info(std::string("Loaded Nemotron 3 diarization model in ") + text + "s");
    return Nemotron3Models(config, std::move(*model), std::move(silence), std::move(projection), seconds);
}

// Neither downloads nor looks at the version marker; the model and its assets must lie side by
// side in this directory.
Nemotron3Models Nemotron3Models::load(const Nemotron3Config& config, const fs::path& directory, ml::MLComputeUnits computeUnits) {
    config.validate();
    requirePlainFileName(config.modelFileName);
    return loadCommon(config, directory / config.modelFileName, directory, computeUnits);
}

Nemotron3Models Nemotron3Models::loadFromHub(const Nemotron3Config& config, const std::optional<fs::path>& cacheDirectory,
                                             ml::MLComputeUnits computeUnits, const DownloadProgressHandler& progressHandler) {
    config.validate();
    requirePlainFileName(config.modelFileName);
    const fs::path base = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    if (base.empty()) failLoad("no models folder");
    const fs::path repositoryFolder = base / repositoryFolderName;
    // The model sits under the configuration's subdirectory, while the assets and the marker sit
    // at the repository root. loadCommon therefore takes the two locations separately.
    const std::string relativeModelPath = std::string(config.hubSubdirectory()) + "/" + config.modelFileName;
    const fs::path modelURL = repositoryFolder / relativeModelPath;

    // Has to come before the presence checks below, or files of another version would count as
    // already downloaded.
    discardStaleCache(repositoryFolder);

    // Here a compiled model folder is complete when it holds its graph.
    std::error_code error;
    if (!fs::is_regular_file(modelURL / std::string(ml::modelGraphFileName), error)) {
        loadLogger().info("Downloading " + relativeModelPath + " from " + std::string(RepoInfo::remotePath(Repo::nemotron3Diarization)) +
                          "...");
        ModelHub::downloadSubdirectory(Repo::nemotron3Diarization, relativeModelPath, repositoryFolder,
                                       DownloadConfig::defaultConfig(), progressHandler);
    }

    // Assets are checked apart from the model, so a cache that already holds the graph but lacks
    // one asset requests only that one.
    std::set<std::string> missing;
    std::vector<std::string_view> required{ModelNames::Nemotron3::silenceEmbeddingFile};
    if (config.splitGraph) required.push_back(ModelNames::Nemotron3::preEncodeProjectionFile);
    for (const auto name : required) {
        if (!fs::exists(repositoryFolder / std::string(name), error)) missing.emplace(name);
    }
    if (!missing.empty()) {
        // The predicate is false just for the missing names. It compares whole paths, so a file of
        // the same name in a subfolder does not match.
        ModelHub::downloadSubdirectory(Repo::nemotron3Diarization, "", repositoryFolder, DownloadConfig::defaultConfig(), {},
                                       [&missing](const std::string& path) { return !missing.contains(path); });
    }

    // Runs on every load that gets this far. An exception in a download skips it, so a new folder
    // that was only partly filled is not marked here as current.
    try {
        files::writeAtomically(repositoryFolder / std::string(ModelNames::Nemotron3::weightsVersionFile),
                               std::string(ModelNames::Nemotron3::weightsVersion) + "\n");
    } catch (const std::exception&) {
        // The next load then treats the cache as stale and fetches it again.
    }
    return loadCommon(config, modelURL, repositoryFolder, computeUnits);
}

}  // namespace nimbrel
