#pragma once

#include <string>

#include "platform/Http/Headers.hpp"

namespace orvanta::platform::http {

struct Response {
    int status = 0;
    Headers headers;   // names as received, in order
    std::string body;  // empty for `stream`
    std::string url;   // the URL that gave this response, after redirects

    bool ok() const noexcept { return status >= 200 && status < 300; }
};

}  // namespace orvanta::platform::http
