#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/Http/HttpClient.hpp"

namespace orvanta::platform::http {

// "Orvanta/<version>".
std::string defaultUserAgent();

struct CurlHttpClientOptions {
    std::string userAgent = defaultUserAgent();
    // Idle connection sets kept for reuse; more concurrent requests still run,
    // their handles are just not kept afterwards.
    std::size_t maxIdleConnections = 8;
    // A PEM file of the certificate authorities to trust instead of the
    // system's (a private test server's own authority); empty: the system's.
    std::string caBundle;
};

// The libcurl client. Redirects are followed here rather than by libcurl so
// that the request's policy vets every hop; timeouts, the stall watchdog and
// cancellation are watched by the transfer loop itself (cancellation wakes it
// at once). Connections, DNS answers and TLS sessions are reused across
// requests and threads.
class CurlHttpClient final : public HttpClient {
public:
    explicit CurlHttpClient(CurlHttpClientOptions options = {});
    ~CurlHttpClient() override;

    Response send(const Request& request, std::stop_token stop = {}) override;
    Response stream(const Request& request, const StreamHandler& handler, std::stop_token stop = {}) override;
    DownloadResult download(const Request& request, const std::filesystem::path& destination,
                            const DownloadOptions& options = {}, std::stop_token stop = {}) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvanta::platform::http
