/*
 * Brings a model repository on disk to a loadable state and repairs it when it is not. ensure
 * checks the folder first and goes to the network only when a model or auxiliary file is
 * incomplete; it then downloads, fills in auxiliary files through ensureAuxAssets, and gives
 * broken models one second download. Loading comes after that: loadModel opens a single model
 * folder, while loadAuxWithRepairImpl wraps the caller's own loader and refetches the auxiliary
 * files if that loader throws. The disk is the only state these functions share, so what one
 * leaves there decides what the next one skips.
 */
#include "nimbrel/TTS/Chatterbox/ChatterboxRepository.hpp"

#include <chrono>
#include <exception>
#include <system_error>

#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/AssetDownloader.hpp"
#include "nimbrel/Shared/Download/DiskSpace.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "nimbrel/Shared/Download/HubHTTPClient.hpp"
#include "nimbrel/Shared/Download/ModelCache.hpp"
#include "nimbrel/Shared/Download/ModelHub.hpp"
#include "nimbrel/Shared/Download/RetryPolicy.hpp"
#include "nimbrel/TTS/Shared/TtsCacheDirectory.hpp"
#include "platform/Http/HttpClient.hpp"
#include "platform/Http/Url.hpp"
#include "platform/ML/MLModelConfiguration.hpp"

