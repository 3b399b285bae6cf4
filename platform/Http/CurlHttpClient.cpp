/*
 * Implements the in-memory and streaming requests of the libcurl client. Both methods build a sink
 * on the stack, let the engine drive it and assemble the Response from the engine's outcome. The
 * sinks enforce the size cap twice, on the announced length and on the bytes that really arrive.
 */
#include "platform/Http/CurlHttpClient.hpp"

#include "platform/Http/CurlHttpClient+Internal.hpp"


namespace orvanta::platform::http {

namespace {

std::uint64_t capFor(const Request& request, std::uint64_t fallback) {
    return request.maxResponseBytes.value_or(fallback);
}

// Refuses an oversized response before its body is read. A cap of 0 means no limit, and bodyless
// responses are skipped because their Content-Length may describe a body that isn't sent, as with
// HEAD.
void checkAnnounced(const Request& request, int status, const Headers& headers, std::uint64_t cap) {
    if (cap == 0 || detail::bodyless(request.method, status)) return;
    // A compressed body's length says little about its decoded size.
    auto encoding = headers.find("Content-Encoding");
    if (encoding && !encoding->empty() && !equalsIgnoringCase(*encoding, "identity")) return;
    if (auto length = detail::contentLength(headers); length && *length > cap)
        throw HttpError(HttpErrorKind::tooLarge, "the response announces " + std::to_string(*length) +
                                                     " bytes, over the cap of " + std::to_string(cap));
}

[[noreturn]] void overCap(std::uint64_t cap) {
    throw HttpError(HttpErrorKind::tooLarge, "the response exceeds the cap of " + std::to_string(cap) + " bytes");
}

class BufferSink final : public detail::BodySink {
public:
    BufferSink(const Request& request, std::uint64_t cap) : request_(request), cap_(cap) {}

    bool begin(int status, const Headers& headers) override {
        checkAnnounced(request_, status, headers, cap_);
        return true;
    }
    bool body(std::string_view bytes) override {
        // Checked before appending, so the buffer never grows past the cap.
        if (cap_ != 0 && body_.size() + bytes.size() > cap_) overCap(cap_);
        body_.append(bytes);
        return true;
    }
    std::string take() { return std::move(body_); }

private:
    const Request& request_;
    std::uint64_t cap_;
    std::string body_;
};

// Passes the body on without storing it; request and handler are held by reference and must
// outlive the transfer.
class HandlerSink final : public detail::BodySink {
public:
    HandlerSink(const Request& request, const StreamHandler& handler, std::uint64_t cap)
        : request_(request), handler_(handler), cap_(cap) {}

    bool begin(int status, const Headers& headers) override {
        checkAnnounced(request_, status, headers, cap_);
        if (handler_.onResponse) handler_.onResponse(status, headers);
        return true;
    }
    bool body(std::string_view bytes) override {
        // Counted before delivery, so the piece that crosses the cap never reaches the handler:
        // with a cap of 10 and two pieces of 6, the handler gets just the first.
        received_ += bytes.size();
        if (cap_ != 0 && received_ > cap_) overCap(cap_);
        // Without onChunk the body is read and dropped; a false from it ends the transfer quietly.
        return handler_.onChunk ? handler_.onChunk(bytes) : true;
    }

private:
    const Request& request_;
    const StreamHandler& handler_;
    std::uint64_t cap_;
    std::uint64_t received_ = 0;
};

}  // namespace

std::string defaultUserAgent() { return "Orvanta/" ORVANTA_VERSION; }

CurlHttpClient::CurlHttpClient(CurlHttpClientOptions options) : impl_(std::make_unique<Impl>(options)) {}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the public header
// just declares it.
CurlHttpClient::~CurlHttpClient() = default;

Response CurlHttpClient::send(const Request& request, std::stop_token stop) {
    BufferSink sink(request, capFor(request, kDefaultMaxResponseBytes));
    auto out = impl_->engine.perform(request, sink, std::move(stop), detail::CurlEngine::Encoding::negotiate);
    return Response{out.status, std::move(out.headers), sink.take(), std::move(out.url)};
}

// Has no cap unless the request sets one, and asks for unencoded bytes. The returned body is
// empty, as the handler already received it.
Response CurlHttpClient::stream(const Request& request, const StreamHandler& handler, std::stop_token stop) {
    HandlerSink sink(request, handler, capFor(request, 0));
    auto out = impl_->engine.perform(request, sink, std::move(stop), detail::CurlEngine::Encoding::identity);
    return Response{out.status, std::move(out.headers), {}, std::move(out.url)};
}

}  // namespace orvanta::platform::http
