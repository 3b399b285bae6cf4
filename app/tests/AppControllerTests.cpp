/*
 * Drives the application controller through a harness that replaces the desktop, status bar,
 * windows, login item and version check with recorders. Most calls only queue work, so a test
 * acts, calls settle to let that work finish, and then reads the dashboard, the store or the
 * recorders. A harness keeps its state between calls, which is why table-driven tests build a new
 * one for each case. The tests cover start-up, launch at login, which calls are kept, the choice
 * of language backend, updates and the wiring of dictation.
 */
#include "app/Controller/AppController.hpp"

#include <gtest/gtest.h>

#include "app/Dictation/DictationController.hpp"
#include "app/tests/ControllerTestSupport.hpp"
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

using namespace orvanta::controllerTestSupport;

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
        // A lower bound: start-up must check the version at least once, and further checks are
        // allowed.
        EXPECT_GE(h.versionChecks.load(), 1);
        // The status bar holds a function that builds the menu when asked, so the entries reflect
        // the state at the time of the call.
        ASSERT_TRUE(h.statusBar.menu);
        const auto menu = h.statusBar.menu();
        ASSERT_FALSE(menu.empty());
        EXPECT_EQ(menu.back().title, "Quitter Orva");
        // Running the action shows that the entry is wired to the desktop's quit, beyond having
        // the right title.
        menu.back().action();
        EXPECT_EQ(h.desktop->quits, 1);
    }
    {
        Harness h({.launchedAtLogin = true});
        h.controller->applicationDidFinishLaunching();
        h.settle();
        EXPECT_EQ(h.windows.dashboards, 0);
    }
    {
        Harness h;
        // No launch flag is given here: an uptime of 30 seconds alone is enough to count as a
        // start at login and keep the dashboard closed.
        h.desktop->uptime = 30;  // just after the session opened
        h.controller->applicationDidFinishLaunching();
        h.settle();
        EXPECT_EQ(h.windows.dashboards, 0);
    }
}

TEST(AppController, LaunchAtLoginFollowsTheSettingAndSurvivesFailures) {
    Harness h;
    // The controller compares the wanted state with the login item's status first, so repeating a
    // value causes no second registration or removal.
    h.controller->applyLaunchAtLogin(true);
    h.controller->applyLaunchAtLogin(true);  // already enabled: nothing
    EXPECT_EQ(h.login->registrations, 1);
    h.controller->applyLaunchAtLogin(false);
    h.controller->applyLaunchAtLogin(false);
    EXPECT_EQ(h.login->removals, 1);
    h.login->failing = true;
    // The error stays inside the controller, and the status afterwards shows that nothing was
    // registered.
    EXPECT_NO_THROW(h.controller->applyLaunchAtLogin(true));
    EXPECT_EQ(h.login->state, LoginItem::Status::notRegistered);
}

TEST(AppController, OnlyCallsOfAtLeast45SecondsAndFourLinesAreKept) {
    struct Case {
        int seconds;
        int lines;
        bool kept;
    };
    // Both limits must be met: 44 seconds fails with enough lines, and 45 seconds fails with three
    // lines. The start is counted back from now, so the real duration is slightly above the number
    // given, which still leaves 44 below the limit.
    for (const Case c : {Case{44, 4, false}, Case{45, 3, false}, Case{46, 4, true}, Case{300, 12, true}}) {
        Harness h;
        h.controller->store().update([](SettingsData& s) {
            // With summaries off no language backend is involved, so only the length of the call
            // decides.
            s.postCallSummary = false;
            s.keepCallHistory = true;
        });
        h.controller->finishCall(linesOf(c.lines), std::chrono::system_clock::now() - std::chrono::seconds(c.seconds));
        h.settle();
        EXPECT_EQ(h.controller->callStore().list(100).size(), c.kept ? 1u : 0u) << c.seconds << " s, " << c.lines;
        // The dashboard's last call follows the same rule as the history: a call that is too short
        // leaves no trace in either.
        EXPECT_EQ(h.controller->dashboard().lastCall.has_value(), c.kept);
    }
    // Neither summaries nor history: nothing at all.
    Harness h;
    h.controller->store().update([](SettingsData& s) {
        s.postCallSummary = false;
        s.keepCallHistory = false;
    });
    // Five minutes and ten lines pass both limits, so the empty dashboard can come only from the
    // two settings.
    h.controller->finishCall(linesOf(10), std::chrono::system_clock::now() - std::chrono::minutes(5));
    h.settle();
    EXPECT_FALSE(h.controller->dashboard().lastCall.has_value());
}

