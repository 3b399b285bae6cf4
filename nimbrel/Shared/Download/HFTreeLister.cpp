/*
 * Lists the files of a hub repository by walking its tree folder by folder. Each folder is read
 * page by page through a fetch function passed in, which lets the walk run without knowing the
 * HTTP client. Entries are checked, filtered by the caller's predicate and turned into file
 * records with size and content identifier, while accepted folders are listed recursively and
 * their files inserted in place. Malformed answers and rate limits throw, whereas single unusable
 * entries are skipped.
 */
#include "nimbrel/Shared/Download/HFTreeLister.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <set>

#include "nimbrel/ModelRegistry.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/DownloadError.hpp"
#include "nimbrel/Shared/Download/HubHTTPClient.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Http/Url.hpp"

namespace nimbrel {

namespace http = orvanta::platform::http;

namespace {

const AppLogger& treeListerLogger() {
    static const AppLogger log("HFTreeLister");
    return log;
}

// Lists one folder and, through recursion, those below it. `depth` is 0 for the starting folder
// and grows by one per level.
std::vector<RemoteFile> list(std::string_view repo, std::string_view revision, std::string_view startingAt,
                             const HFTreeLister::Include& include, const HFTreeLister::Fetch& fetch, int depth) {
    std::vector<RemoteFile> result;
    // Holds the page URLs of this folder only; every nested call starts its own set.
    std::set<std::string> visited;
    // Revision "main" and folder "a" give "tree/main/a"; the repository root is "tree/main".
    const std::string apiPath = startingAt.empty() ? "tree/" + std::string(revision)
                                                   : "tree/" + std::string(revision) + "/" + std::string(startingAt);
    std::optional<std::string> page = ModelRegistry::apiModels(repo, apiPath);
    const std::string where = startingAt.empty() ? "repo root" : std::string(startingAt);
    // The trailing slash matters: listing "a" accepts "a/b" but neither "ab" nor "a" itself. A
    // folder therefore cannot list itself again, and each recursion goes strictly deeper.
    const std::string prefix = startingAt.empty() ? "" : std::string(startingAt) + "/";

    while (page) {
        // A cursor that leads back to a page already read would loop forever. The walk of this
        // folder ends there and keeps the files found so far.
        if (!visited.insert(*page).second) {
            treeListerLogger().warning("Pagination cursor for " + where + " repeats " + *page + "; stopping after " +
                             std::to_string(visited.size()) + " page(s).");
            return result;
        }
        const http::Response response = fetch(*page);
        // Tested before the body is looked at, since a rate limit answer need not be JSON and
        // would otherwise be reported as a malformed one.
        if (response.status == 429 || response.status == 503) {
            const std::string what = startingAt.empty() ? "listing files" : "listing files in " + std::string(startingAt);
            throw DownloadError(DownloadError::RateLimited{
                response.status, "Rate limited while " + what + " (HTTP " + std::to_string(response.status) + ")"});
        }
        HubHTTPClient::validateJSONResponse(response.body, std::string(startingAt));
        const nlohmann::json json = nlohmann::json::parse(response.body);
        if (!json.is_array()) throw DownloadError(DownloadError::InvalidResponse{});
        // The whole page is checked before any entry is used, so one that is not an object rejects
        // the page and not just itself.
        for (const auto& entry : json)
            if (!entry.is_object()) throw DownloadError(DownloadError::InvalidResponse{});

        for (const auto& entry : json) {
            const auto pathIt = entry.find("path");
            const auto typeIt = entry.find("type");
            // Unlike an entry that is no object, one without a textual path or type is passed over
            // and the listing goes on.
            if (pathIt == entry.end() || !pathIt->is_string() || typeIt == entry.end() || !typeIt->is_string()) continue;
            const std::string path = pathIt->get<std::string>();
            const std::string type = typeIt->get<std::string>();
            if (type != "file" && type != "directory") continue;
            // A hub (or a mirror) names only plain paths inside the folder asked for.
            if (!orvanta::platform::files::isSafeRelativePath(path) || !path.starts_with(prefix) || path == prefix) {
                treeListerLogger().warning("Skipping unsafe path in the listing of " + where + ": " + path);
                continue;
            }
            if (type == "directory") {
                // Asking the predicate before descending saves the requests for the whole subtree
                // of a rejected folder.
                if (!include(path, true)) continue;
                // If the limit were 2, folders one and two levels below the start would be listed
                // and those at the third skipped with a warning.
                if (depth + 1 > HFTreeLister::kMaxDepth) {
                    treeListerLogger().warning("Skipping " + path + ": folders nested deeper than " +
                                     std::to_string(HFTreeLister::kMaxDepth) + " levels");
                    continue;
                }
                auto nested = list(repo, revision, path, include, fetch, depth + 1);
                result.insert(result.end(), std::make_move_iterator(nested.begin()),
                              std::make_move_iterator(nested.end()));
                continue;
            }
            if (!include(path, false)) continue;
            RemoteFile file;
            file.path = path;
            // An unsigned size past the signed range is no size, not a wrapped negative one.
            if (auto size = entry.find("size"); size != entry.end() && size->is_number_integer() &&
                                                (!size->is_number_unsigned() ||
                                                 size->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)))
                file.size = size->get<std::int64_t>();
            // For an LFS file the entry's own oid names the small pointer file in git, not the
            // content. So once an "lfs" field exists only its oid counts, and if that is unusable
            // the file gets no identifier.
            if (auto lfs = entry.find("lfs"); lfs != entry.end()) {
                if (lfs->is_object())
                    if (auto oid = lfs->find("oid"); oid != lfs->end() && oid->is_string())
                        file.contentID = RemoteFile::ContentID{RemoteFile::ContentID::Kind::lfsSHA256, oid->get<std::string>()};
            } else if (auto oid = entry.find("oid"); oid != entry.end() && oid->is_string()) {
                file.contentID = RemoteFile::ContentID{RemoteFile::ContentID::Kind::gitBlobSHA1, oid->get<std::string>()};
            }
            result.push_back(std::move(file));
        }
        // Without a next page this is empty and ends the loop.
        page = HubHTTPClient::nextPageURL(response.headers);
    }
    return result;
}

}  // namespace

// The returned function holds the client by reference, so the client must outlive it; the stop
// token is copied. Offline mode is looked up on every call, so switching it on halts a listing
// between two pages.
HFTreeLister::Fetch HFTreeLister::fetch(http::HttpClient& client, std::stop_token stop) {
    return [&client, stop](const std::string& url) {
        if (HubHTTPClient::offlineMode()) {
            // Only the path goes into the message, or the whole URL when it cannot be parsed.
            const auto parsed = http::parseHttpUrl(url);
            throw DownloadError(DownloadError::NetworkDisabled{"listTree(" + (parsed ? parsed->path : url) + ")"});
        }
        http::Request request;
        request.url = url;
        request.timeout = std::chrono::seconds(1800);
        HubHTTPClient::authorize(request);
        return client.send(request, stop);
    };
}

std::vector<RemoteFile> HFTreeLister::listTree(std::string_view repoRemotePath, std::string_view revision,
                                               std::string_view startingAt, const Include& include, const Fetch& fetch) {
    return list(repoRemotePath, revision, startingAt, include, fetch, 0);
}

}  // namespace nimbrel
