/*
 * Supplies the base web address and turns down unsuitable ones. A candidate, from the environment
 * hook or the built-in constant, goes through one validator that trims it, parses it and checks
 * scheme, host and credentials. A candidate that fails is replaced by the constant, so callers get
 * a string in every case.
 */
#include "core/AppConfig.hpp"

#include "core/SecurityKit/HostPolicy.hpp"
#include "core/SecurityKit/TestHooks.hpp"
#include "core/SecurityKit/UrlParts.hpp"
#include "platform/Foundation/Ascii.hpp"

#include <algorithm>

namespace orvanta {

namespace {

// Whitespace and newlines, ASCII and the Unicode ones a pasted address may carry.
std::string_view trimmedWhitespace(std::string_view text) {
    static constexpr std::string_view unicodeSpaces[] = {
        "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
        "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
    auto isAscii = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    bool changed = true;
    // Passes repeat until one strips nothing, so mixed runs such as a no-break space followed by a
    // tab are cleared from both ends.
    while (changed && !text.empty()) {
        changed = false;
        if (isAscii(text.front())) {
            text.remove_prefix(1);
            changed = true;
            continue;
        }
        if (isAscii(text.back())) {
            text.remove_suffix(1);
            changed = true;
            continue;
        }
        // These spaces take two or three bytes in UTF-8, so whole sequences are compared and
        // removed, never single bytes.
        for (std::string_view s : unicodeSpaces) {
            if (text.starts_with(s)) {
                text.remove_prefix(s.size());
                changed = true;
            } else if (text.ends_with(s)) {
                text.remove_suffix(s.size());
                changed = true;
            }
        }
    }
    return text;
}


}  // namespace

std::optional<std::string> AppConfig::validatedSiteURL(std::string_view text) {
    const std::string_view trimmed = trimmedWhitespace(text);
    auto url = UrlParts::parse(trimmed);
    if (!url || !url->scheme || !url->host || url->host->empty() || url->user || url->password) return std::nullopt;
    // Lower-cased only for the comparison: "HTTPS" passes too, and the returned text keeps the
    // case it came in.
    const std::string scheme = platform::asciiLowercased(*url->scheme);
    if (scheme == "https") return std::string(trimmed);
    if (scheme == "http" && HostPolicy::isLoopback(*url->host)) return std::string(trimmed);
    return std::nullopt;
}

std::string AppConfig::siteURL() {
    const std::string candidate = TestHooks::env("ORVA_SITE_URL").value_or(std::string(builtInSiteURL));
    if (auto valid = validatedSiteURL(candidate)) return *valid;
    return std::string(builtInSiteURL);
}

}  // namespace orvanta
