#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/AnswerLibrary.hpp"
#include "core/ContextIndex.hpp"
#include "core/ConversationMemory.hpp"
#include "core/IntentClassifier.hpp"
#include "core/LLM/LLMBackend.hpp"
#include "core/Models.hpp"
#include "core/Prompts.hpp"
#include "core/SecurityKit/SlidingWindowLimiter.hpp"
#include "core/Settings/SettingsData.hpp"

namespace orvanta {

namespace platform {
class Clock;
}
class CostTracker;
class DebugLog;

// What the suggestion engine otherwise takes from the process (tests replace
// them); empty members mean the real services.
struct SuggestionEngineServices {
    const platform::Clock* clock = nullptr;              // SystemClock::shared()
    DebugLog* log = nullptr;                             // DebugLog::shared()
    std::function<std::optional<std::string>()> apiKey;  // the keychain's cloud API key
    std::function<SystemPrompt()> systemPrompt;          // PromptStore::systemPrompt()
};

// Live assistance during a call: takes every transcript segment of both sides,
// decides which sentences deserve help, keeps repeats, cooldowns, the spending
// cap and the rate limit in check, and streams the model's replies back as
// suggestion events that grow word by word.
//
// Safe from any thread. Operations run one at a time, in the order they were
// called (a caller blocks until its turn has come and gone); the generation
// and summary tasks re-enter the same way. Events and notices are handed over
// outside that turn, in the order the engine decided them, from whichever
// engine thread gets there first; the callbacks must not throw.
class SuggestionEngine {
public:
    using SettingsProvider = std::function<SettingsData()>;
    // The application's backend chain for a settings snapshot; null when none
    // can be built (no API key, unusable server address).
    using BackendFactory = std::function<std::shared_ptr<LLMBackend>(const SettingsData&)>;
    using EventHandler = std::function<void(const SuggestionEvent&)>;
    using StatusHandler = std::function<void(const std::string&)>;
    using LibraryProvider = std::function<std::vector<AnswerItem>()>;

    using Services = SuggestionEngineServices;

    SuggestionEngine(SettingsProvider settings, BackendFactory backendFactory, std::shared_ptr<CostTracker> cost,
                     EventHandler emit, StatusHandler status, Services services = {});
    // Cancels every generation and summary still running and waits for them.
    ~SuggestionEngine();
    SuggestionEngine(const SuggestionEngine&) = delete;
    SuggestionEngine& operator=(const SuggestionEngine&) = delete;

    // Starts a call session with the user's documents: empties the memory, the
    // trigger history and the per-segment maps, reloads the system prompt,
    // zeroes the cost totals and prewarms the backend.
    void startSession(ContextIndex context);
    // Ends the session and cancels the generation in flight; whatever is on
    // screen stays there.
    void stopSession();
    // Starts a session with the settings' context folder unless one is active.
    void startSessionIfNeeded();
    void prewarm();

    // One segment of either side, partial or final.
    void ingest(const TranscriptSegment& segment);
    // A question typed by the user, answered as if the other side had asked it.
    void ask(std::string_view text);
    // Help right now, on the other side's last words, with an optional instruction.
    void triggerInstantHelp(std::optional<std::string> instruction = std::nullopt);

    // The latest captured screen text, used by the next firings until replaced.
    void updateScreenContext(std::optional<std::string> text);
    std::optional<std::string> screenContext() const;
    // The answer library, read at each firing.
    void setLibrary(LibraryProvider library);

    // Blocks until every generation and summary started so far has ended and
    // its events have been handed over. Never call it from the callbacks.
    void waitUntilIdle();

    // Prompt pieces.
    static std::string screenVisionBlock(const std::optional<std::string>& screen);
    static std::string notesBlock(std::string_view notes);
    static std::string glossaryBlock(std::string_view glossary);
    static std::string userMessage(const ConversationMemory& memory, TriggerKind trigger, std::string_view sentence,
                                   Speaker speaker);

private:
    // Operations take turns in call order; a turn is reentrant for the thread
    // that holds it (a callback that calls back into the engine).
    struct Turns {
        std::mutex mutex;
        std::condition_variable changed;
        std::uint64_t next = 0;     // the ticket the next caller takes
        std::uint64_t serving = 0;  // the ticket whose operation runs now
        std::thread::id owner;
        int depth = 0;
    };
    // Holds the engine's turn for one operation. Tickets are served in the
    // order they were taken, so concurrent callers run in call order.
    class Turn {
    public:
        explicit Turn(Turns& turns) : turns_(turns) {
            std::unique_lock lock(turns_.mutex);
            if (turns_.depth > 0 && turns_.owner == std::this_thread::get_id()) {
                ++turns_.depth;
                return;
            }
            const std::uint64_t ticket = turns_.next++;
            turns_.changed.wait(lock, [&] { return turns_.serving == ticket; });
            turns_.owner = std::this_thread::get_id();
            turns_.depth = 1;
        }
        ~Turn() {
            {
                std::lock_guard lock(turns_.mutex);
                if (--turns_.depth > 0) return;
                turns_.owner = {};
                ++turns_.serving;
            }
            turns_.changed.notify_all();
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        Turns& turns_;
    };

