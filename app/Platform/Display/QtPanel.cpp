/*
 * Hosts a content widget in a frameless Qt window and turns the panel's calls into geometry,
 * stacking and opacity. A fade to a positive opacity sends a hidden window through `orderFront`,
 * which picks the backing for the current desktop and maps the window at opacity 0; the animation
 * then raises it. A finished fade to 0 unmaps it again. Frame and backing meet in `place`, the one
 * step that sets geometry.
 */
#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

#include <cmath>

#include "app/Platform/Display/Panel.hpp"

namespace orvanta::platform::display {

namespace {

class QtPanel final : public Panel {
public:
    // The margin is rounded up, so a shadow needing 12.3 points gets 13 rather than being cut.
    QtPanel(QWidget* content, double margin, std::function<bool()> composites)
        : margin_(static_cast<int>(std::ceil(margin))),
          composites_(composites ? std::move(composites) : std::function<bool()>(desktopComposites)),
          content_(content) {
        window_ = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                           Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus |
                                           Qt::WindowTransparentForInput);
        // Kept in both backings: the window's visual is chosen once, when it
        // is first made, and a compositor may start or stop later.
        window_->setAttribute(Qt::WA_TranslucentBackground);
        window_->setAttribute(Qt::WA_ShowWithoutActivating);
        window_->setAttribute(Qt::WA_X11DoNotAcceptFocus);
        window_->setFocusPolicy(Qt::NoFocus);
        window_->setWindowTitle(QStringLiteral("Orva"));
        // Placed by hand: on an opaque backing the content reaches past the
        // window's edges by its shadow's room.
        content_->setParent(window_);
        animation_ = new QPropertyAnimation(window_, "windowOpacity", window_);
        // `alpha_` holds the latest fade's target, so the window is hidden only when that target
        // is 0. A fade stopped midway does not emit `finished`.
        QObject::connect(animation_, &QPropertyAnimation::finished, window_, [this] {
            if (alpha_ <= 0) window_->hide();
        });
        window_->setWindowOpacity(0);
        followDesktop();
    }
    // The window owns the content and the animation as its children, so both go with it.
    ~QtPanel() override { delete window_; }

    void setFrame(const Rect& f) override {
        frame_ = f;
        place();
    }
    Rect frame() const override { return frame_; }

    void orderFront() override {
        if (!window_->isVisible()) {
            followDesktop();
            window_->setWindowOpacity(0);
            window_->show();
        }
        window_->raise();
    }

    void fade(double alpha, double seconds) override {
        alpha_ = alpha;
        animation_->stop();
        if (alpha > 0 && !window_->isVisible()) orderFront();
        if (!window_->isVisible()) return;
        animation_->setDuration(static_cast<int>(std::lround(seconds * 1000)));
        // Starts from the opacity reached so far: a fade-out interrupted at 0.4 turns back from
        // 0.4 without a jump.
        animation_->setStartValue(window_->windowOpacity());
        animation_->setEndValue(alpha);
        animation_->start();
    }
    double alpha() const override { return alpha_; }

    void setSharingType(SharingType type) override { sharing_ = type; }
    SharingType sharingType() const override { return sharing_; }

private:
    // Asked as the panel comes on screen, not at every repaint: the check is a
    // round trip to the display.
    void followDesktop() {
        const PanelBacking backing = composites_() ? PanelBacking::translucent : PanelBacking::opaque;
        // `told_` forces the first pass through: `backing_` starts as translucent, and a first
        // answer of translucent would otherwise never reach the content.
        if (told_ && backing == backing_) return;
        told_ = true;
        backing_ = backing;
        if (auto* aware = dynamic_cast<PanelContent*>(content_.data())) aware->setBacking(backing);
        place();
    }

    void place() {
        // With margin 20 and a 300x80 frame at (100, 50), a translucent window is 340x120 at (80,
        // 30) with the content at (0, 0). An opaque one is 300x80 at (100, 50) with the content at
        // (-20, -20), so its shadow area is clipped.
        const int room = backing_ == PanelBacking::translucent ? margin_ : 0;
        const int width = static_cast<int>(std::lround(frame_.width));
        const int height = static_cast<int>(std::lround(frame_.height));
        window_->setGeometry(static_cast<int>(std::lround(frame_.x)) - room,
                             static_cast<int>(std::lround(frame_.y)) - room, width + 2 * room, height + 2 * room);
        if (content_) content_->setGeometry(room - margin_, room - margin_, width + 2 * margin_, height + 2 * margin_);
    }

    int margin_;
    std::function<bool()> composites_;
    QPointer<QWidget> content_;
    QPointer<QWidget> window_;
    QPropertyAnimation* animation_ = nullptr;
    Rect frame_;
    double alpha_ = 0;
    PanelBacking backing_ = PanelBacking::translucent;
    bool told_ = false;
    SharingType sharing_ = SharingType::readOnly;
};

}  // namespace

std::unique_ptr<Panel> makeQtPanel(QWidget* content, double margin, std::function<bool()> composites) {
    return std::make_unique<QtPanel>(content, margin, std::move(composites));
}

}  // namespace orvanta::platform::display
