/*
 * Supplies the built-in names in the two lists that `CallDetector::poll` copies into its
 * configuration: the native ones, which the settings' extra names extend, and the browsers. Some
 * programs appear in two spellings, such as "Discord" and "discord".
 */
#include "app/Detection/CallApps.hpp"

namespace orvanta {

CallApps CallApps::defaults() {
    CallApps apps;
    apps.native = {
        "zoom",          "ZoomWebinar",    "teams",          "CiscoCollabHost", "webex",      "slack",
        "Discord",       "discord",        "skypeforlinux",  "jitsi-meet",      "element-desktop",
        "signal-desktop", "telegram-desktop", "Telegram",    "linphone",        "zoiper",     "Zoiper",
        "jami",          "baresip",        "twinkle",        "ekiga",           "mumble",
    };
    apps.browsers = {
        "firefox", "chrome", "google-chrome", "chromium", "brave", "msedge", "microsoft-edge",
        "opera",   "vivaldi", "zen",          "epiphany", "falkon",
    };
    return apps;
}

}  // namespace orvanta
