#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/Shared/Download/DownloadConfig.hpp"
#include "nimbrel/TTS/Shared/SharedFirstLoad.hpp"
#include "platform/ML/MLModel.hpp"

namespace nimbrel {

class OrbenneTokenizer;

// The loaded Orbenne models: the variant's text encoder and flow-matching
// decoder with the tokenizer (loaded together), and the two vocoders, each
// loaded when a pass first needs it. Safe from several threads: concurrent
// first loads share one load, and no lock is held while loading.
class OrbenneModelStore {
public:
    // `directory` is the cache root (none: the synthesis cache's "Models");
    // `variant` is "gpu" or "ane", else std::invalid_argument.
    OrbenneModelStore(std::optional<std::filesystem::path> directory, std::string variant,
                      std::optional<orvanta::platform::ml::MLComputeUnits> computeUnitsOverride = std::nullopt);
    OrbenneModelStore(const OrbenneModelStore&) = delete;
    OrbenneModelStore& operator=(const OrbenneModelStore&) = delete;

    // Ensures the repository (downloading when needed) and loads the encoder,
    // decoder and tokenizer; returns at once when they are loaded. On failure
    // nothing is kept and the next call tries again.
    void loadIfNeeded(const DownloadProgressHandler& progressHandler = {});

    // The loaded item, or OrbenneError notInitialized.
    orvanta::platform::ml::MLModel textEncoder() const;
    orvanta::platform::ml::MLModel fmDecoder() const;
    std::shared_ptr<const OrbenneTokenizer> tokenizer() const;

    // The vocoder for 282 frames, or for 555 for any other bucket (cached
    // under the bucket asked for). notInitialized before the repository
    // folder is known.
    orvanta::platform::ml::MLModel vocoder(int bucket);

    // Drops every model and the tokenizer; the repository folder is kept.
    void unload();

    const std::string& variant() const noexcept { return variant_; }

private:
    struct Loaded {
        orvanta::platform::ml::MLModel textEncoder;
        orvanta::platform::ml::MLModel fmDecoder;
        std::shared_ptr<const OrbenneTokenizer> tokenizer;
    };
    using VocoderLoad = SharedFirstLoad<orvanta::platform::ml::MLModel>;

    std::shared_ptr<const Loaded> loaded() const;
    orvanta::platform::ml::MLModel loadModel(const std::filesystem::path& repoDir, const std::string& fileName,
                                             orvanta::platform::ml::MLComputeUnits units) const;

    const AppLogger logger_{"OrbenneModelStore"};
    const std::optional<std::filesystem::path> directory_;
    const std::optional<orvanta::platform::ml::MLComputeUnits> computeUnitsOverride_;
    const std::string variant_;

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::shared_ptr<SharedFirstLoad<Loaded>> models_ = std::make_shared<SharedFirstLoad<Loaded>>();
    std::map<int, std::shared_ptr<VocoderLoad>> vocoders_;
};

}  // namespace nimbrel
