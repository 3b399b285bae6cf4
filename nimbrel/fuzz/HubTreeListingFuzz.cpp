// Reads arbitrary bytes as hub answers: the first line is the "Link" header,
// the rest the body of every listing page. Exercises the page walk, the
// entry filter, the HTML recognition and the JSON reading of the listing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/Download/HFTreeLister.hpp"
#include "nimbrel/Shared/Download/HubHTTPClient.hpp"
#include "platform/Files/Files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool configured = [] {
        nimbrel::ModelRegistry::setBaseURL("https://hub.example");
        nimbrel::AppLogger::setMirrorsToConsole(false);
        return true;
    }();
    (void)configured;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string link = newline == std::string::npos ? "" : input.substr(0, newline);
    const std::string body = newline == std::string::npos ? input : input.substr(newline + 1);

    orvanta::platform::http::Headers headers;
    headers.set("Link", link);
    (void)nimbrel::HubHTTPClient::nextPageURL(headers);
    (void)nimbrel::HubHTTPClient::looksLikeHTML(input);

    int pages = 0;
    const nimbrel::HFTreeLister::Fetch fetch = [&](const std::string&) {
        orvanta::platform::http::Response response;
        response.status = ++pages > 200 ? 503 : 200;  // a walk this long is a failure of the lister
        response.headers = headers;
        response.body = body;
        return response;
    };
    try {
        const auto files = nimbrel::HFTreeLister::listTree(
            "Halvena/fuzz", "main", "", [](const std::string&, bool) { return true; }, fetch);
        for (const auto& file : files)
            if (!orvanta::platform::files::isSafeRelativePath(file.path)) std::abort();
    } catch (const std::exception&) {
    }
    if (pages > 200) std::abort();
    return 0;
}
