#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace orvanta::platform::http {

// Why a request produced no HTTP response. Error statuses (4xx, 5xx) are not
// errors at this layer: they come back as responses.
enum class HttpErrorKind {
    invalidUrl,        // not an absolute http or https URL (also a redirect to one)
    invalidRequest,    // a malformed method or header, or contradictory options
    connect,           // the connection was refused or could not be made
    dns,               // the host (or proxy) name did not resolve
    tls,               // TLS handshake or certificate verification failed
    timeout,           // the total or connection timeout ran out
    stalled,           // no byte arrived for the request's stall timeout
    cancelled,         // the caller's stop token was triggered
    tooLarge,          // the response exceeded the request's size cap
    tooManyRedirects,  // more redirects than the policy allows
    transport,         // any other transfer failure (connection reset, truncated body…)
    file,              // the download's file could not be written or moved into place
};

std::string_view toString(HttpErrorKind kind) noexcept;
// The sentence a user may be shown for a failure of this kind (French, like
// every text of the interface); never carries the detail.
std::string_view localizedDescription(HttpErrorKind kind) noexcept;

// The one error type of the HTTP layer. `what()` names the kind and carries
// the transport's own explanation; it never contains a header value, a request
// body or the URL's query.
class HttpError : public std::exception {
public:
    HttpError(HttpErrorKind kind, std::string detail);

    HttpErrorKind kind() const noexcept { return kind_; }
    // The explanation alone (curl's error text, the file error…).
    const std::string& detail() const noexcept { return detail_; }
    const char* what() const noexcept override { return message_.c_str(); }
    std::string_view localizedDescription() const noexcept { return http::localizedDescription(kind_); }

private:
    HttpErrorKind kind_;
    std::string detail_;
    std::string message_;
};

}  // namespace orvanta::platform::http
