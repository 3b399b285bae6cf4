#pragma once

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "nimbrel/TTS/Morvique/MorviqueConstants.hpp"
#include "platform/ML/MLModel.hpp"

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace nimbrel {

// Keeps one Morvique variant's repository in the local cache (fetching it
// from the model hub when incomplete) and holds its two models and its
// phoneme vocabulary once loaded. Safe to use from several threads;
// overlapping first loads share one download and one load.
class MorviqueModelStore {
public:
    struct Models {
        orvanta::platform::ml::MLModel text;
        orvanta::platform::ml::MLModel acoustic;
    };

    // Loads nothing and does not check the compute units yet. Without a
    // directory the repository lives under the TTS cache root's "Models".
    MorviqueModelStore(MorviqueVariant variant, std::optional<std::filesystem::path> directory,
                       orvanta::platform::ml::MLComputeUnits computeUnits);
    MorviqueModelStore(const MorviqueModelStore&) = delete;
    MorviqueModelStore& operator=(const MorviqueModelStore&) = delete;

    // Returns at once when everything is loaded. Throws MorviqueError:
    // unsupportedComputeUnits (before touching the cache), downloadFailed,
    // modelFileNotFound, corruptedModel; a cache root that cannot be made
    // throws the file system's error.
    void loadIfNeeded();
    // Throws MorviqueError notInitialized unless both models are loaded.
    Models models() const;
    // Throws MorviqueError notInitialized when no vocabulary is loaded.
    KokoroAneVocab vocabulary() const;
    bool hasModels() const;
    bool hasVocabulary() const;
    // Drops both models and the vocabulary; a load in flight keeps nothing.
    void unload();

private:
    struct Loaded {
        std::optional<orvanta::platform::ml::MLModel> text;
        std::optional<orvanta::platform::ml::MLModel> acoustic;
        std::optional<KokoroAneVocab> vocab;
    };

    void load(Loaded& into) const;
    std::filesystem::path ensureModels() const;
    static std::filesystem::path defaultCacheRoot();
    orvanta::platform::ml::MLModel loadModel(const std::filesystem::path& repoDir, std::string_view fileName) const;

    const AppLogger logger_{"MorviqueModelStore"};
    const MorviqueVariant variant_;
    const std::optional<std::filesystem::path> directory_;
    const orvanta::platform::ml::MLComputeUnits computeUnits_;

    mutable std::mutex mutex_;
    std::optional<orvanta::platform::ml::MLModel> textModel_;
    std::optional<orvanta::platform::ml::MLModel> acousticModel_;
    std::optional<KokoroAneVocab> vocab_;
    // The load in flight, which later callers wait for instead of loading again.
    std::shared_future<void> loading_;
    // Bumped by unload, so a load that started before it keeps nothing.
    std::uint64_t generation_ = 0;
};

}  // namespace nimbrel
