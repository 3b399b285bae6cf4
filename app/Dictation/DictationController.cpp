/*
 * Runs a dictation from the key press to the inserted text. start() opens the microphone, whose
 * thread fills a shared buffer; stop() takes the samples and finish() sends them in chunks to a
 * worker; finishTranscript() then picks the destination, with a possible rewrite on a worker, and
 * insertText() delivers the text and records it. Work comes back to the main thread through the
 * queue, guarded by two checks: the alive_ token tells whether the controller still exists, and a
 * generation number tells whether the result is still wanted. The public calls belong on the main
 * thread.
 */
#include "app/Dictation/DictationController.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

#include "core/DebugLog.hpp"
#include "core/Dictation/AudioChunker.hpp"
#include "core/Dictation/DictationCleaner.hpp"
#include "core/Dictation/DictationPolish.hpp"
#include "core/Dictation/DictationText.hpp"
#include "core/Dictation/Glossary.hpp"
#include "core/LLM/LLMBackend.hpp"
#include "core/PendingSaves.hpp"
#include "core/SecurityKit/Graphemes.hpp"
#include "core/SecurityKit/SecureFS.hpp"
#include "platform/Concurrency/MainQueue.hpp"
#include "platform/Concurrency/WorkerPool.hpp"
#include "platform/Foundation/Calendar.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

