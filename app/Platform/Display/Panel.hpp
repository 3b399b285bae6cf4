#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Platform/Display/Screens.hpp"

class QWidget;

namespace orvanta::platform::display {

// Whether a window may appear in screen captures and shares.
enum class SharingType { none, readOnly };

// A floating panel above every other window: no frame, never takes focus or
// clicks, transparent where its content is. Main thread.
class Panel {
public:
    virtual ~Panel() = default;
    // The content's own rectangle (its shadow may spread outside it).
    virtual void setFrame(const Rect& frame) = 0;
    virtual Rect frame() const = 0;
    // Brings the panel in front of every window, without activating anything.
    virtual void orderFront() = 0;
    // Animates the panel's opacity to `alpha` over `seconds`.
    virtual void fade(double alpha, double seconds) = 0;
    virtual double alpha() const = 0;
    virtual void setSharingType(SharingType type) = 0;
    virtual SharingType sharingType() const = 0;
};

// How a panel's window shows what its content leaves transparent: see-through
// where a compositor blends windows, black where none does (an X11 desktop
// without a compositing manager).
enum class PanelBacking { translucent, opaque };

// Content that draws itself for the backing it is shown on: on an opaque
// window, the panel shows only the frame (no room for a shadow), which the
// content fills without leaving anything transparent.
class PanelContent {
public:
    virtual ~PanelContent() = default;
    virtual void setBacking(PanelBacking backing) = 0;
};

// Whether the desktop blends see-through windows with what lies behind them:
// on X11, whether a compositing manager owns the `_NET_WM_CM_S<screen>`
// selection of the program's display; other platforms always composite.
bool desktopComposites();
// The X11 check alone, on the display `name` (the environment's when empty);
// none when it cannot be opened.
std::optional<bool> x11CompositingManagerRuns(const std::string& name = {});

// A Qt window hosting `content` (whose shadow takes `margin` points around
// the frame): unmanaged by the window manager (override-redirect on X11), on
// every workspace, above other windows, transparent to input. Each time it
// comes on screen it asks `composites` (`desktopComposites` when empty): with
// a compositor the window is translucent and spans the shadow; without one it
// covers the frame alone and the content (a `PanelContent`) is told to draw
// opaque. At opacity 0 the window is also unmapped, so nothing shows where no
// compositor applies the opacity. The desktop has no means to keep a window
// out of captures: the sharing type is kept but not enforced.
std::unique_ptr<Panel> makeQtPanel(QWidget* content, double margin, std::function<bool()> composites = {});

// Records what it is told; fades complete at once.
class FakePanel final : public Panel {
public:
    void setFrame(const Rect& f) override {
        frame_ = f;
        frames.push_back(f);
    }
    Rect frame() const override { return frame_; }
    void orderFront() override { ++frontOrders; }
    void fade(double alpha, double seconds) override {
        alpha_ = alpha;
        fades.push_back({alpha, seconds});
    }
    double alpha() const override { return alpha_; }
    void setSharingType(SharingType type) override { sharing_ = type; }
    SharingType sharingType() const override { return sharing_; }

    struct Fade {
        double alpha;
        double seconds;
    };
    std::vector<Rect> frames;
    std::vector<Fade> fades;
    int frontOrders = 0;

private:
    Rect frame_;
    double alpha_ = 0;
    SharingType sharing_ = SharingType::readOnly;
};

}  // namespace orvanta::platform::display
