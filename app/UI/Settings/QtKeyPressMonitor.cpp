/*
 * Hands the application's key presses to the installed handlers through a single event filter on
 * the application object. The filter goes on with the first handler and comes off with the last.
 * In between, each press is translated to a KeyPress and kept from the widgets.
 */
#include "app/UI/Settings/QtKeyPressMonitor.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>

#include "app/UI/KeyCodes.hpp"

namespace orvanta::ui {

QtKeyPressMonitor::~QtKeyPressMonitor() {
    // At exit the application object may already be gone, so it is looked up again before use.
    if (filtering_ && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

std::optional<int> QtKeyPressMonitor::install(Handler handler) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return std::nullopt;
    // Tokens only count up, so an old one does not match a handler installed later.
    const int token = ++next_;
    handlers_[token] = std::move(handler);
    if (!filtering_) {
        app->installEventFilter(this);
        filtering_ = true;
    }
    return token;
}

void QtKeyPressMonitor::remove(int token) {
    handlers_.erase(token);
    if (handlers_.empty() && filtering_) {
        if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
        filtering_ = false;
    }
}

KeyPress QtKeyPressMonitor::translate(const QKeyEvent& event) {
    return translate(event, QGuiApplication::platformName() == QLatin1String("xcb"));
}

KeyPress QtKeyPressMonitor::translate(const QKeyEvent& event, bool x11) {
    KeyPress press;
    press.modifiers = keycodes::modifiersFromQt(static_cast<int>(event.modifiers()));
    press.modifierOnly = keycodes::isModifierKey(event.key());
    // On X11 the hardware scan code is tried first. When it is 0 or has no counterpart, keyCode
    // stays empty and the Qt key decides.
    if (x11 && event.nativeScanCode() != 0) press.keyCode = keycodes::keyCodeFromX11(event.nativeScanCode());
    if (!press.keyCode)
        press.keyCode = keycodes::keyCodeFromQt(event.key(), event.modifiers().testFlag(Qt::KeypadModifier));
    return press;
}

bool QtKeyPressMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (handlers_.empty()) return QObject::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::ShortcutOverride:
            // Claimed, so no window shortcut fires; the press itself follows.
            event->accept();
            return true;
        case QEvent::KeyPress: {
            // Swallowed at its first delivery, so it reaches nothing else.
            const KeyPress press = translate(*static_cast<QKeyEvent*>(event));
            // The copy keeps a running handler alive while remove() erases it from handlers_; the
            // lookup in the loop skips a handler that an earlier one removed during the same
            // press.
            auto copy = handlers_;  // a handler may remove itself
            for (auto& [token, handler] : copy)
                if (handlers_.count(token)) handler(press);
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
    }
}

}  // namespace orvanta::ui
