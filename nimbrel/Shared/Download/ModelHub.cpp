/*
 * Brings one model repository from the hub into its cache folder, one file at a time, under a lock
 * file that sits beside the folder. download() turns the required names into listing patterns,
 * lists the hub, refuses a listing it cannot load from, lets ModelCache adopt and prepare the
 * folder, checks the disk space and then supplies each file still absent. Bytes gather under a
 * ".partial" name and get the final name only by a rename, so a file found under its final name
 * counts as done and a later run skips it. The offline switch and the session belong to
 * HubHTTPClient; the methods here only forward to them.
 */
#include "nimbrel/Shared/Download/ModelHub.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "nimbrel/ModelNames.hpp"
#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/Download/DiskSpace.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "nimbrel/Shared/Download/FileDownloader.hpp"
#include "nimbrel/Shared/Download/HubHTTPClient.hpp"
#include "nimbrel/Shared/Download/ModelCache.hpp"
#include "nimbrel/Shared/Download/ModelFolderLock.hpp"
#include "nimbrel/Shared/Download/ModelHub+Internal.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/Http/Url.hpp"
#include "platform/ML/ModelFiles.hpp"
#include "platform/Paths/StandardPaths.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace http = orvanta::platform::http;
namespace files = orvanta::platform::files;

namespace modelhub {

// lstat does not follow links, so a dangling symbolic link counts as present. Any lstat failure, a
// denied permission included, reads as absent.
bool itemExists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Adds up what is still to be transferred. Files already present and files of zero or unknown (-1)
// size add nothing, and a partial file is subtracted: size 100 with 30 bytes on disk adds 70, with
// 130 on disk adds 0.
std::int64_t bytesToFetch(const std::vector<RemoteFile>& files,
                          const std::function<std::optional<fs::path>(const RemoteFile&)>& localOf) {
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    std::int64_t total = 0;
    for (const auto& file : files) {
        if (file.size <= 0) continue;
        const auto local = localOf(file);
        // A path that localOf refuses is passed over here; download() throws for it when its turn
        // comes.
        if (!local || itemExists(*local)) continue;
        const std::int64_t partial = FileDownloader::fileSize(fs::path(*local).concat(".partial"));
        const std::int64_t missing = std::max<std::int64_t>(file.size - std::min(partial, file.size), 0);
        // The sum stops at the largest int64. Comparing against most - total keeps the test itself
        // from overflowing.
        total = missing > most - total ? most : total + missing;
    }
    return total;
}

// Fetches one file to `local`, replacing what is there. config.timeout is in seconds and becomes
// milliseconds: 2.5 gives 2500, and a negative value gives 0.
void fetchFile(const std::string& remotePath, const std::string& revision, const RemoteFile& file,
               const fs::path& local, const LiveBytesCallback& live, const DownloadConfig& config,
               http::HttpClient* client, const std::stop_token& stop) {
    const std::string text = ModelRegistry::baseURL() + "/" + ModelRegistry::mapRepoPath(remotePath) + "/resolve/" +
                             revision + "/" + http::percentEncodedPath(file.path);
    // The base and the repository path can both be overridden, so the joined text is checked
    // before a request is built from it.
    if (!http::parseHttpUrl(text)) throw ModelRegistry::Error(text);
    http::Request request;
    request.url = text;
    // The request's timeout is how long the connection may stay silent.
    request.stallTimeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::max(config.timeout, 0.0) * 1000));
    HubHTTPClient::authorize(request);
    // concat keeps the extension ("a.bin" becomes "a.bin.partial"). bytesToFetch looks for the
    // same name, so the two must change together.
    const fs::path partial = fs::path(local).concat(".partial");
    const fs::path finished = FileDownloader::download(request, file.path, file.size, partial, live, 4, 1.0, config,
                                                       client, stop, file.contentID);
    std::error_code ec;
    // A directory left under this name would make the rename fail, so it goes first. The removal
    // error is dropped because the throwing rename reports a destination that is still in the way.
    if (itemExists(local)) fs::remove_all(local, ec);
    fs::rename(finished, local);
}

}  // namespace modelhub

using modelhub::itemExists;

namespace {

bool isModelFolder(const std::string& name) { return name.ends_with(".mlmodelc") || name.ends_with(".mlpackage"); }

// The required model folders the listing shows without their graph: there is
// nothing here this build can load from them.
std::vector<std::string> foldersWithoutGraph(const std::vector<RemoteFile>& listing, const std::set<std::string>& required,
                                             const std::optional<std::string>& subPath) {
    std::vector<std::string> out;
    for (const auto& name : required) {
        if (!isModelFolder(name)) continue;
        // The closing slash keeps a name from matching a longer sibling. With sub-path "v2",
        // "Enc.mlmodelc" gives "v2/Enc.mlmodelc/", which does not match "v2/Enc.mlmodelc2/x".
        const std::string prefix = (subPath ? *subPath + "/" : "") + name + "/";
        const std::string graph = prefix + std::string(orvanta::platform::ml::modelGraphFileName);
        bool listed = false;
        bool hasGraph = false;
        for (const auto& file : listing) {
            if (!file.path.starts_with(prefix)) continue;
            listed = true;
            if (file.path == graph) hasGraph = true;
        }
        // A folder with no listed file at all is not reported here; download() finds such a name
        // through missingModels at its end.
        if (listed && !hasGraph) out.push_back(name);
    }
    return out;
}

}  // namespace

