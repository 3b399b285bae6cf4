#pragma once

// Fakes and a harness for the suggestion engine's tests: a scripted backend
// that can hold a reply until released, a recorder of events and notices in
// delivery order, and an engine wired to a manual clock and a private log.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>
#include <string>
#include <variant>
#include <vector>

#include "core/ConversationMemory.hpp"
#include "core/CostTracker.hpp"
#include "core/DebugLog.hpp"
#include "core/LLM/LLMBackend.hpp"
#include "core/SuggestionEngine.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace orvanta::testing {

// Keeps the process-wide debug log (used by the rolling summary) out of the
// user's folders. One per test program: every test file that includes this
// shares it.
class SharedLogFolder : public ::testing::Environment {
public:
    void SetUp() override {
        folder_ = std::make_unique<TempDir>();
        ::setenv("XDG_STATE_HOME", folder_->path().c_str(), 1);
    }
    std::filesystem::path logFile() const { return folder_->path() / "Orvanta" / "debug.log"; }

private:
    std::unique_ptr<TempDir> folder_;
};
inline SharedLogFolder* const sharedLogFolder =
    static_cast<SharedLogFolder*>(::testing::AddGlobalTestEnvironment(new SharedLogFolder));

// Guards waits that must end; a test that reaches it has deadlocked.
inline constexpr auto kDeadlockGuard = std::chrono::seconds(20);

// One scripted reply.
struct Script {
    std::vector<std::string> fragments;      // sent at once
    bool hold = false;                       // then wait for release() (or a stop when honoursStop)
    bool honoursStop = true;                 // a held reply ends with CancellationError on a stop
    std::vector<std::string> afterRelease;   // sent once released
    std::exception_ptr failure;              // thrown at the end
    LLMUsage usage{1000, 20, 0, 0};
};

inline Script reply(std::vector<std::string> fragments) { return Script{std::move(fragments)}; }

class FakeBackend : public LLMBackend {
public:
    // Picks the reply for each request; "NONE" by default.
    std::function<Script(const LLMRequest&)> responder = [](const LLMRequest&) { return reply({"NONE"}); };
    // False plays the offline stand-in, whose answers cost nothing.
    std::atomic<bool> paid{true};
    bool billed() const noexcept override { return paid.load(); }

    LLMUsage stream(const LLMRequest& request, const TextCallback& onText, std::stop_token stop) override {
        Script script;
        std::size_t ticket = 0;  // a release from now on lets this reply go on
        {
            std::lock_guard lock(mutex_);
            ticket = released_;
            requests_.push_back(request);
            script = responder(request);
            changed_.notify_all();
        }
        for (const auto& fragment : script.fragments) onText(fragment);
        if (script.hold) {
            std::unique_lock lock(mutex_);
            if (script.honoursStop) {
                changed_.wait(lock, stop, [&] { return released_ > ticket; });
                if (stop.stop_requested() && released_ == ticket) throw platform::CancellationError();
            } else {
                changed_.wait(lock, [&] { return released_ > ticket; });
            }
        }
        for (const auto& fragment : script.afterRelease) onText(fragment);
        if (script.failure) std::rethrow_exception(script.failure);
        return script.usage;
    }

    void prewarm() noexcept override {
        std::lock_guard lock(mutex_);
        ++prewarms_;
        changed_.notify_all();
    }

    // Lets every reply held so far go on.
    void release() {
        std::lock_guard lock(mutex_);
        ++released_;
        changed_.notify_all();
    }

    std::vector<LLMRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t streamCount() const { return requests().size(); }

    void waitForStreams(std::size_t count) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, kDeadlockGuard, [&] { return requests_.size() >= count; }))
            ADD_FAILURE() << "the backend never got " << count << " requests";
    }
    void waitForPrewarms(int count) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, kDeadlockGuard, [&] { return prewarms_ >= count; }))
            ADD_FAILURE() << "the backend was never prewarmed";
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<LLMRequest> requests_;
    std::size_t released_ = 0;
    int prewarms_ = 0;
};

// What the engine delivered, in order: events and notices.
class Recorder {
public:
    using Entry = std::variant<SuggestionEvent, std::string>;

    void event(const SuggestionEvent& e) { add(e); }
    void notice(const std::string& text) { add(text); }

    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::vector<SuggestionEvent> events() const {
        std::vector<SuggestionEvent> out;
        for (const auto& entry : entries())
            if (const auto* e = std::get_if<SuggestionEvent>(&entry)) out.push_back(*e);
        return out;
    }
    std::vector<std::string> notices() const {
        std::vector<std::string> out;
        for (const auto& entry : entries())
            if (const auto* n = std::get_if<std::string>(&entry)) out.push_back(*n);
        return out;
    }
    void waitForEntries(std::size_t count) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, kDeadlockGuard, [&] { return entries_.size() >= count; }))
            ADD_FAILURE() << "never got " << count << " events or notices";
    }

private:
    void add(Entry entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
};

