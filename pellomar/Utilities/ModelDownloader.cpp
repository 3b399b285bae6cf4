/*
 * Finds model folders on disk and fetches them from a hub repository when they are missing.
 * ModelInfo turns a name with optional version and variant into a glob for the hub and a path on
 * disk. resolveModel looks in a model folder, then in the hub cache, then downloads; resolveRepo
 * does the cache and download steps for a set of patterns. Both take the download base from
 * effectiveBase and build hub clients from the stored config, which is only read after
 * construction.
 */
#include "pellomar/Utilities/ModelDownloader.hpp"

#include "pellomar/Utilities/Logging.hpp"
#include "pellomar/Utilities/ModelUtilities.hpp"

namespace pellomar {

namespace fs = std::filesystem;

std::string ModelInfo::downloadPattern() const {
    return name + "/" + version.value_or("*") + "/" + variant.value_or("*") + "/*";
}

std::string ModelInfo::description() const {
    std::string out = name;
    if (version) out += "/" + *version;
    if (variant) out += "/" + *variant;
    return out;
}

std::string ModelInfo::debugDescription() const {
    return "ModelInfo(name: " + name + ", version: " + version.value_or("nil") + ", variant: " +
           variant.value_or("nil") + ", computeUnit: " + std::string(pellomar::description(computeUnits)) + ")";
}

fs::path ModelInfo::modelURL(const fs::path& baseURL) const {
    fs::path url = baseURL / name;
    if (version) url /= *version;
    if (variant) url /= *variant;
    return url;
}

// Climbs from `in` until a folder called `name` is found and returns that folder's parent: for
// "m", "/base/m/v2" steps up to "/base/m" and gives "/base". The deepest match wins if the name
// occurs twice.
std::optional<fs::path> ModelInfo::findBaseFolder(const fs::path& in) const {
    fs::path url = in;
    while (true) {
        std::size_t components = 0;
        for (const auto& part : url) {
            (void)part;
            ++components;
        }
        // With fewer than two components there is no parent left to return. This also ends the
        // loop, since the parent of "/" is "/" itself.
        if (components < 2) return std::nullopt;
        if (url.filename() == name) return url.parent_path();
        url = url.parent_path();
    }
}

ModelDownloader::ModelDownloader(ModelDownloadConfig config) : config_(std::move(config)) {}

// The config is filled by position, so these values must stay in the order of its fields; the two
// nullopt entries leave optional settings unset.
ModelDownloader::ModelDownloader(std::string endpoint, std::string repoName, std::optional<std::string> modelToken,
                                 std::string revision, bool useBackgroundSession)
    : ModelDownloader(ModelDownloadConfig{std::nullopt, std::move(repoName), std::move(modelToken), std::nullopt,
                                          useBackgroundSession, std::move(endpoint), std::move(revision)}) {}

// A base given with the call wins over the configured one; with neither, the empty result is
// passed on to the hub client.
std::optional<fs::path> ModelDownloader::effectiveBase(const std::optional<fs::path>& downloadBase) const {
    if (downloadBase) return downloadBase;
    if (config_.downloadBase) return fs::path(*config_.downloadBase);
    return std::nullopt;
}

hub::HubApi ModelDownloader::client(const std::optional<fs::path>& base, std::optional<bool> offline) const {
    return hub::HubApi(base, config_.modelToken, config_.endpoint, config_.useBackgroundSession, offline);
}

hub::Repo ModelDownloader::repo() const {
    return hub::Repo{config_.modelRepo, hub::RepoType::models};
}

fs::path ModelDownloader::localRepoLocation(const std::optional<fs::path>& downloadBase) const {
    // The client's repository folder, which also refuses an id that would
    // leave the download base.
    return hub::repositoryFolder(client(downloadBase, std::nullopt).downloadBase, repo());
}

fs::path ModelDownloader::downloadModel(const ModelInfo& modelInfo, const std::optional<fs::path>& downloadBase,
                                        std::optional<bool> useOfflineMode) {
    const std::string pattern = modelInfo.downloadPattern();
    const hub::HubApi hubApi = client(downloadBase, useOfflineMode);
    // An unset option compares unequal to true, so this branch runs just for an explicit true.
    // Listing the names first turns a cache without a match into modelUnavailable before a
    // snapshot is requested.
    if (useOfflineMode == true) {
        Logging::debug("[ModelDownloader] Searching for models matching \"" + pattern + "\" in " + hub::encodeRepo(repo()));
        const auto names = hubApi.getFilenames(repo(), config_.revision, {pattern});
        if (names.empty()) {
            throw ModelDownloaderError::modelUnavailable("No models found matching \"" + pattern + "\" in " +
                                                         config_.modelRepo);
        }
    }
    Logging::debug("[ModelDownloader] Downloading model " + pattern + " with offline mode: " +
                   (useOfflineMode == true ? "true" : "false"));
    return hubApi.snapshot(repo(), config_.revision, {pattern}, [](const hub::Progress&) {});
}

std::optional<fs::path> ModelDownloader::modelURLIfExists(const fs::path& inFolder, const std::string& named) const {
    const fs::path candidate = ModelUtilities::detectModelURL(inFolder, named);
    std::error_code error;
    // The error_code overload reports a file system error as false, so a path that cannot be
    // examined counts as absent rather than throwing.
    if (fs::exists(candidate, error)) return candidate;
    return std::nullopt;
}

// The state callback tells the sources apart: a find in the model folder reports nothing, a cache
// find reports downloaded alone, and a download reports downloading and then downloaded. With
// `download` false, a miss in both local places throws modelUnavailable.
fs::path ModelDownloader::resolveModel(const std::string& name, const ModelInfo& modelInfo,
                                       const std::optional<fs::path>& modelFolder,
                                       const std::optional<fs::path>& downloadBase, bool download,
                                       const ModelStateCallback& modelStateCallback) {
    std::optional<fs::path> folder = modelFolder;
    if (!folder && config_.modelFolder) folder = fs::path(*config_.modelFolder);
    if (folder) {
        if (auto url = modelURLIfExists(modelInfo.modelURL(*folder), name)) {
            Logging::debug("[ModelDownloader] Found " + name + " in model folder");
            return *url;
        }
    }
    const auto base = effectiveBase(downloadBase);
    try {
        const fs::path cached = downloadModel(modelInfo, base, true);
        if (auto url = modelURLIfExists(modelInfo.modelURL(cached), name)) {
            Logging::debug("[ModelDownloader] Found existing " + name + " in cache");
            if (modelStateCallback) modelStateCallback(ModelState::downloaded);
            return *url;
        }
    } catch (...) {
        // Not in the cache: go on to the download.
    }
    if (!download) {
        throw ModelDownloaderError::modelUnavailable("No model found for " + name + " (download disabled)");
    }
    if (modelStateCallback) modelStateCallback(ModelState::downloading);
    const fs::path downloaded = downloadModel(modelInfo, base, std::nullopt);
    // A finished snapshot may still lack this model, since the pattern can match other files, so
    // the path is checked before success is reported.
    const auto url = modelURLIfExists(modelInfo.modelURL(downloaded), name);
    if (!url) throw ModelDownloaderError::modelUnavailable("No model found for " + name);
    Logging::debug("[ModelDownloader] Downloaded " + name);
    if (modelStateCallback) modelStateCallback(ModelState::downloaded);
    return *url;
}

std::string ModelDownloader::resolveModelPath(const std::string& name, const ModelInfo& modelInfo,
                                              const std::optional<fs::path>& modelFolder,
                                              const std::optional<fs::path>& downloadBase, bool download,
                                              const ModelStateCallback& modelStateCallback) {
    return resolveModel(name, modelInfo, modelFolder, downloadBase, download, modelStateCallback).string();
}

bool ModelDownloader::patternsExistLocally(const std::vector<std::string>& patterns, const fs::path& folder) const {
    for (const auto& pattern : patterns) {
        std::vector<std::string> kept;
        std::size_t start = 0;
        bool wildcard = false;
        while (start <= pattern.size() && !wildcard) {
            const auto slash = pattern.find('/', start);
            const std::string piece = pattern.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (piece.find('*') != std::string::npos) {
                wildcard = true;
            } else if (!piece.empty()) {
                kept.push_back(piece);
            }
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        if (kept.empty()) return false;
        fs::path directory = folder;
        for (const auto& piece : kept) directory /= piece;
        std::error_code error;
        if (!fs::is_directory(directory, error)) return false;
        fs::directory_iterator entries(directory, error);
        // A default-constructed iterator is the end iterator, so equality means the directory is
        // empty.
        if (error || entries == fs::directory_iterator()) return false;
    }
    return true;
}

fs::path ModelDownloader::resolveRepo(const std::vector<std::string>& patterns,
                                      const std::optional<fs::path>& downloadBase, bool download,
                                      const ProgressCallback& progressCallback) {
    const auto base = effectiveBase(downloadBase);
    const fs::path folder = localRepoLocation(base);
    if (patternsExistLocally(patterns, folder)) {
        // The offline snapshot decides whether the cache is usable; a std::exception from it is
        // logged and leads on to the download step.
        try {
            const fs::path found = client(base, true).snapshot(repo(), config_.revision, patterns, [](const hub::Progress&) {});
            Logging::debug("[ModelDownloader] Found valid local cache at " + found.string());
            return found;
        } catch (const std::exception& error) {
            Logging::debug("[ModelDownloader] Local cache for '" + config_.modelRepo + "' didn't validate (" +
                           error.what() + "); re-resolving.");
        }
    }
    if (!download) {
        throw ModelDownloaderError::modelUnavailable("No valid local models found for repo '" + config_.modelRepo +
                                                     "' and download is disabled.");
    }
    const hub::HubApi hubApi = client(base, std::nullopt);
    Logging::info("[ModelDownloader] Downloading " + std::to_string(patterns.size()) + " model(s) from " +
                  config_.modelRepo + "...");
    const fs::path downloaded = hubApi.snapshot(repo(), config_.revision, patterns, [&](const hub::Progress& progress) {
        if (progressCallback) progressCallback(progress);
    });
    Logging::info("[ModelDownloader] Download complete: " + downloaded.string());
    return downloaded;
}

std::vector<std::string> ModelDownloader::fetchFilenames(const std::vector<std::string>& patterns,
                                                         const std::optional<fs::path>& downloadBase) {
    // The offline option is left unset, as in resolveRepo's download step, not forced to true as
    // in its cache step.
    return client(effectiveBase(downloadBase), std::nullopt).getFilenames(repo(), config_.revision, patterns);
}

}  // namespace pellomar
