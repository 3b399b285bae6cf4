/*
 * Serves speech from a primary engine and, until that one is ready, from a temporary bridge
 * engine. load starts the primary on a second thread while the calling thread makes and loads the
 * bridge, and it returns only when both are done. The two flags, the bridge pointer and the note
 * are shared under `lock_`, and transcribe picks its engine from them at each call. Engines are
 * called outside the lock, through shared pointers that keep a bridge alive even if it is released
 * meanwhile.
 */
#include "app/Transcription/HybridEngine.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "app/Transcription/SystemSpeechEngine.hpp"
#include "core/DebugLog.hpp"
#include "core/Settings/SettingsData.hpp"

namespace orvanta {

namespace {
constexpr double kSamplesPerSecond = 16000;
}  // namespace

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

// While a bridge stands in, the smaller limit counts: 30 seconds here and 60 for the bridge gives
// 30.
double HybridEngine::maxUtteranceSeconds() const {
    std::shared_ptr<SpeechEngine> bridge;
    {
        std::lock_guard lock(lock_);
        if (!primaryReady_) bridge = bridge_;
    }
    if (!bridge) return maxUtteranceSeconds_;
    return std::min(maxUtteranceSeconds_, bridge->maxUtteranceSeconds());
}

// The settings whose change makes a ready primary load again. A change of languages alone does
// not.
HybridEngine::ModelSettings HybridEngine::modelSettings(const SettingsData& settings) {
    return {settings.whisperModel, settings.whisperUseGPU, settings.dictationGlossary};
}

void HybridEngine::reloadPrimary(const SettingsData& settings, const StateHandler& onState) {
    // The primary reloads only what changed (the Whisper engine: its model
    // for a new variant, else its glossary prompt) and may say nothing when
    // that is all; it stays the one that serves.
    std::atomic<bool> reported{false};
    primary_->load(settings, [&](const EngineLoadState& state) {
        reported = true;
        if (onState) onState(state);
    });
    // A primary that had nothing to report still gets a ready state sent, so the caller is not
    // left without an answer.
    if (!reported && primary_->isReady() && onState) onState(EngineReady{});
}

// Blocks until loading ends. While both engines load, `onState` can be called from the primary's
// thread as well as this one, so it must bear that.
void HybridEngine::load(const SettingsData& settings, StateHandler onState) {
    const auto report = [&onState](const EngineLoadState& state) {
        if (onState) onState(state);
    };
    const ModelSettings wanted = modelSettings(settings);
    bool changed = false;
    bool primaryReady = false;
    {
        std::lock_guard lock(lock_);
        // Compared and stored in one locked step, so a second load with the same settings sees no
        // change.
        changed = primarySettings_ != wanted;
        primarySettings_ = wanted;
        primaryReady = primaryReady_;
    }
    if (primaryReady) {
        // A ready primary is never bridged again. It hears of new model
        // settings, so a model chosen in the settings takes effect at once,
        // and it loads again after a reload that failed.
        if (!changed && primary_->isReady())
            report(EngineReady{});
        else
            reloadPrimary(settings, onState);
        return;
    }
    DebugLog& log = log_ ? *log_ : DebugLog::shared();

    // The primary loads on its own thread, alongside the bridge.
    std::jthread primaryLoad([this, settings, &report, &log] {
        primary_->load(settings, [this, &report, &log](const EngineLoadState& state) {
            if (std::holds_alternative<EngineReady>(state)) {
                {
                    // The switch happens in one locked step, so transcribe sees either the bridge
                    // or the primary. A transcription already running on the bridge holds its own
                    // pointer and can finish.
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
            // While the bridge serves, a primary that is still loading or has failed is kept
            // quiet, or the caller would see a usable engine turn unready.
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
        // A primary that became ready in the meantime makes the bridge needless, so it is not even
        // made.
        if (!ready) bridge = bridgeMaker_();
        if (bridge) {
            {
                std::lock_guard lock(lock_);
                bridge_ = bridge;
            }
            log.log("engine", "moteur " + displayName_ + " pas encore prêt → moteur de secours " + bridge->displayName());
            // Only the bridge sees these changes; the primary keeps the settings as given.
            SettingsData bridgeSettings = settings;
            bridgeSettings.languages = settings.effectiveLanguages();
            bridgeSettings.speechEngine = SpeechEngineKind::whisper;
            bridgeSettings.whisperUseGPU = true;
            const std::string bridgeName = bridge->displayName();
            bridge->load(bridgeSettings, [this, &report, &bridgeName](const EngineLoadState& state) {
                bool primaryIsReady = false;
                if (std::holds_alternative<EngineReady>(state)) {
                    std::lock_guard lock(lock_);
                    // The primary may have finished first; a late bridge must not then claim to
                    // serve or bring back the cleared note.
                    if (!primaryReady_) {
                        bridgeReady_ = true;
                        note_ = "mode rapide (" + bridgeName + ") en attendant le modèle " + displayName_;
                    }
                }
                {
                    std::lock_guard lock(lock_);
                    primaryIsReady = primaryReady_;
                }
                // Once the primary is ready, nothing more from the bridge is passed on.
                if (!primaryIsReady) report(state);
            });
            // The system recogniser may not have every language asked for yet.
            if (auto* system = dynamic_cast<SystemSpeechEngine*>(bridge.get())) {
                std::vector<std::string> codes;
                for (const auto& [code, locale] : system->locales()) codes.push_back(code);
                // Only the counts are compared. With two languages asked for and only "fr" on
                // offer, the note ends in "fr"; with both there, it stays as it was.
                if (codes.size() < settings.languages.size()) {
                    std::string joined;
                    for (std::size_t i = 0; i < codes.size(); ++i) joined += (i ? ", " : "") + codes[i];
                    appendNote(" · langues disponibles pour l'instant : " + joined);
                }
            }
        }
    }
    // Waits for the primary even when the bridge is long ready, so callers must not expect load to
    // return early.
    primaryLoad.join();
}

void HybridEngine::appendNote(const std::string& text) {
    std::lock_guard lock(lock_);
    // Checked again under the lock, since the primary may have taken over and cleared the note
    // since the bridge loaded.
    if (!primaryReady_ && bridgeReady_) note_ += text;
}

// Empty while the bridge serves: the label is the primary's alone.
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

// Gives nothing when no engine is ready. The primary gets the utterance whole; only the bridge has
// long audio cut to its limit.
std::optional<SpeechOutput> HybridEngine::transcribe(std::span<const float> samples,
                                                     const std::vector<std::string>& languages,
                                                     const std::optional<std::string>& locked, bool wait) {
    std::shared_ptr<SpeechEngine> engine;
    bool bridgeServes = false;
    {
        std::lock_guard lock(lock_);
        if (primaryReady_) {
            engine = primary_;
        } else if (bridgeReady_ && bridge_) {
            engine = bridge_;
            bridgeServes = true;
        }
    }
    if (!engine) return std::nullopt;
    const double most = std::floor(engine->maxUtteranceSeconds() * kSamplesPerSecond);
    // A limit below one sample cannot be cut to and would divide by zero below, so the audio then
    // goes through whole.
    if (!bridgeServes || !(most >= 1) || static_cast<double>(samples.size()) <= most)
        return engine->transcribe(samples, languages, locked, wait);

    // Equal pieces, so none is a sliver too short to recognise.
    const std::size_t pieces = static_cast<std::size_t>(std::ceil(static_cast<double>(samples.size()) / most));
    std::optional<SpeechOutput> joined;
    std::size_t start = 0;
    for (std::size_t i = 0; i < pieces; ++i) {
        // With a 10 second limit, `most` is 160000; 400000 samples make 3 pieces ending at 133333,
        // 266666 and 400000. Multiplying before dividing spreads the remainder and lands the last
        // end exactly on the size.
        const std::size_t end = samples.size() * (i + 1) / pieces;
        auto output = engine->transcribe(samples.subspan(start, end - start), languages, locked, wait);
        start = end;
        // A piece without output is skipped, so the result is none only if every piece gave none.
        if (!output) continue;
        if (!joined) {
            joined = std::move(output);
            continue;
        }
        joined->seconds += output->seconds;
        if (output->text.empty()) continue;
        // The language comes from the first piece that has text, not from a silent one before it.
        if (joined->text.empty()) {
            joined->text = std::move(output->text);
            joined->language = std::move(output->language);
        } else {
            joined->text += " " + output->text;
        }
    }
    return joined;
}

}  // namespace orvanta
