#include <QGuiApplication>

#include <X11/Xlib.h>

#include <string>

#include "app/Platform/Display/Panel.hpp"

namespace orvanta::platform::display {

namespace {

// A compositing manager announces itself by owning this selection, one per screen.
bool managerOwnsSelection(Display* display) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    return XGetSelectionOwner(display, selection) != 0;
}

}  // namespace

std::optional<bool> x11CompositingManagerRuns(const std::string& name) {
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (display == nullptr) return std::nullopt;
    const bool runs = managerOwnsSelection(display);
    XCloseDisplay(display);
    return runs;
}

bool desktopComposites() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    if (const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        x11 != nullptr && x11->display() != nullptr)
        return managerOwnsSelection(x11->display());
    // Without Qt's own connection, one of ours; a display that cannot be
    // reached keeps the translucent look.
    return x11CompositingManagerRuns().value_or(true);
}

}  // namespace orvanta::platform::display
