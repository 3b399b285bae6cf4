/*
 * Creates one hybrid engine per speech engine kind, loads the selected one in the background and
 * hands out a function that transcribes with whichever is selected. Engines are made on first
 * request and then kept, so engine or makeAll must have run before selected can find one. Load
 * states come back to the main thread before they touch state_.
 */
#include "app/Controller/SpeechEngines.hpp"

#include "app/Controller/ControllerRuntime.hpp"
#include "app/Controller/VoiceGate.hpp"
#include "core/Settings/SettingsStore.hpp"

namespace orvanta {

// A missing gate becomes an OpenVoiceGate, so gate_ is never null and load can use it untested.
SpeechEngines::SpeechEngines(ControllerRuntime& runtime, std::shared_ptr<SettingsStore> store, PrimaryMaker primary,
                             HybridEngine::BridgeMaker bridgeMaker, std::shared_ptr<VoiceGate> gate)
    : runtime_(runtime),
      store_(std::move(store)),
      primary_(std::move(primary)),
      bridgeMaker_(std::move(bridgeMaker)),
      gate_(gate ? std::move(gate) : std::make_shared<OpenVoiceGate>()) {}

// Returns the same engine each time for a kind. Without a primary, an UnavailableEngine carrying
// the reason takes its place, so the hybrid engine always has one.
HybridEngine& SpeechEngines::engine(SpeechEngineKind kind) {
    auto& slot = engines_[kind];
    if (!slot) {
        std::shared_ptr<SpeechEngine> primary = primary_ ? primary_(kind) : nullptr;
        const std::string name = kind == SpeechEngineKind::whisper          ? "Whisper"
                                 : kind == SpeechEngineKind::parakeetQuorra ? "Parakeet Quorra"
                                                                            : "Parakeet";
        if (!primary) primary = std::make_shared<UnavailableEngine>(name, "Modèle " + name + " non installé");
        const double max = kind == SpeechEngineKind::whisper ? 27.0 : 14.0;
        slot = std::make_shared<HybridEngine>(name, max, std::move(primary), bridgeMaker_);
    }
    return *slot;
}

void SpeechEngines::makeAll() {
    for (SpeechEngineKind kind : allCases<SpeechEngineKind>()) engine(kind);
}

// Throws std::out_of_range if the selected kind has not been made yet.
std::shared_ptr<SpeechEngine> SpeechEngines::selected() const {
    return engines_.at(store_->snapshot().speechEngine);
}

void SpeechEngines::load() {
    const SettingsData loadSettings = store_->data();
    // Makes the engine if needed, so that the lookup on the next line can't fail.
    engine(loadSettings.speechEngine);
    std::shared_ptr<HybridEngine> chosen = engines_.at(loadSettings.speechEngine);
    state_ = EngineIdle{};
    std::weak_ptr<int> alive = runtime_.alive();
    const SpeechEngineKind kind = loadSettings.speechEngine;
    runtime_.background([this, alive, chosen, loadSettings, kind] {
        chosen->load(loadSettings, [this, alive, kind](const EngineLoadState& state) {
            if (!alive.lock()) return;
            // The selection is checked on the main thread, when the state arrives: if the user
            // went from Whisper to Parakeet during the load, Whisper's late states change nothing.
            runtime_.onMain([this, kind, state] {
                // A state of an engine that is no longer selected is dropped.
                if (store_->data().speechEngine != kind) return;
                state_ = state;
                if (stateChanged) stateChanged(state);
            });
        });
    });
    if (loadSettings.useSileroGate) {
        auto gate = gate_;
        runtime_.background([gate] { gate->prepare(); });
    }
}

// The returned function does not use this object: it holds the engines itself and the settings
// weakly, and gives nothing once the settings are gone.
SpeechEngines::Transcriber SpeechEngines::transcriber() {
    // Copies of what is read: the engines are made once, here at the latest.
    makeAll();
    std::weak_ptr<SettingsStore> store = store_;
    const auto engines = engines_;
    return [store, engines](const std::vector<float>& samples,
                            std::vector<std::string> languages) -> std::optional<std::string> {
        const auto settings = store.lock();
        if (!settings) return std::nullopt;
        // The selection is read at each call, so a change of engine applies without asking for a
        // new function.
        const auto found = engines.find(settings->snapshot().speechEngine);
        if (found == engines.end() || !found->second) return std::nullopt;
        const HybridEngine& engine = *found->second;
        // One status serves both tests below: the primary if ready, else a ready bridge, else no
        // text.
        const HybridEngine::Status status = engine.status();
        std::shared_ptr<SpeechEngine> chosen;
        if (status.primaryReady)
            chosen = engine.primary();
        else if (status.bridgeReady && status.bridge)
            chosen = status.bridge;
        if (!chosen) return std::nullopt;
        auto output = chosen->transcribe(samples, languages, std::nullopt, true);
        if (!output) return std::nullopt;
        return std::move(output->text);
    };
}

}  // namespace orvanta
