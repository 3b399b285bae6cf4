/*
 * Holds the rules the other downloader operations build on: where the cache lies, how a hub URL is
 * formed, how one file is fetched into memory and what counts as present. An operation joins these
 * by testing a path, building its URL, fetching the body and writing it itself.
 */
#include "nimbrel/TTS/KokoroAne/Assets/KokoroAneResourceDownloader.hpp"

#include <cctype>

#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/AssetDownloader.hpp"
#include "nimbrel/Shared/Download/HubHTTPClient.hpp"
#include "nimbrel/TTS/Shared/TtsCacheDirectory.hpp"

namespace nimbrel {

namespace fs = std::filesystem;

const AppLogger& KokoroAneResourceDownloader::logger() {
    static const AppLogger instance("KokoroAneResourceDownloader");
    return instance;
}

// A given directory is used as it is: "Models" is not appended and nothing is created.
fs::path KokoroAneResourceDownloader::modelsRoot(const std::optional<fs::path>& directory) {
    if (directory) return *directory;
    return TtsCacheDirectory::ensure() / std::string(modelsSubdirectory);
}

std::string KokoroAneResourceDownloader::hubFileURL(std::string_view repositoryPath, std::string_view pathInRepository) {
    return ModelRegistry::resolveModel(repositoryPath, pathInRepository, "main");
}

std::string KokoroAneResourceDownloader::directFetch(const std::string& url, const std::string& description) {
    logger().debug("Fetching " + description + " from " + url);
    orvanta::platform::http::Request request;
    request.url = url;
    orvanta::platform::http::Response response = HubHTTPClient::session().send(request);
    if (!response.ok()) throw AssetDownloader::Error(description, response.status);
    // A hub or proxy error page can come with a success status; keeping it
    // would break every later load of the file with no new fetch.
    std::string contentType = response.headers.find("Content-Type").value_or("");
    // Lowercased so that "Text/HTML; charset=utf-8" matches; starts_with allows for the parameters
    // after the type.
    for (char& c : contentType) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (response.body.empty() || contentType.starts_with("text/html") || HubHTTPClient::looksLikeHTML(response.body))
        throw AssetDownloader::Error(description, response.status);
    // A member is not moved implicitly on return, so std::move saves copying the body.
    return std::move(response.body);
}

bool KokoroAneResourceDownloader::isPresent(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // present. An error gives an unknown status, which reads as absent.
    return fs::exists(fs::symlink_status(path, ec));
}

std::string KokoroAneResourceDownloader::sizeInKB(std::size_t bytes) { return std::to_string(bytes / 1024); }

}  // namespace nimbrel
