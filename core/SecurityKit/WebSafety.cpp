/*
 * Decides which assets the math web view may be served, where it may navigate and how much text it
 * gets. The two checks keep no state and refuse whatever does not match their lists.
 */
#include "core/SecurityKit/WebSafety.hpp"

#include "core/SecurityKit/Graphemes.hpp"
#include "core/SecurityKit/UrlParts.hpp"
#include "platform/Foundation/Ascii.hpp"

#include <algorithm>
#include <vector>

namespace orvanta {

namespace {

// The returned views point into `text`, which must outlive them; empty runs between separators
// yield nothing.
std::vector<std::string_view> nonEmptyParts(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find(separator, start);
        const auto stop = end == std::string_view::npos ? text.size() : end;
        if (stop > start) parts.push_back(text.substr(start, stop - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}


}  // namespace

bool WebSafety::isAllowedAssetPath(std::string_view path) {
    std::string_view rest = path;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty() || rest.size() > 120) return false;
    // Tested on the full path, so one leading slash is accepted but two are refused, although the
    // loop above strips them all.
    if (path.find("..") != std::string_view::npos || path.find("//") != std::string_view::npos) return false;
    for (char c : rest) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == '/' || c == '-';
        if (!ok) return false;
    }
    for (std::string_view part : nonEmptyParts(rest, '/'))
        if (part.front() == '.') return false;
    const auto pieces = nonEmptyParts(rest, '.');
    if (pieces.empty()) return false;
    // Only the last piece counts: "a.min.js" gives "js", while "a.js/b" gives "js/b" and is
    // refused.
    const std::string extension = platform::asciiLowercased(pieces.back());
    return extension == "js" || extension == "css" || extension == "woff2";
}

bool WebSafety::isAllowedNavigation(std::optional<std::string_view> url) {
    if (!url) return false;
    auto parts = UrlParts::parse(*url);
    if (!parts) return false;
    if (parts->scheme && platform::asciiLowercased(*parts->scheme) == katexScheme) return true;
    // Compared exactly, so "about:blank#x" or another letter case is refused.
    return *url == "about:blank";
}

std::string WebSafety::clampedForMath(std::string_view text, int maxCharacters) {
    // A negative limit becomes 0 before the cast, which would otherwise turn it into a huge size.
    return Graphemes::clamped(text, maxCharacters > 0 ? static_cast<std::size_t>(maxCharacters) : 0, "\u2026");
}

}  // namespace orvanta
