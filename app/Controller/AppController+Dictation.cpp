#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <sstream>

#include "app/Controller/AppController.hpp"
#include "app/Dictation/DictationController.hpp"
#include "core/CostTracker.hpp"
#include "core/LLM/LLMBackend.hpp"
#include "core/PostCall/CallRecord.hpp"
#include "core/Settings/SettingsStore.hpp"
#include "platform/Concurrency/MainQueue.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

namespace orvanta {

namespace {

constexpr const char* voiceNotePrefix =
    "Il s'agit d'un compte rendu dicté par le commercial juste après un rendez-vous (monologue, pas une "
    "conversation). Le titre doit commencer par « Rendez-vous ». Les actions sont celles que le commercial s'est "
    "engagé à faire.\n";

std::size_t spaceSeparatedWords(const std::string& text) {
    std::istringstream words(text);
    std::size_t count = 0;
    for (std::string word; std::getline(words, word, ' ');)
        if (!word.empty()) ++count;
    return count;
}

}  // namespace

void AppController::configureDictation() {
    if (!dictation_) return;
    DictationController& dictation = *dictation_;
    std::weak_ptr<int> alive = alive_;

    dictation.settings = [this, alive] { return alive.lock() ? store_->snapshot() : SettingsData{}; };
    dictation.micAvailable = [this, alive] { return !alive.lock() || !listening_; };
    dictation.maxChunkSeconds = [this, alive] {
        if (!alive.lock()) return 12.0;
        return std::max(hybridEngine(store_->data().speechEngine).maxUtteranceSeconds() - 2, 8.0);
    };

    // Called on a worker: the engine is chosen on the main thread, then the
    // worker waits for its answer.
    dictation.transcribe = [this, alive](const std::vector<float>& samples) -> std::optional<std::string> {
        struct Choice {
            std::shared_ptr<SpeechEngine> engine;
            std::vector<std::string> languages;
        };
        auto choose = [this, alive]() -> Choice {
            if (!alive.lock()) return {};
            const SettingsData settings = store_->snapshot();
            HybridEngine& hybrid = hybridEngine(settings.speechEngine);
            const HybridEngine::Status status = hybrid.status();
            if (status.primaryReady) return {hybrid.primary(), settings.effectiveLanguages()};
            if (status.bridgeReady && status.bridge) return {status.bridge, settings.effectiveLanguages()};
            return {};
        };
        Choice choice;
        if (services_.queue->isMainThread()) {
            choice = choose();
        } else {
            auto promise = std::make_shared<std::promise<Choice>>();
            auto future = promise->get_future();
            services_.queue->post([promise, choose] { promise->set_value(choose()); });
            if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
            choice = future.get();
        }
        if (!choice.engine) return std::nullopt;
        auto output = choice.engine->transcribe(samples, choice.languages, std::nullopt, true);
        if (!output) return std::nullopt;
        return std::move(output->text);
    };

    dictation.polish = [this, alive](const LLMRequest& request) -> std::string {
        if (!alive.lock()) throw LLMError(LLMError::MissingKey{});
        const std::shared_ptr<LLMBackend> backend = makeLLMBackend(store_->snapshot());
        if (!backend) throw LLMError(LLMError::MissingKey{});
        std::mutex lock;
        std::string text;
        const LLMUsage usage = backend->stream(request, [&](std::string_view piece) {
            std::lock_guard guard(lock);
            text += piece;
        });
        cost_->record(request.model, usage);
        return std::string(platform::text::trimmedWhitespace(text));
    };

    dictation.onNote = [this, alive](const std::string& text) {
        if (alive.lock()) report(text);
    };
    dictation.onVoiceNote = [this, alive](const std::string& text, double seconds) {
        if (!alive.lock()) return;
        if (spaceSeparatedWords(text) <= 7) {
            report("Compte rendu trop court : parlez au moins une dizaine de mots.");
            return;
        }
        CallRecord record;
        record.id = Uuid::random();
        record.startedAt = platform::secondsBefore(std::chrono::system_clock::now(), seconds);
        record.duration = seconds;
        record.lines = {CallLine{Speaker::me, text, 0}};
        dashboard_.tab = HomeTab::today;
        generateSummary(record, voiceNotePrefix);
    };
    dictation.onBriefContext = [this, alive](const std::string& text) {
        if (!alive.lock()) return;
        const std::string added(platform::text::trimmedWhitespace(text));
        if (added.empty()) return;
        if (platform::text::trimmedWhitespace(dashboard_.briefUserContext).empty())
            dashboard_.briefUserContext = added;
        else
            dashboard_.briefUserContext += " " + added;
        dashboard_.isRecordingBriefContext = false;
    };
    dictation.onProfileBio = [this, alive](const std::string& text) {
        if (!alive.lock()) return;
        const std::string added(platform::text::trimmedWhitespace(text));
        if (added.empty()) return;
        if (platform::text::trimmedWhitespace(dashboard_.userBio).empty())
            dashboard_.userBio = added;
        else
            dashboard_.userBio += "\n" + added;
        const std::string bio = dashboard_.userBio;
        store_->update([&bio](SettingsData& s) { s.userBio = bio; });
    };

    const SettingsData& settings = store_->data();
    if (settings.keepCallHistory)
        dictation.store().prune(static_cast<int>(std::clamp<std::int64_t>(settings.historyRetentionDays, 0, 1 << 20)),
                                std::chrono::system_clock::now());
    dictation.refreshHistory("");
}

}  // namespace orvanta
