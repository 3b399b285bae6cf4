/*
 * Runs a spoken role-play as a chain of callbacks. The prospect's line is generated on a worker,
 * added to the session and perhaps spoken; then the microphone listens, the captured audio is
 * transcribed, and the user's answer leads to the next line. Results come back through the main
 * queue, where the state is changed. Work already under way is not cancelled: the loop number, the
 * listening generation and the feedback ticket are compared when a result arrives, and a stale one
 * is dropped. Stopping or finishing relies on changing those numbers.
 */
#include "app/UI/PracticeModel.hpp"

#include <chrono>
#include <exception>

#include "app/Transcription/SpeechEngine.hpp"
#include "app/UI/PracticeSpeaker.hpp"
#include "core/EndpointDetector.hpp"
#include "core/LLM/LLMBackend.hpp"
#include "platform/Concurrency/MainQueue.hpp"
#include "platform/Concurrency/WorkerPool.hpp"

namespace orvanta::ui {

namespace {

const std::string micBusyMessage = "Le micro est utilisé par une écoute d'appel : arrêtez-la d'abord.";
const std::string nothingHeardMessage = "Je n'entends rien : vérifiez le micro, ou écrivez votre réponse.";

// Cuts ASCII white space at both ends; blank text becomes empty. For "  oui \n" first is 2 and
// last is 4, so 3 characters remain.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n\r\v\f");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\n\r\v\f");
    return text.substr(first, last - first + 1);
}

// Must be called from inside a catch block: it rethrows the current exception to find its type,
// and with none in flight the rethrow ends the program.
std::string describeCurrentException() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Erreur inconnue";
    }
}


}  // namespace

PracticeModel::PracticeModel(platform::MainQueue& queue)
    : PracticeModel(queue, std::make_unique<PracticeSpeaker>(queue),
                    [](std::function<void()> work) { platform::WorkerPool::shared().post(std::move(work)); }) {
    microphone = captureMicrophones();
}

PracticeModel::MicrophoneFactory PracticeModel::captureMicrophones(platform::audio::AudioCaptureFactory factory,
                                                                  DebugLog* log) {
    // Gives back a factory, not a microphone, because each listening attempt opens a new one. The
    // log is kept as a plain pointer and must outlive the factory.
    return [factory = std::move(factory), log]() -> std::unique_ptr<PracticeMicrophone> {
        return makeCapturedMicrophone(factory, log);
    };
}

std::function<std::optional<std::string>(const std::vector<float>&)> PracticeModel::engineTranscriber(
    SpeechEngine& engine, std::vector<std::string> languages) {
    // The engine is captured by reference and must outlive the returned function, which runs
    // wherever the runner puts it.
    return [&engine, languages = std::move(languages)](const std::vector<float>& samples) -> std::optional<std::string> {
        auto output = engine.transcribe(samples, languages, std::nullopt, true);
        if (!output) return std::nullopt;
        return std::move(output->text);
    };
}

PracticeModel::PracticeModel(platform::MainQueue& queue, std::unique_ptr<PracticeSpeaker> speaker, Runner runner)
    : scenarioID(PracticeScenario::all().front().id), queue_(queue), speaker_(std::move(speaker)),
      runner_(std::move(runner)) {
    // Placeholders until the owner sets real functions: generating fails with a missing-key error,
    // which ends the role-play with that message, and transcribing yields nothing, which counts as
    // a miss.
    generate = [](const LLMRequest&) -> std::string { throw LLMError(LLMError::MissingKey{}); };
    model = [] { return std::string("claude-haiku-5-5"); };
    transcribe = [](const std::vector<float>&) -> std::optional<std::string> { return std::nullopt; };
    micAvailable = [] { return true; };
}

PracticeModel::~PracticeModel() {
    // Released first, so callbacks still waiting in the queue find their weak pointer expired. The
    // pending listener is then dropped without being called.
    alive_.reset();
    loop_ = 0;
    stopMic();
    listenContinuation_ = nullptr;
}

bool PracticeModel::active() const { return phase.get() != Phase::idle && phase.get() != Phase::feedback; }

std::string PracticeModel::brief() const {
    if (scenarioID.get() == "custom") return customBrief.get();
    for (const auto& scenario : PracticeScenario::all())
        if (scenario.id == scenarioID.get()) return scenario.brief;
    // An unknown id gives an empty brief, which start turns down with a message.
    return {};
}

template <class T>
void PracticeModel::runAsync(std::function<T()> work, std::function<void(T)> onDone,
                             std::function<void(std::string)> onError) {
    // Runs work through the runner and then calls exactly one of the two handlers from the main
    // queue, or neither if the model is gone by then.
    runner_([this, alive = std::weak_ptr<int>(alive_), work = std::move(work), onDone = std::move(onDone),
             onError = std::move(onError)]() mutable {
        // Filled means that work returned, even if it returned nothing: when T is itself optional,
        // an empty transcription still goes to onDone, and only an exception leads to onError.
        std::optional<T> result;
        std::string failure;
        try {
            result = work();
        } catch (...) {
            failure = describeCurrentException();
        }
        queue_.post([alive, result = std::move(result), failure = std::move(failure), onDone = std::move(onDone),
                     onError = std::move(onError)]() mutable {
            if (!alive.lock()) return;
            if (result)
                onDone(std::move(*result));
            else
                onError(failure);
        });
    });
}

