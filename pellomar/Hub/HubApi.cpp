/*
 * Sets up the hub client, lists a repository's files, and fixes the JSON forms and folder layout
 * that the other operations build on. The constructor settles token, endpoint and download base
 * once, arguments before environment, so later changes to the environment do not reach an existing
 * client. getFilenames builds a URL from these, fetches it through httpGet, decodes the body and
 * filters the names. The type of an error tells its source: HubClientError for requests,
 * JsonReadError for unfit JSON, EnvironmentError for unsafe repository ids.
 */
#include "pellomar/Hub/HubApi.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <unordered_set>
#include <utility>

#include "pellomar/Hub/HubUrl.hpp"
#include "pellomar/Utilities/FoundationExtensions.hpp"
#include "pellomar/Utilities/Regex.hpp"
#include "platform/Http/HttpClient.hpp"
#include "platform/Http/HttpError.hpp"
#include "platform/Paths/StandardPaths.hpp"

namespace pellomar::hub {

namespace http = orvanta::platform::http;
namespace fs = std::filesystem;
using nlohmann::json;

std::string_view toRaw(RepoType type) noexcept {
    switch (type) {
        case RepoType::models: return "models";
        case RepoType::datasets: return "datasets";
        case RepoType::spaces: return "spaces";
    }
    // Reached only when the value is none of the enumerators, for example after a cast from an
    // integer.
    return "models";
}

std::optional<RepoType> repoTypeFromRaw(std::string_view raw) noexcept {
    if (raw == "models") return RepoType::models;
    if (raw == "datasets") return RepoType::datasets;
    if (raw == "spaces") return RepoType::spaces;
    return std::nullopt;
}

std::string encodeRepo(const Repo& repo) {
    json j = json::object();
    j["id"] = repo.id;
    j["type"] = std::string(toRaw(repo.type));
    // dump throws the JSON library's own error, not JsonReadError, when the id is not valid UTF-8.
    return j.dump();
}

Repo decodeRepo(std::string_view text) {
    // With exceptions turned off, bad input gives a discarded value, so callers see JsonReadError
    // and not the library's parse error.
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) throw JsonReadError("the data is not valid JSON");
    if (!j.is_object()) throw JsonReadError("expected an object");
    auto id = j.find("id");
    if (id == j.end() || !id->is_string()) throw JsonReadError("no string value for key \"id\"");
    auto type = j.find("type");
    if (type == j.end() || !type->is_string()) throw JsonReadError("no string value for key \"type\"");
    auto kind = repoTypeFromRaw(type->get<std::string>());
    if (!kind) throw JsonReadError("cannot initialize RepoType from \"" + type->get<std::string>() + "\"");
    return Repo{id->get<std::string>(), *kind};
}

SiblingsResponse decodeSiblingsResponse(std::string_view text) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) throw JsonReadError("the data is not valid JSON");
    if (!j.is_object()) throw JsonReadError("expected an object at the top level");
    auto siblings = j.find("siblings");
    if (siblings == j.end()) throw JsonReadError("no value for key \"siblings\"");
    if (!siblings->is_array()) throw JsonReadError("\"siblings\" is not a list");
    SiblingsResponse out;
    // One bad entry fails the whole listing, so a caller never works from a partial one. An empty
    // list is valid and gives no names.
    for (const auto& entry : *siblings) {
        if (!entry.is_object()) throw JsonReadError("a sibling is not an object");
        auto name = entry.find("rfilename");
        if (name == entry.end()) throw JsonReadError("no value for key \"rfilename\"");
        if (!name->is_string()) throw JsonReadError("\"rfilename\" is not a string");
        out.siblings.push_back({name->get<std::string>()});
    }
    return out;
}

std::string encodeSiblingsResponse(const SiblingsResponse& response) {
    json list = json::array();
    for (const auto& s : response.siblings) list.push_back(json{{"rfilename", s.rfilename}});
    return json{{"siblings", list}}.dump();
}

namespace {

// Unset and empty stay distinct: an empty variable gives an empty string. hubEndpointFromEnv
// passes that on, while hubTokenFromEnv skips it.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> hubTokenFromEnv() {
    for (const char* name : {"HUB_TOKEN", "MODEL_HUB_TOKEN"}) {
        auto value = environment(name);
        if (value && !value->empty()) return value;
    }
    return std::nullopt;
}

}  // namespace

HubApi::HubApi(std::optional<fs::path> base, std::optional<std::string> token, std::optional<std::string> endpointText,
               bool background, std::optional<bool> offline)
    : networkMonitor_(std::make_shared<NetworkMonitor>()) {
    // An empty token that was passed in stops the environment lookup, and the requests send no
    // Authorization header for it. That is how a caller stays anonymous while HUB_TOKEN is set.
    hubToken = token ? std::move(token) : hubTokenFromEnv();
    if (environment("CI_DISABLE_NETWORK_MONITOR") == std::optional<std::string>("1")) {
        // Says only whether there is a token, never what it is.
        std::fputs(hubToken ? "✅ got token\n" : "🔴 NO TOKEN **\n", stdout);
        std::fflush(stdout);
    }
    downloadBase = base ? std::move(*base) : orvanta::platform::StandardPaths::documents() / "modelhub";
    endpoint = endpointText ? std::move(*endpointText) : hubEndpointFromEnv();
    useBackgroundSession = background;
    useOfflineMode = offline;
    // snapshot asks this shared monitor whether to work offline when useOfflineMode is absent.
    NetworkMonitor::shared().startMonitoring();
}

