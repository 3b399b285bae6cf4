// Reads arbitrary bytes as a "Retry-After" value: a number of seconds or an
// HTTP date; never negative, never NaN.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nimbrel/Shared/Download/HubHTTPClient.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvanta::platform::http::Headers headers;
    headers.set("Retry-After", std::string(reinterpret_cast<const char*>(data), size));
    const auto seconds = nimbrel::HubHTTPClient::retryAfter(headers);
    if (seconds && (std::isnan(*seconds) || *seconds < 0)) std::abort();
    return 0;
}
