#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "nimbrel/Repo.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "nimbrel/Shared/Download/HFTreeLister.hpp"
#include "nimbrel/Shared/Download/RemoteFile.hpp"
#include "platform/Http/HttpClient.hpp"
#include "platform/ML/MLModel.hpp"

namespace nimbrel {

// The front door through which the speech package's model stores get model
// repositories from the hub into their cache folders, and load them with
// recovery. Every operation blocks (call it from a worker thread) and stops
// early when `stop` is requested.
//
// Downloads and loads of one model folder are serialised, within the process
// and across processes, by a lock file beside the folder ("<folder>.lock"):
// one never purges or rewrites what another is loading. The lock is
// re-entrant on one thread, so a load step may itself download.
class ModelHub {
public:
    // The process-wide offline switch (shared with HubHTTPClient).
    static bool offlineMode();
    static void setOfflineMode(bool offline);
    static orvanta::platform::http::HttpClient& session();

    // Lists the repository, keeps the files the model needs, adopts an old
    // folder, tags the folder with the revision and fetches the missing files
    // one at a time (progress 0.0 to 0.5); throws DownloadError::ModelNotFound
    // when a required name is still missing at the end. `client` replaces the
    // hub session for this download.
    // A source that cannot serve loadable models (servesLoadableModels), or
    // a listing that shows a required model folder without model.onnx, ends
    // it with DownloadError::UnloadableModels before anything is fetched or
    // changed on disk; the load operations never purge nor retry on it.
    static void download(Repo repo, const std::filesystem::path& directory,
                         const std::optional<std::string>& variant = std::nullopt,
                         const std::set<std::string>& additionalModelNames = {},
                         const DownloadConfig& config = DownloadConfig::defaultConfig(),
                         const DownloadProgressHandler& progressHandler = {},
                         orvanta::platform::http::HttpClient* client = nullptr, std::stop_token stop = {});

    // Mirrors one sub-folder of the repository (the whole repository for the
    // empty text) into `directory` (files keep their whole repository path),
    // several files in flight at once.
    static void downloadSubdirectory(Repo repo, const std::string& subdirectory, const std::filesystem::path& directory,
                                     const DownloadConfig& config = DownloadConfig::defaultConfig(),
                                     const DownloadProgressHandler& progressHandler = {},
                                     const std::function<bool(const std::string&)>& shouldSkip = {},
                                     orvanta::platform::http::HttpClient* client = nullptr, std::stop_token stop = {});

    // A small authenticated file, checked and retried (FileDownloader::fetchData).
    static std::string fetchFile(const std::string& url, const std::string& description, int maxAttempts,
                                 double minBackoff, std::stop_token stop = {});
    // One authenticated GET, answered as it comes: no checks, no retry.
    static orvanta::platform::http::Response fetchWithAuth(const std::string& url, std::stop_token stop = {});

    // Deletes the repository's folder under `directory`; throws when it cannot (absent included).
    static void clearCache(Repo repo, const std::filesystem::path& directory);
    // Deletes the default models root and "~/.cache/nimbrel"; never throws.
    static void clearAllCaches();

    // The listing predicate for a sub-path and the required-name patterns.
    static HFTreeLister::Include repoIncludeRule(const std::optional<std::string>& subPath,
                                                 const std::vector<std::string>& patterns);

    // Makes sure the files are there (downloading them when not), runs
    // `load`, and when it fails for a reason a fresh download could cure,
    // deletes the folder, downloads again and loads once more.
    template <typename T>
    static T loadWithRecovery(Repo repo, const std::filesystem::path& directory, const std::set<std::string>& requiredFiles,
                              const std::optional<std::string>& variant, const DownloadConfig& config,
                              const DownloadProgressHandler& progressHandler, const std::function<T()>& load,
                              std::stop_token stop = {}) {
        std::optional<T> result;
        loadWithRecoveryImpl(repo, directory, requiredFiles, variant, config, progressHandler,
                             [&] { result.emplace(load()); }, stop);
        return std::move(*result);
    }

    // Loads compiled models of one repository, recovering as above;
    // progress 0.5 to 1.0 while loading.
    static std::map<std::string, orvanta::platform::ml::MLModel> loadModels(
        Repo repo, const std::vector<std::string>& modelNames, const std::filesystem::path& directory,
        orvanta::platform::ml::MLComputeUnits computeUnits, const std::optional<std::string>& variant = std::nullopt,
        const DownloadConfig& config = DownloadConfig::defaultConfig(),
        const DownloadProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // Logs whether the cached files are smaller than the hub says (a
    // truncated cache) or all intact (a model this machine cannot run).
    static void logLoadFailureSizeDiagnosis(Repo repo, const std::filesystem::path& directory,
                                            const std::set<std::string>& requiredFiles);

    // Whether the repository's source may hold models this build can load.
    // The public hub holds what the catalogue says
    // (RepoInfo::loadableFromPublicHub: nothing yet). Any other source is
    // taken at its word and its listing checked by the download: a mirror
    // (REGISTRY_URL, MODEL_REGISTRY_URL, ModelRegistry::setBaseURL; the tests'
    // local hub is one) or a repository path override.
    static bool servesLoadableModels(Repo repo);

    // The folder the repository's files go to, and its lock file.
    static std::filesystem::path modelFolder(Repo repo, const std::filesystem::path& directory);
    static std::filesystem::path lockFile(const std::filesystem::path& modelFolder);

private:
    static void loadWithRecoveryImpl(Repo repo, const std::filesystem::path& directory,
                                     const std::set<std::string>& requiredFiles, const std::optional<std::string>& variant,
                                     const DownloadConfig& config, const DownloadProgressHandler& progressHandler,
                                     const std::function<void()>& load, std::stop_token stop);
};

}  // namespace nimbrel
