#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Http/HttpClient.hpp"

namespace nimbrel {

// Helpers shared by every hub request of the speech package: the HTTP
// session, the offline switch, the access token, "Retry-After", paging links
// and the recognition of HTML error pages.
class HubHTTPClient {
public:
    // The program's HTTP client; the proxy settings are read (and logged)
    // once, on first use. libcurl applies the same proxy variables.
    static orvanta::platform::http::HttpClient& session();

    // While on, every network operation of the download stack fails at once
    // with DownloadError::NetworkDisabled. Safe from any thread.
    static bool offlineMode();
    static void setOfflineMode(bool offline);

    // HUB_TOKEN, else MODEL_HUB_TOKEN, else MODELHUB_API_TOKEN (the first set
    // wins, even empty); read anew each time.
    static std::optional<std::string> hubToken();

    // Adds "Authorization: Bearer <token>" when there is a token and the
    // request goes to the hub's own origin (the registry's base URL) over
    // https, or over http to this machine. The header is marked as a
    // credential: the client drops it on a redirect to another origin.
    static void authorize(orvanta::platform::http::Request& request);

    // "Retry-After" in seconds: a decimal number (negative or NaN: 0) or an
    // HTTP date (past: 0); none when absent or unreadable.
    static std::optional<double> retryAfter(const orvanta::platform::http::Headers& headers);
    // The target of the first "Link" value whose rel holds "next".
    static std::optional<std::string> nextPageURL(const orvanta::platform::http::Headers& headers);
    // The first 512 bytes, trimmed, begin with "<!doctype html", "<html" or "<?xml" (any case).
    static bool looksLikeHTML(std::string_view bytes);
    // Throws DownloadError::HtmlErrorResponse for a body that begins with "<"
    // or looks like HTML.
    static void validateJSONResponse(std::string_view bytes, const std::string& path);
};

}  // namespace nimbrel
