#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::platform::desktop {

// One top-level window of the desktop.
struct WindowInfo {
    std::string ownerName;     // the owning process's name, empty when unknown
    std::int32_t ownerPid = 0; // 0 when the window does not say
    std::string title;
    // Position and size on the screen, in pixels.
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowInfo&) const = default;
};

struct WindowListing {
    std::vector<WindowInfo> windows;
    // Whether other applications' titles can be read at all (false under
    // Wayland, where clients cannot see each other's windows, or with no display).
    bool readable = false;
};

// The desktop's windows and pictures of the screen.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // Every top-level window the window manager lists, in its order.
    virtual WindowListing windows() = 0;
};

// Grey pixels of a picture of the screen, row by row, one byte a pixel.
struct ScreenImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> gray;  // width × height
    // RGB pixels as read, 3 bytes a pixel (for callers that need colour).
    std::vector<std::uint8_t> rgb;
};

class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;
    // A picture of the whole screen in which the windows of the processes
    // `hiddenPids` are painted over (black), scaled down to fit within
    // maxWidth × maxHeight; none when no picture can be taken.
    virtual std::optional<ScreenImage> grab(const std::vector<std::int32_t>& hiddenPids, int maxWidth, int maxHeight) = 0;
};

// The X11 backend (EWMH window list, root-window picture). `display` is an X
// display name; none takes $DISPLAY. A Wayland session (WAYLAND_DISPLAY set,
// or XDG_SESSION_TYPE "wayland") reads as unreadable: its X server only
// shows the few X clients.
std::unique_ptr<WindowSystem> makeX11WindowSystem(std::optional<std::string> display = std::nullopt);
std::unique_ptr<ScreenGrabber> makeX11ScreenGrabber(std::optional<std::string> display = std::nullopt);

}  // namespace orvanta::platform::desktop
