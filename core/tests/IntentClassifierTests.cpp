#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/IntentClassifier.hpp"

namespace intentClassifierTests {

using orvanta::IntentClassifier;
using orvanta::IntentDecision;
using orvanta::Speaker;
using orvanta::TriggerKind;

namespace {

std::optional<IntentDecision> classifyOther(const std::string& text, int overlap = 0) {
    return IntentClassifier{}.classify(text, Speaker::other, false, overlap);
}

std::string words(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += i == 0 ? "mot" : " mot";
    return out;
}

IntentDecision question(const char* reason, bool complex = false) { return {TriggerKind::question, reason, complex}; }
IntentDecision claim(const char* reason, bool complex = false) { return {TriggerKind::claim, reason, complex}; }

}  // namespace

TEST(IntentClassifier, DecisionsByRule) {
    struct Case {
        std::string text;
        int overlap;
        std::optional<IntentDecision> expected;
    };
    const std::vector<Case> cases = {
        // Fragments, whatever they say.
        {"Pourquoi donc ?", 0, std::nullopt},
        // Small talk: the whole sentence, or inside a short one ("ok" in "book").
        {"Vous m'entendez bien ?", 0, std::nullopt},
        {"Tu as vu le book ?", 0, std::nullopt},
        {"Tu as vu le book de la semaine ?", 0, question("?")},
        // Starters are anchored at the start and need more than three words.
        {"Quel est le tarif pour cette offre", 0, question("interrogatif")},
        {"Quel est le tarif pour cette offre ?", 0, question("?")},
        {"Quel beau temps", 0, std::nullopt},
        // Complexity: a long question, or a complexity phrase.
        {words(25) + " ?", 0, question("?")},
        {words(26) + " ?", 0, question("?", true)},
        {"Pourquoi vous avez choisi cette solution ?", 0, question("?", true)},
        // Context recall needs two shared terms and five words.
        {"Le projet Atlas démarre demain", 2, IntentDecision{TriggerKind::recall, "recoupe le contexte (2 termes)", false}},
        {"Le projet Atlas démarre", 2, std::nullopt},
        // Objections carry the sentence's complexity.
        {"Franchement c'est trop cher pour nous", 0, claim("objection")},
        {"C'est trop cher, pourquoi payer autant", 0, claim("objection", true)},
        // Needs take four words or more.
        {"On cherche un outil", 0, claim("besoin ou situation")},
        {"On cherche ça", 0, std::nullopt},
        // An absolute word ends the classification: a claim from eight words on.
        {"Nous sommes toujours prêts", 0, std::nullopt},
        {"Nous sommes toujours prêts pour 45 nouveaux clients cette année", 0, claim("affirmation absolue")},
        // Key figures: ten words with a number of two digits, or a %, € or $ sign.
        {"Nous avons signé 45 contrats avec des clients cette année", 0, claim("chiffre clé")},
        {"La marge brute a progressé de 5 % sur le trimestre", 0, claim("chiffre clé")},
        {"La marge brute a progressé de 5 € sur le trimestre", 0, claim("chiffre clé")},
        {"La marge brute a progressé de 5 points sur le trimestre", 0, std::nullopt},
        {"La marge brute a progressé de 12 % ce trimestre", 0, std::nullopt},
        // Digits glued to letters are no number of their own.
        {"La marge brute a progressé au T12b sur le trimestre", 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(classifyOther(c.text, c.overlap), c.expected) << c.text;
}

TEST(IntentClassifier, OwnSpeechOnlyWhenAsked) {
    const std::string text = "Quel est le tarif pour cette offre ?";
    EXPECT_EQ(IntentClassifier{}.classify(text, Speaker::me, false, 0), std::nullopt);
    EXPECT_EQ(IntentClassifier{}.classify(text, Speaker::me, true, 0), question("?"));
}

TEST(IntentClassifier, TriggerKindRawValues) {
    for (TriggerKind kind : orvanta::allCases<TriggerKind>()) EXPECT_EQ(orvanta::fromRaw<TriggerKind>(orvanta::toRaw(kind)), kind);
    EXPECT_EQ(orvanta::toRaw(TriggerKind::recall), "recall");
    EXPECT_EQ(orvanta::fromRaw<TriggerKind>("Question"), std::nullopt);
}

}  // namespace intentClassifierTests
