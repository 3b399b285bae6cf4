#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/Transcription/EngineStateCell.hpp"
#include "app/Transcription/ExclusiveGate.hpp"
#include "app/Transcription/SpeechEngine.hpp"

namespace tarrowind {
class Tarrowind;
}

namespace orvanta {

class DebugLog;

// The on-device Whisper recogniser of the Whisper package. It fetches the
// settings' model variant into the application's model folder, turns the
// user's glossary into a decoding prompt, picks the decoding language from
// the caller's candidates and decodes one utterance at a time.
class WhisperEngine final : public SpeechEngine {
public:
    // `log`: the shared debug log when null.
    explicit WhisperEngine(DebugLog* log = nullptr);
    ~WhisperEngine() override;
    WhisperEngine(const WhisperEngine&) = delete;
    WhisperEngine& operator=(const WhisperEngine&) = delete;

    std::string displayName() const override { return "Whisper"; }
    double maxUtteranceSeconds() const override { return 27.0; }
    bool isReady() const override { return state_.ready(); }
    // The model hub is HUB_ENDPOINT when set, else the package's own.
    void load(const SettingsData& settings, StateHandler onState) override;
    std::optional<SpeechOutput> transcribe(std::span<const float> samples, const std::vector<std::string>& languages,
                                           const std::optional<std::string>& locked, bool wait) override;

    EngineLoadState state() const { return state_.get(); }
    std::string modelName() const;
    std::optional<std::string> lastLanguage() const;
    std::optional<std::vector<int>> promptTokens() const;
    // Held while a model inference runs.
    ExclusiveGate& gate() noexcept { return gate_; }

    // The glossary prompt never takes more of the 224-token decoding context.
    static constexpr std::size_t maxPromptTokens = 120;
    // Near-silence decoded once at load time.
    static constexpr std::size_t warmUpSamples = 32000;
    // Where downloaded variants live (under "models/<repository>/").
    static std::filesystem::path modelFolder();

private:
    void updatePromptTokens(const SettingsData& settings);
    void fail(const std::string& message, const StateHandler& onState);

    DebugLog& log_;
    ExclusiveGate gate_;
    std::mutex loading_;  // one load at a time
    mutable std::mutex mutex_;
    EngineStateCell state_;
    std::shared_ptr<tarrowind::Tarrowind> kit_;
    std::string modelName_;
    std::optional<std::string> lastLanguage_;
    std::optional<std::vector<int>> promptTokens_;
};

}  // namespace orvanta
