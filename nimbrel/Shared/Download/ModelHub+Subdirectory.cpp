/*
 * Downloads one folder of a repository with a bounded group of worker threads. Under the folder
 * lock it lists the remote files, lets an untagged local folder be adopted, checks the disk space
 * and then hands the files out through a shared atomic index. Progress, the completed count and
 * the first failure are shared by the workers, which have all ended before the outcome is
 * reported. A file already in place is counted but not fetched again.
 */
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/Download/DiskSpace.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "nimbrel/Shared/Download/HubHTTPClient.hpp"
#include "nimbrel/Shared/Download/ModelCache.hpp"
#include "nimbrel/Shared/Download/ModelFolderLock.hpp"
#include "nimbrel/Shared/Download/ModelHub+Internal.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Cancellation.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace http = orvanta::platform::http;
namespace files = orvanta::platform::files;

void ModelHub::downloadSubdirectory(Repo repo, const std::string& subdirectory, const fs::path& directory,
                                    const DownloadConfig& config, const DownloadProgressHandler& progressHandler,
                                    const std::function<bool(const std::string&)>& shouldSkip, http::HttpClient* client,
                                    std::stop_token stop) {
    const std::string folderName(RepoInfo::folderName(repo));
    if (offlineMode())
        throw DownloadError(DownloadError::NetworkDisabled{"download(" + folderName + "/" + subdirectory + ")"});
    // The empty text stands for the repository root.
    if (!subdirectory.empty() && !files::isSafeRelativePath(subdirectory))
        throw std::invalid_argument("not a folder inside the repository: " + subdirectory);
    // A caller may bring its own client; null selects the shared session.
    http::HttpClient& hub = client ? *client : HubHTTPClient::session();
    const fs::path local = directory / subdirectory;
    ModelFolderLock lock(local, lockFile(local), stop);

    if (progressHandler) progressHandler(DownloadProgress{0.0, DownloadPhaseListing{}});
    const std::string remote(RepoInfo::remotePath(repo));
    const std::string revision = ModelRegistry::mapRevision(remote, RepoInfo::revision(repo));
    const HFTreeLister::Fetch fetch = HFTreeLister::fetch(hub, stop);
    // The skip test is asked about directories as well as files, always with the path as the
    // repository gives it.
    const std::vector<RemoteFile> listing = HFTreeLister::listTree(
        remote, revision, subdirectory,
        [&](const std::string& path, bool) { return !shouldSkip || !shouldSkip(path); }, fetch);
    // Remembers what was really asked for, because the adoption list below may hold more entries.
    std::set<std::string> listed;
    for (const auto& f : listing) listed.insert(f.path);

    const auto adoption = modelhub::filesForLegacyAdoption(listing, local, repo, revision, subdirectory, false, fetch);
    ModelCache::adoptLegacyCache(local, revision, adoption, subdirectory);
    ModelCache::prepareForDownload(local, revision);
    std::vector<RemoteFile> files;
    // The extra adoption entries serve to verify files already on disk; fetching them would bring
    // in paths the caller chose to skip.
    for (const auto& f : adoption)
        if (listed.contains(f.path)) files.push_back(f);

    downloadLogger().info("Found " + std::to_string(files.size()) + " files in " + subdirectory);
    // Checked before the first fetch, so a download that cannot fit fails without starting.
    DiskSpace::require(local,
                       modelhub::bytesToFetch(files, [&](const RemoteFile& f) { return ModelCache::inside(directory, f.path); }),
                       folderName + "/" + subdirectory);
    std::int64_t totalBytes = 0;
    // A negative size adds nothing, so sizes 10, -1 and 5 give 15 rather than 14.
    for (const auto& f : files) totalBytes += std::max<std::int64_t>(f.size, 0);
    const int count = static_cast<int>(files.size());
    if (progressHandler)
        progressHandler(DownloadProgress{count == 0 ? 1.0 : 0.0, DownloadPhaseDownloading{0, count}});
    ConcurrentProgress progress(ProgressReporter{progressHandler, 1.0}, totalBytes, count);

    // A bounded group of file tasks: each takes the next file in list order;
    // the first failure stops the others, which end before it is thrown.
    std::stop_source group;
    // The group has its own stop source because a failure must halt the other workers without
    // touching the caller's token. The callback passes a caller's stop on, and runs at once if
    // that stop was already requested.
    std::stop_callback forward(stop, [&group] { group.request_stop(); });
    std::atomic<int> next{0};
    std::atomic<int> completed{0};
    std::mutex failureMutex;
    std::exception_ptr failure;
    // Handles one file and reports failure by throwing; the worker loop records the error. Only
    // the index differs between calls, so no two workers share a target entry.
    const auto fileTask = [&](int index) {
        const RemoteFile& file = files[static_cast<std::size_t>(index)];
        const auto target = ModelCache::inside(directory, file.path);
        // No target means the listed path would land outside the folder; this is refused before
        // any directory is created.
        if (!target)
            throw DownloadError(DownloadError::InvalidArtifact{file.path, "the listed path leaves the model folder"});
        // Without a positive size there are no live bytes to report, so the callback stays empty.
        const LiveBytesCallback live = file.size > 0 ? progress.liveBytesCallback(index) : LiveBytesCallback{};
        const bool present = modelhub::itemExists(*target);
        if (!present) {
            fs::create_directories(target->parent_path());
            // An empty file needs no request; it is created directly.
            if (file.size == 0) {
                try {
                    files::writeAtomically(*target, "");
                } catch (...) {
                }
            } else {
                modelhub::fetchFile(remote, revision, file, *target, live, config, client, group.get_token());
            }
        }
        // Files that were already present are reported too, otherwise the count would never reach
        // the total.
        progress.fileCompleted(index, file.size);
        const int done = ++completed;
        if (!present && (done % 5 == 0 || done == count))
            downloadLogger().info("Downloaded " + std::to_string(done) + "/" + std::to_string(count) + " " + subdirectory +
                          " files");
    };
    // At least one worker and no more than there are files: a setting of 8 with 3 files gives 3, a
    // setting of 0 gives 1. With no files the width is 1, but the loop condition on count starts
    // no thread.
    const int width = std::min(std::max(config.maxConcurrentFiles, 1), std::max(count, 1));
    {
        // The jthreads join when this block ends, which is why the failure can be read afterwards
        // without the mutex.
        std::vector<std::jthread> workers;
        for (int w = 0; w < width && w < count; ++w)
            workers.emplace_back([&] {
                for (;;) {
                    if (group.stop_requested()) return;
                    // The atomic increment gives each index to one worker only. It may run past
                    // count, once per worker at most, which the next test catches.
                    const int index = next++;
                    if (index >= count) return;
                    try {
                        fileTask(index);
                    } catch (...) {
                        std::lock_guard guard(failureMutex);
                        // Only the first error is kept; those that follow are often just workers
                        // being stopped because of it.
                        if (!failure) failure = std::current_exception();
                        group.request_stop();
                        return;
                    }
                }
            });
    }
    // A recorded failure takes precedence over a stop.
    if (failure) std::rethrow_exception(failure);
    // Workers that see a stop between files return quietly, so without this check a half-finished
    // folder would pass for a complete one.
    orvanta::platform::throwIfStopped(stop);
    downloadLogger().info("Downloaded " + subdirectory + " from " + folderName);
}

}  // namespace nimbrel
