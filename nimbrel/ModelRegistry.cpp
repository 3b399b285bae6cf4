/*
 * Builds hub addresses for models and datasets and reads proxy settings from the environment.
 * Settings made by callers sit in one process-wide State; each accessor locks it, copies or
 * replaces a value and lets go, so no lock is held while matching or parsing. The model builders
 * join baseURL() and mapRepoPath() with the caller's pieces, and checked() turns text that does
 * not parse into an Error. Dataset paths skip the overrides, and revisions are mapped only through
 * mapRevision().
 */
#include "nimbrel/ModelRegistry.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "nimbrel/Shared/AppLogger.hpp"
#include "platform/Http/Url.hpp"

namespace nimbrel {

namespace {

// The mutex guards all three values and is not recursive, so code that holds it must not call
// baseURL() or another accessor, which would lock it again.
struct State {
    std::mutex mutex;
    std::optional<std::string> customBase;
    std::map<std::string, std::string> repoOverrides;
    std::map<std::string, std::string> revisionOverrides;
};

State& state() {
    static State s;
    return s;
}

const AppLogger& logger() {
    static const AppLogger log("ModelRegistry");
    return log;
}

// The replacement of the longest key that equals `path` or is a folder prefix of it.
std::optional<std::pair<std::string, std::string>> longestMatch(const std::map<std::string, std::string>& table,
                                                                std::string_view path) {
    std::vector<const std::pair<const std::string, std::string>*> keys;
    for (const auto& entry : table) keys.push_back(&entry);
    // Longest first, so the first hit is the most specific. Ties need no rule: two different keys
    // of equal length cannot both be a prefix of one path.
    std::stable_sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return a->first.size() > b->first.size(); });
    for (const auto* entry : keys) {
        const std::string& key = entry->first;
        // The slash test keeps key "a/kokoro" from catching "a/kokoro-82m" while it still catches
        // "a/kokoro/ANE". The size test comes first so that the index stays in range.
        if (path == key || (path.size() > key.size() && path.starts_with(key) && path[key.size()] == '/'))
            return std::pair(key, entry->second);
    }
    return std::nullopt;
}

// Parses only to validate: the result is the text as it was joined, not a normalised form.
std::string checked(std::string text) {
    auto url = orvanta::platform::http::parseHttpUrl(text);
    if (!url) throw ModelRegistry::Error(std::move(text));
    return text;
}

std::optional<ModelRegistry::Proxy> parseProxy(const char* value, std::string_view type) {
    // Any scheme: only the host and the explicit port are used.
    std::string text(value);
    std::string_view rest = text;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // Drops user info up to the last '@'. The path has to be gone by now, or an '@' inside it
    // would count: "me@box:8080/x" is already "me@box:8080" and becomes "box:8080".
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    std::optional<ModelRegistry::Proxy> proxy;
    const auto colon = rest.rfind(':');
    if (colon != std::string_view::npos && colon > 0 && colon + 1 < rest.size() && rest.find(' ') == std::string_view::npos) {
        const std::string_view digits = rest.substr(colon + 1);
        const std::string_view host = rest.substr(0, colon);
        // Five digits at most keep std::stoi in range, 99999 at worst; the port test below then
        // rejects 65536 and up. The colon test above ensures at least one digit.
        if (digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string_view::npos && !host.empty()) {
            const int port = std::stoi(std::string(digits));
            if (port <= 65535) proxy = ModelRegistry::Proxy{std::string(host), port};
        }
    }
    if (!proxy) {
        logger().warning("Invalid " + std::string(type) + " proxy URL: " + text);
        return std::nullopt;
    }
    logger().info("Configured " + std::string(type) + " proxy: " + proxy->host + ":" + std::to_string(proxy->port));
    return proxy;
}

}  // namespace

