/*
 * Checks how a running call and a shared screen are recognised from what the system shows: the
 * applications using the microphone, the window titles and the process names. Call detection takes
 * a set of signals and a configuration of prefixes and title patterns, and returns one kind of
 * evidence. The tables run each case through it and compare the whole evidence, including the
 * application id and the title it carries. Screen sharing is judged apart, from windows and
 * processes alone, with no configuration passed in.
 */
#include <gtest/gtest.h>

#include "core/CallHeuristics.hpp"

namespace orvanta::callHeuristicsTests {
namespace {

// Keeps the microphone users in the order given, which matters because the first one that
// qualifies decides the result.
CallSignals signals(std::vector<std::string> mic, std::vector<WindowTitle> windows, bool readable = true) {
    CallSignals s;
    // Gives every client a pid of its own; the expected evidence holds no pid, so the value has no
    // effect on the comparison.
    std::int32_t pid = 100;
    for (auto& id : mic) s.micClients.push_back({std::move(id), pid++});
    s.windowTitles = std::move(windows);
    s.windowsReadable = readable;
    return s;
}

// Fifteen built-in prefixes take indices 0 to 14 and the two extra ones follow in their given
// order, which makes 17. The sizes are pinned, so a change to a built-in list means changing these
// numbers.
TEST(CallDetectorConfig, ExtraPrefixesFollowTheBuiltInNativeOnes) {
    const CallDetectorConfig config({"com.example.meet", "org.visio"}, true);
    ASSERT_EQ(config.nativePrefixes.size(), 17u);
    EXPECT_EQ(config.nativePrefixes.front(), "us.zoom");
    EXPECT_EQ(config.nativePrefixes[14], "com.logmein");
    EXPECT_EQ(config.nativePrefixes[15], "com.example.meet");
    EXPECT_EQ(config.nativePrefixes[16], "org.visio");
    EXPECT_EQ(config.browserPrefixes.size(), 11u);
    EXPECT_EQ(config.titlePatterns.size(), 20u);
    EXPECT_EQ(config.titlePatterns.front(), "meet - ");
    EXPECT_TRUE(config.browserMicOnlyCounts);
}

// With nobody on the microphone there is no call, whatever the windows show. A native application
// then wins over a browser even when listed after it. A browser needs a meeting title; without one
// it counts on the microphone alone if the titles cannot be read or the configuration allows it.
TEST(CallHeuristics, EvidenceTable) {
    // The two configurations differ in browserMicOnlyCounts alone, so rows with the same signals
    // and different results show its effect.
    const CallDetectorConfig strict({}, false);
    const CallDetectorConfig lenient({}, true);
    // Owned by Arc while the rows put Safari or Brave on the microphone: the owner of the window
    // is not compared with the microphone user. The capitals must come back unchanged in the
    // evidence.
    const WindowTitle meetTab{"Arc", "Point hebdo - GOOGLE Meet"};
    const WindowTitle mailTab{"Safari", "Boîte de réception"};
    const WindowTitle accentTab{"Safari", "Réunion équipe"};

    // The configuration is held by pointer and refers to the two locals above, which outlive the
    // table.
    struct Row {
        const char* name;
        CallSignals signals;
        const CallDetectorConfig* config;
        CallEvidence expected;
    };
    const Row rows[] = {
        {"nobody on the microphone", signals({}, {meetTab}), &lenient, NoCall{}},
        {"native prefix with further components", signals({"us.zoom.xos"}, {}), &strict, NativeAppCall{"us.zoom.xos"}},
        {"native wins over an earlier browser", signals({"com.apple.Safari", "com.microsoft.teams2"}, {meetTab}),
         &strict, NativeAppCall{"com.microsoft.teams2"}},
        {"first native user in order", signals({"com.hnc.Discord", "us.zoom.xos"}, {}), &strict,
         NativeAppCall{"com.hnc.Discord"}},
        {"prefixes are case-sensitive", signals({"US.ZOOM.xos"}, {}), &lenient, NoCall{}},
        {"browser with a meeting title, any owner, title as read",
         signals({"com.apple.Safari"}, {mailTab, meetTab}), &strict,
         BrowserCall{"com.apple.Safari", "Point hebdo - GOOGLE Meet"}},
        {"accented French word does not match reunion", signals({"com.apple.Safari"}, {accentTab}), &strict,
         NoCall{}},
        {"titles unreadable: mic only even when it does not count",
         signals({"com.google.Chrome"}, {meetTab}, false), &strict, BrowserMicOnlyCall{"com.google.Chrome"}},
        {"no matching title, mic-only counts", signals({"org.mozilla.firefox"}, {mailTab}), &lenient,
         BrowserMicOnlyCall{"org.mozilla.firefox"}},
        {"no matching title, mic-only does not count", signals({"org.mozilla.firefox"}, {mailTab}), &strict,
         NoCall{}},
        {"unknown application on the microphone", signals({"com.example.recorder"}, {meetTab}), &lenient,
         NoCall{}},
        {"second browser tried after the first fails", signals({"com.example.recorder", "com.brave.Browser"}, {meetTab}),
         &strict, BrowserCall{"com.brave.Browser", "Point hebdo - GOOGLE Meet"}},
    };
    // Prints the name of the row, as the evidence alone would not tell which case failed. In the
    // last row com.example.recorder matches neither list of prefixes, is passed over, and the
    // browser after it decides.
    for (const auto& row : rows)
        EXPECT_EQ(CallHeuristics::evaluate(row.signals, *row.config), row.expected) << row.name;
}

// The prefix com.example.visio also covers com.example.visio.helper, and the evidence carries the
// full id found, not the prefix.
TEST(CallHeuristics, ExtraPrefixCountsAsNative) {
    const CallDetectorConfig config({"com.example.visio"}, false);
    EXPECT_EQ(CallHeuristics::evaluate(signals({"com.example.visio.helper"}, {}), config),
              CallEvidence{NativeAppCall{"com.example.visio.helper"}});
}

// A browser on the microphone alone still counts as a call once it has become evidence; whether it
// may become one was settled in evaluate().
TEST(CallEvidence, LabelsAndIsCall) {
    struct Row {
        CallEvidence evidence;
        const char* label;
        bool isCall;
    };
    const Row rows[] = {
        {NativeAppCall{"us.zoom.xos"}, "app us.zoom.xos", true},
        {BrowserCall{"com.apple.Safari", "Meet - abc"}, "navigateur com.apple.Safari \u2014 Meet - abc", true},
        {BrowserMicOnlyCall{"com.google.Chrome"}, "navigateur com.google.Chrome (micro seul)", true},
        {NoCall{}, "aucun appel", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(label(row.evidence), row.label);
        EXPECT_EQ(isCall(row.evidence), row.isCall) << row.label;
    }
}

// Either a window or a process is enough. The owner and title of a window are read together, so
// "zoom" and "Share" match as a pair. The typographic apostrophe fails where the straight one
// passes, so apostrophes are compared as they are. Process names match in any case and anywhere
// inside a longer name.
TEST(ScreenShareHeuristics, Table) {
    struct Row {
        const char* name;
        std::vector<WindowTitle> windows;
        std::vector<std::string> processes;
        bool sharing;
    };
    const Row rows[] = {
        {"nothing", {}, {}, false},
        {"French control, capital and circumflex", {{"Teams", "Arrêter le partage"}}, {}, true},
        {"typographic apostrophe is not the pattern's", {{"Chrome", "Partage d\u2019écran"}}, {}, false},
        {"straight apostrophe with accent", {{"Chrome", "Partage d'écran en cours"}}, {}, true},
        {"pattern spread over owner and title", {{"zoom", "Share"}}, {}, true},
        {"English control", {{"Zoom", "You're sharing"}}, {}, true},
        {"ordinary window", {{"Zoom", "Réunion Zoom"}}, {"Finder"}, false},
        {"sharing helper process in any case", {}, {"cpthost"}, true},
        {"helper name inside a longer one", {}, {"com.zoom.CPTHOST.helper"}, true},
        {"zoom share process", {}, {"Zoom Share Helper"}, true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ScreenShareHeuristics::isSharing(row.windows, row.processes), row.sharing) << row.name;
}

}  // namespace
}  // namespace orvanta::callHeuristicsTests
