/*
 * Carries out the dashboard's actions: it has a language model write advisory notes, client
 * follow-ups and mail replies, pushes calls to a CRM, ticks tasks and answers typed questions. The
 * slow actions share one path: check the input, raise a flag in the dashboard state, publish, work
 * through background, then come back through onMain to store the result. Single model requests go
 * through draft, whose done callback has to lower the busy flag itself on success. A changed call
 * is saved through the call lifecycle, and the separate copies in lastCall and the history list
 * are then brought into line. Meeting functions just hand over to the agenda.
 */
#include <algorithm>
#include <regex>

#include "app/Account/AdvisoryExport.hpp"
#include "app/Account/CalendarProvider.hpp"
#include "app/Account/ReminderScheduler.hpp"
#include "app/Controller/AppController.hpp"
#include "app/Controller/AppWiring.hpp"
#include "core/AnswerLibrary.hpp"
#include "core/Brand.hpp"
#include "core/CostTracker.hpp"
#include "core/DebugLog.hpp"
#include "core/Dictation/Glossary.hpp"
#include "core/Keychain.hpp"
#include "core/LLM/LLMBackend.hpp"
#include "core/LLM/LLMRequest.hpp"
#include "core/PlatformWords.hpp"
#include "core/PostCall/Advisory.hpp"
#include "core/PostCall/BriefService.hpp"
#include "core/PostCall/CallSearch.hpp"
#include "core/PostCall/CallStore.hpp"
#include "core/PostCall/Connectors.hpp"
#include "core/PostCall/ICSCalendar.hpp"
#include "core/PostCall/MailLink.hpp"
#include "core/ReplyDraft.hpp"
#include "core/Settings/SettingsStore.hpp"
#include "core/SuggestionEngine.hpp"
#include "platform/EventStore/EventStore.hpp"
#include "platform/Foundation/Calendar.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/Http/HttpClient.hpp"
#include "platform/Notifications/NotificationCenter.hpp"
#include "platform/Printing/PdfWriter.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

