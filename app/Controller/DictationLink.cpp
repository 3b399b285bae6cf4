/*
 * Connects a dictation controller to the rest of the program by filling in its callbacks: speech
 * recognition, text polishing, and the places where notes, brief context and profile text end up.
 * configure() does the wiring once a controller has been set. The controller's state and entries
 * signals come back through mirror(), which updates the dashboard state and publishes only when
 * something differs. The closures carry a weak token from the runtime, since the shared controller
 * can outlive the link.
 */
#include <algorithm>
#include <filesystem>
#include <chrono>
#include <future>
#include <mutex>
#include <sstream>

#include "app/Controller/DictationLink.hpp"

#include "app/Controller/ControllerPorts.hpp"
#include "app/Controller/ControllerRuntime.hpp"
#include "app/Controller/DashboardState.hpp"
#include "app/Controller/SpeechEngines.hpp"
#include "app/UI/ModifierHoldMonitor.hpp"
#include "app/Dictation/DictationController.hpp"
#include "app/Dictation/X11InsertionDesktop.hpp"
#include "app/UI/HotKeyFormat.hpp"
#include "core/AppVersion.hpp"
#include "core/DebugLog.hpp"
#include "core/CostTracker.hpp"
#include "core/LLM/LLMBackend.hpp"
#include "core/PostCall/CallRecord.hpp"
#include "core/Settings/SettingsStore.hpp"
#include "platform/Concurrency/MainQueue.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

