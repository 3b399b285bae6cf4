#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// Policy of the web view that renders mathematics with the typesetting
// library kept among the application's resources.
struct WebSafety {
    static constexpr std::string_view katexScheme = "orva-katex";
    // Scripts come only from the private scheme, never inline: the page shows
    // text that other people can shape.
    static constexpr std::string_view katexCSP =
        "default-src 'none'; script-src orva-katex:; style-src orva-katex: 'unsafe-inline'; "
        "font-src orva-katex:; img-src 'none'; connect-src 'none'; frame-src 'none'; object-src 'none'; "
        "base-uri 'none'; form-action 'none'";
    // The most text the math view renders.
    static constexpr int mathCharacterLimit = 6000;

    // Whether the private scheme may serve this resource path: plain names of
    // ".js", ".css" or ".woff2" files, no hidden parts, no "..", no "//".
    static bool isAllowedAssetPath(std::string_view path);
    // Only the private scheme and "about:blank".
    static bool isAllowedNavigation(std::optional<std::string_view> url);
    // At most `maxCharacters` characters, then "…".
    static std::string clampedForMath(std::string_view text, int maxCharacters);
};

}  // namespace orvanta
