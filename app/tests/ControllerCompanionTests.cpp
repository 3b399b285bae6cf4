/*
 * Runs a started controller whose phone page sits on a fake web listener, and checks what the user
 * is told when that listener breaks, when suggestions have nowhere to show and when phones
 * connect. The cases build a PhonePage, change settings or the share state through the controller,
 * and let pending work run with settle or advance. They then read the dashboard's issue, the
 * overlay's banners, the listener's start count or a label in the settings window. The companion
 * server owns the fake listener; the tests reach it through a bare pointer.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/Shell/ShellWindows.hpp"
#include "app/tests/ControllerTestSupport.hpp"
#include "app/tests/UiTestSupport.hpp"
#include "core/Brand.hpp"
#include "core/CompanionServer.hpp"
#include "platform/Network/FakeWebListener.hpp"
#include "platform/Network/InterfaceAddresses.hpp"

namespace orvanta::controllerCompanionTests {

using namespace orvanta::controllerTestSupport;
namespace network = orvanta::platform::network;

namespace {

// Compared whole: issue() must equal it exactly, and banners() expects it after the brand name and
// " : ".
const std::string sharedNotice =
    "Partage d'écran détecté : les suggestions ne s'affichent pas et le serveur compagnon est éteint. "
    "Activez-le dans Réglages → Affichage pour les lire sur votre téléphone.";

// Made before the harness, whose controller makes the phone page at once.
struct ListenerSlot {
    // Does not own the listener. It sits in a base listed before Harness because a member of
    // PhonePage would be initialised after Harness, and its null initialiser would then wipe the
    // address makeCompanion had stored.
    network::FakeWebListener* phoneListener = nullptr;
};

// A started controller whose phone page listens through a fake listener, on a
// machine with one screen (more when a case adds them) and an engine that is
// ready at once.
struct PhonePage : ListenerSlot, Harness {
    explicit PhonePage(int extraScreens = 0)
        : Harness({.engine = [](SpeechEngineKind) { return std::make_shared<QuietEngine>(); },
                   .adjust = [this](AppControllerServices& s) {
                       s.makeCompanion = [this](std::optional<std::string> token) {
                           auto fake = std::make_unique<network::FakeWebListener>();
                           // The address is taken before the move below, which leaves fake null.
                           // If the controller asks for another server, the pointer follows the
                           // newest listener.
                           phoneListener = fake.get();
                           auto lan = std::make_shared<network::FakeInterfaceAddressSource>(
                               std::vector<network::InterfaceAddress>{{"eth0", "192.168.1.20", true, true, false}});
                           return std::make_unique<CompanionServer>(std::move(token), std::move(fake), lan);
                       };
                   }}) {
        // Screens are added before launch, so the controller already finds them when it starts.
        for (int i = 0; i < extraScreens; ++i) screens.list.push_back({});
        controller->applicationDidFinishLaunching();
        settle();
    }
    void change(const std::function<void(SettingsData&)>& edit) {
        controller->store().update(edit);
        advance(0.3);
    }
    // A failed ASSERT_TRUE leaves only this function, before the session is used; the calling case
    // goes on.
    void listen() {
        controller->toggleListening();
        ASSERT_TRUE(controller->listening());
        controller->session()->waitUntilIdle();  // its start refreshes the display
        settle();
    }
    // No issue reads as an empty string, so a case expects "" for none.
    std::string issue() { return controller->dashboard().issue.value_or(""); }
    // Counts exact matches rather than looking for one, so a notice shown twice fails a case that
    // expects 1.
    long banners(const std::string& text) {
        return std::count_if(overlay->banners.begin(), overlay->banners.end(),
                             [&](const auto& banner) { return banner.first == std::string(Brand::name) + " : " + text; });
    }
};

TEST(ControllerCompanion, AListenerThatBreaksIsReportedAndTheNextDisplayRefreshStartsItAgain) {
    PhonePage h;
    h.change([](SettingsData& s) { s.companionEnabled = true; });
    ASSERT_TRUE(h.controller->companion().isRunning());
    ASSERT_EQ(h.phoneListener->startCount(), 1);

    h.phoneListener->breakListener("Too many open files");
    // The break is handled later, not inside breakListener, so it takes a settle before the issue
    // and the banner can be read.
    h.settle();
    EXPECT_FALSE(h.controller->companion().isRunning());
    EXPECT_EQ(h.issue(), "Serveur compagnon arrêté : Too many open files");
    EXPECT_EQ(h.banners("Serveur compagnon arrêté : Too many open files"), 1);

    // The opacity has nothing to do with the phone page: an unrelated settings change is enough to
    // restart it. A start count of 2 on the same pointer shows that the same listener was started
    // again, not replaced.
    h.change([](SettingsData& s) { s.overlayOpacity = 0.6; });
    EXPECT_TRUE(h.controller->companion().isRunning());
    EXPECT_EQ(h.phoneListener->startCount(), 2);

    // A break that a restart already mended by the time it is handled says nothing.
    h.phoneListener->breakListener("Connection reset");
    // Called before settle on purpose: the restart has to come between the break and its handling.
    h.controller->refreshDisplay();
    h.settle();
    EXPECT_TRUE(h.controller->companion().isRunning());
    EXPECT_EQ(h.banners("Serveur compagnon arrêté : Connection reset"), 0);
}

TEST(ControllerCompanion, SuggestionsThatShowNowhereAreNoticedWhileListening) {
    struct Case {
        const char* name;
        DisplayMode mode;
        int extraScreens;
        bool sharing;
        bool phoneOn;
        bool listening;
        std::string notice;  // empty: none
    };
    const std::string tail =
        " : les suggestions ne s'affichent pas et le serveur compagnon est éteint. "
        "Activez-le dans Réglages → Affichage pour les lire sur votre téléphone.";
    // Rows one and four differ only in the extra screen: sharing with one screen gives the notice,
    // while with a second one the suggestions still have a place and nothing is said. The last row
    // shows that a mode kept on screen gives no notice even while sharing.
    const Case cases[] = {
        {"shared, phone off", DisplayMode::automatic, 0, true, false, true, sharedNotice},
        {"phone chosen, phone off", DisplayMode::companion, 1, false, false, true, "Affichage sur téléphone choisi" + tail},
        {"no second screen", DisplayMode::secondScreen, 0, false, false, true, "2ᵉ écran introuvable" + tail},
        {"shared, second screen", DisplayMode::automatic, 1, true, false, true, ""},
        {"shared, phone on", DisplayMode::automatic, 0, true, true, true, ""},
        {"shared, not listening", DisplayMode::automatic, 0, true, false, false, ""},
        {"overlay kept on screen", DisplayMode::onScreen, 0, true, false, true, ""},
    };
    for (const Case& c : cases) {
        // A new controller for each row, so no banner or issue carries over from the row before.
        PhonePage h(c.extraScreens);
        h.change([&](SettingsData& s) {
            s.displayMode = c.mode;
            s.companionEnabled = c.phoneOn;
        });
        if (c.listening) h.listen();
        h.controller->shareStateChanged(c.sharing);
        h.settle();
        EXPECT_EQ(h.issue(), c.notice) << c.name;
        if (!c.notice.empty()) {
            EXPECT_EQ(h.banners(c.notice), 1) << c.name;
        }
        // Choosing the phone as display does not start the server by itself: in row two the mode
        // is companion, yet it stays off.
        EXPECT_EQ(h.controller->companion().isRunning(), c.phoneOn) << c.name << ": the phoneListener opens only when on";
    }
}

TEST(ControllerCompanion, TheNoticeComesOncePerShareAndLeavesWhenItNoLongerHolds) {
    PhonePage h;
    h.listen();
    h.controller->shareStateChanged(true);
    // Neither a display refresh during the share nor a second report of the same state may repeat
    // the banner, so the count below stays at 1.
    h.change([](SettingsData& s) { s.overlayOpacity = 0.6; });
    h.controller->shareStateChanged(true);
    EXPECT_EQ(h.banners(sharedNotice), 1);
    EXPECT_EQ(h.issue(), sharedNotice);

    h.controller->shareStateChanged(false);
    EXPECT_EQ(h.issue(), "");
    h.controller->shareStateChanged(true);
    // The banner count adds up over the whole case: one for the first share, one for the second.
    EXPECT_EQ(h.banners(sharedNotice), 2);

    // Switching the phone page on answers it.
    h.change([](SettingsData& s) { s.companionEnabled = true; });
    EXPECT_EQ(h.issue(), "");
    EXPECT_TRUE(h.controller->companion().isRunning());
}

// The settings' count of connected devices follows the phones as they come
// and go while the page is open, with nothing else changing.
TEST(ControllerCompanion, TheSettingsCountOfConnectedDevicesFollowsThePhones) {
    // Qt needs its application object before any widget is made, and this case opens a real
    // settings window.
    orvanta::testing::uiApplication();
    PhonePage h;
    h.change([](SettingsData& s) { s.companionEnabled = true; });
    const auto url = h.controller->companion().pairingURL();
    ASSERT_TRUE(url);
    const auto tokenAt = url->find("?t=");
    const auto hostAt = url->find("://");
    ASSERT_NE(tokenAt, std::string::npos);
    ASSERT_NE(hostAt, std::string::npos);
    const std::string host = url->substr(hostAt + 3, url->find('/', hostAt + 3) - hostAt - 3);
    const network::RequestHead upgrade{
        true, "GET", "/ws" + url->substr(tokenAt), {{"Host", host}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Key", "k"}}};
    // Uses EXPECT because ASSERT needs a function that returns void; without an id it returns an
    // empty one instead of dereferencing nothing.
    const auto phone = [&] {
        const auto id = h.phoneListener->connect("192.168.1.30");
        EXPECT_TRUE(id);
        if (!id) return network::ConnectionId{};
        EXPECT_TRUE(std::holds_alternative<network::AcceptWebSocket>(h.phoneListener->request(*id, "192.168.1.30", upgrade)));
        h.phoneListener->open(*id);
        return *id;
    };

    ShellWindows windows;
    windows.attach(*h.controller);
    windows.showPreferences(std::string("display"));
    QWidget* settings = windows.preferencesWindow();
    ASSERT_NE(settings, nullptr);
    // Looks the label up at each read, so a page rebuilt in between leaves no stale pointer. A
    // missing label gives "(none)", which fails the comparison with a readable text.
    const auto shown = [&] {
        h.settle();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        auto* label = settings->findChild<QLabel*>("companionClients");
        return label ? label->text().toStdString() : std::string("(none)");
    };
    EXPECT_EQ(shown(), "Appareils connectés : 0");
    const auto first = phone();
    EXPECT_EQ(shown(), "Appareils connectés : 1");
    phone();
    EXPECT_EQ(shown(), "Appareils connectés : 2");
    // Only the first phone leaves, so the count must fall to 1 and not to 0.
    h.phoneListener->disconnect(first);
    EXPECT_EQ(shown(), "Appareils connectés : 1");
    windows.detach();
}

}  // namespace

}  // namespace orvanta::controllerCompanionTests
