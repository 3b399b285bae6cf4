#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/Account/ReminderScheduler.hpp"
#include "app/Platform/Speech/SpeechSynthesizer.hpp"
#include "app/UI/PracticeSpeaker.hpp"
#include "app/tests/ControllerTestSupport.hpp"
#include "app/UI/Settings/SettingsActions.hpp"
#include "core/AppVersion.hpp"
#include "core/CostTracker.hpp"
#include "core/Dictation/TextInserter.hpp"
#include "core/Keychain.hpp"
#include "core/PendingSaves.hpp"
#include "core/PostCall/Advisory.hpp"
#include "core/PostCall/CallStore.hpp"
#include "platform/Printing/PdfWriter.hpp"
#include "platform/Notifications/FakeNotificationCenter.hpp"

namespace orvanta::controllerActionTests {

using namespace orvanta::controllerTestSupport;
namespace notifications = orvanta::platform::notifications;

namespace {

// A started controller whose answers come from the local model server.
struct Running : Harness {
    explicit Running(HarnessOptions options = {}) : Harness(std::move(options)) {
        useLocalModel();
        controller->store().update([](SettingsData& s) { s.keepCallHistory = true; });
        controller->applicationDidFinishLaunching();
        settle();
    }
    void capReached() {
        controller->store().update([](SettingsData& s) {
            s.backend = LLMBackendKind::anthropic;
            s.costCapUSD = 0.01;
        });
        advance(0.3);
        controller->cost().record("claude-sonnet-4-5", LLMUsage{.inputTokens = 10'000'000, .outputTokens = 10'000'000});
        ASSERT_TRUE(controller->cost().capReached());
    }
};

CallRecord storedCall(Harness& h, std::string followUpBody = "") {
    CallRecord record;
    record.id = Uuid::random();
    record.startedAt = std::chrono::system_clock::now() - std::chrono::hours(1);
    record.duration = 300;
    record.lines = linesOf(6);
    CallSummary summary;
    summary.headline = "Renouvellement Dupont";
    summary.actionItems.push_back(ActionItem{"Moi", "Envoyer le devis", std::nullopt, std::nullopt, false});
    if (!followUpBody.empty()) summary.followUp = FollowUpEmail{"Suite de notre appel", followUpBody};
    record.summary = summary;
    h.controller->callStore().save(record);
    return record;
}

// A stored call whose file a folder now stands in for: every write of it
// fails until the folder is removed.
struct BlockedCall {
    CallRecord call;
    std::filesystem::path file;
};
BlockedCall blockedCall(Harness& h) {
    BlockedCall blocked{storedCall(h), {}};
    blocked.file = h.controller->callStore().directory() / (blocked.call.id.toString() + ".json");
    std::filesystem::remove(blocked.file);
    std::filesystem::create_directories(blocked.file / "en travers");
    return blocked;
}

// Installs a notification center for the life of a test.
struct InstalledCenter {
    std::shared_ptr<notifications::FakeNotificationCenter> center =
        std::make_shared<notifications::FakeNotificationCenter>();
    platform::Preferences& preferences;
    explicit InstalledCenter(platform::Preferences& prefs) : preferences(prefs) {
        ReminderScheduler::install(center, preferences);
    }
    ~InstalledCenter() { ReminderScheduler::install(nullptr, preferences); }
};

notifications::Request notice(std::string identifier) {
    return {std::move(identifier), notifications::Content{"Titre", "Corps"}, notifications::IntervalTrigger{5}};
}

const std::string briefReply =
    R"({"headline":"Renouvellement du contrat","status":"Proposition envoyée","questions":["Quel budget ?"]})";

}  // namespace

TEST(ControllerNotifications, SilentWhileSharingAndEachAnswerOpensItsPlace) {
    Harness h;
    InstalledCenter installed(h.preferences);
    auto& center = *installed.center;
    h.useLocalModel();
    h.chat.reply = briefReply;
    h.controller->applicationDidFinishLaunching();
    h.settle();

    h.controller->shareStateChanged(true);
    center.add(notice("orva.mail.1"));
    EXPECT_FALSE(center.deliver("orva.mail.1")) << "no banner while the screen is shared";
    h.controller->shareStateChanged(false);
    center.add(notice("orva.mail.2"));
    EXPECT_TRUE(center.deliver("orva.mail.2"));

    const CallRecord call = storedCall(h, "Bonjour Léa, voici le devis.");
    const auto answer = [&](std::string identifier, std::string action, std::map<std::string, std::string> info) {
        center.respond({std::move(identifier), std::move(action), std::move(info)});
        h.settle();
    };
    // The draft button opens the preview; a click on the notice only the day's tab.
    answer("orva.mail.3", "mail", {{"call", call.id.toString()}});
    ASSERT_TRUE(h.controller->dashboard().previewMailRecord);
    EXPECT_EQ(h.controller->dashboard().previewMailRecord->id, call.id);
    h.controller->dashboard().previewMailRecord.reset();
    h.controller->dashboard().tab = HomeTab::calls;
    answer("orva.mail.4", "mail", {{"call", "pas un identifiant"}});
    EXPECT_FALSE(h.controller->dashboard().previewMailRecord);
    EXPECT_EQ(h.controller->dashboard().tab, HomeTab::today);

    // "Préparer" for a meeting no longer listed prepares the next meeting.
    UpcomingMeeting next{"evt@1", "Point Nordel", std::chrono::system_clock::now() + std::chrono::hours(2), {}, ""};
    h.controller->dashboard().nextMeeting = next;
    answer("orva.meeting.x", "prepare", {{"meeting", "disparu@0"}});
    ASSERT_TRUE(h.controller->dashboard().brief);
    EXPECT_EQ(h.controller->dashboard().brief->headline, "Renouvellement du contrat");
    EXPECT_EQ(h.controller->dashboard().briefMeeting, std::optional<UpcomingMeeting>(next));

    // A notice of another kind, or a dismissed reminder, changes nothing.
    const int shown = h.windows.dashboards;
    const std::size_t requests = h.chat.bodies().size();
    answer("orva.digest.1", notifications::defaultActionIdentifier.data(), {});
    EXPECT_EQ(h.windows.dashboards, shown);
    answer("orva.meeting.y", "dismiss", {});
    EXPECT_EQ(h.chat.bodies().size(), requests);
}

TEST(ControllerMeetings, TheNextMeetingGetsTwoAutomaticBriefAttemptsAndManualOnesSayWhyTheyFail) {
    Harness h;
    const auto now = std::chrono::system_clock::now();
    h.events->setStatus(platform::events::AuthorizationStatus::fullAccess);
    h.events->setEvents({meetingEvent("soon", "Point Nordel", now + std::chrono::minutes(5)),
                         meetingEvent("later", "Comité", now + std::chrono::hours(20))});
    h.useLocalModel();
    h.controller->store().update([](SettingsData& s) {
        s.briefEnabled = true;
        s.briefAuto = true;
    });
    h.chat.reply = "pas de fiche";  // unreadable
    h.controller->applicationDidFinishLaunching();
    h.settle();

    const auto& dashboard = h.controller->dashboard();
    ASSERT_TRUE(dashboard.nextMeeting);
    EXPECT_EQ(dashboard.nextMeeting->title, "Point Nordel");
    EXPECT_EQ(dashboard.allMeetings.size(), 2u);
    EXPECT_EQ(h.chat.bodies().size(), 1u) << "an automatic brief for the meeting about to start";
    EXPECT_FALSE(dashboard.issue) << "an automatic brief fails silently";
    h.controller->refreshMeetings();
    h.settle();
    h.controller->refreshMeetings();
    h.settle();
    EXPECT_EQ(h.chat.bodies().size(), 2u) << "two attempts, no more";

    h.controller->generateBrief(*dashboard.nextMeeting, false);
    h.settle();
    EXPECT_EQ(dashboard.issue, std::optional<std::string>("La fiche n'a pas pu être lue : réessayez."));

    // While one runs, a second request for the same meeting does nothing.
    h.chat.reply = briefReply;
    h.chat.hold(true);
    h.controller->generateBrief(*dashboard.nextMeeting, false);
    h.controller->generateBrief(*dashboard.nextMeeting, true);
    h.chat.waitForRequests(4);
    h.chat.hold(false);
    h.settle();
    EXPECT_EQ(h.chat.bodies().size(), 4u);
    ASSERT_TRUE(dashboard.brief);
    EXPECT_EQ(dashboard.brief->headline, "Renouvellement du contrat");
}

TEST(ControllerAdvisory, ChangesMadeWhileTheNoteIsWrittenAreKept) {
    Running h;
    const CallRecord call = storedCall(h);
    const std::string reply = "## 1. Situation\nClient satisfait.";
    h.chat.reply = reply;
    h.chat.hold(true);
    h.controller->generateAdvisory(call.id);
    EXPECT_TRUE(h.controller->dashboard().advisoryBusy);
    h.chat.waitForRequests(1);
    h.controller->toggleTask(call.id, 0);  // ticked while the note is drafted
    h.chat.hold(false);
    h.settle();
    EXPECT_FALSE(h.controller->dashboard().advisoryBusy);
    const auto stored = h.controller->callStore().load(call.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->advisoryReport, std::optional<std::string>(AdvisoryReport::normalize(reply)));
    ASSERT_TRUE(stored->summary);
    EXPECT_TRUE(stored->summary->actionItems.at(0).done);

    // A call without transcript is refused before any request.
    CallRecord silent = call;
    silent.id = Uuid::random();
    silent.lines.clear();
    h.controller->callStore().save(silent);
    h.controller->generateAdvisory(silent.id);
    h.settle();
    EXPECT_EQ(h.chat.bodies().size(), 1u);
    EXPECT_EQ(h.controller->dashboard().issue,
              std::optional<std::string>("Cet appel n'a pas de transcription : impossible de rédiger la fiche."));
}

TEST(ControllerQuestions, QuestionsOverCallsHonourTheCapAndSayWhenNothingMatches) {
    {
        Running h;
        storedCall(h);
        h.controller->askCalls("Qu'a dit Dupont sur le devis ?");
        h.settle();
        EXPECT_EQ(h.chat.bodies().size(), 1u);
        h.controller->askCalls("zzz introuvable");
        h.settle();
        EXPECT_EQ(h.chat.bodies().size(), 1u);
        ASSERT_FALSE(h.controller->dashboard().suggestions.empty());
        EXPECT_EQ(h.controller->dashboard().suggestions.front().text,
                  "Aucun appel enregistré ne correspond à cette question.");
    }
    Running h;
    storedCall(h);
    Keychain::set("sk-ant-test", Keychain::anthropicAccount);
    h.advance(1);  // the controller reads the keychain again at its next tick
    h.capReached();
    h.controller->askCalls("Qu'a dit Dupont sur le devis ?");
    h.settle();
    Keychain::set("", Keychain::anthropicAccount);
    EXPECT_TRUE(h.chat.bodies().empty());
    EXPECT_EQ(h.controller->dashboard().issue,
              std::optional<std::string>("Plafond de dépense de votre clé atteint pour cette session."));
}

TEST(ControllerCRM, AFailedPushNeverBlocksTheNextOne) {
    Running h;
    CallRecord call = storedCall(h);
    call.contactEmail = "pas une adresse";
    h.controller->persist(call);
    h.controller->sendToCRM(AppController::CRMKind::hubspot);
    EXPECT_EQ(h.controller->dashboard().crmStatus,
              "✗ Saisissez l'e-mail du contact pour associer le compte rendu dans votre CRM");

    // No webhook address is stored: the push fails, twice, each time for real.
    for (int attempt = 0; attempt < 2; ++attempt) {
        h.controller->sendToCRM(AppController::CRMKind::webhook);
        EXPECT_EQ(h.controller->dashboard().crmStatus, "Envoi en cours…") << attempt;
        h.settle();
        EXPECT_TRUE(h.controller->dashboard().crmStatus.starts_with("✗ ")) << h.controller->dashboard().crmStatus;
    }
    EXPECT_FALSE(h.controller->callStore().load(call.id)->sentToCRM);
}

TEST(ControllerStatus, ReportsReachEveryScreenAndASuggestionClearsTheIssue) {
    Running h;
    h.controller->report("Micro indisponible");
    EXPECT_EQ(h.controller->dashboard().issue, std::optional<std::string>("Micro indisponible"));
    ASSERT_TRUE(h.controller->lastIssue());
    EXPECT_EQ(h.controller->lastIssue()->first, "Micro indisponible");
    EXPECT_EQ(h.overlay->banners.back(), std::make_pair(std::string("Orva : Micro indisponible"), 5.0));

    const int applied = h.overlay->applied;
    h.controller->deliver(SuggestionUpdate{Suggestion{Uuid::random(), SuggestionKind::answer, "Proposez un essai",
                                                      std::chrono::system_clock::now(), "m", true}});
    EXPECT_FALSE(h.controller->dashboard().issue);
    EXPECT_EQ(h.overlay->applied, applied + 1);
    EXPECT_EQ(h.controller->dashboard().suggestions.front().text, "Proposez un essai");
}

TEST(ControllerApplication, ReopenAndOpenedLinksBringTheRightWindowForward) {
    Running h;
    const int dashboards = h.windows.dashboards;
    h.controller->reopen({});
    EXPECT_EQ(h.windows.dashboards, dashboards + 1);
    h.controller->openURLs({"https://example.com/x"});
    EXPECT_EQ(h.windows.preferences.size(), 1u) << "any link brings the settings forward once";
    h.controller->reopen({"orva://connexion"});  // the sign-in scheme without a code
    EXPECT_EQ(h.windows.preferences.size(), 2u);
    EXPECT_EQ(h.windows.dashboards, dashboards + 1);
}

TEST(ControllerApplication, TheEnvironmentFileKeyIsImportedOnlyWhenAskedOrMissing) {
    Running h;
    h.controller->importEnvKeyIfNeeded(false);
    ASSERT_TRUE(h.controller->dashboard().issue);
    EXPECT_NE(h.controller->dashboard().issue->find(".env"), std::string::npos);

    std::ofstream(h.dir / ".env") << "ANTHROPIC_API_KEY=sk-ant-fichier-0123456789abcdef\n";
    Keychain::set("sk-ant-trousseau", Keychain::anthropicAccount);
    h.controller->importEnvKeyIfNeeded(true);
    h.settle();
    EXPECT_EQ(Keychain::get(Keychain::anthropicAccount), std::optional<std::string>("sk-ant-trousseau"))
        << "a silent import never replaces a stored key";
    h.controller->importEnvKeyIfNeeded(false);
    h.settle();  // stored on the keychain's thread
    EXPECT_EQ(Keychain::get(Keychain::anthropicAccount), std::optional<std::string>("sk-ant-fichier-0123456789abcdef"));

    // Silent with no stored key: the file's key is stored and the dashboard says so.
    Keychain::set("", Keychain::anthropicAccount);
    h.advance(1);  // the next tick reads the keychain again
    EXPECT_EQ(h.controller->dashboard().keyStatus, KeyStatus::envAvailable);
    h.controller->importEnvKeyIfNeeded(true);
    h.settle();
    EXPECT_EQ(Keychain::get(Keychain::anthropicAccount), std::optional<std::string>("sk-ant-fichier-0123456789abcdef"));
    EXPECT_EQ(h.controller->dashboard().keyStatus, KeyStatus::saved);
    Keychain::set("", Keychain::anthropicAccount);
}

TEST(ControllerQuestions, TheQuestionBoxRoutesEachQuestionAfresh) {
    Running h;
    const auto lastAnswer = [&] { return h.controller->dashboard().suggestions.front().text; };
    h.controller->askAnything("Prépare mon prochain rendez-vous");
    EXPECT_EQ(lastAnswer(),
              "Aucun rendez-vous à venir dans votre agenda. Connectez-le dans Réglages ou préparez un contact depuis "
              "Aujourd'hui.");
    h.controller->askAnything("Que dois-je relancer ?");
    EXPECT_EQ(lastAnswer(), "Rien à relancer : tous vos engagements sont tenus.");
    h.controller->askAnything("Qu'a dit le client lors de l'appel sur les pingouins ?");
    EXPECT_EQ(lastAnswer(),
              "Je ne retrouve rien dans vos appels pour cette question. Essayez avec le nom d'un client ou un mot "
              "précis du sujet.");
    EXPECT_TRUE(h.chat.bodies().empty()) << "all three answered on the spot";

    BoardItem withContact;
    withContact.task = "Envoyer le devis";
    withContact.contact = "Léa Roux";
    BoardItem alone;
    alone.task = "Rappeler";
    h.controller->dashboard().tasks = {withContact, alone};
    h.controller->askAnything("mes relances");
    EXPECT_EQ(lastAnswer(), "• Envoyer le devis (Léa Roux)\n• Rappeler");

    h.chat.reply = briefReply;
    h.controller->dashboard().tab = HomeTab::calls;
    h.controller->dashboard().nextMeeting =
        UpcomingMeeting{"evt@2", "Point Nordel", std::chrono::system_clock::now() + std::chrono::hours(1), {}, ""};
    h.controller->askAnything("Préparer la prochaine réunion");
    h.settle();
    EXPECT_EQ(h.controller->dashboard().tab, HomeTab::today);
    EXPECT_EQ(h.chat.bodies().size(), 1u);
    ASSERT_TRUE(h.controller->dashboard().brief);
}

TEST(ControllerMail, WebMailGetsTheBodyOnTheClipboardFirstAndHandledMailsLeaveTheList) {
    struct Case {
        MailClient client;
        bool copied;
    };
    for (const Case c : {Case{MailClient::gmail, true}, Case{MailClient::appleMail, false}}) {
        Running h;
        h.controller->store().update([&](SettingsData& s) { s.mailClient = c.client; });
        h.controller->openDraftMail("lea@example.com", "Suite", "Bonjour Léa, voici le devis.");
        ASSERT_EQ(h.desktop->opened.size(), 1u);
        EXPECT_EQ(h.desktop->copied.size(), c.copied ? 1u : 0u);
    }
    Running h;
    const CallRecord gone = [] {
        CallRecord record;
        record.id = Uuid::random();
        return record;
    }();
    h.controller->dashboard().pendingMails = {gone};
    h.controller->markMailHandled(gone.id);  // known neither to the dashboard nor to the store
    EXPECT_TRUE(h.controller->dashboard().pendingMails.empty());
    const CallRecord stored = storedCall(h, "Bonjour");
    h.controller->markMailHandled(stored.id);
    EXPECT_TRUE(h.controller->callStore().load(stored.id)->mailOpenedAt);
}

TEST(ControllerPractice, TheRolePlayUsesTheSelectedEngineTheLiveBackendAndGivesTheMicrophoneToCalls) {
    auto engine = std::make_shared<QuietEngine>();
    engine->heard = "Je vous rappelle demain.";
    std::unique_ptr<Running> h = std::make_unique<Running>(HarnessOptions{
        .engine = [engine](SpeechEngineKind) { return engine; },
        .adjust = [](AppControllerServices& s) {
            s.makePractice = [queue = s.queue] {
                return std::make_unique<ui::PracticeModel>(
                    *queue,
                    std::make_unique<ui::PracticeSpeaker>(*queue,
                                                          std::make_unique<platform::speech::FakeSpeechSynthesizer>()),
                    [](std::function<void()> work) { work(); });
            };
        }});
    h->controller->store().update([](SettingsData& s) {
        s.languages = {"fr", "en"};
        s.ollamaModel = "modele-local";
    });
    ui::PracticeModel& practice = h->controller->practice();

    EXPECT_EQ(practice.transcribe(std::vector<float>(1600, 0.0f)), std::optional<std::string>("Je vous rappelle demain."));
    ASSERT_EQ(engine->languagesAsked.size(), 1u);
    EXPECT_EQ(engine->languagesAsked[0], (std::vector<std::string>{"fr", "en"}));
    EXPECT_EQ(practice.model(), "modele-local");

    h->chat.reply = "\n\n  Bonjour, je suis le prospect.  \n";
    LLMRequest request;
    request.model = "modele-local";
    request.user = "Commence";
    EXPECT_EQ(practice.generate(request), "Bonjour, je suis le prospect.");
    EXPECT_EQ(h->controller->cost().snapshot().calls, 1);

    EXPECT_TRUE(practice.micAvailable());
    h->controller->startListening(false);
    EXPECT_FALSE(practice.micAvailable());
    h->controller->stopListening();
    h->settle();

    // Without a backend the request fails as a missing key; once the
    // controller is gone the services do nothing.
    h->controller->store().update([](SettingsData& s) { s.backend = LLMBackendKind::anthropic; });
    EXPECT_THROW(practice.generate(request), LLMError);
    auto transcriber = h->controller->engineTranscriber();
    auto generator = h->controller->textGenerator();
    h.reset();
    EXPECT_EQ(transcriber(std::vector<float>(1600, 0.0f), {"fr"}), std::nullopt);
    EXPECT_THROW(generator(request), LLMError);
}

TEST(ControllerPractice, NoReadyEngineMeansNothingIsTranscribed) {
    auto engine = std::make_shared<HeldEngine>();
    Harness h({.engine = [engine](SpeechEngineKind) { return engine; }});
    h.controller->applicationDidFinishLaunching();
    engine->waitUntilLoading();
    EXPECT_EQ(h.controller->engineTranscriber()(std::vector<float>(1600, 0.0f), {"fr"}), std::nullopt);
    engine->release(EngineReady{});
    h.settle();
}

namespace {

// A display that takes the clipboard and, unless told otherwise, the paste keys.
class PasteDesktop final : public InsertionDesktop {
public:
    std::optional<std::string> focusedApplication() override { return "gedit"; }
    std::optional<WindowClass> focusedWindowClass() override { return WindowClass{"gedit", "Gedit"}; }
    ClipboardSnapshot snapshotClipboard() override { return {}; }
    bool writeSensitiveText(const std::string& text) override {
        clipboard = text;
        ++changes;
        return true;
    }
    bool writeSelection(const std::string&) override { return true; }
    void restoreClipboard(const ClipboardSnapshot&) override {}
    std::optional<std::string> clipboardText() override { return clipboard; }
    std::uint64_t clipboardChangeCount() override { return changes; }
    bool canPostKeys() override { return keys; }
    bool modifiersHeld() override { return false; }
    bool keyboardGrabbedElsewhere() override { return grabbed; }
    bool postPaste(PasteKeys) override {
        ++pastes;
        return true;
    }
    bool postCopy(bool) override { return false; }
    void sleepFor(std::chrono::milliseconds) override {}
    void runLater(std::chrono::milliseconds, std::function<void()>) override {}

