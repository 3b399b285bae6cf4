#pragma once

// The public face of the PocketTTS synthesiser: one manager per language
// pack. Initialise it once (the pack is fetched and loaded by its model
// store), then ask for whole-text audio, a frame stream, a long-lived session
// or a cloned voice. The manager generates nothing itself: each call binds the
// store to the calling thread and runs the synthesiser.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "nimbrel/Shared/AppLogger.hpp"
#include "nimbrel/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsResults.hpp"
#include "nimbrel/TTS/PocketTTS/PocketTtsVoiceData.hpp"
#include "nimbrel/TTS/TtsSynthesizer.hpp"

namespace nimbrel {

class PocketTtsModelStore;
class PocketTtsSession;

// Safe to use from several threads; no lock is held while the store loads or
// the synthesiser runs, so calls overlap.
class PocketTtsManager final : public TtsSynthesizer {
public:
    // Stores the arguments and makes an empty model store; no input or
    // output. Without a directory the store uses the TTS cache root.
    PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                     std::optional<std::filesystem::path> directory, PocketTtsPrecision precision,
                     PocketTtsModelPlacement placement,
                     PocketTtsComputeUnits computeUnits = PocketTtsComputeUnits::defaultUnits());
    ~PocketTtsManager();
    PocketTtsManager(const PocketTtsManager&) = delete;
    PocketTtsManager& operator=(const PocketTtsManager&) = delete;

    // Fetches and loads the pack; its errors pass through and leave the
    // manager as it was.
    void initialize();
    bool isAvailable() const;
    PocketTtsLanguage language() const noexcept { return language_; }

    // Everything below up to synthesizeToFile needs initialize() first, else
    // PocketTTSError::modelNotFound "PocketTTS model not initialized". An
    // absent voice name means the default voice. Whole-text calls are seeded
    // from the system's random source; a stop request makes them throw
    // orvanta::platform::CancellationError.

    // A complete 24 kHz WAV file.
    std::string synthesize(std::string_view text, const std::optional<std::string>& voice = std::nullopt,
                           float temperature = PocketTtsConstants::temperature, bool deEss = true,
                                         int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                         std::stop_token stop = {});
    std::string synthesize(std::string_view text, const PocketTtsVoiceData& voiceData,
                           float temperature = PocketTtsConstants::temperature, bool deEss = true,
                                         int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                         std::stop_token stop = {});
    PocketTtsSynthesisResult synthesizeDetailed(std::string_view text,
                                                const std::optional<std::string>& voice = std::nullopt,
                                                float temperature = PocketTtsConstants::temperature, bool deEss = true,
                                                int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk,
                                                std::stop_token stop = {});

    TtsBackend backend() const noexcept override { return TtsBackend::pocketTts; }
    // synthesizeDetailed's samples (post-processed, not peak-normalised) with
    // the request's voice; speed, language and references are ignored.
    TtsAudio generate(const TtsRequest& request) override;

    // Returns once the text is chunked and the models resolved; the frames
    // are generated on a thread of their own.
    PocketTtsFrameStream synthesizeStreaming(std::string_view text,
                                             const std::optional<std::string>& voice = std::nullopt,
                                             float temperature = PocketTtsConstants::temperature,
                                             int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    PocketTtsFrameStream synthesizeStreaming(std::string_view text, const PocketTtsVoiceData& voiceData,
                                             float temperature = PocketTtsConstants::temperature,
                                             int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);

    // A started session; only sessions take the caller's seed.
    std::shared_ptr<PocketTtsSession> makeSession(const std::optional<std::string>& voice = std::nullopt,
                                                  float temperature = PocketTtsConstants::temperature,
                                                  std::optional<std::uint64_t> seed = std::nullopt);
    std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData,
                                                  float temperature = PocketTtsConstants::temperature,
                                                  std::optional<std::uint64_t> seed = std::nullopt);

    // Synthesises first, then replaces the file in one step: on any failure
    // (not initialised, synthesis, writing) a file already there is left as
    // it was. The folder must exist.
    void synthesizeToFile(std::string_view text, const std::filesystem::path& outputFile,
                          const std::optional<std::string>& voice = std::nullopt,
                          float temperature = PocketTtsConstants::temperature, bool deEss = true,
                          int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk, std::stop_token stop = {});

    // No check that the voice exists: an unknown name fails at synthesis.
    void setDefaultVoice(std::string voice);
    // Back to uninitialised; what the store loaded stays loaded.
    void cleanup();

    // Cloning works without initialize(): the store fetches the encoder.
    // Whether an encoder is on disk for the loaded pack (false before a load).
    bool isVoiceCloningAvailable() const;
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile);
    // Mono samples at 24 kHz.
    PocketTtsVoiceData cloneVoice(std::span<const float> samples);
    // The voice is returned only once it is saved.
    PocketTtsVoiceData cloneVoiceToFile(const std::filesystem::path& audioFile, const std::filesystem::path& outputFile);
    // Touch no manager state.
    static void saveClonedVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
    static PocketTtsVoiceData loadClonedVoice(const std::filesystem::path& file);

private:
    // The voice to use, after the initialisation check.
    std::string requireInitialized(const std::optional<std::string>& voice) const;
    std::shared_ptr<PocketTtsSession> buildSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                   std::optional<std::uint64_t> seed);

    const AppLogger logger_;
    const std::unique_ptr<PocketTtsModelStore> modelStore_;
    const PocketTtsLanguage language_;

    mutable std::mutex mutex_;
    std::string defaultVoice_;
    bool isInitialized_ = false;
};

}  // namespace nimbrel
