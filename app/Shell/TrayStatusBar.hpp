#pragma once

#include <QColor>
#include <QImage>

#include "app/Controller/ControllerPorts.hpp"

class QMenu;

namespace orvanta {

// The status item as a tray icon (freedesktop status notifier or the X11
// system tray, whichever Qt finds). Its menu is rebuilt from the
// controller's entries each time it is about to open.
class TrayStatusBar final : public StatusBar {
public:
    std::unique_ptr<StatusItem> makeItem(std::function<std::vector<MenuItem>()> menu) override;

    // The drawn icon: two upward chevrons (dashed while loading) and a dot at
    // the upper right while listening, on a 20 × 18 point grid.
    static QImage icon(bool listening, bool loading, QColor ink, double scale = 2.0);
    // Fills `menu` with `items` (submenus, separators, checks, disabled lines).
    static void fill(QMenu& menu, const std::vector<MenuItem>& items);
};

}  // namespace orvanta
