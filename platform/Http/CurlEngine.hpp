#pragma once

// Internal to the HTTP layer: the libcurl transfer engine shared by
// CurlHttpClient's operations. Not for use outside platform/Http.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/Http/Headers.hpp"
#include "platform/Http/Request.hpp"

namespace orvanta::platform::http::detail {

// Where the final response goes. Both functions run on the calling thread,
// inside the transfer; they may throw (the transfer is aborted and the
// exception propagates out of CurlEngine::perform).
class BodySink {
public:
    virtual ~BodySink() = default;
    // The final response's head. Returning false ends the transfer quietly.
    virtual bool begin(int status, const Headers& headers) = 0;
    // A piece of its body. Returning false ends the transfer quietly.
    virtual bool body(std::string_view bytes) = 0;
};

struct Outcome {
    int status = 0;
    Headers headers;
    std::string url;
    bool endedBySink = false;
};

struct EngineOptions {
    std::string userAgent;
    std::size_t maxIdleSessions = 8;
    std::string caBundle;  // empty: the system's authorities
};

// Runs requests over libcurl: a fresh easy handle for every hop, driven by a
// multi handle of its own so that the loop can watch the stop token, the
// deadline and the stall timer; idle multi handles are pooled with their
// connection caches so connections are reused; DNS and TLS sessions are
// shared between all of them.
class CurlEngine {
public:
    explicit CurlEngine(EngineOptions options);
    ~CurlEngine();
    CurlEngine(const CurlEngine&) = delete;
    CurlEngine& operator=(const CurlEngine&) = delete;

    // How the body's bytes are asked for.
    enum class Encoding {
        negotiate,  // offer every compression libcurl decodes (unless the request says no)
        identity,   // ask for the bytes as they are and never decode them
    };

    // Validates the request, then performs it hop by hop, following redirects
    // according to its policy.
    Outcome perform(const Request& request, BodySink& sink, std::stop_token stop, Encoding encoding);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Helpers shared by the sinks.
// The value of Content-Length when it is a plain non-negative number.
std::optional<std::uint64_t> contentLength(const Headers& headers);
// True when a response of this status to this method carries no body.
bool bodyless(std::string_view method, int status);

}  // namespace orvanta::platform::http::detail
