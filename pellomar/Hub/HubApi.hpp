#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "pellomar/Hub/Config.hpp"
#include "pellomar/Hub/HubClientError.hpp"
#include "pellomar/Hub/NetworkMonitor.hpp"
#include "pellomar/Hub/Progress.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Http/Response.hpp"

namespace pellomar::hub {

// The kind of a hub repository; the raw value is a path word in hub URLs
// and in the cache.
enum class RepoType { models, datasets, spaces };
std::string_view toRaw(RepoType type) noexcept;
// Exact raw values only ("models", "datasets", "spaces").
std::optional<RepoType> repoTypeFromRaw(std::string_view raw) noexcept;

// A repository's identity: `id` is owner/name.
struct Repo {
    std::string id;
    RepoType type = RepoType::models;
    bool operator==(const Repo&) const = default;
};
// JSON {"id": …, "type": …}. Decoding throws JsonReadError for malformed
// JSON, a missing key or an unknown kind.
std::string encodeRepo(const Repo& repo);
Repo decodeRepo(std::string_view json);

// One file of a listing: its path in the repository, "/" between folders.
struct Sibling {
    std::string rfilename;
    bool operator==(const Sibling&) const = default;
};
// The listing answer; other keys of the hub's answer are ignored.
struct SiblingsResponse {
    std::vector<Sibling> siblings;
    bool operator==(const SiblingsResponse&) const = default;
};
// Throws JsonReadError when "siblings" or an "rfilename" is missing or of
// the wrong type.
SiblingsResponse decodeSiblingsResponse(std::string_view json);
std::string encodeSiblingsResponse(const SiblingsResponse& response);

// Seconds since 1970 kept as the double they were written as.
using MetadataTimestamp = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

// What the cache's metadata file records for one downloaded file.
struct LocalDownloadFileMetadata {
    std::string commitHash;
    std::string etag;
    std::string filename;  // base name, without ".metadata"
    MetadataTimestamp timestamp{};
    bool operator==(const LocalDownloadFileMetadata&) const = default;
};

// What the hub's HEAD answer says about one file.
struct FileMetadata {
    std::optional<std::string> commitHash;
    std::optional<std::string> etag;  // normalised: no weak prefix, no quotes
    std::string location;
    std::optional<std::int64_t> size;
    bool operator==(const FileMetadata&) const = default;
};

// The model hub client: where the cache lives, which endpoint and token to
// use, and whether to work offline. Copies share the network monitor. The
// operations block their thread; a stop token cancels them.
class HubApi {
public:
    using Repo = hub::Repo;
    using RepoType = hub::RepoType;
    using Sibling = hub::Sibling;
    using SiblingsResponse = hub::SiblingsResponse;
    using EnvironmentError = hub::EnvironmentError;
    using NetworkMonitor = hub::NetworkMonitor;
    using NetworkStateActor = hub::NetworkStateActor;
    using LocalDownloadFileMetadata = hub::LocalDownloadFileMetadata;
    using FileMetadata = hub::FileMetadata;
    struct HubFileDownloader;  // HubFileDownloader.hpp

    using ProgressHandler = std::function<void(const Progress&)>;

    // Content etags of this form are SHA-256 digests; commits have the other.
    static constexpr std::string_view sha256Pattern = "^[0-9a-f]{64}$";
    static constexpr std::string_view commitHashPattern = "^[0-9a-f]{40}$";
    // The hub used when neither an endpoint nor HUB_ENDPOINT is given.
    static constexpr std::string_view defaultEndpoint = "https://hub.pellomar.app";

    // Token: the given one (even empty), else HUB_TOKEN, else MODEL_HUB_TOKEN
    // (the first set and non-empty). Endpoint: the given one, else
    // HUB_ENDPOINT (even empty), else the default. Download base: the given
    // folder, else "modelhub" in the user's Documents folder.
    explicit HubApi(std::optional<std::filesystem::path> downloadBase = std::nullopt,
                    std::optional<std::string> hubToken = std::nullopt,
                    std::optional<std::string> endpoint = std::nullopt, bool useBackgroundSession = false,
                    std::optional<bool> useOfflineMode = std::nullopt);

