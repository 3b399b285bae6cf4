/*
 * Checks the fixed list of first steps shown to a new user, the count of those done and the text
 * form of their actions. steps() takes four flags, in the order of the list, and returns the same
 * four entries each time with only their done marks changed; progress() then counts those marks.
 */
#include <gtest/gtest.h>

#include "core/GettingStarted.hpp"

namespace gettingStartedTests {

using orvanta::GettingStartedStep;
namespace GettingStarted = orvanta::GettingStarted;
using Action = GettingStartedStep::Action;

TEST(GettingStarted, StepsAreFixedAndFollowTheirFlags) {
    const auto steps = GettingStarted::steps(true, false, true, false);
    // The whole wording is compared, so any change to a title, text or button must be made here
    // too. The flags alternate, which makes the first and third steps done.
    const std::vector<GettingStartedStep> expected = {
        {"example", "Voir Orva à l'œuvre",
         "Un appel d'exemple de deux minutes : vous obtenez le compte rendu, les actions et le mail de suivi.", true,
         Action::example, "Lancer l'exemple"},
        {"permissions", "Vérifier le son et l'écran",
         "Orva entend votre voix et celle de votre interlocuteur pendant un appel. Votre voix reste sur votre "
         "ordinateur ; seul le texte est envoyé à l'IA.",
         false, Action::permissions, "Autoriser"},
        {"dictation", "Essayer la dictée",
         "Maintenez Alt droite, dites une phrase, relâchez : le texte s'écrit là où se trouve votre curseur.",
         true, Action::dictation, "Essayer"},
        {"calendar", "Voir vos rendez-vous",
         "Orva prépare une fiche avant chaque rendez-vous, avec ce que le client vous a déjà dit.", false,
         Action::calendar, "Connecter mon agenda"},
    };
    EXPECT_EQ(steps, expected);

    // Each flag drives its own step only.
    const bool flags[4][4] = {{true, false, false, false}, {false, true, false, false}, {false, false, true, false},
                              {false, false, false, true}};
    // Row i turns on flag i alone, so step j must be done only when i equals j; two swapped
    // arguments would fail here.
    for (int i = 0; i < 4; ++i) {
        const auto s = GettingStarted::steps(flags[i][0], flags[i][1], flags[i][2], flags[i][3]);
        for (int j = 0; j < 4; ++j) EXPECT_EQ(s[j].done, i == j) << i << "," << j;
    }
}

TEST(GettingStarted, Progress) {
    EXPECT_EQ(GettingStarted::progress(GettingStarted::steps(false, false, false, false)),
              (GettingStarted::Progress{0, 4}));
    EXPECT_EQ(GettingStarted::progress(GettingStarted::steps(true, true, true, true)),
              (GettingStarted::Progress{4, 4}));
    EXPECT_EQ(GettingStarted::progress(GettingStarted::steps(false, true, false, true)),
              (GettingStarted::Progress{2, 4}));
    // The total comes from the list given, not from a fixed 4, so an empty list gives 0 of 0.
    EXPECT_EQ(GettingStarted::progress(std::vector<GettingStartedStep>{}), (GettingStarted::Progress{0, 0}));
}

// Equality takes the done mark into account, so a comparison of two lists notices a step that has
// just been completed.
TEST(GettingStarted, StepsDifferingOnlyInDoneAreNotEqual) {
    auto a = GettingStarted::steps(false, false, false, false);
    auto b = GettingStarted::steps(true, false, false, false);
    EXPECT_NE(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
}

TEST(GettingStarted, ActionRawValues) {
    // Each pair is checked both ways, so the text written for an action must read back as the same
    // action.
    for (auto [action, raw] : {std::pair{Action::example, "example"}, std::pair{Action::permissions, "permissions"},
                               std::pair{Action::dictation, "dictation"}, std::pair{Action::calendar, "calendar"}}) {
        EXPECT_EQ(orvanta::toRaw(action), raw);
        EXPECT_EQ(orvanta::fromRaw<Action>(raw), action);
    }
    EXPECT_EQ(orvanta::allCases<Action>().size(), 4u);
    // Reading is exact: a capital, a trailing space or an empty text gives no value instead of a
    // near match.
    for (auto raw : {"", "Example", "calendrier", "example "})
        EXPECT_EQ(orvanta::fromRaw<Action>(raw), std::nullopt) << raw;
}

}  // namespace gettingStartedTests
