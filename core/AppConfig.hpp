#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

struct AppConfig {
    // The product web site: https, host only. It passes validatedSiteURL.
    static constexpr std::string_view builtInSiteURL = "https://orvanta.app";

    // Base of the account pages and of the version check: in a developer build
    // ORVA_SITE_URL when set (even empty), else the built-in address; a
    // candidate that fails validation silently gives the built-in address.
    static std::string siteURL();

    // The trimmed text when it is a URL with a host, without user or password,
    // over https, or over http to a loopback host; nothing otherwise.
    static std::optional<std::string> validatedSiteURL(std::string_view text);
};

}  // namespace orvanta
