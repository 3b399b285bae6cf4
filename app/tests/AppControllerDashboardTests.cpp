#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <functional>
#include <system_error>

#include "app/Controller/AppController.hpp"
#include "app/Platform/Display/Screens.hpp"
#include "app/Shell/ShellWindows.hpp"
#include "app/tests/ControllerTestSupport.hpp"
#include "app/tests/UiTestSupport.hpp"
#include "core/AnswerLibrary.hpp"
#include "core/PostCall/CallStore.hpp"
#include "core/Settings/SettingsStore.hpp"
#include "platform/Concurrency/ManualMainQueue.hpp"
#include "platform/EventStore/FakeEventStore.hpp"
#include "platform/Preferences/Preferences.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace orvanta::appControllerDashboardTests {

namespace {

using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;

using orvanta::controllerTestSupport::RecordingDesktop;
using orvanta::controllerTestSupport::RecordingOverlay;
using orvanta::controllerTestSupport::RecordingWindows;

// The shared harness without a status item, a login item or relaunching
// refused: the dashboard's actions need nothing of the start-up sequence.
struct DashboardHarness : controllerTestSupport::Harness {
    DashboardHarness() : Harness(options()) {}
    static controllerTestSupport::HarnessOptions options() {
        controllerTestSupport::HarnessOptions made;
        made.statusBar = false;
        made.loginItem = false;
        made.relaunch = true;
        return made;
    }
};

TEST(DashboardModelLink, CopiesOnlyWhatChangedAndKeepsWhatTheWindowWrites) {
    TempDir dir;
    platform::Preferences preferences{dir / "preferences.json"};
    DashboardModel model(preferences, [](std::string_view name) -> std::optional<std::string> {
        if (name == "ORVA_UI_TAB") return "mails";
        return std::nullopt;
    });
    DashboardState state;
    state.userName = "Léa";
    state.history = {CallRecord{}};
    DashboardModelLink link(state, model);
    // The first tab named by the environment outlives the first copy.
    EXPECT_EQ(model.tab.get(), HomeTab::mails);
    EXPECT_EQ(state.tab, HomeTab::mails);
    EXPECT_EQ(model.userName.get(), "Léa");
    EXPECT_EQ(model.history.get().size(), 1u);

    int historyAnnounced = 0;
    int namesAnnounced = 0;
    auto c1 = model.history.changed.connect([&](const auto&) { ++historyAnnounced; });
    auto c2 = model.userName.changed.connect([&](const auto&) { ++namesAnnounced; });
    state.userName = "Léa Martin";
    state.changed.emit();
    state.changed.emit();
    EXPECT_EQ(model.userName.get(), "Léa Martin");
    EXPECT_EQ(namesAnnounced, 1);
    EXPECT_EQ(historyAnnounced, 0);

    // What the window writes itself reaches the state, so the next copy keeps it.
    model.tab = HomeTab::calls;
    model.suggestions = std::vector<Suggestion>{};
    model.briefUserContext = std::string("Parler du budget");
    state.suggestions = {Suggestion{}};  // not yet republished by the controller
    model.suggestions = std::vector<Suggestion>{};
    state.changed.emit();
    EXPECT_EQ(state.tab, HomeTab::calls);
    EXPECT_EQ(model.tab.get(), HomeTab::calls);
    EXPECT_TRUE(state.suggestions.empty());
    EXPECT_EQ(state.briefUserContext, "Parler du budget");
    // A field the window only reads is the controller's: a write to it is
    // undone by the next copy.
    model.userName = std::string("autre");
    state.changed.emit();
    EXPECT_EQ(model.userName.get(), "Léa Martin");
}

TranscriptSegment spoken(const Uuid& id, std::string text, bool final) {
    TranscriptSegment segment;
    segment.id = id;
    segment.speaker = Speaker::other;
    segment.text = std::move(text);
    segment.isFinal = final;
    return segment;
}

TEST(DashboardState, MergesLikeTheWindowsModel) {
    DashboardState state;
    const auto id = Uuid::random();
    state.apply(spoken(id, "Bonjour", false));
    state.apply(spoken(id, "Bonjour à tous", true));
    ASSERT_EQ(state.lines.size(), 1u);
    EXPECT_EQ(state.lines[0].text, "Bonjour à tous");
    state.apply(spoken(id, "", true));
    EXPECT_TRUE(state.lines.empty());
    for (int i = 0; i < 70; ++i)
        state.apply(spoken(Uuid::random(), "ligne " + std::to_string(i), true));
    EXPECT_EQ(state.lines.size(), DashboardModel::maxLines);
    EXPECT_EQ(state.lines.back().text, "ligne 69");

    state.testPending = true;
    for (int i = 0; i < 14; ++i) {
        Suggestion s;
        s.id = Uuid::random();
        s.text = std::to_string(i);
        state.apply(SuggestionEvent{SuggestionUpdate{s}});
    }
    EXPECT_FALSE(state.testPending);
    EXPECT_EQ(state.suggestions.size(), DashboardModel::maxSuggestions);
    EXPECT_EQ(state.suggestions.front().text, "13");
    state.testPending = true;
    state.apply(SuggestionEvent{SuggestionRetract{state.suggestions.front().id}});
    EXPECT_TRUE(state.testPending);  // a retract does not answer a pending request
    EXPECT_EQ(state.suggestions.front().text, "12");
}

TEST(AppControllerDashboardActions, CallsAreSelectedDeletedAndGivenAContact) {
    DashboardHarness h;
    const CallRecord older = h.storedCall(std::chrono::hours(48));
    const CallRecord latest = h.storedCall(std::chrono::hours(1));
    h.controller->refreshHistory();
    ASSERT_EQ(h.dashboard().history.size(), 2u);

    h.dashboard().crmStatus = "Envoyé";
    h.actions().calls.selectCall(latest.id);
    ASSERT_TRUE(h.dashboard().lastCall);
    EXPECT_EQ(h.dashboard().lastCall->id, latest.id);
    EXPECT_EQ(h.dashboard().crmStatus, "");

    // Spaces only: the contact becomes empty, and is stored.
    h.actions().calls.setContactEmail("  alice@acme.fr \n");
    EXPECT_EQ(h.controller->callStore().load(latest.id)->contactEmail, "alice@acme.fr");
    h.actions().calls.setContactEmail("   ");
    EXPECT_EQ(h.controller->callStore().load(latest.id)->contactEmail, "");

    // Deleting another call keeps the selected one; deleting it clears it.
    h.actions().calls.deleteCall(older.id);
    EXPECT_TRUE(h.dashboard().lastCall);
    EXPECT_EQ(h.dashboard().history.size(), 1u);
    h.actions().calls.deleteCall(latest.id);
    EXPECT_FALSE(h.dashboard().lastCall);
    EXPECT_TRUE(h.dashboard().history.empty());
    // A missing file selects nothing.
    h.actions().calls.selectCall(latest.id);
    EXPECT_FALSE(h.dashboard().lastCall);
}

TEST(AppControllerDashboardActions, ManualAndKnownMeetingsAreBriefedOnRequest) {
    DashboardHarness h;
    // The local server backend exists without a key; the brief itself fails later.
    h.controller->store().update([](SettingsData& s) { s.backend = LLMBackendKind::ollama; });

    struct Case {
        std::string name, email, title, attendeeName, attendeeEmail;
    };
    const Case cases[] = {
        {"  Alice Martin ", " alice@acme.fr ", "Rendez-vous avec Alice Martin", "Alice Martin", "alice@acme.fr"},
        {"   ", "bob@beta.fr", "Rendez-vous avec bob@beta.fr", "", "bob@beta.fr"},
    };
    for (const auto& c : cases) {
        h.actions().today.prepareManual(c.name, c.email);
        ASSERT_TRUE(h.dashboard().briefMeeting) << c.title;
        const UpcomingMeeting& m = *h.dashboard().briefMeeting;
        EXPECT_EQ(m.id.rfind("manuel-", 0), 0u);
        EXPECT_EQ(m.title, c.title);
        ASSERT_EQ(m.attendees.size(), 1u);
        EXPECT_EQ(m.attendees[0].name, c.attendeeName);
        EXPECT_EQ(m.attendees[0].email, c.attendeeEmail);
    }
    h.dashboard().briefMeeting.reset();
    h.actions().today.prepareManual(" ", "");
    EXPECT_FALSE(h.dashboard().briefMeeting);

    // A meeting only the agenda knows is still found, and the Today tab shows it.
    UpcomingMeeting agendaOnly;
    agendaOnly.id = "agenda-1";
    agendaOnly.title = "Point Delta";
    agendaOnly.start = std::chrono::system_clock::now() + std::chrono::hours(2);
    h.dashboard().agenda = {agendaOnly};
    h.dashboard().tab = HomeTab::mails;
    h.actions().today.prepareMeeting("inconnu");
    EXPECT_FALSE(h.dashboard().briefMeeting);
    EXPECT_EQ(h.dashboard().tab, HomeTab::mails);
    h.actions().today.prepareMeeting("agenda-1");
    ASSERT_TRUE(h.dashboard().briefMeeting);
    EXPECT_EQ(h.dashboard().briefMeeting->title, "Point Delta");
    EXPECT_EQ(h.dashboard().tab, HomeTab::today);

    h.dashboard().brief = MeetingBrief{};
    h.actions().today.dismissBrief();
    EXPECT_FALSE(h.dashboard().brief);
    EXPECT_FALSE(h.dashboard().briefMeeting);
}

TEST(AppControllerDashboardActions, SettingsEditsReachTheStoreAndTheDashboard) {
    DashboardHarness h;
    EXPECT_EQ(h.actions().mails.replyHotkey(), "Ctrl+Alt+R");

    h.dashboard().issue = std::string("Clé refusée");
    h.actions().setup.saveWorkspace(" \n wrkspc_42 \n");
    EXPECT_EQ(h.settings().anthropicWorkspaceID, "wrkspc_42");
    EXPECT_FALSE(h.dashboard().issue);

    h.actions().window.saveProfile("Léa", "Consultante", " Dix ans de conseil ");
    EXPECT_EQ(h.settings().userName, "Léa");
    EXPECT_EQ(h.settings().userRole, "Consultante");
    EXPECT_EQ(h.settings().userBio, " Dix ans de conseil ");  // kept as typed
    EXPECT_EQ(h.dashboard().userBio, " Dix ans de conseil ");

    h.actions().write.updateGlossary("Orva = orvanta\n");
    EXPECT_EQ(h.settings().dictationGlossary, "Orva = orvanta\n");
    EXPECT_EQ(h.dashboard().glossaryText, "Orva = orvanta\n");

    h.actions().write.setDictationMode(DictationMode::raw);
    EXPECT_EQ(h.settings().dictationMode, DictationMode::raw);

    const int applied = h.overlay ? h.overlay->settingsApplied : 0;
    h.actions().today.toggleCallMode(CallMode::coding);
    EXPECT_EQ(h.dashboard().activeModes, h.settings().effectiveCallModes());
    EXPECT_NE(std::find(h.dashboard().activeModes.begin(), h.dashboard().activeModes.end(), CallMode::coding),
              h.dashboard().activeModes.end());
    ASSERT_NE(h.overlay, nullptr);
    EXPECT_EQ(h.overlay->settingsApplied, applied + 1);

    h.actions().setup.openCalendarSettings();
    h.actions().window.openSettings();
    EXPECT_EQ(h.windows.preferences, (std::vector<std::string>{"agenda", ""}));

    const int before = h.dashboard().practiceRequest;
    h.actions().train.openPractice();
    EXPECT_EQ(h.windows.dashboards, 1);
    EXPECT_EQ(h.dashboard().practiceRequest, before + 1);
}

TEST(AppControllerDashboardActions, LibraryTranscriptAndInstantHelp) {
    DashboardHarness h;
    h.actions().mails.addToLibrary("C'est trop cher", "Comparez au coût d'un rendez-vous manqué.");
    ASSERT_EQ(h.dashboard().library.size(), 1u);
    h.actions().mails.addToLibrary("Vide", "   ");  // refused by the store, the list stays as stored
    EXPECT_EQ(h.dashboard().library.size(), 1u);
    h.actions().mails.deleteFromLibrary(h.dashboard().library.front().id);
    EXPECT_TRUE(h.dashboard().library.empty());

    h.dashboard().lines = {TranscriptLine{Uuid::random(), Speaker::me, "Bonjour", true}};
    h.actions().today.clearTranscript();
    EXPECT_TRUE(h.dashboard().lines.empty());

    h.dashboard().issue = std::string("Micro indisponible");
    h.actions().today.triggerInstantHelp(std::string("Reformule"));
    EXPECT_TRUE(h.dashboard().testPending);
    EXPECT_FALSE(h.dashboard().issue);
    h.queue.runPending();  // the request itself runs on a later turn, without an engine here

    h.actions().window.copyText("secret");
    EXPECT_EQ(h.desktop->copied, std::vector<std::string>{"secret"});
}

// "Un souci ?" makes the display and sound checks again at each press and
// tells in the dashboard what is missing, or that nothing is any more.
TEST(AppControllerDashboardActions, TroubleButtonChecksDisplayAndSoundAgainAndSaysWhatIsMissing) {
    DashboardHarness h;
    h.desktop->screenCapture = false;
    h.desktop->problems = {"Affichage : pas de X11.", "Son : rien ne répond."};
    h.actions().setup.resetScreenPermission();
    EXPECT_EQ(h.desktop->accessChecks, 1);
    EXPECT_EQ(h.dashboard().accessHelp, "Affichage : pas de X11.\nSon : rien ne répond.");
    EXPECT_FALSE(h.dashboard().screenOK);

    h.desktop->screenCapture = true;
    h.desktop->problems.clear();
    h.actions().setup.resetScreenPermission();
    EXPECT_EQ(h.desktop->accessChecks, 2);
    EXPECT_EQ(h.dashboard().accessHelp, "Tout est en place : l'affichage X11 et le serveur de son répondent.");
    EXPECT_TRUE(h.dashboard().screenOK) << "the panel's marks are read again too";
}

// Without a sound server the sound row's button checks again and says what
// is missing: a press that changed nothing on screen looked broken.
TEST(AppControllerDashboardActions, SoundButtonSaysWhatIsMissing) {
    DashboardHarness h;
    h.desktop->problems = {"Son : aucun serveur de son ne répond."};
    h.actions().setup.requestMic();
    EXPECT_EQ(h.desktop->accessChecks, 1);
    EXPECT_EQ(h.dashboard().accessHelp, "Son : aucun serveur de son ne répond.");
    h.actions().setup.requestScreen();
    EXPECT_EQ(h.desktop->accessChecks, 2);
}

// "Relancer Orva" starts the replacement and keeps running until it takes
// over; one that cannot be started is said, in French, and nothing quits.
TEST(AppControllerDashboardActions, RelaunchStartsTheReplacementOrSaysWhyNot) {
    DashboardHarness h;
    h.actions().setup.relaunch();
    EXPECT_EQ(h.relaunches, 1);
    EXPECT_FALSE(h.dashboard().issue);
    EXPECT_EQ(h.desktop->quits, 0) << "the replacement asks before this one quits";

    h.relaunchFails = true;
    h.actions().setup.relaunch();
    EXPECT_EQ(h.relaunches, 2);
    EXPECT_EQ(h.dashboard().issue, std::optional<std::string>("Relance impossible : Orva n'a pas pu être redémarré."));
    EXPECT_EQ(h.desktop->quits, 0);
}

TEST(AppControllerDashboardActions, TheRecordIsMadeOnceAndOutlivesTheControllerInertly) {
    auto h = std::make_unique<DashboardHarness>();
    const DashboardActions* first = &h->actions();
    EXPECT_EQ(&h->actions(), first);
    h->desktop->opens = false;
    EXPECT_FALSE(h->actions().mails.openDraftMail("a@b.fr", "Objet", "Corps"));  // the opening failed
    h->desktop->opens = true;
    EXPECT_TRUE(h->actions().mails.openDraftMail("a@b.fr", "Objet", "Corps"));

    DashboardActions kept = h->actions();
    auto desktop = h->desktop;
    h->controller.reset();
    EXPECT_EQ(kept.mails.replyHotkey(), "Ctrl+Alt+R");
    std::optional<DashboardActions::KeySave> outcome;
    kept.setup.saveKey("sk-ant-api03-xxxxxxxxxxxxxxxxxxxx", [&](DashboardActions::KeySave o) { outcome = o; });
    EXPECT_EQ(outcome, DashboardActions::KeySave::invalid);
    EXPECT_FALSE(kept.mails.openDraftMail("a@b.fr", "Objet", "Corps"));
    kept.today.toggleListening();
    kept.today.prepareManual("Alice", "alice@acme.fr");
    kept.calls.deleteCall(Uuid::random());
    // Copying needs only the desktop.
    kept.window.copyText("encore");
    EXPECT_EQ(desktop->copied.back(), "encore");
}

void settleWindow() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST(ShellDashboardWindow, ShowsTheControllersStateAndSendsItsActionsBack) {
    testing::uiApplication();
    ScopedEnv height{"ORVA_UI_HEIGHT", "900"};
    DashboardHarness h;
    ShellWindows shell;
    shell.attach(*h.controller);
    shell.showDashboard();
    settleWindow();
    QWidget* window = shell.dashboardWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(shell.dashboardVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Orva"));
    // 720 wide, unless the toolbar needs more to show every tab whole.
    EXPECT_EQ(window->size(), QSize(std::max(720, window->minimumWidth()), 900));

    // The controller's publication reaches the window.
    h.dashboard().tab = HomeTab::mails;
    h.dashboard().changed.emit();
    settleWindow();
    auto* mails = window->findChild<QAbstractButton*>("tab-mails");
    ASSERT_NE(mails, nullptr);
    EXPECT_TRUE(mails->isChecked());

    // The window's own writes and its actions reach the controller.
    window->findChild<QAbstractButton*>("tab-calls")->click();
    EXPECT_EQ(h.dashboard().tab, HomeTab::calls);
    window->findChild<QAbstractButton*>("settingsButton")->click();
    EXPECT_EQ(h.windows.preferences, std::vector<std::string>{""});

    // Closing hides; showing again brings back the same window.
    window->close();
    EXPECT_FALSE(shell.dashboardVisible());
    shell.showDashboard();
    EXPECT_EQ(shell.dashboardWindow(), window);
    EXPECT_TRUE(shell.dashboardVisible());
    shell.detach();
}

// "Ouvrir Orva…", a second start and the settings entry bring back a window
// the user minimised, in the state it had before (maximised stays maximised).
TEST(ShellDashboardWindow, AMinimisedWindowIsRestoredWhenAskedForAgain) {
    testing::uiApplication();
    DashboardHarness h;
    ShellWindows shell;
    shell.attach(*h.controller);
    struct Case {
        const char* name;
        std::function<void()> show;
        std::function<QWidget*()> window;
    };
    const std::vector<Case> cases{
        {"dashboard", [&] { shell.showDashboard(); }, [&] { return shell.dashboardWindow(); }},
        {"settings", [&] { shell.showPreferences(std::nullopt); }, [&] { return shell.preferencesWindow(); }},
        {"about", [&] { shell.showAbout(); }, [&] { return shell.aboutWindow(); }},
    };
    for (const Case& c : cases) {
        for (const Qt::WindowStates before : {Qt::WindowStates(Qt::WindowNoState), Qt::WindowStates(Qt::WindowMaximized)}) {
            c.show();
            QWidget* window = c.window();
            ASSERT_NE(window, nullptr) << c.name;
            window->setWindowState(before);
            settleWindow();
            window->showMinimized();
            settleWindow();
            ASSERT_TRUE(window->isMinimized()) << c.name;
            c.show();
            settleWindow();
            EXPECT_EQ(c.window(), window) << c.name << ": the same window comes back";
            EXPECT_FALSE(window->isMinimized()) << c.name;
            EXPECT_TRUE(window->isVisible()) << c.name;
            EXPECT_EQ(window->isMaximized(), before == Qt::WindowMaximized) << c.name;
        }
    }
    shell.detach();
}

TEST(ShellDashboardWindow, AHeightThatIsNoNumberKeepsTheSquareWindow) {
    testing::uiApplication();
    for (const char* value : {"grand", "", "900px", "-5"}) {
        ScopedEnv height{"ORVA_UI_HEIGHT", value};
        DashboardHarness h;
        ShellWindows shell;
        shell.attach(*h.controller);
        shell.showDashboard();
        QWidget* window = shell.dashboardWindow();
        EXPECT_EQ(window->size(), QSize(std::max(720, window->minimumWidth()), 720)) << value;
        shell.detach();
    }
}

TEST(ShellDashboardWindow, TheNextRunReopensTheWindowWhereTheUserLeftIt) {
    testing::uiApplication();
    DashboardHarness h;
    QSize left;
    {
        ShellWindows shell;
        shell.attach(*h.controller);
        shell.showDashboard();
        // Wider than the least the toolbar allows, whatever the fonts.
        left = QSize(shell.dashboardWindow()->minimumWidth() + 60, 640);
        shell.dashboardWindow()->resize(left);
        settleWindow();
        shell.dashboardWindow()->close();
        shell.detach();
    }
    ShellWindows again;
    again.attach(*h.controller);
    again.showDashboard();
    EXPECT_EQ(again.dashboardWindow()->size(), left);
    again.detach();
}

// Makes the folder a tiny file system of its own and fills it, when this
// process may mount (as root, or CI): true when it is full.
bool fillOnItsOwnDisk(const std::filesystem::path& folder) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (::mount("orvanta-test", folder.c_str(), "tmpfs", 0, "size=64k,mode=700") != 0) return false;
    const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

// The window's place cannot be written as it closes or goes (a full disk,
// else a folder where the file must go): the next run loses the place, this
// one goes on. An escaping write error here used to end the program.
TEST(ShellDashboardWindow, APlaceThatCannotBeWrittenCostsThePlaceNotTheProgram) {
    testing::uiApplication();
    DashboardHarness h;
    platform::Preferences& preferences = platform::Preferences::standard();
    const std::filesystem::path file = preferences.file();
    std::filesystem::create_directories(file.parent_path());
    const bool full = fillOnItsOwnDisk(file.parent_path());
    if (!full) std::filesystem::create_directories(file / "en travers");
    const auto before = preferences.string("OrvantaDashboard");
    {
        ShellWindows shell;
        shell.attach(*h.controller);
        shell.showDashboard();
        settleWindow();
        shell.dashboardWindow()->resize(shell.dashboardWindow()->minimumWidth() + 40, 600);
        settleWindow();
        shell.dashboardWindow()->close();  // saved as it hides
        settleWindow();
        EXPECT_FALSE(shell.dashboardVisible());
        shell.detach();  // saved as it goes
    }
    EXPECT_EQ(preferences.string("OrvantaDashboard"), before) << "nothing claimed as written";
    if (full) ::umount2(file.parent_path().c_str(), MNT_DETACH);
}

}  // namespace

}  // namespace orvanta::appControllerDashboardTests
