#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Transcription/EngineStateCell.hpp"
#include "app/Transcription/ExclusiveGate.hpp"
#include "app/Transcription/ModelStorage.hpp"
#include "app/Transcription/SpeechEngine.hpp"
#include "app/Transcription/WhisperDecision.hpp"
#include "tarrowind/Core/Models.hpp"

namespace tarrowind {
class Tarrowind;
}

namespace orvanta {

class DebugLog;

// The on-device Whisper recogniser of the Whisper package. It runs the
// settings' model variant when it is installed, else the model shipped with
// the program, else fetches the variant into the application's model folder;
// it turns the user's glossary into a decoding prompt, picks the decoding
// language from the caller's candidates and decodes one utterance at a time.
class WhisperEngine final : public SpeechEngine {
public:
    // `log`: the shared debug log when null. `bundled`: the shipped model's
    // folder (ModelStorage::bundledWhisperFolder() when none is given; an
    // empty path for none).
    explicit WhisperEngine(DebugLog* log = nullptr, std::optional<std::filesystem::path> bundled = std::nullopt);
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
    // "Whisper tiny.en" once ready.
    std::string modelLabel() const override;

    EngineLoadState state() const { return state_.get(); }
    // The variant last asked for (the settings' one).
    std::string modelName() const;
    // The model that runs (or is being loaded) for it.
    ModelStorage::WhisperChoice running() const;
    std::optional<std::string> lastLanguage() const;
    std::optional<std::vector<int>> promptTokens() const;
    // The glossary's written forms the prompt holds whole (it is cut at
    // maxPromptTokens): the only terms the prompt can put in a text.
    std::vector<std::string> promptTerms() const;
    // Held while a model inference runs.
    ExclusiveGate& gate() noexcept { return gate_; }

    // The glossary prompt never takes more of the 224-token decoding context.
    static constexpr std::size_t maxPromptTokens = 120;
    // What one utterance may cost, whatever the audio. A decode writes at
    // most decodeTokensBase tokens and decodeTokensPerSecond more per second
    // of audio (speech says far fewer; a decode that goes round in a loop
    // stops there), and the decodes of one utterance, with and without the
    // prompt and their warmer retries, take at most decodeStepBudget decoder
    // steps together: a retry that would not fit whole is not started, and
    // the prompted decode leaves room for one decode without the prompt.
    static constexpr int decodeTokensBase = 16;
    static constexpr double decodeTokensPerSecond = 8.0;
    static constexpr int decodeStepBudget = 320;
    static int decodeTokenCap(std::size_t samples);
    // The options of every decode of `samples` of audio: greedy, no
    // timestamps, `prompt` before the transcript, at most
    // decodeTokenCap(samples) tokens, two warmer retries for a decode that
    // went round in a loop; the foreign-speech tag scored when
    // `scoreForeignSpeech`.
    static tarrowind::DecodingOptions decodingOptions(const std::optional<std::string>& language,
                                                      const std::optional<std::vector<int>>& prompt, bool scoreForeignSpeech,
                                                      std::size_t samples);
    // Near-silence decoded once at load time.
    static constexpr std::size_t warmUpSamples = 16000;
    // The utterance's loud 20 ms frames against its quiet ones, in dB, at
    // most 60: the 90th percentile of frame power against the lower of the
    // 10th percentile from the first to the last frame within 20 dB of the
    // loud ones and the 20th percentile of those frames and the 200 ms after
    // them (where a lone word's line is heard).
    static float speechToNoiseDb(std::span<const float> samples);
    // Whether each prompt term `prompted` writes (whole words, case aside) is
    // also heard in `bare`, the same audio decoded without the prompt, as
    // often: as one to a few words of about the same letters, spacing and
    // punctuation aside (two letters in five may differ, none much shorter),
    // beginning with the term's first letter. The prompt only helps the
    // spelling of what was said; a term the bare decode has no trace of came
    // from it.
    static bool promptTermsHeard(std::string_view prompted, std::string_view bare, const std::vector<std::string>& terms);
    // Where downloaded variants live (under "models/<repository>/").
    static std::filesystem::path modelFolder();

private:
    void updatePromptTokens(const SettingsData& settings);
    void fail(const std::string& message, const StateHandler& onState);

    DebugLog& log_;
    const std::filesystem::path bundled_;
    ExclusiveGate gate_;
    std::mutex loading_;  // one load at a time
    mutable std::mutex mutex_;
    EngineStateCell state_;
    std::shared_ptr<tarrowind::Tarrowind> kit_;
    std::string modelName_;
    ModelStorage::WhisperChoice running_;
    std::optional<std::string> lastLanguage_;
    std::optional<std::vector<int>> promptTokens_;
    std::vector<std::string> promptTerms_;  // the written forms in the prompt
};

}  // namespace orvanta
