#include <gtest/gtest.h>

#include "core/PostCall/SearchTokens.hpp"

namespace searchTokensTests {

using orvanta::CallSearch::tokens;
using Tokens = std::vector<std::string>;

TEST(SearchTokens, FoldsSplitsAndDropsShortAndStopWords) {
    struct Case {
        const char* text;
        Tokens expected;
    };
    const Case cases[] = {
        {"Qu'a dit le client sur les délais ?", {"client", "delais"}},
        {"Appel avec Nordel, 12/03", {"nordel", "12/03"}},
        {"le la de", {}},
        {"Les appels, ont dit ... ABOUT what", {}},
        {"", {}},
        // An apostrophe splits a word; duplicates stay, in text order.
        {"L'évaluation d'évaluation", {"evaluation", "evaluation"}},
        // Tabs, line feeds and symbols are boundaries; slashes stay inside.
        {"Budget\t2025\n€ 3/4/5 prix!", {"budget", "2025", "3/4/5", "prix"}},
        // Letters that stay outside a-z once folded are boundaries.
        {"Ærø Straße", {"stra"}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens(c.text), c.expected) << c.text;
}

TEST(SearchTokens, AccentedAndPlainSpellingsAgree) {
    EXPECT_EQ(tokens("Échéance DÉLAI siège"), tokens("echeance delai siege"));
}

TEST(SearchTokens, StopListHasTheThirtyOneWords) {
    EXPECT_EQ(orvanta::CallSearch::stop().size(), 31u);
    for (const char* word : {"appels", "parle", "said", "elle"}) EXPECT_TRUE(orvanta::CallSearch::stop().contains(word));
}

}  // namespace searchTokensTests
