#include <gtest/gtest.h>

#include "core/HallucinationFilter.hpp"

namespace orvanta::hallucinationFilterTests {
namespace {

TEST(HallucinationFilter, Table) {
    struct Row {
        const char* text;
        bool hallucination;
    };
    const Row rows[] = {
        // blank
        {"", true},
        {" \n\t", true},
        // sound tags and music
        {"[Musique]", true},
        {" (rires) ", true},
        {"♪ la la la ♪", true},
        {"Bon, je chante ♪", true},
        {"[rire] d'accord", false},  // opens a bracket but does not close it
        {"(oui) on valide", false},
        // punctuation or symbols only
        {"...", true},
        {"?! — ✓", true},
        // credits at any length
        {"Merci d'avoir regardé cette vidéo !", true},
        {"Sous-titres réalisés par la communauté d'Amara.org", true},
        {"Sous-titrage ST' 501", true},
        {"bon merci d'avoir regardé la présentation jusqu'au bout", true},
        // short-text phrases
        {"Amara.org", true},
        {"Musique", true},
        {"Musiques", true},  // plain substring, not a whole word
        {"Applaudissements.", true},
        {"Thanks for watching!", true},
        {"À bientôt !", true},
        {"www.exemple.fr", true},
        {"la musique est forte", false},  // four words: credits only
        {"Thanks for watching the demo with us", false},
        {"à bientôt pour la suite", false},
        // repeated words
        {"oui oui oui oui oui oui", true},
        {"oui non oui non oui non", true},
        {"oui oui oui oui oui", false},  // five words
        {"oui non merci oui non merci", false},
        {"oui non merci", false},
        {"Bonjour, je voudrais parler du contrat.", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(HallucinationFilter::isHallucination(row.text), row.hallucination) << '"' << row.text << '"';
}

}  // namespace
}  // namespace orvanta::hallucinationFilterTests
