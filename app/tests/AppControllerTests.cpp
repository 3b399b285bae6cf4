#include "app/Controller/AppController.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>

#include "app/Dictation/DictationController.hpp"
#include "app/Platform/Display/Screens.hpp"
#include "core/AppConfig.hpp"
#include "core/AppVersion.hpp"
#include "core/CompanionServer.hpp"
#include "core/LLM/MockBackend.hpp"
#include "core/LLM/OllamaBackend.hpp"
#include "core/LLM/PseudonymizingBackend.hpp"
#include "core/PostCall/CallStore.hpp"
#include "core/Settings/SettingsStore.hpp"
#include "platform/Concurrency/ManualMainQueue.hpp"
#include "platform/EventStore/FakeEventStore.hpp"
#include "platform/Preferences/Preferences.hpp"
#include "platform/tests/support/LocalHttpServer.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace orvanta::appControllerTests {

namespace {

using orvanta::testing::LocalHttpServer;
using orvanta::testing::ScopedEnv;
using orvanta::testing::TempDir;

class RecordingDesktop final : public Desktop {
public:
    bool accessibilityTrusted() override { return true; }
    bool microphoneAuthorized() override { return true; }
    bool screenCaptureAllowed() override { return true; }
    bool openURL(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    bool openFile(const std::filesystem::path& file) override {
        opened.push_back(file.string());
        return true;
    }
    void copySensitive(const std::string& text) override { copied.push_back(text); }
    void copyPlain(const std::string& text) override { copied.push_back(text); }
    std::optional<std::filesystem::path> chooseFolder(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    int alert(const std::string& message, const std::string&, AlertStyle, const std::vector<std::string>&) override {
        alerts.push_back(message);
        return 0;
    }
    void activate() override {}
    void quit() override { ++quits; }
    double uptimeSeconds() override { return uptime; }
    std::string systemVersion() override { return "Linux test"; }
    void setAppearance(std::optional<bool>) override {}

    double uptime = 3600;
    std::vector<std::string> opened;
    std::vector<std::string> copied;
    std::vector<std::string> alerts;
    int quits = 0;
};

class RecordingOverlay final : public Overlay {
public:
    void apply(const SuggestionEvent&) override { ++applied; }
    void showBanner(const std::string& text, double) override { banners.push_back(text); }
    void clear() override {}
    void applySettings() override {}
    void relayout() override {}
    void refreshVisibility() override {}
    void excludeFromCapture() override {}
    void setTargetScreen(std::optional<platform::display::Screen>) override {}
    bool userVisible() const override { return visible; }
    void toggleVisibility() override { visible = !visible; }
    std::vector<Suggestion> lastDismissedItems() const override { return {}; }
    void recallLastNotification(double) override {}
    void moveToNextCorner() override {}
    void setTestMarker(bool) override {}

    int applied = 0;
    bool visible = true;
    std::vector<std::string> banners;
};

class RecordingWindows final : public WindowHost {
public:
    void showDashboard() override { ++dashboards; }
    void showPreferences(const std::optional<std::string>& tab) override { preferences.push_back(tab.value_or("")); }
    bool dashboardVisible() const override { return dashboards > 0; }
    bool preferencesVisible() const override { return !preferences.empty(); }
    int dashboards = 0;
    std::vector<std::string> preferences;
};

class RecordingLoginItem final : public LoginItem {
public:
    Status status() override { return state; }
    void registerItem() override {
        ++registrations;
        if (failing) throw std::runtime_error("refusé");
        state = Status::enabled;
    }
    void unregisterItem() override {
        ++removals;
        if (failing) throw std::runtime_error("refusé");
        state = Status::notRegistered;
    }
    Status state = Status::notRegistered;
    int registrations = 0;
    int removals = 0;
    bool failing = false;
};

class RecordingStatusItem final : public StatusItem {
public:
    void setIcon(bool listening, bool loading) override { icons.emplace_back(listening, loading); }
    void setTitle(const std::string&) override {}
    std::vector<std::pair<bool, bool>> icons;
};

class RecordingStatusBar final : public StatusBar {
public:
    std::unique_ptr<StatusItem> makeItem(std::function<std::vector<MenuItem>()> entries) override {
        menu = std::move(entries);
        ++made;
        return std::make_unique<RecordingStatusItem>();
    }
    std::function<std::vector<MenuItem>()> menu;
    int made = 0;
};

std::shared_ptr<platform::ManualMainQueue> installedQueue() {
    auto queue = std::make_shared<platform::ManualMainQueue>();
    platform::MainQueue::install(queue);
    return queue;
}

// A controller over fakes of every desktop service, a private data folder,
// keychain and site (a local server that answers the version check).
struct Harness {
    TempDir dir;
    // Fixed on first use in the process: each test case runs in its own.
    ScopedEnv keychain{"ORVA_KEYCHAIN_SERVICE", "orvanta-controller-tests"};
    ScopedEnv home{"HOME", (dir / "home").string()};
    ScopedEnv state{"XDG_STATE_HOME", (dir / "state").string()};
    ScopedEnv data{"ORVA_DATA_DIR", (dir / "data").string()};
    ScopedEnv noKey{"ANTHROPIC_API_KEY", std::nullopt};
    ScopedEnv noMock{"ORVANTA_MOCK_LLM", std::nullopt};
    std::string versionDocument = "{}";
    LocalHttpServer site{[this](httplib::Server& s) {
        s.Get("/api/v1/version", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(versionDocument, "application/json");
            ++versionChecks;
        });
    }};
    std::atomic<int> versionChecks{0};
    ScopedEnv siteURL{"ORVA_SITE_URL", site.origin()};
    std::shared_ptr<platform::ManualMainQueue> queuePtr = installedQueue();
    platform::ManualMainQueue& queue = *queuePtr;
    platform::Preferences preferences{dir / "preferences.json"};
    platform::display::FakeScreenList screens;
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
    RecordingOverlay* overlay = nullptr;
    RecordingWindows windows;
    RecordingStatusBar statusBar;
    std::shared_ptr<RecordingLoginItem> login = std::make_shared<RecordingLoginItem>();
    std::unique_ptr<AppController> controller;

    explicit Harness(bool launchedAtLogin = false, const std::function<void(AppControllerServices&)>& extra = {}) {
        screens.list.push_back({});
        AppControllerServices s;
        s.queue = &queue;
        s.preferences = &preferences;
        s.dataRoot = dir / "data";
        s.documents = dir / "Documents";
        s.desktop = desktop;
        s.statusBar = &statusBar;
        s.windows = &windows;
        s.loginItem = login;
        s.screens = &screens;
        s.makeOverlay = [this](std::function<SettingsData()>) {
            auto made = std::make_unique<RecordingOverlay>();
            overlay = made.get();
            return made;
        };
        s.eventStore = std::make_shared<platform::events::FakeEventStore>();
        s.launchedAtLogin = launchedAtLogin;
        s.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        s.workingDirectory = dir.path();
        std::filesystem::create_directories(dir / "data");
        if (extra) extra(s);
        controller = std::make_unique<AppController>(std::move(s));
    }

    void settle() {
        controller->waitForBackgroundWork();
        queue.runPending();
        controller->waitForBackgroundWork();
        queue.runPending();
    }
};

std::vector<CallLine> linesOf(int count) {
    std::vector<CallLine> lines;
    for (int i = 0; i < count; ++i)
        lines.push_back({i % 2 ? Speaker::other : Speaker::me, "Phrase numéro " + std::to_string(i), 5.0 * i});
    return lines;
}

}  // namespace

TEST(AppController, StartUpMakesTheStatusItemAndShowsTheDashboardUnlessStartedAtLogin) {
    {
        Harness h;
        h.controller->applicationDidFinishLaunching();
        h.settle();
        EXPECT_TRUE(h.controller->hasStatusItem());
        EXPECT_EQ(h.statusBar.made, 1);
        EXPECT_EQ(h.windows.dashboards, 1);
        // The stored default asks for launch at login: registered once.
        EXPECT_EQ(h.login->registrations, 1);
        EXPECT_GE(h.versionChecks.load(), 1);
        ASSERT_TRUE(h.statusBar.menu);
        const auto menu = h.statusBar.menu();
        ASSERT_FALSE(menu.empty());
        EXPECT_EQ(menu.back().title, "Quitter Orva");
        menu.back().action();
        EXPECT_EQ(h.desktop->quits, 1);
    }
    {
        Harness h(true);
        h.controller->applicationDidFinishLaunching();
        h.settle();
        EXPECT_EQ(h.windows.dashboards, 0);
    }
    {
        Harness h;
        h.desktop->uptime = 30;  // just after the session opened
        h.controller->applicationDidFinishLaunching();
        h.settle();
        EXPECT_EQ(h.windows.dashboards, 0);
    }
}

TEST(AppController, LaunchAtLoginFollowsTheSettingAndSurvivesFailures) {
    Harness h;
    h.controller->applyLaunchAtLogin(true);
    h.controller->applyLaunchAtLogin(true);  // already enabled: nothing
    EXPECT_EQ(h.login->registrations, 1);
    h.controller->applyLaunchAtLogin(false);
    h.controller->applyLaunchAtLogin(false);
    EXPECT_EQ(h.login->removals, 1);
    h.login->failing = true;
    EXPECT_NO_THROW(h.controller->applyLaunchAtLogin(true));
    EXPECT_EQ(h.login->state, LoginItem::Status::notRegistered);
}

TEST(AppController, OnlyCallsOfAtLeast45SecondsAndFourLinesAreKept) {
    struct Case {
        int seconds;
        int lines;
        bool kept;
    };
    for (const Case c : {Case{44, 4, false}, Case{45, 3, false}, Case{46, 4, true}, Case{300, 12, true}}) {
        Harness h;
        h.controller->store().update([](SettingsData& s) {
            s.postCallSummary = false;
            s.keepCallHistory = true;
        });
        h.controller->finishCall(linesOf(c.lines), std::chrono::system_clock::now() - std::chrono::seconds(c.seconds));
        h.settle();
        EXPECT_EQ(h.controller->callStore().list(100).size(), c.kept ? 1u : 0u) << c.seconds << " s, " << c.lines;
        EXPECT_EQ(h.controller->dashboard().lastCall.has_value(), c.kept);
    }
    // Neither summaries nor history: nothing at all.
    Harness h;
    h.controller->store().update([](SettingsData& s) {
        s.postCallSummary = false;
        s.keepCallHistory = false;
    });
    h.controller->finishCall(linesOf(10), std::chrono::system_clock::now() - std::chrono::minutes(5));
    h.settle();
    EXPECT_FALSE(h.controller->dashboard().lastCall.has_value());
}

TEST(AppController, WithoutAKeySummariesSaySoAndLiveHelpUsesTheOfflineBackend) {
    Harness h;
    SettingsData settings;
    EXPECT_EQ(AppController::makeLLMBackend(settings), nullptr);
    EXPECT_NE(dynamic_cast<MockBackend*>(AppController::makeSuggestionBackend(settings).get()), nullptr);
    settings.backend = LLMBackendKind::ollama;
    EXPECT_NE(dynamic_cast<OllamaBackend*>(AppController::makeSuggestionBackend(settings).get()), nullptr);
    settings.confidentialMode = true;
    EXPECT_NE(dynamic_cast<PseudonymizingBackend*>(AppController::makeLLMBackend(settings).get()), nullptr);

    h.controller->store().update([](SettingsData& s) { s.keepCallHistory = true; });
    h.controller->finishCall(linesOf(6), std::chrono::system_clock::now() - std::chrono::minutes(2));
    h.settle();
    ASSERT_TRUE(h.controller->dashboard().lastCall);
    EXPECT_EQ(h.controller->dashboard().lastCall->summaryError, "Aucune clé API : résumé indisponible");
    EXPECT_EQ(h.controller->callStore().list(100).size(), 1u);
}

TEST(AppController, VersionDocumentsDecideTheMandatoryUpdate) {
    const std::int64_t running = AppVersion::build();
    struct Case {
        std::string document;
        bool mandatory;
    };
    const std::vector<Case> cases = {
        {"{\"version\":\"9.0\",\"build\":" + std::to_string(running + 1) + "}", true},
        {"{\"version\":\"9.0\",\"build\":" + std::to_string(running + 1) + ",\"mandatory\":false}", false},
        {"{\"version\":\"9.0\",\"build\":" + std::to_string(running + 1) +
             ",\"mandatory\":false,\"min_required_build\":" + std::to_string(running + 1) + "}",
         true},
        {"{\"version\":\"1.0\",\"build\":" + std::to_string(running) + "}", false},
        {"{\"build\":\"" + std::to_string(running + 5) + "\"}", false},  // a string is no build number
        {"not json", false},
        {"[1,2]", false},
    };
    for (const auto& c : cases) {
        Harness h;
        h.versionDocument = c.document;
        h.controller->checkRemoteVersion();
        h.settle();
        EXPECT_EQ(h.controller->dashboard().updateMandatory, c.mandatory) << c.document;
        EXPECT_EQ(h.controller->dashboard().blockingUpdateAvailable, c.mandatory) << c.document;
    }
}

TEST(AppController, TheUpdateButtonOpensOnlyTheSitesOwnHttpsPage) {
    struct Case {
        std::string url;
        bool opened;
    };
    const std::string site(AppConfig::builtInSiteURL);
    for (const Case& c : {Case{site + "/telecharger", true}, Case{"https://evil.example/orvanta.deb", false},
                          Case{"http://orvanta.app/telecharger", false}, Case{site + ".evil.example/x", false},
                          Case{"file:///etc/passwd", false}}) {
        Harness h;
        h.versionDocument = "{\"build\":" + std::to_string(AppVersion::build() + 1) + ",\"download_url\":\"" + c.url + "\"}";
        h.controller->checkRemoteVersion();
        h.settle();
        h.controller->menuUpdate();
        EXPECT_EQ(h.desktop->opened.size(), c.opened ? 1u : 0u) << c.url;
    }
}

TEST(AppController, DictationGetsTheSettingsEnginesAndDestinations) {
    TempDir history;
    Harness h(false, [&history](AppControllerServices& s) {
        platform::MainQueue* queue = s.queue;
        const auto folder = history / "Dictations";
        s.makeDictation = [queue, folder] {
            DictationServices d;
            d.queue = queue;
            d.historyFolder = folder;
            d.log = [](std::string_view) {};
            return std::make_unique<DictationController>(std::move(d));
        };
    });
    h.controller->applicationDidFinishLaunching();
    h.settle();
    DictationController* dictation = h.controller->dictation();
    ASSERT_NE(dictation, nullptr);

    EXPECT_DOUBLE_EQ(dictation->maxChunkSeconds(), 25.0);
    h.controller->store().update([](SettingsData& s) { s.speechEngine = SpeechEngineKind::parakeet; });
    EXPECT_DOUBLE_EQ(dictation->maxChunkSeconds(), 12.0);
    EXPECT_EQ(dictation->settings().speechEngine, SpeechEngineKind::parakeet);
    EXPECT_TRUE(dictation->micAvailable());
    // No engine is ready in this harness: nothing is transcribed.
    EXPECT_EQ(dictation->transcribe(std::vector<float>(16000, 0.0f)), std::nullopt);
    // No key: the rewrite fails and the dictation keeps its cleaned text.
    EXPECT_THROW(dictation->polish(LLMRequest{}), LLMError);

    dictation->onVoiceNote("un deux trois  quatre cinq six sept", 12);
    EXPECT_EQ(h.controller->dashboard().issue,
              std::optional<std::string>("Compte rendu trop court : parlez au moins une dizaine de mots."));

    dictation->onProfileBio("  Commercial depuis dix ans. ");
    dictation->onProfileBio("Basé à Lyon.");
    dictation->onProfileBio(" \n ");
    EXPECT_EQ(h.controller->dashboard().userBio, "Commercial depuis dix ans.\nBasé à Lyon.");
    EXPECT_EQ(h.controller->store().data().userBio, "Commercial depuis dix ans.\nBasé à Lyon.");

    h.controller->dashboard().isRecordingBriefContext = true;
    dictation->onBriefContext("Budget validé.");
    dictation->onBriefContext("Décision en mars.");
    EXPECT_EQ(h.controller->dashboard().briefUserContext, "Budget validé. Décision en mars.");
    EXPECT_FALSE(h.controller->dashboard().isRecordingBriefContext);
}

}  // namespace orvanta::appControllerTests