    bool keys = true;
    bool grabbed = false;
    std::optional<std::string> clipboard;
    std::uint64_t changes = 0;
    int pastes = 0;
};

// Where the PDFs and pastes of a test go; made before the controller.
struct CheckFakes {
    std::shared_ptr<platform::printing::FakeSavePanel> panel;
    std::shared_ptr<platform::printing::FakePdfWriter> writer = std::make_shared<platform::printing::FakePdfWriter>();
    std::shared_ptr<PasteDesktop> paste = std::make_shared<PasteDesktop>();
    explicit CheckFakes(std::optional<std::filesystem::path> destination)
        : panel(std::make_shared<platform::printing::FakeSavePanel>(std::move(destination))) {}
    HarnessOptions options() {
        HarnessOptions options;
        options.adjust = [this](AppControllerServices& s) {
            s.savePanel = panel;
            s.pdfWriter = writer;
            s.insertion = paste;
        };
        return options;
    }
};

// A started controller over those fakes; the save panel answers `destination`.
struct CheckedDesk : CheckFakes, Running {
    explicit CheckedDesk(std::optional<std::filesystem::path> destination = std::nullopt)
        : CheckFakes(std::move(destination)), Running(options()) {}
};

std::filesystem::path chosenPdf() { return "fiche.pdf"; }

// Noon UTC: the same day in every time zone a test machine uses.
std::chrono::system_clock::time_point noonOfMarch3() {
    return std::chrono::sys_days{std::chrono::year{2025} / std::chrono::March / 3} + std::chrono::hours(12);
}

}  // namespace

TEST(ControllerAdvisory, ExportProposesTheClientAndDayAsTheFileName) {
    struct Case {
        const char* what;
        std::optional<std::vector<std::string>> contacts;  // none: no summary
        std::string company;
        std::string name;
    };
    const Case cases[] = {
        {"first contact", std::vector<std::string>{"Dupont", "Martin"}, "Acme", "Fiche d'entretien Dupont 2025-03-03"},
        {"company", std::vector<std::string>{}, "Acme", "Fiche d'entretien Acme 2025-03-03"},
        {"nothing known", std::vector<std::string>{}, "", "Fiche d'entretien  2025-03-03"},
        {"no summary", std::nullopt, "", "Fiche d'entretien client 2025-03-03"},
    };
    for (const Case& c : cases) {
        CheckedDesk h(chosenPdf());
        CallRecord record = storedCall(h);
        record.startedAt = noonOfMarch3();
        record.advisoryReport = "## 1. Situation\nClient satisfait du service.";
        if (c.contacts) {
            record.summary->contactNames = *c.contacts;
            record.summary->company = c.company;
        } else {
            record.summary.reset();
        }
        h.controller->callStore().save(record);
        h.controller->dashboardActions().calls.exportAdvisory(record.id);
        EXPECT_EQ(h.panel->suggestions(), std::vector<std::string>{c.name + ".pdf"}) << c.what;
        const auto writes = h.writer->writes();
        ASSERT_EQ(writes.size(), 1u) << c.what;
        EXPECT_EQ(writes[0].destination, chosenPdf());
        EXPECT_NE(writes[0].text.plainText().find("Client satisfait du service."), std::string::npos) << c.what;
    }
}

TEST(ControllerAdvisory, ExportNeedsANoteAndSaysWhenTheFileCannotBeWritten) {
    CheckedDesk h(chosenPdf());
    CallRecord record = storedCall(h);
    // Nothing to export: an unknown call, a call without note.
    h.controller->exportAdvisory(Uuid::random());
    h.controller->exportAdvisory(record.id);
    EXPECT_TRUE(h.panel->suggestions().empty());

    // A call the dashboard lists without a stored copy is exported too.
    record.id = Uuid::random();
    record.advisoryReport = "## 1. Situation\nRien à signaler.";
    h.controller->dashboard().history.push_back(record);
    h.writer->failWith("disque plein");
    h.controller->exportAdvisory(record.id);
    EXPECT_EQ(h.panel->suggestions().size(), 1u);
    EXPECT_TRUE(h.writer->writes().empty());
    ASSERT_TRUE(h.controller->dashboard().issue);
    EXPECT_TRUE(h.controller->dashboard().issue->starts_with("✗")) << *h.controller->dashboard().issue;

    // A cancelled panel writes nothing and says nothing.
    CheckedDesk cancelled;
    CallRecord noted = storedCall(cancelled);
    noted.advisoryReport = "## 1. Situation";
    cancelled.controller->callStore().save(noted);
    cancelled.controller->exportAdvisory(noted.id);
    EXPECT_EQ(cancelled.panel->suggestions().size(), 1u);
    EXPECT_TRUE(cancelled.writer->writes().empty());
    EXPECT_FALSE(cancelled.controller->dashboard().issue);
}

TEST(ControllerDictationChecks, TheDiagnosticReportsTheSetUpAndAdvisesOnTheFirstFault) {
    const std::string accessAdvice =
        "→ Autorisation non reconnue : dans Accessibilité, sélectionnez Orva, cliquez sur « − », puis autorisez-le à "
        "nouveau (et gardez une seule copie de l'app).";
    const std::string holdAdvice =
        "→ La touche à maintenir n'est pas active : quittez puis relancez Orva, ou autorisez « Surveillance de la "
        "saisie ».";
    const std::string grabAdvice =
        "→ Une app (gestionnaire de mots de passe, terminal) bloque la saisie : fermez-la ou sortez du champ mot de "
        "passe.";
    struct Case {
        const char* what;
        bool trusted;
        DictationTrigger trigger;
        bool grabbed;
        std::vector<std::string> advice;
    };
    // No hold monitor in this harness: the hold key is never active.
    const Case cases[] = {
        {"display missing", false, DictationTrigger::rightOption, false, {accessAdvice}},
        {"hold key inactive", true, DictationTrigger::rightOption, false, {holdAdvice}},
        {"shortcut only", true, DictationTrigger::comboOnly, false, {}},
        {"keyboard grabbed", false, DictationTrigger::comboOnly, true, {accessAdvice, grabAdvice}},
    };
    for (const Case& c : cases) {
        CheckedDesk h;
        h.desktop->trusted = c.trusted;
        h.paste->grabbed = c.grabbed;
        h.controller->store().update([&c](SettingsData& s) { s.dictationTrigger = c.trigger; });
        h.desktop->alertAnswer = 2;
        h.controller->dashboardActions().write.diagnose();
        ASSERT_EQ(h.desktop->alerts, std::vector<std::string>{"Diagnostic de la dictée"}) << c.what;
        EXPECT_EQ(h.desktop->alertButtons.at(0),
                  (std::vector<std::string>{"Copier le rapport", "Autoriser la surveillance de la saisie", "Fermer"}));
        std::vector<std::string> lines;
        std::istringstream text(h.desktop->alertTexts.at(0));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 9 + c.advice.size()) << c.what;
        EXPECT_TRUE(lines[0].starts_with("Orva " + AppVersion::string() + " · ")) << lines[0];
        EXPECT_EQ(lines[2], std::string("Accessibilité reconnue : ") + (c.trusted ? "oui" : "NON")) << c.what;
        EXPECT_EQ(lines[5], "Touche choisie : " + label(c.trigger)) << c.what;
        EXPECT_EQ(lines[6], "Touche active : NON · pressions vues : 0") << c.what;
        EXPECT_EQ(lines[8], std::string("Saisie sécurisée active : ") + (c.grabbed ? "oui" : "NON")) << c.what;
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 9, lines.end()), c.advice) << c.what;
        EXPECT_TRUE(h.desktop->copied.empty()) << c.what;
    }

    // The first button copies the report; the settings window asks the same.
    CheckedDesk h;
    h.desktop->alertAnswer = 0;
    h.controller->settingsActions().diagnose();
    ASSERT_EQ(h.desktop->copied.size(), 1u);
    EXPECT_EQ(h.desktop->copied[0], h.desktop->alertTexts.at(0));
}

