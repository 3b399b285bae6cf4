/*
 * Translates Qt's screens into `Screen` values, built anew from Qt's state at each call so nothing
 * cached can go stale.
 */
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "app/Platform/Display/Screens.hpp"

namespace orvanta::platform::display {

namespace {

Rect rectOf(const QRect& r) { return {double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }

Screen screenOf(const QScreen* screen) {
    Screen out;
    out.name = screen->name().toStdString();
    // An empty name would hash to the same starting value for each nameless output, so the number
    // is left unset.
    if (!out.name.empty()) out.number = displayNumber(out.name);
    out.frame = rectOf(screen->geometry());
    out.visibleFrame = rectOf(screen->availableGeometry());
    return out;
}

class QtScreenList final : public ScreenList {
public:
    std::vector<Screen> screens() const override {
        std::vector<Screen> out;
        const QScreen* primary = QGuiApplication::primaryScreen();
        if (primary != nullptr) out.push_back(screenOf(primary));
        // The primary screen is already first in the list and is skipped here.
        for (const QScreen* screen : QGuiApplication::screens())
            if (screen != primary) out.push_back(screenOf(screen));
        return out;
    }
    std::optional<Screen> mainScreen() const override {
        // Qt knows only this program's focus window; while another program has the focus, the
        // primary screen is used.
        if (const QWindow* focus = QGuiApplication::focusWindow(); focus != nullptr && focus->screen() != nullptr)
            return screenOf(focus->screen());
        if (const QScreen* primary = QGuiApplication::primaryScreen()) return screenOf(primary);
        return std::nullopt;
    }
};

}  // namespace

std::uint32_t displayNumber(const std::string& outputName) {
    std::uint32_t hash = 2166136261u;
    // Bytes are taken unsigned so that non-ASCII names are not sign-extended; the product wraps at
    // 32 bits. "a" gives 0xE40C292C.
    for (unsigned char c : outputName) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash == 0 ? 1 : hash;
}

std::unique_ptr<ScreenList> makeQtScreenList() { return std::make_unique<QtScreenList>(); }

}  // namespace orvanta::platform::display
