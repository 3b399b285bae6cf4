#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "nimbrel/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsVoiceData.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsModelKeys.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"
#include "platform/ML/MLModel.hpp"

namespace nimbrel {

struct PocketTtsStateModels;

// Everything loaded for one language pack at one precision and placement:
// the models, their input and output names, the constants, the voices asked
// for so far and, for cloning, the encoder and the speaker projection.
//
// Safe to use from several threads. A load either completes and is kept
// whole, or keeps nothing; overlapping first loads (and overlapping loads of
// one voice or of the encoder) share one load. No lock is held across a
// download, a model load or a file read.
class PocketTtsModelStore {
public:
    using MLModel = orvanta::platform::ml::MLModel;

    // Stores the arguments only: no input or output, cannot fail. Without a
    // directory the downloader uses the TTS cache root.
    PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                        PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                        PocketTtsComputeUnits computeUnits = PocketTtsComputeUnits::defaultUnits());
    ~PocketTtsModelStore();
    PocketTtsModelStore(const PocketTtsModelStore&) = delete;
    PocketTtsModelStore& operator=(const PocketTtsModelStore&) = delete;

    // Fetches the pack and loads models, names and constants once. Errors of
    // the downloader, the model layer, key discovery and the constants loader
    // pass through; after an error the store holds nothing of that load.
    void loadIfNeeded();

    // The Part's throwing accessors: PocketTTSError modelNotFound when absent.
    MLModel condStep() const;
    MLModel condPrefill() const;
    bool hasCondPrefill() const;
    MLModel flowlmStep() const;
    MLModel flowDecoder() const;
    MLModel mimiDecoder() const;
    // A copy of the bundle.
    PocketTtsConstantsBundle constants() const;
    // The language pack's folder.
    std::filesystem::path repoDir() const;

    // The named voice, loaded once and cached under the name exactly as given.
    PocketTtsVoiceData voiceData(std::string_view name);

    // Fetches and loads the cloning encoder once: the pack's own one where the
    // language has it, else the shared one.
    void loadMimiEncoderIfNeeded();
    MLModel mimiEncoder() const;
    // Whether an encoder is on disk for the loaded pack; never downloads.
    bool isMimiEncoderAvailable() const;

    // A voice from a recording. Needs loadMimiEncoderIfNeeded() first. The
    // result is not cached. A 6-layer non-English pack cloned through the
    // shared encoder without its projection files is refused
    // (processingFailed): that combination gives garbled audio.
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile);
    // Mono samples at 24 kHz.
    PocketTtsVoiceData cloneVoice(std::span<const float> samples);

    PocketTtsLanguage language() const noexcept { return language_; }
    PocketTtsPrecision precision() const noexcept { return precision_; }
    PocketTtsModelPlacement placement() const noexcept { return placement_; }
    const PocketTtsComputeUnits& computeUnits() const noexcept { return computeUnits_; }
    const std::optional<std::filesystem::path>& directory() const noexcept { return directory_; }

    // Field reads for the synthesis code; absent until a load completes. The
    // bundle is shared, not copied (it holds the whole embedding table).
    std::shared_ptr<const PocketTtsConstantsBundle> constantsBundle() const;
    std::optional<PocketTtsStateModels> stateModelsStore() const;
    std::optional<MLModel> mimiDecoderModel() const;
    std::optional<PocketTtsMimiKeys> mimiDecoderKeysCache() const;
    std::optional<PocketTtsLayerKeys> condLayerKeys() const;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys() const;
    std::optional<PocketTtsLayerKeys> flowlmLayerKeys() const;
    std::optional<std::filesystem::path> languageRootDirectory() const;
    bool mimiEncoderIsPackLocal() const;

private:
    struct State;
    struct Loaded;

    Loaded loadPack(const std::filesystem::path& languageRoot) const;
    void loadStandard(const std::filesystem::path& languageRoot, Loaded& into) const;
    void loadStatePipeline(const std::filesystem::path& languageRoot, Loaded& into) const;
    std::pair<MLModel, bool> fetchAndLoadEncoder() const;
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> loadSpeakerProjection();
    // The encoder and projection for a clone; refuses combinations that give garbled audio.
    std::pair<MLModel, std::optional<PocketTtsVoiceCloner::SpeakerProjection>> cloningInputs();

    const PocketTtsLanguage language_;
    const std::optional<std::filesystem::path> directory_;
    const PocketTtsPrecision precision_;
    const PocketTtsModelPlacement placement_;
    const PocketTtsComputeUnits computeUnits_;
    const std::unique_ptr<State> state_;
};

}  // namespace nimbrel
