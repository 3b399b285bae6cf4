/*
 * Brings one revision of a repository into the cache, or proves offline that the cache can serve
 * it. Offline, each file kept by the globs needs a metadata record, and its content is hashed when
 * the recorded etag is a SHA-256. Online, the work runs in passes: list the names, plan each file,
 * check the disk space for the sum, then download in listing order. The plans and the downloaders
 * share their indexes, and both ways end with the repository's folder.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "pellomar/Hub/HubApi.hpp"
#include "pellomar/Hub/HubFileDownloader.hpp"
#include "pellomar/Hub/RedirectSession.hpp"
#include "pellomar/Utilities/FoundationExtensions.hpp"
#include "platform/Files/DiskSpace.hpp"
#include "platform/Foundation/Cancellation.hpp"

namespace pellomar::hub {

namespace fs = std::filesystem;

namespace {

// The path with its symbolic links resolved; as it is when that fails.
std::string resolvedPath(const fs::path& path) {
    std::error_code ec;
    // weakly_canonical also accepts a path whose last parts do not exist yet, where canonical
    // would fail.
    auto resolved = fs::weakly_canonical(path, ec);
    return (ec ? path : resolved).string();
}

bool matchesAny(const std::string& relative, const std::vector<std::string>& globs) {
    // One matching glob is enough. An empty list matches nothing, so the caller treats "no globs"
    // as a case of its own.
    for (const auto& glob : globs)
        if (!matching({relative}, glob).empty()) return true;
    return false;
}

}  // namespace

fs::path HubApi::snapshot(const Repo& repo, const std::string& revision, const std::vector<std::string>& globs,
                          const ProgressHandler& progressHandler, std::stop_token stop) const {
    const fs::path repoFolder = repositoryFolder(downloadBase, repo);
    const fs::path metadataRoot = metadataFolder(repoFolder);

    // The monitor is asked on every call, whatever the flag says.
    const bool monitorSaysOffline = NetworkMonitor::shared().state()->shouldUseOfflineMode();
    // An explicit true or false wins; the monitor's answer counts only when the option is absent.
    const bool offline = useOfflineMode.value_or(monitorSaysOffline);

    if (offline) {
        std::error_code ec;
        if (!fs::exists(repoFolder, ec)) throw EnvironmentError::offlineMode("Repository not available locally");
        std::string root = resolvedPath(repoFolder);
        // The closing slash keeps neighbours apart: without it "/m/repo2/x" would start with
        // "/m/repo". It also makes the part cut off below a relative path with no leading slash.
        if (root.empty() || root.back() != '/') root += '/';

        auto listed = getFileUrls(repoFolder);
        if (listed.empty()) throw EnvironmentError::offlineMode("No files available locally for this repository");

        std::vector<fs::path> kept;
        if (globs.empty()) {
            kept = std::move(listed);
        } else {
            for (const auto& file : listed) {
                // Both sides are resolved, so a download base reached through a symbolic link
                // still compares equal. A file whose link leads outside the folder is passed over
                // here, but without globs it fails the check further down.
                const std::string resolved = resolvedPath(file);
                if (resolved.starts_with(root) && matchesAny(resolved.substr(root.size()), globs))
                    kept.push_back(file);
            }
            if (kept.empty())
                throw EnvironmentError::offlineMode("No files matching the requested patterns are available locally");
        }

        for (const auto& file : kept) {
            const std::string name = file.filename().string();
            const std::string resolved = resolvedPath(file);
            if (!resolved.starts_with(root)) throw EnvironmentError::offlineMode("Metadata not available for " + name);
            const std::string relative = resolved.substr(root.size());
            // The record mirrors the file's path: "sub/a.bin" is looked up as "sub/a.bin.metadata"
            // under the metadata folder.
            auto metadata = readDownloadMetadata(metadataRoot / (relative + ".metadata"));
            if (!metadata) throw EnvironmentError::offlineMode("Metadata not available for " + name);
            // Only a SHA-256 etag can be compared with the content; with any other etag the record
            // alone is enough. The pattern is tested first, which spares hashing a file for
            // nothing.
            if (isValidHash(metadata->etag, sha256Pattern) && computeFileHash(file) != metadata->etag)
                throw EnvironmentError::fileIntegrity("Hash mismatch for " + name);
        }
        return repoFolder;
    }

    const auto names = getFilenames(repo, revision, globs, stop);
    std::vector<HubFileDownloader> downloaders;
    downloaders.reserve(names.size());
    for (const auto& name : names)
        downloaders.push_back(HubFileDownloader{
            .hub = *this,
            .repo = repo,
            .revision = revision,
            .repoDestination = repoFolder,
            .repoMetadataDestination = metadataRoot,
            .relativeFilename = name,
            .hubToken = hubToken,
            .endpoint = endpoint,
            .backgroundSession = useBackgroundSession,
        });

    // Every file's size first, so that a set that cannot fit is refused
    // before any of it is fetched. A file whose metadata fails keeps its
    // error for its turn: the files before it are still fetched.
    std::vector<std::variant<HubFileDownloader::Plan, std::exception_ptr>> plans;
    plans.reserve(downloaders.size());
    std::int64_t needed = 0;
    for (const auto& downloader : downloaders) {
        // Each turn adds exactly one entry, a plan or an error, which keeps plans[i] in step with
        // downloaders[i].
        try {
            auto plan = downloader.plan(stop);
            // The sum stops at the largest int64 instead of overflowing: with 10 left below the
            // limit, a file of 20 sets it to the limit. Comparing by subtraction avoids the
            // overflow in the test itself.
            if (plan.step == HubFileDownloader::Plan::Step::fetch)
                needed = plan.missingBytes > std::numeric_limits<std::int64_t>::max() - needed
                             ? std::numeric_limits<std::int64_t>::max()
                             : needed + plan.missingBytes;
            plans.emplace_back(std::move(plan));
        } catch (...) {
            // A stop request must end the call now, not be stored as this file's error.
            orvanta::platform::throwIfStopped(stop);
            plans.emplace_back(std::current_exception());
        }
    }
    // Files whose plan failed add nothing to the sum, so it can be lower than the full need.
    if (const auto free = orvanta::platform::files::DiskSpace::shortage(repoFolder, needed))
        throw HubClientError(HubClientError::InsufficientSpace{repo.id, repoFolder.string(), needed, *free});

    Progress overall(static_cast<std::int64_t>(names.size()));
    for (std::size_t i = 0; i < downloaders.size(); ++i) {
        auto child = Progress::child(overall, 100, 1);
        if (const auto* failed = std::get_if<std::exception_ptr>(&plans[i])) std::rethrow_exception(*failed);
        downloaders[i].download(
            std::get<HubFileDownloader::Plan>(plans[i]),
            [&](double fraction, std::optional<double> speed) {
                // A fraction of 0.25 becomes 25 units. Clamping holds values such as 1.2 at 100
                // and keeps the cast to an integer in range.
                const double units = fraction * 100;
                // A fraction that is no number leaves the count as it was.
                if (std::isfinite(units))
                    child->setCompletedUnitCount(static_cast<std::int64_t>(std::clamp(units, 0.0, 100.0)));
                if (speed) {
                    child->setUserInfo(Progress::throughputKey, *speed);
                    overall.setUserInfo(Progress::throughputKey, *speed);
                }
                if (progressHandler) progressHandler(overall);
            },
            stop);
        // Checked before the count is set to 100, so a stopped download is not shown as complete.
        orvanta::platform::throwIfStopped(stop);
        child->setCompletedUnitCount(100);
    }
    // This last report also reaches the handler when the listing was empty and the loop never ran.
    if (progressHandler) progressHandler(overall);
    return repoFolder;
}

}  // namespace pellomar::hub
