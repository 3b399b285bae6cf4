#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta::platform::http {

// The parts of an absolute http or https URL, as the client sees them.
struct Url {
    std::string scheme;  // "http" or "https", lower case
    std::string host;    // lower case; an IPv6 literal keeps its brackets
    int port = 0;        // explicit, or the scheme's default
    std::string path;    // at least "/"
    std::string query;   // without the '?', empty when absent
    bool hasUserInfo = false;
    std::string text;    // the whole URL, normalised

    // scheme://host:port — safe to show: no user info, path or query.
    std::string origin() const;
    bool operator==(const Url&) const = default;
};

// Parses an absolute http or https URL; anything else (another scheme, a
// relative reference, malformed text) gives nothing.
std::optional<Url> parseHttpUrl(std::string_view text);

// Resolves a reference (absolute, or relative as a Location header may be)
// against an absolute base URL. Gives nothing when the result is not a valid
// URL; the result's scheme is not restricted.
std::optional<std::string> resolveUrl(std::string_view base, std::string_view reference);

// Same scheme, host and port.
bool sameOrigin(const Url& a, const Url& b);

// A host that names this machine by its text alone: "localhost" (and names
// under ".localhost"), 127.0.0.0/8 in dotted form, "::1" (bracketed or not).
// No name is resolved.
bool isLoopbackHost(std::string_view host);

// Percent-encodes a path for a URL: letters, digits and -._~!$&'()*+,=:@
// stay, "/" stays when `keepSlash` (segments kept), every other byte
// becomes %XX.
std::string percentEncodedPath(std::string_view path, bool keepSlash = true);

}  // namespace orvanta::platform::http