namespace orvanta {

// The recording so far; the microphone's thread appends, the main thread takes.
class DictationSampleBuffer {
public:
    // Called for each block from the microphone's thread, so the lock is held just for the copy.
    void append(std::span<const float> samples) {
        std::lock_guard guard(lock_);
        data_.insert(data_.end(), samples.begin(), samples.end());
    }
    void reset() {
        std::lock_guard guard(lock_);
        data_.clear();
    }
    // Hands the samples over and leaves an empty buffer in one locked step, so a block arriving at
    // the same time is either in the result or in the buffer, never lost between the two.
    std::vector<float> take() {
        std::lock_guard guard(lock_);
        return std::exchange(data_, {});
    }

private:
    std::mutex lock_;
    std::vector<float> data_;
};

namespace {

// Speech has a low RMS, so the meter is stretched: 0.05 shows as 0.4, and from 0.125 upwards it is
// full.
constexpr double kLevelGain = 8;
// How long each kind of message stays up. The one for text left in the clipboard is longest, as
// the user still has to paste.
constexpr double kFailureSeconds = 1.6;
constexpr double kConfirmSeconds = 1.2;
constexpr double kInsertedSeconds = 1.0;
constexpr double kCopiedSeconds = 3.5;

// Sent as a note when other parts of the recording were transcribed; a recording with no usable
// text at all gets a flash instead.
constexpr std::string_view kUntranscribedPart = "Un passage n'a pas été transcrit : langue non prise en charge.";


// Spaces and tabs only: a result made of them is no text.
bool blank(std::string_view text) { return text.find_first_not_of(" \t") == std::string_view::npos; }

}  // namespace

std::string_view toString(DictationController::State state) noexcept {
    switch (state) {
        case DictationController::State::idle: return "idle";
        case DictationController::State::recording: return "recording";
        case DictationController::State::processing: return "processing";
    }
    return "idle";
}

// Fills in whatever the caller left out. The store reads services_ and not the parameter, which
// has been moved from by then, so services_ must be declared before store_. The queue gets no
// default: it is used without a test and has to be supplied.
DictationController::DictationController(DictationServices services)
    : services_(std::move(services)),
      store_(std::make_shared<DictationStore>(services_.historyFolder.empty() ? DictationStore::defaultDirectory()
                                                                               : services_.historyFolder)),
      buffer_(std::make_shared<DictationSampleBuffer>()) {
    if (!services_.runner)
        services_.runner = [](std::function<void()> work) { platform::WorkerPool::shared().post(std::move(work)); };
    if (!services_.microphone)
        services_.microphone = [] { return makeCapturedMicrophone(); };
    if (!services_.calendar) services_.calendar = [] { return platform::Calendar::current(); };

    settings = [] { return SettingsData{}; };
    transcribe = [](const std::vector<float>&) -> std::optional<SpeechOutput> { return std::nullopt; };
    polish = [](const LLMRequest&) -> std::string { throw LLMError(LLMError::MissingKey{}); };
    micAvailable = [] { return true; };
    maxChunkSeconds = [] { return 12.0; };
    onNote = [](const std::string&) {};
    onVoiceNote = [](const std::string&, double) {};
    onBriefContext = [](const std::string&) {};
    onProfileBio = [](const std::string&) {};

    // Made after the defaults, since the display receives this controller and may use it at once.
    if (services_.makeDisplay) display_ = services_.makeDisplay(*this);
    // Needs the calendar set above, which it calls without a test.
    refreshHistory("");
}

// The token goes first: tasks still waiting in the queue hold a weak reference to it and return
// without touching the controller. That holds as long as destruction happens on the thread that
// runs the queue.
DictationController::~DictationController() {
    alive_.reset();
    if (mic_) {
        mic_->onSamples = nullptr;
        mic_->stop();
    }
}

// Monotonic time for measuring intervals, unaffected when the system date is changed; the entry's
// date comes from now() instead.
std::chrono::steady_clock::time_point DictationController::uptime() const {
    return services_.clock ? services_.clock->uptime() : platform::SystemClock::shared().uptime();
}

void DictationController::logLine(std::string_view line) {
    if (services_.log)
        services_.log(line);
    else
        DebugLog::shared().log("dictee", line);
}

void DictationController::showDisplay() {
    if (display_) display_->show();
}

void DictationController::hideDisplay() {
    if (display_) display_->hide();
}

// The same key starts and ends a recording, depending on the state. While a text is being
// processed a press does nothing, unless the work has lasted beyond abandonAfter.
void DictationController::pressed() {
    logLine("touche pressée · état=" + std::string(toString(state.get())));
    pressedLogTime_ = uptime();
    switch (state.get()) {
        case State::idle:
            // Set only by the press that begins a recording, since released() and interrupted()
            // measure from it. pressedLogTime_ moves with each press and serves the latency line
            // in the log.
            pressedAt_ = uptime();
            start();
            break;
        case State::recording: stop(); break;
        case State::processing:
            if (uptime() - processingStarted_ > abandonAfter) {
                // Gives up on work that takes too long. It cannot be stopped, but a result
                // arriving later carries the old number and is dropped. This press only frees the
                // controller; the next one records.
                ++processingGeneration_;
                state = State::idle;
                level = 0.0f;
                hideDisplay();
            }
            break;
    }
}

// Tells holding from tapping. A release after holdThreshold ends the recording; an earlier one
// leaves it running until the next press. When that second press has already stopped it, the state
// is processing and its release has no effect.
void DictationController::released() {
    if (state.get() == State::recording && uptime() - pressedAt_ > holdThreshold) stop();
}

// Drops the recording only if it comes within comboWindow of the press; later calls are ignored,
// so a dictation well under way is not lost.
void DictationController::interrupted() {
    if (state.get() == State::recording && uptime() - pressedAt_ < comboWindow) cancel();
}

// Opens the microphone, or refuses and leaves the state as it was. Callers that set a destination
// beforehand rely on this: they look at the state afterwards to learn whether recording began.
void DictationController::start() {
    const SettingsData current = settings();
    if (!current.dictationEnabled) {
        logLine("refus : dictée désactivée");
        return;
    }
    if (!micAvailable()) {
        logLine("refus : micro utilisé par une écoute d'appel");
        flash("Le micro est utilisé par une écoute d'appel", kFailureSeconds, true);
        return;
    }
    // Noted now, before our own display appears, because insertText() compares it with the focus
    // at the end. Empty means the application is unknown.
    const auto app = services_.focusedApplication ? services_.focusedApplication() : std::nullopt;
    targetApp_ = app.value_or("");
    // Before the microphone starts: blocks may arrive as soon as it does, and emptying later would
    // cut the first words.
    buffer_->reset();

    auto mic = services_.microphone();
    mic->echoCancellation = false;
    // The sample callback runs on the microphone's thread, so it works with these copies and
    // reaches the controller's own fields only inside the task posted to the main thread, after
    // the token check.
    std::weak_ptr<int> alive = alive_;
    std::weak_ptr<DictationSampleBuffer> buffer = buffer_;
    platform::MainQueue* queue = services_.queue;
    mic->onSamples = [this, alive, buffer, queue](std::span<const float> samples) {
        if (auto target = buffer.lock()) target->append(samples);
        double sum = 0;
        for (const float s : samples) sum += static_cast<double>(s * s);
        // Root mean square of the block: samples 0.1 and -0.1 sum to 0.02, halve to 0.01 and give
        // 0.1. An empty block counts as 0, which avoids dividing by zero.
        const double rms = samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
        const auto meter = static_cast<float>(std::min(rms * kLevelGain, 1.0));
        queue->post([this, alive, meter] {
            // The state is tested too: a reading posted just before stop() would otherwise run
            // after it and leave the meter raised.
            if (alive.lock() && state.get() == State::recording) level = meter;
        });
    };
    // Collects the reason, so that both kinds of exception share one exit. On that exit the local
    // microphone is destroyed and mic_ was never set.
    std::optional<std::string> failure;
    try {
        mic->start();
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "Aucun micro disponible";
    }
    if (failure) {
        logLine("refus : micro " + *failure);
        flash(*failure, kFailureSeconds, true);
        return;
    }
    char latency[96];
    std::snprintf(latency, sizeof latency, "enregistrement démarré (%.0f ms après l'appui)",
                  std::chrono::duration<double, std::milli>(uptime() - pressedLogTime_).count());
    logLine(latency);

    // Kept only once it has started. From here on stopMicrophone() is responsible for it.
    mic_ = std::move(mic);
    startedAt_ = uptime();
    state = State::recording;
    showDisplay();
    armAutoStop();
}

// Limits the length of a recording. A posted timer is not withdrawn, so it carries a ticket: if
// recording one arms ticket 1, stopping makes it 2 and recording two arms 3, and the first timer
// finds 3 and leaves the second recording alone.
void DictationController::armAutoStop() {
    const std::uint64_t ticket = ++autoStopTicket_;
    const auto delay = noteTarget_ ? noteAutoStop : autoStop;
    services_.queue->postDelayed(delay, [this, alive = std::weak_ptr<int>(alive_), ticket] {
        if (!alive.lock() || ticket != autoStopTicket_) return;
        if (state.get() == State::recording) stop();
    });
}

// Common end for stop() and cancel(). Raising the ticket disarms the pending timer; with no
// microphone open the rest does nothing.
void DictationController::stopMicrophone() {
    ++autoStopTicket_;
    if (mic_) {
        mic_->onSamples = nullptr;
        mic_->stop();
    }
    mic_.reset();
}

// The microphone is closed before the samples are taken, so the take gets everything that was
// delivered. finish() is posted rather than called, which lets this call return with the state
// already at processing.
void DictationController::stop() {
    stopMicrophone();
    std::vector<float> samples = buffer_->take();
    state = State::processing;
    level = 0.0f;
    processingStarted_ = uptime();
    // Identifies this recording through all later steps; each of them compares it before changing
    // the state or delivering text.
    const std::uint64_t generation = ++processingGeneration_;
    const double duration = std::chrono::duration<double>(uptime() - startedAt_).count();
    services_.queue->post([this, alive = std::weak_ptr<int>(alive_), samples = std::move(samples), duration,
                           generation]() mutable {
        if (alive.lock()) finish(std::move(samples), duration, generation);
    });
}

// Discards the recording without a trace: no transcription, no history entry, and no destination
// left over for the next one.
void DictationController::cancel() {
    noteTarget_ = briefContextTarget_ = profileBioTarget_ = false;
    stopMicrophone();
    buffer_->reset();
    state = State::idle;
    level = 0.0f;
    hideDisplay();
}

void DictationController::startNote() {
    if (state.get() != State::idle) return;
    // Set before start(), because armAutoStop() reads it to choose the longer or shorter limit. If
    // start() refuses, it is cleared again below; otherwise the next ordinary dictation would be
    // taken for a note.
    noteTarget_ = true;
    briefContextTarget_ = false;
    start();
    if (state.get() != State::recording) noteTarget_ = false;
}

void DictationController::finishNote() {
    if (recordingNote()) stop();
}

// The first call records, the second stops, but only a recording made for this same destination.
// During any other recording, or while a text is processed, the call is ignored.
void DictationController::toggleBriefContext() {
    if (state.get() == State::recording && briefContextTarget_) {
        stop();
        return;
    }
    if (state.get() != State::idle) return;
    briefContextTarget_ = true;
    noteTarget_ = false;
    start();
    if (state.get() != State::recording) briefContextTarget_ = false;
}

// Follows the same pattern as toggleBriefContext(), with its own flag.
void DictationController::toggleProfileBio() {
    if (state.get() == State::recording && profileBioTarget_) {
        stop();
        return;
    }
    if (state.get() != State::idle) return;
    profileBioTarget_ = true;
    briefContextTarget_ = false;
    noteTarget_ = false;
    start();
    if (state.get() != State::recording) profileBioTarget_ = false;
}

// Shows a message for a while. Each call posts its own timer, so the timer must find out whether
// it still applies.
void DictationController::flash(const std::string& text, double seconds, bool error) {
    hudText = text;
    hudIsError = error;
    showDisplay();
    services_.queue->postDelayed(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)),
                                 [this, alive = std::weak_ptr<int>(alive_), text] {
                                     // Another text means a newer message took over: if "Trop
                                     // court" is replaced after one second, its timer leaves the
                                     // new message in place. A running recording keeps the display
                                     // as well.
                                     if (!alive.lock() || state.get() == State::recording || hudText.get() != text) return;
                                     hideDisplay();
                                     hudText = std::string();
                                 });
}

