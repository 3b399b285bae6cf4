/*
 * Carries a call from its start, detected or by hand, to its record. Listening begins once the
 * engine is ready; each segment then feeds the dashboard, the call's lines and, when wanted, a
 * translation made in the background. Stopping lets the session drain before the lines are closed
 * and go to a summary or straight to the store. State is changed on the main thread: background
 * work uses copies, then posts its result back after checking that the runtime's weak token still
 * lives.
 */
#include "app/Account/ReminderScheduler.hpp"
#include "app/Controller/CallLifecycle.hpp"

#include "app/Controller/ControllerPorts.hpp"
#include "app/Controller/ControllerRuntime.hpp"
#include "app/Controller/DashboardState.hpp"
#include "app/Controller/SpeechEngines.hpp"
#include "app/Transcription/SpeechEngine.hpp"
#include "core/Brand.hpp"
#include "core/ConsentNotice.hpp"
#include "core/CostTracker.hpp"
#include "core/DebugLog.hpp"
#include "core/LLM/LLMRequest.hpp"
#include "core/LLM/LLMBackend.hpp"
#include "core/PendingSaves.hpp"
#include "core/PostCall/CallStore.hpp"
#include "core/PostCall/FollowUp.hpp"
#include "core/PostCall/SummaryService.hpp"
#include "core/Settings/SettingsStore.hpp"
#include "core/Translation.hpp"
#include "platform/Foundation/Calendar.hpp"
#include "platform/Foundation/Cancellation.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

