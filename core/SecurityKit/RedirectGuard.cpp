/*
 * Decides whether an HTTP redirect may be followed, by comparing the parsed URLs of the two ends.
 * policy wraps allows in a callback for the HTTP client, and whatever is missing or cannot be
 * parsed is refused.
 */
#include "core/SecurityKit/RedirectGuard.hpp"

#include "core/SecurityKit/HostPolicy.hpp"
#include "core/SecurityKit/UrlParts.hpp"
#include "platform/Foundation/Ascii.hpp"

#include <algorithm>
#include <string>

namespace orvanta {

bool RedirectGuard::allows(std::optional<std::string_view> from, std::optional<std::string_view> to) {
    if (!from || !to) return false;
    const auto origin = UrlParts::parse(*from);
    const auto target = UrlParts::parse(*to);
    if (!origin || !target) return false;
    if (!origin->host || origin->host->empty() || !target->host || target->host->empty()) return false;
    if (!target->scheme || target->user || target->password) return false;

    const std::string scheme = platform::asciiLowercased(*target->scheme);
    if (scheme == "https") return platform::asciiLowercased(*origin->host) == platform::asciiLowercased(*target->host);
    if (scheme == "http") return HostPolicy::isLoopback(*origin->host) && HostPolicy::isLoopback(*target->host);
    return false;
}

platform::http::RedirectPolicy RedirectGuard::policy() {
    platform::http::RedirectPolicy p;
    p.follow = true;
    // The callback captures nothing, so the policy can be copied and kept freely.
    p.allow = [](const platform::http::RedirectHop& hop) { return allows(hop.fromUrl, hop.toUrl); };
    return p;
}

}  // namespace orvanta
