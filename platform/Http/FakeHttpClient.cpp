/*
 * Answers requests from scripted routes or a fallback handler, without a network. The send, stream
 * and download methods each get their response from answer, which checks and records the request,
 * then apply their own cap and way of delivery. One mutex guards the routes, fallback, chunk size
 * and request log, and it is released before any callback runs.
 */
#include "platform/Http/FakeHttpClient.hpp"

#include <algorithm>

#include "platform/Files/Files.hpp"
#include "platform/Http/Url.hpp"

namespace orvanta::platform::http {

void FakeHttpClient::route(std::string method, std::string url, Response response) {
    std::lock_guard lock(mutex_);
    routes_[{std::move(method), std::move(url)}] = std::move(response);
}

void FakeHttpClient::fallback(Handler handler) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(handler);
}

void FakeHttpClient::setChunkSize(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    chunkSize_ = bytes;
}

// Returns a copy, so the caller can inspect it while other threads add requests.
std::vector<Request> FakeHttpClient::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeHttpClient::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// A cancelled request or a bad URL throws before it is recorded; a request whose handler throws is
// still in the log.
Response FakeHttpClient::answer(const Request& request, const std::stop_token& stop) {
    if (stop.stop_requested()) throw HttpError(HttpErrorKind::cancelled, "the request was cancelled");
    if (!parseHttpUrl(request.url)) throw HttpError(HttpErrorKind::invalidUrl, "not an absolute http or https URL");
    Handler handler;
    std::optional<Response> routed;
    {
        // The route's response or the fallback is copied out here, so a concurrent change can't
        // affect an answer in progress.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (auto it = routes_.find({request.method, request.url}); it != routes_.end())
            routed = it->second;
        else
            handler = fallback_;
    }
    // The handler runs outside the lock: it may call back into this client.
    Response response = routed ? *routed : handler ? handler(request) : Response{404, {}, {}, {}};
    if (response.url.empty()) response.url = request.url;
    return response;
}

Response FakeHttpClient::send(const Request& request, std::stop_token stop) {
    auto response = answer(request, stop);
    // A cap of 0 switches the limit off, while an unset one falls back to the default.
    auto cap = request.maxResponseBytes.value_or(kDefaultMaxResponseBytes);
    if (cap != 0 && response.body.size() > cap)
        throw HttpError(HttpErrorKind::tooLarge, "the response exceeds the cap of " + std::to_string(cap) + " bytes");
    return response;
}

Response FakeHttpClient::stream(const Request& request, const StreamHandler& handler, std::stop_token stop) {
    auto response = answer(request, stop);
    std::size_t chunk;
    {
        // Read once, so a later setChunkSize doesn't alter a stream already running.
        std::lock_guard lock(mutex_);
        chunk = chunkSize_;
    }
    if (handler.onResponse) handler.onResponse(response.status, response.headers);
    // The pieces are views into this local string, which therefore has to outlive the loop; the
    // returned response carries no body.
    const std::string body = std::move(response.body);
    response.body.clear();
    const auto cap = request.maxResponseBytes.value_or(0);
    std::string_view rest(body);
    std::size_t sent = 0;
    while (!rest.empty()) {
        if (stop.stop_requested()) throw HttpError(HttpErrorKind::cancelled, "the request was cancelled");
        // A body of 10 bytes with a chunk size of 4 arrives as 4, 4 and 2. The stop token is
        // checked before each piece.
        auto piece = rest.substr(0, chunk == 0 ? rest.size() : chunk);
        rest.remove_prefix(piece.size());
        sent += piece.size();
        // The piece that crosses the cap is not delivered, though earlier ones have been.
        if (cap != 0 && sent > cap)
            throw HttpError(HttpErrorKind::tooLarge, "the response exceeds the cap of " + std::to_string(cap) + " bytes");
        // Stopping from the handler is no error: the status and headers are still returned.
        if (handler.onChunk && !handler.onChunk(piece)) break;
    }
    return response;
}

DownloadResult FakeHttpClient::download(const Request& request, const std::filesystem::path& destination,
                                        const DownloadOptions& options, std::stop_token stop) {
    auto response = answer(request, stop);
    DownloadResult result;
    result.status = response.status;
    result.headers = response.headers;
    result.url = response.url;
    if (!response.ok()) {
        result.errorBody = std::move(response.body);
        return result;
    }
    // The starting size is 0 because nothing is ever resumed here. The callback comes before the
    // cap check, so it also runs for a body that is then refused.
    if (options.beforeBody) options.beforeBody(0, response.body.size());
    auto cap = request.maxResponseBytes.value_or(0);
    if (cap != 0 && response.body.size() > cap)
        throw HttpError(HttpErrorKind::tooLarge, "the file exceeds the cap of " + std::to_string(cap) + " bytes");
    // Callers expect HttpError, so a failure to write is rethrown as one of kind file with its
    // message kept.
    try {
        files::writeAtomically(destination, response.body);
    } catch (const std::exception& e) {
        throw HttpError(HttpErrorKind::file, e.what());
    }
    result.bytes = response.body.size();
    result.completed = true;
    if (options.progress) options.progress(result.bytes, result.bytes);
    return result;
}

}  // namespace orvanta::platform::http
