/*
 * Drives the advanced settings tab directly and reads the outcome back from the fixture's settings
 * store. One tab and one store live through all the steps of a test, so each expected list builds
 * on the step before it.
 */
#include "app/UI/Settings/AdvancedTab.hpp"

#include <gtest/gtest.h>

#include "app/tests/SettingsTestSupport.hpp"

namespace orvanta {
namespace {

TEST(AdvancedTab, ApplicationsAreTrimmedAppendedAndRemovedByValue) {
    testing::SettingsFixture f;
    AdvancedTab tab(f.store, f.actions());
    struct Step {
        std::string typed;
        std::vector<std::string> list;
        std::string fieldAfter;
    };
    // Spaces and the tab around a typed prefix are dropped, but the newline after us.zoom is
    // stored with it.
    const Step steps[] = {
        {"  com.exemple.visio\t", {"com.exemple.visio"}, ""},
        {"   ", {"com.exemple.visio"}, "   "},  // blank: nothing stored, field kept
        {"com.exemple.visio", {"com.exemple.visio", "com.exemple.visio"}, ""},  // repeats allowed
        {"Com.Exemple.Visio", {"com.exemple.visio", "com.exemple.visio", "Com.Exemple.Visio"}, ""},
        {"us.zoom\n", {"com.exemple.visio", "com.exemple.visio", "Com.Exemple.Visio", "us.zoom\n"}, ""},
    };
    for (const auto& s : steps) {
        tab.extra = s.typed;
        tab.addApplication();
        EXPECT_EQ(f.store.data().extraWatchedBundlePrefixes, s.list) << s.typed;
        EXPECT_EQ(tab.extra, s.fieldAfter);
    }
    // Removal compares exactly and takes out each equal entry: both lower-case copies go, the
    // capitalised one stays.
    tab.removeApplication("com.exemple.visio");
    EXPECT_EQ(f.store.data().extraWatchedBundlePrefixes, (std::vector<std::string>{"Com.Exemple.Visio", "us.zoom\n"}));
}

TEST(AdvancedTab, AnswerLengthStepsWithinItsRange) {
    testing::SettingsFixture f;
    AdvancedTab tab(f.store, f.actions());
    EXPECT_EQ(tab.tokensTitle(), "Longueur max des réponses : 150 tokens");
    struct Case {
        std::int64_t from;
        int steps;
        std::int64_t to;
    };
    // One step is 10 tokens and the result is held between 50 and 400: 395 + 10 = 405 becomes 400,
    // and 55 - 10 = 45 becomes 50.
    const Case cases[] = {{150, 1, 160}, {150, -1, 140}, {50, -1, 50}, {400, 1, 400}, {395, 1, 400}, {55, -1, 50}};
    for (const auto& c : cases) {
        f.store.update([&](SettingsData& d) { d.maxOutputTokens = c.from; });
        tab.stepTokens(c.steps);
        EXPECT_EQ(f.store.data().maxOutputTokens, c.to) << c.from << " " << c.steps;
    }
}

}  // namespace
}  // namespace orvanta