TEST(ControllerDictationChecks, ThePasteTestWritesItsSentenceThreeSecondsLaterAndSaysWhatHappened) {
    struct Case {
        const char* what;
        bool keys;
        std::string outcome;
    };
    const Case cases[] = {
        {"pasted", true,
         "Collage envoyé. Rien n'est apparu ? Retirez Orva de la liste Accessibilité (−), puis réautorisez-le."},
        {"keys refused", false, "Autorisation non reconnue."},
    };
    const std::string prompt =
        "Cliquez maintenant dans un champ de texte (Notes, Mail…) : la phrase s'écrit dans 3 secondes.";
    for (const Case& c : cases) {
        CheckedDesk h;
        h.paste->keys = c.keys;
        h.controller->dashboardActions().write.testPaste();
        ASSERT_NE(h.overlay, nullptr);
        EXPECT_EQ(h.overlay->banners.back(), std::make_pair(prompt, 3.0)) << c.what;
        h.advance(2.9);
        EXPECT_FALSE(h.paste->clipboard) << c.what;
        h.advance(0.2);
        EXPECT_EQ(h.paste->clipboard, std::optional<std::string>("Orva : le collage automatique fonctionne ✓")) << c.what;
        EXPECT_EQ(h.paste->pastes, c.keys ? 1 : 0) << c.what;
        EXPECT_EQ(h.overlay->banners.back(), std::make_pair(c.outcome, 6.0)) << c.what;
    }

    // Without a display nothing is pasted: the permission is checked again instead.
    CheckedDesk h;
    h.desktop->trusted = false;
    h.controller->settingsActions().testPaste();
    h.advance(4);
    EXPECT_FALSE(h.paste->clipboard);
    EXPECT_FALSE(h.controller->dashboard().accessibilityOK);
    EXPECT_FALSE(h.overlay && h.overlay->hasBanner(prompt));
}

