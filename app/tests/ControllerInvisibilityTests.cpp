#include <gtest/gtest.h>

#include <algorithm>

#include "app/UI/Settings/SettingsActions.hpp"
#include "app/tests/ControllerTestSupport.hpp"

namespace orvanta::controllerInvisibilityTests {

using namespace orvanta::controllerTestSupport;
using Verdict = tools::InvisibilityReport::Verdict;
using platform::display::Screen;

namespace {

const Screen laptop{1, "eDP-1", {0, 0, 1920, 1080}, {0, 0, 1920, 1050}};
const Screen monitor{2, "HDMI-1", {1920, 0, 2560, 1440}, {1920, 0, 2560, 1410}};

// A controller over two screens whose capture check answers `answer` and
// keeps the screen it was asked to look at.
struct CaptureHarness {
    std::optional<tools::InvisibilityReport> answer;
    std::vector<std::optional<Screen>> checked;
    Harness h{HarnessOptions{.adjust = [this](AppControllerServices& s) {
        s.invisibilityCheck = [this](const std::optional<Screen>& screen) {
            checked.push_back(screen);
            return answer.value_or(tools::InvisibilityReport{});
        };
    }}};

    CaptureHarness() {
        h.screens.list = {laptop, monitor};
        h.controller->applicationDidFinishLaunching();
        h.settle();
    }
    void overlayOn(std::uint32_t screenID) {
        h.controller->store().update([screenID](SettingsData& s) { s.overlayScreenID = screenID; });
    }
};

std::vector<std::string> titles(const std::vector<MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.title);
    return out;
}

}  // namespace

TEST(ControllerInvisibility, TheCaptureCheckLooksAtTheOverlaysScreenAndTheAlertSaysWhatItSaw) {
    struct Case {
        Verdict verdict;
        std::string title;
    };
    const Case cases[] = {
        {Verdict::visible, "Overlay VISIBLE à la capture"},
        {Verdict::invisible, "Overlay invisible à la capture"},
        {Verdict::inconclusive, "Test non concluant"},
    };
    for (const auto& c : cases) {
        CaptureHarness f;
        f.answer = tools::InvisibilityReport{"VISIBLE pour la capture d'écran : détails", c.verdict};
        f.overlayOn(2);
        f.h.controller->runInvisibilityTest();
        ASSERT_EQ(f.checked.size(), 1u);
        EXPECT_EQ(f.checked.back(), std::optional<Screen>(monitor));
        EXPECT_EQ(f.h.desktop->alerts, std::vector<std::string>{c.title});
        EXPECT_EQ(f.h.desktop->alertTexts, std::vector<std::string>{"VISIBLE pour la capture d'écran : détails"});
    }

    // Without a chosen screen (or with one that is gone) the first screen is looked at.
    for (std::uint32_t id : {0u, 9u}) {
        CaptureHarness f;
        f.overlayOn(id);
        f.h.controller->runInvisibilityTest();
        ASSERT_EQ(f.checked.size(), 1u);
        EXPECT_EQ(f.checked.back(), std::optional<Screen>(laptop)) << id;
    }
}

TEST(ControllerInvisibility, ADesktopThatCannotBeCapturedGivesAnInconclusiveAnswerWithoutCapturing) {
    CaptureHarness f;
    f.h.desktop->screenCapture = false;
    f.h.controller->runInvisibilityTest();
    EXPECT_TRUE(f.checked.empty());
    EXPECT_EQ(f.h.desktop->alerts, std::vector<std::string>{"Test non concluant"});
    EXPECT_NE(f.h.desktop->alertTexts.at(0).find("ne laisse pas capturer l'écran"), std::string::npos);

    // A program without any capture check says the same.
    Harness bare;
    bare.controller->applicationDidFinishLaunching();
    bare.settle();
    bare.controller->runInvisibilityTest();
    EXPECT_EQ(bare.desktop->alerts, std::vector<std::string>{"Test non concluant"});
}

TEST(ControllerInvisibility, TheExpertMenuAndTheSettingsWindowRunTheCheck) {
    CaptureHarness f;
    const std::string item = "Tester l'invisibilité au partage…";
    auto menu = f.h.statusBar.menu();
    const auto plain = titles(menu);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), item), 0) << "only in expert mode";

    f.h.preferences.setBool("orva.expert", true);
    menu = f.h.statusBar.menu();
    const auto names = titles(menu);
    const auto found = std::find(names.begin(), names.end(), item);
    ASSERT_NE(found, names.end());
    ASSERT_NE(found + 1, names.end());
    EXPECT_TRUE((found + 1)->starts_with("Réglages…")) << "just above the settings";
    menu[static_cast<std::size_t>(found - names.begin())].action();
    EXPECT_EQ(f.checked.size(), 1u);

    f.h.controller->settingsActions().testInvisibility();
    EXPECT_EQ(f.checked.size(), 2u);
    EXPECT_EQ(f.h.desktop->alerts.size(), 2u);
}

TEST(ControllerInvisibility, TheShareTestShowsTheMarkerOnTheOverlaysScreenForOneMinute) {
    CaptureHarness f;
    f.overlayOn(2);
    f.h.advance(0.3);
    RecordingOverlay& overlay = *f.h.overlay;
    overlay.calls.clear();

    f.h.controller->settingsActions().manualShareTest();
    EXPECT_TRUE(overlay.marker);
    EXPECT_EQ(overlay.target, std::optional<Screen>(monitor));
    EXPECT_EQ(overlay.calls, (std::vector<std::string>{"marker on", "setTargetScreen", "relayout", "refreshVisibility",
                                                       "excludeFromCapture", "refreshVisibility"}));

    f.h.advance(59);
    EXPECT_TRUE(overlay.marker);
    overlay.calls.clear();
    f.h.advance(1);
    EXPECT_FALSE(overlay.marker);
    // The display settings are applied again.
    EXPECT_NE(std::find(overlay.calls.begin(), overlay.calls.end(), "excludeFromCapture"), overlay.calls.end());
    EXPECT_EQ(overlay.target, std::optional<Screen>(monitor));
    EXPECT_TRUE(f.checked.empty()) << "the share test captures nothing itself";
}

}  // namespace orvanta::controllerInvisibilityTests