bool ModelHub::servesLoadableModels(Repo repo) {
    if (RepoInfo::loadableFromPublicHub(repo)) return true;
    // Trailing slashes are cut from this side only, so the comparison below relies on
    // defaultBaseURL being written without one.
    std::string base = ModelRegistry::baseURL();
    while (base.ends_with('/')) base.pop_back();
    const std::string remote(RepoInfo::remotePath(repo));
    return base != ModelRegistry::defaultBaseURL || ModelRegistry::mapRepoPath(remote) != remote;
}

bool ModelHub::offlineMode() { return HubHTTPClient::offlineMode(); }
void ModelHub::setOfflineMode(bool offline) { HubHTTPClient::setOfflineMode(offline); }
http::HttpClient& ModelHub::session() { return HubHTTPClient::session(); }

fs::path ModelHub::modelFolder(Repo repo, const fs::path& directory) {
    return directory / std::string(RepoInfo::folderName(repo));
}

// "/m/abc" and "/m/abc/" both give "/m/.abc.lock"; without the has_filename step the second would
// have an empty name. As the lock lies outside the folder, clearCache can delete the folder while
// holding it.
fs::path ModelHub::lockFile(const fs::path& modelFolder) {
    fs::path folder = modelFolder;
    if (!folder.has_filename()) folder = folder.parent_path();
    std::string lock(1, '.');
    lock += folder.filename().string();
    lock += ".lock";
    return folder.parent_path() / lock;
}