void PracticeModel::start() {
    if (active()) return;
    const std::string text = trimmed(brief());
    if (text.empty()) {
        error = std::optional<std::string>("Décrivez le prospect à jouer.");
        return;
    }
    session_ = PracticeSession(text);
    bubbles = std::vector<Bubble>{};
    feedback = std::nullopt;
    error = std::nullopt;
    // Numbers start at 1 and are not reused, so 0 can stand for no running loop. A reply asked for
    // by loop 3 is dropped once loop 4 has begun.
    const std::uint64_t loop = loop_ = ++loops_;
    // The prospect always speaks first.
    prospectTurn(loop, [this, loop] { listenLoop(loop, 0); });
}

// Leaves the bubbles in place. The callers get here with the microphone already stopped, so only
// the phase and the loop number need resetting.
void PracticeModel::endLoop(const std::string& message) {
    error = std::optional<std::string>(message);
    phase = Phase::idle;
    loop_ = 0;
}

void PracticeModel::prospectTurn(std::uint64_t loop, std::function<void()> next) {
    phase = Phase::thinking;
    const LLMRequest request = session_.prospectRequest(model());
    // The function and the request are copied into the work, so the worker does not read the
    // model's members.
    runAsync<std::string>(
        [generate = generate, request] { return generate(request); },
        [this, loop, next](std::string answer) {
            if (loop != loop_) return;  // stopped meanwhile: the answer is dropped
            answer = trimmed(answer);
            if (answer.empty()) {
                endLoop(LLMError(LLMError::Transport{"réponse vide, réessayez"}).what());
                return;
            }
            append(PracticeTurn::Role::prospect, answer);
            // Read when the reply arrives, so flipping the switch during the wait still counts for
            // this line.
            if (!voiceOn.get()) {
                next();
                return;
            }
            phase = Phase::prospectSpeaking;
            speaker_->speak(answer, "fr", [this, alive = std::weak_ptr<int>(alive_), loop, next] {
                if (alive.lock() && loop == loop_) next();
            });
        },
        [this, loop](std::string message) {
            if (loop == loop_) endLoop(message);
        });
}

// misses counts attempts in a row that brought no text, including a microphone that failed to
// open. An answer sets it back to 0, and the attempt that reaches maxMisses ends the role-play.
void PracticeModel::listenLoop(std::uint64_t loop, int misses) {
    if (loop != loop_) return;
    listenOnce([this, loop, misses](ListenResult result) {
        if (loop != loop_) return;
        // listenOnce has already set the error and the idle phase, so only the loop is left to
        // end.
        if (result.refused) {
            loop_ = 0;
            return;
        }
        const std::string text = trimmed(result.text.value_or(""));
        if (!text.empty()) {
            append(PracticeTurn::Role::seller, text);
            prospectTurn(loop, [this, loop] { listenLoop(loop, 0); });
            return;
        }
        if (misses + 1 >= maxMisses) {
            endLoop(nothingHeardMessage);
            return;
        }
        listenLoop(loop, misses + 1);
    });
}

void PracticeModel::listenOnce(ListenDone done) {
    if (!micAvailable()) {
        error = std::optional<std::string>(micBusyMessage);
        phase = Phase::idle;
        done({std::nullopt, true});
        return;
    }
    phase = Phase::listening;
    level = 0.0f;
    const std::int64_t generation = ++listenGeneration_;
    auto detector = std::make_shared<EndpointDetector>(16000, 1.1, 0.35, 40);
    // Stored before the microphone is opened, so that the failure paths below can report through
    // finishListen as well.
    listenContinuation_ = std::move(done);

    activeMic_ = microphone ? microphone() : nullptr;
    if (!activeMic_) {
        error = std::optional<std::string>("Aucun micro disponible");
        stopMic();
        finishListen(std::nullopt);
        return;
    }
    activeMic_->echoCancellation = false;
    // On the capture's thread: only the detector (which locks) is touched there.
    activeMic_->onSamples = [this, alive = std::weak_ptr<int>(alive_), detector, generation](std::span<const float> samples) {
        auto result = detector->process(samples);
        const float current = detector->level();
        queue_.post([this, alive, generation, state = static_cast<int>(result.state),
                     captured = std::move(result.captured), current]() mutable {
            if (alive.lock()) bufferResult(static_cast<std::uint64_t>(generation), state, std::move(captured), current);
        });
    };
    try {
        activeMic_->start();
    } catch (...) {
        error = std::optional<std::string>(describeCurrentException());
        // The microphone is stopped before finishListen here and elsewhere, because the listener
        // may begin the next attempt at once; stopping afterwards would close the new microphone.
        stopMic();
        finishListen(std::nullopt);
        return;
    }
    queue_.postDelayed(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::duration<double>(listenTimeoutSeconds)),
                       [this, alive = std::weak_ptr<int>(alive_), generation] {
                           if (!alive.lock()) return;
                           // The timer is not cancelled, so it checks that its own attempt is
                           // still waiting for speech. Once transcription has begun the phase is
                           // thinking and the timeout no longer applies.
                           if (generation == listenGeneration_ && listenContinuation_ && phase.get() == Phase::listening) {
                               stopMic();
                               finishListen(std::string());
                           }
                       });
}

