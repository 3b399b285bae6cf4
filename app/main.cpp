// Entry point: the program's start-up, one running instance per user, and the
// developer builds' test modes.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/Account/ReminderScheduler.hpp"
#include "app/Controller/AppController.hpp"
#include "app/Dictation/DictationController.hpp"
#include "app/Detection/CallDetector.hpp"
#include "app/Platform/Display/Screens.hpp"
#include "app/Platform/EventLoop/QtMainQueue.hpp"
#include "app/SelfTest/TestModes.hpp"
#include "app/Shell/AutostartLoginItem.hpp"
#include "app/Shell/LaunchMode.hpp"
#include "app/Shell/LinuxDesktop.hpp"
#include "app/Shell/QtOverlay.hpp"
#include "app/Shell/ShellWindows.hpp"
#include "app/Shell/TrayStatusBar.hpp"
#include "app/Audio/LiveCaptureBackend.hpp"
#include "app/Transcription/ParakeetEngine.hpp"
#include "app/Transcription/SileroSpeechGate.hpp"
#include "app/Transcription/SystemSpeechEngine.hpp"
#include "app/Transcription/WhisperEngine.hpp"
#include "app/UI/MathWebView.hpp"
#include "app/UI/Theme.hpp"
#include "core/AccountAPI.hpp"
#include "core/AppPaths.hpp"
#include "core/Brand.hpp"
#include "core/SecurityKit/TestHooks.hpp"
#include "core/Settings/SettingsStore.hpp"
#include "core/Version.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "platform/Concurrency/MainQueue.hpp"
#include "platform/Notifications/DBusNotificationCenter.hpp"
#include "platform/Paths/StandardPaths.hpp"
#include "platform/Preferences/Preferences.hpp"
#include "platform/Workspace/InstanceChannel.hpp"
#include "platform/Workspace/Relaunch.hpp"

namespace {

// A second start tells the running one with this line; addresses of the link
// scheme travel as they are.
constexpr std::string_view reopenMessage = "--reopen";

// One running instance per data folder (two homes of one user run two).
std::filesystem::path instanceSocket() {
    return orvanta::platform::InstanceChannel::defaultPath(orvanta::AppPaths::dataRoot());
}

int runApplication(int argc, char** argv, bool launchedAtLogin) {
    using namespace orvanta;
    // As started: Qt takes its own options out of argv. A relaunch starts
    // the same executable with these.
    const std::vector<std::string> arguments(argv, argv + argc);
    // Started by "Relancer Orva": the instance to take over from.
    const auto predecessor = platform::Relaunch::takePredecessor();
    ui::MathWebView::registerScheme();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QString::fromStdString(std::string(Brand::name)));

