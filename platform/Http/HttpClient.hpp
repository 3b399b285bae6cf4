#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/Http/Headers.hpp"
#include "platform/Http/HttpError.hpp"
#include "platform/Http/Request.hpp"
#include "platform/Http/Response.hpp"

namespace orvanta::platform::http {

// Receives a response as it arrives. Exceptions thrown by either function
// abort the transfer and propagate out of `stream`.
struct StreamHandler {
    // Once, with the final response's status and headers, before any chunk
    // (error statuses included; redirect responses that are followed never
    // reach the handler).
    std::function<void(int status, const Headers& headers)> onResponse;
    // Each piece of the body as it arrives. Returning false stops the
    // transfer; `stream` then returns normally.
    std::function<bool(std::string_view chunk)> onChunk;
};

struct DownloadOptions {
    // Where bytes go until the download is complete; default destination + ".part".
    std::optional<std::filesystem::path> partialPath;
    // Continue an existing partial file with a range request; false starts over.
    bool resume = true;
    // A validator (ETag or Last-Modified value) sent as If-Range with a resumed
    // request, so a changed file is served whole rather than spliced.
    std::optional<std::string> ifRange;
    // Bytes in the file so far and the full size when known; called at most
    // once per `progressInterval` while bytes arrive, then once at the end.
    // The count only goes down when the server answers a resumed request
    // with the whole file, which restarts it from zero.
    std::function<void(std::uint64_t bytesDone, std::optional<std::uint64_t> total)> progress;
    std::chrono::milliseconds progressInterval{100};
    // Once a 2xx answer's headers are in and before any byte of its body is
    // written: the bytes the file already holds and its full size when the
    // answer announces it. Throwing ends the transfer with that exception
    // (the partial file stays, as after any failure).
    std::function<void(std::uint64_t bytesDone, std::optional<std::uint64_t> total)> beforeBody;
};

struct DownloadResult {
    int status = 0;              // the final response's status
    Headers headers;
    std::uint64_t bytes = 0;     // size of the finished file (or of the partial one)
    std::string url;             // after redirects
    bool completed = false;      // the destination now holds the whole file
    bool resumed = false;        // bytes were appended to an earlier partial file
    std::string errorBody;       // the body of a non-2xx answer (at most 1 MiB), never written to disk
};

// The program's HTTP client. Implementations are thread-safe: any number of
// requests may run at once from different threads. Every call blocks its
// thread; a stop token cancels it promptly (HttpError cancelled).
//
// Only http and https URLs are accepted; TLS peers are always verified;
// proxies come from the usual environment variables.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Buffers the whole body (capped, see Request::maxResponseBytes).
    virtual Response send(const Request& request, std::stop_token stop = {}) = 0;

    // Hands the body to `handler` as it arrives; the returned body is empty.
    virtual Response stream(const Request& request, const StreamHandler& handler, std::stop_token stop = {}) = 0;

    // Fetches into `destination`, going through a partial file that a later
    // call resumes (after a cancellation or a dropped connection, which throw
    // and leave it in place). A 206 answer to a range request is appended; a
    // 200 restarts the file; a 416 whose Content-Range total equals the partial
    // size completes it. On success the partial file is renamed over the
    // destination. Files are owner-only. A non-2xx answer leaves the partial
    // file untouched and comes back with `completed` false and its body in
    // `errorBody`.
    virtual DownloadResult download(const Request& request, const std::filesystem::path& destination,
                                    const DownloadOptions& options = {}, std::stop_token stop = {}) = 0;

    // The process-wide client (a CurlHttpClient with default options).
    static HttpClient& shared();

protected:
    HttpClient() = default;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
};

}  // namespace orvanta::platform::http
