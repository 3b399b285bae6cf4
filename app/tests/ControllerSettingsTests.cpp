#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "app/Shell/LinuxDesktop.hpp"
#include "app/Shell/ShellWindows.hpp"
#include "app/tests/ControllerTestSupport.hpp"
#include "app/tests/UiTestSupport.hpp"
#include "core/AppVersion.hpp"
#include "core/CompanionServer.hpp"
#include "core/DebugLog.hpp"
#include "platform/Files/Files.hpp"
#include "platform/ML/ModelThreads.hpp"
#include "core/Keychain.hpp"

namespace orvanta::controllerSettingsTests {

using namespace orvanta::controllerTestSupport;

namespace {

struct Launched : Harness {
    explicit Launched(HarnessOptions options = {}) : Harness(std::move(options)) {
        controller->applicationDidFinishLaunching();
        settle();
    }
    void change(const std::function<void(SettingsData&)>& edit) {
        controller->store().update(edit);
        advance(0.3);
    }
    const MenuItem* item(const std::vector<MenuItem>& menu, std::string_view prefix) {
        for (const auto& entry : menu)
            if (entry.title.starts_with(prefix)) return &entry;
        return nullptr;
    }
};

unsigned modeOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

}  // namespace

TEST(ControllerStatusMenu, EntriesFollowTheStateAndDoWhatTheySay) {
    auto engine = std::make_shared<QuietEngine>();
    Launched h({.engine = [engine](SpeechEngineKind) { return engine; }});
    auto menu = h.statusBar.menu();
    const MenuItem* toggle = h.item(menu, "Démarrer l'écoute");
    ASSERT_NE(toggle, nullptr);
    toggle->action();
    EXPECT_TRUE(h.controller->listening());
    menu = h.statusBar.menu();
    ASSERT_NE(h.item(menu, "Arrêter l'écoute"), nullptr);
    h.item(menu, "Arrêter l'écoute")->action();
    h.settle();

    // The display modes: the current one checked, a choice stored.
    const MenuItem* modes = h.item(menu, "Mode d'affichage : ");
    ASSERT_NE(modes, nullptr);
    ASSERT_EQ(modes->submenu.size(), allCases<DisplayMode>().size());
    for (const auto& entry : modes->submenu)
        EXPECT_EQ(entry.checked, entry.title == toRaw(h.controller->store().data().displayMode)) << entry.title;
    modes->submenu.front().action();
    EXPECT_EQ(h.controller->store().data().displayMode, allCases<DisplayMode>().front());

    // A recent problem is shown; the companion entry opens its page.
    h.controller->report("Micro débranché");
    menu = h.statusBar.menu();
    EXPECT_NE(h.item(menu, "⚠︎ Micro débranché"), nullptr);
    h.item(menu, "Appareil compagnon")->action();
    EXPECT_TRUE(h.controller->store().data().companionEnabled);
    EXPECT_EQ(h.windows.preferences.back(), "display");
    EXPECT_EQ(menu.back().shortcut, "q");
}

TEST(ControllerSettingsChanges, AreAppliedOnceTheyPauseAndOnlyWhenTheyDiffer) {
    Launched h;
    ASSERT_EQ(h.login->registrations, 1) << "the stored default launches at login";
    // Off and back on within the pause: nothing to do.
    h.controller->store().update([](SettingsData& s) { s.launchAtLogin = false; });
    h.advance(0.1);
    h.controller->store().update([](SettingsData& s) { s.launchAtLogin = true; });
    h.advance(0.1);
    EXPECT_EQ(h.login->removals, 0);
    h.advance(0.3);
    EXPECT_EQ(h.login->removals, 0);
    h.change([](SettingsData& s) { s.launchAtLogin = false; });
    EXPECT_EQ(h.login->removals, 1);
}

TEST(ControllerSettingsChanges, TheModelThreadCountReachesTheModelLayer) {
    Launched h;
    EXPECT_EQ(platform::ml::modelThreadCount(), 0);
    h.change([](SettingsData& s) { s.modelThreads = 3; });
    EXPECT_EQ(platform::ml::modelThreadCount(), 3);
    h.change([](SettingsData& s) { s.modelThreads = -2; });
    EXPECT_EQ(platform::ml::modelThreadCount(), 0) << "a count below zero reads as automatic";
}

TEST(ControllerSettingsChanges, ChoosingAnotherEngineLoadsItAndLateStatesOfTheOldOneAreDropped) {
    std::map<SpeechEngineKind, std::shared_ptr<QuietEngine>> quiet;
    auto held = std::make_shared<HeldEngine>();
    for (SpeechEngineKind kind : {SpeechEngineKind::parakeet, SpeechEngineKind::parakeetQuorra})
        quiet[kind] = std::make_shared<QuietEngine>();
    Harness h({.engine = [&](SpeechEngineKind kind) -> std::shared_ptr<SpeechEngine> {
        if (kind == SpeechEngineKind::whisper) return held;
        return quiet.at(kind);
    }});
    h.controller->store().update([](SettingsData& s) { s.speechEngine = SpeechEngineKind::whisper; });
    h.controller->applicationDidFinishLaunching();
    held->waitUntilLoading();
    h.controller->store().update([](SettingsData& s) { s.speechEngine = SpeechEngineKind::parakeet; });
    h.clock.advance(std::chrono::milliseconds(300));
    h.queue.runPending();
    h.queue.runUntil([&] { return std::holds_alternative<EngineReady>(h.controller->whisperState()); },
                     std::chrono::seconds(5));
    EXPECT_EQ(quiet[SpeechEngineKind::parakeet]->loads.load(), 1);
    ASSERT_TRUE(std::holds_alternative<EngineReady>(h.controller->whisperState()));

    // The deselected engine fails late: its state never shows.
    held->release(EngineFailed{"trop tard"});
    h.settle();
    EXPECT_TRUE(std::holds_alternative<EngineReady>(h.controller->whisperState()));
    EXPECT_EQ(quiet[SpeechEngineKind::parakeetQuorra]->loads.load(), 0);
}

TEST(ControllerSettingsChanges, ThePhonePageListensOnlyWhenSwitchedOn) {
    Launched h;
    // A shared screen with the phone display chosen does not open it by itself.
    h.change([](SettingsData& s) { s.displayMode = DisplayMode::companion; });
    h.controller->shareStateChanged(true);
    EXPECT_FALSE(h.controller->companion().isRunning());
    h.change([](SettingsData& s) {
        s.companionEnabled = true;
        s.companionPort = 0;
    });
    EXPECT_TRUE(h.controller->companion().isRunning());
    h.change([](SettingsData& s) { s.companionEnabled = false; });
    EXPECT_FALSE(h.controller->companion().isRunning());
}

TEST(ControllerSettingsActions, TheSystemPromptFileIsPrivateAndTheFolderChoiceIsStored) {
    Launched h;
    orvanta::testing::ScopedEnv dataHome{"XDG_DATA_HOME", (h.dir / "share").string()};
    h.controller->editSystemPrompt();
    const auto file = h.dir / "share" / "Orvanta" / "system_prompt.md";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(h.desktop->opened.back(), file.string());
    EXPECT_GT(std::filesystem::file_size(file), 0u) << "starts from the built-in prompt";

    h.controller->chooseContextFolder();  // cancelled
    EXPECT_EQ(h.controller->store().data().contextFolder, "");
    h.desktop->folder = h.dir / "docs";
    h.controller->chooseContextFolder();
    EXPECT_EQ(h.controller->store().data().contextFolder, (h.dir / "docs").string());
    EXPECT_EQ(h.controller->dashboard().contextFolder, (h.dir / "docs").string());
}

TEST(ControllerPermissions, WithoutAnXDisplayShortcutsAreExplainedAndComeBackWithIt) {
    Launched h({.hotkeys = true});
    h.desktop->trusted = false;
    h.grabber->grabs.clear();
    h.controller->askAccessibility();
    EXPECT_FALSE(h.controller->dashboard().accessibilityOK);
    ASSERT_TRUE(h.controller->dashboard().issue);
    EXPECT_NE(h.controller->dashboard().issue->find("X11"), std::string::npos);
    h.desktop->trusted = true;
    h.controller->askAccessibility();
    EXPECT_TRUE(h.controller->dashboard().accessibilityOK);
    EXPECT_FALSE(h.grabber->grabs.empty()) << "the shortcuts are taken again";
}

TEST(ControllerWindows, SettingsWindowOpensOnItsTabAndClosingOnlyHidesIt) {
    orvanta::testing::uiApplication();
    Launched h;
    ShellWindows windows;
    int hidden = 0;
    windows.hidden = [&] { ++hidden; };
    windows.attach(*h.controller);
    windows.showPreferences(std::nullopt);
    QWidget* first = windows.preferencesWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(windows.preferencesVisible());
    windows.showPreferences(std::nullopt);
    EXPECT_EQ(windows.preferencesWindow(), first) << "the open window is brought forward";
    windows.showPreferences(std::string("display"));
    EXPECT_NE(windows.preferencesWindow(), nullptr);
    EXPECT_TRUE(windows.preferencesVisible());

    QCloseEvent close;
    QCoreApplication::sendEvent(windows.preferencesWindow(), &close);
    EXPECT_FALSE(windows.preferencesVisible());
    EXPECT_EQ(hidden, 1);
    ASSERT_NE(windows.preferencesWindow(), nullptr) << "hidden, not destroyed";

    windows.showDashboard();
    EXPECT_TRUE(windows.dashboardVisible());
    QCloseEvent closeDashboard;
    QCoreApplication::sendEvent(windows.dashboardWindow(), &closeDashboard);
    EXPECT_FALSE(windows.dashboardVisible());
    EXPECT_EQ(hidden, 2);
    windows.detach();
}

// Its own suite: it runs the application's event loop to its end.
TEST(ProgramQuit, OneQuitEndsTheProgramWhileItsWindowsAreOpen) {
    orvanta::testing::uiApplication();
    Launched h;
    ShellWindows windows;
    windows.attach(*h.controller);
    windows.showDashboard();
    windows.showPreferences(std::nullopt);
    ASSERT_TRUE(windows.dashboardVisible());
    ASSERT_TRUE(windows.preferencesVisible());

    // The program's own quit, as the tray menu's entry calls it; a quit that
    // the windows refused would leave the loop running until a second one.
    LinuxDesktop desktop;
    int quits = 0;
    QObject timers;
    QTimer::singleShot(0, &timers, [&] {
        ++quits;
        desktop.quit();
    });
    QTimer::singleShot(3000, &timers, [&] {
        ++quits;
        desktop.quit();
    });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(quits, 1) << "the first quit must end the program";
    windows.detach();
}

TEST(ControllerStartUp, AnOlderPhoneTokenMovesToTheKeychain) {
    Harness h;  // first: it chooses the private keychain
    Keychain::set("", Keychain::companionTokenAccount);
    h.preferences.setString(AppController::legacyCompanionTokenKey, "ancien-jeton-0123456789");
    h.controller.reset();
    h.controller = std::make_unique<AppController>([&] {
        AppControllerServices s;
        s.queue = &h.queue;
        s.preferences = &h.preferences;
        s.dataRoot = h.dir / "data";
        s.desktop = h.desktop;
        s.screens = &h.screens;
        s.makeOverlay = [](std::function<SettingsData()>) { return std::make_unique<RecordingOverlay>(); };
        s.eventStore = h.events;
        s.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        return s;
    }());
    EXPECT_EQ(h.controller->companion().token(), "ancien-jeton-0123456789");
    h.controller->applicationDidFinishLaunching();
    h.settle();
    EXPECT_EQ(Keychain::get(Keychain::companionTokenAccount), std::optional<std::string>("ancien-jeton-0123456789"));
    EXPECT_FALSE(h.preferences.string(AppController::legacyCompanionTokenKey));
    Keychain::set("", Keychain::companionTokenAccount);
}

TEST(ControllerUpdates, TheSiteIsAskedEveryFiveMinutesAndARefusedRequestBlocksListening) {
    auto engine = std::make_shared<QuietEngine>();
    Launched h({.engine = [engine](SpeechEngineKind) { return engine; }});
    const int checks = h.versionChecks.load();
    h.advance(299);
    EXPECT_EQ(h.versionChecks.load(), checks);
    h.advance(2);
    EXPECT_EQ(h.versionChecks.load(), checks + 1);

    // A backend answer that the version is too old.
    const int shown = h.windows.dashboards;
    AppVersion::mandatoryUpdateRequired().emit();
    h.settle();
    EXPECT_EQ(h.windows.dashboards, shown + 1);
    h.controller->startListening(false);
    EXPECT_FALSE(h.controller->listening());
}

// The process's debug log from byte `from` on. Read through the log's own open
// file: the log keeps the file it opened first in the process, whose folder an
// earlier test may have removed since.
std::string debugLogFrom(std::uintmax_t from) {
    DebugLog::shared().waitUntilIdle();
    const std::string file = DebugLog::shared().fileURL().string();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
        if (unreadable || !target.starts_with(file)) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(from));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    return {};
}