void DictationController::finish(std::vector<float> samples, double duration, std::uint64_t generation) {
    // The flags are copied and cleared at once, so they are reset on each way out of here, and the
    // copy travels with the work. A later recording can then set its own without changing where
    // this one goes.
    const Destinations targets{noteTarget_, briefContextTarget_, profileBioTarget_};
    noteTarget_ = briefContextTarget_ = profileBioTarget_ = false;

    if (samples.size() < minimumSamples) {
        flash("Trop court", kFailureSeconds, true);
        // The state is touched only for the current generation: if the work was abandoned, a newer
        // recording may own the state by now.
        if (current(generation)) state = State::idle;
        return;
    }
    auto chunks = AudioChunker::split(samples, sampleRate, maxChunkSeconds());
    samples = {};
    // The chunks go to the engine one after the other, in order, off the main thread.
    services_.runner([this, alive = std::weak_ptr<int>(alive_), queue = services_.queue, engine = transcribe,
                      chunks = std::move(chunks), duration, generation, targets]() mutable {
        std::string joined;
        // Speech the engine knows it cannot transcribe (a language its model
        // lacks) is no silence: the user is told so, as during a call.
        bool untranscribed = false;
        // Silent, failed and blank chunks add neither text nor a space: "bonjour", nothing, "à
        // tous" becomes "bonjour à tous". One bad chunk thus costs its own words and not the whole
        // dictation.
        for (const auto& chunk : chunks) {
            std::optional<SpeechOutput> output;
            try {
                output = engine(chunk);
            } catch (...) {
                output.reset();  // an engine failure counts as nothing heard for that chunk
            }
            if (!output) continue;
            if (output->untranscribed) {
                untranscribed = true;
                continue;
            }
            if (blank(output->text)) continue;
            if (!joined.empty()) joined += ' ';
            joined += output->text;
        }
        queue->post([this, alive, transcript = std::string(platform::text::trimmedWhitespace(joined)), untranscribed,
                     duration, generation, targets]() mutable {
            if (!alive.lock()) return;
            // With no text at all the user gets the message and processing ends here. With some
            // text, the missing part is only noted and the rest goes on as usual.
            if (untranscribed) {
                logLine("passage non transcrit (langue non prise en charge)");
                if (transcript.empty()) {
                    flash(std::string(kUntranscribedText), kCopiedSeconds, true);
                    if (current(generation)) state = State::idle;
                    return;
                }
                onNote(std::string(kUntranscribedPart));
            }
            finishTranscript(std::move(transcript), duration, generation, targets);
        });
    });
}

