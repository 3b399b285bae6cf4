/*
 * Fills the whole widget with one translucent tint, picked by material and laid down according to
 * the blending. The widget holds a copy of the settings, which a later update replaces before
 * asking for a repaint. The paper tint is resolved while painting, so it follows the appearance in
 * force.
 */
#include "app/UI/VisualEffectBackground.hpp"

#include <QPainter>
#include <QWidget>

#include "app/UI/Theme.hpp"

namespace orvanta::ui {

namespace {

// No compositor blur is assumed: the material is a translucent tint. The HUD
// material is dark in both appearances.
class EffectWidget final : public QWidget {
public:
    EffectWidget(VisualEffectBackground effect, QWidget* parent) : QWidget(parent), effect_(effect) {
        setAttribute(Qt::WA_TranslucentBackground);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    void setEffect(VisualEffectBackground effect) {
        effect_ = effect;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Source mode replaces the pixels, alpha included, so the tint's transparency becomes the
        // window's own; the default mode blends over what is already there.
        if (effect_.blending == VisualEffectBackground::Blending::behindWindow)
            painter.setCompositionMode(QPainter::CompositionMode_Source);
        QColor tint;
        switch (effect_.material) {
        case VisualEffectBackground::Material::hudWindow: tint = QColor(22, 24, 30, 205); break;
        case VisualEffectBackground::Material::windowBackground: tint = Theme::paper.color(0.92); break;
        }
        painter.fillRect(rect(), tint);
    }

private:
    VisualEffectBackground effect_;
};

}  // namespace

QWidget* VisualEffectBackground::make(QWidget* parent) const { return new EffectWidget(*this, parent); }

void VisualEffectBackground::update(QWidget* widget) const {
    // A null pointer or a widget of another class fails the cast and is left untouched.
    if (auto* effect = dynamic_cast<EffectWidget*>(widget)) effect->setEffect(*this);
}

}  // namespace orvanta::ui
