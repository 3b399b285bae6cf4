#pragma once

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// Where the speech package fetches its models from: the hub's base address
// (with environment overrides for mirrors), repository-path and revision
// overrides set by the embedding program, hub URLs, and the proxy settings.
// The settable values are read by many download threads at once and guarded
// by one lock.
class ModelRegistry {
public:
    class Error : public std::exception {
    public:
        explicit Error(std::string url) : url_(std::move(url)), message_("Invalid URL construction: " + url_) {}
        const std::string& url() const noexcept { return url_; }
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        std::string url_;
        std::string message_;
    };

    // The public hub, when nothing overrides it.
    static constexpr std::string_view defaultBaseURL = "https://hub.pellomar.app";

    // The custom value, else REGISTRY_URL, else MODEL_REGISTRY_URL (each as
    // given, even empty), else the public hub. Read anew each time.
    static std::string baseURL();
    static void setBaseURL(std::string url);

    // Repository path prefix to replacement path / to revision.
    static std::map<std::string, std::string> repoOverrides();
    static void setRepoOverrides(std::map<std::string, std::string> overrides);
    static std::map<std::string, std::string> revisionOverrides();
    static void setRevisionOverrides(std::map<std::string, std::string> overrides);

    // The longest matching key wins: the path equal to it, or starting with it and "/".
    static std::string mapRepoPath(std::string_view repoPath);
    static std::string mapRevision(std::string_view repoPath, std::string_view defaultRevision);

    // Hub addresses; each throws Error when the text is not a URL.
    static std::string apiModels(std::string_view repoPath, std::string_view apiPath);
    static std::string resolveModel(std::string_view repoPath, std::string_view filePath, std::string_view revision);
    static std::string apiDatasets(std::string_view datasetPath, std::string_view apiPath);
    static std::string resolveDataset(std::string_view datasetPath, std::string_view filePath, std::string_view revision);
    static std::string resolveDatasetBase(std::string_view datasetPath, std::string_view revision);

    // The proxies named by https_proxy and http_proxy (host and explicit
    // port), logged as they are read; none when neither gives one. libcurl
    // reads the same variables for every request of the HTTP client.
    struct Proxy {
        std::string host;
        int port = 0;
        bool operator==(const Proxy&) const = default;
    };
    struct ProxySettings {
        std::optional<Proxy> https;
        std::optional<Proxy> http;
        bool operator==(const ProxySettings&) const = default;
    };
    static std::optional<ProxySettings> configureProxySettings();

    // Test support: forget the custom base URL and the overrides.
    static void resetForTesting();
};

}  // namespace nimbrel
