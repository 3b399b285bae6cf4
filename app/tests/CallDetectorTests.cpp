/*
 * Drives a CallDetector one poll at a time and checks at which poll it reports a call or a share
 * starting and ending. In most tests a DetectorRig supplies the windows, recording clients,
 * process names and settings; the test edits them between polls and the detector reads them again
 * through shared pointers and callbacks. Changes are stored with the poll number, so an expected
 * pair such as {4, true} pins the exact delay. The last two tests use the real window and sound
 * sources instead.
 */
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "app/Detection/CallDetector.hpp"
#include "app/tests/CaptureTestSupport.hpp"
#include "core/Settings/SettingsData.hpp"
#include "platform/Audio/AudioCapture.hpp"
#include "platform/Desktop/WindowList.hpp"
#include "platform/tests/support/PrivateSoundServer.hpp"

namespace orvanta::callDetectorTests {
namespace {

class ScriptedWindows final : public platform::desktop::WindowSystem {
public:
    platform::desktop::WindowListing listing;
    platform::desktop::WindowListing windows() override { return listing; }
};

class ScriptedRecorders final : public platform::audio::RecordingClientList {
public:
    std::vector<platform::audio::RecordingClient> list;
    // Lets a test prove that the microphone list was not even asked for.
    int queries = 0;
    std::vector<platform::audio::RecordingClient> clients() override {
        ++queries;
        return list;
    }
};

// Must stay where it was built: the callbacks capture this, and a moved rig would leave them
// pointing at the old object. The detector is declared last so that it is destroyed first, before
// the data those callbacks use.
struct DetectorRig {
    std::shared_ptr<ScriptedWindows> windows = std::make_shared<ScriptedWindows>();
    std::shared_ptr<ScriptedRecorders> recorders = std::make_shared<ScriptedRecorders>();
    std::vector<std::string> processes;
    SettingsData settings;
    std::vector<std::pair<int, bool>> callChanges;  // poll number, in call
    std::vector<std::pair<int, bool>> shareChanges;
    int polls = 0;
    std::unique_ptr<CallDetector> detector;

