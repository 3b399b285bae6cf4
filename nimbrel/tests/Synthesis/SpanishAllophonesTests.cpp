/*
 * Checks how applyAllophones adjusts Spanish phonemes to their neighbours: b, d and ɡ soften after
 * a vowel, and n takes the place of the consonant after it. One table covers words alone and words
 * following another phone, then stripStress is checked.
 */
#include "nimbrel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"

#include <gtest/gtest.h>

namespace SpanishAllophonesTests {

namespace SG = nimbrel::SpanishG2P;

TEST(SpanishAllophones, StopsApproximantsAndNasalPlace) {
    const struct {
        const char* phonemes;
        // Phone before the word; with nullopt an opening stop stays hard, as in "ɡˈato".
        std::optional<char32_t> previous;
        // When true, later phones keep their form: "ˈada" keeps its d, though "nˈada" softens it.
        bool firstOnly;
        const char* expected;
    } cases[] = {
        {"kˈabo", std::nullopt, false, "kˈaβo"},
        {"ˈombɾe", std::nullopt, false, "ˈombɾe"},
        {"obtenˈeɾ", std::nullopt, false, "obtenˈeɾ"},
        {"nˈada", std::nullopt, false, "nˈaða"},
        {"dˈonde", std::nullopt, false, "dˈonde"},
        {"ɡˈato", U'a', false, "ɣˈato"},
        {"ɡˈato", std::nullopt, false, "ɡˈato"},
        {"ɡˈato", U'n', false, "ɡˈato"},
        {"ɡɾˈande", U'a', false, "ɣɾˈande"},
        {"adˈmite", std::nullopt, false, "adˈmite"},  // d before a consonant stays
        {"ustˈed", std::nullopt, false, "ustˈed"},    // final d stays here
        {"enbjˈaɾ", std::nullopt, false, "embjˈaɾ"},
        {"ˈanxel", std::nullopt, false, "ˈaŋxel"},
        {"ˈapto", std::nullopt, false, "ˈapːto"},
        {"dˈedo", U'a', true, "ðˈedo"},              // lexicon word: first phone only
        {"bˈebe", U'a', true, "βˈebe"},
        {"ˈada", U'a', true, "ˈada"},
        {"ˈda", U'a', false, "ˈða"},                 // marks are not the next phone
        {"dˈa", U'a', false, "ðˈa"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SG::applyAllophones(c.phonemes, c.previous, c.firstOnly), c.expected) << c.phonemes;
    }
    // Both the primary and the secondary stress mark must go.
    EXPECT_EQ(SG::stripStress("ˌaˈb"), "ab");
}

}  // namespace SpanishAllophonesTests
