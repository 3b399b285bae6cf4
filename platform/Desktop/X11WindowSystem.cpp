// X11 backend of the desktop layer: the window manager's client list with
// titles and process ids (EWMH), and pictures of the root window. Xlib's
// macros stay in this file.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/Desktop/ProcessList.hpp"
#include "platform/Desktop/WindowList.hpp"

namespace orvanta::platform::desktop {

namespace {

// Windows vanish between listing and reading: Xlib's default handler would
// end the process on the BadWindow that follows.
int x11IgnoreError(Display*, XErrorEvent*) { return 0; }

void x11InstallErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(&x11IgnoreError);
    });
}

bool waylandSession() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (wayland && *wayland) || (type && std::string_view(type) == "wayland");
}

class X11Connection {
public:
    explicit X11Connection(const std::optional<std::string>& name) : name_(name) {}
    ~X11Connection() {
        if (display_) XCloseDisplay(display_);
    }
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    // Opens the display on first use; null when there is none.
    Display* display() {
        if (!display_ && !waylandSession()) {
            x11InstallErrorHandler();
            display_ = XOpenDisplay(name_ ? name_->c_str() : nullptr);
        }
        return display_;
    }

private:
    std::optional<std::string> name_;
    Display* display_ = nullptr;
};

// A window property as raw items; empty when absent.
std::vector<unsigned char> x11Property(Display* d, Window w, Atom property, Atom type, int& format, unsigned long& items) {
    Atom actualType = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    items = 0;
    format = 0;
    if (XGetWindowProperty(d, w, property, 0, 1 << 20, False, type, &actualType, &format, &items, &after, &data) != Success ||
        !data) {
        items = 0;
        return {};
    }
    std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    std::vector<unsigned char> out(data, data + items * unit);
    XFree(data);
    return out;
}

std::vector<Window> x11ClientList(Display* d) {
    int format = 0;
    unsigned long items = 0;
    auto raw = x11Property(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, format, items);
    std::vector<Window> windows;
    if (format != 32) return windows;
    const auto* ids = reinterpret_cast<const long*>(raw.data());
    for (unsigned long i = 0; i < items; ++i) windows.push_back(static_cast<Window>(ids[i]));
    return windows;
}

std::string x11Title(Display* d, Window w) {
    int format = 0;
    unsigned long items = 0;
    auto utf8 = x11Property(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), format, items);
    if (format == 8 && items > 0) return std::string(reinterpret_cast<const char*>(utf8.data()), items);
    XTextProperty text{};
    std::string title;
    if (XGetWMName(d, w, &text) && text.value) {
        title.assign(reinterpret_cast<const char*>(text.value), text.nitems);
        XFree(text.value);
    }
    return title;
}

std::int32_t x11Pid(Display* d, Window w) {
    int format = 0;
    unsigned long items = 0;
    auto raw = x11Property(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, format, items);
    if (format != 32 || items < 1) return 0;
    return static_cast<std::int32_t>(*reinterpret_cast<const long*>(raw.data()));
}

// The window's rectangle in root coordinates; false when it is gone.
bool x11Frame(Display* d, Window w, int& x, int& y, int& width, int& height) {
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d, w, &attrs)) return false;
    Window child = 0;
    if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child)) return false;
    width = attrs.width;
    height = attrs.height;
    return attrs.map_state == IsViewable;
}

class X11WindowSystem final : public WindowSystem {
public:
    explicit X11WindowSystem(std::optional<std::string> name) : connection_(name) {}

    WindowListing windows() override {
        std::lock_guard lock(mutex_);
        WindowListing listing;
        Display* d = connection_.display();
        if (!d) return listing;
        listing.readable = true;
        for (Window w : x11ClientList(d)) {
            WindowInfo info;
            info.title = x11Title(d, w);
            info.ownerPid = x11Pid(d, w);
            if (auto name = ProcessList::processName(info.ownerPid)) info.ownerName = *name;
            x11Frame(d, w, info.x, info.y, info.width, info.height);
            listing.windows.push_back(std::move(info));
        }
        return listing;
    }

private:
    std::mutex mutex_;
    X11Connection connection_;
};

class X11ScreenGrabber final : public ScreenGrabber {
public:
    explicit X11ScreenGrabber(std::optional<std::string> name) : connection_(name) {}