void PracticeModel::bufferResult(std::uint64_t generation, int state, std::optional<std::vector<float>> captured,
                                 float current) {
    if (!listenContinuation_) return;
    level = current;
    // Requiring the listening phase means one capture is transcribed once: further finished
    // results in the queue find the phase already changed.
    if (state != static_cast<int>(EndpointDetector::State::finished) || phase.get() != Phase::listening ||
        static_cast<std::int64_t>(generation) != listenGeneration_)
        return;
    stopMic();
    if (!captured || captured->empty()) {
        finishListen(std::string());
        return;
    }
    phase = Phase::thinking;
    runAsync<std::optional<std::string>>(
        [transcribe = transcribe, audio = std::move(*captured)] { return transcribe(audio); },
        [this, generation](std::optional<std::string> text) {
            // Only the attempt that asked: a stop or a newer attempt has moved on.
            if (static_cast<std::int64_t>(generation) == listenGeneration_) finishListen(text.value_or(""));
        },
        [this, generation](std::string) {
            // A failed transcription counts as silence, so the user gets another attempt.
            if (static_cast<std::int64_t>(generation) == listenGeneration_) finishListen(std::string());
        });
}

void PracticeModel::finishListen(std::optional<std::string> text) {
    if (!listenContinuation_) return;
    // The listener is taken out before it is called, since it may start a new attempt that stores
    // its own. Clearing the member afterwards would erase that one. A second call finds nothing
    // and returns.
    auto resume = std::move(listenContinuation_);
    listenContinuation_ = nullptr;
    resume({std::move(text), false});
}

void PracticeModel::stopMic() {
    if (activeMic_) {
        activeMic_->onSamples = nullptr;
        activeMic_->stop();
        activeMic_.reset();
    }
    level = 0.0f;
}

void PracticeModel::append(PracticeTurn::Role role, std::string text) {
    PracticeTurn turn{role, std::move(text)};
    // The session comes before the bubbles, because changing the bubbles notifies listeners, and
    // the card reads the session's turn count at that moment.
    session_.turns.push_back(turn);
    auto list = bubbles.get();
    list.push_back({platform::Uuid::random(), std::move(turn)});
    bubbles = std::move(list);
}

void PracticeModel::sendTyped() {
    const std::string text = trimmed(input.get());
    // Typing stands in for speech, so it is accepted only while listening; at other times the text
    // stays in the input.
    if (text.empty() || phase.get() != Phase::listening) return;
    input = std::string();
    stopMic();
    finishListen(text);
}

void PracticeModel::stop() {
    // Cleared first, so the listener that finishListen releases below sees another loop and does
    // not start a new attempt.
    loop_ = 0;
    // A coach's answer still on its way no longer lands: the user stopped.
    ++feedbackRequest_;
    speaker_->stop();
    stopMic();
    // Makes a transcription still running and the pending timeout stale.
    ++listenGeneration_;
    finishListen(std::nullopt);
    phase = Phase::idle;
    level = 0.0f;
}

void PracticeModel::finish() {
    // Feedback needs a running role-play with at least two answers from the user. The conversation
    // is then shut down as in stop, but the phase goes to thinking while the coach's text is
    // generated.
    if (!active() || session_.sellerTurns() < 2) return;
    loop_ = 0;
    speaker_->stop();
    stopMic();
    ++listenGeneration_;
    finishListen(std::nullopt);
    phase = Phase::thinking;
    error = std::nullopt;
    const LLMRequest request = session_.feedbackRequest(model());
    // Calling finish again during the wait sends a new request; the older reply then carries a
    // lower ticket and is dropped.
    const std::uint64_t ticket = ++feedbackRequest_;
    runAsync<std::string>(
        [generate = generate, request] { return generate(request); },
        [this, ticket](std::string text) {
            if (ticket != feedbackRequest_) return;
            feedback = std::optional<std::string>(std::move(text));
            phase = Phase::feedback;
        },
        [this, ticket](std::string message) {
            if (ticket != feedbackRequest_) return;
            error = std::optional<std::string>(std::move(message));
            phase = Phase::idle;
        });
}

}  // namespace orvanta::ui