namespace orvanta {

namespace callLifecycleDetail {

// Collects a streamed answer whose pieces may arrive on another thread.
struct TextBuffer2 {
    std::mutex l;
    std::string s;
    void append(std::string_view piece) {
        std::lock_guard lock(l);
        s.append(piece);
    }
    // Returns a copy made under the lock, so the reader holds no reference into a string that
    // another thread may still extend.
    std::string text() {
        std::lock_guard lock(l);
        return s;
    }
};

// What waits to be written of a call is kept under this and its id.
constexpr std::string_view unsavedCallPrefix = "call:";

}  // namespace callLifecycleDetail

using callLifecycleDetail::TextBuffer2;
using callLifecycleDetail::unsavedCallPrefix;

// The runtime, call store, pending saves, dashboard and engines are held by reference and must
// outlive this object. The session is not made here: it comes later through setSession.
CallLifecycle::CallLifecycle(ControllerRuntime& runtime, std::shared_ptr<SettingsStore> store, CallStore& calls,
                             PendingSaves& saves, std::shared_ptr<CostTracker> cost, DashboardState& dashboard, SpeechEngines& engines,
                             std::function<Overlay&()> overlay, Hooks hooks)
    : runtime_(runtime),
      store_(std::move(store)),
      calls_(calls),
      saves_(saves),
      cost_(std::move(cost)),
      dashboard_(dashboard),
      engines_(engines),
      overlay_(std::move(overlay)),
      hooks_(std::move(hooks)) {}

// A shutdown already done by hand is harmless here: a repeated stop request and the reset of an
// empty session change nothing.
CallLifecycle::~CallLifecycle() { shutdown(); }

// Needed before a start can go through, as startListening uses the session without testing for
// null.
void CallLifecycle::setSession(std::unique_ptr<ListeningSession> session) { session_ = std::move(session); }

void CallLifecycle::shutdown() {
    // Only asks: the tasks are not waited for, and their entries stay in the map, since each is
    // removed by its own task's main-thread step.
    for (auto& [id, task] : summaryTasks_) task->request_stop();
    session_.reset();
}

void CallLifecycle::engineStateChanged(const EngineLoadState& state) {
    hooks_.updateStatusIcon();
    // Tests whether a start is waiting, not its value: a waiting manual start holds false and
    // still counts.
    if (std::holds_alternative<EngineReady>(state) && pendingStart_) {
        const bool automatic = *pendingStart_;
        // Emptied before the start, because startListening may record a new wait if the engine is
        // not ready after all, and a later reset would lose it.
        pendingStart_.reset();
        startListening(automatic);
    }
}

// The evidence serves only for the label. Listening starts by itself unless it is already on or
// the user stopped it during this call.
void CallLifecycle::callStateChanged(bool active, const CallEvidence& evidence) {
    inCall_ = active;
    callLabel_ = active ? label(evidence) : "aucun appel";
    DebugLog::shared().log("appel", active ? "appel détecté : " + callLabel_ : std::string("appel terminé"));
    if (active) {
        if (!listening_ && !autoSuppressed_) startListening(true);
    } else {
        // The user's refusal lasts for one call; the next one detected may start listening again.
        autoSuppressed_ = false;
        sharing_ = false;
        *sharingNow_ = false;
        hooks_.refreshDisplay();
        // Listening started by hand goes on after the detected call ends.
        if (listening_ && listeningIsAuto_) stopListening();
    }
    hooks_.updateStatusIcon();
}

// Keeps both copies in step: the plain flag for the main thread, the atomic one for readers on
// other threads.
void CallLifecycle::shareStateChanged(bool value) {
    sharing_ = value;
    *sharingNow_ = value;
    DebugLog::shared().log("partage", value ? "partage d'écran détecté" : "partage d'écran terminé");
    hooks_.refreshDisplay();
}

// Passes its refusals first and changes the call's state only after them. A required update or a
// failed engine ends the attempt; an engine still loading turns it into a pending start, which
// engineStateChanged replays.
void CallLifecycle::startListening(bool automatic) {
    if (listening_) return;
    // An update that is available but not mandatory does not stop the start.
    if (dashboard_.blockingUpdateAvailable || (dashboard_.updateAvailable && dashboard_.updateMandatory)) {
        hooks_.report("Mise à jour obligatoire requise pour continuer.");
        overlay_().showBanner("Mise à jour obligatoire requise pour utiliser Orva.", 5);
        hooks_.showDashboard();
        return;
    }
    if (std::holds_alternative<EngineFailed>(engines_.state())) {
        // Without this, an engine that recovers later would start listening long after the user
        // was told it was unavailable.
        pendingStart_.reset();
        hooks_.report("Modèle de transcription indisponible — voir Réglages");
        return;
    }
    if (!engines_.ready()) {
        // The latest request replaces an earlier one, so its automatic or manual nature is the one
        // kept for the real start.
        pendingStart_ = automatic;
        overlay_().showBanner(std::string(Brand::name) + " : modèle de transcription en chargement…", 6);
        hooks_.updateStatusIcon();
        return;
    }
    // A call still closing keeps what it has; the new one starts empty.
    if (closingCall_) closeCall();
    // Lets a late stop callback see that its call is over. If call 1 is draining when call 2
    // starts, its callback carries 1, finds 2 here and leaves the new call's lines alone.
    ++callGeneration_;
    listening_ = true;
    listeningIsAuto_ = automatic;
    // Lines and index are emptied together, as the index holds positions in the lines.
    callLines_.clear();
    callLineIndex_.clear();
    // Line offsets are measured from this moment, and recordForHistory takes nothing while it is
    // unset.
    callStartDate_ = std::chrono::system_clock::now();
    dashboard_.issue.reset();
    hooks_.updateStatusIcon();
    overlay_().showBanner(std::string(Brand::name) + (automatic ? " écoute (appel détecté)" : " écoute"), 2.5);

    const SettingsData settings = store_->data();
    if (settings.announceRecording) {
        // Built now, so the delayed banner uses the languages set when the call started.
        const std::string text = "Pense à prévenir : " + std::string(ConsentNotice::phrase(settings.languages));
        runtime_.onMainAfter(3.0, [this, text] { overlay_().showBanner(text, 12); });
    }
    std::weak_ptr<int> alive = runtime_.alive();
    session_->start(true, [this, alive] {
        if (alive.lock()) runtime_.onMain([this] { hooks_.refreshDisplay(); });
    });
}

// Translation ends at once with the flag, while recordForHistory still accepts segments through
// `closingCall_` until the session has drained.
void CallLifecycle::stopListening() {
    if (!listening_) return;
    listening_ = false;
    hooks_.updateStatusIcon();
    // The session drains what was still being transcribed: those last finals
    // belong to this call, so it is closed only once the session has ended.
    closingCall_ = true;
    std::weak_ptr<int> alive = runtime_.alive();
    session_->stop([this, alive, call = callGeneration_] {
        if (!alive.lock()) return;
        runtime_.onMain([this, call] {
            overlay_().clear();
            // A call started since has closed this one already.
            if (closingCall_ && call == callGeneration_) closeCall();
        });
    });
}

// Takes the lines and resets the call's state before finishing it, so a segment that comes after
// this finds no open call and is ignored.
void CallLifecycle::closeCall() {
    closingCall_ = false;
    std::vector<CallLine> lines = std::move(callLines_);
    // Passages taken back were blanked rather than removed, to keep the index positions valid;
    // they can go now that the index is about to be cleared.
    std::erase_if(lines, [](const CallLine& line) { return line.text.empty(); });
    const auto start = callStartDate_.value_or(std::chrono::system_clock::now());
    // A moved-from vector has no guaranteed content, so it is cleared explicitly.
    callLines_.clear();
    callLineIndex_.clear();
    callStartDate_.reset();
    finishCall(std::move(lines), start);
}

// A start still waiting for the engine counts as on, so toggling cancels it. Done during a
// detected call, this also holds back automatic starts until that call ends.
void CallLifecycle::toggleListening() {
    if (listening_ || pendingStart_) {
        if (inCall_) autoSuppressed_ = true;
        pendingStart_.reset();
        stopListening();
        // stopListening returns early when there was only a pending start, so the icon is updated
        // here as well.
        hooks_.updateStatusIcon();
    } else {
        autoSuppressed_ = false;
        startListening(false);
    }
}

// Takes partials and finals alike; the steps below decide for themselves what to keep, and the
// dashboard is published once at the end.
void CallLifecycle::takeSegment(const TranscriptSegment& segment) {
    dashboard_.apply(segment);
    recordForHistory(segment);
    translateIfNeeded(segment);
    // The overlay shows no transcript: a passage lost must be said there, at
    // once, or the user learns of it only after the call.
    if (segment.untranscribed && !segment.text.empty())
        overlay_().showBanner(std::string(kUntranscribedText), 5);
    hooks_.publish();
}

// Keeps one line per segment id. A later text replaces the earlier one in place, so lines stay in
// the order in which they were first recorded.
void CallLifecycle::recordForHistory(const TranscriptSegment& segment) {
    if ((!listening_ && !closingCall_) || !callStartDate_) return;
    auto found = callLineIndex_.find(segment.id);
    if (segment.text.empty()) {
        // A final taking back what a partial put in the call's lines.
        if (segment.isFinal && found != callLineIndex_.end()) callLines_[found->second].text.clear();
        return;
    }
    // A passage not transcribed goes in from its first partial: the call may
    // end before its final.
    if (!segment.isFinal && !segment.untranscribed) return;
    // Seconds since the call began: a segment dated 65 s after the start gets 65.0, one dated 2 s
    // before it gets 0 instead of -2.
    const double offset = std::max(0.0, std::chrono::duration<double>(segment.date - *callStartDate_).count());
    CallLine line{segment.speaker, segment.text, offset};
    if (found != callLineIndex_.end()) {
        callLines_[found->second] = std::move(line);
        return;
    }
    // The position is read before the push: with three lines stored, the new one is at 3. Lines
    // are not removed during a call, so it stays right.
    callLineIndex_[segment.id] = callLines_.size();
    callLines_.push_back(std::move(line));
}

std::string CallLifecycle::modelChoice(const SettingsData& settings) {
    return settings.backend == LLMBackendKind::ollama ? settings.ollamaModel : settings.fastModel;
}

// The id is marked only after the spending cap and the backend have been checked, so a passage
// refused there can be tried if it comes again. Once marked, a failed request is not repeated.
// Segments drained after a stop are not translated.
void CallLifecycle::translateIfNeeded(const TranscriptSegment& segment) {
    const SettingsData settings = store_->snapshot();
    if (!listening_) return;
    if (!Translator::shouldTranslate(segment, settings.translateTo)) return;
    if (translatedIDs_.count(segment.id)) return;
    if (cost_->capReached()) return;
    auto backend = hooks_.backend(settings);
    if (!backend) return;
    translatedIDs_.insert(segment.id);
    // Bounds the memory used: the 501st id empties the set, itself included.
    if (translatedIDs_.size() > 500) translatedIDs_.clear();
    const std::string model = modelChoice(settings);
    LLMRequest request = Translator::buildRequest(segment.text, settings.translateTo, model);
    auto cost = cost_;
    std::weak_ptr<int> alive = runtime_.alive();
    runtime_.background([this, alive, backend, request, model, cost] {
        // Shared with the streaming callback, which keeps the buffer alive for as long as it is
        // held.
        auto buffer = std::make_shared<TextBuffer2>();
        try {
            const LLMUsage usage = backend->stream(request, [buffer](std::string_view piece) { buffer->append(piece); });
            cost->record(*backend, model, usage);
        } catch (const std::exception& error) {
            // A failed translation is only logged; the call goes on and nothing is shown in its
            // place.
            DebugLog::shared().log("traduction", std::string("échec : ") + error.what());
            return;
        }
        const std::string text(platform::text::trimmedWhitespace(buffer->text()));
        if (text.empty() || !alive.lock()) return;
        runtime_.onMain([this, text, model] {
            // The translation gets an id of its own, not the segment's.
            Suggestion suggestion{Uuid::random(), SuggestionKind::translation, text, std::chrono::system_clock::now(),
                                  model, true};
            hooks_.deliver(SuggestionUpdate{suggestion});
        });
    });
}

// The duration runs to the moment of closing, so it includes the time the session took to drain. A
// call that shouldSummarize turns down is dropped altogether, from the history too.
void CallLifecycle::finishCall(std::vector<CallLine> lines, std::chrono::system_clock::time_point start) {
    const SettingsData settings = store_->snapshot();
    const double duration = std::chrono::duration<double>(std::chrono::system_clock::now() - start).count();
    if (!settings.postCallSummary && !settings.keepCallHistory) return;
    if (!SummaryService::shouldSummarize(lines, duration)) return;
    CallRecord record;
    record.id = Uuid::random();
    record.startedAt = start;
    record.duration = duration;
    record.lines = std::move(lines);
    if (settings.postCallSummary)
        generateSummary(record, "");
    else
        persist(record);
}

// The record is copied into the closure because a retry may run long after this returns; the call
// store is captured by reference and must outlive the waiting saves.
void CallLifecycle::saveCall(const CallRecord& record) {
    if (!store_->data().keepCallHistory) return;
    saves_.save(std::string(unsavedCallPrefix) + record.id.toString(), "Appel non enregistré",
                [store = store_, &calls = calls_, record] {
                    // Left clear when the history was turned off, so the skipped write reads as a
                    // success and not as a failure to retry.
                    std::error_code error;
                    // History turned off meanwhile: the user no longer wants it written.
                    // (Read from the snapshot: a retry may run off the main thread.)
                    if (store->snapshot().keepCallHistory) calls.save(record, error);
                    return error;
                });
}

// Each key begins with the prefix, so the prefix alone stands for every call.
void CallLifecycle::forgetUnsaved(const std::optional<Uuid>& id) {
    saves_.forget(id ? std::string(unsavedCallPrefix) + id->toString() : std::string(unsavedCallPrefix));
}

// saveCall gives no result, so the dashboard shows the record even when the history is off or the
// write failed. Saving comes first so that the refreshed history can include it.
void CallLifecycle::persist(const CallRecord& record) {
    saveCall(record);
    dashboard_.lastCall = record;
    hooks_.refreshHistory();
    hooks_.publish();
}

// Also serves to redo a summary, hence the copy stripped of its old result. A missing backend, a
// reached cap or an error still ends in persist, with the reason in `summaryError`, so the call's
// lines are not lost with the summary.
void CallLifecycle::generateSummary(const CallRecord& original, const std::string& notePrefix) {
    const SettingsData settings = store_->snapshot();
    CallRecord record = original;
    record.summary.reset();
    record.summaryError.reset();
    if (cost_->capReached()) {
        record.summaryError = "Plafond de dépense de votre clé atteint : compte rendu non généré";
        persist(record);
        return;
    }
    auto backend = hooks_.backend(settings);
    if (!backend) {
        record.summaryError = "Aucune clé API : résumé indisponible";
        persist(record);
        return;
    }
    const std::string model = modelChoice(settings);
    dashboard_.summaryBusy = true;
    dashboard_.crmStatus.clear();
    const std::string notes = notePrefix + settings.extraContext;
    const std::string profile = settings.userProfilePromptBlock();
    // One summary per call: a newer request stops the running one and takes its place in the map.
    if (auto running = summaryTasks_.find(record.id); running != summaryTasks_.end()) running->second->request_stop();
    auto stop = std::make_shared<std::stop_source>();
    summaryTasks_[record.id] = stop;
    hooks_.publish();

    auto cost = cost_;
    std::weak_ptr<int> alive = runtime_.alive();
    // Settings were read beforehand on the calling thread; the task works on its own copy of the
    // record, which it fills in.
    runtime_.background([this, alive, record, notes, profile, model, backend, cost, stop]() mutable {
        bool cancelled = false;
        try {
            record.summary =
                SummaryService::summarize(record.lines, notes, profile, model, *backend, cost.get(), stop->get_token());
            record.resolveDueDates(platform::Calendar::current());
        } catch (const platform::CancellationError&) {
            cancelled = true;
        } catch (const std::exception& error) {
            // A stop can surface as an ordinary exception; checking the source keeps it from being
            // recorded as a failed summary.
            if (stop->stop_requested()) {
                cancelled = true;
            } else {
                record.summaryError = error.what();
                DebugLog::shared().log("resume", std::string("échec : ") + error.what());
            }
        }
        if (!alive.lock()) return;
        runtime_.onMain([this, record, stop, cancelled] {
            // Only the task registered for the call removes its entry: a
            // cancelled one leaves the newer task's in place.
            if (auto entry = summaryTasks_.find(record.id); entry != summaryTasks_.end() && entry->second == stop)
                summaryTasks_.erase(entry);
            // With summaries of two calls running, the end of one leaves an entry in the map and
            // the dashboard stays busy.
            dashboard_.summaryBusy = !summaryTasks_.empty();
            // A cancelled task writes no record, which could overwrite the newer one's; it
            // publishes only because the busy flag may have changed.
            if (cancelled) {
                hooks_.publish();
                return;
            }
            persist(record);
            // An unset `isSample` counts as a real call; only an explicit true holds back the
            // notification.
            const bool notify = record.isSample != std::optional<bool>(true) && record.summary &&
                                record.summary->followUp && !record.summary->followUp->body.empty();
            if (notify) {
                const std::string contact =
                    record.summary->contactNames.empty() ? std::string() : record.summary->contactNames.front();
                ReminderScheduler::notifyMailReady(contact, record.id);
            }
        });
    });
}


}  // namespace orvanta