namespace nimbrel {

namespace fs = std::filesystem;

namespace {
namespace chatterbox_repo {

// Looks at the entry itself and not at a link's target, so a dangling link counts as present.
// Errors go into the error code instead of being thrown.
bool onDisk(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Joins names for messages: "a" and "b" become "a, b", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// Models and auxiliary files as one set, so that a single completeness check covers both.
std::set<std::string> everyFile(const ChatterboxRepository::Layout& layout) {
    std::set<std::string> all(layout.models);
    all.insert(layout.auxFiles.begin(), layout.auxFiles.end());
    return all;
}

}  // namespace chatterbox_repo
}  // namespace

// A directory given by the caller is returned as it stands, without being created here; only the
// default root is made on disk.
fs::path ChatterboxRepository::cacheRoot(const std::optional<fs::path>& directory) {
    if (directory) return *directory;
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    fs::create_directories(root);
    return root;
}

fs::path ChatterboxRepository::ensure(const Layout& layout, const fs::path& root,
                                      const DownloadProgressHandler& progressHandler, const AppLogger& logger,
                                      std::stop_token stop) {
    const fs::path repoDir = root / std::string(RepoInfo::folderName(layout.repo));
    // Present is not enough: a model folder left half-written by an
    // interrupted download would fail every load and never be repaired.
    if (ModelCache::incompleteFiles(repoDir, chatterbox_repo::everyFile(layout)).empty()) {
        logger.info(layout.foundPrefix + repoDir.string());
        return repoDir;
    }

    logger.info("Downloading " + layout.engineName + " Core ML assets from the model hub...");
    // Shared by the first attempt and the retry, so both use the same variant, progress handler
    // and stop token.
    const auto download = [&] {
        ModelHub::download(layout.repo, root, layout.variant, {}, DownloadConfig::defaultConfig(), progressHandler,
                           nullptr, stop);
    };
    download();
    ensureAuxAssets(layout, repoDir, logger, stop);

    // Only the models are checked again; ensureAuxAssets has already thrown if an auxiliary file
    // could not be fetched.
    std::vector<std::string> broken = ModelCache::incompleteFiles(repoDir, layout.models);
    if (!broken.empty()) {
        logger.warning(layout.engineName + " models incomplete after download (" + chatterbox_repo::joined(broken) +
                       "); clearing and downloading once more");
        // Removes just the broken folders and leaves whole ones in place. A failed removal is not
        // reported here, but the check after the second download still sees an incomplete folder.
        for (const auto& name : broken) {
            std::error_code ignored;
            fs::remove_all(repoDir / name, ignored);
        }
        download();
        broken = ModelCache::incompleteFiles(repoDir, layout.models);
        if (!broken.empty())
            throw DownloadError(DownloadError::ModelMissing{std::string(toRaw(layout.repo)), broken});
    }
    return repoDir;
}

void ChatterboxRepository::ensureAuxAssets(const Layout& layout, const fs::path& repoDir, const AppLogger& logger,
                                           std::stop_token stop) {
    for (const auto& file : layout.auxFiles) {
        const fs::path destination = repoDir / file;
        // Tests presence, not content. A damaged file passes here and comes to light when the
        // loader runs, which is why the repair deletes files before calling this method.
        if (chatterbox_repo::onDisk(destination)) continue;
        fs::create_directories(destination.parent_path());
        // Throws ModelRegistry::Error when the text is not a URL.
        const std::string url = ModelRegistry::resolveModel(
            RepoInfo::remotePath(layout.repo), orvanta::platform::http::percentEncodedPath(file), "main");
        logger.debug("Fetching " + layout.label + " " + file + " from " + url);
        // Sits after the presence check, so offline mode fails only when a file really has to be
        // fetched.
        if (HubHTTPClient::offlineMode())
            throw DownloadError(DownloadError::NetworkDisabled{"fetch(" + layout.label + " " + file + ")"});
        // One request, no retry; streamed to a partial file renamed into place
        // on success, since Nano's tables are larger than an in-memory answer may be.
        orvanta::platform::http::Request request;
        request.url = url;
        request.stallTimeout = std::chrono::seconds(1800);
        HubHTTPClient::authorize(request);
        orvanta::platform::http::DownloadOptions options;
        options.resume = false;
        const fs::path partial(destination.string() + ".part");
        options.partialPath = partial;
        // Never throws on a failed removal, so the error that led to the cleanup is the one the
        // caller sees.
        const auto dropPartial = [&partial] {
            std::error_code ignored;
            fs::remove(partial, ignored);
        };
        orvanta::platform::http::DownloadResult result;
        try {
            result = DiskSpace::download(HubHTTPClient::session(), request, destination, options,
                                         layout.label + " " + file, stop);
        } catch (...) {
            dropPartial();
            throw;
        }
        // A finished transfer can still be an error answer: a 404 drops the partial file and
        // throws with that status.
        if (!result.completed || result.status < 200 || result.status > 299) {
            dropPartial();
            throw AssetDownloader::Error(layout.label + " " + file, result.status);
        }
    }
}

void ChatterboxRepository::loadAuxWithRepairImpl(const Layout& layout, const fs::path& repoDir,
                                                  const AppLogger& logger, const std::function<void()>& loadAux,
                                                  std::stop_token stop) {
    try {
        loadAux();
        return;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Tested before anything is deleted, because offline the removed files could not be
        // fetched again.
        if (HubHTTPClient::offlineMode()) {
            logger.warning("Offline mode: aux assets failed to load and re-fetch blocked. " + describe(error));
            throw;
        }
        // A cancelled load says nothing about the files, so they stay and the cancellation passes
        // on.
        if (RetryPolicy::isCancellation(error)) throw;
        logger.warning("Aux assets failed to load (" + describe(error) + "); re-fetching");
    }
    // The error does not tell which file is bad, so all of them go; ensureAuxAssets would skip
    // those left on disk.
    for (const auto& file : layout.auxFiles) {
        std::error_code ignored;
        fs::remove(repoDir / file, ignored);
    }
    ensureAuxAssets(layout, repoDir, logger, stop);
    // Runs outside the try block, so a second failure reaches the caller and there is no further
    // repair.
    loadAux();
}

orvanta::platform::ml::MLModel ChatterboxRepository::loadModel(const std::filesystem::path& repoDir,
                                                               std::string_view name) {
    namespace ml = orvanta::platform::ml;
    ml::MLModelConfiguration configuration;
    configuration.computeUnits = ml::MLComputeUnits::cpuAndGPU;
    return ml::MLModel::load(repoDir / std::string(name), configuration);
}

}  // namespace nimbrel
