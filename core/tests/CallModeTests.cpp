/*
 * Checks the texts and buttons that depend on the kind of call the user has chosen. A single mode
 * yields its own instruction block; several modes together yield a different block that lists them
 * and adds common routing rules. Quick actions are combined in another way, by taking turns
 * between the modes. The instructions are compared as full strings, because they go to a model
 * that is told to answer in a fixed format. An empty choice is treated as the sales mode by both
 * combining functions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/Settings/CallMode.hpp"

namespace callModeTests {

using namespace orvanta;

namespace {

// Reduces actions to their labels, which is enough to check selection and order; prompts are
// checked separately.
std::vector<std::string> labels(const std::vector<QuickAction>& actions) {
    std::vector<std::string> out;
    for (const auto& a : actions) out.push_back(a.label);
    return out;
}

// Ends the guidance in both the single and the combined form, just before the closing tag.
const std::string kFormat = "Respecte strictement le format ANSWER: / INSIGHT: / RECALL: / NONE.";

}  // namespace

// The lines are the opening tag, the guidance and the closing tag. The tag carries the raw value
// of the mode and the guidance its instruction name, and the two can differ: "Entretien technique
// / Code" against "Entretien technique & Algorithmique" for coding.
TEST(CallMode, SystemInstructionIsThreeLinesWithTheInstructionName) {
    // coding has its own instruction name and a LaTeX backslash in its guidance.
    EXPECT_EQ(systemInstruction(CallMode::coding),
              "<mode_appel mode=\"Entretien technique / Code\">\n"
              "Mode actif : Entretien technique & Algorithmique. Donne d'abord l'approche optimale (structure de "
              "données, algorithme), la complexité temporelle et spatiale en LaTeX ($O(n)$, $O(n\\log n)$), puis le "
              "cas limite principal à vérifier. " +
                  kFormat + "\n</mode_appel>");

    // Here the raw value and the instruction name are the same word.
    EXPECT_EQ(systemInstruction(CallMode::general),
              "<mode_appel mode=\"Général\">\n"
              "Mode actif : Général. Souffle des réponses factuelles directes (ANSWER), des rappels du dossier "
              "(RECALL) ou des angles morts et questions utiles (INSIGHT). " +
                  kFormat + "\n</mode_appel>");

    // The other two modes whose instruction name differs from the raw value.
    EXPECT_NE(systemInstruction(CallMode::behavioral).find(
                  "Mode actif : Entretien comportemental (méthode STAR). Structure toute"),
              std::string::npos);
    EXPECT_NE(systemInstruction(CallMode::quantFinance).find(
                  "Mode actif : Maths, Quant & Finance de marché. Pour toute"),
              std::string::npos);
}

// One mode keeps its own instruction unchanged and gets a block appended that lets the answer
// adapt when the other person changes the kind of question.
TEST(CallMode, CombinedInstructionForOneModeAddsTheAdaptationBlock) {
    const std::string single = combinedSystemInstruction(std::vector{CallMode::lecture});
    EXPECT_EQ(single,
              systemInstruction(CallMode::lecture) +
                  "\n<routage_dynamique>\n"
                  "Adaptation dynamique : même dans ce mode, si l'interlocuteur pose soudainement une question de "
                  "mathématiques/probabilités/finance (réponds avec formule LaTeX exacte), de code/algorithmique "
                  "(réponds avec approche + complexité $O$), de parcours/STAR (relie au CV) ou de théorie, adapte "
                  "immédiatement la forme de ta réponse à la nature exacte de la question. Respecte toujours ANSWER: / "
                  "INSIGHT: / RECALL: / NONE.\n"
                  "</routage_dynamique>");

    // An empty list must not leave the model without instructions, so it gives the same text as
    // sales.
    EXPECT_EQ(combinedSystemInstruction({}), combinedSystemInstruction(std::vector{CallMode::sales}));
}

// The opening tag and the first line join the raw values with " + ". The list below them uses a
// shorter label, "Cours" instead of "Cours & Conférence". The five routing rules follow and do not
// mention the chosen modes.
TEST(CallMode, CombinedInstructionForSeveralModesListsShortLabelsAndRoutingRules) {
    const std::string text = combinedSystemInstruction(std::vector{CallMode::general, CallMode::lecture});
    EXPECT_EQ(text,
              "<modes_appel_actifs modes=\"Général + Cours & Conférence\">\n"
              "Modes combinés actifs : Général + Cours & Conférence.\n"
              "- Général : Réponses factuelles directes, rappels de contexte et vérifications.\n"
              "- Cours : Définitions immédiates, formules clés et explications de concepts.\n"
              "Routage dynamique temps réel (détecte automatiquement la nature de chaque question ou intervention de "
              "l'interlocuteur) :\n"
              "1. Question Maths / Probabilités / Quant / Finance (calcul stochastique, options exotiques, pricing, "
              "Greeks, brainteaser) → ANSWER avec formule exacte en LaTeX ($...$ ou $$...$$), méthode (Itô, "
              "Black-Scholes, martingale, couverture) et intuition financière.\n"
              "2. Question Code / Algorithmique / C++ / Python → ANSWER avec structure de données et algorithme "
              "optimal, complexité temps et espace en LaTeX ($O(n\\log n)$), et cas limite clé.\n"
              "3. Question Comportementale / Parcours / CV → ANSWER ou RECALL structuré en Situation, Action "
              "personnelle décisive et Résultat chiffré tiré du CV/contexte.\n"
              "4. Question Théorique / Concept / Architecture → ANSWER avec définition précise, propriété "
              "fondamentale ou compromis architectural.\n"
              "5. Objection / Négociation / Étude de cas → INSIGHT ou ANSWER avec cadrage MECE, contre-argument "
              "factuel ou question de relance.\n" +
                  kFormat + "\n</modes_appel_actifs>");
    // The per-mode instructions are not part of the combined form.
    EXPECT_EQ(text.find("<mode_appel"), std::string::npos);

    // Duplicates stay.
    const std::string twice = combinedSystemInstruction(std::vector{CallMode::coding, CallMode::coding});
    // Two entries take the form for several modes even when they are the same mode. The quick
    // actions behave differently: there a repeated mode adds nothing.
    EXPECT_NE(twice.find("modes=\"Entretien technique / Code + Entretien technique / Code\""), std::string::npos);
    EXPECT_NE(twice.find("- Code : Approche algorithmique, complexité temps/espace et cas limites.\n- Code : "),
              std::string::npos);
}

// Labels must differ within a mode because combining drops an action whose label is already taken;
// two equal labels would cost the mode one of its four.
TEST(CallMode, EveryModeHasFourDistinctQuickActions) {
    for (CallMode m : allCases<CallMode>()) {
        // Adds the mode to each failure message, since the checks below look alike for every mode.
        SCOPED_TRACE(std::string(toRaw(m)));
        auto actions = quickActions(m);
        // An ASSERT, so a mode with the wrong number of actions ends the test before its contents
        // are checked.
        ASSERT_EQ(actions.size(), 4u);
        for (const auto& a : actions) {
            EXPECT_FALSE(a.label.empty());
            EXPECT_FALSE(a.prompt.empty());
        }
        auto names = labels(actions);
        // adjacent_find compares neighbours alone, so equal labels have to be brought side by side
        // first.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    }
    EXPECT_EQ(quickActions(CallMode::sales).front(),
              (QuickAction{"Que répondre ?",
                           "Que répondre maintenant à l'interlocuteur pour faire avancer la vente ?"}));
}

// The modes take turns: the first action of each, then the second of each, until six are chosen.
// With sales and coding that is three from each, alternating. With four modes the first round
// gives four and the second stops after two, so the last two modes contribute one action each.
TEST(CallMode, CombinedQuickActionsInterleaveUpToSixWithFirstLabelWinning) {
    struct Case {
        std::vector<CallMode> modes;
        std::vector<std::string> expected;
    };
    // In the row with sales, teamMeet and general, the second label expected is already the second
    // one of sales. The other two modes therefore added nothing in the first round, their label
    // being taken, and the free places went to later rounds.
    const std::vector<Case> cases{
        {{}, labels(quickActions(CallMode::sales))},
        {{CallMode::teamMeet}, labels(quickActions(CallMode::teamMeet))},
        {{CallMode::sales, CallMode::coding},
         {"Que répondre ?", "Approche & Complexité", "Contre-argument", "Cas limites", "Question découverte",
          "Optimisation"}},
        {{CallMode::sales, CallMode::teamMeet, CallMode::general},
         {"Que répondre ?", "Contre-argument", "Débloquer le point", "Question découverte",
          "Clarifier le responsable", "Question à poser"}},
        {{CallMode::sales, CallMode::coding, CallMode::quantFinance, CallMode::systemDesign},
         {"Que répondre ?", "Approche & Complexité", "Formule & Preuve", "Architecture cible", "Contre-argument",
          "Cas limites"}},
        // The same mode twice: its four actions once.
        {{CallMode::lecture, CallMode::lecture}, labels(quickActions(CallMode::lecture))},
    };
    for (const auto& c : cases) {
        auto actions = combinedQuickActions(c.modes);
        EXPECT_EQ(labels(actions), c.expected);
    }

    // The kept action carries the prompt of the mode that took the label first.
    auto mixed = combinedQuickActions(std::vector{CallMode::general, CallMode::sales});
    // Compares the whole action, prompt included: general comes first in the list, so its version
    // is kept over the one from sales.
    EXPECT_EQ(mixed.front(), quickActions(CallMode::general).front());
}

}  // namespace callModeTests
