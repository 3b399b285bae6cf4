/*
 * Checks the capsule shown during dictation, first through pure functions for labels, meter and
 * line breaks, then through a real controller. HudHarness gives that controller a manual clock and
 * queue, fake screens and a fake panel, and keeps pointers to what its factories made. Tests
 * change the screen list, the overlay footprint or the controller's published fields, call show or
 * hide, and read back the recorded frames or the rendered pixels. The panel and its view exist
 * only after the first show, so their pointers are null until then.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Dictation/DictationHUD.hpp"
#include "app/Platform/Display/Panel.hpp"
#include "app/tests/UiTestSupport.hpp"
#include "platform/Concurrency/ManualMainQueue.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace orvanta::dictationHUDTests {

// The three flags rank in argument order: with all of them true the first decides, and the third
// counts only when the other two are false.
TEST(DictationHUDLook, LabelsMeterAndDot) {
    EXPECT_EQ(DictationHUDLook::recordingLabel(false, false, false), "Dictée en cours");
    EXPECT_EQ(DictationHUDLook::recordingLabel(true, true, true), "Compte rendu en cours");
    EXPECT_EQ(DictationHUDLook::recordingLabel(false, true, true), "Contexte RDV en cours");
    EXPECT_EQ(DictationHUDLook::recordingLabel(false, false, true), "Présentation vocale en cours");
    EXPECT_EQ(DictationHUDLook::processingLabel(""), "Transcription…");
    EXPECT_EQ(DictationHUDLook::processingLabel("Mise en forme…"), "Mise en forme…");

    std::vector<double> silent, loud;
    for (int bar = 0; bar < DictationHUDLook::barCount; ++bar) {
        silent.push_back(DictationHUDLook::barHeight(bar, 0));
        loud.push_back(DictationHUDLook::barHeight(bar, 1));
    }
    EXPECT_EQ(silent, std::vector<double>(9, 6.0));
    // At full level the height depends on the bar's index modulo 4, in steps of 6 from 14: bar 3
    // gives 14 + 3 * 6 = 32 and bar 4 starts again at 14.
    EXPECT_EQ(loud, (std::vector<double>{14, 20, 26, 32, 14, 20, 26, 32, 14}));
    EXPECT_DOUBLE_EQ(DictationHUDLook::dotOpacity(0), 0.5);
    EXPECT_DOUBLE_EQ(DictationHUDLook::dotOpacity(1), 1.0);
}

// The untranscribed-speech notice keeps its explanation: a text too long for
// one line is broken between words onto a second, and only what two lines
// cannot hold is left to the ellipsis.
TEST(DictationHUDLook, LongTextsBreakBetweenWordsOntoTwoLines) {
    // Ten units for each byte, not each letter, so é counts twice: "Dictée en cours" has 15
    // letters but measures 160.
    const auto width = [](const std::string& line) { return 10.0 * static_cast<double>(line.size()); };
    struct Case {
        std::string text;
        double maxWidth;
        std::vector<std::string> lines;
    };
    // Each line takes as many words as fit, and the last allowed line takes all that remains, even
    // when too wide. At 244 the first line stops at 230, since the next word would make it 300;
    // the rest measures 260 and still comes back whole, because textLines itself shortens nothing.
    // Runs of spaces collapse into one.
    const std::vector<Case> cases = {
        {"Dictée en cours", 244, {"Dictée en cours"}},
        {"Passage non transcrit : langue non prise en charge", 244,
         {"Passage non transcrit :", "langue non prise en charge"}},
        {"un deux trois", 80, {"un deux", "trois"}},
        {"un deux", 70, {"un deux"}},  // exactly the width fits
        {"un deux trois quatre cinq", 70, {"un deux", "trois quatre cinq"}},
        {"  espacé   deux ", 200, {"espacé deux"}},
        {"", 100, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(DictationHUDLook::textLines(c.text, width, c.maxWidth, 2), c.lines) << c.text;
    // With one line allowed, the first is also the last, so the text stays whole at 130 against a
    // width of 70.
    EXPECT_EQ(DictationHUDLook::textLines("un deux trois", width, 70, 1), std::vector<std::string>{"un deux trois"});
}

// Delivers no sound, so a test can record without an audio device and set the level by hand.
class SilentHudMicrophone final : public DictationMicrophone {
public:
    void start() override {}
    void stop() override {}
};

// Owns what the controller and HUD reach by pointer or reference, so member order matters: the
// controller is declared last and destroyed first, while queue, clock, screens and overlay still
// exist, and the clock precedes the queue built on it. The lambdas capture this, so the harness
// must stay where it was constructed.
struct HudHarness {
    HudHarness() {
        testing::uiApplication();
        DictationServices services;
        services.queue = &queue;
        services.clock = &clock;
        // Runs each job inside the call that submits it, so tests have no thread to wait for.
        services.runner = [](std::function<void()> job) { job(); };
        services.historyFolder = folder / "Dictations";
        services.log = [](std::string_view) {};
        services.microphone = [] { return std::make_unique<SilentHudMicrophone>(); };
        // Has to run while the controller is being constructed, because tests use display as soon
        // as the harness exists. Ownership of the HUD goes to the caller; only a raw pointer stays
        // here.
        services.makeDisplay = [this](DictationController& c) -> std::unique_ptr<DictationDisplay> {
            auto hud = std::make_unique<DictationHUD>(
                c, screens,
                [this](QWidget* content, double) {
                    // The panel leaves with the HUD and is watched through a raw pointer, while
                    // the content widget is owned here so that tests can render it. A second call
                    // would delete the first view.
                    auto panel = std::make_unique<platform::display::FakePanel>();
                    fake = panel.get();
                    view.reset(content);
                    return panel;
                },
                &overlay);
            display = hud.get();
            return hud;
        };
        controller = std::make_unique<DictationController>(std::move(services));
    }
    testing::TempDir folder;
    OverlayFootprint overlay;
    platform::ManualClock clock;
    platform::ManualMainQueue queue{clock};
    platform::display::FakeScreenList screens;
    platform::display::FakePanel* fake = nullptr;
    std::unique_ptr<QWidget> view;
    DictationHUD* display = nullptr;
    std::unique_ptr<DictationController> controller;
};

TEST(DictationHUD, MadeAtTheFirstShowAndPlacedAtTheTopCentreOfTheFocusedScreen) {
    HudHarness h;
    EXPECT_EQ(h.display->panel(), nullptr);

    // No screen: the panel exists but is neither placed nor shown.
    h.display->show();
    ASSERT_NE(h.fake, nullptr);
    EXPECT_TRUE(h.fake->frames.empty());
    EXPECT_EQ(h.fake->frontOrders, 0);
    EXPECT_EQ(h.fake->sharingType(), platform::display::SharingType::none);
    ASSERT_NE(h.view, nullptr);
    // The view exceeds the 320 by 54 capsule by the same margin on each side; the frames given to
    // the panel count the capsule alone.
    const int margin = (h.view->width() - 320) / 2;
    EXPECT_GT(margin, 0);
    EXPECT_EQ(h.view->size(), QSize(320 + 2 * margin, 54 + 2 * margin));

    platform::display::Screen left{1, "gauche", {0, 0, 1920, 1080}, {0, 30, 1920, 1050}};
    platform::display::Screen right{2, "droite", {1920, 0, 1280, 800}, {1920, 0, 1280, 760}};
    h.screens.list = {left, right};
    // An index into the list, not a screen id: 1 picks the right screen, whose id is 2.
    h.screens.main = 1;
    auto* first = h.fake;
    h.display->show();
    EXPECT_EQ(h.fake, first);  // reused, never made twice
    ASSERT_EQ(h.fake->frames.size(), 1u);
    // Centred in the visible area and 24 below its top: x is 1920 + (1280 - 320) / 2 = 2400, y is
    // 0 + 24.
    EXPECT_EQ(h.fake->frames.back(), (platform::display::Rect{2400, 24, 320, 54}));
    EXPECT_EQ(h.fake->frontOrders, 1);
    EXPECT_DOUBLE_EQ(h.fake->alpha(), 1.0);

    h.screens.main = 0;
    h.display->show();
    // Measured from the visible area, not the full screen: its top is 30, so y is 30 + 24 = 54.
    EXPECT_EQ(h.fake->frames.back(), (platform::display::Rect{800, 54, 320, 54}));
    h.display->hide();
    EXPECT_DOUBLE_EQ(h.fake->alpha(), 0.0);
}

TEST(DictationHUD, KeepsClearOfTheOverlay) {
    using platform::display::Rect;
    const Rect visible{0, 30, 1920, 1050};
    struct Case {
        const char* what;
        std::optional<Rect> overlay;
        Rect expected;
    };
    // The capsule stays at the top centre if that is clear, otherwise goes 12 below the overlay:
    // 78 + 120 + 12 = 210. An overlay ending at 1030 would push its lower edge to 1030 + 12 + 54 =
    // 1096, past the visible bottom of 1080, and there is no room above, so it takes the bottom
    // position, 1002, even though the two then overlap.
    const std::vector<Case> cases = {
        {"no overlay shows", std::nullopt, {800, 54, 320, 54}},
        {"the overlay elsewhere", Rect{24, 78, 380, 120}, {800, 54, 320, 54}},
        {"the overlay at the top centre", Rect{770, 78, 380, 120}, {800, 210, 320, 54}},
        {"an overlay filling the top", Rect{770, 30, 380, 1000}, {800, 1080 - 24 - 54, 320, 54}},
        {"an overlay at the bottom centre", Rect{770, 900, 380, 180}, {800, 54, 320, 54}},
        {"an overlay from top to bottom", Rect{770, 60, 380, 1000}, {800, 1080 - 24 - 54, 320, 54}},
    };
    for (const auto& c : cases) EXPECT_EQ(DictationHUD::placement(visible, c.overlay), c.expected) << c.what;
    // On a short screen: above the overlay when there is room there, else at the bottom.
    EXPECT_EQ(DictationHUD::placement({0, 0, 1280, 400}, Rect{450, 80, 380, 310}), (Rect{480, 14, 320, 54}));
    // The overlay at 80 left 80 - 12 - 54 = 14 above it, still on screen. Here that sum is
    // negative, and below would end at 350 + 12 + 54 = 416, past 400, so the bottom position is
    // used.
    EXPECT_EQ(DictationHUD::placement({0, 0, 1280, 400}, Rect{450, 20, 380, 330}), (Rect{480, 400 - 24 - 54, 320, 54}));

    // While it shows, it moves when the overlay appears, grows or goes.
    HudHarness h;
    h.screens.list = {{1, "gauche", {0, 0, 1920, 1080}, visible}};
    h.display->show();
    EXPECT_EQ(h.fake->frame(), (Rect{800, 54, 320, 54}));
    // Assigning the footprint is enough to move a shown capsule, with no further show or queue
    // run: 78 + 40 + 12 = 130.
    h.overlay = std::optional<Rect>(Rect{770, 78, 380, 40});
    EXPECT_EQ(h.fake->frame(), (Rect{800, 130, 320, 54}));
    h.overlay = std::optional<Rect>(Rect{770, 78, 380, 200});
    EXPECT_EQ(h.fake->frame(), (Rect{800, 290, 320, 54}));
    h.overlay = std::optional<Rect>();
    EXPECT_EQ(h.fake->frame(), (Rect{800, 54, 320, 54}));
    // Hidden, it stays where it was; the next show places it again.
    h.display->hide();
    // Counts placements instead of comparing positions, so even a repeat of the same frame would
    // be noticed.
    const auto frames = h.fake->frames.size();
    h.overlay = std::optional<Rect>(Rect{770, 78, 380, 120});
    EXPECT_EQ(h.fake->frames.size(), frames);
    h.display->show();
    EXPECT_EQ(h.fake->frame(), (Rect{800, 210, 320, 54}));
}

TEST(DictationHUD, TheViewDrawsEachState) {
    HudHarness h;
    // With no screen listed the panel is made but not placed, which is enough to render its view.
    h.display->show();
    ASSERT_NE(h.view, nullptr);
    // A notice in the idle state, then the processing line: the view repaints
    // from the published state alone and draws inside its capsule.
    for (const bool error : {false, true}) {
        h.controller->hudIsError = error;
        h.controller->hudText = std::string("Rien entendu");
        const QImage image = testing::render(*h.view);
        const int margin = (image.width() - 320) / 2;
        EXPECT_TRUE(testing::nearColor(image.pixelColor(image.width() / 2, margin + 3),
                                       testing::toColor(ui::Theme::card.current())))
            << "the capsule is filled";
        // The limit is 40 and not 0 because some shadow may fall on this pixel.
        EXPECT_LT(image.pixelColor(margin + 1, margin + 1).alpha(), 40) << "outside the rounded end";
    }
    // Recording: the dot in the danger colour at full opacity for a loud voice.
    h.controller->startNote();
    // At level 1 dotOpacity is 1.0; a lower level would mix the danger colour with what lies
    // behind it, and the scan below could miss it.
    h.controller->level = 1.0f;
    const QImage recording = testing::render(*h.view);
    bool dot = false;
    for (int x = 0; x < recording.width() && !dot; ++x)
        dot = testing::nearColor(recording.pixelColor(x, recording.height() / 2),
                                 testing::toColor(ui::Theme::danger.current()), 8);
    EXPECT_TRUE(dot);

    // On an opaque window the capsule fills the window's frame: no rounded
    // end or shadow is left transparent, to show black.
    auto* content = dynamic_cast<platform::display::PanelContent*>(h.view.get());
    ASSERT_NE(content, nullptr);
    content->setBacking(platform::display::PanelBacking::opaque);
    const QImage opaque = testing::render(*h.view);
    const int margin = (opaque.width() - 320) / 2;
    // First and last pixels of the 320 by 54 capsule, hence 319 and 53; with the earlier backing
    // the rounded end left this corner nearly clear.
    for (const QPoint corner : {QPoint(margin, margin), QPoint(margin + 319, margin + 53)})
        EXPECT_EQ(opaque.pixelColor(corner).alpha(), 255) << corner.x() << "," << corner.y();
    EXPECT_TRUE(testing::nearColor(opaque.pixelColor(margin + 3, margin + 27), testing::toColor(ui::Theme::card.current())));
}

}  // namespace orvanta::dictationHUDTests
