#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "nimbrel/Shared/Download/ProgressReporter.hpp"
#include "nimbrel/Shared/Download/RemoteFile.hpp"
#include "nimbrel/Shared/Download/RetryPolicy.hpp"
#include "platform/Http/HttpClient.hpp"

namespace nimbrel {

// Moves single hub files onto the disk: the body streams into a partial file
// whose resume validator (strong ETag or Last-Modified) sits beside it in
// "<partial>.etag", a later attempt asks only for the missing tail, a stall
// watchdog turns a hung connection into a retryable error, and the finished
// file is checked (no HTML, not empty, the listed size, the listed content
// digest) before it is handed back. Attempts run under RetryPolicy.
struct FileDownloader {
    // Fetches `request` (URL, headers and timeout set by the caller) into the
    // partial file (default: a fresh "<UUID>.partial" in the temporary
    // folder; its folder must exist) and returns that file, complete and
    // checked; the validator file is gone. With `expectedContent` the file
    // must match that identifier (SHA-256 or git blob id) as well. `client`
    // replaces the hub session when given. Progress reports (bytes written,
    // expected total) come on the calling thread.
    static std::filesystem::path download(const orvanta::platform::http::Request& request, const std::string& path,
                                          std::int64_t expectedSize,
                                          const std::optional<std::filesystem::path>& partialFileURL,
                                          const LiveBytesCallback& onProgress, int maxAttempts, double minBackoff,
                                          const DownloadConfig& config,
                                          orvanta::platform::http::HttpClient* client = nullptr,
                                          std::stop_token stop = {},
                                          const std::optional<RemoteFile::ContentID>& expectedContent = std::nullopt,
                                          const RetryPolicy::Sleep& sleep = &RetryPolicy::sleepUnlessStopped);

    // A small file whole into memory, with the same checks (no HTML, not
    // empty), the bearer token for the hub and the same retries.
    static std::string fetchData(const std::string& url, const std::string& description, int maxAttempts,
                                 double minBackoff, orvanta::platform::http::HttpClient* client = nullptr,
                                 std::stop_token stop = {},
                                 const RetryPolicy::Sleep& sleep = &RetryPolicy::sleepUnlessStopped);

    // Throws DownloadError::InvalidArtifact when the file is not a plausible
    // download: an HTML content type, empty, HTML inside, another size than
    // expected (when at least 1), another content than its identifier names.
    static void validateDownloadedArtifact(const std::filesystem::path& file,
                                           const orvanta::platform::http::Headers* response, const std::string& path,
                                           std::int64_t expectedSize,
                                           const std::optional<RemoteFile::ContentID>& expectedContent = std::nullopt);
    // 0 when the file is missing or unreadable.
    static std::int64_t fileSize(const std::filesystem::path& file);
    // Removes the partial file and its validator file, ignoring failures.
    static void clearPartialDownload(const std::filesystem::path& partial);
    // A strong ETag, else Last-Modified, else none.
    static std::optional<std::string> resumeValidator(const orvanta::platform::http::Headers& response);
    static std::filesystem::path validatorFile(const std::filesystem::path& partial);
};

}  // namespace nimbrel
