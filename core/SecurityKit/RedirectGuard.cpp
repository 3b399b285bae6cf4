#include "core/SecurityKit/RedirectGuard.hpp"

#include "core/SecurityKit/HostPolicy.hpp"
#include "core/SecurityKit/UrlParts.hpp"

#include <algorithm>
#include <string>

namespace orvanta {

namespace {

std::string lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return out;
}

}  // namespace

bool RedirectGuard::allows(std::optional<std::string_view> from, std::optional<std::string_view> to) {
    if (!from || !to) return false;
    const auto origin = UrlParts::parse(*from);
    const auto target = UrlParts::parse(*to);
    if (!origin || !target) return false;
    if (!origin->host || origin->host->empty() || !target->host || target->host->empty()) return false;
    if (!target->scheme || target->user || target->password) return false;

    const std::string scheme = lowercased(*target->scheme);
    if (scheme == "https") return lowercased(*origin->host) == lowercased(*target->host);
    if (scheme == "http") return HostPolicy::isLoopback(*origin->host) && HostPolicy::isLoopback(*target->host);
    return false;
}

platform::http::RedirectPolicy RedirectGuard::policy() {
    platform::http::RedirectPolicy p;
    p.follow = true;
    p.allow = [](const platform::http::RedirectHop& hop) { return allows(hop.fromUrl, hop.toUrl); };
    return p;
}

}  // namespace orvanta
