#include <QPointer>
#include <QPropertyAnimation>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>

#include "app/Platform/Display/Panel.hpp"

namespace orvanta::platform::display {

namespace {

class QtPanel final : public Panel {
public:
    QtPanel(QWidget* content, double margin) : margin_(margin) {
        window_ = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                           Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus |
                                           Qt::WindowTransparentForInput);
        window_->setAttribute(Qt::WA_TranslucentBackground);
        window_->setAttribute(Qt::WA_ShowWithoutActivating);
        window_->setAttribute(Qt::WA_X11DoNotAcceptFocus);
        window_->setFocusPolicy(Qt::NoFocus);
        window_->setWindowTitle(QStringLiteral("Orva"));
        auto* layout = new QVBoxLayout(window_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        animation_ = new QPropertyAnimation(window_, "windowOpacity", window_);
        QObject::connect(animation_, &QPropertyAnimation::finished, window_, [this] {
            if (alpha_ <= 0) window_->hide();
        });
        window_->setWindowOpacity(0);
    }
    ~QtPanel() override { delete window_; }

    void setFrame(const Rect& f) override {
        frame_ = f;
        const int m = static_cast<int>(std::ceil(margin_));
        window_->setGeometry(static_cast<int>(std::lround(f.x)) - m, static_cast<int>(std::lround(f.y)) - m,
                             static_cast<int>(std::lround(f.width)) + 2 * m,
                             static_cast<int>(std::lround(f.height)) + 2 * m);
    }
    Rect frame() const override { return frame_; }

    void orderFront() override {
        if (!window_->isVisible()) {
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
        animation_->setStartValue(window_->windowOpacity());
        animation_->setEndValue(alpha);
        animation_->start();
    }
    double alpha() const override { return alpha_; }

    void setSharingType(SharingType type) override { sharing_ = type; }
    SharingType sharingType() const override { return sharing_; }

private:
    double margin_;
    QPointer<QWidget> window_;
    QPropertyAnimation* animation_ = nullptr;
    Rect frame_;
    double alpha_ = 0;
    SharingType sharing_ = SharingType::readOnly;
};

}  // namespace

std::unique_ptr<Panel> makeQtPanel(QWidget* content, double margin) { return std::make_unique<QtPanel>(content, margin); }

}  // namespace orvanta::platform::display
