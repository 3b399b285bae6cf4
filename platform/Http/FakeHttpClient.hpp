#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/Http/HttpClient.hpp"

namespace orvanta::platform::http {

// A scripted client for tests of code that takes an HttpClient: answers come
// from routes (method + exact URL) or from a fallback handler, and every
// request is recorded. Redirects are not followed: a scripted 3xx is the
// answer. A handler may throw HttpError to play a transport failure.
class FakeHttpClient final : public HttpClient {
public:
    using Handler = std::function<Response(const Request&)>;

    FakeHttpClient() = default;

    // Answers `method` on `url` (query included) with `response`; a later
    // route for the same pair replaces the earlier one. An empty response
    // URL is filled with the request's.
    void route(std::string method, std::string url, Response response);
    // Answers what no route matches (default: 404 with an empty body).
    void fallback(Handler handler);
    // `stream` hands the body over in pieces of this size (0: in one piece).
    void setChunkSize(std::size_t bytes);

    std::vector<Request> requests() const;
    std::size_t requestCount() const;

    Response send(const Request& request, std::stop_token stop = {}) override;
    Response stream(const Request& request, const StreamHandler& handler, std::stop_token stop = {}) override;
    // Writes a 2xx body to `destination` (owner-only, atomically); other
    // statuses come back in errorBody. Partial files are not simulated.
    DownloadResult download(const Request& request, const std::filesystem::path& destination,
                            const DownloadOptions& options = {}, std::stop_token stop = {}) override;

private:
    Response answer(const Request& request, const std::stop_token& stop);

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Response> routes_;
    Handler fallback_;
    std::size_t chunkSize_ = 0;
    std::vector<Request> requests_;
};

}  // namespace orvanta::platform::http
