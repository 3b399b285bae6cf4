/*
 * Builds hub addresses and takes them apart as plain text. The two appending functions
 * percent-encode their input, differing in whether a slash separates segments or is encoded, and
 * leave the joining to joined(). lastPathComponent() goes the other way and decodes what it finds.
 */
#include "pellomar/Hub/HubUrl.hpp"

#include "platform/Http/Url.hpp"

namespace pellomar::hub {

namespace {

// Puts one slash at the seam: "a/" and "/b" give "a/b", and "a?x=1" with "b" gives "a/b?x=1". An
// empty base gets no slash added.
std::string joined(std::string_view base, std::string_view encoded) {
    // The query or fragment of a base stays after the new path.
    auto cut = base.find_first_of("?#");
    std::string head(base.substr(0, cut));
    std::string tail(cut == std::string_view::npos ? std::string_view() : base.substr(cut));
    if (!head.empty() && head.back() != '/') head += '/';
    while (!encoded.empty() && encoded.front() == '/' && !head.empty() && head.back() == '/') encoded.remove_prefix(1);
    return head + std::string(encoded) + tail;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string appendingPath(std::string_view base, std::string_view path) {
    return joined(base, orvanta::platform::http::percentEncodedPath(path, true));
}

std::string appendingPathComponent(std::string_view base, std::string_view component) {
    return joined(base, orvanta::platform::http::percentEncodedPath(component, false));
}

std::string percentEncodedPath(std::string_view path) { return orvanta::platform::http::percentEncodedPath(path, true); }

std::string lastPathComponent(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    auto scheme = url.find("://");
    // The host is cut off first, so an address without a path yields an empty string and not the
    // host name.
    if (scheme != std::string_view::npos) {
        auto pathStart = url.find('/', scheme + 3);
        url = pathStart == std::string_view::npos ? std::string_view() : url.substr(pathStart);
    }
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    auto slash = url.rfind('/');
    std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
    std::string out;
    for (std::size_t i = 0; i < last.size(); ++i) {
        // "a%20b" becomes "a b". A "%" without two hex digits after it, as in "100%" or "%zz", is
        // copied as it stands.
        if (last[i] == '%' && i + 2 < last.size()) {
            int hi = hexValue(last[i + 1]);
            int lo = hexValue(last[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += last[i];
    }
    return out;
}

}  // namespace pellomar::hub