    DetectorRig() {
        windows->listing.readable = true;
        CallDetector::Sources sources;
        sources.windows = windows;
        sources.recorders = recorders;
        sources.processNames = [this] { return processes; };
        sources.selfPid = 4242;
        detector = std::make_unique<CallDetector>([this] { return settings; }, sources);
        detector->onCallStateChange = [this](bool inCall, const CallEvidence&) { callChanges.emplace_back(polls, inCall); };
        detector->onShareStateChange = [this](bool sharing) { shareChanges.emplace_back(polls, sharing); };
    }
    void setMic(bool on) {
        recorders->list.clear();
        // The two flags are monitor and paused; both are false here, so this client counts as a
        // live microphone user.
        if (on) recorders->list.push_back({100, "zoom", "ZOOM VoiceEngine", false, false});
    }
    void poll(int times = 1) {
        for (int i = 0; i < times; ++i) {
            // Counted before the detector runs, so a change reported during the first poll is
            // stored as number 1.
            ++polls;
            detector->poll();
        }
    }
};

TEST(CallDetector, CallStartsAfterTwoPollsAndEndsAfterFive) {
    DetectorRig rig;
    rig.setMic(true);
    rig.poll();
    rig.setMic(false);
    rig.poll();  // a single positive poll between negatives: nothing
    EXPECT_TRUE(rig.callChanges.empty());
    rig.setMic(true);
    rig.poll(2);
    // Poll 1 saw the microphone and poll 2 did not, which restarted the count; polls 3 and 4 are
    // the two in a row that open the call.
    ASSERT_EQ(rig.callChanges, (std::vector<std::pair<int, bool>>{{4, true}}));
    EXPECT_EQ(rig.detector->lastEvidence(), CallEvidence(NativeAppCall{"zoom"}));
    rig.setMic(false);
    rig.poll(5);
    // Polls 5 to 9 are the five silent ones; the end comes with the last of them.
    EXPECT_EQ(rig.callChanges.back(), (std::pair<int, bool>{9, false}));
}

TEST(CallDetector, OwnProcessPausedStreamsAndMonitorRecordingsNeverCount) {
    DetectorRig rig;
    // Each client fails for one reason only: our own pid, a paused stream, a monitor recording, an
    // empty binary name.
    rig.recorders->list = {{4242, "zoom", "self", false, false},
                           {101, "zoom", "paused", false, true},
                           {102, "zoom", "monitor", true, false},
                           {103, "", "no binary", false, false}};
    rig.windows->listing.windows = {{"orvanta", 4242, "Zoom Meeting", 0, 0, 10, 10}};
    EXPECT_TRUE(rig.detector->micClients().empty());
    // Our own window is skipped despite its meeting title, yet the listing still counts as
    // readable: no titles and unreadable titles are different answers.
    auto [titles, readable] = CallDetector::windowTitles(rig.windows.get(), 4242);
    EXPECT_TRUE(titles.empty());
    EXPECT_TRUE(readable);
}

TEST(CallDetector, BrowserNeedsAMeetingTitleAndExtraNamesComeFromTheSettings) {
    DetectorRig rig;
    rig.recorders->list = {{200, "firefox-esr", "Firefox", false, false}};
    rig.poll(2);
    EXPECT_TRUE(rig.callChanges.empty()) << "a browser on the microphone alone is no call";
    rig.windows->listing.windows = {{"firefox-esr", 200, "Réunion hebdo - Google Meet — Mozilla Firefox", 0, 0, 10, 10}};
    rig.poll(2);
    ASSERT_EQ(rig.callChanges.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<BrowserCall>(rig.detector->lastEvidence()));

    DetectorRig extra;
    extra.recorders->list = {{300, "mysoftphone", "Softphone", false, false}};
    // Takes effect although the detector already exists, because it gets the settings through a
    // callback rather than keeping those it was built with.
    extra.settings.extraWatchedBundlePrefixes = {"mysoftphone"};
    extra.poll(2);
    EXPECT_EQ(extra.detector->lastEvidence(), CallEvidence(NativeAppCall{"mysoftphone"}));
}

TEST(CallDetector, SharingShowsAtOnceAndEndsAfterThreeQuietPolls) {
    DetectorRig rig;
    rig.setMic(true);
    rig.poll(2);  // in call
    rig.processes = {"CptHost"};
    rig.poll();
    ASSERT_EQ(rig.shareChanges, (std::vector<std::pair<int, bool>>{{3, true}}));
    rig.processes = {};
    rig.poll(2);
    rig.processes = {"CptHost"};
    rig.poll();  // absent twice then back: nothing
    EXPECT_EQ(rig.shareChanges.size(), 1u);
    rig.processes = {};
    rig.poll(3);
    // Polls 4 and 5 were quiet but poll 6 saw the process again, so the count restarted and only
    // 7, 8 and 9 make three in a row.
    EXPECT_EQ(rig.shareChanges.back(), (std::pair<int, bool>{9, false}));

    // Sharing on when the call ends: reported off three polls later.
    rig.processes = {"CptHost"};
    rig.poll();
    ASSERT_EQ(rig.shareChanges.back(), (std::pair<int, bool>{10, true}));
    rig.setMic(false);
    rig.poll(5);  // the call ends on the fifth, which counts as the first poll out of call
    rig.poll(2);
    // CptHost is still listed, so the end of the call alone turns sharing off: the microphone is
    // silent from poll 11, the call ends at 15, and 15, 16 and 17 are the three polls out of call.
    EXPECT_EQ(rig.shareChanges.back(), (std::pair<int, bool>{17, false}));
}

TEST(CallDetector, AutomaticDetectionOffAsksNoMicrophoneAndKeepsTheState) {
    DetectorRig rig;
    rig.setMic(true);
    rig.poll(2);
    rig.settings.autoDetectCalls = false;
    const int queries = rig.recorders->queries;
    rig.setMic(false);
    rig.processes = {"CptHost"};
    // Six silent polls are one more than it takes to end a call while detection is on.
    rig.poll(6);
    EXPECT_EQ(rig.recorders->queries, queries);
    EXPECT_EQ(rig.callChanges.size(), 1u) << "no end reported while detection is off";
    ASSERT_FALSE(rig.shareChanges.empty()) << "sharing detection goes on with the last call state";
}

// Real sources: windows on a private X display, recording clients of a
// private sound server, /proc.
TEST(CallDetector, SeesRealWindowsAndRecordingClients) {
    // The display comes before the windows, whose processes connect to it, and outlives them
    // because locals are destroyed in reverse order.
    testing::PrivateDisplay display;
    testing::PrivateSoundServer server;
    testing::DesktopWindow meeting("Zoom Meeting", 10, 10, 200, 100);
    testing::DesktopWindow other("Notes", 300, 10, 200, 100);

    auto sources = CallDetector::systemSources();
    auto [titles, readable] = CallDetector::windowTitles(sources.windows.get(), sources.selfPid);
    EXPECT_TRUE(readable);
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_EQ(titles[0].title, "Zoom Meeting");
    EXPECT_FALSE(titles[0].owner.empty()) << "the owner's name comes from /proc";

    // parec is pacat under another name; the server reports the binary.
    sources.apps.native = {"pacat"};
    SettingsData settings;
    CallDetector detector([&] { return settings; }, sources);
    EXPECT_TRUE(detector.micClients().empty());
    testing::ChildProgram recorder({"parec", "--server=" + server.address(), "--device=test_mic", "/dev/null"});
    testing::ChildProgram monitor({"parec", "--server=" + server.address(), "--device=test_sink.monitor", "/dev/null"});
    std::vector<MicClient> clients;
    // The recorder needs time to connect to the server; this waits up to 1500 × 20 ms, or 30
    // seconds.
    for (int i = 0; i < 1500 && clients.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        clients = detector.micClients();
    }
    ASSERT_EQ(clients.size(), 1u) << "the monitor recording is not a microphone";
    EXPECT_EQ(clients[0].bundleID, "pacat");
    EXPECT_EQ(clients[0].pid, recorder.pid());
    detector.poll();
    detector.poll();
    EXPECT_EQ(detector.lastEvidence(), CallEvidence(NativeAppCall{"pacat"}));
}

TEST(CallDetector, WaylandOrNoDisplayMakesTitlesUnreadable) {
    {
        testing::ScopedEnv display("DISPLAY", std::nullopt);
        testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
        auto windows = platform::desktop::makeX11WindowSystem();
        EXPECT_FALSE(windows->windows().readable);
    }
    testing::PrivateDisplay display;
    // An X display is available this time, as in the test above where titles could be read;
    // WAYLAND_DISPLAY alone makes the listing unreadable.
    testing::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    auto windows = platform::desktop::makeX11WindowSystem();
    EXPECT_FALSE(windows->windows().readable);
}

}  // namespace
}  // namespace orvanta::callDetectorTests