namespace orvanta {

namespace {

using Clock = std::chrono::system_clock;

// Gathers the streamed pieces of one answer. The lock lets the stream callback append from
// whatever thread it runs on, and shared ownership keeps the text alive for as long as the
// callback exists.
struct StreamBuffer {
    std::mutex l;
    std::string s;
};

constexpr std::string_view pipedriveBase = "https://api.pipedrive.com/v1";

}  // namespace

// MARK: shared procedures

std::optional<CallRecord> AppController::lookUp(const Uuid& id) {
    // The copy in the dashboard wins over the stored one, so a change made to lastCall has to be
    // saved as well, and a change saved to the store has to be copied back here, or the two drift
    // apart.
    if (dashboard().lastCall && dashboard().lastCall->id == id) return dashboard().lastCall;
    return callStore_->load(id);
}

// Falls back on the listed history when neither the last call nor the store yields the record, so
// an entry the user can see can still be acted on.
std::optional<CallRecord> AppController::lookUpWithHistory(const Uuid& id) {
    if (auto record = lookUp(id)) return record;
    for (const auto& r : dashboard().history)
        if (r.id == id) return r;
    return std::nullopt;
}

// Runs one model request on a worker and passes the cleaned text to done through onMain. The flag
// is given as a pointer to member so that one function serves several actions: generateAdvisory
// passes advisoryBusy, askCalls passes testPending. The flag is lowered here on failure alone; on
// success that is the job of done.
void AppController::draft(std::shared_ptr<LLMBackend> backend, LLMRequest request, std::string model,
                          std::function<std::string(std::string)> cleanUp, bool DashboardState::*busy,
                          std::function<void(std::string)> done) {
    auto cost = cost_;
    // Held weakly on purpose: a strong pointer would keep the token alive by itself, and the later
    // lock() tests could no longer tell that its owner had gone during a long request.
    std::weak_ptr<int> alive = runtime().alive();
    background([this, alive, backend, request, model, cleanUp, busy, done, cost] {
        auto buffer = std::make_shared<StreamBuffer>();
        std::string text;
        try {
            const LLMUsage usage = backend->stream(request, [buffer](std::string_view piece) {
                std::lock_guard lock(buffer->l);
                buffer->s.append(piece);
            });
            // Recorded before the test for a live controller, so a finished request counts towards
            // the spending cap even when nobody is left to receive its text.
            cost->record(*backend, model, usage);
            {
                std::lock_guard lock(buffer->l);
                text = std::string(platform::text::trimmedWhitespace(buffer->s));
            }
            // Still inside the try, so an exception from the clean-up takes the same failure path
            // as one from the network. An empty function, as askCalls passes, leaves the trimmed
            // text as it is.
            if (cleanUp) text = cleanUp(text);
        } catch (const std::exception& error) {
            const std::string message = error.what();
            if (!alive.lock()) return;
            // done is not called after a failure, so the flag must come down here; otherwise the
            // action would look busy for good. The message is copied out first because the
            // exception object does not outlive the handler.
            onMain([this, busy, message] {
                dashboard().*busy = false;
                report(message);
            });
            return;
        }
        if (!alive.lock()) return;
        // An empty answer is not a failure here: done receives the empty string and has to decide
        // what to tell the user.
        onMain([done, text] { done(text); });
    });
}

// Wraps a text as a suggestion with a fresh id, so an answer found without the suggestion engine
// reaches the user by the same route as the engine's. The model argument is a label: "local" for
// sentences built here, the model's name when askCalls got the text from one.
void AppController::deliverLocalAnswer(const std::string& text, const std::string& model) {
    deliver(SuggestionUpdate{Suggestion{Uuid::random(), SuggestionKind::recall, text, Clock::now(), model, true}});
}

// MARK: meetings (their state lives in MeetingAgenda)

void AppController::refreshMeetings() { wiring_->meetings().refresh(); }

void AppController::saveCalendarFeed(const std::string& address, std::function<void(const std::string&)> done) {
    wiring_->meetings().saveCalendarFeed(address, std::move(done));
}

void AppController::connectCalendar() { wiring_->meetings().connectCalendar(); }

std::string AppController::calendarStatusText() { return wiring_->meetings().calendarStatusText(); }

void AppController::generateBrief(const UpcomingMeeting& meeting, bool automatic) {
    wiring_->meetings().generateBrief(meeting, automatic);
}

void AppController::openFollowUp(const Uuid& id) {
    std::optional<CallRecord> record = lookUpWithHistory(id);
    // A call without a summary, without a follow-up or with an empty body falls through to the
    // message below. When there is a draft, this just sets it up for preview; nothing is sent.
    if (record && record->summary && record->summary->followUp && !record->summary->followUp->body.empty()) {
        showDashboard();
        dashboard().previewMailRecord = record;
        publish();
        return;
    }
    report("Aucun brouillon de mail pour cet appel.");
}

// While the sharing flag is set the answer is no, so a notice does not pop up in front of the
// people watching the screen.
bool AppController::willPresentNotification() const { return !wiring_->call().sharingNow()->load(); }

void AppController::didReceiveNotification(const std::string& requestIdentifier, const std::string& action,
                                           const std::map<std::string, std::string>& userInfo) {
    // The kind of notice is told by its identifier: the desktop does not
    // hand the category back with the answer.
    const bool brief = requestIdentifier.starts_with(ReminderScheduler::meetingPrefix);
    const bool mail = requestIdentifier.starts_with(ReminderScheduler::mailPrefix);
    // Notices with neither prefix are dropped before the window is brought forward, so an
    // unrelated one does not disturb the user.
    if (!brief && !mail) return;
    showDashboard();
    const bool clicked = action == platform::notifications::defaultActionIdentifier;
    if (brief) {
        // Both the prepare button and a plain click on the notice lead to the brief. Any other
        // action stops here, with the window already shown but its tab unchanged.
        if (action != ReminderScheduler::prepareAction && !clicked) return;
        dashboard().tab = HomeTab::today;
        // The meeting named in the notice is searched among those now known. If it has left the
        // agenda, or the notice carries no id, the next meeting takes its place; with neither, the
        // today tab is shown without a brief.
        std::optional<UpcomingMeeting> meeting;
        if (auto id = userInfo.find(std::string(ReminderScheduler::meetingKey)); id != userInfo.end())
            for (const auto& known : wiring_->meetings().known())
                if (known.id == id->second) meeting = known;
        if (!meeting) meeting = dashboard().nextMeeting;
        publish();
        if (meeting) generateBrief(*meeting, false);
        return;
    }
    std::optional<Uuid> call;
    if (auto id = userInfo.find(std::string(ReminderScheduler::callKey)); id != userInfo.end())
        call = Uuid::parse(id->second);
    // The draft opens only for the mail button together with a call id. A plain click, or a notice
    // without a usable id, ends on the today tab instead.
    if (action == ReminderScheduler::mailAction && call) {
        openFollowUp(*call);
        return;
    }
    dashboard().tab = HomeTab::today;
    publish();
}

// MARK: advisory report, drafts, mail

std::shared_ptr<LLMBackend> AppController::draftingBackend(const SettingsData& settings, const std::string& what) {
    // Tested before the backend is built, so a reached cap is what the user reads even if the key
    // is missing too. Both null returns have already reported their reason, which is why callers
    // simply return.
    if (cost_->capReached()) {
        report("Plafond de dépense de votre clé atteint pour cette session.");
        return nullptr;
    }
    auto backend = makeLLMBackend(settings);
    if (!backend) report("Aucune clé API : impossible de rédiger " + what + ".");
    return backend;
}

void AppController::generateAdvisory(const Uuid& id) {
    const auto record = lookUp(id);
    if (!record) return;
    const SettingsData settings = store_->data();
    // Refused before a backend is asked for, so a call without a transcript costs nothing.
    if (record->lines.empty()) {
        report("Cet appel n'a pas de transcription : impossible de rédiger la fiche.");
        return;
    }
    auto backend = draftingBackend(settings, "la fiche");
    if (!backend) return;
    const std::string model = modelChoice(settings);
    const LLMRequest request = AdvisoryReport::buildRequest(*record, settings.extraContext, model, 24000);
    dashboard().advisoryBusy = true;
    publish();
    // The request was built from the record as it stood at the click; the callback keeps just the
    // id, since the call may be edited, replaced as the last call or deleted before the text
    // arrives.
    draft(backend, request, model, [](std::string text) { return AdvisoryReport::normalize(text); },
          &DashboardState::advisoryBusy, [this, id](std::string text) {
              dashboard().advisoryBusy = false;
              // The note goes onto the record as it is now, so changes made
              // while it was written are kept.
              auto current = lookUp(id);
              // The call was deleted in the meantime: the note is dropped, and publishing shows
              // that the work has ended.
              if (!current) {
                  publish();
                  return;
              }
              current->advisoryReport = text;
              current->advisoryAt = Clock::now();
              wiring_->call().saveCall(*current);
              // lastCall is a copy of its own. Left as it was, it would hide the new note, because
              // lookUp prefers it to the stored record.
              if (dashboard().lastCall && dashboard().lastCall->id == id) dashboard().lastCall = *current;
              // Ends in refreshTasks, which publishes, so no publish is needed after it.
              refreshHistory();
          });
}

// Exports a note that already exists and never asks the model for one; without a note it does
// nothing.
void AppController::exportAdvisory(const Uuid& id) {
    const auto record = lookUpWithHistory(id);
    if (!record || !record->advisoryReport) return;
    // Goes into the suggested file name: the first contact name, else the company, or the word
    // client when the call has no summary at all. The date follows with the year first, so
    // exported files sort by day.
    std::string client = "client";
    if (record->summary)
        client = record->summary->contactNames.empty() ? record->summary->company : record->summary->contactNames.front();
    const std::string date = platform::Calendar::current().format(record->startedAt, "yyyy-MM-dd", "fr_FR");
    const std::string markdown = AdvisoryReport::document(*record, *record->advisoryReport);
    // The dialog and the writer need the program's QApplication: made when asked.
    if (!services_.savePanel) services_.savePanel = platform::printing::makeSavePanel();
    if (!services_.pdfWriter) services_.pdfWriter = platform::printing::makePdfWriter();
    const auto outcome =
        AdvisoryExport::savePDF(markdown, "Fiche d'entretien " + client + " " + date, *services_.savePanel, *services_.pdfWriter);
    // Other outcomes end without a message; the user is told of a failure alone.
    if (outcome.kind == AdvisoryExport::Outcome::Kind::failed) report(outcome.message);
}

void AppController::draftRelance(const std::string& clientID, const std::string& instruction) {
    // card points into the client list, which refreshHistory replaces. It is therefore used up
    // before the worker starts, and the callback captures the client's id instead.
    const auto card = std::find_if(dashboard().clients.begin(), dashboard().clients.end(),
                                   [&](const ClientCard& c) { return c.id == clientID; });
    if (card == dashboard().clients.end()) return;
    const SettingsData settings = store_->data();
    auto backend = draftingBackend(settings, "la relance");
    if (!backend) return;
    const std::string model = modelChoice(settings);
    std::optional<BoardItem> task;
    // The first open action alone goes into the request; a client with none still gets a
    // follow-up, with an empty task.
    if (!card->openActions.empty()) task = card->openActions.front();
    const LLMRequest request = RelanceDraft::buildRequest(*card, task, instruction, model);
    dashboard().relanceBusy = true;
    publish();
    draft(backend, request, model, [](std::string text) { return ReplyDraft::tidy(text); }, &DashboardState::relanceBusy,
          [this, clientID](std::string text) {
              dashboard().relanceBusy = false;
              // Kept by client id, so a draft for one client does not overwrite another's. An
              // empty answer is stored as well and replaces that client's earlier draft.
              dashboard().relanceDrafts[clientID] = text;
              if (text.empty()) report("Pas de réponse du modèle.");
              publish();
          });
}

bool AppController::openDraftMail(const std::string& to, const std::string& subject, const std::string& body) {
    const MailClient client = store_->data().mailClient;
    const auto url = MailLink::url(to, subject, body, client);
    if (!url) {
        report("Le brouillon n'a pas pu s'ouvrir : copiez le texte.");
        return false;
    }
    // For clients other than Apple Mail the body is also put on the clipboard, ready to paste.
    // This comes before the URL is opened, so the text is there even if opening fails.
    if (client != MailClient::appleMail) services_.desktop->copySensitive(body);
    // True means the desktop accepted the link, not that a mail was sent.
    if (services_.desktop->openURL(*url)) return true;
    report("Impossible d'ouvrir la messagerie.");
    return false;
}

void AppController::draftReply(const std::string& received, const std::string& instruction, bool copyWhenDone) {
    const SettingsData settings = store_->data();
    // Checked before the cap and the key, so a selection that is too short is named as the problem
    // first and no request is paid for.
    if (!ReplyDraft::isUsable(received)) {
        report("Le texte du mail est trop court : sélectionnez tout le message.");
        return;
    }
    auto backend = draftingBackend(settings, "la réponse");
    if (!backend) return;
    const std::string model = modelChoice(settings);
    const LLMRequest request = ReplyDraft::buildRequest(received, instruction, settings.extraContext,
                                                        Glossary::merged(settings.dictationGlossary), model);
    dashboard().replyBusy = true;
    dashboard().replyReceived = received;
    publish();
    // The raw answer is tidied on the worker; the callback below then runs on the main thread,
    // where the dashboard and the banner may be touched.
    draft(backend, request, model, [](std::string text) { return ReplyDraft::tidy(text); }, &DashboardState::replyBusy,
          [this, copyWhenDone](std::string text) {
              dashboard().replyBusy = false;
              dashboard().replyDraft = text;
              // Set when the request came from the shortcut, where the user is in another program
              // and wants to paste at once. An empty answer leaves the clipboard alone.
              if (copyWhenDone && !text.empty()) {
                  services_.desktop->copySensitive(text);
                  overlay().showBanner("Réponse copiée : collez avec " + PlatformWords::pasteKeys(), 4);
              }
              if (text.empty()) report("Pas de réponse du modèle.");
              publish();
          });
}

void AppController::replyFromSelection() {
    // Reading a selection in another program needs the accessibility permission. Without it the
    // user is asked for it and pointed to pasting the mail by hand, and no copy is tried.
    if (!services_.desktop->accessibilityTrusted()) {
        askAccessibility();
        report("Cochez Orva dans Accessibilité : je reviens ici dès que c'est fait. Sinon, collez le mail dans "
               "l'onglet Écrire.");
        return;
    }
    overlay().showBanner("Lecture du mail…", 2);
    // Copied so the worker does not reach into services_. If no copy function was supplied, the
    // text stays empty and the user gets the same message as for a missing selection.
    auto copy = services_.copySelection;
    std::weak_ptr<int> alive = runtime().alive();
    // The copy runs on a worker so that waiting for the other program does not freeze the
    // interface. Its result goes back to the main thread before draftReply, which writes to the
    // dashboard.
    background([this, alive, copy] {
        std::optional<std::string> text = copy ? copy() : std::nullopt;
        if (!alive.lock()) return;
        onMain([this, text] {
            if (text && ReplyDraft::isUsable(*text)) {
                overlay().showBanner("Rédaction de la réponse…", 6);
                draftReply(*text, "", true);
            } else {
                report("Sélectionnez d'abord le texte du mail, puis rappuyez sur le raccourci.");
            }
        });
    });
}

void AppController::openReplyMail(const std::string& reply, const std::string& received) {
    // The recipient is left empty for the user to fill in, and the subject is derived from the
    // mail received. Unlike openDraftMail, this does not put the body on the clipboard.
    const auto url = MailLink::url("", ReplyDraft::replySubject(received), reply, store_->data().mailClient);
    if (url) services_.desktop->openURL(*url);
}

// The same call can sit in four places: the store, lastCall, the history list and the pending
// mails. The first three get the new time, and the last loses its entry.
void AppController::markMailHandled(const Uuid& id) {
    std::optional<CallRecord> record = lookUpWithHistory(id);
    if (record) {
        record->mailOpenedAt = Clock::now();
        wiring_->call().saveCall(*record);
        if (dashboard().lastCall && dashboard().lastCall->id == id) dashboard().lastCall = record;
        // The listed copy is patched in place, which spares reading the whole history again; ids
        // are unique, so the loop stops at the first match.
        for (auto& r : dashboard().history)
            if (r.id == id) {
                r = *record;
                break;
            }
    }
    // Outside the test above, so the entry leaves the pending list even when its record can no
    // longer be found.
    std::erase_if(dashboard().pendingMails, [&](const CallRecord& r) { return r.id == id; });
    publish();
}

// MARK: CRM, tasks, library

void AppController::sendToCRM(CRMKind kind) {
    if (!dashboard().lastCall || !dashboard().lastCall->summary) return;
    // A flag of its own, cleared on every way out, so a push whose call has
    // gone can never block later pushes.
    if (crmPushRunning_) return;
    // A copy, so the worker pushes the call that was on screen at the click even if another one
    // becomes the last call meanwhile.
    const CallRecord record = *dashboard().lastCall;
    if (kind != CRMKind::webhook) {
        static const std::regex address(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)");
        if (!std::regex_match(std::string(platform::text::trimmedWhitespace(record.contactEmail)), address)) {
            dashboard().crmStatus = "✗ Saisissez l'e-mail du contact pour associer le compte rendu dans votre CRM";
            publish();
            return;
        }
    }
    // Set after the early returns above, since just the main-thread callback below clears it.
    crmPushRunning_ = true;
    dashboard().crmStatus = "Envoi en cours…";
    publish();
    // Fetched here so the worker does not go through services_; the client it points to has to
    // outlive the push.
    platform::http::HttpClient* http = services_.http;
    std::weak_ptr<int> alive = runtime().alive();
    background([this, alive, kind, record, http] {
        std::optional<std::string> failure;
        try {
            // Read here, off the main thread: the keychain may wait for its password.
            const auto secret = this->secret(Keychain::webhookSecretAccount);
            // Any kind other than the two CRMs is treated as the webhook, whose credential is the
            // address to call.
            const auto credential = this->secret(kind == CRMKind::hubspot     ? Keychain::hubspotAccount
                                                 : kind == CRMKind::pipedrive ? Keychain::pipedriveAccount
                                                                              : Keychain::webhookURLAccount);
            const std::string name = kind == CRMKind::hubspot ? "HubSpot" : kind == CRMKind::pipedrive ? "Pipedrive"
                                                                                                      : "Le webhook";
            // Thrown rather than reported on the spot, so a missing credential ends in the same
            // status line as a refused or failed push.
            if (!credential || credential->empty()) throw ConnectorError(ConnectorError::NotConfigured{name});
            // Connectors signal failure by throwing; a normal return counts as success. For the
            // webhook, an empty stored secret is passed on as no secret.
            if (kind == CRMKind::hubspot)
                HubSpotConnector(*credential).push(record, true, *http);
            else if (kind == CRMKind::pipedrive)
                PipedriveConnector(*credential, std::string(pipedriveBase)).push(record, true, *http);
            else
                WebhookConnector(*credential, secret && !secret->empty() ? secret : std::nullopt).send(record, *http);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (!alive.lock()) return;
        onMain([this, kind, failure, id = record.id] {
            crmPushRunning_ = false;
            if (failure) {
                dashboard().crmStatus = "✗ " + *failure;
                publish();
                return;
            }
            // Looked up again because the user may have edited the call during the push; saving
            // the captured copy would undo those edits.
            auto current = lookUp(id);
            if (!current) {
                publish();
                return;
            }
            current->sentToCRM = Clock::now();
            wiring_->call().saveCall(*current);
            if (dashboard().lastCall && dashboard().lastCall->id == id) {
                dashboard().lastCall = current;
                dashboard().crmStatus = kind == CRMKind::webhook ? std::string("✓ Envoyé au webhook")
                                       : std::string("✓ Note et tâches créées dans ") +
                                             (kind == CRMKind::pipedrive ? "Pipedrive" : "HubSpot");
            }
            refreshHistory();
        });
    });
}

void AppController::toggleTask(const Uuid& id, std::int64_t index) {
    auto record = lookUp(id);
    if (!record) return;
    bool done = true;
    // Flips the stored state: an action marked done becomes open again. The sign is tested before
    // the cast, which would otherwise turn -1 into a huge index. With no summary or an index out
    // of range, done stays true.
    if (record->summary && index >= 0 && index < static_cast<std::int64_t>(record->summary->actionItems.size()))
        done = !record->summary->actionItems[static_cast<std::size_t>(index)].done;
    record->setActionDone(index, done);
    wiring_->call().saveCall(*record);
    // Needed before the next toggle: lookUp returns lastCall first, and a stale copy would flip
    // the old state again.
    if (dashboard().lastCall && dashboard().lastCall->id == id) dashboard().lastCall = record;
    refreshHistory();
}

void AppController::saveToLibrary(const std::string& answer) {
    std::string question;
    // Walks back from the newest line to the latest finished one spoken by the other side and
    // takes it as the question. Unfinished lines are skipped because their text may still change;
    // if none qualifies, the question stays empty.
    for (auto line = dashboard().lines.rbegin(); line != dashboard().lines.rend(); ++line)
        if (line->speaker == Speaker::other && line->isFinal) {
            question = line->text;
            break;
        }
    try {
        library_->add(question, answer);
    } catch (const std::exception& error) {
        report(error.what());
    }
    dashboard().library = library_->list();
    overlay().showBanner("Réponse enregistrée dans votre bibliothèque", 3);
    publish();
}

// MARK: questions over past calls

void AppController::searchHistory(const std::string& text) {
    // An empty text, or one of spaces and tabs alone, clears the results instead of searching.
    if (text.find_first_not_of(" \t") == std::string::npos)
        dashboard().searchResults.clear();
    else
        dashboard().searchResults = callStore_->search(text, 500, 8);
    // Hits found while the history is still being read are said to be partial.
    const CallStore::IndexProgress progress = callStore_->indexProgress();
    dashboard().historyIndexing = HistoryIndexing{progress.done, progress.total};
    publish();
}

// Sends a question down the first route that fits: the meeting brief, the list of open tasks, the
// past calls or the suggestion engine. The first two need no search, and patterns are tried before
// hits, so a question that fits both a pattern and some calls takes the pattern's route.
void AppController::askAnything(const std::string& question) {
    // Patterns below are written without accents or capitals, so they must be matched against the
    // folded text. "Prépare mon prochain RDV" becomes "prepare mon prochain rdv" and fits the
    // first one.
    const std::string folded = platform::text::foldCaseAndDiacritics(question, "fr_FR");
    static const std::regex prepare(R"(^\s*(prepare|prepares|preparer)\b.*\b(mon|ma|le|la|prochain|prochaine)\b.*\b(rdv|rendez|reunion))");
    // Up to twenty characters may stand between the verb and "relancer": in "que dois-je relancer"
    // the gap is "-je ", four characters.
    static const std::regex followUps(
        R"((que|quoi|qu'est[- ]ce que) (dois|doit|faut).{0,20}relancer|mes relances|a relancer|ce que je dois faire|a faire (aujourd|cette))");
    if (std::regex_search(folded, prepare)) {
        if (dashboard().nextMeeting) {
            generateBrief(*dashboard().nextMeeting, false);
            dashboard().tab = HomeTab::today;
            publish();
            return;
        }
        deliverLocalAnswer("Aucun rendez-vous à venir dans votre agenda. Connectez-le dans Réglages ou préparez un "
                           "contact depuis Aujourd'hui.",
                           "local");
        return;
    }
    if (std::regex_search(folded, followUps)) {
        if (dashboard().tasks.empty()) {
            deliverLocalAnswer("Rien à relancer : tous vos engagements sont tenus.", "local");
            return;
        }
        std::string text;
        // Lists at most six tasks, one per line: nine tasks give six lines. The newline goes
        // before every item but the first, so the text has no trailing one.
        for (std::size_t i = 0; i < std::min<std::size_t>(6, dashboard().tasks.size()); ++i) {
            const auto& task = dashboard().tasks[i];
            if (i) text += "\n";
            text += "• " + task.task + (task.contact.empty() ? "" : " (" + task.contact + ")");
        }
        deliverLocalAnswer(text, "local");
        return;
    }
    const auto hits = callStore_->search(question, 500, 8);
    // Written folded, like the text they are compared with. Some are stems: "mentionn" covers
    // "mentionne" as well as "mentionné" once its accent is gone.
    static const char* callWords[] = {"appel",  "a dit",    "ont dit",        "mentionn",
                                      "parle de", "parlait", "derniere fois", "avait dit"};
    const bool aboutCalls =
        std::any_of(std::begin(callWords), std::end(callWords), [&](const char* w) { return folded.find(w) != std::string::npos; });
    // One strong hit is enough to answer from the calls, even if the question does not speak of
    // them.
    if (std::any_of(hits.begin(), hits.end(), [](const SearchHit& h) { return h.score >= 6; })) {
        askCalls(question);
        return;
    }
    // With weaker hits the wording decides. If the best score is 3, a question containing "a dit"
    // goes to the calls, and one without any call word goes to the engine.
    if (!hits.empty()) {
        aboutCalls ? askCalls(question) : askTest(question);
        return;
    }
    // No hits at all. The engine takes general questions, and during listening every question that
    // gets this far; the local message below is left for questions about calls asked outside
    // listening.
    if (!aboutCalls || listening()) {
        askTest(question);
        return;
    }
    deliverLocalAnswer("Je ne retrouve rien dans vos appels pour cette question. Essayez avec le nom d'un client ou un "
                       "mot précis du sujet.",
                       "local");
}

void AppController::askCalls(const std::string& question) {
    const SettingsData settings = store_->data();
    // Searches again with the same limits as askAnything, so this function depends on nothing but
    // the question.
    const auto hits = callStore_->search(question, 500, 8);
    auto backend = makeLLMBackend(settings);
    if (!backend) {
        report("Aucune clé API : impossible d'interroger vos appels");
        return;
    }
    // The spending cap holds here as for every other request.
    if (cost_->capReached()) {
        report("Plafond de dépense de votre clé atteint pour cette session.");
        return;
    }
    // Without excerpts there is nothing for the model to answer from, so the reply is local and
    // costs nothing.
    if (hits.empty()) {
        deliverLocalAnswer("Aucun appel enregistré ne correspond à cette question.", "local");
        return;
    }
    dashboard().testPending = true;
    const std::string model = modelChoice(settings);
    const LLMRequest request = CallQA::buildRequest(question, hits, model, 9000);
    publish();
    // No clean-up function is passed, so the answer is shown as streamed, apart from the trimmed
    // ends. An empty one is replaced by a short sentence.
    draft(backend, request, model, {}, &DashboardState::testPending, [this, model](std::string text) {
        dashboard().testPending = false;
        deliverLocalAnswer(text.empty() ? std::string("Pas de réponse.") : text, model);
    });
}

void AppController::askTest(const std::string& question) {
    dashboard().issue.reset();
    dashboard().testPending = true;
    publish();
    if (!suggestionEngine()) return;
    // The worker captures the engine and not the controller, so it needs no alive token, but the
    // engine has to outlive the task.
    SuggestionEngine* engine = suggestionEngine();
    background([engine, question] {
        // Must come before ask, so that the question finds a session open.
        engine->startSessionIfNeeded();
        engine->ask(question);
    });
}

}  // namespace orvanta
