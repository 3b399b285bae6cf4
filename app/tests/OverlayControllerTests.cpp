/*
 * Runs an OverlayController against a fake panel, fake screens and a manual clock. Suggestions and
 * banners go in, and the tests read back the model's items and banner, the panel's opacity and
 * frames, and the published footprint. Timers fire only when a test calls at() or runs the queue,
 * and a new size reaches the panel on a later queue turn. Settings and fitting size are fetched
 * through callbacks, so a test can change them midway. The panel needs a target screen, given by
 * setTargetScreen or found by a recall.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/Platform/Display/Panel.hpp"
#include "app/Platform/Display/Screens.hpp"
#include "app/UI/OverlayController.hpp"
#include "core/Settings/SettingsStore.hpp"
#include "platform/Concurrency/ManualMainQueue.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/Preferences/Preferences.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace overlayControllerTests {

namespace ui = orvanta::ui;
namespace display = orvanta::platform::display;
using orvanta::OverlayCorner;
using orvanta::SettingsData;
using orvanta::Suggestion;
using orvanta::SuggestionKind;
using orvanta::SuggestionRetract;
using orvanta::SuggestionUpdate;
using orvanta::platform::Uuid;
using namespace std::chrono_literals;

namespace {

// The default id is evaluated at each call, so suggestions are distinct unless a test passes an
// id. Reusing an id is what makes an update.
Suggestion overlaySuggestion(const std::string& text, Uuid id = Uuid::random(), bool complete = true) {
    Suggestion s;
    s.id = id;
    s.kind = SuggestionKind::answer;
    s.text = text;
    s.isComplete = complete;
    return s;
}

std::vector<std::string> textsOf(const std::vector<Suggestion>& items) {
    std::vector<std::string> out;
    for (const auto& s : items) out.push_back(s.text);
    return out;
}

// controller is declared last so that it is destroyed before the queue, screens and settings it
// uses. panel is a bare pointer to the fake the controller owns, valid only as long as that
// controller.
class OverlayControllerTest : public ::testing::Test {
protected:
    OverlayControllerTest() {
        // The second rectangle of each screen is its visible frame, and placement works from that
        // one: screen A loses 30 at the top, which shows up in the expected y values.
        screens.list = {{1, "A", {0, 0, 1920, 1080}, {0, 30, 1920, 1050}},
                        {2, "B", {1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}}};
        auto owned = std::make_unique<display::FakePanel>();
        panel = owned.get();
        controller = std::make_unique<ui::OverlayController>([this] { return settings; }, screens, queue,
                                                             std::move(owned), [this] { return fitting; });
    }

    // t counts from the start of the test, not from the last call: at(10s) and then at(20s)
    // advances the clock by 10 s. Times must not go backwards within a test. Running the queue
    // afterwards fires what has come due.
    void at(std::chrono::nanoseconds t) {
        clock.advance(t - elapsed);
        elapsed = t;
        queue.runPending();
    }
    void update(const Suggestion& s) { controller->apply(SuggestionUpdate{s}); }

    orvanta::platform::ManualClock clock;
    orvanta::platform::ManualMainQueue queue{clock};
    std::chrono::nanoseconds elapsed{0};
    display::FakeScreenList screens;
    SettingsData settings;
    ui::OverlayView::Size fitting{380, 120};
    display::FakePanel* panel = nullptr;
    std::unique_ptr<ui::OverlayController> controller;
};

TEST_F(OverlayControllerTest, KeepsTheLastThreeOldestFirstAndUpdatesInPlace) {
    controller->setTargetScreen(screens.list[0]);
    const Uuid streaming = Uuid::random();
    update(overlaySuggestion("a"));
    update(overlaySuggestion("b…", streaming, false));
    update(overlaySuggestion("c"));
    update(overlaySuggestion("d"));
    // Four suggestions arrived and three are kept, so "a", the oldest, is gone.
    EXPECT_EQ(textsOf(controller->model().items), (std::vector<std::string>{"b…", "c", "d"}));
    update(overlaySuggestion("b, complet", streaming, true));
    EXPECT_EQ(textsOf(controller->model().items), (std::vector<std::string>{"b, complet", "c", "d"}));
    // "b, complet" is the next to go although it was updated last: age counts from first arrival,
    // and an update keeps the old position.
    update(overlaySuggestion("e"));
    EXPECT_EQ(textsOf(controller->model().items), (std::vector<std::string>{"c", "d", "e"}));
    EXPECT_EQ(controller->lastDismissedItems(), controller->model().items.get());
    EXPECT_EQ(panel->alpha(), 1);
    EXPECT_GT(panel->frontOrders, 0);
}

TEST_F(OverlayControllerTest, RetractHidesTheLastItemButKeepsItForRecall) {
    controller->setTargetScreen(screens.list[0]);
    const auto only = overlaySuggestion("seule");
    update(only);
    controller->apply(SuggestionRetract{Uuid::random()});  // not there: nothing but a refresh
    EXPECT_EQ(controller->model().items.get().size(), 1u);
    controller->apply(SuggestionRetract{only.id});
    EXPECT_TRUE(controller->model().items.get().empty());
    EXPECT_EQ(panel->alpha(), 0);
    EXPECT_EQ(panel->fades.back().seconds, 0.18);
    // Retracting the last visible item leaves the recall list alone, so the text can still be
    // brought back.
    EXPECT_EQ(textsOf(controller->lastDismissedItems()), std::vector<std::string>{"seule"});
}

TEST_F(OverlayControllerTest, IdleDelayRestartsOnUpdatesOnly) {
    controller->setTargetScreen(screens.list[0]);
    settings.overlayAutoHideSeconds = 14;
    const auto first = overlaySuggestion("un");
    update(first);
    at(10s);
    // With a 14 s delay the first deadline is 14 s; this update at 10 s moves it to 24 s, which is
    // why both items are still there at 20 s.
    update(overlaySuggestion("deux"));  // restarts the delay
    at(20s);
    EXPECT_EQ(controller->model().items.get().size(), 2u);
    controller->apply(SuggestionRetract{first.id});  // does not restart it
    // Had the retract at 20 s restarted the delay, the items would stay until 34 s.
    at(24s + 1ms);
    EXPECT_TRUE(controller->model().items.get().empty());
    // "un" was retracted while "deux" was still showing, so it left the recall list too.
    EXPECT_EQ(textsOf(controller->lastDismissedItems()), std::vector<std::string>{"deux"});
    EXPECT_EQ(panel->alpha(), 0);
}

TEST_F(OverlayControllerTest, NoIdleDelayKeepsItemsAndABannerOutlivesTheItems) {
    controller->setTargetScreen(screens.list[0]);
    // Zero turns the idle delay off; it does not mean hiding at once.
    settings.overlayAutoHideSeconds = 0;
    update(overlaySuggestion("reste"));
    at(1h);
    EXPECT_EQ(controller->model().items.get().size(), 1u);

    settings.overlayAutoHideSeconds = 5;
    update(overlaySuggestion("part"));
    controller->showBanner("Orva : en écoute", 60);
    // The update at 1 h sets a deadline 5 s later that clears both items, "reste" included, while
    // the 60 s banner still has most of its time left.
    at(1h + 6s);
    EXPECT_TRUE(controller->model().items.get().empty());
    EXPECT_EQ(panel->alpha(), 1) << "the banner keeps the panel up";
}

TEST_F(OverlayControllerTest, ALaterBannerKeepsItsFullTime) {
    controller->setTargetScreen(screens.list[0]);
    controller->showBanner("A", 5);
    at(1s);
    controller->showBanner("B", 5);
    // B was shown at 1 s for 5 s, so it is due at 6 s, one second after A's timer.
    at(5s + 1ms);  // A's expiry finds B and leaves it
    EXPECT_EQ(controller->model().banner.get(), std::optional<std::string>("B"));
    at(6s + 1ms);
    EXPECT_FALSE(controller->model().banner.get().has_value());
    EXPECT_EQ(panel->alpha(), 0);

    controller->showBanner("C", 5);
    at(8s);
    // An expiry compares the text, not the call that showed it. The first C, shown at 6.001 s, is
    // due at 11.001 s and takes the second one with it, though that alone would last until 13 s.
    controller->showBanner("C", 5);  // same text: the first expiry clears it
    at(11s + 1ms);
    EXPECT_FALSE(controller->model().banner.get().has_value());
}

TEST_F(OverlayControllerTest, PlacementOnTheVisibleFrame) {
    const display::Rect visible{100, 30, 1000, 800};
    struct Case {
        OverlayCorner corner;
        display::Rect frame;
    };
    // For an offset of 24 across and 48 down, the centred x is 100 + (1000 - 380) / 2 = 410, and
    // the right-hand x is 100 + 1000 - 24 - 380 = 696. The top y is 30 + 48 = 78, and the bottom y
    // is 30 + 800 - 48 - 120 = 662.
    const std::vector<Case> cases = {
        {OverlayCorner::topCenter, {410, 78, 380, 120}},
        {OverlayCorner::topLeft, {124, 78, 380, 120}},
        {OverlayCorner::topRight, {696, 78, 380, 120}},
        {OverlayCorner::bottomLeft, {124, 662, 380, 120}},
        {OverlayCorner::bottomRight, {696, 662, 380, 120}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::OverlayController::placement(c.corner, visible, 24, 48, 380, 120), c.frame)
            << toRaw(c.corner);

    // Through relayout, with the settings' offsets and a tiny fitting height.
    settings.overlayCorner = OverlayCorner::bottomLeft;
    fitting = {380, 4};
    controller->relayout();
    EXPECT_TRUE(panel->frames.empty()) << "no target screen: nothing moves";
    controller->setTargetScreen(screens.list[1]);
    controller->relayout();
    // The fitting height of 4 is raised to 10, so y is 1024 - 48 - 10 = 966. x is 1920 + 24 =
    // 1944, because screen B starts where A ends.
    EXPECT_EQ(panel->frame(), (display::Rect{1944, 1024 - 48 - 10, 380, 10}));
}

TEST_F(OverlayControllerTest, ContentChangesRelayoutOnTheNextTurn) {
    controller->setTargetScreen(screens.list[0]);
    update(overlaySuggestion("x"));
    const auto before = panel->frames.size();
    fitting = {380, 200};
    controller->showBanner("B", 5);
    // The banner changes the content, and the new fitting height is picked up once this turn has
    // run.
    queue.runPending();
    ASSERT_GT(panel->frames.size(), before);
    EXPECT_EQ(panel->frame().height, 200);
}

TEST_F(OverlayControllerTest, FootprintIsTheFrameWhileThePanelShows) {
    std::vector<std::optional<display::Rect>> seen;
    // Records each announced value, for the check at the end that no two neighbours are equal.
    auto watch = controller->footprint.changed.connect([&seen](const std::optional<display::Rect>& f) { seen.push_back(f); });
    controller->setTargetScreen(screens.list[0]);
    controller->relayout();
    EXPECT_FALSE(controller->footprint.get().has_value()) << "placed but hidden: covers nothing";

    controller->showBanner("Orva écoute", 5);
    queue.runPending();
    // Screen A's visible frame gives x = (1920 - 380) / 2 = 770 and y = 30 + 48 = 78.
    EXPECT_EQ(controller->footprint.get(), (display::Rect{770, 78, 380, 120}));
    fitting = {380, 200};
    update(overlaySuggestion("Proposez un essai."));
    queue.runPending();
    EXPECT_EQ(controller->footprint.get(), (display::Rect{770, 78, 380, 200})) << "follows the panel as it grows";

    controller->toggleVisibility();
    EXPECT_FALSE(controller->footprint.get().has_value()) << "hidden by the user";
    controller->toggleVisibility();
    EXPECT_TRUE(controller->footprint.get().has_value());
    controller->clear();
    // Moving past 5 s lets the banner shown at time 0 run out as well, so neither items nor banner
    // is left.
    at(5s + 1ms);
    EXPECT_FALSE(controller->footprint.get().has_value()) << "nothing left to show";
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]) << "announced on changes only";
}

TEST_F(OverlayControllerTest, RecallFindsAScreenAndHidesAgain) {
    // With the idle delay off, the hiding at 12 s below can only come from the recall's own
    // duration.
    settings.overlayAutoHideSeconds = 0;
    update(overlaySuggestion("un"));
    update(overlaySuggestion("deux"));
    controller->clear();
    EXPECT_TRUE(controller->model().items.get().empty());
    controller->toggleVisibility();
    EXPECT_FALSE(controller->userVisible());
    // main is an index into the list, so 1 selects screen B. No target was set before, so the
    // recall has to find one.
    screens.main = 1;
    // One call undoes three things: it makes the overlay visible to the user again, picks a screen
    // and puts back the items that clear() took away.
    controller->recallLastNotification(12);
    EXPECT_TRUE(controller->userVisible());
    ASSERT_TRUE(controller->targetScreen().has_value());
    EXPECT_EQ(controller->targetScreen()->name, "B");
    EXPECT_EQ(textsOf(controller->model().items), (std::vector<std::string>{"un", "deux"}));
    EXPECT_EQ(panel->alpha(), 1);
    at(12s + 1ms);
    EXPECT_TRUE(controller->model().items.get().empty());
    EXPECT_EQ(panel->alpha(), 0);

    // Items already on screen stay as they are.
    update(overlaySuggestion("trois"));
    // Recalled items fill an empty overlay only; here "trois" stays alone, and "un" and "deux" are
    // not added to it.
    controller->recallLastNotification(12);
    EXPECT_EQ(textsOf(controller->model().items), std::vector<std::string>{"trois"});
}

TEST_F(OverlayControllerTest, RecallWithoutAnyScreenStaysHidden) {
    screens.list.clear();
    update(overlaySuggestion("un"));
    // With no screen to place the panel on, the recall leaves the target unset and the panel
    // transparent.
    controller->recallLastNotification(12);
    EXPECT_FALSE(controller->targetScreen().has_value());
    EXPECT_EQ(panel->alpha(), 0);
}

TEST_F(OverlayControllerTest, HiddenByTheUserStillCollects) {
    controller->setTargetScreen(screens.list[0]);
    controller->toggleVisibility();
    update(overlaySuggestion("un"));
    EXPECT_EQ(controller->model().items.get().size(), 1u);
    EXPECT_EQ(controller->lastDismissedItems().size(), 1u);
    EXPECT_EQ(panel->alpha(), 0);
    // While the user has it hidden, an update fills the model and the recall list but must not
    // bring the panel to the front.
    EXPECT_EQ(panel->frontOrders, 0);
    controller->toggleVisibility();
    EXPECT_EQ(panel->alpha(), 1);
    controller->toggleVisibility();
    EXPECT_EQ(panel->alpha(), 0) << "hidden at once, whatever the content";
}

TEST_F(OverlayControllerTest, SettingsGoToTheModel) {
    settings.overlayFontSize = 12;
    settings.overlayWidth = 420;
    settings.overlayOpacity = 0.5;
    settings.activeModes = {orvanta::CallMode::sales, orvanta::CallMode::coding};
    controller->applySettings();
    EXPECT_EQ(controller->model().fontSize.get(), 12);
    EXPECT_EQ(controller->model().width.get(), 420);
    EXPECT_EQ(controller->model().opacity.get(), 0.5);
    EXPECT_EQ(controller->model().activeModesLabel.get(), "Vente + Code");
    settings.activeModes = {};
    settings.setCallMode(orvanta::CallMode::quantFinance);
    // Emptied again after setCallMode, so that the label can only come from the single call mode,
    // which is the fallback when no modes are active.
    settings.activeModes = {};
    controller->applySettings();
    EXPECT_EQ(controller->model().activeModesLabel.get(), "Quant & Maths");
    EXPECT_EQ(panel->sharingType(), display::SharingType::none);
    EXPECT_EQ(controller->sharingType(), display::SharingType::none);
}

TEST_F(OverlayControllerTest, MovingStepsThroughTheCornersAndSaysWhere) {
    orvanta::testing::TempDir dir;
    orvanta::platform::Preferences prefs(dir.path() / "prefs.json");
    orvanta::SettingsStore store(prefs);
    // The controller is rebuilt so that its settings come from the same store moveToNextCorner
    // writes to. The fixture's panel pointer belonged to the old controller and must not be used
    // from here on.
    controller = std::make_unique<ui::OverlayController>(
        [&store] { return store.data(); }, screens, queue, std::make_unique<display::FakePanel>(),
        [this] { return fitting; });
    controller->setTargetScreen(screens.list[0]);
    // Five steps visit each corner once and end on topCenter, so the row closes into a cycle.
    const std::vector<std::pair<OverlayCorner, std::string>> cycle = {
        {OverlayCorner::topLeft, "Overlay : Haut gauche"},   {OverlayCorner::topRight, "Overlay : Haut droite"},
        {OverlayCorner::bottomLeft, "Overlay : Bas gauche"}, {OverlayCorner::bottomRight, "Overlay : Bas droite"},
        {OverlayCorner::topCenter, "Overlay : Haut centre"},
    };
    for (const auto& [corner, banner] : cycle) {
        controller->moveToNextCorner(store);
        EXPECT_EQ(store.data().overlayCorner, corner);
        EXPECT_EQ(controller->model().banner.get(), std::optional<std::string>(banner));
    }
    // A second Preferences on the same file shows that the moves were written to disk and not just
    // held in memory.
    orvanta::platform::Preferences reread(dir.path() / "prefs.json");
    EXPECT_EQ(orvanta::SettingsStore(reread).data().overlayCorner, OverlayCorner::topCenter);
    // The clock stood still during the loop, so all five banners date from time 0 and the last
    // must be gone just after 2 s.
    at(2s + 1ms);
    EXPECT_FALSE(controller->model().banner.get().has_value());
}

}  // namespace

}  // namespace overlayControllerTests