// Writes that fail for real (a folder stands where a file must go): the user
// is told at once, the data stays in memory, and it is written once the
// cause is gone, by the periodic retry or at the latest when the program quits.
TEST(ControllerSaves, ACallThatCannotBeWrittenIsToldKeptAndWrittenOnceTheCauseIsGone) {
    for (const bool atQuit : {false, true}) {
        Running h;
        auto [call, file] = blockedCall(h);
        call.summary->actionItems[0].done = true;
        h.controller->persist(call);

        ASSERT_TRUE(h.dashboard().issue) << atQuit;
        EXPECT_TRUE(h.dashboard().issue->starts_with("Appel non enregistré : ")) << *h.dashboard().issue;
        EXPECT_NE(h.dashboard().issue->find("réessaie tout seul"), std::string::npos) << *h.dashboard().issue;
        EXPECT_TRUE(h.overlay->hasBanner("Orva : " + *h.dashboard().issue));
        ASSERT_TRUE(h.dashboard().lastCall);
        EXPECT_TRUE(h.dashboard().lastCall->summary->actionItems[0].done);

        h.advance(30);  // still in the way: nothing is lost, nothing is claimed
        EXPECT_FALSE(h.controller->callStore().load(call.id));
        EXPECT_TRUE(h.dashboard().issue->starts_with("Appel non enregistré : "));

        std::filesystem::remove_all(file);
        if (atQuit)
            h.controller->applicationWillTerminate();
        else
            for (int period = 0; period < 2; ++period) h.advance(15);  // a round that wrote nothing: the next in two periods
        const auto written = h.controller->callStore().load(call.id);
        ASSERT_TRUE(written) << atQuit;
        EXPECT_TRUE(written->summary->actionItems[0].done);
        // Good news, shown for a while, and the warning it answers is gone.
        EXPECT_FALSE(h.dashboard().issue) << atQuit;
        EXPECT_EQ(h.dashboard().goodNews, std::optional<std::string>(std::string(PendingSaves::recoveredText)));
        EXPECT_TRUE(h.overlay->hasBanner("Orva : " + std::string(PendingSaves::recoveredText)));
    }
}

