#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/Transcription/EngineStateCell.hpp"
#include "app/Transcription/ExclusiveGate.hpp"
#include "app/Transcription/SpeechEngine.hpp"

namespace nimbrel {
class BatchAsrManager;
enum class AsrModelVersion;
}  // namespace nimbrel

namespace orvanta {

class DebugLog;

// The on-device Parakeet TDT recogniser of the speech package, one model
// version per instance. The model is multilingual and names no language: the
// candidates are ignored and every result says "auto".
class ParakeetEngine final : public SpeechEngine {
public:
    // `log`: the shared debug log when null.
    explicit ParakeetEngine(nimbrel::AsrModelVersion version, DebugLog* log = nullptr);
    ~ParakeetEngine() override;
    ParakeetEngine(const ParakeetEngine&) = delete;
    ParakeetEngine& operator=(const ParakeetEngine&) = delete;

    std::string displayName() const override { return displayName_; }
    double maxUtteranceSeconds() const override { return 14.0; }
    bool isReady() const override { return state_.ready(); }
    // Fetches the bundle into the speech package's model folder when it is
    // missing, loads it and runs it once on a second of near-silence.
    void load(const SettingsData& settings, StateHandler onState) override;
    std::optional<SpeechOutput> transcribe(std::span<const float> samples, const std::vector<std::string>& languages,
                                           const std::optional<std::string>& locked, bool wait) override;

    nimbrel::AsrModelVersion version() const noexcept { return version_; }
    EngineLoadState state() const { return state_.get(); }
    // Decoder layers of the loaded model (2 until a model is loaded).
    int layers() const;
    // Held while a model inference runs.
    ExclusiveGate& gate() noexcept { return gate_; }

    // The recogniser needs at least this much audio: shorter utterances are
    // padded with silence.
    static constexpr std::size_t minimumSamples = 16000;

private:
    bool installed() const;

    const nimbrel::AsrModelVersion version_;
    const std::string displayName_;
    DebugLog& log_;
    ExclusiveGate gate_;
    std::mutex loading_;  // one load at a time
    mutable std::mutex mutex_;
    EngineStateCell state_;
    // Through the batch face only: each call makes its own decoder state.
    std::shared_ptr<nimbrel::BatchAsrManager> manager_;
    int layers_ = 2;
};

}  // namespace orvanta
