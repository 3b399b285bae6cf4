/*
 * Learns a file's commit, etag, location and size from a HEAD request, without fetching its body.
 * httpHead sends the request and turns statuses outside 200 to 399 into HubClientError;
 * getFileMetadata then reads the headers, cleaning etag and size with normalizeEtag and
 * parseSizeHeader. Redirects have to come back as results, because a 302 carries the location in
 * its headers.
 */
#include <charconv>

#include "pellomar/Hub/HubApi.hpp"
#include "pellomar/Hub/HubUrl.hpp"
#include "pellomar/Hub/RedirectSession.hpp"

namespace pellomar::hub {

namespace http = orvanta::platform::http;

// The prefix goes before the quotes: W/"abc" first becomes "abc" with its quotes, then abc,
// whereas stripping quotes first would leave the inner one. An etag of quotes alone gives an empty
// string, not an absent one.
std::optional<std::string> normalizeEtag(std::optional<std::string> etag) {
    if (!etag) return std::nullopt;
    std::string_view text = *etag;
    if (text.starts_with("W/")) text.remove_prefix(2);
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return std::string(text);
}

std::optional<std::int64_t> parseSizeHeader(std::string_view text) {
    // Digits only: a size with a sign is no size.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow ends here: 9223372036854775808 is all digits but one past the largest int64, so it
    // gives no size.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

http::Response HubApi::httpHead(const std::string& url, std::stop_token stop) const {
    http::Request request;
    request.method = "HEAD";
    request.url = url;
    request.stallTimeout = std::chrono::seconds(60);
    request.connectTimeout = std::chrono::seconds(60);
    if (hubToken && !hubToken->empty()) {
        request.headers.set("Authorization", "Bearer " + *hubToken);
        request.credentialHeaders.push_back("Authorization");
    }
    // Content-Length should count the file's own bytes, not those of a compressed form, as
    // getFileMetadata may take it for the size.
    request.headers.set("Accept-Encoding", "identity");

    // Transfer failures pass on as the HTTP layer raised them.
    http::Response response = RedirectSession::shared().send(request, std::move(stop));
    const int status = response.status;
    if (status >= 200 && status <= 399) return response;
    if (status == 401 || status == 403) throw HubClientError(HubClientError::AuthorizationRequired{status});
    if (status == 404) throw HubClientError(HubClientError::FileNotFound{lastPathComponent(url)});
    throw HubClientError(HubClientError::HttpStatusCode{status});
}

FileMetadata HubApi::getFileMetadata(const std::string& url, std::stop_token stop) const {
    http::Response response = httpHead(url, std::move(stop));

    std::optional<std::string> location;
    // A 302 without a Location header leaves this absent, and the requested url is used below.
    if (response.status == 302) {
        location = response.headers.find("Location");
    } else if (!response.url.empty()) {
        location = response.url;
    }

    FileMetadata metadata;
    metadata.commitHash = response.headers.find("X-Repo-Commit");
    metadata.etag = normalizeEtag(response.headers.contains("X-Linked-Etag") ? response.headers.find("X-Linked-Etag")
                                                                             : response.headers.find("Etag"));
    metadata.location = location.value_or(url);
    std::string sizeText;
    // The linked size comes first, as the Content-Length of a redirect describes the redirect's
    // own body. A malformed linked size gives no size at all; Content-Length is not tried then.
    if (auto linked = response.headers.find("X-Linked-Size")) {
        sizeText = *linked;
    } else if (auto length = response.headers.find("Content-Length")) {
        sizeText = *length;
    }
    metadata.size = parseSizeHeader(sizeText);
    return metadata;
}

}  // namespace pellomar::hub
