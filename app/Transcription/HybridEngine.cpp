#include "app/Transcription/HybridEngine.hpp"

#include <thread>

#include "app/Transcription/SystemSpeechEngine.hpp"
#include "core/DebugLog.hpp"
#include "core/Settings/SettingsData.hpp"

namespace orvanta {

HybridEngine::HybridEngine(std::string displayName, double maxUtteranceSeconds, std::shared_ptr<SpeechEngine> primary,
                           BridgeMaker bridgeMaker, DebugLog* log)
    : displayName_(std::move(displayName)),
      maxUtteranceSeconds_(maxUtteranceSeconds),
      primary_(std::move(primary)),
      bridgeMaker_(std::move(bridgeMaker)),
      log_(log) {}

bool HybridEngine::isReady() const {
    std::lock_guard lock(lock_);
    return primaryReady_ || bridgeReady_;
}

HybridEngine::Status HybridEngine::status() const {
    std::lock_guard lock(lock_);
    return {bridge_, primaryReady_, bridgeReady_, note_};
}

void HybridEngine::load(const SettingsData& settings, StateHandler onState) {
    const auto report = [&onState](const EngineLoadState& state) {
        if (onState) onState(state);
    };
    {
        std::lock_guard lock(lock_);
        // A ready primary is never bridged again, and not reloaded here.
        if (primaryReady_) {
            report(EngineReady{});
            return;
        }
    }
    DebugLog& log = log_ ? *log_ : DebugLog::shared();

    // The primary loads on its own thread, alongside the bridge.
    std::jthread primaryLoad([this, settings, &report, &log] {
        primary_->load(settings, [this, &report, &log](const EngineLoadState& state) {
            if (std::holds_alternative<EngineReady>(state)) {
                {
                    std::lock_guard lock(lock_);
                    primaryReady_ = true;
                    bridgeReady_ = false;
                    note_.clear();
                    bridge_.reset();
                }
                log.log("engine", "moteur " + displayName_ + " prêt — le moteur de secours est relâché");
                report(state);
                return;
            }
            bool bridgeServes = false;
            {
                std::lock_guard lock(lock_);
                bridgeServes = bridgeReady_;
            }
            if (!bridgeServes) report(state);
        });
    });

    // A Whisper engine on the graphics processor gets no bridge.
    const bool wantsBridge = settings.speechEngine != SpeechEngineKind::whisper || !settings.whisperUseGPU;
    std::shared_ptr<SpeechEngine> bridge;
    if (wantsBridge && bridgeMaker_) {
        bool ready = false;
        {
            std::lock_guard lock(lock_);
            ready = primaryReady_;
        }
        if (!ready) bridge = bridgeMaker_();
        if (bridge) {
            {
                std::lock_guard lock(lock_);
                bridge_ = bridge;
            }
            log.log("engine", "moteur " + displayName_ + " pas encore prêt → moteur de secours " + bridge->displayName());
            SettingsData bridgeSettings = settings;
            bridgeSettings.languages = settings.effectiveLanguages();
            bridgeSettings.speechEngine = SpeechEngineKind::whisper;
            bridgeSettings.whisperUseGPU = true;
            const std::string bridgeName = bridge->displayName();
            bridge->load(bridgeSettings, [this, &report, &bridgeName](const EngineLoadState& state) {
                bool primaryIsReady = false;
                if (std::holds_alternative<EngineReady>(state)) {
                    std::lock_guard lock(lock_);
                    if (!primaryReady_) {
                        bridgeReady_ = true;
                        note_ = "mode rapide (" + bridgeName + ") en attendant le modèle " + displayName_;
                    }
                }
                {
                    std::lock_guard lock(lock_);
                    primaryIsReady = primaryReady_;
                }
                if (!primaryIsReady) report(state);
            });
            // The system recogniser may not have every language asked for yet.
            if (auto* system = dynamic_cast<SystemSpeechEngine*>(bridge.get())) {
                std::vector<std::string> codes;
                for (const auto& [code, locale] : system->locales()) codes.push_back(code);
                if (codes.size() < settings.languages.size()) {
                    std::string joined;
                    for (std::size_t i = 0; i < codes.size(); ++i) joined += (i ? ", " : "") + codes[i];
                    appendNote(" · langues disponibles pour l'instant : " + joined);
                }
            }
        }
    }
    primaryLoad.join();
}

void HybridEngine::appendNote(const std::string& text) {
    std::lock_guard lock(lock_);
    if (!primaryReady_ && bridgeReady_) note_ += text;
}

std::string HybridEngine::modelLabel() const {
    {
        std::lock_guard lock(lock_);
        if (!primaryReady_) return {};
    }
    return primary_->modelLabel();
}

std::string HybridEngine::note() const {
    std::lock_guard lock(lock_);
    return note_;
}

std::optional<SpeechOutput> HybridEngine::transcribe(std::span<const float> samples,
                                                     const std::vector<std::string>& languages,
                                                     const std::optional<std::string>& locked, bool wait) {
    std::shared_ptr<SpeechEngine> engine;
    {
        std::lock_guard lock(lock_);
        if (primaryReady_)
            engine = primary_;
        else if (bridgeReady_ && bridge_)
            engine = bridge_;
    }
    if (!engine) return std::nullopt;
    return engine->transcribe(samples, languages, locked, wait);
}

}  // namespace orvanta
