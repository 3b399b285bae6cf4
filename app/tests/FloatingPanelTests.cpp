// The Qt floating panel on a desktop with and without a compositor, and the
// X11 check that tells them apart, on a private X server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/Platform/Display/Panel.hpp"
#include "app/tests/UiTestSupport.hpp"
#include "app/tests/XvfbServer.hpp"

// Last: Xlib's macros (None, Bool…) clash with the headers above.
#include <X11/Xlib.h>

namespace floatingPanelTests {

namespace display = orvanta::platform::display;

namespace {

// Content that records the backings it is told.
class RecordingContent final : public QWidget, public display::PanelContent {
public:
    void setBacking(display::PanelBacking backing) override { told.push_back(backing); }
    std::vector<display::PanelBacking> told;
};

TEST(QtPanel, WithoutACompositorTheWindowCoversTheFrameAloneAndTheContentIsToldToBeOpaque) {
    orvanta::testing::uiApplication();
    bool composites = true;
    auto* content = new RecordingContent;
    auto panel = display::makeQtPanel(content, 9.5, [&composites] { return composites; });
    QWidget* window = content->window();
    ASSERT_NE(window, content) << "the content sits in the panel's window";
    panel->setFrame({100, 50, 200, 80});

    // With a compositor: the window spans the shadow's room (rounded up) around the frame.
    panel->orderFront();
    panel->fade(1, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->geometry(), QRect(90, 40, 220, 100));
    EXPECT_EQ(content->geometry(), QRect(0, 0, 220, 100));
    EXPECT_EQ(content->told, std::vector<display::PanelBacking>{display::PanelBacking::translucent});

    // The compositor goes: nothing changes while the panel stays up…
    composites = false;
    panel->orderFront();
    EXPECT_EQ(window->geometry(), QRect(90, 40, 220, 100));
    // …and at its next showing the window is the frame, the content's card
    // exactly in it.
    panel->fade(0, 0);
    for (int i = 0; i < 20 && window->isVisible(); ++i) QCoreApplication::processEvents();
    ASSERT_FALSE(window->isVisible()) << "faded out, the window is unmapped";
    panel->fade(1, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->geometry(), QRect(100, 50, 200, 80));
    EXPECT_EQ(content->geometry(), QRect(-10, -10, 220, 100));
    EXPECT_EQ(content->told,
              (std::vector<display::PanelBacking>{display::PanelBacking::translucent, display::PanelBacking::opaque}));
    // A new frame keeps to the backing in force.
    panel->setFrame({300, 60, 200, 120});
    EXPECT_EQ(window->geometry(), QRect(300, 60, 200, 120));
    EXPECT_EQ(content->geometry(), QRect(-10, -10, 220, 140));
}

TEST(X11Compositing, AManagerRunsWhileTheScreensSelectionHasAnOwner) {
    orvanta::testing::XvfbServer server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    EXPECT_EQ(display::x11CompositingManagerRuns(server.name()), std::optional<bool>(false)) << "a bare server";

    // A stand-in compositor: it owns the selection through a window of its own.
    Display* manager = XOpenDisplay(server.name().c_str());
    ASSERT_NE(manager, nullptr);
    const Window owner = XCreateSimpleWindow(manager, DefaultRootWindow(manager), 0, 0, 1, 1, 0, 0, 0);
    // Another screen's selection does not count.
    XSetSelectionOwner(manager, XInternAtom(manager, "_NET_WM_CM_S1", False), owner, CurrentTime);
    XSync(manager, False);
    EXPECT_EQ(display::x11CompositingManagerRuns(server.name()), std::optional<bool>(false));
    XSetSelectionOwner(manager, XInternAtom(manager, "_NET_WM_CM_S0", False), owner, CurrentTime);
    XSync(manager, False);
    EXPECT_EQ(display::x11CompositingManagerRuns(server.name()), std::optional<bool>(true));

    // It ends: its window goes, and the selection with it.
    XCloseDisplay(manager);
    bool gone = false;
    for (int i = 0; i < 50 && !gone; ++i) gone = display::x11CompositingManagerRuns(server.name()) == false;
    EXPECT_TRUE(gone);
    EXPECT_EQ(display::x11CompositingManagerRuns(":4095"), std::nullopt) << "no server there";
}

}  // namespace

}  // namespace floatingPanelTests
