#include "app/Transcription/HybridEngine.hpp"

#include "core/Settings/SettingsData.hpp"

namespace orvanta {

HybridEngine::HybridEngine(std::string displayName, double maxUtteranceSeconds, std::shared_ptr<SpeechEngine> primary,
                           BridgeMaker bridgeMaker)
    : displayName_(std::move(displayName)),
      maxUtteranceSeconds_(maxUtteranceSeconds),
      primary_(std::move(primary)),
      bridgeMaker_(std::move(bridgeMaker)) {}

bool HybridEngine::isReady() const {
    std::lock_guard lock(lock_);
    return primaryReady_ || bridgeReady_;
}

HybridEngine::Status HybridEngine::status() const {
    std::lock_guard lock(lock_);
    return {bridge_, primaryReady_, bridgeReady_, note_};
}

void HybridEngine::load(const SettingsData& settings, StateHandler onState) {
    const auto report = [&](const EngineLoadState& state) {
        if (onState) onState(state);
    };
    if (primary_->isReady()) {
        {
            std::lock_guard lock(lock_);
            primaryReady_ = true;
            note_.clear();
        }
        report(EngineReady{});
        return;
    }

    std::shared_ptr<SpeechEngine> bridge;
    {
        std::lock_guard lock(lock_);
        primaryReady_ = false;
        if (!bridge_ && bridgeMaker_) bridge_ = bridgeMaker_();
        bridge = bridge_;
    }
    bool bridgeReady = false;
    if (bridge) {
        std::optional<std::string> bridgeFailure;
        bridge->load(settings, [&](const EngineLoadState& state) {
            if (std::holds_alternative<EngineFailed>(state)) bridgeFailure = std::get<EngineFailed>(state).message;
        });
        bridgeReady = bridge->isReady();
        std::lock_guard lock(lock_);
        bridgeReady_ = bridgeReady;
        note_ = bridgeReady ? "Moteur de secours : " + bridge->displayName() + " en attendant " + displayName_
                            : "Moteur de secours indisponible" + (bridgeFailure ? " : " + *bridgeFailure : "");
    }
    if (bridgeReady) report(EngineReady{});

    std::optional<EngineLoadState> last;
    primary_->load(settings, [&](const EngineLoadState& state) {
        last = state;
        // While the bridge serves, only the primary's arrival is news.
        if (!bridgeReady || std::holds_alternative<EngineReady>(state)) report(state);
    });
    const bool primaryReady = primary_->isReady();
    std::lock_guard lock(lock_);
    primaryReady_ = primaryReady;
    if (primaryReady) {
        note_.clear();
    } else if (last && std::holds_alternative<EngineFailed>(*last)) {
        const std::string& message = std::get<EngineFailed>(*last).message;
        note_ = bridgeReady ? message + " — " + (bridge ? bridge->displayName() : std::string()) + " en secours"
                            : message;
    }
}

std::optional<SpeechOutput> HybridEngine::transcribe(std::span<const float> samples,
                                                     const std::vector<std::string>& languages,
                                                     const std::optional<std::string>& locked, bool wait) {
    std::shared_ptr<SpeechEngine> engine;
    {
        std::lock_guard lock(lock_);
        if (primaryReady_)
            engine = primary_;
        else if (bridgeReady_)
            engine = bridge_;
    }
    if (!engine) return std::nullopt;
    return engine->transcribe(samples, languages, locked, wait);
}

}  // namespace orvanta
