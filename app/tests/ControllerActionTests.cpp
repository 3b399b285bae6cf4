#include <gtest/gtest.h>

#include <fstream>

#include "app/Account/ReminderScheduler.hpp"
#include "app/Platform/Speech/SpeechSynthesizer.hpp"
#include "app/UI/PracticeSpeaker.hpp"
#include "app/tests/ControllerTestSupport.hpp"
#include "core/CostTracker.hpp"
#include "core/Keychain.hpp"
#include "core/PostCall/Advisory.hpp"
#include "core/PostCall/CallStore.hpp"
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

platform::events::Event meetingEvent(std::string id, std::string title, std::chrono::system_clock::time_point start) {
    platform::events::Event event;
    event.identifier = std::move(id);
    event.title = std::move(title);
    event.start = start;
    event.end = start + std::chrono::minutes(30);
    event.attendees.push_back({std::string("Léa Roux"), "mailto:lea@example.com", false});
    return event;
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
    EXPECT_EQ(Keychain::get(Keychain::anthropicAccount), std::optional<std::string>("sk-ant-trousseau"))
        << "a silent import never replaces a stored key";
    h.controller->importEnvKeyIfNeeded(false);
    EXPECT_EQ(Keychain::get(Keychain::anthropicAccount), std::optional<std::string>("sk-ant-fichier-0123456789abcdef"));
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

}  // namespace orvanta::controllerActionTests
