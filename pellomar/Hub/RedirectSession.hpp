#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

#include "platform/Http/HttpClient.hpp"

namespace pellomar::hub {

// The redirect rule of metadata requests: only a redirect to a relative
// target (same scheme, host and port) is followed; one naming a host, even
// the same, comes back to the caller with its header fields.
struct RedirectDelegate {
    // The request to send next, or nothing when the redirect is not followed.
    // The new request keeps the original request's method and every one of
    // its header fields, and carries "Location" with the resolved address.
    static std::optional<orvanta::platform::http::Request> redirectRequest(
        const orvanta::platform::http::Request& originalRequest,
        const orvanta::platform::http::Response& redirectResponse);
};

// Sends requests through the program's HTTP client, hop by hop, under the
// redirect rule above.
class RedirectSession {
public:
    static constexpr int maxRedirects = 10;

    explicit RedirectSession(orvanta::platform::http::HttpClient& client);

    // The final response; its `url` is the address that answered. Throws the
    // client's HttpError (tooManyRedirects after maxRedirects hops).
    orvanta::platform::http::Response send(const orvanta::platform::http::Request& request,
                                           std::stop_token stop = {});

    // The process-wide session, on the shared HTTP client.
    static RedirectSession& shared();

private:
    orvanta::platform::http::HttpClient& client_;
};

// The regular, non-hidden files below `folder`, at any depth, in listing
// order; hidden folders are not entered and symbolic links are not listed.
// A folder that cannot be opened gives an empty list; a file whose type
// cannot be read ends the listing with a std::filesystem::filesystem_error.
std::vector<std::filesystem::path> getFileUrls(const std::filesystem::path& folder);

}  // namespace pellomar::hub
