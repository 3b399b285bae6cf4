#pragma once

class QWidget;

namespace orvanta::ui {

// A translucent backdrop that fills whatever space it is given, as the
// bottom layer of a window's content.
struct VisualEffectBackground {
    enum class Material { hudWindow, windowBackground };
    // behindWindow shows the desktop through a translucent window (the caller
    // makes the window translucent); withinWindow tints what lies behind in
    // the window itself.
    enum class Blending { behindWindow, withinWindow };

    Material material = Material::hudWindow;
    Blending blending = Blending::behindWindow;

    QWidget* make(QWidget* parent = nullptr) const;
    // Takes the current material and blending; the widget must be one this made.
    void update(QWidget* widget) const;
};

}  // namespace orvanta::ui
