#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pellomar/Hub/HubApi.hpp"
#include "pellomar/Utilities/ModelState.hpp"
#include "platform/ML/MLModelConfiguration.hpp"

namespace pellomar {

// Where a model repository lives and how to reach it.
struct ModelDownloadConfig {
    std::optional<std::string> downloadBase;  // hub cache root; the client's default when absent
    std::string modelRepo;                    // owner/name
    std::optional<std::string> modelToken;    // the environment's token when absent
    std::optional<std::string> modelFolder;   // a folder that may already hold the model folders
    bool useBackgroundSession = false;
    std::string endpoint;
    std::string revision;
};

// One model folder of a repository: name / version / variant.
struct ModelInfo {
    std::optional<std::string> version;
    std::optional<std::string> variant;
    std::string name;
    orvanta::platform::ml::MLComputeUnits computeUnits = orvanta::platform::ml::MLComputeUnits::all;

    // name/(version|*)/(variant|*)/*
    std::string downloadPattern() const;
    // The present levels joined with "/".
    std::string description() const;
    std::string debugDescription() const;
    // base / name [/ version] [/ variant]
    std::filesystem::path modelURL(const std::filesystem::path& baseURL) const;
    // The folder above the deepest component equal to the name; none when
    // no component is.
    std::optional<std::filesystem::path> findBaseFolder(const std::filesystem::path& in) const;
};

class ModelDownloaderError : public std::exception {
public:
    struct ModelUnavailable {
        std::string message;
    };
    explicit ModelDownloaderError(ModelUnavailable c) : message_(std::move(c.message)) {}
    static ModelDownloaderError modelUnavailable(std::string message) { return ModelDownloaderError({std::move(message)}); }
    const char* what() const noexcept override { return message_.c_str(); }
    std::optional<std::string> errorDescription() const { return message_; }

private:
    std::string message_;
};

// Finds the models of one hub repository on this machine: in a given
// folder, in the hub cache, or after a download when allowed. Each call
// builds its own hub client; nothing is kept between calls.
class ModelDownloader {
public:
    using ModelStateCallback = std::function<void(ModelState)>;
    using ProgressCallback = std::function<void(const hub::Progress&)>;

    explicit ModelDownloader(ModelDownloadConfig config);
    ModelDownloader(std::string endpoint, std::string repoName, std::optional<std::string> modelToken,
                    std::string revision, bool useBackgroundSession);
    virtual ~ModelDownloader() = default;

    const ModelDownloadConfig& config() const noexcept { return config_; }

    // The repository's local folder from a snapshot of the model's pattern.
    virtual std::filesystem::path downloadModel(const ModelInfo& modelInfo,
                                                const std::optional<std::filesystem::path>& downloadBase,
                                                std::optional<bool> useOfflineMode);
    virtual std::filesystem::path localRepoLocation(const std::optional<std::filesystem::path>& downloadBase) const;
    // Throws ModelDownloaderError (modelUnavailable) or the hub client's errors.
    virtual std::filesystem::path resolveModel(const std::string& name, const ModelInfo& modelInfo,
                                               const std::optional<std::filesystem::path>& modelFolder,
                                               const std::optional<std::filesystem::path>& downloadBase, bool download,
                                               const ModelStateCallback& modelStateCallback = {});
    virtual std::string resolveModelPath(const std::string& name, const ModelInfo& modelInfo,
                                         const std::optional<std::filesystem::path>& modelFolder,
                                         const std::optional<std::filesystem::path>& downloadBase, bool download,
                                         const ModelStateCallback& modelStateCallback = {});
    virtual std::filesystem::path resolveRepo(const std::vector<std::string>& patterns,
                                              const std::optional<std::filesystem::path>& downloadBase, bool download,
                                              const ProgressCallback& progressCallback = {});
    virtual std::vector<std::string> fetchFilenames(const std::vector<std::string>& patterns,
                                                    const std::optional<std::filesystem::path>& downloadBase);
    virtual std::optional<std::filesystem::path> modelURLIfExists(const std::filesystem::path& inFolder,
                                                                  const std::string& named) const;

private:
    bool patternsExistLocally(const std::vector<std::string>& patterns, const std::filesystem::path& folder) const;
    std::optional<std::filesystem::path> effectiveBase(const std::optional<std::filesystem::path>& downloadBase) const;
    hub::HubApi client(const std::optional<std::filesystem::path>& base, std::optional<bool> offline) const;
    hub::Repo repo() const;

    ModelDownloadConfig config_;
};

}  // namespace pellomar