std::string ModelRegistry::baseURL() {
    {
        std::lock_guard lock(state().mutex);
        if (state().customBase) return *state().customBase;
    }
    if (const char* v = std::getenv("REGISTRY_URL")) return v;
    if (const char* v = std::getenv("MODEL_REGISTRY_URL")) return v;
    return std::string(defaultBaseURL);
}

void ModelRegistry::setBaseURL(std::string url) {
    std::lock_guard lock(state().mutex);
    state().customBase = std::move(url);
}

std::map<std::string, std::string> ModelRegistry::repoOverrides() {
    std::lock_guard lock(state().mutex);
    // A copy, so the caller can search it without the lock while another thread replaces the map.
    return state().repoOverrides;
}

void ModelRegistry::setRepoOverrides(std::map<std::string, std::string> overrides) {
    std::lock_guard lock(state().mutex);
    state().repoOverrides = std::move(overrides);
}

std::map<std::string, std::string> ModelRegistry::revisionOverrides() {
    std::lock_guard lock(state().mutex);
    return state().revisionOverrides;
}

void ModelRegistry::setRevisionOverrides(std::map<std::string, std::string> overrides) {
    std::lock_guard lock(state().mutex);
    state().revisionOverrides = std::move(overrides);
}

std::string ModelRegistry::mapRepoPath(std::string_view repoPath) {
    const auto table = repoOverrides();
    if (table.empty()) return std::string(repoPath);
    auto match = longestMatch(table, repoPath);
    if (!match) return std::string(repoPath);
    // Swaps the matched prefix and keeps the tail with its slash: with "a/b" mapped to "m",
    // "a/b/c" becomes "m/c" and "a/b" itself becomes "m".
    return match->second + std::string(repoPath.substr(match->first.size()));
}

std::string ModelRegistry::mapRevision(std::string_view repoPath, std::string_view defaultRevision) {
    // The temporary map dies with this statement; longestMatch returns copies, so match outlives
    // it.
    auto match = longestMatch(revisionOverrides(), repoPath);
    return match ? match->second : std::string(defaultRevision);
}

std::string ModelRegistry::apiModels(std::string_view repoPath, std::string_view apiPath) {
    return checked(baseURL() + "/api/models/" + mapRepoPath(repoPath) + "/" + std::string(apiPath));
}

std::string ModelRegistry::resolveModel(std::string_view repoPath, std::string_view filePath, std::string_view revision) {
    // The revision goes in as given; a caller that wants the overrides applied passes it through
    // mapRevision() first.
    return checked(baseURL() + "/" + mapRepoPath(repoPath) + "/resolve/" + std::string(revision) + "/" +
                   std::string(filePath));
}

std::string ModelRegistry::apiDatasets(std::string_view datasetPath, std::string_view apiPath) {
    return checked(baseURL() + "/api/datasets/" + std::string(datasetPath) + "/" + std::string(apiPath));
}

std::string ModelRegistry::resolveDataset(std::string_view datasetPath, std::string_view filePath,
                                          std::string_view revision) {
    return checked(resolveDatasetBase(datasetPath, revision) + "/" + std::string(filePath));
}

std::string ModelRegistry::resolveDatasetBase(std::string_view datasetPath, std::string_view revision) {
    return baseURL() + "/datasets/" + std::string(datasetPath) + "/resolve/" + std::string(revision);
}

std::optional<ModelRegistry::ProxySettings> ModelRegistry::configureProxySettings() {
    ProxySettings settings;
    if (const char* v = std::getenv("https_proxy")) settings.https = parseProxy(v, "HTTPS");
    if (const char* v = std::getenv("http_proxy")) settings.http = parseProxy(v, "HTTP");
    if (!settings.https && !settings.http) return std::nullopt;
    return settings;
}

void ModelRegistry::resetForTesting() {
    // Held across all three so that no accessor runs in mid-reset. Environment variables still
    // apply afterwards.
    std::lock_guard lock(state().mutex);
    state().customBase.reset();
    state().repoOverrides.clear();
    state().revisionOverrides.clear();
}

}  // namespace nimbrel
