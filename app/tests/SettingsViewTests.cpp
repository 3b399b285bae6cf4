/*
 * Checks which tabs the settings view offers, which one it opens on, and how expert mode switches
 * the extra ones. Each test that needs a view first builds a fixture, writes the preference or
 * variable under test into it, and only then makes the view from the fixture's store, account,
 * actions and environment. The environment and actions hold pointers into the fixture, so the
 * fixture is declared first and outlives the view. The last test needs no view: it compares error
 * texts with the static tab table.
 */
#include "app/UI/Settings/SettingsView.hpp"

#include <gtest/gtest.h>

#include "app/tests/SettingsTestSupport.hpp"
#include "core/LLM/LLMBackend.hpp"
#include "core/PostCall/Connectors.hpp"

namespace orvanta::settingsViewTests {
namespace {

std::vector<std::string> tabIds(const SettingsView& view) {
    std::vector<std::string> ids;
    for (const auto& t : view.tabs()) ids.emplace_back(t.id);
    return ids;
}

TEST(SettingsView, ExpertModeComesFromThePreferenceOrExactlyOne) {
    struct Case {
        std::optional<bool> preference;
        std::optional<std::string> variable;
        bool expected;
    };
    // A stored true is enough, and so is a variable equal to "1"; neither can cancel the other, so
    // false with "1" gives true and true with "0" stays true. "true", "yes", "01" and the empty
    // string do not count as "1".
    const Case cases[] = {
        {std::nullopt, std::nullopt, false}, {true, std::nullopt, true},  {false, std::nullopt, false},
        {false, "1", true},                  {std::nullopt, "1", true},   {std::nullopt, "true", false},
        {std::nullopt, "yes", false},        {std::nullopt, "01", false}, {std::nullopt, "", false},
        {true, "0", true},
    };
    for (const auto& c : cases) {
        testing::SettingsFixture f;
        // An absent preference leaves the key unwritten, which is a different case from a stored
        // false.
        if (c.preference) f.prefs.setBool(SettingsView::expertKey, *c.preference);
        if (c.variable) f.variables["ORVA_EXPERT"] = *c.variable;
        EXPECT_EQ(SettingsView::expertEnabled(f.environment()), c.expected)
            << "preference " << (c.preference ? (*c.preference ? "true" : "false") : "absent") << ", variable "
            << c.variable.value_or("(unset)");
        SettingsView view(f.store, f.account(), f.actions(), std::nullopt, f.environment());
        EXPECT_EQ(view.expert(), c.expected);
        // Six ordinary tabs, plus three in expert mode.
        EXPECT_EQ(view.tabs().size(), c.expected ? 9u : 6u);
    }
}

TEST(SettingsView, FirstTabIsTheRequestedOneThenTheHookThenAccount) {
    struct Case {
        std::optional<std::string> requested;
        std::optional<std::string> hook;
        std::string expected;
    };
    // Empty strings differ by source: an empty hook counts as none and gives "account", while an
    // empty request is kept as it is and still wins over the hook.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "account"}, {std::nullopt, "dictation", "dictation"},
        {std::nullopt, "display", "display"},    {std::nullopt, "", "account"},
        {"agenda", "display", "agenda"},         {"nulle-part", std::nullopt, "nulle-part"},  // unchecked
        {"", "display", ""},
    };
    for (const auto& c : cases) {
        testing::SettingsFixture f;
        if (c.hook) f.variables["ORVA_UI_PREFS"] = *c.hook;
        SettingsView view(f.store, f.account(), f.actions(), c.requested, f.environment());
        EXPECT_EQ(view.tab(), c.expected) << "requested " << c.requested.value_or("(none)");
    }
}

TEST(SettingsView, ExpertTabsComeAndGoWithoutMovingTheSelection) {
    testing::SettingsFixture f;
    SettingsView view(f.store, f.account(), f.actions(), std::nullopt, f.environment());
    const std::vector<std::string> six{"account", "calls", "dictation", "agenda", "crm", "display"};
    EXPECT_EQ(tabIds(view), six);
    EXPECT_EQ(view.tabs().front().label, "Compte");
    EXPECT_EQ(view.tabs().back().label, "Affichage");

    int changes = 0;
    auto connection = view.expertChanged.connect([&] { ++changes; });
    view.setExpert(true);
    std::vector<std::string> nine = six;
    // The expert tabs come after the six, so they hold indexes 6 to 8 below.
    nine.insert(nine.end(), {"ia", "audio", "advanced"});
    EXPECT_EQ(tabIds(view), nine);
    EXPECT_EQ(view.tabs()[6].label, "IA (expert)");
    EXPECT_EQ(view.tabs()[7].label, "Audio (expert)");
    EXPECT_EQ(view.tabs()[8].label, "Avancé (expert)");
    EXPECT_EQ(view.tab(), "account");
    view.setExpert(true);  // no change, no signal
    view.setExpert(false);
    EXPECT_EQ(tabIds(view), six);
    // Three calls to setExpert, but only two of them changed the state.
    EXPECT_EQ(changes, 2);
}

// Texts that send the user to "Réglages → <page>" name a tab the window has.
TEST(SettingsView, TextsThatPointIntoTheSettingsNameRealTabs) {
    const std::string arrow = "Réglages → ";
    // Copied into strings because what() points into temporary errors that are gone once the array
    // is initialised.
    const std::string texts[] = {
        LLMError(LLMError::MissingKey{}).what(),
        ConnectorError(ConnectorError::NotConfigured{"HubSpot"}).what(),
    };
    for (const std::string& text : texts) {
        int pointers = 0;
        // Searching on from one past the match checks each pointer in a text, not just the first.
        for (auto at = text.find(arrow); at != std::string::npos; at = text.find(arrow, at + 1)) {
            ++pointers;
            const std::string_view rest = std::string_view(text).substr(at + arrow.size());
            const bool named = std::ranges::any_of(
                SettingsView::allTabs, [&](const SettingsTabEntry& tab) { return rest.starts_with(tab.label); });
            EXPECT_TRUE(named) << text;
        }
        // Without this, a text that lost its arrow would pass with nothing checked.
        EXPECT_GT(pointers, 0) << text;
    }
}

}  // namespace
}  // namespace orvanta::settingsViewTests