    std::optional<ScreenImage> grab(const std::vector<std::int32_t>& hiddenPids, int maxWidth, int maxHeight) override {
        std::lock_guard lock(mutex_);
        Display* d = connection_.display();
        if (!d) return std::nullopt;
        Window root = DefaultRootWindow(d);
        XWindowAttributes rootAttrs{};
        if (!XGetWindowAttributes(d, root, &rootAttrs) || rootAttrs.width <= 0 || rootAttrs.height <= 0) return std::nullopt;
        const int width = rootAttrs.width;
        const int height = rootAttrs.height;
        XImage* image = XGetImage(d, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (!image) return std::nullopt;
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
        const unsigned long rm = image->red_mask, gm = image->green_mask, bm = image->blue_mask;
        auto channel = [](unsigned long pixel, unsigned long mask) -> std::uint8_t {
            if (mask == 0) return 0;
            int shift = 0;
            while (!((mask >> shift) & 1)) ++shift;
            unsigned long max = mask >> shift;
            return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
        };
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                unsigned long p = XGetPixel(image, x, y);
                std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
                rgb[i] = channel(p, rm);
                rgb[i + 1] = channel(p, gm);
                rgb[i + 2] = channel(p, bm);
            }
        XDestroyImage(image);

        // Our own windows are painted over, so the picture never shows them.
        for (Window w : x11ClientList(d)) {
            if (std::find(hiddenPids.begin(), hiddenPids.end(), x11Pid(d, w)) == hiddenPids.end()) continue;
            int wx = 0, wy = 0, ww = 0, wh = 0;
            if (!x11Frame(d, w, wx, wy, ww, wh)) continue;
            for (int y = std::max(0, wy); y < std::min(height, wy + wh); ++y)
                for (int x = std::max(0, wx); x < std::min(width, wx + ww); ++x) {
                    std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
                    rgb[i] = rgb[i + 1] = rgb[i + 2] = 0;
                }
        }
        return scaled(rgb, width, height, std::max(1, maxWidth), std::max(1, maxHeight));
    }

private:
    // Fits the picture within the bounds (box average), keeping its shape.
    static ScreenImage scaled(const std::vector<std::uint8_t>& rgb, int width, int height, int maxWidth, int maxHeight) {
        double factor = std::min({1.0, static_cast<double>(maxWidth) / width, static_cast<double>(maxHeight) / height});
        ScreenImage out;
        out.width = std::max(1, static_cast<int>(width * factor));
        out.height = std::max(1, static_cast<int>(height * factor));
        out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
        out.gray.resize(static_cast<std::size_t>(out.width) * out.height);
        for (int oy = 0; oy < out.height; ++oy) {
            int y0 = static_cast<int>(static_cast<long long>(oy) * height / out.height);
            int y1 = std::max(y0 + 1, static_cast<int>(static_cast<long long>(oy + 1) * height / out.height));
            for (int ox = 0; ox < out.width; ++ox) {
                int x0 = static_cast<int>(static_cast<long long>(ox) * width / out.width);
                int x1 = std::max(x0 + 1, static_cast<int>(static_cast<long long>(ox + 1) * width / out.width));
                unsigned long sum[3] = {0, 0, 0};
                unsigned long n = 0;
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) {
                        std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
                        sum[0] += rgb[i];
                        sum[1] += rgb[i + 1];
                        sum[2] += rgb[i + 2];
                        ++n;
                    }
                std::size_t o = static_cast<std::size_t>(oy) * out.width + ox;
                for (int c = 0; c < 3; ++c) out.rgb[o * 3 + c] = static_cast<std::uint8_t>(sum[c] / n);
                out.gray[o] = static_cast<std::uint8_t>((sum[0] * 299 + sum[1] * 587 + sum[2] * 114) / (1000 * n));
            }
        }
        return out;
    }

    std::mutex mutex_;
    X11Connection connection_;
};

}  // namespace

std::unique_ptr<WindowSystem> makeX11WindowSystem(std::optional<std::string> display) {
    return std::make_unique<X11WindowSystem>(std::move(display));
}

std::unique_ptr<ScreenGrabber> makeX11ScreenGrabber(std::optional<std::string> display) {
    return std::make_unique<X11ScreenGrabber>(std::move(display));
}

}  // namespace orvanta::platform::desktop
