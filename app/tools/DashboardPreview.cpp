// Draws the dashboard window in a set of states, each tab in the light and the
// dark look, into PNG files of a given folder, so the views can be looked at.
// Run it on a display (for instance Xvfb): dashboard_preview <folder>.

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <string>

#include "app/Platform/Speech/SpeechSynthesizer.hpp"
#include "app/UI/Dashboard/DashboardView.hpp"
#include "app/UI/MathWebView.hpp"
#include "app/UI/PracticeModel.hpp"
#include "app/UI/PracticeSpeaker.hpp"
#include "app/UI/Theme.hpp"
#include "core/LLM/LLMBackend.hpp"
#include "core/PostCall/ClientBook.hpp"
#include "core/PostCall/FollowUp.hpp"
#include "core/PostCall/SampleCall.hpp"
#include "platform/Concurrency/ManualMainQueue.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/Preferences/Preferences.hpp"

namespace {

using namespace std::chrono_literals;
using orvanta::DashboardModel;
using Clock = std::chrono::system_clock;

// Takes its arguments by value and moves them in; fields not set here keep their defaults.
orvanta::UpcomingMeeting meeting(std::string id, std::string title, Clock::time_point start,
                                 std::vector<orvanta::Attendee> people) {
    orvanta::UpcomingMeeting m;
    m.id = std::move(id);
    m.title = std::move(title);
    m.start = start;
    m.attendees = std::move(people);
    return m;
}

// The common ground of most scenes, which call it first and then overwrite what they want to show
// differently. Call, task and meeting dates are worked out from now, so they stay recent whenever
// the program runs.
void fillDemo(DashboardModel& model, Clock::time_point now, const orvanta::platform::Calendar& calendar) {
    model.welcomeSeen = true;
    model.keyStatus = orvanta::KeyStatus::saved;
    model.engineState = orvanta::EngineReady{};
    model.calendarOK = false;
    auto sample = orvanta::SampleCall::record(now - 2h);
    // Due dates are resolved before the record is copied, so the history, the last call and the
    // task list below agree on them.
    sample.resolveDueDates(calendar);
    model.history = std::vector<orvanta::CallRecord>{sample};
    model.lastCall = sample;
    auto tasks = orvanta::TaskBoard::openItems({sample}, now, 30);
    // Should the sample yield no open task, one is made by hand, due in 24 hours and tied to the
    // sample by its call id, so the task list is not drawn empty.
    if (tasks.empty()) {
        orvanta::BoardItem item;
        item.callID = sample.id;
        item.task = "Envoyer la proposition tarifaire";
        item.contact = "Alice · Acme Logistique";
        item.dueDate = now + 24h;
        tasks.push_back(item);
    }
    model.tasks = tasks;
    // Falls back to now when the calendar gives no such time. From 9:30, the first meeting
    // normally lands at 16:30 today and the second at 9:30 tomorrow.
    const auto today9 = calendar.settingTime(now, 9, 30, 0).value_or(now);
    model.agenda = std::vector<orvanta::UpcomingMeeting>{
        meeting("evt-1", "Démo Acme Logistique", today9 + 7h, {{"Alice Martin", ""}, {"", "paul@acme.fr"}}),
        meeting("evt-2", "Point hebdo équipe", today9 + 24h, {{"Marc", ""}})};
    model.allMeetings = model.agenda.get();
    orvanta::Suggestion s;
    s.id = orvanta::platform::Uuid::random();
    s.kind = orvanta::SuggestionKind::answer;
    s.text = "Proposez un essai d'un mois avec un engagement sur trois sites.";
    s.isComplete = true;
    // The copy keeps isComplete; id, kind and text are then replaced, so the two suggestions don't
    // share an id.
    orvanta::Suggestion t = s;
    t.id = orvanta::platform::Uuid::random();
    t.kind = orvanta::SuggestionKind::insight;
    t.text = "Alice a évoqué deux fois le délai de mise en place.";
    model.suggestions = std::vector<orvanta::Suggestion>{s, t};
    model.activeModes = std::vector<orvanta::CallMode>{orvanta::CallMode::sales, orvanta::CallMode::general};
    model.userName = "Léa";
}

// Adds a call in progress to a model that is already filled; the lines alternate between the user
// and the other side.
void live(DashboardModel& model) {
    model.listening = true;
    std::vector<orvanta::TranscriptLine> lines;
    const char* texts[] = {"Bonjour Alice, merci pour votre temps.", "Avec plaisir. Le budget reste notre souci.",
                           "Je comprends, parlons du périmètre"};
    for (int i = 0; i < 3; ++i) {
        orvanta::TranscriptLine line;
        line.id = orvanta::platform::Uuid::random();
        line.speaker = i % 2 == 0 ? orvanta::Speaker::me : orvanta::Speaker::other;
        line.text = texts[i];
        // The first two lines are final and the third is not, which gives the picture a sentence
        // still being heard.
        line.isFinal = i < 2;
        lines.push_back(line);
    }
    model.lines = lines;
}

// A history of `count` calls with `clients` clients, the newest an advisory
// interview, with what the Calls, Write and Mails tabs show of it.
void fillGenerated(DashboardModel& model, Clock::time_point now, const orvanta::platform::Calendar& calendar, int count,
                   int clients) {
    // The demo supplies what is not replaced below, such as the agenda, tasks, suggestions and
    // user name.
    fillDemo(model, now, calendar);
    const char* companies[] = {"Nordel", "Hôtel Léman", "Acme Logistique", "Brasserie Dumas", "Cabinet Roux", "Vintra"};
    const char* people[] = {"Léa Roux", "Marc Dumas", "Alice Martin", "Hélène Dürr", "", "Paul Girard", "Inès Faure"};
    std::vector<orvanta::CallRecord> calls;
    for (int i = 0; i < count; ++i) {
        // Clients come round in turn: with 300 calls and 60 clients, client 0 has calls 0, 60,
        // 120, 180 and 240. clients must be above zero for the remainder, and count too, since
        // calls.front() is used below.
        const int client = i % clients;
        orvanta::CallRecord record;
        record.id = orvanta::platform::Uuid::random();
        // Call 0 began an hour ago and each next one 5 hours earlier, so the list runs from newest
        // to oldest; the prefixes taken below rely on that order.
        record.startedAt = now - std::chrono::hours(5 * i + 1);
        // Goes from 180 at call 0 to 2520 at call 39, then starts over.
        record.duration = 60.0 * (3 + i % 40);
        // Clients 4, 9, 14 and so on have no address, so the pictures include cards without one.
        record.contactEmail = client % 5 == 4 ? "" : "contact" + std::to_string(client) + "@client" + std::to_string(client) + ".fr";
        orvanta::CallSummary summary;
        // Numbered backwards: of 300 calls the newest is n°300 and the oldest n°1.
        summary.headline = "Point d'étape n°" + std::to_string(count - i);
        summary.summary = {"Le budget est validé pour le premier trimestre.", "Trois sites sont concernés par le pilote."};
        summary.decisions = {"Pilote sur trois sites"};
        summary.objections = {{"Le délai de mise en place paraît long", "Accompagnement sur site"}};
        summary.nextStep = "Démonstration à l'équipe technique jeudi";
        // Due dates go from 48 hours ago to 48 hours ahead in steps of a day: call 0 is two days
        // late, call 2 due now, call 4 two days away. As 60 is a multiple of both 5 and 3, the
        // calls of one client share the same offset and the same last flag; another client count
        // could mix them.
        summary.actionItems = {{"", "Envoyer la proposition tarifaire", std::string("vendredi"), now + std::chrono::hours(24 * (i % 5) - 48), i % 3 == 0},
                               {"Marc", "Valider le périmètre", std::nullopt, std::nullopt, false}};
        summary.followUp = orvanta::FollowUpEmail{"Suite à notre échange", "Bonjour,\n\nMerci pour votre temps aujourd'hui. Comme convenu, "
                                                                            "je vous envoie la proposition pour les trois sites.\n\nBien à vous"};
        summary.contactNames = {people[client % 7]};
        // The fifth name is empty: clients 4, 11, 18 and so on get an empty list rather than a
        // list holding an empty name. Clients 4 and 39 lack the address too.
        if (summary.contactNames.front().empty()) summary.contactNames.clear();
        // Six names serve all clients: from client 6 on the number is added, as in "Nordel 6", so
        // companies stay distinct.
        summary.company = companies[client % 6] + std::string(client < 6 ? "" : " " + std::to_string(client));
        record.summary = summary;
        // An hour after the call began; for call 0 that is exactly now, so no such date lies in
        // the future.
        if (i % 7 == 0) record.sentToCRM = record.startedAt + 1h;
        calls.push_back(record);
    }
    // Done before the vectors below are built: they copy the records and would miss later changes.
    calls.front().advisoryReport = "## 1. Objet de l'entretien\nBilan patrimonial annuel.\n## 2. Situation du client\nMarié, deux enfants, "
                                   "cadre dirigeant.\n## 9. Points à vérifier par le professionnel\nNon abordé pendant l'entretien.";
    calls.front().lines = {{orvanta::Speaker::me, "Bonjour, merci d'être venu.", 0}, {orvanta::Speaker::other, "Avec plaisir.", 2}};
    // The history gets the 50 newest calls, while the client cards are made from up to 500, here
    // all 300. std::min keeps the end iterator inside a shorter list.
    model.history = std::vector<orvanta::CallRecord>(calls.begin(), calls.begin() + std::min<std::size_t>(50, calls.size()));
    model.lastCall = calls.front();
    model.clients = orvanta::ClientBook::cards(std::vector<orvanta::CallRecord>(
                                                   calls.begin(), calls.begin() + std::min<std::size_t>(500, calls.size())),
                                               now);
    model.pendingMails = orvanta::PendingFollowUps::items(calls, now, 5, 3);
    model.professionConseil = true;
    model.hubspotReady = true;
    model.webhookReady = true;
    model.crmStatus = "✓ Note et tâches créées dans HubSpot";
    model.glossaryText = "# Mes clients\nnordel = Nordel\npostgres = PostgreSQL\nKubernetes\nblack sholes = Black-Scholes";
    // Keyed by the first card's id, so the cards must be set before this and there must be at
    // least one.
    model.relanceDrafts = std::map<std::string, std::string>{
        {model.clients.get().front().id, "Bonjour,\n\nJe reviens vers vous au sujet de la proposition pour les trois sites."}};
    model.replyReceived = "Bonjour, pouvez-vous me confirmer le prix pour trois sites ? Merci.";
    model.replyDraft = "Bonjour,\n\nJe vous confirme le tarif pour trois sites : la proposition suit.\n\nBien à vous";
    std::vector<orvanta::AnswerItem> library;
    // Entries 0, 3, 6, 9 and 12 have an empty second field; the other nine share one sentence.
    for (int i = 0; i < 14; ++i)
        library.push_back({orvanta::platform::Uuid::random(), i % 3 == 0 ? "" : "C'est trop cher pour nous",
                           "Je comprends. Regardons ensemble le coût d'un mois sans la solution.", now});
    model.library = library;
}

// A role-play played by hand for the pictures: canned prospect lines, typed
// answers, no voice and a microphone that hears nothing.
class PracticePreview {
public:
    // The third argument receives the model's jobs and merely queues them; settle() runs them on
    // the calling thread, so a picture does not depend on thread timing. The lambdas hold this, so
    // the object must stay where it was built.
    PracticePreview() {
        model_ = std::make_unique<orvanta::ui::PracticeModel>(
            queue_,
            std::make_unique<orvanta::ui::PracticeSpeaker>(
                queue_, std::make_unique<orvanta::platform::speech::FakeSpeechSynthesizer>()),
            [this](std::function<void()> job) { work_.push_back(std::move(job)); });
        model_->voiceOn = false;
        model_->micAvailable = [] { return true; };
        // Start and stop do nothing on the microphone handed out, so no sound device is opened.
        model_->microphone = [] { return std::make_unique<SilentMicrophone>(); };
        // Ignores the request and hands out the queued replies in order. With none left it throws,
        // which is how the practice-error scene gets its failure.
        model_->generate = [this](const orvanta::LLMRequest&) -> std::string {
            if (replies_.empty()) throw orvanta::LLMError(orvanta::LLMError::MissingKey{});
            auto reply = replies_.front();
            replies_.pop_front();
            return reply;
        };
    }