namespace orvanta {

namespace dictationLinkDetail {

// Passed to the summarise hook for voice notes only: it says that one person is speaking and
// limits the actions to what that person promised.
constexpr const char* voiceNotePrefix =
    "Il s'agit d'un compte rendu dicté par le commercial juste après un rendez-vous (monologue, pas une "
    "conversation). Le titre doit commencer par « Rendez-vous ». Les actions sont celles que le commercial s'est "
    "engagé à faire.\n";

// Splits on the space character alone and skips the empty pieces that repeated spaces leave: "a
// b" gives "a", "" and "b" and counts 2. Two words separated only by a line break count as one.
std::size_t spaceSeparatedWords(const std::string& text) {
    std::istringstream words(text);
    std::size_t count = 0;
    for (std::string word; std::getline(words, word, ' ');)
        if (!word.empty()) ++count;
    return count;
}

}  // namespace dictationLinkDetail

using dictationLinkDetail::spaceSeparatedWords;
using dictationLinkDetail::voiceNotePrefix;

DictationLink::DictationLink(ControllerRuntime& runtime, std::shared_ptr<SettingsStore> store, SpeechEngines& engines,
                             std::shared_ptr<CostTracker> cost, DashboardState& dashboard, Desktop& desktop,
                             std::shared_ptr<ui::ModifierHoldMonitor> holdMonitor,
                             std::shared_ptr<InsertionDesktop>& insertion, std::function<Overlay&()> overlay,
                             Hooks hooks)
    : runtime_(runtime),
      store_(std::move(store)),
      engines_(engines),
      cost_(std::move(cost)),
      dashboard_(dashboard),
      desktop_(desktop),
      holdMonitor_(std::move(holdMonitor)),
      insertion_(insertion),
      overlay_(std::move(overlay)),
      hooks_(std::move(hooks)) {}

// Members are destroyed in reverse order of declaration, so the link's share of the controller is
// released before the hooks and services its closures use.
DictationLink::~DictationLink() = default;

bool DictationLink::recordingBriefContext() const { return dictation_ && dictation_->recordingBriefContext(); }

// Needs setController() first; without a controller nothing is wired. The services are assigned
// before the signals are connected, and the history is refreshed last so that its result already
// reaches the entries handler.
void DictationLink::configure() {
    if (!dictation_) return;
    DictationController& dictation = *dictation_;
    std::weak_ptr<int> alive = runtime_.alive();

    // After the token expires the controller still gets an answer: default settings, a free
    // microphone and, below, 12-second chunks.
    dictation.settings = [this, alive] { return alive.lock() ? store_->snapshot() : SettingsData{}; };
    dictation.micAvailable = [this, alive] { return !alive.lock() || !hooks_.listening(); };
    dictation.maxChunkSeconds = [this, alive] {
        if (!alive.lock()) return 12.0;
        // Stays two seconds below the longest utterance the selected engine takes, but never under
        // 8: a limit of 30 gives 28, while a limit of 9 gives 7 and is raised to 8.
        return std::max(engines_.engine(store_->data().speechEngine).maxUtteranceSeconds() - 2, 8.0);
    };

    // Called on a worker: the engine is chosen on the main thread, then the
    // worker waits for its answer.
    dictation.transcribe = [this, alive](const std::vector<float>& samples) -> std::optional<SpeechOutput> {
        struct Choice {
            std::shared_ptr<SpeechEngine> engine;
            std::vector<std::string> languages;
        };
        // Prefers the primary engine, then the bridge; an empty Choice means that neither can
        // serve. The shared pointer keeps the chosen engine alive through the transcription,
        // whatever the main thread does meanwhile.
        auto choose = [this, alive]() -> Choice {
            if (!alive.lock()) return {};
            const SettingsData settings = store_->snapshot();
            HybridEngine& hybrid = engines_.engine(settings.speechEngine);
            const HybridEngine::Status status = hybrid.status();
            if (status.primaryReady) return {hybrid.primary(), settings.effectiveLanguages()};
            if (status.bridgeReady && status.bridge) return {status.bridge, settings.effectiveLanguages()};
            return {};
        };
        Choice choice;
        // Waiting on the main thread would block the very queue that has to run choose(), so there
        // it is called directly.
        if (runtime_.queue().isMainThread()) {
            choice = choose();
        } else {
            // The promise is shared because the wait can give up after 30 seconds: the posted job
            // may still run later and needs a promise to fill.
            auto promise = std::make_shared<std::promise<Choice>>();
            auto future = promise->get_future();
            runtime_.queue().post([promise, choose] { promise->set_value(choose()); });
            if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
            choice = future.get();
        }
        if (!choice.engine) return std::nullopt;
        return choice.engine->transcribe(samples, choice.languages, std::nullopt, true);
    };

    // Joins the streamed pieces into one text and returns it trimmed. An expired token and an
    // absent backend both throw MissingKey, so the caller sees one error for having no model to
    // call. The cost is recorded after the stream ends, so a stream that throws records none here.
    dictation.polish = [this, alive](const LLMRequest& request) -> std::string {
        if (!alive.lock()) throw LLMError(LLMError::MissingKey{});
        const std::shared_ptr<LLMBackend> backend = hooks_.backend(store_->snapshot());
        if (!backend) throw LLMError(LLMError::MissingKey{});
        std::mutex lock;
        std::string text;
        const LLMUsage usage = backend->stream(request, [&](std::string_view piece) {
            std::lock_guard guard(lock);
            text += piece;
        });
        cost_->record(*backend, request.model, usage);
        return std::string(platform::text::trimmedWhitespace(text));
    };

    dictation.onNote = [this, alive](const std::string& text) {
        if (alive.lock()) hooks_.report(text);
    };
    dictation.onVoiceNote = [this, alive](const std::string& text, double seconds) {
        if (!alive.lock()) return;
        // Seven words or fewer are refused with a message; eight are enough for a record.
        if (spaceSeparatedWords(text) <= 7) {
            hooks_.report("Compte rendu trop court : parlez au moins une dizaine de mots.");
            return;
        }
        CallRecord record;
        record.id = Uuid::random();
        // The start is counted back from now by the note's length: 90 seconds at 10:00:00 gives
        // 09:58:30.
        record.startedAt = platform::secondsBefore(std::chrono::system_clock::now(), seconds);
        record.duration = seconds;
        record.lines = {CallLine{Speaker::me, text, 0}};
        dashboard_.tab = HomeTab::today;
        hooks_.summarise(record, voiceNotePrefix);
    };
    dictation.onBriefContext = [this, alive](const std::string& text) {
        if (!alive.lock()) return;
        const std::string added(platform::text::trimmedWhitespace(text));
        if (added.empty()) return;
        // A context holding only whitespace is replaced, so the result does not begin with a stray
        // separator; otherwise the new words follow after one space.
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
        // The whole joined text is saved, not just the addition, so the settings and the dashboard
        // hold the same bio.
        const std::string bio = dashboard_.userBio;
        store_->update([&bio](SettingsData& s) { s.userBio = bio; });
    };

    // The dashboard follows the recording's phase and the history as they change.
    connections_.push_back(dictation.state.changed.connect([this, alive](const DictationController::State&) {
        if (alive.lock()) mirror();
    }));
    connections_.push_back(dictation.entries.changed.connect([this, alive](const std::vector<DictationEntry>& entries) {
        if (!alive.lock()) return;
        // A search that finds nothing does not mean nothing was ever saved.
        saved_ = !entries.empty() || !dictation_->store().list(1).empty();
        mirror();
    }));

    const SettingsData& settings = store_->data();
    // Pruning is done only while call history is kept. The day count is clamped to 0 through
    // 1048576 before the cast, so a huge or negative setting cannot wrap when narrowed to int.
    if (settings.keepCallHistory)
        dictation.store().prune(static_cast<int>(std::clamp<std::int64_t>(settings.historyRetentionDays, 0, 1 << 20)),
                                std::chrono::system_clock::now());
    dictation.refreshHistory("");
}

DictationStatus DictationLink::status() const {
    DictationStatus status;
    if (!dictation_) return status;
    switch (dictation_->state.get()) {
        case DictationController::State::idle: status.state = DictationStatus::State::idle; break;
        case DictationController::State::recording: status.state = DictationStatus::State::recording; break;
        case DictationController::State::processing: status.state = DictationStatus::State::processing; break;
    }
    status.noteTarget = dictation_->noteTarget();
    status.profileBioTarget = dictation_->profileBioTarget();
    status.hasEntries = saved_;
    return status;
}

void DictationLink::mirror() {
    const DictationStatus status = this->status();
    const bool briefContext = dictation_ && dictation_->recordingBriefContext();
    // A signal that changes neither the status nor the brief-context flag ends here, without a
    // publication.
    if (status == dashboard_.dictation && briefContext == dashboard_.isRecordingBriefContext) return;
    dashboard_.dictation = status;
    dashboard_.isRecordingBriefContext = briefContext;
    hooks_.publish();
}

// The refresh follows the removal so that the entries handler can work out saved_ again and pass
// it to the dashboard.
void DictationLink::clear() {
    if (!dictation_) return;
    dictation_->removeAllEntries();
    dictation_->refreshHistory("");
}

void DictationLink::diagnostic() {
    const SettingsData settings = store_->snapshot();
    Desktop& desktop = desktop_;
    const auto yes = [](bool value) { return std::string(value ? "oui" : "NON"); };
    std::error_code noPath;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", noPath);
    // Accessibility and input monitoring are the same thing here: an X11
    // display the program can open (see Desktop).
    const bool trusted = desktop.accessibilityTrusted();
    // The monitor may be null: the key then counts as inactive and the events seen as 0.
    const ui::ModifierHoldMonitor* hold = holdMonitor_.get();
    const bool tapActive = hold && hold->hasTap() && hold->tapEnabled();
    const bool grabbed = insertion().keyboardGrabbedElsewhere();

    std::vector<std::string> lines = {
        "Orva " + AppVersion::string() + " · " + desktop.systemVersion(),
        "Application : " + (program.empty() ? std::string("?") : program.string()),
        "Accessibilité reconnue : " + yes(trusted),
        "Micro autorisé : " + yes(desktop.microphoneAuthorized()),
        "Surveillance de la saisie : " + yes(trusted),
        "Touche choisie : " + label(settings.dictationTrigger),
        "Touche active : " + yes(tapActive) + " · pressions vues : " + std::to_string(hold ? hold->eventsSeen() : 0),
        "Combinaison de secours : " + ui::HotKeyFormat::describe(settings.hotkeyDictation),
        "Saisie sécurisée active : " + yes(grabbed),
    };
    // At most one of the first two hints appears, since the held key is a secondary matter while
    // the display itself is out of reach. comboOnly uses no held key, so a missing one is not
    // reported. The grab hint is independent and can join either.
    if (!trusted)
        lines.emplace_back("→ Autorisation non reconnue : dans Accessibilité, sélectionnez Orva, cliquez sur « − », "
                           "puis autorisez-le à nouveau (et gardez une seule copie de l'app).");
    else if (!(hold && hold->hasTap()) && settings.dictationTrigger != DictationTrigger::comboOnly)
        lines.emplace_back("→ La touche à maintenir n'est pas active : quittez puis relancez Orva, ou autorisez "
                           "« Surveillance de la saisie ».");
    if (grabbed)
        lines.emplace_back("→ Une app (gestionnaire de mots de passe, terminal) bloque la saisie : fermez-la ou "
                           "sortez du champ mot de passe.");

    std::string text;
    std::string logged;
    for (const std::string& line : lines) {
        text += (text.empty() ? "" : "\n") + line;
        logged += (logged.empty() ? "" : " | ") + line;
    }
    DebugLog::shared().log("diagnostic", logged);
    desktop.activate();
    const int answer = desktop.alert("Diagnostic de la dictée", text, Desktop::AlertStyle::informational,
                                     {"Copier le rapport", "Autoriser la surveillance de la saisie", "Fermer"});
    // Answers are positions in the button list above: 0 copies the report, 1 asks for access, and
    // other values do nothing more.
    if (answer == 0) desktop.copyPlain(text);
    // Nothing to grant on this desktop: the display is checked again and
    // the global keys registered once it answers.
    if (answer == 1) hooks_.askAccessibility();
}

// Without access there is nothing to test, so access is asked for and no timer starts. Otherwise
// the three seconds let the user click into the target field before the text is inserted.
void DictationLink::testPaste() {
    if (!desktop_.accessibilityTrusted()) {
        hooks_.askAccessibility();
        return;
    }
    overlay_().showBanner("Cliquez maintenant dans un champ de texte (Notes, Mail…) : la phrase s'écrit dans 3 secondes.", 3);
    runtime_.onMainAfter(3, [this] {
        const TextInserter::Result result =
            TextInserter(insertion()).insert("Orva : le collage automatique fonctionne ✓", true);
        overlay_().showBanner(result == TextInserter::Result::copiedOnly
                                 ? "Autorisation non reconnue."
                                 : "Collage envoyé. Rien n'est apparu ? Retirez Orva de la liste Accessibilité (−), "
                                   "puis réautorisez-le.",
                             6);
    });
}

// Uses the object the program supplied and makes the X11 one only when there is none. It is stored
// through the caller's own pointer, so the caller and later calls share it.
InsertionDesktop& DictationLink::insertion() {
    if (!insertion_) insertion_ = std::make_shared<X11InsertionDesktop>();
    return *insertion_;
}

}  // namespace orvanta
