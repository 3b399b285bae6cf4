#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Transcription/HybridEngine.hpp"
#include "core/Settings/SettingsData.hpp"

namespace orvanta {

class ControllerRuntime;
class SettingsStore;
class VoiceGate;

// The three speech engines a call or a dictation can choose (each a model
// with the system recogniser standing in until it is ready), their load
// state, and the voice-activity gate every call passes through.
class SpeechEngines {
public:
    using PrimaryMaker = std::function<std::shared_ptr<SpeechEngine>(SpeechEngineKind)>;
    using Transcriber =
        std::function<std::optional<std::string>(const std::vector<float>&, std::vector<std::string> languages)>;

    SpeechEngines(ControllerRuntime& runtime, std::shared_ptr<SettingsStore> store, PrimaryMaker primary,
                  HybridEngine::BridgeMaker bridgeMaker, std::shared_ptr<VoiceGate> gate);
    SpeechEngines(const SpeechEngines&) = delete;
    SpeechEngines& operator=(const SpeechEngines&) = delete;

    // Made on first use; main thread.
    HybridEngine& engine(SpeechEngineKind kind);
    // Makes all three, so that readers on other threads find them made.
    void makeAll();
    // The settings' choice; any thread once makeAll() ran.
    std::shared_ptr<SpeechEngine> selected() const;
    const std::shared_ptr<VoiceGate>& gate() const noexcept { return gate_; }

    // Loads the selected engine in the background (and prepares the gate when
    // the settings use it); its states reach `state()` and `stateChanged`.
    void load();
    const EngineLoadState& state() const noexcept { return state_; }
    bool ready() const noexcept { return std::holds_alternative<EngineReady>(state_); }
    // The selected engine's state changed (main thread).
    std::function<void(const EngineLoadState&)> stateChanged;

    // Speech to text with the selected engine: its own model when ready, else
    // its stand-by engine when that is ready, else nothing. Blocking, any
    // thread, safe once this object is gone.
    Transcriber transcriber();

private:
    ControllerRuntime& runtime_;
    std::shared_ptr<SettingsStore> store_;
    PrimaryMaker primary_;
    HybridEngine::BridgeMaker bridgeMaker_;
    std::shared_ptr<VoiceGate> gate_;
    std::map<SpeechEngineKind, std::shared_ptr<HybridEngine>> engines_;
    EngineLoadState state_ = EngineIdle{};
};

}  // namespace orvanta