    std::filesystem::path downloadBase;
    std::optional<std::string> hubToken;
    std::string endpoint;
    // Linux has no system-run transfers: a background download runs like any other.
    bool useBackgroundSession = false;
    // Absent: the network monitor decides; true: cache only; false: network.
    std::optional<bool> useOfflineMode;

    const std::shared_ptr<NetworkMonitor>& networkMonitor() const noexcept { return networkMonitor_; }

    // HUB_ENDPOINT as it stands (even empty), else the default endpoint.
    static std::string hubEndpointFromEnv();

    // GET with the token; 2xx comes back, 401/403, 404 and other statuses
    // throw HubClientError, as does a transfer failure (downloadError).
    orvanta::platform::http::Response httpGet(const std::string& url, std::stop_token stop = {}) const;
    // HEAD with the token, following only redirects to a relative target;
    // 2xx and 3xx come back. A transfer failure throws the HTTP layer's
    // HttpError unchanged.
    orvanta::platform::http::Response httpHead(const std::string& url, std::stop_token stop = {}) const;

    // The files of a revision, filtered by glob patterns (none: all, in the
    // hub's order; with patterns each match once).
    std::vector<std::string> getFilenames(const Repo& repo, const std::string& revision,
                                          const std::vector<std::string>& globs = {},
                                          std::stop_token stop = {}) const;

    // Commit, etag, location and size of one file from its HEAD answer.
    FileMetadata getFileMetadata(const std::string& url, std::stop_token stop = {}) const;

    // The cache's record for one file; nothing when there is none, or when
    // an invalid one was found (it is logged and removed).
    std::optional<LocalDownloadFileMetadata> readDownloadMetadata(const std::filesystem::path& metadataPath) const;
    void writeDownloadMetadata(const std::string& commitHash, const std::string& etag,
                               const std::filesystem::path& metadataPath) const;
    // Lower-case hexadecimal SHA-256 of a file's content.
    std::string computeFileHash(const std::filesystem::path& file) const;

    // Makes one revision of a repository available in the cache (or checks
    // the cache alone when offline) and returns the repository's folder.
    std::filesystem::path snapshot(const Repo& repo, const std::string& revision = "main",
                                   const std::vector<std::string>& globs = {},
                                   const ProgressHandler& progressHandler = {}, std::stop_token stop = {}) const;

    // A local JSON configuration file whose top level is an object.
    Config configuration(const std::filesystem::path& fileURL) const;

private:
    std::shared_ptr<NetworkMonitor> networkMonitor_;
};

// An etag as the cache records it: one leading "W/" (weak validator) and
// every double quote at either end removed; absent stays absent.
std::optional<std::string> normalizeEtag(std::optional<std::string> etag);
// A size header: decimal digits only (no sign) that fit 64 bits.
std::optional<std::int64_t> parseSizeHeader(std::string_view text);

// Whether `text` holds a match of `pattern` (a pattern that does not
// compile matches nothing).
bool isValidHash(std::string_view text, std::string_view pattern);

// The repository folder: download base / kind / owner / name. Throws
// EnvironmentError (invalidMetadataError) for an id that would leave the
// download base (absolute, "..", empty or backslash components).
std::filesystem::path repositoryFolder(const std::filesystem::path& downloadBase, const Repo& repo);
// Where the cache keeps metadata and partial files of a repository.
std::filesystem::path metadataFolder(const std::filesystem::path& repositoryFolder);

// A relative path made of plain components (see the platform's files layer).
using orvanta::platform::files::isSafeRelativePath;

// "file://" and the percent-encoded absolute path, as URLs print.
std::string fileUrlText(const std::filesystem::path& path);

}  // namespace pellomar::hub

template <>
struct std::hash<pellomar::hub::Repo> {
    std::size_t operator()(const pellomar::hub::Repo& repo) const noexcept;
};
