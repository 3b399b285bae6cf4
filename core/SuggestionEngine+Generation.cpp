/*
 * Runs one LLM reply from start to end and turns its stream into suggestion events.
 * startGeneration stops the reply in progress and launches the next one on a task; runGeneration
 * feeds the fragments to a StreamState and posts the visible text through postFromGeneration.
 * runningID_ decides whose events count: it is set at the start, compared under mutex_ before an
 * event is queued, and cleared by generationFinished unless a newer generation has taken its
 * place. Queued events go out through deliver(), which is called with mutex_ released.
 */
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "core/CostTracker.hpp"
#include "core/DebugLog.hpp"
#include "core/SuggestionEngine.hpp"
#include "core/SuggestionStreamParser.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/Http/HttpError.hpp"

namespace orvanta {

namespace {

// The parser of one generation; fragments may arrive on the backend's thread.
class StreamState {
public:
    struct Step {
        SuggestionStreamParser::State state;
        bool first = false;  // the first visible text of the reply
    };

    // Parsing and both flags change under one lock, so `first` is true for a single step of the
    // reply whichever thread brings the fragment.
    Step append(std::string_view fragment) {
        std::lock_guard guard(lock_);
        Step step{parser_.append(fragment)};
        if (visible(step.state)) {
            shown_ = true;
            if (!gotFirst_) {
                gotFirst_ = true;
                step.first = true;
            }
        }
        return step;
    }

    std::pair<SuggestionStreamParser::State, bool> finalState() const {
        std::lock_guard guard(lock_);
        return {parser_.state(), shown_};
    }

    // Returns a pointer into `state`, which must outlive it; null when the state is not a text or
    // the text is empty.
    static const SuggestionStreamParser::Text* visible(const SuggestionStreamParser::State& state) {
        const auto* text = std::get_if<SuggestionStreamParser::Text>(&state);
        return text != nullptr && !text->text.empty() ? text : nullptr;
    }

private:
    mutable std::mutex lock_;
    SuggestionStreamParser parser_;
    bool shown_ = false;     // a non-empty text was emitted
    bool gotFirst_ = false;  // the first visible text was seen
};

// Uptimes are in seconds: 12.0 to 12.5 gives 500 ms.
double millisecondsSince(double startUptime, double nowUptime) { return (nowUptime - startUptime) * 1000.0; }

}  // namespace

// Needs mutex_ held, as fire() holds it: this changes runningID_, outbox_ and, through startTask,
// tasks_. The new task cannot queue an event until the caller releases the lock.
void SuggestionEngine::startGeneration(Generation generation) {
    if (runningID_) {
        // The new trigger supersedes the suggestion still streaming.
        current_.request_stop();
        // Queued before the new generation starts, so the old suggestion is withdrawn ahead of the
        // new one's first update.
        outbox_.emplace_back(SuggestionEvent{SuggestionRetract{*runningID_}});
    }
    generation.id = Uuid::random();
    runningID_ = generation.id;
    // The closure owns the Generation, with its shared hold on the backend, so the reference given
    // to runGeneration stays valid for the whole task.
    current_ = startTask([this, generation = std::move(generation)](std::stop_token stop) {
        runGeneration(generation, stop);
    });
}

void SuggestionEngine::postFromGeneration(const Uuid& id, SuggestionEvent event, std::optional<std::string> notice) {
    {
        std::lock_guard lock(mutex_);
        // A superseded or stopped generation never shows anything again: the
        // check and the queueing happen under one lock, and the retract of
        // the supersession was queued under the same lock before.
        if (runningID_ != id) return;
        // The notice is queued first, so the reason reaches the status handler before the event
        // that goes with it.
        if (notice) outbox_.emplace_back(Notice{std::move(*notice)});
        outbox_.emplace_back(std::move(event));
    }
    deliver();
}

void SuggestionEngine::generationFinished(const Uuid& id) {
    Turn turn(turns_);
    std::lock_guard lock(mutex_);
    // A newer generation may already have put its own id here, and that one must stay.
    if (runningID_ == id) runningID_.reset();
}

void SuggestionEngine::runGeneration(const Generation& generation, std::stop_token stop) {
    const std::string& model = generation.request.model;
    StreamState state;
    const double t0 = clock_.uptimeSeconds();

    const auto suggestion = [&](const SuggestionStreamParser::Text& text, bool complete) {
        return Suggestion{generation.id, text.kind, text.text, clock_.now(), model, complete};
    };

    try {
        // Usage is known once stream() returns; an exception from it jumps past the cost record
        // and the final update below.
        const LLMUsage usage = generation.backend->stream(
            generation.request,
            [&](std::string_view fragment) {
                const StreamState::Step step = state.append(fragment);
                const auto* text = StreamState::visible(step.state);
                if (text == nullptr) return;
                if (step.first) {
                    const double now = clock_.uptimeSeconds();
                    log_.latency("texte→1er token", millisecondsSince(t0, now), "(" + model + ")");
                    if (generation.speechEndUptime)
                        log_.latency("fin de parole→affichage", millisecondsSince(*generation.speechEndUptime, now),
                                     "");
                }
                postFromGeneration(generation.id, SuggestionUpdate{suggestion(*text, false)});
            },
            stop);

        const auto [finalState, shown] = state.finalState();
        cost_->record(*generation.backend, model, usage);
        log_.latency("texte→réponse complète", millisecondsSince(t0, clock_.uptimeSeconds()),
                     "in=" + std::to_string(usage.inputTokens) + " cacheR=" + std::to_string(usage.cacheReadTokens) +
                         " cacheW=" + std::to_string(usage.cacheWriteTokens) +
                         " out=" + std::to_string(usage.outputTokens));
        if (const auto* text = StreamState::visible(finalState)) {
            postFromGeneration(generation.id, SuggestionUpdate{suggestion(*text, true)});
            std::string line = "← " + std::string(toRaw(text->kind));
            if (generation.includeText) line += ": " + text->text;
            log_.log("engine", line);
        } else {
            // The reply ended with nothing visible: text shown on the way is withdrawn, and if
            // none was shown no event is needed.
            if (shown) postFromGeneration(generation.id, SuggestionRetract{generation.id});
            log_.log("engine", "← NONE");
        }
    } catch (const platform::CancellationError&) {
        // Superseded or stopped: silent.
    } catch (const platform::http::HttpError& error) {
        // An accepted answer that broke off: the user sees a French sentence, the log the detail.
        if (!stop.stop_requested()) {
            log_.log("engine", std::string("erreur LLM : ") + error.what());
            postFromGeneration(generation.id, SuggestionRetract{generation.id},
                               std::string(error.localizedDescription()));
        }
    } catch (const std::exception& error) {
        // After a stop request the failure is not reported: the generation was superseded, its
        // session ended or the engine is closing.
        if (!stop.stop_requested()) {
            const std::string description = error.what();  // an LLMError's what() is its French description
            log_.log("engine", "erreur LLM : " + description);
            postFromGeneration(generation.id, SuggestionRetract{generation.id}, description);
        }
    } catch (...) {
        if (!stop.stop_requested()) {
            log_.log("engine", "erreur LLM : exception inconnue");
            postFromGeneration(generation.id, SuggestionRetract{generation.id});
        }
    }
    // The handlers above fall through to here, so a failed reply clears runningID_ too. Once it is
    // cleared, the next trigger no longer retracts this finished suggestion.
    generationFinished(generation.id);
    deliver();
}

}  // namespace orvanta
