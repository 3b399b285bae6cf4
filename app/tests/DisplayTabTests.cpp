/*
 * Checks the display settings page through the data it offers: its choices, when the screen picker
 * shows, how the auto-hide delay reads and how companion pairing is fetched. A SettingsFixture
 * supplies the store, screens and companion values; tests change them and ask the page again.
 */
#include "app/UI/Settings/DisplayTab.hpp"

#include <gtest/gtest.h>

#include "app/tests/SettingsTestSupport.hpp"

namespace orvanta {
namespace {

TEST(DisplayTab, ChoicesAndTheScreenPickerModes) {
    const auto& modes = DisplayTab::displayChoices();
    // Stops the test here on a wrong size, since the indexing below would run past a shorter list.
    ASSERT_EQ(modes.size(), 4u);
    EXPECT_EQ(modes[0], (PickerChoice<DisplayMode>{DisplayMode::automatic, "Automatique (recommandé)"}));
    EXPECT_EQ(modes[3], (PickerChoice<DisplayMode>{DisplayMode::companion, "Téléphone / iPad uniquement"}));

    const std::pair<DisplayMode, bool> picker[] = {{DisplayMode::automatic, true},
                                                   {DisplayMode::secondScreen, true},
                                                   {DisplayMode::onScreen, false},
                                                   {DisplayMode::companion, false}};
    for (const auto& [mode, shown] : picker) EXPECT_EQ(DisplayTab::showsScreenPicker(mode), shown) << toRaw(mode);

    testing::SettingsFixture f;
    f.screens = {{724042646, "DELL U2720Q"}, {1, "eDP-1"}};
    f.store.update([](SettingsData& d) { d.overlayScreenID = 99; });  // a screen no longer there
    DisplayTab tab(f.store, f.actions(), false, f.environment());
    const auto screens = tab.screenChoices();
    // Automatic plus the two connected screens: the stored 99 gets no entry of its own.
    ASSERT_EQ(screens.size(), 3u);
    EXPECT_EQ(screens[0], (PickerChoice<std::uint32_t>{0, "Automatique"}));
    EXPECT_EQ(screens[1], (PickerChoice<std::uint32_t>{724042646, "DELL U2720Q"}));
    EXPECT_EQ(f.store.data().overlayScreenID, 99u);  // never reset by the page

    const auto corners = DisplayTab::cornerChoices();
    ASSERT_EQ(corners.size(), 5u);
    EXPECT_EQ(corners[0].label, "Haut centre");
    EXPECT_EQ(corners[4].label, "Bas droite");
}

TEST(DisplayTab, AutoHideValueText) {
    // Only 0 itself reads as never. Other values are cut to whole seconds, not rounded, so 39.9
    // gives 39 and 0.4 gives "0 s" rather than "jamais".
    const std::pair<double, std::string> cases[] = {
        {0, "jamais"}, {14, "14 s"}, {39.9, "39 s"}, {13.7, "13 s"}, {0.4, "0 s"}, {40, "40 s"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(DisplayTab::autoHideText(seconds), text) << seconds;
}

TEST(DisplayTab, CompanionIsAskedOnlyWhileOnAndRegeneratingRereads) {
    testing::SettingsFixture f;
    // Link and client count are set before the page exists, so the empty pairing below comes from
    // the disabled server, not from missing data.
    f.companionURL = "http://192.168.1.20:8765/?t=abc";
    f.companionClients = 2;
    DisplayTab tab(f.store, f.actions(), true, f.environment());

    EXPECT_FALSE(tab.pairing());
    EXPECT_TRUE(f.calls.empty()) << "nothing asked while the server is off";

    f.store.update([](SettingsData& d) { d.companionEnabled = true; });
    auto pairing = tab.pairing();
    ASSERT_TRUE(pairing);
    EXPECT_EQ(pairing->url, "http://192.168.1.20:8765/?t=abc");
    EXPECT_EQ(pairing->clients, 2);

    // Regenerating and the tick after it must add up to a single redraw.
    int redraws = 0;
    auto connection = tab.changed.connect([&] { ++redraws; });
    tab.regenerateLink();
    EXPECT_EQ(tab.tick(), 1);
    EXPECT_EQ(redraws, 1);
    // The extra x at the end shows that the link was read again, not kept from the earlier call.
    EXPECT_EQ(tab.pairing()->url, "http://192.168.1.20:8765/?t=abcx");

    f.companionURL.reset();  // on, but no address: only the toggle shows
    EXPECT_FALSE(tab.pairing());
}

}  // namespace
}  // namespace orvanta