TEST(ControllerWatchdog, AFrozenMainThreadLeavesOneLineForTheWholeFreezeAndNothingAtFirst) {
    Harness h;
    h.controller->store().update([](SettingsData& s) { s.debugLog = true; });
    const std::uintmax_t start = debugLogFrom(0).size();
    const auto lines = [start] {
        const std::string text = debugLogFrom(start);
        std::vector<std::string> found;
        for (std::size_t at = text.find("interface figée"); at != std::string::npos;
             at = text.find("interface figée", at + 1))
            found.push_back(text.substr(at, text.find('\n', at) - at));
        return found;
    };
    const auto launched = std::chrono::steady_clock::now();
    h.controller->applicationDidFinishLaunching();
    // The main thread is kept busy: probes queue up behind it. The watchdog
    // started during the launch; its first probe comes two seconds later and
    // counts as late from 0.4 s on.
    std::this_thread::sleep_until(launched + std::chrono::milliseconds(1900));
    h.queue.runPending();
    if (std::chrono::steady_clock::now() - launched <= std::chrono::milliseconds(2400)) {
        EXPECT_TRUE(lines().empty()) << "no probe in the first two seconds";
    }
    // Two seconds after the launch returned, probes come every 500 ms: four
    // seconds of freeze leave several of them late, and one line that tells
    // the freeze from its first probe on (about 3.9 s).
    std::this_thread::sleep_for(std::chrono::seconds(4));
    h.queue.runPending();
    const auto reported = lines();
    ASSERT_EQ(reported.size(), 1u);
    const std::string prefix = "interface figée pendant ";
    ASSERT_TRUE(reported[0].starts_with(prefix)) << reported[0];
    EXPECT_GE(std::stod(reported[0].substr(prefix.size())), 3.0) << reported[0];
    EXPECT_TRUE(reported[0].ends_with(" s")) << reported[0];
}

}  // namespace orvanta::controllerSettingsTests
