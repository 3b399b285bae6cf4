#pragma once

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/KokoroAne/Assets/KokoroAneVocab.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneLexicon.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneConstants.hpp"
#include "nimbrel/TTS/KokoroAne/KokoroAneTypes.hpp"
#include "nimbrel/TTS/KokoroAne/Pipeline/KokoroAneComputeUnits.hpp"
#include "nimbrel/TTS/KokoroAne/Pipeline/KokoroAneVoicePack.hpp"
#include "nimbrel/TTS/KokoroAne/V3/KokoroAneV3Assets.hpp"
#include "platform/ML/MLModel.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace nimbrel {

class FrenchG2P;
class KokoroAneV3Pipeline;
class JapaneseG2P;
class MandarinG2P;
class MandarinG2pwModel;

// Everything one Kokoro language variant needs in memory: the seven stage
// models, the phoneme vocabulary, the voice packs used so far, the folder they
// came from, and the variant's language front end. Loads on first demand;
// concurrent first loads share one load. Safe to use from several threads.
class KokoroAneModelStore {
public:
    // Where the store gets its files and models. The defaults are the resource
    // downloader and the model layer; tests put their own in.
    struct Backend {
        // The repository folder of the variant under the models root.
        std::function<std::filesystem::path(KokoroAneVariant, const std::optional<std::filesystem::path>& directory)>
            ensureModels;
        // The file of a voice in the repository folder.
        std::function<std::filesystem::path(const std::string& voice, const std::filesystem::path& repoDirectory,
                                            KokoroAneVariant)>
            ensureVoicePack;
        std::function<orvanta::platform::ml::MLModel(const std::filesystem::path&,
                                                     const orvanta::platform::ml::MLModelConfiguration&)>
            loadModel;
        // The variant's repository folder, whether or not anything is in it.
        std::function<std::filesystem::path(KokoroAneVariant, const std::optional<std::filesystem::path>& directory)>
            repositoryDirectory;
        std::function<std::chrono::steady_clock::time_point()> now;
        // Version 3: the installed asset root, a voice file in it, and the
        // pipeline over the root's "base", "fast" and "decoder" folders.
        std::function<std::filesystem::path(KokoroAneVariant, const std::optional<std::filesystem::path>& directory)>
            ensureV3Assets;
        std::function<std::filesystem::path(const std::string& voice, KokoroAneVariant, const std::filesystem::path& root)>
            ensureV3Voice;
        std::function<std::shared_ptr<KokoroAneV3Pipeline>(const std::filesystem::path& root)> openV3Pipeline;
    };
    static Backend defaultBackend();

    // Loads nothing. `directory` is the models root (none: the downloader's
    // default); `computeUnits` routes each stage model.
    KokoroAneModelStore(std::optional<std::filesystem::path> directory, KokoroAneComputeUnits computeUnits,
                        KokoroAneVariant variant, KokoroAneVersion version = KokoroAneVersion::legacy,
                        Backend backend = defaultBackend());
    ~KokoroAneModelStore();
    KokoroAneModelStore(const KokoroAneModelStore&) = delete;
    KokoroAneModelStore& operator=(const KokoroAneModelStore&) = delete;

    KokoroAneVariant variant() const noexcept { return variant_; }
    KokoroAneVersion version() const noexcept { return version_; }
    const std::optional<std::filesystem::path>& directory() const noexcept { return directory_; }

    // Legacy: all seven stage models and the vocabulary are there; version 3:
    // the pipeline and the vocabulary.
    bool isLoaded() const;
    // Returns at once when loaded. A failed load leaves nothing behind: the
    // store is not marked loaded, and the next call starts over.
    void loadIfNeeded();
    // Throw KokoroAneError modelNotLoaded (the bundle name / "vocab.json").
    orvanta::platform::ml::MLModel model(KokoroAneStage stage) const;
    std::optional<orvanta::platform::ml::MLModel> modelIfLoaded(KokoroAneStage stage) const;
    KokoroAneVocab vocabulary() const;
    std::optional<KokoroAneVocab> vocabularyIfLoaded() const;
    std::optional<std::filesystem::path> repoDirectory() const;
    // The cached pack, else fetched from the repository and kept. Throws
    // modelNotLoaded "voice pack (repo not initialized)" before a load.
    KokoroAneVoicePack voicePack(const std::string& voice);
    // One version 3 run; the result has no text or phonemes (the manager
    // fills them in). Throws modelNotLoaded "ANE-v3" without a pipeline.
    KokoroAneSynthesisResult synthesizeV3(const std::vector<std::int32_t>& inputIds, const std::vector<float>& styleS,
                                          const std::vector<float>& styleTimbre, float speed, std::stop_token stop = {});
    // The stage timings of a version 3 run's milliseconds by model key.
    static KokoroAneStageTimings v3Timings(const std::map<std::string, double>& byModel);
    // Drops models, vocabulary, voices and front ends; a load in flight keeps
    // nothing. The Mandarin custom lexicon stays.
    void cleanup();

    // Language front ends, built once from the downloaded data and kept.
    std::shared_ptr<MandarinG2P> mandarinG2PPipeline();
    std::shared_ptr<JapaneseG2P> japaneseG2PPipeline();
    std::shared_ptr<FrenchG2P> frenchG2PPipeline();
    // Never throws: without a lexicon the Spanish rules run alone, and no new
    // attempt is made for five minutes.
    KokoroAneLexicon spanishLexicon();
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);

    static constexpr std::chrono::seconds spanishRetryDelay{300};

private:
    struct Loaded {
        std::map<KokoroAneStage, orvanta::platform::ml::MLModel> models;
        std::shared_ptr<KokoroAneV3Pipeline> v3Pipeline;
        std::optional<KokoroAneVocab> vocab;
        std::optional<KokoroAneVoicePack> defaultVoicePack;
        std::filesystem::path repoDirectory;
    };
    Loaded load() const;
    Loaded loadV3() const;
    std::shared_ptr<MandarinG2pwModel> loadG2pwIfAvailable(const std::filesystem::path& repoDirectory) const;
    bool isLoadedLocked() const;

    const AppLogger logger_{"KokoroAneModelStore"};
    const std::optional<std::filesystem::path> directory_;
    const KokoroAneComputeUnits computeUnits_;
    const KokoroAneVariant variant_;
    const KokoroAneVersion version_;
    const Backend backend_;

    mutable std::mutex mutex_;
    std::shared_future<void> loading_;
    // Bumped by cleanup, so a load or a front end begun before it keeps nothing.
    std::uint64_t generation_ = 0;
    std::map<KokoroAneStage, orvanta::platform::ml::MLModel> models_;
    std::shared_ptr<KokoroAneV3Pipeline> v3Pipeline_;
    std::optional<KokoroAneVocab> vocab_;
    std::map<std::string, KokoroAneVoicePack> voicePacks_;
    std::optional<std::filesystem::path> repoDirectory_;
    std::shared_ptr<MandarinG2P> mandarinG2P_;
    std::shared_ptr<JapaneseG2P> japaneseG2P_;
    std::shared_ptr<FrenchG2P> frenchG2P_;
    std::optional<KokoroAneLexicon> spanishLexiconCache_;
    std::optional<std::chrono::steady_clock::time_point> spanishLexiconRetryAfter_;
    MandarinCustomLexicon mandarinCustomLexicon_;
    // One build of each front end at a time: a second first caller waits and
    // takes the first one's result.
    std::mutex mandarinBuild_, japaneseBuild_, frenchBuild_, spanishBuild_;
};

}  // namespace nimbrel
