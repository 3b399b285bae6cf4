#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pellomar/Hub/Progress.hpp"
#include "pellomar/Utilities/Logging.hpp"
#include "pellomar/Utilities/ModelDownloader.hpp"
#include "pellomar/Utilities/ModelState.hpp"

namespace pellomar {

// What a host implements for its own models; the manager drives it.
class ModelLoader {
public:
    using ProgressCallback = std::function<void(const hub::Progress&)>;
    virtual ~ModelLoader() = default;
    // A folder that already holds the models; the download step is skipped.
    virtual std::optional<std::string> modelFolder() const = 0;
    // The folder that now holds the models (found or downloaded).
    virtual std::string resolveModels(ModelDownloader& downloader, const ProgressCallback& progressCallback) = 0;
    virtual void load(const std::string& from, bool prewarm) = 0;
    virtual void unload() = 0;
};

// Takes a set of models from absent to ready and back through a loader,
// keeping the state and reporting each change. Concurrent ensureModelsLoaded
// calls share one download-and-load; the other operations are meant to be
// called one at a time.
class ModelManager {
public:
    using StateCallback = std::function<void(ModelState oldState, ModelState newState)>;

    ModelManager(std::shared_ptr<ModelLoader> loader, std::shared_ptr<ModelDownloader> downloader);
    virtual ~ModelManager() = default;
    ModelManager(const ModelManager&) = delete;
    ModelManager& operator=(const ModelManager&) = delete;

    ModelState modelState() const;
    std::optional<std::filesystem::path> modelPath() const;
    std::optional<std::filesystem::path> modelFolder() const;
    StateCallback modelStateCallback() const;
    void setModelStateCallback(StateCallback callback);
    const std::shared_ptr<ModelDownloader>& downloader() const noexcept { return downloader_; }
    const std::shared_ptr<ModelLoader>& loader() const noexcept { return loader_; }

    bool isAvailable() const;
    bool isLoaded() const;

    // Errors of the loader pass on unchanged; wrong states throw
    // PellomarCoreError (invalidConfiguration).
    virtual void ensureModelsLoaded();
    virtual void downloadModels(const ModelLoader::ProgressCallback& progressCallback = {});
    virtual void prewarmModels();
    virtual void loadModels();
    virtual void unloadModels();

protected:
    // The run-time type's unqualified name, for log lines.
    const std::string& loggerName() const;

private:
    void setModelState(ModelState state);
    std::string resolvePath() const;
    void log(Logging::LogType type, const std::string& text) const;

    std::shared_ptr<ModelLoader> loader_;
    std::shared_ptr<ModelDownloader> downloader_;
    mutable std::mutex mutex_;
    ModelState modelState_ = ModelState::unloaded;
    std::optional<std::filesystem::path> modelPath_;
    StateCallback modelStateCallback_;
    mutable std::once_flag loggerNameOnce_;
    mutable std::string loggerName_;
    // The one load in flight that concurrent ensureModelsLoaded calls join.
    std::mutex inflightMutex_;
    std::shared_future<void> inflightLoad_;
};

}  // namespace pellomar
