/*
 * Turns one poll's observations into a verdict by matching text against lists. For calls,
 * microphone users are compared with id prefixes, and for browsers the window titles are searched
 * for meeting words; the result is a variant that the status text is then built from. Screen
 * sharing is judged separately, from window and process names. Nothing is kept between polls.
 */
#include "core/CallHeuristics.hpp"

#include "platform/Foundation/Overloaded.hpp"
#include "platform/NaturalLanguage/TextFolding.hpp"

namespace orvanta {
namespace {

bool startsWithAny(std::string_view id, const std::vector<std::string>& prefixes) {
    for (const auto& p : prefixes)
        if (id.starts_with(p)) return true;
    return false;
}

// Lower case, without accents.
constexpr std::array<std::string_view, 18> kSharingWindowPatterns{
    "zoom share",           "sharing your screen", "is sharing your screen", "stop sharing",
    "you're sharing",       "you are sharing",     "share toolbar",          "partage votre ecran",
    "partage de votre ecran", "arreter le partage", "vous partagez",         "partage d'ecran",
    "sharing control bar",  "screen sharing",      "presenting to everyone", "vous presentez",
    "stop presenting",      "arreter la presentation",
};
// Folded at the point of use, unlike the window patterns, which are already written in folded
// form.
constexpr std::array<std::string_view, 2> kSharingProcessPatterns{"CptHost", "zoom share"};

}  // namespace

bool isCall(const CallEvidence& evidence) noexcept { return !std::holds_alternative<NoCall>(evidence); }

std::string label(const CallEvidence& evidence) {
    // One lambda per alternative: adding a kind of evidence without its own lambda stops the build
    // here.
    return std::visit(orvanta::platform::Overloaded{
                          [](const NoCall&) { return std::string("aucun appel"); },
                          [](const NativeAppCall& e) { return "app " + e.bundleID; },
                          [](const BrowserCall& e) { return "navigateur " + e.bundleID + " \u2014 " + e.title; },
                          [](const BrowserMicOnlyCall& e) { return "navigateur " + e.bundleID + " (micro seul)"; },
                      },
                      evidence);
}

CallDetectorConfig::CallDetectorConfig(const std::vector<std::string>& extraPrefixes, bool micOnlyCounts)
    : nativePrefixes(defaultNative.begin(), defaultNative.end()),
      browserPrefixes(defaultBrowsers.begin(), defaultBrowsers.end()),
      titlePatterns(defaultTitlePatterns.begin(), defaultTitlePatterns.end()),
      browserMicOnlyCounts(micOnlyCounts) {
    nativePrefixes.insert(nativePrefixes.end(), extraPrefixes.begin(), extraPrefixes.end());
}

CallEvidence CallHeuristics::evaluate(const CallSignals& signals, const CallDetectorConfig& config) {
    if (signals.micClients.empty()) return NoCall{};

    // This loop finishes over all clients before a browser is considered, which is what gives
    // native applications priority.
    for (const auto& client : signals.micClients)
        for (const auto& prefix : config.nativePrefixes)
            if (std::string_view(client.bundleID).starts_with(prefix)) return NativeAppCall{client.bundleID};

    // Titles are lower-cased once per poll, not once per browser.
    std::vector<std::string> lowered;
    bool loweredReady = false;

    for (const auto& client : signals.micClients) {
        if (!startsWithAny(client.bundleID, config.browserPrefixes)) continue;
        // Without readable titles nothing could confirm a meeting, so the browser counts at once,
        // whatever browserMicOnlyCounts says.
        if (!signals.windowsReadable) return BrowserMicOnlyCall{client.bundleID};

        if (!loweredReady) {
            lowered.reserve(signals.windowTitles.size());
            for (const auto& w : signals.windowTitles) lowered.push_back(platform::text::lowercased(w.title));
            loweredReady = true;
        }
        // lowered[i] and windowTitles[i] are the same window, so the match is made on the
        // lower-cased copy and the title is returned as read. Titles of all windows are searched,
        // not just those of the browser.
        for (std::size_t i = 0; i < lowered.size(); ++i)
            for (const auto& pattern : config.titlePatterns)
                if (lowered[i].find(pattern) != std::string::npos)
                    return BrowserCall{client.bundleID, signals.windowTitles[i].title};

        // Reached when no title matched. With the flag off, the loop goes on to the next browser
        // and normally ends in NoCall.
        if (config.browserMicOnlyCounts) return BrowserMicOnlyCall{client.bundleID};
    }
    return NoCall{};
}

bool ScreenShareHeuristics::isSharing(const std::vector<WindowTitle>& windowTitles,
                                      const std::vector<std::string>& processNames) {
    for (const auto& w : windowTitles) {
        // Owner and title are joined by a space, so a pattern may span both: owner "Zoom" with
        // title "Share" folds to "zoom share" and matches.
        const std::string folded = platform::text::foldCaseAndDiacritics(w.owner + " " + w.title);
        for (std::string_view pattern : kSharingWindowPatterns)
            if (folded.find(pattern) != std::string::npos) return true;
    }
    for (const auto& name : processNames) {
        const std::string folded = platform::text::foldCase(name);
        for (std::string_view pattern : kSharingProcessPatterns)
            if (folded.find(platform::text::foldCase(pattern)) != std::string::npos) return true;
    }
    return false;
}

}  // namespace orvanta