    // Still owned here: the pointer is good as long as this object lives.
    orvanta::ui::PracticeModel* model() { return model_.get(); }

    // The prospect's next lines (then the coach's feedback); once they run
    // out the language model fails as without a key.
    void reply(std::initializer_list<const char*> lines) { replies_.insert(replies_.end(), lines.begin(), lines.end()); }
    // Runs to rest before returning, so the prospect's opening line is in place when the caller
    // goes on.
    void start(const char* scenario) {
        model_->scenarioID = std::string(scenario);
        model_->start();
        settle();
    }
    // A reply should be queued beforehand, or the turn ends in the missing key error.
    void answer(const char* text) {
        model_->input = std::string(text);
        model_->sendTyped();
        settle();
    }
    void finish() {
        model_->finish();
        settle();
    }

private:
    class SilentMicrophone final : public orvanta::ui::PracticeMicrophone {
    public:
        void start() override {}
        void stop() override {}
    };

    // The queue and the jobs can feed each other, so both are drained in turn until a round finds
    // nothing to do. The cap of 50 rounds ends the loop even if they keep waking each other.
    void settle() {
        for (int round = 0; round < 50; ++round) {
            bool did = queue_.runPending() > 0;
            while (!work_.empty()) {
                // Taken off the deque before it runs, since a job may append others.
                auto job = std::move(work_.front());
                work_.pop_front();
                job();
                did = true;
            }
            if (!did) return;
        }
    }

