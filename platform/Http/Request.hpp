#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Http/Headers.hpp"

namespace orvanta::platform::http {

// One redirect about to be followed.
struct RedirectHop {
    std::string fromUrl;  // the URL that answered with the redirect
    std::string toUrl;    // the Location, resolved against fromUrl (absolute)
    int status = 0;       // 301, 302, 303, 307 or 308
    int index = 0;        // 0 for the first hop of a request
};

// Redirects are followed by the client itself, one hop at a time, so that a
// caller can vet each one. On a hop to another origin (scheme, host, port)
// the Authorization, Cookie, Proxy-Authorization and Host headers, and the
// headers the request lists in `credentialHeaders`, are dropped (and stay
// dropped for the rest of the chain). 301 and 302 turn a
// POST into a GET without body, 303 turns any method but HEAD into a GET
// without body, 307 and 308 keep the method and body. A hop to a scheme other
// than http or https fails with `invalidUrl`.
struct RedirectPolicy {
    bool follow = true;  // false: a 3xx comes back as the response
    int maxHops = 10;    // one more redirect than this throws tooManyRedirects
    // Called before each hop; returning false stops there and the 3xx
    // response becomes the result.
    std::function<bool(const RedirectHop&)> allow;
};

// Default size caps (see Request::maxResponseBytes).
inline constexpr std::uint64_t kDefaultMaxResponseBytes = 64ull * 1024 * 1024;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;  // a User-Agent here overrides the client's
    std::string body;

    // Whole request, redirects included; zero means none (long downloads, streams).
    std::chrono::milliseconds timeout{0};
    // Name resolution and connection (TLS included) of each hop; zero means curl's own (300 s).
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
    // Abort when no byte moves in either direction for this long, counted from
    // the start of each hop, so a server that takes long to answer needs a
    // longer value; zero disables the check.
    std::chrono::milliseconds stallTimeout{std::chrono::seconds(120)};
    // Cap on the response body (decoded bytes; for a download, the whole file).
    // Unset: kDefaultMaxResponseBytes for `send`, no cap for `stream` and
    // `download`; zero: no cap. Exceeding it (or announcing more) throws tooLarge.
    std::optional<std::uint64_t> maxResponseBytes;

    RedirectPolicy redirects;
    // Extra header names (case-insensitive) that carry credentials and must
    // not follow a redirect to another origin, e.g. "X-Api-Token".
    std::vector<std::string> credentialHeaders;
    // When set, every connection made for this request (each redirect hop
    // too) goes straight to the server, never through a proxy or over a
    // connection left open by an earlier request, and only to an address
    // (numeric text such as "203.0.113.7" or "2001:db8::1") for which this
    // answers true, so the check covers the address actually connected to
    // whatever a name resolves to. A hop with no allowed address fails with
    // `connect`. Called on the calling thread; must not throw.
    std::function<bool(std::string_view address)> allowAddress;
    // `send` only: offer gzip, deflate, brotli and zstd and decode them
    // transparently. `stream` asks for the identity encoding (a compressor on
    // the server side would hold events back), `download` too (files are
    // stored byte-exact, as ranges count them), and so does a HEAD (its
    // Content-Length then gives the stored size). A caller that sets its own
    // Accept-Encoding header gets the bytes undecoded.
    bool acceptCompressed = true;
};

}  // namespace orvanta::platform::http
