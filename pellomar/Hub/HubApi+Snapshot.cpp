#include <algorithm>
#include <cmath>
#include <limits>

#include "pellomar/Hub/HubApi.hpp"
#include "pellomar/Hub/HubFileDownloader.hpp"
#include "pellomar/Hub/RedirectSession.hpp"
#include "pellomar/Utilities/FoundationExtensions.hpp"
#include "platform/Foundation/Cancellation.hpp"

namespace pellomar::hub {

namespace fs = std::filesystem;

namespace {

// The path with its symbolic links resolved; as it is when that fails.
std::string resolvedPath(const fs::path& path) {
    std::error_code ec;
    auto resolved = fs::weakly_canonical(path, ec);
    return (ec ? path : resolved).string();
}

bool matchesAny(const std::string& relative, const std::vector<std::string>& globs) {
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
    const bool offline = useOfflineMode.value_or(monitorSaysOffline);

    if (offline) {
        std::error_code ec;
        if (!fs::exists(repoFolder, ec)) throw EnvironmentError::offlineMode("Repository not available locally");
        std::string root = resolvedPath(repoFolder);
        if (root.empty() || root.back() != '/') root += '/';

        auto listed = getFileUrls(repoFolder);
        if (listed.empty()) throw EnvironmentError::offlineMode("No files available locally for this repository");

        std::vector<fs::path> kept;
        if (globs.empty()) {
            kept = std::move(listed);
        } else {
            for (const auto& file : listed) {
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
            auto metadata = readDownloadMetadata(metadataRoot / (relative + ".metadata"));
            if (!metadata) throw EnvironmentError::offlineMode("Metadata not available for " + name);
            if (isValidHash(metadata->etag, sha256Pattern) && computeFileHash(file) != metadata->etag)
                throw EnvironmentError::fileIntegrity("Hash mismatch for " + name);
        }
        return repoFolder;
    }

    const auto names = getFilenames(repo, revision, globs, stop);
    Progress overall(static_cast<std::int64_t>(names.size()));
    for (const auto& name : names) {
        auto child = Progress::child(overall, 100, 1);
        HubFileDownloader downloader{
            .hub = *this,
            .repo = repo,
            .revision = revision,
            .repoDestination = repoFolder,
            .repoMetadataDestination = metadataRoot,
            .relativeFilename = name,
            .hubToken = hubToken,
            .endpoint = endpoint,
            .backgroundSession = useBackgroundSession,
        };
        downloader.download(
            [&](double fraction, std::optional<double> speed) {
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
        orvanta::platform::throwIfStopped(stop);
        child->setCompletedUnitCount(100);
    }
    if (progressHandler) progressHandler(overall);
    return repoFolder;
}

}  // namespace pellomar::hub
