#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/Shared/Download/RemoteFile.hpp"
#include "platform/Http/HttpClient.hpp"

namespace nimbrel {

// Lists the files of one repository revision on the hub, folder by folder
// and page by page.
struct HFTreeLister {
    // One GET of a URL; gives the whole response.
    using Fetch = std::function<orvanta::platform::http::Response(const std::string& url)>;
    // For an entry path and whether it is a folder: keep the file, or descend.
    using Include = std::function<bool(const std::string& path, bool isDirectory)>;

    // The GET the download stack uses: offline switch checked, 1800 s
    // timeout, the bearer token for the hub (HubHTTPClient::authorize).
    static Fetch fetch(orvanta::platform::http::HttpClient& client, std::stop_token stop = {});

    // The files under `startingAt` (the repository root when empty) that
    // `include` keeps, depth first, in listing order. Entries whose path is
    // not a plain relative path inside the folder being listed are skipped
    // with a warning, and folders are entered at most 64 levels deep.
    static std::vector<RemoteFile> listTree(std::string_view repoRemotePath, std::string_view revision,
                                            std::string_view startingAt, const Include& include, const Fetch& fetch);

    static constexpr int kMaxDepth = 64;
};

}  // namespace nimbrel