    std::shared_ptr<platform::MainQueue> queue = platform::makeQtMainQueue();
    platform::MainQueue::install(queue);
    std::unique_ptr<platform::display::ScreenList> screens = platform::display::makeQtScreenList();
    std::error_code ignored;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ignored);

    platform::MainQueue* queueRef = queue.get();
    TrayStatusBar statusBar;
    ShellWindows windows;
    AppController* controllerRef = nullptr;

    // One instance: a second start hands over its link or asks to be shown.
    std::unique_ptr<platform::InstanceChannel> channel;
    // The replacement this instance started, until it asks to take over.
    std::optional<platform::Relaunch::Pending> relaunching;
    auto handler = [queueRef, &controllerRef, &channel, &relaunching](std::string message) {
        // Served by the event loop, once the controller exists.
        queueRef->post([&controllerRef, &channel, &relaunching, message] {
            if (relaunching && platform::Relaunch::isHandover(message, *relaunching)) {
                // The socket goes first, then the program quits as usual.
                channel.reset();
                LinuxDesktop::endEventLoop();
                return;
            }
            if (!controllerRef) return;
            if (message == reopenMessage)
                controllerRef->reopen({});
            else
                controllerRef->openURLs({message});
        });
    };
    try {
        channel = platform::InstanceChannel::listen(instanceSocket(), handler);
        if (!channel && predecessor) channel = platform::Relaunch::takeOver(*predecessor, instanceSocket(), handler);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
    }
    if (!channel) {
        // Another instance runs: it gets this start's sign-in links, or is
        // asked to come forward.
        bool handed = false;
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            if (argument.rfind(std::string(AccountAPI::scheme) + ":", 0) == 0)
                handed = platform::InstanceChannel::send(instanceSocket(), argument) || handed;
        }
        if (handed || platform::InstanceChannel::send(instanceSocket(), reopenMessage)) return 0;
    }

    // Reminders, digests and mail notices through the desktop's notification
    // service; they are shown while the program runs.
    ReminderScheduler::install(std::make_shared<platform::notifications::DBusNotificationCenter>(),
                               platform::Preferences::standard());
    // Taken down after the controller (declared later, destroyed first).
    struct CenterGuard {
        ~CenterGuard() { ReminderScheduler::install(nullptr, platform::Preferences::standard()); }
    } centerGuard;

    // Where the overlay stands while it shows: the dictation capsule keeps
    // clear of it. Outlives the controller, which owns both.
    OverlayFootprint overlayFootprint;

    AppControllerServices services;
    services.queue = queue.get();
    auto desktop = std::make_shared<LinuxDesktop>();
    services.desktop = desktop;
    services.statusBar = &statusBar;
    services.windows = &windows;
    services.loginItem =
        std::make_shared<AutostartLoginItem>(platform::StandardPaths::configHome() / "autostart", program);
    // The windows' Ctrl+Q quits as the tray's "Quitter" does (asking first
    // when saves still wait); their settings say when launch at login cannot
    // work from here.
    windows.quit = [&controllerRef, desktop] {
        if (controllerRef) controllerRef->quit();
        else desktop->quit();
    };
    windows.loginItem = services.loginItem;
    services.screens = screens.get();
    // Key grabs and the hold key need X11; elsewhere the manager says why
    // there are none and the status line says so.
    services.hotkeys = std::make_shared<ui::HotKeyManager>(*queue);
    services.holdMonitor = std::make_shared<ui::ModifierHoldMonitor>(*queue);
    services.launchedAtLogin = launchedAtLogin;
    const platform::display::ScreenList* screensRef = screens.get();
    services.makeOverlay = [&controllerRef, queueRef, screensRef,
                            &overlayFootprint](std::function<SettingsData()> settings) {
        return std::make_unique<QtOverlay>(std::move(settings), controllerRef->store(), *screensRef, *queueRef,
                                           &overlayFootprint);
    };
    // The model-backed engine of each choice; while its model loads, or when
    // it is missing and cannot be fetched, the system recogniser serves.
    services.primaryEngine = [](SpeechEngineKind kind) -> std::shared_ptr<SpeechEngine> {
        switch (kind) {
        case SpeechEngineKind::whisper: return std::make_shared<WhisperEngine>();
        case SpeechEngineKind::parakeet: return std::make_shared<ParakeetEngine>(nimbrel::AsrModelVersion::v3);
        case SpeechEngineKind::parakeetQuorra: return std::make_shared<ParakeetEngine>(nimbrel::AsrModelVersion::quorra);
        }
        return nullptr;
    };
    services.bridgeMaker = [] { return std::make_shared<SystemSpeechEngine>(); };
    // The voice-activity gate of every call: the Silero detector shipped in
    // share/orvanta/models, loaded once in the background with the speech engine.
    services.gate = std::make_shared<SileroSpeechGate>();
    // The Whisper package's live recording takes the microphone from the sound server.
    tarrowind::AudioCaptureBackend::setShared(std::make_shared<LiveCaptureBackend>());
    services.makeDictation = [queueRef, screensRef, &overlayFootprint] {
        return makeDesktopDictation(*queueRef, *screensRef, &overlayFootprint);
    };
    services.makeDetector = [](std::function<SettingsData()> settings) {
        return std::make_unique<CallDetector>(std::move(settings));
    };

    // X11 cannot keep a window out of a capture: this check shows it.
    services.invisibilityCheck = [](const std::optional<platform::display::Screen>& screen) {
        return tools::runAll(screen ? std::optional<std::string>(screen->name) : std::nullopt);
    };
    services.relaunch = [&relaunching, arguments] { relaunching = platform::Relaunch::spawnReplacement(arguments); };
    AppController controller(std::move(services));
    controllerRef = &controller;
    windows.attach(controller);

    controller.applicationDidFinishLaunching();
    // The dashboard the relaunch was asked from comes back.
    if (predecessor && channel) controller.reopen({});
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&controller] { controller.applicationWillTerminate(); });
    QApplication::exec();
    // The windows watch the controller's state: they go first.
    windows.detach();
    controllerRef = nullptr;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> raw(argv, argv + argc);
    // Asked for help: the options, and nothing started or handed over.
    if (orvanta::asksForHelp(raw)) {
        std::fputs(orvanta::helpText(orvanta::TestHooks::enabled()).c_str(), stdout);
        return 0;
    }
    // A mistyped option is said, not ignored; test modes read their own arguments.
    if (orvanta::chooseLaunchMode(raw) == orvanta::LaunchMode::application) {
        if (const auto error = orvanta::argumentError(raw)) {
            std::fprintf(stderr, "orvanta : %s\n\n%s", error->c_str(),
                         orvanta::helpText(orvanta::TestHooks::enabled()).c_str());
            return 2;
        }
    }
    bool launchedAtLogin = false;
    for (int i = 1; i < argc; ++i) {
        // An address of the "orva" scheme, handed over by the desktop (see
        // Resources/orvanta-url-handler.desktop): it goes to the running program.
        if (std::strcmp(argv[i], "--open-url") == 0 && i + 1 < argc) {
            if (orvanta::platform::InstanceChannel::send(instanceSocket(), argv[i + 1]))
                return 0;
            std::fprintf(stderr, "Orvanta n'est pas ouvert : lancez-le, puis recommencez la connexion.\n");
            return 1;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%.*s\n", static_cast<int>(orvanta::buildVersion().size()), orvanta::buildVersion().data());
            return 0;
        }
        if (argv[i] == orvanta::AutostartLoginItem::launchFlag) launchedAtLogin = true;
    }

    if (!orvanta::TestHooks::enabled()) {
        // An installed program runs no test mode; asked for one, it says so
        // rather than opening as if nothing had been asked.
        const orvanta::LaunchMode asked = orvanta::chooseLaunchMode(raw);
        if (asked != orvanta::LaunchMode::application) {
            const std::string_view flag = orvanta::launchFlag(asked);
            std::fprintf(stderr,
                         "%.*s : les modes de test n'existent que dans une version de développement "
                         "(make run-dev ARGS=\"%.*s\").\n",
                         static_cast<int>(flag.size()), flag.data(), static_cast<int>(flag.size()), flag.data());
            return 2;
        }
    }
    const std::vector<std::string> args = orvanta::keptArguments(raw, orvanta::TestHooks::enabled());
    const orvanta::LaunchMode mode = orvanta::chooseLaunchMode(args);
    if (mode != orvanta::LaunchMode::application) return orvanta::tools::runTestMode(mode, args, argc, argv);
    return runApplication(argc, argv, launchedAtLogin);
}