TEST(AppController, WithoutAKeySummariesSaySoAndLiveHelpUsesTheOfflineBackend) {
    Harness h;
    SettingsData settings;
    // The two factories differ when there is no key: the one for summaries returns null, which
    // callers must handle, while the one for live suggestions falls back to a backend that works
    // offline.
    EXPECT_EQ(h.controller->makeLLMBackend(settings), nullptr);
    EXPECT_NE(dynamic_cast<MockBackend*>(h.controller->makeSuggestionBackend(settings).get()), nullptr);
    // Ollama is available without a key, so the choice is honoured as it stands.
    settings.backend = LLMBackendKind::ollama;
    EXPECT_NE(dynamic_cast<OllamaBackend*>(h.controller->makeSuggestionBackend(settings).get()), nullptr);
    // Confidential mode puts the pseudonymising backend on the outside, around the chosen one, so
    // the cast sees the wrapper and not Ollama.
    settings.confidentialMode = true;
    EXPECT_NE(dynamic_cast<PseudonymizingBackend*>(h.controller->makeLLMBackend(settings).get()), nullptr);

    // The local settings above never reach the store, so this call is finished with the store's
    // default backend and no key.
    h.controller->store().update([](SettingsData& s) { s.keepCallHistory = true; });
    h.controller->finishCall(linesOf(6), std::chrono::system_clock::now() - std::chrono::minutes(2));
    h.settle();
    ASSERT_TRUE(h.controller->dashboard().lastCall);
    // A missing summary does not lose the call: the reason is put on the record, and the record is
    // still stored.
    EXPECT_EQ(h.controller->dashboard().lastCall->summaryError, "Aucune clé API : résumé indisponible");
    EXPECT_EQ(h.controller->callStore().list(100).size(), 1u);
}

TEST(AppController, VersionDocumentsDecideTheMandatoryUpdate) {
    // The documents are built from the running build number, so the cases hold whatever version is
    // compiled.
    const std::int64_t running = AppVersion::build();
    struct Case {
        std::string document;
        bool mandatory;
        bool offered;
    };
    // A build must be newer before anything else counts: the running build marked mandatory
    // changes nothing. A minimum build above the running one forces the update even when the
    // document says it is not mandatory. Documents that cannot be read are ignored without an
    // offer.
    const std::vector<Case> cases = {
        // Unless the site says so, a newer build is offered without blocking.
        {"{\"version\":\"9.0\",\"build\":" + std::to_string(running + 1) + "}", false, true},
        {"{\"version\":\"9.0\",\"build\":" + std::to_string(running + 1) + ",\"mandatory\":true}", true, true},
        {"{\"version\":\"9.0\",\"build\":" + std::to_string(running + 1) + ",\"mandatory\":false}", false, true},
        {"{\"version\":\"9.0\",\"build\":" + std::to_string(running + 1) +
             ",\"mandatory\":false,\"min_required_build\":" + std::to_string(running + 1) + "}",
         true, true},
        {"{\"version\":\"1.0\",\"build\":" + std::to_string(running) + ",\"mandatory\":true}", false, false},
        {"{\"build\":\"" + std::to_string(running + 5) + "\"}", false, false},  // a string is no build number
        {"not json", false, false},
        {"[1,2]", false, false},
    };
    for (const auto& c : cases) {
        Harness h;
        h.versionDocument = c.document;
        h.controller->checkRemoteVersion();
        h.settle();
        EXPECT_EQ(h.controller->dashboard().updateMandatory, c.mandatory) << c.document;
        EXPECT_EQ(h.controller->dashboard().blockingUpdateAvailable, c.mandatory) << c.document;
        EXPECT_EQ(h.controller->dashboard().updateAvailable, c.offered) << c.document;
    }
}

