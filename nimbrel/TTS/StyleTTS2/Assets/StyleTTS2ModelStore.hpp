#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2ModelSource.hpp"
#include "platform/ML/MLModel.hpp"

namespace nimbrel {

template <typename T>
class SharedFirstLoad;

// The StyleTTS2 models: the eight default ones, loaded together from the
// repository folder (fetched first when incomplete), and the token-axis
// bucket variants of the BERT model and the diffusion sampler, fetched and
// loaded on first demand. Each model has a fixed placement unless the caller
// asks for CPU only.
//
// Safe to use from several threads. A load of the defaults keeps all eight or
// nothing; overlapping first loads (of the defaults or of one bucket model)
// share one load. No lock is held across a download or a model load.
class StyleTTS2ModelStore final : public StyleTTS2ModelSource {
public:
    using MLModel = orvanta::platform::ml::MLModel;
    using MLComputeUnits = orvanta::platform::ml::MLComputeUnits;

    // The eight default models, in load order.
    enum class Model { textEncoder, bert, refEncoder, fusedDiffusionSampler, durationPredictor, fusedF0nHarSource, decoderPre, decoderUpsample };

    // Stores the arguments only. Without a directory the repository lives
    // under the TTS cache root's "Models".
    StyleTTS2ModelStore(std::optional<std::filesystem::path> directory, MLComputeUnits computeUnits);
    ~StyleTTS2ModelStore() override;
    StyleTTS2ModelStore(const StyleTTS2ModelStore&) = delete;
    StyleTTS2ModelStore& operator=(const StyleTTS2ModelStore&) = delete;

    // Returns at once when loaded. Otherwise ensures the default bundles
    // (downloader errors unchanged) and loads them; StyleTTS2Error
    // modelFileNotFound or corruptedModel name the bundle that failed.
    void loadIfNeeded();

    // The loaded default models; StyleTTS2Error notInitialized when absent.
    MLModel textEncoder() override;
    MLModel bert();
    MLModel refEncoder() override;
    MLModel fusedDiffusionSampler();
    MLModel durationPredictor() override;
    MLModel fusedF0nHarSource() override;
    MLModel decoderPre() override;
    MLModel decoderUpsample() override;

    // The BERT model / diffusion sampler whose token axis fits `tokenCount`:
    // the default one up to StyleTTS2Constants::defaultBertTokens, else the
    // smallest bucket that fits, fetched and loaded once. Throws
    // noBucketAvailable above the largest bucket (before any disk or network
    // work), notInitialized before loadIfNeeded, and the downloader's and
    // loader's errors.
    MLModel bertModel(int tokenCount) override;
    MLModel samplerModel(int tokenCount) override;

    // The smallest bucket size not below `tokenCount`; noBucketAvailable when none.
    int resolveBucket(int tokenCount) override;

    // The repository folder; notInitialized before loadIfNeeded set it.
    std::filesystem::path repoDir() const;
    // Whether all eight default models are loaded.
    bool isLoaded() const;

    // Drops every model and bucket; the folder and settings stay, so the next
    // loadIfNeeded loads from disk again. A load in flight keeps nothing.
    void unload();

private:
    enum class BucketKind { bert, sampler };

    // The placement a model gets for a requested setting: CPU only overrides
    // everything, any other request gives the model's fixed placement.
    static MLComputeUnits placement(Model model, MLComputeUnits requested);
    // The bundle name of a default model, e.g. "text_encoder_fp16.mlmodelc".
    static std::string_view fileName(Model model);

    MLModel defaultModel(Model model) const;
    MLModel bucketModel(BucketKind kind, int tokenCount);
    MLModel loadBundle(const std::filesystem::path& repoDir, std::string_view name, MLComputeUnits units) const;

    const AppLogger logger_{"StyleTTS2ModelStore"};
    const std::optional<std::filesystem::path> directory_;
    const MLComputeUnits computeUnits_;

    struct Loaded;
    std::shared_ptr<SharedFirstLoad<Loaded>> slot() const;
    std::shared_ptr<const Loaded> loaded() const;
    std::shared_ptr<const Loaded> load() const;

    mutable std::mutex mutex_;
    // Replaced by unload, so a load in flight then lands in a slot nobody reads.
    std::shared_ptr<SharedFirstLoad<Loaded>> slot_;
    std::optional<std::filesystem::path> repoDirectory_;
};

}  // namespace nimbrel
