#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The decision logic behind the call detector's polls: why a call seems to be
// running, and whether the user is sharing the screen. Pure functions.
namespace orvanta {

// A process that currently uses the microphone.
struct MicClient {
    std::string bundleID;
    std::int32_t pid = 0;
    bool operator==(const MicClient&) const = default;
};

// A window of another application: its owner's name and its title.
struct WindowTitle {
    std::string owner;
    std::string title;
    bool operator==(const WindowTitle&) const = default;
};

// One poll's observations.
struct CallSignals {
    std::vector<MicClient> micClients;   // in the detector's order
    std::vector<WindowTitle> windowTitles;
    bool windowsReadable = false;  // may other applications' titles be read at all
};

// Why a call seems to be running.
struct NativeAppCall {  // a meeting application uses the microphone
    std::string bundleID;
    bool operator==(const NativeAppCall&) const = default;
};
struct BrowserCall {  // a browser uses the microphone and a window title names a meeting
    std::string bundleID;
    std::string title;  // as read, not lower-cased
    bool operator==(const BrowserCall&) const = default;
};
struct BrowserMicOnlyCall {  // a browser uses the microphone, no title confirms it
    std::string bundleID;
    bool operator==(const BrowserMicOnlyCall&) const = default;
};
struct NoCall {
    bool operator==(const NoCall&) const = default;
};
using CallEvidence = std::variant<NoCall, NativeAppCall, BrowserCall, BrowserMicOnlyCall>;

// True for every evidence but NoCall.
bool isCall(const CallEvidence& evidence) noexcept;
// The French status text naming the cause ("app us.zoom.xos", "aucun appel"…).
std::string label(const CallEvidence& evidence);

struct CallDetectorConfig {
    static constexpr std::array<std::string_view, 15> defaultNative{
        "us.zoom",          "com.microsoft.teams", "Cisco-Systems.Spark",       "com.cisco.webex",
        "com.webex",        "com.apple.FaceTime",  "com.tinyspeck.slackmacgap", "com.hnc.Discord",
        "com.skype",        "com.google.meet",     "com.loom",                  "com.around",
        "com.whereby",      "com.gotomeeting",     "com.logmein",
    };
    static constexpr std::array<std::string_view, 11> defaultBrowsers{
        "com.google.Chrome", "com.apple.Safari",      "com.apple.WebKit",    "company.thebrowser.Browser",
        "com.brave.Browser", "com.microsoft.edgemac", "org.mozilla.firefox", "com.operasoftware",
        "com.vivaldi",       "org.chromium",          "app.zen-browser",
    };
    // Lower case; matched against lower-cased window titles.
    static constexpr std::array<std::string_view, 20> defaultTitlePatterns{
        "meet - ", "google meet", "meet.google.com", "microsoft teams", "teams.microsoft.com",
        "zoom meeting", "zoom.us", "webex", "whereby", "jitsi", "huddle", "discord", "around", "livestorm",
        "gather", "visio", "video call", "appel vid", "reunion", "meeting",
    };

    // The built-in lists, with `extraPrefixes` after the native ones.
    CallDetectorConfig(const std::vector<std::string>& extraPrefixes, bool browserMicOnlyCounts);

    std::vector<std::string> nativePrefixes;
    std::vector<std::string> browserPrefixes;
    std::vector<std::string> titlePatterns;
    // Whether a browser on the microphone counts as a call without a title to confirm it.
    bool browserMicOnlyCounts = false;
};

namespace CallHeuristics {
// One poll turned into evidence. Native meeting applications win over browsers
// whatever their place among the microphone users.
CallEvidence evaluate(const CallSignals& signals, const CallDetectorConfig& config);
}  // namespace CallHeuristics

namespace ScreenShareHeuristics {
// True when a window (owner and title, folded for case and accents) shows a
// screen-sharing control, or a process name contains "CptHost" or "zoom share"
// in any case.
bool isSharing(const std::vector<WindowTitle>& windowTitles, const std::vector<std::string>& processNames);
}  // namespace ScreenShareHeuristics

}  // namespace orvanta