void DictationController::finishTranscript(std::string transcript, double duration, std::uint64_t generation,
                                           Destinations targets) {
    if (transcript.empty()) {
        flash("Rien entendu", kFailureSeconds, true);
        if (current(generation)) state = State::idle;
        return;
    }
    // Read again here, so a mode or glossary changed during transcription applies. This local
    // hides the member function current(), hence the explicit this-> below.
    const SettingsData current = settings();
    const auto glossary = Glossary::merged(current.dictationGlossary);

    if (targets.profileBio || targets.briefContext) {
        // Abandoned work must not reach the callbacks, since text handed over there could not be
        // taken back.
        if (!this->current(generation)) return;
        const std::string cleaned = DictationCleaner::clean(transcript, glossary);
        if (targets.profileBio) {
            onProfileBio(cleaned);
            flash("Profil mis à jour ✓", kConfirmSeconds, false);
        } else {
            onBriefContext(cleaned);
            flash("Contexte ajouté ✓", kConfirmSeconds, false);
        }
        state = State::idle;
        return;
    }
    // A note goes out with its duration and is neither pasted nor stored as a dictation.
    if (targets.note) {
        if (!this->current(generation)) return;
        onVoiceNote(DictationCleaner::clean(transcript, glossary), duration);
        hudText = std::string("Compte rendu en préparation");
        hideDisplay();
        state = State::idle;
        return;
    }

    const DictationMode mode = current.dictationMode;
    // Raw keeps the transcript as it came. The other modes clean it, and the transcript is kept
    // beside the result for the history.
    std::string cleaned = mode == DictationMode::raw ? transcript : DictationCleaner::clean(transcript, glossary);
    if (!needsAI(mode)) {
        insertText(std::move(cleaned), std::move(transcript), mode, duration, generation);
        return;
    }
    hudText = std::string("Mise en forme…");
    // A local Ollama backend has its own model name; the other backends share the fast model.
    const std::string model = current.backend == LLMBackendKind::ollama ? current.ollamaModel : current.fastModel;
    const LLMRequest request = DictationPolish::request(mode, cleaned, glossary, model);
    services_.runner([this, alive = std::weak_ptr<int>(alive_), queue = services_.queue, rewrite = polish, request,
                      cleaned, transcript = std::move(transcript), mode, duration, generation]() mutable {
        // Starts from the cleaned text and is replaced only by a rewrite that is not empty, so an
        // exception or an empty answer leaves something to insert.
        std::string text = cleaned;
        try {
            std::string tidied = DictationPolish::tidy(rewrite(request));
            if (!tidied.empty()) text = std::move(tidied);
        } catch (...) {
            // A failed rewrite still inserts the locally cleaned text.
        }
        queue->post([this, alive, text = std::move(text), transcript = std::move(transcript), mode, duration,
                     generation]() mutable {
            if (alive.lock()) insertText(std::move(text), std::move(transcript), mode, duration, generation);
        });
    });
}

