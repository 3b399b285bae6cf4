#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// What the display and sound-server checks of LinuxDesktop look at, so the
// explanation can be worked out from a fake as well as from the real session.
struct AccessProbe {
    std::string platformName;  // Qt's platform plugin: "xcb", "wayland", "offscreen"…
    std::function<std::optional<std::string>(std::string_view)> environment;
    std::function<bool()> windowListReadable;                          // asked on X11 only
    std::function<bool(const std::filesystem::path&)> socketAnswers;  // the sound server's socket
};

struct AccessFindings {
    bool displayOK = false;
    bool soundOK = false;
    // One French line per missing piece, saying why; empty when nothing is.
    std::vector<std::string> problems;
};

AccessFindings checkAccess(const AccessProbe& probe);

// The panel's text for a check: the problems one per line, or that all is there.
std::string accessSummary(const std::vector<std::string>& problems);

}  // namespace orvanta