    // Order matters: the queue is built on the clock, and the model comes last so that it is
    // destroyed first, while the queue, jobs and replies it reaches still exist.
    orvanta::platform::ManualClock clock_;
    orvanta::platform::ManualMainQueue queue_{clock_};
    std::deque<std::function<void()>> work_;
    std::deque<std::string> replies_;
    std::unique_ptr<orvanta::ui::PracticeModel> model_;
};

// Two answers given, the prospect's third line said, the user speaking.
void practiceUnderWay(PracticePreview& practice) {
    // Three lines for three turns: the opening, then one after each answer. That uses up the
    // replies, so a scene that goes on must queue another first.
    practice.reply({"Bonjour. Honnêtement, votre offre est au-dessus de notre budget : pourquoi paierais-je autant ?",
                    "Admettons. Mais comment je justifie ce montant devant mon associé ?",
                    "Et si les résultats ne sont pas là au bout de trois mois ?"});
    practice.start("price");
    practice.answer("Je comprends. Combien vous coûte aujourd'hui le temps passé à relancer vos clients à la main ?");
    practice.answer("Sur trois mois, le gain de temps couvre l'abonnement ; je vous montre le calcul avec vos chiffres.");
}

}  // namespace

// Works through looks, then scenes, then tabs, with a fresh model and view for each scene, and
// prints the path of each picture. Without a folder argument it ends with status 2.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: dashboard_preview <folder>\n");
        return 2;
    }
    // Kept ahead of QApplication, because Qt WebEngine wants custom URL schemes registered before
    // the application object exists.
    orvanta::ui::MathWebView::registerScheme();
    QApplication app(argc, argv);
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const auto calendar = orvanta::platform::Calendar::current();
    // Read once, so the light and dark pictures of a scene are built from the same moment.
    const auto now = Clock::now();
    const std::filesystem::path scratch = folder / "preferences.json";

    // setUp fills the model before the view is built, then practice prepares the role-play. The
    // defaults let a scene stop after allTabs.
    struct Scene {
        const char* name;
        std::function<void(DashboardModel&)> setUp;
        bool allTabs;
        // The tab drawn when not all of them are.
        orvanta::HomeTab tab = orvanta::HomeTab::today;
        // The role-play the Simulateur tab shows, set up for the picture.
        std::function<void(PracticePreview&)> practice = [](PracticePreview&) {};
    };
    // Names go into the picture file names and are also compared in the loop below to set view
    // state or draw extra pictures, so renaming a scene such as "demo" or "history-indexing" means
    // changing those comparisons too. The lambdas that capture by reference use now and calendar,
    // which outlive the array.
    const Scene scenes[] = {
        {"empty", [](DashboardModel&) {}, false},
        {"empty-started",
         [](DashboardModel& m) {
             m.welcomeSeen = true;
             m.keyStatus = orvanta::KeyStatus::missing;
             m.engineState = orvanta::EngineReady{};
         },
         false},
        {"empty-checking",
         [](DashboardModel& m) {
             m.welcomeSeen = true;
             m.keyStatus = orvanta::KeyStatus::checking;
         },
         false},
        {"access-problem",
         [](DashboardModel& m) {
             m.welcomeSeen = true;
             m.keyStatus = orvanta::KeyStatus::saved;
             m.engineState = orvanta::EngineReady{};
             m.screenOK = false;
             m.accessHelp = std::string("Affichage : session Wayland sans XWayland ; Wayland cache les autres fenêtres et "
                                        "l'écran. Activez XWayland ou ouvrez une session X11.");
         },
         false},
        {"sound-problem",
         [](DashboardModel& m) {
             m.welcomeSeen = true;
             m.keyStatus = orvanta::KeyStatus::saved;
             m.engineState = orvanta::EngineReady{};
             // Here the microphone fails and the screen is fine, the screen being what fails in
             // the scene before. The loop opens the permissions for both.
             m.micOK = false;
             m.screenOK = true;
             m.accessHelp = std::string("Son : aucun serveur de son ne répond (PipeWire ou PulseAudio). Démarrez-en un, "
                                        "puis vérifiez à nouveau.");
         },
         false},
        {"empty-account",
         [](DashboardModel& m) {
             m.welcomeSeen = true;
             m.accountReady = true;
             m.engineState = orvanta::EngineReady{};
         },
         false},
        {"demo", [&](DashboardModel& m) { fillDemo(m, now, calendar); }, true},
        {"demo-month",
         [&](DashboardModel& m) {
             // The month scope is not set here: it belongs to the view's state, which the loop
             // sets by scene name.
             fillDemo(m, now, calendar);
             m.updateAvailable = true;
         },
         false},
        {"live",
         [&](DashboardModel& m) {
             fillDemo(m, now, calendar);
             live(m);
         },
         false},
        {"live-untranscribed",
         [&](DashboardModel& m) {
             fillDemo(m, now, calendar);
             live(m);
             // Taken out as a copy, extended and set back whole. It needs live() first, or the
             // passage would stand alone.
             auto lines = m.lines.get();
             orvanta::TranscriptLine passage;
             passage.id = orvanta::platform::Uuid::random();
             passage.speaker = orvanta::Speaker::other;
             passage.text = "[Passage non transcrit : langue non prise en charge]";
             passage.isFinal = true;
             passage.untranscribed = true;
             lines.push_back(passage);
             m.lines = lines;
         },
         false},
        {"meeting",
         [&](DashboardModel& m) {
             fillDemo(m, now, calendar);
             // Reads the agenda fillDemo() has just set; front() needs it not to be empty.
             m.nextMeeting = m.agenda.get().front();
             orvanta::MeetingBrief brief;
             brief.headline = "Lever le frein du délai de mise en place";
             brief.status = {"Intérêt confirmé pour trois sites", "Budget serré au T2"};
             brief.followUps = {"Devis envoyé le 4"};
             brief.questions = {"Qui signe ?", "Quel calendrier ?"};
             brief.watchOut = "Ne pas promettre une date sans l'équipe technique.";
             brief.basedOn = {"Appel du 2 mars"};
             m.brief = brief;
         },
         false},
        {"generated", [&](DashboardModel& m) { fillGenerated(m, now, calendar, 300, 60); }, true},
        {"generated-card",
         [&](DashboardModel& m) {
             fillGenerated(m, now, calendar, 300, 60);
             // The cards come from fillGenerated(), so the id matches one that exists.
             m.selectedClientID = m.clients.get().front().id;
         },
         true},
        {"generated-history",
         [&](DashboardModel& m) {
             fillGenerated(m, now, calendar, 300, 60);
             m.callsByClient = false;
         },
         true},
        {"history-indexing",
         [&](DashboardModel& m) {
             fillGenerated(m, now, calendar, 300, 60);
             m.callsByClient = false;
             m.historyIndexing = orvanta::HistoryIndexing{1200, 50000};
             // The hits of a search made while the history is being read.
             std::vector<orvanta::SearchHit> hits;
             // The first four calls serve as hits, with the same score and a text containing
             // "budget", the query the loop puts into the view.
             for (const auto& record : m.history.get()) {
                 if (hits.size() == 4) break;
                 hits.push_back({record, 1.0, "Le budget est validé pour le premier trimestre."});
             }
             m.searchResults = hits;
         },
         false, orvanta::HomeTab::calls},
        {"practice", [&](DashboardModel& m) { fillDemo(m, now, calendar); }, false, orvanta::HomeTab::train},
        {"practice-custom", [&](DashboardModel& m) { fillDemo(m, now, calendar); }, false, orvanta::HomeTab::train,
         [](PracticePreview& p) {
             // Chosen but not started, so the picture shows the state before the first line is
             // spoken.
             p.model()->scenarioID = std::string("custom");
             p.model()->customBrief = std::string("DAF d'une PME industrielle, trouve le prix trop élevé et compare avec "
                                                  "un concurrent moins cher");
         }},
        {"practice-listening", [&](DashboardModel& m) { fillDemo(m, now, calendar); }, false, orvanta::HomeTab::train,
         [](PracticePreview& p) {
             practiceUnderWay(p);
             // Set after the answers, because answer() writes to the same input. The silent
             // microphone gives no level, so one is set by hand.
             p.model()->input = std::string("Nous pouvons prévoir un point d'étape");
             p.model()->level = 0.6F;
         }},
        {"practice-feedback", [&](DashboardModel& m) { fillDemo(m, now, calendar); }, false, orvanta::HomeTab::train,
         [](PracticePreview& p) {
             practiceUnderWay(p);
             // The opening and the two answers have used up the replies, so the feedback has to be
             // queued before finish() asks for it.
             p.reply({"Points forts : vous êtes parti du coût du problème avant de parler de prix, et vous avez proposé "
                      "un calcul concret.\n\nÀ améliorer : faites chiffrer le prospect lui-même avant de donner vos "
                      "chiffres.\n\nMieux formulé : « Si l'on prend vos dix relances par jour, combien d'heures cela "
                      "représente-t-il chaque mois ? »\n\nNote : 7/10"});
             p.finish();
         }},
        {"practice-error", [&](DashboardModel& m) { fillDemo(m, now, calendar); }, false, orvanta::HomeTab::train,
         [](PracticePreview& p) {
             // One reply covers the opening; the answer then finds none left and the language
             // model fails.
             p.reply({"Bonjour, je vous écoute, mais j'ai cinq minutes."});
             p.start("rushed");
             p.answer("Je vais droit au but : nous vous faisons gagner une heure par jour.");
         }},
        {"blocking",
         [](DashboardModel& m) {
             m.updateAvailable = true;
             m.updateMandatory = true;
             m.updateNotes = std::vector<std::string>{"Transcription plus rapide", "Nouveau mode Étude de cas",
                                                      "Corrections", "Quatrième note"};
         },
         false},
    };
    // Drawing order; a tab left out here is not drawn, even for a scene that names it.
    const orvanta::HomeTab tabs[] = {orvanta::HomeTab::today, orvanta::HomeTab::calls, orvanta::HomeTab::write,
                                     orvanta::HomeTab::mails, orvanta::HomeTab::train};
    for (auto appearance : {orvanta::ui::Appearance::light, orvanta::ui::Appearance::dark}) {
        // Done before the views of this look are built, so their widgets start with its colours.
        orvanta::ui::Theme::setAppearance(appearance);
        orvanta::ui::Theme::applyPalette();
        const char* look = appearance == orvanta::ui::Appearance::light ? "light" : "dark";
        for (const auto& scene : scenes) {
            // Removes what the scene before may have saved, so preferences start without a file.
            std::filesystem::remove(scratch);
            orvanta::platform::Preferences preferences(scratch);
            // The lookup passed here answers nothing, whatever the name.
            DashboardModel model(preferences, [](std::string_view) -> std::optional<std::string> { return std::nullopt; });
            scene.setUp(model);
            // Declared before the view, as are the preferences, model and dictation: the view is
            // destroyed first, while what it refers to is still there.
            PracticePreview practice;
            scene.practice(practice);
            orvanta::DictationObservable dictation;
            orvanta::DashboardView::Environment env;
            env.calendar = calendar;
            env.preferences = &preferences;
            env.practice = [&practice] { return practice.model(); };
            orvanta::DashboardView view(model, dictation, orvanta::DashboardActions{}, env);
            if (std::string(scene.name) == "demo-month") view.state().calendarScope = orvanta::CalendarViewScope::month;
            if (std::string(scene.name) == "access-problem" || std::string(scene.name) == "sound-problem")
                view.state().showPermissions = true;
            if (std::string(scene.name) == "history-indexing") view.state().historyQuery = std::string("budget");
            QWidget* window = view.widget();
            window->resize(900, 1250);
            window->show();
            for (const auto tab : tabs) {
                // A scene without allTabs is drawn once, on its own tab.
                if (!scene.allTabs && tab != scene.tab) continue;
                model.tab = tab;
                // Layout and paint requests are posted events that may post more, so several
                // rounds run before the refresh and again before the picture.
                for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
                view.refreshNow();
                for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
                const auto file = folder / (std::string(scene.name) + "-" + std::string(orvanta::toRaw(tab)) + "-" +
                                            look + ".png");
                window->grab().save(QString::fromStdString(file.string()));
                std::printf("%s\n", file.c_str());
                // Panels longer than the window, each whole.
                if (std::string(scene.name).starts_with("generated")) {
                    // A panel is looked up by object name and drawn if the current tab shows it.
                    // The tab is not in the file name: if two tabs showed the same panel, the
                    // later picture would replace the earlier.
                    for (const char* panel : {"clientCard", "postCallPanel", "glossaryCard", "mailsPendingCard", "replyCard",
                                              "libraryPanel"}) {
                        auto* widget = window->findChild<QWidget*>(panel);
                        if (widget == nullptr || !widget->isVisible()) continue;
                        const auto panelFile = folder / (std::string(scene.name) + "-" + panel + "-" + look + ".png");
                        widget->grab().save(QString::fromStdString(panelFile.string()));
                        std::printf("%s\n", panelFile.c_str());
                    }
                }
            }
            if (std::string(scene.name) == "demo") {
                // The sheets, each over the window.
                auto record = *model.lastCall.get();
                // The record is a copy of the last call, which fillDemo() has set; its new summary
                // holds nothing but the follow-up mail to preview.
                orvanta::CallSummary summary;
                summary.followUp = orvanta::FollowUpEmail{"Suite à notre échange", "Bonjour Alice,\n\nMerci pour votre temps."};
                record.summary = summary;
                record.contactEmail = "alice@acme.fr";
                // Pairs a dialog's object name with the switch that opens and closes it: the mail
                // preview through the model, the others through the view's state.
                const std::pair<const char*, std::function<void(bool)>> sheets[] = {
                    {"mailPreviewSheet", [&](bool on) { model.previewMailRecord = on ? std::optional(record) : std::nullopt; }},
                    {"profileSheet", [&](bool on) { view.state().showProfile = on; }},
                    {"shortcutsSheet", [&](bool on) { view.state().showShortcuts = on; }},
                    {"featuresSheet", [&](bool on) { view.state().showFeatures = on; }},
                };
                for (const auto& [name, toggle] : sheets) {
                    toggle(true);
                    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
                    if (auto* dialog = window->findChild<QWidget*>(name)) {
                        const auto file = folder / (std::string(name) + "-" + look + ".png");
                        dialog->grab().save(QString::fromStdString(file.string()));
                        std::printf("%s\n", file.c_str());
                    }
                    // Closed, with its events handled, before the next one opens, so that sheets
                    // don't pile up in a picture.
                    toggle(false);
                    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
                }
            }
            window->hide();
        }
    }
    // The last scene's preferences file could otherwise stay among the pictures.
    std::filesystem::remove(scratch);
    return 0;
}