// Last step for both paths, with or without a rewrite. The generation is tested first because a
// rewrite can outlast the user's patience, and text must not appear in a field after the dictation
// was given up.
void DictationController::insertText(std::string text, std::string transcript, DictationMode mode, double duration,
                                     std::uint64_t generation) {
    if (!current(generation)) return;
    const SettingsData current = settings();
    // Only into the application that had the focus when recording began.
    const std::optional<std::string> expected = targetApp_.empty() ? std::nullopt : std::optional(targetApp_);
    // What goes before the text depends on what is before the caret, which
    // only the field can tell; a field that cannot is treated as a fresh
    // line (a leading space there would also hide a shell command from its
    // history).
    std::string pasteText = text;
    // The focus is asked again, as it may have moved since recording began: the text before the
    // caret in another application would give the wrong separator. If any condition fails, the
    // text goes in without one.
    if (services_.textBeforeCaret && !targetApp_.empty() && services_.focusedApplication &&
        services_.focusedApplication() == targetApp_)
        if (const std::optional<std::string> before = services_.textBeforeCaret())
            pasteText = std::string(DictationText::separatorBetween(*before, text)) + text;
    // The separator is only for the field: the history and the character count use text without
    // it. Without an insertion service the result is treated as not pasted.
    const TextInserter::Result result =
        services_.insert ? services_.insert(pasteText, current.dictationRestoreClipboard, expected)
                         : TextInserter::Result::copiedOnly;
    const bool pasted = result == TextInserter::Result::pasted;
    logLine(std::string("insertion : ") +
            (pasted ? "collage envoyé" : "copié seulement (texte laissé dans le presse-papiers)") + " · " +
            std::to_string(Graphemes::count(text)) + " caractères · app : " + targetApp_);

    // The entry is saved whether the text was pasted or only copied, so it can be found again in
    // the history. raw holds the words as transcribed, text the final wording.
    if (current.keepCallHistory) {
        DictationEntry entry;
        entry.id = platform::Uuid::random();
        entry.date = services_.clock ? services_.clock->now() : std::chrono::system_clock::now();
        entry.mode = mode;
        entry.raw = std::move(transcript);
        entry.text = text;
        entry.seconds = duration;
        entry.appName = targetApp_;
        saveEntry(entry);
    }
    refreshHistory("");
    if (pasted) {
        flash("Inséré", kInsertedSeconds, false);
    } else {
        flash("Texte laissé dans le presse-papiers", kCopiedSeconds, false);
        onNote(
            "Orva ne colle tout seul que dans une session X11, dans une fenêtre qu'il reconnaît et qui était active "
            "au début de la dictée : ici, le texte est dans le presse-papiers, collez-le vous-même.");
    }
    if (this->current(generation)) state = State::idle;
}

