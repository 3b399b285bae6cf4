/*
 * Turns the controller's menu entries and its listening and loading flags into a Qt tray icon. The
 * item from makeItem keeps the entries callback and calls it when its menu is about to show, then
 * passes the result to fill, so nothing has to keep the menu in step while it is closed. State
 * travels the other way through setIcon, which draws a fresh picture with icon, and setTitle,
 * which rewrites the tooltip. The static icon and fill keep no state between calls.
 */
#include "app/Shell/TrayStatusBar.hpp"

#include <QAction>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "app/UI/Theme.hpp"
#include "core/Brand.hpp"

namespace orvanta {

namespace {

constexpr double iconWidth = 20;
constexpr double iconHeight = 18;

// Read anew at each setIcon, so the ink follows the appearance in force when the icon is drawn.
QColor trayInk() {
    return ui::Theme::appearance() == ui::Appearance::dark ? QColor(Qt::white) : QColor(Qt::black);
}

class TrayStatusItem final : public StatusItem {
public:
    explicit TrayStatusItem(std::function<std::vector<MenuItem>()> entries) : entries_(std::move(entries)) {
        menu_ = new QMenu();
        QObject::connect(menu_, &QMenu::aboutToShow, menu_, [this] {
            // fill only appends, so the entries of the last opening must go first.
            menu_->clear();
            TrayStatusBar::fill(*menu_, entries_());
        });
        tray_.setContextMenu(menu_);
        tray_.setToolTip(QString::fromStdString(std::string(Brand::name)));
        // A left click opens the same menu.
        QObject::connect(&tray_, &QSystemTrayIcon::activated, &tray_, [this](QSystemTrayIcon::ActivationReason why) {
            if (why == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
        });
        setIcon(false, false);
        tray_.show();
    }
    ~TrayStatusItem() override {
        tray_.hide();
        // The tray icon does not own its context menu and the menu has no parent, so it is deleted
        // here.
        delete menu_;
    }

    void setIcon(bool listening, bool loading) override {
        tray_.setIcon(QIcon(QPixmap::fromImage(TrayStatusBar::icon(listening, loading, trayInk()))));
    }
    void setTitle(const std::string& title) override {
        const std::string brand(Brand::name);
        tray_.setToolTip(QString::fromStdString(title.empty() ? brand : brand + " · " + title));
    }

private:
    std::function<std::vector<MenuItem>()> entries_;
    QSystemTrayIcon tray_;
    QMenu* menu_ = nullptr;
};

}  // namespace

std::unique_ptr<StatusItem> TrayStatusBar::makeItem(std::function<std::vector<MenuItem>()> menu) {
    return std::make_unique<TrayStatusItem>(std::move(menu));
}

QImage TrayStatusBar::icon(bool listening, bool loading, QColor ink, double scale) {
    // The default scale of 2 gives 40 × 36 pixels; the painter's scale below lets the drawing stay
    // in grid units.
    QImage image(static_cast<int>(iconWidth * scale), static_cast<int>(iconHeight * scale),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(1.0);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    // The grid counts y upwards from the bottom.
    const auto at = [](double x, double y) { return QPointF(x, iconHeight - y); };
    QPen pen(ink, 1.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (loading) pen.setDashPattern({2.2 / 1.9, 2.6 / 1.9});  // Qt counts dashes in pen widths
    painter.setPen(pen);
    // The lower chevron runs from height 3.2 to its tip at 7.8, the upper from 8.6 to 13.2.
    for (double y : {3.2, 8.6}) {
        QPainterPath chevron(at(3.2, y));
        chevron.lineTo(at(9.0, y + 4.6));
        chevron.lineTo(at(14.8, y));
        painter.drawPath(chevron);
    }
    if (listening) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        // The dot spans 15.2 to 19.6 across and 2 to 6.4 down from the top, just inside the grid.
        painter.drawEllipse(QRectF(15.2, iconHeight - (11.6 + 4.4), 4.4, 4.4));
    }
    return image;
}

void TrayStatusBar::fill(QMenu& menu, const std::vector<MenuItem>& items) {
    for (const MenuItem& item : items) {
        if (item.separator) {
            menu.addSeparator();
            continue;
        }
        const QString title = QString::fromStdString(item.title);
        // An entry with a submenu recurses, and its own action, check and shortcut are not used.
        if (!item.submenu.empty()) {
            QMenu* sub = menu.addMenu(title);
            fill(*sub, item.submenu);
            continue;
        }
        QAction* action = menu.addAction(title);
        // An entry without an action is shown greyed, even if marked enabled.
        action->setEnabled(item.enabled && item.action != nullptr);
        if (item.checked) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        if (!item.shortcut.empty())
            action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + QString::fromStdString(item.shortcut).toUpper()));
        // The callback is copied, because `items` may be gone by the time the user clicks.
        if (item.action) QObject::connect(action, &QAction::triggered, &menu, [fn = item.action] { fn(); });
    }
}

}  // namespace orvanta