// The recovery is good news: the save warnings go at once, the news after a
// while, and a warning of something else stays.
TEST(ControllerSaves, TheRecoveryIsShownBrieflyAsGoodNewsAndTakesDownOnlyTheSaveWarnings) {
    for (const bool otherIssue : {false, true}) {
        Running h;
        auto [call, file] = blockedCall(h);
        h.controller->persist(call);
        ASSERT_TRUE(h.dashboard().issue);
        ASSERT_TRUE(h.controller->lastIssue());
        if (otherIssue) h.controller->report("Micro indisponible");

        std::filesystem::remove_all(file);
        h.advance(15);
        ASSERT_TRUE(h.controller->callStore().load(call.id));
        EXPECT_EQ(h.dashboard().issue, otherIssue ? std::optional<std::string>("Micro indisponible") : std::nullopt);
        EXPECT_EQ(h.controller->lastIssue().has_value(), otherIssue);
        EXPECT_EQ(h.dashboard().goodNews, std::optional<std::string>(std::string(PendingSaves::recoveredText)));
        h.advance(10);
        EXPECT_FALSE(h.dashboard().goodNews) << "gone by itself";
        EXPECT_EQ(h.dashboard().issue.has_value(), otherIssue);
    }
}

// Quitting while a save waits: it is tried once more, then the user is asked,
// and chooses to try again, to stay, or to quit without it. The end of the
// program does not try it again once answered.
TEST(ControllerSaves, QuittingWithASaveWaitingAsksWhatToDoWithIt) {
    enum class Answer { stay, retryOnceFreed, quitWithout };
    for (const Answer answer : {Answer::stay, Answer::retryOnceFreed, Answer::quitWithout}) {
        const int label = static_cast<int>(answer);
        Running h;
        auto [call, file] = blockedCall(h);
        h.controller->persist(call);
        ASSERT_EQ(h.controller->saves().size(), 1u);

        int asked = 0;
        h.desktop->answering = [&](const std::string&) {
            ++asked;
            switch (answer) {
                case Answer::stay: return 1;
                case Answer::quitWithout: return 2;
                case Answer::retryOnceFreed:
                    if (asked == 1) return 0;
                    std::filesystem::remove_all(file);
                    return 0;
            }
            return 2;
        };
        h.controller->quit();
        ASSERT_GE(h.desktop->alerts.size(), 1u) << label;
        EXPECT_EQ(h.desktop->alertButtons[0],
                  (std::vector<std::string>{"Réessayer", "Ne pas quitter", "Quitter sans enregistrer"}));
        EXPECT_TRUE(h.desktop->alertTexts[0].starts_with("Appel non enregistré : "))
            << h.desktop->alertTexts[0];
        switch (answer) {
            case Answer::stay:
                EXPECT_EQ(h.desktop->quits, 0);
                EXPECT_EQ(h.controller->saves().size(), 1u) << "still waiting in memory";
                break;
            case Answer::retryOnceFreed:
                EXPECT_EQ(asked, 2);
                EXPECT_EQ(h.desktop->quits, 1);
                EXPECT_TRUE(h.controller->callStore().load(call.id));
                break;
            case Answer::quitWithout:
                EXPECT_EQ(h.desktop->quits, 1);
                EXPECT_FALSE(h.controller->callStore().load(call.id));
                // Answered: the program's end writes nothing more.
                std::filesystem::remove_all(file);
                h.controller->applicationWillTerminate();
                h.controller.reset();
                EXPECT_FALSE(std::filesystem::exists(file)) << "given up, as the user chose";
                break;
        }
    }
}