// Without a save queue the entry is written at once; with one, under a key built from its id,
// which removeEntry() uses to find it again.
void DictationController::saveEntry(const DictationEntry& entry) {
    if (!saves) {
        store_->save(entry);
        return;
    }
    // The entry is kept in memory until it is written.
    saves->save(std::string(kSaveKeyPrefix) + entry.id.toString(), "Dictée non enregistrée",
                [store = store_, entry, settings = settings] {
                    // History turned off meanwhile: the user no longer wants it written.
                    if (settings && !settings().keepCallHistory) return std::error_code();
                    // The folder may have gone since (removed by hand): made again, as a new store would.
                    SecureFS::ensurePrivateDataDirectory(store->directory());
                    // The error is returned and not thrown, so the save queue learns of a failed
                    // write; the empty code returned above counts as success.
                    std::error_code error;
                    store->save(entry, error);
                    return error;
                });
}

// The waiting write is forgotten before the file is removed; in the other order it could still run
// and bring the deleted entry back.
void DictationController::removeEntry(const platform::Uuid& id) {
    if (saves) saves->forget(std::string(kSaveKeyPrefix) + id.toString());
    store_->remove(id);
}

// Entry keys all begin with this prefix, so it covers every write still waiting.
void DictationController::removeAllEntries() {
    if (saves) saves->forget(kSaveKeyPrefix);
    store_->deleteAll();
}

// Loads the rows to display: matches for a query, or the plain list if it is empty or only spaces.
// Assigning entries is what makes the card redraw. The day's counters come from the store and not
// from these rows, so a search does not change them.
void DictationController::refreshHistory(const std::string& query) {
    if (!blank(query))
        entries = store_->search(query, historyRows);
    else
        entries = store_->list(historyRows);
    const auto now = services_.clock ? services_.clock->now() : std::chrono::system_clock::now();
    const auto stats = store_->todayStats(now, services_.calendar());
    todayCount = stats.count;
    todayWords = stats.words;
}

}  // namespace orvanta
