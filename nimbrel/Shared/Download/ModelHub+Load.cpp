/*
 * Loads models from a local folder, downloads what is missing, and gives a failed load one second
 * chance after purging the cache. Both public entry points hold the folder lock across check,
 * download, load and retry, so no other holder can change the files in between. One runs a load
 * callback supplied by the caller, the other loads the named models itself and returns them. A
 * shared classifier decides after the first failure whether a purge is allowed; a second failure
 * goes to the caller, after a size comparison with the hub is logged unless it was a cancellation.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "nimbrel/Shared/Download/HubHTTPClient.hpp"
#include "nimbrel/Shared/Download/ModelCache.hpp"
#include "nimbrel/Shared/Download/ModelFolderLock.hpp"
#include "nimbrel/Shared/Download/ModelHub+Internal.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/Download/RetryPolicy.hpp"
#include "nimbrel/Shared/MLModelConfigurationUtils.hpp"
#include "nimbrel/Shared/SystemInfo.hpp"
#include "platform/Files/Files.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace ml = orvanta::platform::ml;

namespace {

// ["a", "b"]
std::string nameList(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", \"" : "\"") + names[i] + "\"";
    return out + "]";
}

// A std::set iterates in ascending order, so a plain copy is already sorted.
std::vector<std::string> sorted(const std::set<std::string>& names) { return {names.begin(), names.end()}; }

// The cache check and the size diagnosis both take the revision from here, so they speak of the
// same mapped one.
std::string revisionOf(Repo repo) {
    return ModelRegistry::mapRevision(RepoInfo::remotePath(repo), RepoInfo::revision(repo));
}

// Names the caller wants beyond the catalogue of this variant, to be handed to the download as
// extras. A catalogue of {A, B} and a wish for {B, C} give {C}; catalogue names that nobody asked
// for are not reported.
std::set<std::string> additionalNames(Repo repo, const std::optional<std::string>& variant,
                                      const std::set<std::string>& wanted) {
    const auto catalogue = ModelNames::getRequiredModelNames(repo, variant);
    std::set<std::string> extra;
    for (const auto& name : wanted)
        if (!catalogue.contains(name)) extra.insert(name);
    return extra;
}

// The first-failure table shared by both front doors: returns when the cache
// may be purged and the load tried again; otherwise rethrows the error.
void classifyFirstFailure(const std::exception_ptr& error) {
    const std::string description = describe(error);
    // Tested first, because offline a purge would delete files that cannot be fetched again.
    if (ModelHub::offlineMode()) {
        downloadLogger().warning("Offline mode: load failed and re-download blocked. " + description);
        std::rethrow_exception(error);
    }
    // A cancelled load says nothing about the files, so they stay.
    if (RetryPolicy::isCancellation(error)) {
        downloadLogger().info("Load cancelled; preserving model cache. " + description);
        std::rethrow_exception(error);
    }
    // A network failure leaves usable partial data behind, which a purge would force the next
    // attempt to fetch again.
    if (RetryPolicy::isRetryable(error)) {
        downloadLogger().warning("Load failed with transient network error; preserving model cache for resume. " + description);
        std::rethrow_exception(error);
    }
    try {
        // Thrown again only to look at its type. A throw inside the first handler leaves the
        // function, since handlers of the same try block do not catch for each other; the empty
        // handler below takes other types and lets them go on to the purge.
        std::rethrow_exception(error);
    } catch (const DownloadError& e) {
        // A fresh download would bring the same unloadable models again.
        if (e.as<DownloadError::UnloadableModels>()) {
            downloadLogger().warning("No loadable model; preserving model cache. " + description);
            throw;
        }
        // Purging would throw away what was already fetched, and the same
        // files would still not fit.
        if (e.as<DownloadError::InsufficientSpace>()) {
            downloadLogger().warning("Not enough disk space; preserving model cache. " + description);
            throw;
        }
    } catch (...) {
    }
    // Reaching this point is the permission to purge: both callers delete the cache as soon as the
    // function returns.
    downloadLogger().warning("First load failed: " + description);
}

}  // namespace

// The load callback runs with the folder held. It may take the same folder again on this thread,
// but waiting there for another thread that wants the folder would never end.
void ModelHub::loadWithRecoveryImpl(Repo repo, const fs::path& directory, const std::set<std::string>& requiredFiles,
                                    const std::optional<std::string>& variant, const DownloadConfig& config,
                                    const DownloadProgressHandler& progressHandler, const std::function<void()>& load,
                                    std::stop_token stop) {
    SystemInfo::logOnce(downloadLogger());
    const fs::path folder = modelFolder(repo, directory);
    // Taken before the first look at the cache and kept until return, so a purge cannot pull files
    // away from another holder. The download below runs on the same thread, so taking this folder
    // again would only raise the depth.
    ModelFolderLock lock(folder, lockFile(folder), stop);
    const std::string folderName(RepoInfo::folderName(repo));
    const std::set<std::string> extra = additionalNames(repo, variant, requiredFiles);

    const auto ensureFiles = [&] {
        const std::string revision = revisionOf(repo);
        // When the folder does not agree with the revision, all required files count as needed,
        // even those present, because their contents may belong to another revision.
        const std::vector<std::string> needed = ModelCache::agreesWithRevision(folder, revision)
                                                    ? ModelCache::incompleteFiles(folder, requiredFiles)
                                                    : sorted(requiredFiles);
        if (needed.empty()) {
            downloadLogger().info("Found " + folderName + " locally, no download needed");
            return;
        }
        if (offlineMode()) {
            downloadLogger().error("Offline mode: required models missing or incomplete at " + folder.string() + ": " +
                           nameList(needed));
            throw DownloadError(DownloadError::ModelMissing{folderName, needed});
        }
        downloadLogger().info("Models missing or incomplete in cache at " + folder.string() + ": " + nameList(needed));
        download(repo, directory, variant, extra, config, progressHandler, nullptr, stop);
    };

    // Stays outside the try block: a failed download or a missing model offline goes straight to
    // the caller and never leads to a purge.
    ensureFiles();
    try {
        load();
        return;
    } catch (...) {
        // Returns only if a retry is allowed; otherwise the first error leaves the function from
        // here.
        classifyFirstFailure(std::current_exception());
    }
    downloadLogger().info("Deleting cache and re-downloading\u2026");
    ModelCache::purgeCorruptedCache(folder);
    // The purge invalidated the earlier check, so the files are checked and fetched anew before
    // the second load.
    ensureFiles();
    try {
        load();
    } catch (...) {
        const auto second = std::current_exception();
        // A cancelled retry is no sign of bad files, so the extra hub request is spared.
        if (!RetryPolicy::isCancellation(second)) logLoadFailureSizeDiagnosis(repo, directory, requiredFiles);
        std::rethrow_exception(second);
    }
}

namespace {

// One attempt: check, download if needed, then load each model in the order given. It takes no
// lock itself and expects the caller to hold the folder. Errors from every step come out
// unclassified, so loadModels can judge download and load failures in one place.
std::map<std::string, ml::MLModel> loadModelsOnce(Repo repo, const std::vector<std::string>& modelNames,
                                                  const fs::path& directory, ml::MLComputeUnits computeUnits,
                                                  const std::optional<std::string>& variant, const DownloadConfig& config,
                                                  const DownloadProgressHandler& progressHandler,
                                                  const std::stop_token& stop) {
    SystemInfo::logOnce(downloadLogger());
    orvanta::platform::files::createPrivateDirectory(directory);
    const fs::path folder = ModelHub::modelFolder(repo, directory);
    const std::string folderName(RepoInfo::folderName(repo));
    const std::string revision = revisionOf(repo);
    // The whole catalogue of the variant is required, not just the names asked for, so a missing
    // catalogue model starts a download even if this call would not load it.
    std::set<std::string> required = ModelNames::getRequiredModelNames(repo, variant);
    const std::set<std::string> extra =
        additionalNames(repo, variant, std::set<std::string>(modelNames.begin(), modelNames.end()));
    required.insert(extra.begin(), extra.end());

    std::vector<std::string> missing =
        ModelCache::agreesWithRevision(folder, revision) ? ModelCache::missingModels(folder, required) : sorted(required);
    if (missing.empty()) {
        downloadLogger().info("Found " + folderName + " locally, no download needed");
        // With nothing to download, progress jumps straight to the half where loading begins.
        if (progressHandler) progressHandler(DownloadProgress{0.5, DownloadPhaseDownloading{0, 0}});
    } else if (ModelHub::offlineMode()) {
        downloadLogger().error("Offline mode: required models missing at " + folder.string() + ": " + nameList(missing));
        throw DownloadError(DownloadError::ModelMissing{folderName, missing});
    } else {
        downloadLogger().info("Models not found in cache at " + folder.string());
        ModelHub::download(repo, directory, variant, extra, config, progressHandler, nullptr, stop);
    }

    const auto configuration = MLModelConfigurationUtils::defaultConfiguration(computeUnits);
    std::map<std::string, ml::MLModel> models;
    const std::size_t count = modelNames.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = modelNames[i];
        const fs::path url = folder / name;
        // Checked ahead of the load, so a damaged bundle fails here and goes through the same
        // recovery as a failed load.
        ModelCache::validateCompiledModelLayout(url, name);
        // The fraction counts the models finished before this one: the second of four gives 0.5 +
        // 0.5 * 1 / 4 = 0.625. The full 1.0 is thus left to the report after the loop. With no
        // names the loop is skipped and nothing is divided by zero.
        if (progressHandler)
            progressHandler(DownloadProgress{0.5 + 0.5 * static_cast<double>(i) / static_cast<double>(count),
                                             DownloadPhaseCompiling{name}});
        const auto started = std::chrono::steady_clock::now();
        // A name given twice is loaded twice, and the later model replaces the earlier one.
        models.insert_or_assign(name, ml::MLModel::load(url, configuration));
        const double milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%.2f", milliseconds);
        downloadLogger().info("Compiled model " + name + " in " + elapsed + " ms :: " + SystemInfo::summary());
    }
    if (progressHandler) progressHandler(DownloadProgress{1.0, DownloadPhaseCompiling{""}});
    return models;
}

}  // namespace

// Unlike the callback variant, the first download runs inside the try block here, so its failure
// is classified too: network errors and lack of space keep the cache, while an unrecognised one
// leads to a purge and a second attempt.
std::map<std::string, ml::MLModel> ModelHub::loadModels(Repo repo, const std::vector<std::string>& modelNames,
                                                        const fs::path& directory, ml::MLComputeUnits computeUnits,
                                                        const std::optional<std::string>& variant,
                                                        const DownloadConfig& config,
                                                        const DownloadProgressHandler& progressHandler,
                                                        std::stop_token stop) {
    SystemInfo::logOnce(downloadLogger());
    const fs::path folder = modelFolder(repo, directory);
    // Must outlive both attempts, since loadModelsOnce relies on it and the purge happens between
    // them.
    ModelFolderLock lock(folder, lockFile(folder), stop);
    try {
        return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, config, progressHandler, stop);
    } catch (...) {
        classifyFirstFailure(std::current_exception());
    }
    downloadLogger().info("Deleting cache and re-downloading\u2026");
    ModelCache::purgeCorruptedCache(folder);
    try {
        return loadModelsOnce(repo, modelNames, directory, computeUnits, variant, config, progressHandler, stop);
    } catch (...) {
        const auto second = std::current_exception();
        if (!RetryPolicy::isCancellation(second)) {
            std::set<std::string> required = ModelNames::getRequiredModelNames(repo, variant);
            // Adds the requested names to the catalogue, so the diagnosis also covers models that
            // came in as extras.
            required.insert(modelNames.begin(), modelNames.end());
            logLoadFailureSizeDiagnosis(repo, directory, required);
        }
        std::rethrow_exception(second);
    }
}

// Writes to the log only. A failed listing is caught and logged as well, so it does not replace
// the load error the callers are about to rethrow.
void ModelHub::logLoadFailureSizeDiagnosis(Repo repo, const fs::path& directory,
                                           const std::set<std::string>& requiredFiles) {
    // The published sizes come from the hub, which offline mode rules out.
    if (offlineMode()) return;
    const fs::path folder = modelFolder(repo, directory);
    const std::string folderName(RepoInfo::folderName(repo));
    std::optional<std::string> subPath;
    if (auto sub = RepoInfo::subPath(repo)) subPath = std::string(*sub);
    std::vector<std::string> requiredPaths;
    // Required names are relative to the sub-path while the listing speaks in repository paths, so
    // "Enc.mlmodelc" under "v2" becomes "v2/Enc.mlmodelc".
    for (const auto& name : requiredFiles) requiredPaths.push_back(subPath ? *subPath + "/" + name : name);
    std::vector<RemoteFile> listed;
    try {
        listed = HFTreeLister::listTree(
            RepoInfo::remotePath(repo), revisionOf(repo), subPath.value_or(""),
            [&](const std::string& path, bool isDirectory) {
                for (const auto& r : requiredPaths) {
                    // Takes the required item itself and, if it is a bundle, its contents. The
                    // slash keeps "Enc.mlmodelc2" from passing for "Enc.mlmodelc".
                    if (path == r || path.starts_with(r + "/")) return true;
                    // Opens the parents on the way down: "v2" passes because "v2/Enc.mlmodelc"
                    // begins with "v2/".
                    if (isDirectory && r.starts_with(path + "/")) return true;
                }
                return false;
            },
            HFTreeLister::fetch(HubHTTPClient::session()));
    } catch (...) {
        downloadLogger().warning("Load-failure size diagnosis unavailable: " + describe(std::current_exception()));
        return;
    }
    // The two outcomes call for different advice: a short file can be mended by another download,
    // a file of full size cannot.
    const auto undersized = ModelCache::undersizedFiles(listed, folder, subPath);
    if (!undersized.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < undersized.size(); ++i) joined += (i ? ", " : "") + undersized[i];
        downloadLogger().error("Load still failing and " + std::to_string(undersized.size()) + " " + folderName +
                       " file(s) are smaller than their published hub size \u2014 the cache is truncated; clear it "
                       "(ModelHub.clearCache) and re-download: " +
                       joined);
        return;
    }
    downloadLogger().error("Load still failing but all " + std::to_string(listed.size()) + " required " + folderName +
                   " files match their published hub sizes \u2014 the download is intact and re-downloading cannot fix "
                   "this. The model likely cannot run on this hardware/OS; try a different precision or variant.");
}

}  // namespace nimbrel
