/*
 * Parses and resolves URLs with libcurl's URL API, then copies the parts into plain strings so
 * that no curl handle leaves these functions. Parsing normalises scheme, host and port, and the
 * origin comparison relies on that. Loopback detection and path encoding work on the text alone,
 * without curl.
 */
#include "platform/Http/Url.hpp"

#include <curl/curl.h>

#include <memory>

namespace orvanta::platform::http {

namespace {

struct UrlHandleDeleter {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// Curl allocates the text it returns, so it is copied and then released with `curl_free`. A part
// the URL lacks comes back as nullopt, which lets callers tell required parts from optional ones.
std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(u, which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string text(out);
    curl_free(out);
    return text;
}

std::string lowered(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Curl receives C strings and would stop at an embedded NUL, judging only the text before it.
bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

std::string Url::origin() const { return scheme + "://" + host + ":" + std::to_string(port); }

std::optional<Url> parseHttpUrl(std::string_view text) {
    if (text.empty() || hasNul(text)) return std::nullopt;
    UrlHandle u(curl_url());
    if (!u) return std::nullopt;
    const std::string input(text);
    // With no flags curl does not guess a missing scheme, so "example.com/x" is refused here.
    if (curl_url_set(u.get(), CURLUPART_URL, input.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = part(u.get(), CURLUPART_SCHEME);
    auto host = part(u.get(), CURLUPART_HOST);
    auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    auto full = part(u.get(), CURLUPART_URL);
    if (!scheme || !host || !port || !full || host->empty()) return std::nullopt;
    Url url;
    url.scheme = lowered(*scheme);
    // Curl can parse other schemes, such as ftp, so they are turned away here.
    if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
    url.host = lowered(*host);
    try {
        url.port = std::stoi(*port);
    } catch (...) {
        return std::nullopt;
    }
    url.path = part(u.get(), CURLUPART_PATH).value_or("/");
    if (url.path.empty()) url.path.push_back('/');
    url.query = part(u.get(), CURLUPART_QUERY).value_or("");
    url.hasUserInfo = part(u.get(), CURLUPART_USER).has_value();
    url.text = *full;
    return url;
}

std::optional<std::string> resolveUrl(std::string_view base, std::string_view reference) {
    if (hasNul(base) || hasNul(reference)) return std::nullopt;
    UrlHandle u(curl_url());
    if (!u) return std::nullopt;
    const std::string b(base), r(reference);
    if (curl_url_set(u.get(), CURLUPART_URL, b.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // Servers put raw spaces or non-ASCII bytes in Location now and then:
    // encode them rather than refuse, as browsers do.
    if (curl_url_set(u.get(), CURLUPART_URL, r.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK)
        return std::nullopt;
    return part(u.get(), CURLUPART_URL);
}

bool sameOrigin(const Url& a, const Url& b) { return a.scheme == b.scheme && a.host == b.host && a.port == b.port; }

bool isLoopbackHost(std::string_view host) {
    const std::string lower = lowered(std::string(host));
    if (lower == "localhost" || lower.ends_with(".localhost")) return true;
    if (lower == "::1" || lower == "[::1]") return true;
    // 127.a.b.c, each part a decimal number up to 255.
    std::string_view rest = lower;
    if (!rest.starts_with("127.")) return false;
    int parts = 0;
    while (!rest.empty()) {
        const auto dot = rest.find('.');
        const std::string_view piece = rest.substr(0, dot);
        // The digit and length tests come before `std::stoi`, so it can neither throw nor
        // overflow; 256 is still refused by value.
        if (piece.empty() || piece.size() > 3 || piece.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoi(std::string(piece)) > 255)
            return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
        // A trailing dot, as in "127.0.0.1.", leaves nothing after it and is refused.
        if (rest.empty()) return false;
    }
    // Short forms fail here: "127.1" counts two parts.
    return parts == 4;
}

std::string percentEncodedPath(std::string_view path, bool keepSlash) {
    static constexpr char digits[] = "0123456789ABCDEF";
    // '/' is left out so that `keepSlash` decides it. '%' is left out too, so an already encoded
    // "%20" becomes "%2520".
    const auto kept = [](unsigned char c) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
        switch (c) {
            case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(': case ')':
            case '*': case '+': case ',': case '=': case ':': case '@':
                return true;
            default:
                return false;
        }
    };
    std::string out;
    out.reserve(path.size());
    // Unsigned bytes keep both digit indexes within 0 to 15, even from 0x80 up: 0xC3 becomes
    // "%C3".
    for (unsigned char c : path) {
        if (kept(c) || (keepSlash && c == '/')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out;
}

}  // namespace orvanta::platform::http
