#pragma once

#include <memory>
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

// A Qt window hosting `content` (whose shadow takes `margin` points around
// the frame): unmanaged by the window manager (override-redirect on X11), on
// every workspace, above other windows, transparent to input, translucent
// where the compositor allows. At opacity 0 the window is also unmapped, so
// nothing shows where no compositor applies the opacity. The desktop has no
// means to keep a window out of captures: the sharing type is kept but not
// enforced.
std::unique_ptr<Panel> makeQtPanel(QWidget* content, double margin);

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
