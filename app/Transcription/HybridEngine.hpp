#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/Transcription/SpeechEngine.hpp"

namespace orvanta {

class DebugLog;

// The engine of one speech-engine choice: its own model (the primary engine)
// and, while that model is not ready, a stand-by engine (the bridge) made on
// demand and loaded alongside it, so listening can start at once. Once the
// primary is ready the bridge is dropped and never made again; a primary
// that fails leaves a ready bridge in charge. A load with other model
// settings still reaches a ready primary, which reloads what changed.
class HybridEngine final : public SpeechEngine {
public:
    using BridgeMaker = std::function<std::shared_ptr<SpeechEngine>()>;

    HybridEngine(std::string displayName, double maxUtteranceSeconds, std::shared_ptr<SpeechEngine> primary,
                 BridgeMaker bridgeMaker, DebugLog* log = nullptr);

    std::string displayName() const override { return displayName_; }
    // The limit given at creation, or the bridge's when it is smaller and the
    // bridge stands in: callers that read it then cut at the right length.
    double maxUtteranceSeconds() const override;
    bool isReady() const override;
    // The primary's model once it serves; empty while the bridge does.
    std::string modelLabel() const override;
    void load(const SettingsData& settings, StateHandler onState) override;
    // While the bridge serves, audio longer than its limit (handed over by a
    // caller that read the limit before the bridge came) goes to it in equal
    // pieces within that limit, and their texts are joined.
    std::optional<SpeechOutput> transcribe(std::span<const float> samples, const std::vector<std::string>& languages,
                                           const std::optional<std::string>& locked, bool wait) override;

    const std::shared_ptr<SpeechEngine>& primary() const noexcept { return primary_; }
    // The three below are read together under one lock.
    struct Status {
        std::shared_ptr<SpeechEngine> bridge;
        bool primaryReady = false;
        bool bridgeReady = false;
        std::string note;
    };
    Status status() const;
    // "mode rapide (<bridge>) en attendant le modèle <name>" while the bridge
    // serves, empty otherwise.
    std::string note() const;

private:
    // What the model engines read when they load.
    struct ModelSettings {
        std::string whisperModel;
        bool whisperUseGPU = false;
        std::string dictationGlossary;
        bool operator==(const ModelSettings&) const = default;
    };
    static ModelSettings modelSettings(const SettingsData& settings);

    void appendNote(const std::string& text);
    void reloadPrimary(const SettingsData& settings, const StateHandler& onState);

    const std::string displayName_;
    const double maxUtteranceSeconds_;
    const std::shared_ptr<SpeechEngine> primary_;
    const BridgeMaker bridgeMaker_;
    DebugLog* const log_;  // the shared log when null
    mutable std::mutex lock_;
    std::shared_ptr<SpeechEngine> bridge_;
    bool primaryReady_ = false;
    bool bridgeReady_ = false;
    std::string note_;
    std::optional<ModelSettings> primarySettings_;  // of the primary's last load
};

// A model-backed engine this build cannot run yet: loading always fails with
// `message`, so its hybrid engine works on the bridge.
class UnavailableEngine final : public SpeechEngine {
public:
    UnavailableEngine(std::string displayName, std::string message)
        : displayName_(std::move(displayName)), message_(std::move(message)) {}
    std::string displayName() const override { return displayName_; }
    double maxUtteranceSeconds() const override { return 25.0; }
    bool isReady() const override { return false; }
    void load(const SettingsData&, StateHandler onState) override {
        if (onState) onState(EngineFailed{message_});
    }
    std::optional<SpeechOutput> transcribe(std::span<const float>, const std::vector<std::string>&,
                                           const std::optional<std::string>&, bool) override {
        return std::nullopt;
    }

private:
    std::string displayName_;
    std::string message_;
};

}  // namespace orvanta
