/*
 * Sends a request one hop at a time, deciding after each response whether its redirect may be
 * followed, and separately lists the files below a folder. RedirectSession turns off the client's
 * own redirect handling, then asks RedirectDelegate for the next request until it gets none; that
 * last response goes to the caller. The delegate keeps no state, so the hop limit is enforced in
 * the sending loop.
 */
#include "pellomar/Hub/RedirectSession.hpp"

#include <string>
#include <string_view>

#include "platform/Http/HttpError.hpp"

namespace pellomar::hub {

namespace http = orvanta::platform::http;
namespace fs = std::filesystem;

namespace {

bool hasScheme(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(text[0])) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// Characters a URL cannot hold unescaped: such a Location does not parse.
bool parsesAsUrl(std::string_view text) {
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F) return false;
        switch (c) {
            case '<': case '>': case '"': case '{': case '}': case '|': case '\\': case '^': case '`':
                return false;
            default:
                break;
        }
    }
    return true;
}

// "scheme://authority" of an absolute URL, or nothing.
std::optional<std::string> schemeAndAuthority(std::string_view url) {
    auto marker = url.find("://");
    if (marker == std::string_view::npos) return std::nullopt;
    auto end = url.find_first_of("/?#", marker + 3);
    auto prefix = url.substr(0, end);
    if (prefix.size() == marker + 3) return std::nullopt;  // no host
    return std::string(prefix);
}

}  // namespace

std::optional<http::Request> RedirectDelegate::redirectRequest(const http::Request& originalRequest,
                                                               const http::Response& redirectResponse) {
    if (redirectResponse.status < 300 || redirectResponse.status > 399) return std::nullopt;
    auto location = redirectResponse.headers.find("Location");
    if (!location || location->empty() || !parsesAsUrl(*location)) return std::nullopt;
    std::string_view target = *location;
    // A target with a host (absolute, or scheme-relative "//host") is left to the caller.
    if (hasScheme(target) || target.starts_with("//")) return std::nullopt;

    // The fragment goes first, so that a question mark inside it is not taken for a query:
    // "/a#b?c" becomes "/a".
    target = target.substr(0, target.find('#'));
    auto question = target.find('?');
    std::string path(target.substr(0, question));
    // Being optional, the query tells "/a?" from "/a": the first keeps its bare question mark in
    // the resolved address.
    std::optional<std::string_view> query;
    if (question != std::string_view::npos) query = target.substr(question + 1);
    if (path.empty()) path = "/";
    if (path.front() != '/') return std::nullopt;  // no URL with a host has such a path

    auto origin = schemeAndAuthority(originalRequest.url);
    if (!origin) return std::nullopt;
    std::string resolved = *origin + path;
    if (query) resolved += "?" + std::string(*query);

    http::Request next = originalRequest;
    next.url = resolved;
    next.headers.set("Location", resolved);
    return next;
}

RedirectSession::RedirectSession(http::HttpClient& client) : client_(client) {}

RedirectSession& RedirectSession::shared() {
    static RedirectSession session(http::HttpClient::shared());
    return session;
}

http::Response RedirectSession::send(const http::Request& request, std::stop_token stop) {
    http::Request original = request;
    // The client must hand back 3xx responses itself; if it followed them, the redirect rule would
    // not be consulted.
    original.redirects.follow = false;
    http::Request current = original;
    for (int hops = 0;; ++hops) {
        http::Response response = client_.send(current, stop);
        if (response.url.empty()) response.url = current.url;
        // Each hop is built from the original request, not the current one, so a "Location" field
        // set for an earlier hop is replaced rather than carried along.
        auto next = RedirectDelegate::redirectRequest(original, response);
        if (!next) return response;
        // With a limit of 10, up to 11 requests are sent; the error comes when the eleventh
        // response asks for yet another hop.
        if (hops >= maxRedirects)
            throw http::HttpError(http::HttpErrorKind::tooManyRedirects,
                                  "more than " + std::to_string(maxRedirects) + " redirects");
        current = std::move(*next);
    }
}

std::vector<fs::path> getFileUrls(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return files;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // A failed step ends the walk and keeps the files found so far.
        if (ec) break;
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        const bool hidden = !name.empty() && name.front() == '.';
        std::error_code statusError;
        // The status is that of the entry itself, not of a link's target, so a symbolic link to a
        // regular file fails the test below.
        auto status = it->symlink_status(statusError);
        if (statusError) throw fs::filesystem_error("cannot read the file type", path, statusError);
        if (hidden) {
            // This has to happen before the iterator advances, as the next step would otherwise
            // enter the hidden folder.
            if (fs::is_directory(status)) it.disable_recursion_pending();
            continue;
        }
        if (fs::is_regular_file(status)) files.push_back(path);
    }
    return files;
}

}  // namespace pellomar::hub
