/*
 * Takes a set of models from unloaded through downloaded, and optionally prewarmed, to loaded, and
 * back again. The loader does the actual finding, loading and unloading; the code here decides
 * when each step may run, remembers the resolved path and tells the callback about state changes.
 * prewarmModels and loadModels start the download themselves when the state is unloaded, and
 * ensureModelsLoaded wraps download and load so that concurrent callers share one run. State, path
 * and callback are guarded by one mutex, the load in flight by another.
 */
#include "pellomar/Utilities/ModelManager.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "pellomar/PellomarCoreError.hpp"

namespace pellomar {

namespace {

// An exception_ptr cannot be inspected directly, so the error is rethrown and caught again to
// reach its text. The pointer must not be null.
std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace

ModelManager::ModelManager(std::shared_ptr<ModelLoader> loader, std::shared_ptr<ModelDownloader> downloader)
    : loader_(std::move(loader)), downloader_(std::move(downloader)) {}

const std::string& ModelManager::loggerName() const {
    // Worked out once per object, on first use. For an object of this very class,
    // "pellomar::ModelManager" is cut after the last "::" to "ModelManager". The string is not
    // written again, so a reference to it can be returned without a lock.
    std::call_once(loggerNameOnce_, [this] {
        int status = 0;
        const char* mangled = typeid(*this).name();
        char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        std::string name = (status == 0 && demangled) ? demangled : mangled;
        // The demangler allocates its result with malloc, so it is released with free, and only
        // after name has copied it. A null result is harmless here.
        std::free(demangled);
        if (const auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
        loggerName_ = name;
    });
    return loggerName_;
}

// The text has to bring the closing bracket itself: "] Models loaded successfully" is logged as
// "[ModelManager] Models loaded successfully".
void ModelManager::log(Logging::LogType type, const std::string& text) const {
    Logging::shared().log(type, Logging::Format{}, "[" + loggerName() + text);
}

ModelState ModelManager::modelState() const {
    std::lock_guard lock(mutex_);
    return modelState_;
}

void ModelManager::setModelState(ModelState state) {
    ModelState old;
    StateCallback callback;
    {
        std::lock_guard lock(mutex_);
        old = modelState_;
        modelState_ = state;
        callback = modelStateCallback_;
    }
    // Called after the lock is released, because a callback that reads modelState() would
    // otherwise deadlock on the same mutex. Setting the current state again reports nothing.
    if (old != state && callback) callback(old, state);
}

std::optional<std::filesystem::path> ModelManager::modelPath() const {
    std::lock_guard lock(mutex_);
    return modelPath_;
}

std::optional<std::filesystem::path> ModelManager::modelFolder() const {
    if (auto folder = loader_->modelFolder()) return std::filesystem::path(*folder);
    return std::nullopt;
}

ModelManager::StateCallback ModelManager::modelStateCallback() const {
    std::lock_guard lock(mutex_);
    return modelStateCallback_;
}

void ModelManager::setModelStateCallback(StateCallback callback) {
    std::lock_guard lock(mutex_);
    modelStateCallback_ = std::move(callback);
}

bool ModelManager::isAvailable() const {
    const auto state = modelState();
    return state == ModelState::loading || state == ModelState::loaded || state == ModelState::downloaded;
}

bool ModelManager::isLoaded() const {
    return modelState() == ModelState::loaded;
}

std::string ModelManager::resolvePath() const {
    // A path stored by downloadModels wins over the loader's own folder.
    if (auto path = modelPath()) return path->string();
    if (auto folder = loader_->modelFolder()) return *folder;
    throw PellomarCoreError::invalidConfiguration(
        "No model path available. Call downloadModels() first, or provide modelFolder.");
}

void ModelManager::downloadModels(const ModelLoader::ProgressCallback& progressCallback) {
    const auto state = modelState();
    if (state != ModelState::unloaded) {
        log(Logging::LogType::debug,
            "] Models already downloaded (state: " + std::string(description(state)) + "), skipping download");
        return;
    }
    if (auto folder = loader_->modelFolder()) {
        log(Logging::LogType::debug, "] modelFolder is set, skipping download");
        {
            // The path is stored before the state changes, so a callback told of downloaded can
            // already read modelPath(). The block ends the lock before setModelState takes the
            // same mutex.
            std::lock_guard lock(mutex_);
            modelPath_ = std::filesystem::path(*folder);
        }
        setModelState(ModelState::downloaded);
        return;
    }
    log(Logging::LogType::info, "] Starting download process...");
    setModelState(ModelState::downloading);
    std::string path;
    try {
        path = loader_->resolveModels(*downloader_, progressCallback);
    } catch (...) {
        // Going back to unloaded lets a later call try again, since downloadModels does nothing in
        // other states. The bare throw below passes the loader's error on unchanged.
        setModelState(ModelState::unloaded);
        log(Logging::LogType::error, "] Failed to download models: " + errorText(std::current_exception()));
        throw;
    }
    {
        std::lock_guard lock(mutex_);
        modelPath_ = std::filesystem::path(path);
    }
    setModelState(ModelState::downloaded);
    log(Logging::LogType::info, "] Models downloaded to " + path);
}

void ModelManager::prewarmModels() {
    if (modelState() == ModelState::unloaded) downloadModels();
    const std::string path = resolvePath();
    // Read again, because the download above may have moved the state from unloaded to downloaded.
    const auto state = modelState();
    if (state == ModelState::prewarmed) {
        log(Logging::LogType::debug, "] Models already prewarmed, skipping");
        return;
    }
    if (state != ModelState::downloaded) {
        throw PellomarCoreError::invalidConfiguration("Cannot prewarm in state: " + std::string(description(state)));
    }
    setModelState(ModelState::prewarming);
    try {
        loader_->load(path, true);
    } catch (...) {
        setModelState(ModelState::unloaded);
        log(Logging::LogType::error, "] Failed to prewarm models: " + errorText(std::current_exception()));
        throw;
    }
    setModelState(ModelState::prewarmed);
    log(Logging::LogType::info, "] Models prewarmed successfully");
}

void ModelManager::loadModels() {
    if (modelState() == ModelState::unloaded) downloadModels();
    const std::string path = resolvePath();
    const auto state = modelState();
    if (state == ModelState::loaded) {
        log(Logging::LogType::debug, "] Models already loaded, skipping");
        return;
    }
    // Prewarming is optional, so both downloaded and prewarmed may lead to a load. A state such as
    // downloading ends in the exception.
    if (state != ModelState::downloaded && state != ModelState::prewarmed) {
        throw PellomarCoreError::invalidConfiguration("Cannot load in state: " + std::string(description(state)));
    }
    setModelState(ModelState::loading);
    try {
        loader_->load(path, false);
    } catch (...) {
        setModelState(ModelState::unloaded);
        log(Logging::LogType::error, "] Failed to load models: " + errorText(std::current_exception()));
        throw;
    }
    setModelState(ModelState::loaded);
    log(Logging::LogType::info, "] Models loaded successfully");
}

void ModelManager::unloadModels() {
    const auto state = modelState();
    if (state != ModelState::loaded && state != ModelState::prewarmed) return;
    setModelState(ModelState::unloading);
    loader_->unload();
    setModelState(ModelState::unloaded);
}

void ModelManager::ensureModelsLoaded() {
    if (modelState() == ModelState::loaded) return;
    std::shared_future<void> joined;
    std::promise<void> promise;
    {
        std::lock_guard lock(inflightMutex_);
        // A valid future means another caller is already loading, so this one takes a copy and
        // waits. Otherwise this caller publishes its own future and must fulfil the promise on
        // each path below.
        if (inflightLoad_.valid()) {
            joined = inflightLoad_;
        } else {
            inflightLoad_ = promise.get_future().share();
        }
    }
    if (joined.valid()) {
        joined.get();  // the same outcome as the caller that started the load
        return;
    }
    std::exception_ptr failure;
    try {
        // Checked again because another load may have finished between the first check and taking
        // the lock; then only the promise is left to fulfil.
        if (modelState() != ModelState::loaded) {
            downloadModels();
            loadModels();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    {
        // The slot is emptied before the promise is fulfilled, so a waiter that wakes with an
        // error and retries starts a new load instead of joining the finished one. Waiters hold
        // their own copies of the future.
        std::lock_guard lock(inflightMutex_);
        inflightLoad_ = {};
    }
    if (failure) {
        promise.set_exception(failure);
        std::rethrow_exception(failure);
    }
    promise.set_value();
}

}  // namespace pellomar