// A compact description of an event: "update <id> <kind>:<text>[ complete]" or "retract <id>".
inline std::string describe(const SuggestionEvent& event, const std::vector<Uuid>& ids) {
    const auto name = [&](const Uuid& id) {
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == id) return "#" + std::to_string(i + 1);
        return id.toString();
    };
    if (const auto* update = std::get_if<SuggestionUpdate>(&event)) {
        const Suggestion& s = update->suggestion;
        return "update " + name(s.id) + " " + std::string(toRaw(s.kind)) + ":" + s.text +
               (s.isComplete ? " complete" : "");
    }
    return "retract " + name(std::get<SuggestionRetract>(event).id);
}

// The suggestion ids in order of first appearance.
inline std::vector<Uuid> idsOf(const std::vector<SuggestionEvent>& events) {
    std::vector<Uuid> ids;
    for (const auto& event : events) {
        const Uuid id = std::holds_alternative<SuggestionUpdate>(event)
                            ? std::get<SuggestionUpdate>(event).suggestion.id
                            : std::get<SuggestionRetract>(event).id;
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return ids;
}

// An engine with a fake backend, a manual clock and a log of its own.
class EngineHarness {
public:
    platform::ManualClock clock;
    TempDir folder;
    DebugLog log{folder.path() / "log", nullptr, &clock};
    std::shared_ptr<CostTracker> cost = std::make_shared<CostTracker>(5.0);
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    Recorder recorder;
    SystemPrompt prompt{"Tu es l'assistant.", std::string(PromptStore::builtInSource)};
    std::unique_ptr<SuggestionEngine> engine;

    EngineHarness() {
        SuggestionEngine::Services services;
        services.clock = &clock;
        services.log = &log;
        services.apiKey = [this] {
            std::function<void()> hook;
            {
                std::lock_guard lock(mutex_);
                hook = std::exchange(onApiKeyRead_, nullptr);
            }
            if (hook) hook();  // outside the lock, as a slow keychain would be
            std::lock_guard lock(mutex_);
            return apiKey_;
        };
        services.systemPrompt = [this] {
            std::lock_guard lock(mutex_);
            return prompt;
        };
        engine = std::make_unique<SuggestionEngine>(
            [this] {
                std::lock_guard lock(mutex_);
                return settings_;
            },
            [this](const SettingsData& s) -> std::shared_ptr<LLMBackend> {
                std::lock_guard lock(mutex_);
                ++factoryCalls_;
                // Like the application's factory: the cloud needs a key.
                if (s.backend == LLMBackendKind::anthropic && apiKey_.value_or("").empty()) return nullptr;
                return backend;
            },
            cost, [this](const SuggestionEvent& e) { recorder.event(e); },
            [this](const std::string& text) { recorder.notice(text); }, services);
    }

    ~EngineHarness() {
        if (engine) backend->release();  // nothing may stay held once the test is over
        engine.reset();
    }

    void setSettings(const std::function<void(SettingsData&)>& change) {
        std::lock_guard lock(mutex_);
        change(settings_);
    }
    void setApiKey(std::optional<std::string> key) {
        std::lock_guard lock(mutex_);
        apiKey_ = std::move(key);
    }
    // Runs once, at the next read of the API key, on the reading thread.
    void onNextApiKeyRead(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        onApiKeyRead_ = std::move(hook);
    }
    int factoryCalls() const {
        std::lock_guard lock(mutex_);
        return factoryCalls_;
    }

    TranscriptSegment segment(Speaker speaker, std::string text, bool isFinal = true,
                              std::optional<Uuid> id = std::nullopt) const {
        return TranscriptSegment{id.value_or(Uuid::random()), speaker, std::move(text), std::nullopt, clock.now(),
                                 isFinal, std::nullopt};
    }
    // A final utterance of one side, heard now.
    void say(Speaker speaker, std::string text) { engine->ingest(segment(speaker, std::move(text))); }
    // Finishes everything in flight.
    void settle() { engine->waitUntilIdle(); }

    // "[tag] message" lines written so far.
    std::vector<std::string> logLines() {
        log.waitUntilIdle();
        std::vector<std::string> lines;
        std::istringstream in(platform::files::readFileIfExists(log.fileURL()).value_or(""));
        for (std::string line; std::getline(in, line);) {
            const auto start = line.find(" [");
            lines.push_back(start == std::string::npos ? line : line.substr(start + 1));
        }
        return lines;
    }
    std::vector<std::string> logLines(std::string_view tag) {
        std::vector<std::string> out;
        const std::string prefix = "[" + std::string(tag) + "] ";
        for (auto& line : logLines())
            if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
        return out;
    }

    LLMRequest lastRequest() const {
        const auto all = backend->requests();
        if (all.empty()) {
            ADD_FAILURE() << "no request was sent";
            return {};
        }
        return all.back();
    }

private:
    mutable std::mutex mutex_;
    SettingsData settings_;
    std::optional<std::string> apiKey_ = "sk-test";
    std::function<void()> onApiKeyRead_;
    int factoryCalls_ = 0;
};

}  // namespace orvanta::testing