// "Réessayer" writes one of two waiting calls, then the user stays: the call
// written is in the history shown, not only on disk.
TEST(ControllerSaves, ACallWrittenFromTheQuitQuestionIsShownWhenTheUserStays) {
    Running h;
    auto [first, firstFile] = blockedCall(h);
    h.controller->persist(first);
    auto [second, secondFile] = blockedCall(h);
    h.controller->persist(second);
    ASSERT_EQ(h.controller->saves().size(), 2u);
    const auto shown = [&](const CallRecord& call) {
        const auto& history = h.dashboard().history;
        return std::any_of(history.begin(), history.end(), [&](const CallRecord& c) { return c.id == call.id; });
    };
    ASSERT_FALSE(shown(first));

    int asked = 0;
    h.desktop->answering = [&](const std::string&) {
        if (++asked == 1) {
            std::filesystem::remove_all(firstFile);
            return 0;
        }
        return 1;
    };
    h.controller->quit();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(h.desktop->quits, 0);
    EXPECT_EQ(h.controller->saves().size(), 1u);
    EXPECT_TRUE(h.controller->callStore().load(first.id));
    EXPECT_TRUE(shown(first));
    EXPECT_FALSE(shown(second));
}

// The program's end tries what waits once (a stalled disk is waited for once,
// not at every step of the end), then only logs it.
TEST(ControllerSaves, TheEndOfTheProgramTriesWhatWaitsOnce) {
    Running h;
    auto [call, file] = blockedCall(h);
    h.controller->persist(call);
    h.controller->applicationWillTerminate();
    EXPECT_EQ(h.controller->saves().size(), 1u);
    std::filesystem::remove_all(file);
    h.controller.reset();
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Nothing waiting: quitting asks nothing.
TEST(ControllerSaves, QuittingWithNothingWaitingAsksNothing) {
    Running h;
    h.controller->quit();
    EXPECT_TRUE(h.desktop->alerts.empty());
    EXPECT_EQ(h.desktop->quits, 1);
}

TEST(ControllerSaves, SettingsThatCannotBeWrittenAreToldKeptAndWrittenOnceTheCauseIsGone) {
    Running h;
    const auto file = h.preferences.file();
    std::filesystem::remove(file);
    std::filesystem::create_directories(file / "en travers");
    h.controller->store().update([](SettingsData& s) { s.userName = "Camille Martin"; });

    ASSERT_TRUE(h.dashboard().issue);
    EXPECT_TRUE(h.dashboard().issue->starts_with("Réglages non enregistrés : ")) << *h.dashboard().issue;
    EXPECT_EQ(h.settings().userName, "Camille Martin");
    // Another change while the cause lasts is not told a second time.
    const auto banners = h.overlay->banners.size();
    h.controller->store().update([](SettingsData& s) { s.userRole = "Commerciale"; });
    EXPECT_EQ(h.overlay->banners.size(), banners);

    std::filesystem::remove_all(file);
    h.advance(15);
    platform::Preferences reread(file);
    const SettingsData stored = SettingsStore(reread).data();
    EXPECT_EQ(stored.userName, "Camille Martin");
    EXPECT_EQ(stored.userRole, "Commerciale");
    EXPECT_FALSE(h.dashboard().issue);
    EXPECT_EQ(h.dashboard().goodNews, std::optional<std::string>(std::string(PendingSaves::recoveredText)));
}

// A call never written before: once the retry writes it, the history lists it.
TEST(ControllerSaves, ACallWrittenByTheRetryAppearsInTheHistory) {
    Running h;
    CallRecord call = storedCall(h);
    call.id = Uuid::random();
    const auto file = h.controller->callStore().directory() / (call.id.toString() + ".json");
    std::filesystem::create_directories(file / "en travers");
    h.controller->persist(call);
    const auto listed = [&] {
        const auto& history = h.dashboard().history;
        return std::any_of(history.begin(), history.end(), [&](const CallRecord& r) { return r.id == call.id; });
    };
    ASSERT_FALSE(listed());

    std::filesystem::remove_all(file);
    h.advance(15);
    ASSERT_TRUE(h.controller->callStore().load(call.id));
    EXPECT_TRUE(listed());
}

// Erased while it waited: the retry must not bring the call back.
TEST(ControllerSaves, ACallErasedWhileItWaitsIsNotWrittenBack) {
    Running h;
    auto [call, file] = blockedCall(h);
    h.controller->persist(call);
    h.actions().calls.deleteCall(call.id);
    std::filesystem::remove_all(file);
    h.advance(15);
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace orvanta::controllerActionTests