TEST(AppController, TheUpdateButtonOpensOnlyTheSitesOwnHttpsPage) {
    struct Case {
        std::string url;
        bool opened;
    };
    const std::string site(AppConfig::builtInSiteURL);
    // The fourth address begins with the site's full text but belongs to another host, so
    // comparing prefixes alone would accept it. The third has the wrong scheme.
    for (const Case& c : {Case{site + "/telecharger", true}, Case{"https://evil.example/orvanta.deb", false},
                          Case{"http://orvanta.app/telecharger", false}, Case{site + ".evil.example/x", false},
                          Case{"file:///etc/passwd", false}}) {
        Harness h;
        // The build is one above the running one, so an update is on offer and only the address
        // decides. A refused address opens nothing, not even a default page.
        h.versionDocument = "{\"build\":" + std::to_string(AppVersion::build() + 1) + ",\"download_url\":\"" + c.url + "\"}";
        h.controller->checkRemoteVersion();
        h.settle();
        h.controller->menuUpdate();
        EXPECT_EQ(h.desktop->opened.size(), c.opened ? 1u : 0u) << c.url;
    }
}

TEST(AppController, DictationGetsTheSettingsEnginesAndDestinations) {
    // Declared before the harness, so the folder outlives the controller and the dictation that
    // use it.
    orvanta::testing::TempDir history;
    Harness h({.adjust = [&history](AppControllerServices& s) {
        // The factory runs after this callback has returned, so it takes copies of the queue
        // pointer and the folder and keeps no reference to the services.
        platform::MainQueue* queue = s.queue;
        const auto folder = history / "Dictations";
        s.makeDictation = [queue, folder] {
            DictationServices d;
            d.queue = queue;
            d.historyFolder = folder;
            d.log = [](std::string_view) {};
            return std::make_unique<DictationController>(std::move(d));
        };
    }});
    h.controller->applicationDidFinishLaunching();
    h.settle();
    DictationController* dictation = h.controller->dictation();
    ASSERT_NE(dictation, nullptr);

    // The chunk length follows the engine in the store, 25 seconds by default and 12 for Parakeet,
    // and a change takes effect without rebuilding the dictation.
    EXPECT_DOUBLE_EQ(dictation->maxChunkSeconds(), 25.0);
    h.controller->store().update([](SettingsData& s) { s.speechEngine = SpeechEngineKind::parakeet; });
    EXPECT_DOUBLE_EQ(dictation->maxChunkSeconds(), 12.0);
    EXPECT_EQ(dictation->settings().speechEngine, SpeechEngineKind::parakeet);
    EXPECT_TRUE(dictation->micAvailable());
    // No engine is ready in this harness: nothing is transcribed.
    EXPECT_EQ(dictation->transcribe(std::vector<float>(16000, 0.0f)), std::nullopt);
    // No key: the rewrite fails and the dictation keeps its cleaned text.
    EXPECT_THROW(dictation->polish(LLMRequest{}), LLMError);

    // Seven words, below the limit of about ten. The double space must not count as a word.
    dictation->onVoiceNote("un deux trois  quatre cinq six sept", 12);
    EXPECT_EQ(h.controller->dashboard().issue,
              std::optional<std::string>("Compte rendu trop court : parlez au moins une dizaine de mots."));

    // Each passage is trimmed and put on its own line, and a blank one adds nothing. The dashboard
    // and the store must end up with the same text.
    dictation->onProfileBio("  Commercial depuis dix ans. ");
    dictation->onProfileBio("Basé à Lyon.");
    dictation->onProfileBio(" \n ");
    EXPECT_EQ(h.controller->dashboard().userBio, "Commercial depuis dix ans.\nBasé à Lyon.");
    EXPECT_EQ(h.controller->store().data().userBio, "Commercial depuis dix ans.\nBasé à Lyon.");

    // Brief passages are joined with a space, unlike the biography's newline, and the recording
    // flag is down once they have arrived.
    h.controller->dashboard().isRecordingBriefContext = true;
    dictation->onBriefContext("Budget validé.");
    dictation->onBriefContext("Décision en mars.");
    EXPECT_EQ(h.controller->dashboard().briefUserContext, "Budget validé. Décision en mars.");
    EXPECT_FALSE(h.controller->dashboard().isRecordingBriefContext);
}

}  // namespace orvanta::appControllerTests
