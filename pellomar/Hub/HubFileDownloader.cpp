/*
 * Brings one repository file into the local cache in two stages. plan() asks the server for the
 * file's metadata and compares it with the stored metadata and the file on disk, to choose between
 * keeping, re-recording and fetching; download() then carries out that choice. A fetch holds a
 * lock for the file, resumes from a partial file named after the etag, and writes the metadata
 * only after the transfer has completed, so that a stored commit stands for a finished file.
 */
#include "pellomar/Hub/HubFileDownloader.hpp"

#include <type_traits>

#include "pellomar/Hub/Downloader.hpp"
#include "pellomar/Hub/HubUrl.hpp"
#include "platform/Crypto/Digest.hpp"
#include "platform/Crypto/Encoding.hpp"
#include "platform/Files/DiskSpace.hpp"
#include "platform/Files/FileLock.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Cancellation.hpp"

namespace pellomar::hub {

namespace fs = std::filesystem;
namespace files = orvanta::platform::files;
namespace crypto = orvanta::platform::crypto;

namespace {

constexpr double kTransferTimeoutSeconds = 10;
constexpr int kTransferRetries = 5;

// Only one transfer of a file at a time, across threads and processes: the
// second waits, then finds the file done.
using files::FileLock;

// Looks at the name alone; under() then checks it once more against the actual root folder.
void requireSafe(const std::string& relativeFilename) {
    if (!isSafeRelativePath(relativeFilename))
        throw EnvironmentError::invalidMetadata("Unsafe file path in repository: " + relativeFilename);
}

fs::path under(const fs::path& root, const std::string& relative) {
    if (!files::resolveUnder(root, relative))
        throw EnvironmentError::invalidMetadata("Unsafe file path in repository: " + relative);
    // resolveUnder() serves only as a test. The path handed out is the plain join, not the
    // resolved one.
    return root / relative;
}

// A partial file longer than the file is started over, so it saves nothing.
std::int64_t stillMissing(std::int64_t size, const fs::path& incomplete) {
    // With a size of 100, a partial file of 30 leaves 70, one of 100 leaves 0, and one of 120
    // counts as the full 100.
    const std::int64_t held = Downloader::incompleteFileSize(incomplete);
    return held > size ? size : size - held;
}

}  // namespace

std::string etagForFileName(const std::string& etag) {
    // "." and ".." consist of allowed characters, so they have to be excluded by name. An empty
    // etag or one over 128 characters is hashed as well, which gives a name of fixed length (64
    // hex digits).
    const bool plain = !etag.empty() && etag.size() <= 128 && etag != "." && etag != ".." &&
                       etag.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") ==
                           std::string::npos;
    if (plain) return etag;
    auto digest = crypto::sha256(etag);
    return crypto::hexEncode(crypto::ByteView(digest.data(), digest.size()));
}

std::string HubApi::HubFileDownloader::source() const {
    std::string url = endpoint ? *endpoint : std::string(HubApi::defaultEndpoint);
    if (repo.type != RepoType::models) url = appendingPath(url, toRaw(repo.type));
    url = appendingPath(url, repo.id);
    url = appendingPath(url, "resolve");
    // The revision must stay one segment: "refs/pr/1" becomes "refs%2Fpr%2F1". The repository id
    // and the file name keep their slashes as separators.
    url = appendingPathComponent(url, revision);
    return appendingPath(url, relativeFilename);
}

fs::path HubApi::HubFileDownloader::destination() const {
    requireSafe(relativeFilename);
    return under(repoDestination, relativeFilename);
}

fs::path HubApi::HubFileDownloader::metadataPath() const {
    requireSafe(relativeFilename);
    return under(repoMetadataDestination, relativeFilename + ".metadata");
}

fs::path HubApi::HubFileDownloader::incompletePath(const std::string& etag) const {
    requireSafe(relativeFilename);
    // The etag in the name ties the partial data to one version of the content: when the etag
    // changes, another partial file is used and old bytes are not continued with new ones.
    return under(repoMetadataDestination, relativeFilename + "." + etagForFileName(etag) + ".incomplete");
}

bool HubApi::HubFileDownloader::downloaded() const {
    std::error_code ec;
    // With the error code overload, a failed check counts as "not there" instead of throwing;
    // destination() can still throw for a bad name.
    return fs::exists(destination(), ec);
}

void HubApi::HubFileDownloader::prepareCacheDestination(const fs::path& incomplete) const {
    files::createPrivateDirectory(incomplete.parent_path());
    std::error_code ec;
    // symlink_status looks at the entry itself, so even a link with no target counts as existing
    // and is left alone.
    if (!fs::exists(fs::symlink_status(incomplete, ec))) files::writeAtomically(incomplete, "");
}

HubApi::HubFileDownloader::Plan HubApi::HubFileDownloader::plan(std::stop_token stop) const {
    // A name that leads outside the repository is refused before any request.
    destination();
    const fs::path metadata = metadataPath();

    auto local = hub.readDownloadMetadata(metadata);
    Plan plan;
    plan.remote = hub.getFileMetadata(source(), stop);
    const FileMetadata& remote = plan.remote;

    const std::string remoteCommit = remote.commitHash.value_or("");
    const std::string localCommit = local ? local->commitHash : "";
    // A matching commit settles the matter without etag or size. This case therefore returns ahead
    // of the completeness check below, and its plan may hold remote metadata without them.
    if (isValidHash(remoteCommit, HubApi::commitHashPattern) && downloaded() && local && localCommit == remoteCommit) {
        plan.step = Plan::Step::keep;
        return plan;
    }

    // From here on etag and size are dereferenced without a further test, also in download() for
    // the record and fetch steps.
    if (!remote.commitHash || !remote.etag || !remote.size || remote.location.empty())
        throw EnvironmentError::invalidMetadata("File metadata must have been retrieved from server");
    const std::string& etag = *remote.etag;

    if (downloaded()) {
        // The etag comparison costs nothing, so it goes first. Hashing the file is tried only when
        // the etag has the form of a SHA-256 digest, since another etag could not equal one.
        if ((local && local->etag == etag) ||
            (isValidHash(etag, HubApi::sha256Pattern) && hub.computeFileHash(destination()) == etag)) {
            plan.step = Plan::Step::record;
            return plan;
        }
    }
    plan.missingBytes = stillMissing(*remote.size, incompletePath(etag));
    return plan;
}

fs::path HubApi::HubFileDownloader::download(const ProgressHandler& progressHandler, std::stop_token stop) const {
    return download(plan(stop), progressHandler, stop);
}

fs::path HubApi::HubFileDownloader::download(const Plan& plan, const ProgressHandler& progressHandler,
                                             std::stop_token stop) const {
    const fs::path target = destination();
    const fs::path metadata = metadataPath();
    // Has to return before the etag is dereferenced, because a keep plan may have none.
    if (plan.step == Plan::Step::keep) return target;
    const FileMetadata& remote = plan.remote;
    const std::string remoteCommit = remote.commitHash.value_or("");
    const std::string& etag = *remote.etag;
    const bool etagIsDigest = isValidHash(etag, HubApi::sha256Pattern);
    if (plan.step == Plan::Step::record) {
        // The content is already right; recording the new commit lets the next plan() stop at keep
        // without comparing etags or hashing.
        hub.writeDownloadMetadata(remoteCommit, etag, metadata);
        return target;
    }

    const fs::path incomplete = incompletePath(etag);
    // The lock name leaves out the etag, so transfers of different versions of the same file
    // exclude each other too: they share one destination.
    FileLock lock(under(repoMetadataDestination, relativeFilename + ".lock"), stop);
    if (downloaded()) {
        // Another transfer of this file may have finished while we waited.
        auto now = hub.readDownloadMetadata(metadata);
        // Both values must match: a transfer that finished for another revision does not count as
        // this one.
        if (now && now->etag == etag && now->commitHash == remoteCommit) return target;
    }
    prepareCacheDestination(incomplete);
    // Only what the partial file does not hold yet needs room.
    const std::int64_t missing = stillMissing(*remote.size, incomplete);
    if (const auto free = files::DiskSpace::shortage(incomplete.parent_path(), missing))
        throw HubClientError(HubClientError::InsufficientSpace{relativeFilename, incomplete.parent_path().string(),
                                                               missing, *free});

    Downloader downloader(target, incomplete, backgroundSession, Downloader::defaultChunkSize);
    // A stop requested during the lock wait or the checks ends the call here, before a transfer
    // starts.
    orvanta::platform::throwIfStopped(stop);
    auto states = downloader.startDownload(source(), hubToken, *remote.size, kTransferTimeoutSeconds,
                                           kTransferRetries, etagIsDigest ? std::optional(etag) : std::nullopt);
    // Declared after the downloader, so it is destroyed first and cancel() cannot reach a dead
    // object. If the stop has already been requested, the callback runs right here, which is why
    // the transfer is started before it.
    std::stop_callback onStop(stop, [&downloader] { downloader.cancel(); });
    for (;;) {
        auto state = states.next();
        // The sequence of states must end in Completed or Failed; running out before either is an
        // error, not a success.
        if (!state) throw Downloader::DownloadError(Downloader::DownloadError::Kind::unexpectedError);
        if (auto* going = std::get_if<Downloader::Downloading>(&*state)) {
            if (progressHandler) progressHandler(going->progress, going->speed);
        } else if (auto* failed = std::get_if<Downloader::Failed>(&*state)) {
            std::rethrow_exception(failed->error);
        } else if (std::holds_alternative<Downloader::Completed>(*state)) {
            break;
        }
    }

    // Comes last on purpose: a failed or cancelled transfer leaves by exception and records
    // nothing.
    hub.writeDownloadMetadata(remoteCommit, etag, metadata);
    return target;
}

}  // namespace pellomar::hub