void ModelHub::download(Repo repo, const fs::path& directory, const std::optional<std::string>& variant,
                        const std::set<std::string>& additionalModelNames, const DownloadConfig& config,
                        const DownloadProgressHandler& progressHandler, http::HttpClient* client, std::stop_token stop) {
    const std::string folderName(RepoInfo::folderName(repo));
    // This check and the next come before the lock and before any request.
    if (offlineMode()) throw DownloadError(DownloadError::NetworkDisabled{"download(" + folderName + ")"});
    if (!servesLoadableModels(repo)) {
        const DownloadError unloadable(DownloadError::UnloadableModels{folderName, {}});
        downloadLogger().error(unloadable.what());
        throw unloadable;
    }
    downloadLogger().info("Downloading " + folderName + " from the model hub...");
    http::HttpClient& hub = client ? *client : HubHTTPClient::session();
    const fs::path folder = modelFolder(repo, directory);
    // Held until return, so listing, adoption and fetching form one step for whoever else takes
    // this folder's lock.
    ModelFolderLock lock(folder, lockFile(folder), stop);

    const std::string remote(RepoInfo::remotePath(repo));
    // Mapped once, so that the listing, the folder's tag and each file's URL use the same
    // revision.
    const std::string revision = ModelRegistry::mapRevision(remote, RepoInfo::revision(repo));
    std::set<std::string> required = ModelNames::getRequiredModelNames(repo, variant);
    required.insert(additionalModelNames.begin(), additionalModelNames.end());
    std::optional<std::string> subPath;
    if (auto sub = RepoInfo::subPath(repo)) subPath = std::string(*sub);

    std::vector<std::string> patterns;
    for (const auto& name : required) patterns.push_back((subPath ? *subPath + "/" : "") + name + "/");
    if (progressHandler) progressHandler(DownloadProgress{0.0, DownloadPhaseListing{}});
    const HFTreeLister::Fetch fetch = HFTreeLister::fetch(hub, stop);
    std::vector<RemoteFile> listing =
        HFTreeLister::listTree(remote, revision, subPath.value_or(""), repoIncludeRule(subPath, patterns), fetch);
    // Runs before the graph check and before `listed` is filled, so that a change it makes to the
    // listing counts in both.
    if (subPath) modelhub::completeFromRoot(listing, required, remote, revision, fetch);
    if (auto unloadable = foldersWithoutGraph(listing, required, subPath); !unloadable.empty()) {
        const DownloadError error(DownloadError::UnloadableModels{folderName, std::move(unloadable)});
        downloadLogger().error(error.what());
        throw error;
    }
    // Remembers the listed paths, because the adoption set may name further files that serve only
    // adoptLegacyCache; the filter below drops those.
    std::set<std::string> listed;
    for (const auto& f : listing) listed.insert(f.path);

    std::vector<RemoteFile> adoption =
        modelhub::filesForLegacyAdoption(listing, folder, repo, revision, subPath, true, fetch);
    // Adoption sees the folder before prepareForDownload tags it. Both must come before the space
    // check and the loop, which decide what is missing from what is on disk.
    ModelCache::adoptLegacyCache(folder, revision, adoption, subPath);
    ModelCache::prepareForDownload(folder, revision);

    // The entries are moved out, so `adoption` must not be read after this loop.
    std::vector<RemoteFile> files;
    for (auto& f : adoption)
        if (listed.contains(f.path)) files.push_back(std::move(f));
    downloadLogger().info("Found " + std::to_string(files.size()) + " files to download");
    // The set is refused whole when what is still missing cannot fit: no
    // file of it is fetched only to leave the disk full.
    DiskSpace::require(folder,
                       modelhub::bytesToFetch(files, [&](const RemoteFile& f) {
                           return ModelCache::inside(folder, ModelCache::localPath(f.path, subPath));
                       }),
                       folderName);
    // Includes files already present, which the loop adds to bytesDone as it skips them. With
    // sizes 60 and 40 and the first present, the second starts from 60/100, reported as 0.3.
    // Unknown sizes count as 0 on both sides.
    std::int64_t totalBytes = 0;
    for (const auto& f : files) totalBytes += std::max<std::int64_t>(f.size, 0);

    // Downloading fills the lower half of the progress range and leaves 0.5 to 1.0 for loading.
    const ProgressReporter reporter{progressHandler, 0.5};
    const int count = static_cast<int>(files.size());
    std::int64_t bytesDone = 0;
    for (int i = 0; i < count; ++i) {
        orvanta::platform::throwIfStopped(stop);
        const RemoteFile& file = files[static_cast<std::size_t>(i)];
        const std::string localName = ModelCache::localPath(file.path, subPath);
        // The path comes from the listing, so it is resolved through inside(), which gives nothing
        // when it would leave the folder.
        const auto local = ModelCache::inside(folder, localName);
        if (!local)
            throw DownloadError(DownloadError::InvalidArtifact{file.path, "the listed path leaves the model folder"});
        const LiveBytesCallback live = reporter.liveBytesCallback(bytesDone, totalBytes, i, count);
        if (itemExists(*local)) {
            bytesDone += std::max<std::int64_t>(file.size, 0);
            continue;
        }
        ModelCache::createDirectoryRobustly(local->parent_path());
        // An empty file is created without a request, and an error in doing so does not end the
        // download. Size -1 means unknown and takes the normal fetch.
        if (file.size == 0) {
            try {
                files::writeAtomically(*local, "");
            } catch (...) {
            }
            continue;
        }
        modelhub::fetchFile(remote, revision, file, *local, live, config, client, stop);
        bytesDone += std::max<std::int64_t>(file.size, 0);
        // With 23 files this logs after 10, 20 and 23, except where that file was skipped above.
        if ((i + 1) % 10 == 0 || i + 1 == count)
            downloadLogger().info("Downloaded " + std::to_string(i + 1) + "/" + std::to_string(count) + " files");
        if (progressHandler) {
            // When no file has a known positive size, progress goes by file count: the third of
            // four gives 0.75, reported as 0.375.
            double fraction = totalBytes < 1 ? static_cast<double>(i + 1) / count
                                             : static_cast<double>(bytesDone) / static_cast<double>(totalBytes);
            fraction = std::min(fraction, 1.0);
            progressHandler(DownloadProgress{0.5 * fraction, DownloadPhaseDownloading{i + 1, count}});
        }
    }

    // The listing may lack a required name altogether, so the folder itself is checked last. The
    // error names only the first one missing.
    const auto missing = ModelCache::missingModels(folder, required);
    if (!missing.empty()) throw DownloadError(DownloadError::ModelNotFound{missing.front()});
    downloadLogger().info("Downloaded all required models for " + folderName);
}

std::string ModelHub::fetchFile(const std::string& url, const std::string& description, int maxAttempts,
                                double minBackoff, std::stop_token stop) {
    return FileDownloader::fetchData(url, description, maxAttempts, minBackoff, nullptr, stop);
}

http::Response ModelHub::fetchWithAuth(const std::string& url, std::stop_token stop) {
    if (offlineMode()) throw DownloadError(DownloadError::NetworkDisabled{"fetchWithAuth(" + url + ")"});
    http::Request request;
    request.url = url;
    // Half an hour of silence is allowed; the length of the whole transfer is not limited by this.
    request.stallTimeout = std::chrono::seconds(1800);
    HubHTTPClient::authorize(request);
    return session().send(request, stop);
}

// The empty stop token means that waiting for the lock cannot be cancelled. remove_all treats an
// absent path as success, hence the explicit check that throws.
void ModelHub::clearCache(Repo repo, const fs::path& directory) {
    const fs::path folder = modelFolder(repo, directory);
    ModelFolderLock lock(folder, lockFile(folder), {});
    if (!itemExists(folder))
        throw fs::filesystem_error("cannot delete", folder, std::make_error_code(std::errc::no_such_file_or_directory));
    fs::remove_all(folder);
}

// Best effort: errors land in `ec`, which is not read, so a root that cannot be deleted does not
// keep the other from being tried.
void ModelHub::clearAllCaches() {
    std::error_code ec;
    fs::remove_all(orvanta::platform::StandardPaths::dataHome() / "Nimbrel" / "Models", ec);
    fs::remove_all(orvanta::platform::StandardPaths::home() / ".cache" / "nimbrel", ec);
    downloadLogger().info("All model caches cleared");
}

}  // namespace nimbrel
