/*
 * Fetches one remote asset per call, onto disk or straight into a string. The disk route stops
 * early if an entry may stay, then creates the parent directory and follows the variant in the
 * descriptor: a body held in memory goes to a writer callback, a streamed temporary file goes to a
 * mover callback. Both routes report a bad status with the same exception type, and no state is
 * kept between calls.
 */
#include "nimbrel/Shared/AssetDownloader.hpp"

#include <sys/stat.h>

#include "nimbrel/Shared/Download/DiskSpace.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Uuid.hpp"

namespace nimbrel {

namespace fs = std::filesystem;
namespace http = orvanta::platform::http;
namespace files = orvanta::platform::files;

// The message is built from the member, because the parameter has already been moved from;
// description_ must stay declared before message_.
AssetDownloader::Error::Error(std::string description, int statusCode)
    : description_(std::move(description)),
      statusCode_(statusCode),
      message_("Unexpected response (status " + std::to_string(statusCode) + ") while downloading " + description_) {}

AssetDownloader::DataWriter AssetDownloader::defaultDataWriter() {
    return [](const std::string& bytes, const fs::path& destination) { files::writeAtomically(destination, bytes); };
}

AssetDownloader::FileMover AssetDownloader::defaultFileMover() {
    return [](const fs::path& temporary, const fs::path& destination) {
        struct stat st {};
        // lstat looks at a link itself, so a dangling symlink is removed too. remove_all also
        // clears a directory, which rename could not replace with a file.
        if (::lstat(destination.c_str(), &st) == 0) fs::remove_all(destination);
        fs::rename(temporary, destination);
    };
}

fs::path AssetDownloader::ensure(const Descriptor& descriptor, http::HttpClient& session, const AppLogger& logger,
                                 std::stop_token stop) {
    const fs::path& destination = descriptor.destinationURL;
    struct stat st {};
    if (descriptor.skipIfExists && ::lstat(destination.c_str(), &st) == 0) return destination;
    if (destination.has_parent_path()) files::createPrivateDirectory(destination.parent_path());
    logger.info("Downloading " + descriptor.description + "\u2026");
    http::Request request;
    request.url = descriptor.remoteURL;
    if (const auto* data = std::get_if<DataMode>(&descriptor.transferMode)) {
        const http::Response response = session.send(request, stop);
        if (!response.ok()) throw Error(descriptor.description, response.status);
        DiskSpace::require(destination.parent_path(), static_cast<std::int64_t>(response.body.size()),
                           descriptor.description);
        data->writer(response.body, destination);
    } else {
        const auto& file = std::get<FileMode>(descriptor.transferMode);
        // Staying in the destination's directory keeps the rename on one filesystem, and the
        // random UUID keeps parallel downloads of one asset apart.
        const fs::path temporary =
            destination.parent_path() /
            ("." + destination.filename().string() + "." + orvanta::platform::Uuid::random().toString() + ".download");
        // Runs on every exit from the block, throws included. After the default mover's rename
        // there is nothing left to delete, and the error_code overloads keep the destructor from
        // throwing.
        struct Cleanup {
            fs::path path;
            ~Cleanup() {
                std::error_code ec;
                fs::remove(path, ec);
                fs::remove(fs::path(path).concat(".part"), ec);
            }
        } cleanup{temporary};
        http::DownloadOptions options;
        // The temporary name is new on each call, so there is no earlier partial file to continue.
        options.resume = false;
        const http::DownloadResult result =
            DiskSpace::download(session, request, temporary, options, descriptor.description, stop);
        if (!result.completed || result.status < 200 || result.status > 299) throw Error(descriptor.description, result.status);
        file.mover(temporary, destination);
    }
    logger.info("Cached " + descriptor.description + " at " + destination.string());
    return destination;
}

std::string AssetDownloader::fetchData(const std::string& url, const std::string& description, http::HttpClient& session,
                                       const AppLogger& logger, std::stop_token stop) {
    logger.debug("Fetching " + description + " from " + url);
    http::Request request;
    request.url = url;
    http::Response response = session.send(request, stop);
    if (!response.ok()) throw Error(description, response.status);
    return std::move(response.body);
}

}  // namespace nimbrel
