#include "platform/Http/HttpClient.hpp"

#include "platform/Http/CurlHttpClient.hpp"

namespace orvanta::platform::http {

HttpClient& HttpClient::shared() {
    // Never destroyed: threads still running at exit may be using it.
    static auto* client = new CurlHttpClient();
    return *client;
}

}  // namespace orvanta::platform::http
