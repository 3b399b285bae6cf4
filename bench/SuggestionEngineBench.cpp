// The suggestion engine's own latency: from a final transcript segment (a
// question of the other side) to the first streamed update event, with an
// in-process backend that answers at once. What remains is the engine's work:
// memory, classification, gates, prompt assembly, the generation thread and
// the hand-over of the event. Reported per firing (manual time).

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/CostTracker.hpp"
#include "core/DebugLog.hpp"
#include "core/LLM/LLMBackend.hpp"
#include "core/SuggestionEngine.hpp"
#include "platform/Foundation/Clock.hpp"

namespace {

using namespace orvanta;
using Steady = std::chrono::steady_clock;

class InstantBackend : public LLMBackend {
public:
    LLMUsage stream(const LLMRequest&, const TextCallback& onText, std::stop_token) override {
        onText("ANSWER: Notre tarif démarre à quarante euros par mois.");
        return LLMUsage{1500, 14, 0, 0};
    }
    void prewarm() noexcept override {}
};

// Notes when the first update of each firing arrives.
class FirstUpdate {
public:
    void arm() {
        std::lock_guard lock(mutex_);
        seen_ = false;
    }
    void onEvent(const SuggestionEvent& event) {
        if (!std::holds_alternative<SuggestionUpdate>(event)) return;
        std::lock_guard lock(mutex_);
        if (seen_) return;
        seen_ = true;
        at_ = Steady::now();
        changed_.notify_all();
    }
    Steady::time_point wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return seen_; });
        return at_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool seen_ = false;
    Steady::time_point at_;
};

std::filesystem::path temporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::filesystem::temp_directory_path();
    return pattern;
}

void BM_FinalSegmentToFirstUpdate(benchmark::State& state) {
    const std::filesystem::path folder = temporaryFolder();
    platform::ManualClock clock;
    {
        DebugLog log(folder, nullptr, &clock);
        FirstUpdate first;
        auto backend = std::make_shared<InstantBackend>();

        SuggestionEngine::Services services;
        services.clock = &clock;
        services.log = &log;
        services.apiKey = [] { return std::optional<std::string>("bench"); };
        services.systemPrompt = [] {
            return SystemPrompt{std::string(PromptStore::builtInText), std::string(PromptStore::builtInSource)};
        };
        SuggestionEngine engine([] { return SettingsData{}; },
                                [backend](const SettingsData&) -> std::shared_ptr<LLMBackend> { return backend; },
                                std::make_shared<CostTracker>(0.0),
                                [&first](const SuggestionEvent& event) { first.onEvent(event); },
                                [](const std::string&) {}, services);
        engine.startSession({});

        std::int64_t firings = 0;
        for (auto _ : state) {
            // A fresh session now and then keeps the memory short of a rolling summary.
            if (firings % 25 == 24) engine.startSession({});
            // Past the repeat window and the rate limit: every question fires.
            clock.advance(std::chrono::seconds(91));
            const TranscriptSegment segment{Uuid::random(),
                                            Speaker::other,
                                            "Quel est le tarif pour une équipe de " + std::to_string(firings) +
                                                " commerciaux ?",
                                            std::nullopt,
                                            clock.now(),
                                            true,
                                            clock.uptimeSeconds()};
            first.arm();
            const auto start = Steady::now();
            engine.ingest(segment);
            const auto shown = first.wait();
            state.SetIterationTime(std::chrono::duration<double>(shown - start).count());
            engine.waitUntilIdle();
            ++firings;
        }
        state.counters["firings"] = static_cast<double>(firings);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

BENCHMARK(BM_FinalSegmentToFirstUpdate)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