    struct Notice {
        std::string text;
    };
    using Outgoing = std::variant<SuggestionEvent, Notice>;

    struct RecentTrigger {
        std::string norm;
        std::chrono::system_clock::time_point at;
    };

    struct Task {
        std::jthread thread;
        std::shared_ptr<bool> done;  // guarded by mutex_
    };

    struct CachedBackend {
        std::string key;
        std::shared_ptr<LLMBackend> backend;
    };

    // Everything a generation needs once it has left the engine.
    struct Generation {
        Uuid id;
        std::shared_ptr<LLMBackend> backend;
        LLMRequest request;
        std::optional<double> speechEndUptime;
        bool includeText = false;
    };

    void startSessionInTurn(ContextIndex context);
    void startSessionIfNeededInTurn();
    void instantHelpInTurn(std::optional<std::string> instruction);
    SettingsData readSettings() const;
    std::shared_ptr<LLMBackend> backend(const SettingsData& settings);
    std::string backendKey(const SettingsData& settings) const;
    void prewarmDetached(std::shared_ptr<LLMBackend> backend);

    void earlyTrigger(const TranscriptSegment& segment, const SettingsData& settings);
    void ingestFinal(const TranscriptSegment& segment, const SettingsData& settings);
    void maybeSummarize(const SettingsData& settings);
    void fire(const SettingsData& settings, const IntentDecision& decision, const std::string& sentence,
              const TranscriptSegment& segment, bool early, bool bypassCooldown);
    // The repeat filter, the cooldown and the spending cap; mutex_ held.
    bool passesFilters(const IntentDecision& decision, const std::string& norm,
                       std::chrono::system_clock::time_point now, bool bypassCooldown);
    // The request of a firing; mutex_ held.
    LLMRequest buildRequest(const SettingsData& settings, const IntentDecision& decision, std::string_view sentence,
                            Speaker speaker, const std::string& libraryBlock) const;

    // Supersedes the running generation and starts a new one; mutex_ held.
    void startGeneration(Generation generation);
    void runGeneration(const Generation& generation, std::stop_token stop);
    void generationFinished(const Uuid& id);
    // Queues an event (after a notice, when given) of a generation only while
    // it is still the running one.
    void postFromGeneration(const Uuid& id, SuggestionEvent event, std::optional<std::string> notice = std::nullopt);

    // Runs `body` on a thread of its own; mutex_ held.
    std::stop_source startTask(std::function<void(std::stop_token)> body);
    void reapFinishedTasks();
    // Hands queued events and notices to the callbacks, outside the lock.
    void deliver();
    void finishOperation();

    Turns turns_;

    // Constructor arguments and services.
    const SettingsProvider settings_;
    const BackendFactory backendFactory_;
    const std::shared_ptr<CostTracker> cost_;
    const EventHandler emit_;
    const StatusHandler status_;
    const platform::Clock& clock_;
    DebugLog& log_;
    const std::function<std::optional<std::string>()> apiKey_;
    const std::function<SystemPrompt()> loadSystemPrompt_;
    IntentClassifier classifier_;

    // Guards every member below, up to backendMutex_, against the tasks'
    // fragment handlers, which do not take turns.
    mutable std::mutex mutex_;
    std::optional<std::string> screenContext_;
    ConversationMemory memory_;
    ContextIndex context_;
    std::string systemPrompt_;
    bool systemPromptTrusted_ = false;  // the application's own text, not the user's file
    std::stop_source current_{std::nostopstate};
    std::optional<Uuid> runningID_;
    std::unordered_map<Uuid, std::string> earlyHandled_;
    std::unordered_map<Uuid, std::string> lastPartial_;
    std::vector<RecentTrigger> recentTriggers_;
    std::optional<std::chrono::system_clock::time_point> lastNonQuestionCall_;  // none: the distant past
    bool summarizing_ = false;
    bool sessionStarted_ = false;
    bool capNotified_ = false;
    SlidingWindowLimiter callLimiter_{20, 60};
    std::optional<std::chrono::system_clock::time_point> lastRateNotice_;
    LibraryProvider library_;
    std::deque<Outgoing> outbox_;
    bool delivering_ = false;
    std::condition_variable idle_;
    std::list<Task> tasks_;
    bool closing_ = false;

    // Held while the factory builds, so a settings key gets one backend only.
    std::mutex backendMutex_;
    std::optional<CachedBackend> cachedBackend_;
};

}  // namespace orvanta
