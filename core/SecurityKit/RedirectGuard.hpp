#pragma once

#include <optional>
#include <string_view>

#include "platform/Http/Request.hpp"

namespace orvanta {

// The redirect rule of the core library's requests: a redirect is followed
// only to the same host over https, or between loopback hosts over http, and
// never to a URL carrying a user name or password.
struct RedirectGuard {
    static bool allows(std::optional<std::string_view> from, std::optional<std::string_view> to);

    // A redirect policy for the HTTP client that applies `allows` to every hop;
    // a refused hop ends the request with the redirect response itself.
    static platform::http::RedirectPolicy policy();
};

}  // namespace orvanta