std::string HubApi::hubEndpointFromEnv() {
    if (auto value = environment("HUB_ENDPOINT")) return *value;
    return std::string(defaultEndpoint);
}

http::Response HubApi::httpGet(const std::string& url, std::stop_token stop) const {
    http::Request request;
    request.method = "GET";
    request.url = url;
    request.stallTimeout = std::chrono::seconds(60);
    request.connectTimeout = std::chrono::seconds(60);
    if (hubToken && !hubToken->empty()) {
        request.headers.set("Authorization", "Bearer " + *hubToken);
        request.credentialHeaders.push_back("Authorization");
    }
    // Declared outside the try block so that only the transfer is covered by it; the status errors
    // below are thrown outside its handler.
    http::Response response;
    try {
        response = http::HttpClient::shared().send(request, std::move(stop));
    } catch (const http::HttpError& e) {
        throw HubClientError(HubClientError::DownloadError{e.what()});
    }
    const int status = response.status;
    // Narrower than httpHead: a 3xx that arrives here, such as 304, throws HttpStatusCode, because
    // the caller needs a body.
    if (status >= 200 && status <= 299) return response;
    if (status == 401 || status == 403) throw HubClientError(HubClientError::AuthorizationRequired{status});
    if (status == 404) throw HubClientError(HubClientError::FileNotFound{lastPathComponent(url)});
    throw HubClientError(HubClientError::HttpStatusCode{status});
}

std::vector<std::string> HubApi::getFilenames(const Repo& repo, const std::string& revision,
                                              const std::vector<std::string>& globs, std::stop_token stop) const {
    // For a model "owner/name" at "main" the path becomes api/models/owner/name/revision/main
    // under the endpoint.
    std::string url = appendingPath(endpoint, "api");
    url = appendingPath(url, toRaw(repo.type));
    url = appendingPath(url, repo.id);
    url = appendingPath(url, "revision");
    url = appendingPathComponent(url, revision);

    auto response = httpGet(url, std::move(stop));
    auto decoded = decodeSiblingsResponse(response.body);
    std::vector<std::string> names;
    names.reserve(decoded.siblings.size());
    for (auto& sibling : decoded.siblings) names.push_back(std::move(sibling.rfilename));
    // Without globs the list is returned untouched, so a name the hub lists twice stays twice.
    if (globs.empty()) return names;

    // Several globs can pick the same name, and the set merges them. From a.json, b.txt and
    // c.json, the globs "*.json" and "a*" select a.json and c.json.
    std::unordered_set<std::string> selected;
    for (const auto& glob : globs)
        for (auto& name : matching(names, glob)) selected.insert(std::move(name));
    // Each selected name once, in the hub's order.
    std::vector<std::string> out;
    // erase returns 1 only the first time a name is met, which drops repeats while the hub's order
    // is kept.
    for (const auto& name : names)
        if (selected.erase(name) > 0) out.push_back(name);
    return out;
}

bool isValidHash(std::string_view text, std::string_view pattern) {
    // The pattern is compiled anew on each call. A match anywhere in the text is enough, so a test
    // of the whole text needs anchors, as sha256Pattern has.
    auto regex = Regex::tryCompile(pattern);
    return regex && !regex->matches(text).empty();
}

fs::path repositoryFolder(const fs::path& downloadBase, const Repo& repo) {
    // Must come before the join: appending an absolute path with "/" discards everything to its
    // left, so an id of "/x" would give "/x" itself and not a folder under the download base.
    if (!isSafeRelativePath(repo.id))
        throw EnvironmentError::invalidMetadata("Unsafe repository id: " + repo.id);
    return downloadBase / std::string(toRaw(repo.type)) / repo.id;
}

fs::path metadataFolder(const fs::path& repositoryFolder) {
    // It lies inside the repository's folder, so removing that folder removes the records too.
    return repositoryFolder / ".cache" / "modelhub" / "download";
}

std::string fileUrlText(const fs::path& path) {
    return "file://" + percentEncodedPath(fs::absolute(path).lexically_normal().string());
}

}  // namespace pellomar::hub

// Covers id and type, the same fields operator== compares, so equal repositories hash alike. A new
// field that takes part in equality may be left out here, but nothing outside equality may be
// added.
std::size_t std::hash<pellomar::hub::Repo>::operator()(const pellomar::hub::Repo& repo) const noexcept {
    std::size_t h = std::hash<std::string>{}(repo.id);
    // The shifts mix the id's hash into the second step, so the result is more than a plain XOR of
    // the two hashes.
    h ^= std::hash<std::string_view>{}(pellomar::hub::toRaw(repo.type)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}
