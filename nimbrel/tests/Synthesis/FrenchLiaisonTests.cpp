#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"

#include <gtest/gtest.h>

namespace FrenchLiaisonTests {

namespace FP = nimbrel::FrenchPhonology;

TEST(FrenchLiaison, AddsOrChangesTheFinalConsonantByTheSpelling) {
    const struct {
        const char* word;
        const char* phonemes;
        const char* expected;
    } cases[] = {
        {"les", "lˈe", "lˈez"},
        {"six", "sˈis", "sˈiz"},       // pronounced s becomes z
        {"dix", "dis", "diz"},
        {"plus", "ply", "plyz"},       // listed
        {"pris", "pʁi", "pʁi"},        // -is without a listing
        {"prix", "pʁi", "pʁi"},        // nouns in -ix, -aix, -oix
        {"paix", "pɛ", "pɛ"},
        {"choix", "ʃwa", "ʃwa"},
        {"deux", "dø", "døz"},         // other -x words link
        {"heureux", "øʁø", "øʁøz"},
        {"très", "tʁɛ", "tʁɛz"},
        {"bras", "bʁa", "bʁaz"},
        {"fils", "fis", "fis"},        // s already pronounced
        {"pâtes", "pat", "patz"},      // a plural s after a pronounced consonant
        {"un", "œ̃", "œ̃n"},
        {"une", "yn", "yn"},
        {"bien", "bjɛ̃", "bjɛ̃n"},
        {"lapin", "lapɛ̃", "lapɛ̃"},    // not listed
        {"grand", "ɡʁɑ̃", "ɡʁɑ̃t"},
        {"disent", "diz", "dizt"},     // -ent after a consonant
        {"avait", "avɛ", "avɛt"},      // by the ending
        {"chaud", "ʃo", "ʃo"},
        {"sept", "sɛt", "sɛt"},        // t already there
        {"neuf", "nœf", "nœv"},
        {"soif", "swaf", "swaf"},
        {"trop", "tʁo", "tʁop"},
        {"beaucoup", "bokup", "bokup"},
        {"loup", "lu", "lu"},
        {"premier", "pʁəmje", "pʁəmjeʁ"}, // the adjective's r before its noun
        {"dernier", "dɛʁnje", "dɛʁnjeʁ"},
        {"parler", "paʁle", "paʁle"},  // not a verb's
        {"hiver", "ivɛʁ", "ivɛʁ"},
        {"qu'", "k", "k"},             // last letter u after removing the apostrophe
        {"'", "k", "k"},
        {"les", "ˈ", "ˈ"},             // no phoneme to look at
    };
    for (const auto& c : cases) EXPECT_EQ(FP::applyLiaison(c.word, c.phonemes), c.expected) << c.word;
}

// Words in -ent: the silent t is sounded only after a pronounced consonant
// (the verb ending); after a nasal vowel it stays silent.
TEST(FrenchLiaison, EntWordsTakeTOnlyAfterAConsonant) {
    const struct {
        const char* word;
        const char* phonemes;
        const char* expected;
    } cases[] = {
        {"moment", "mɔmˈɑ̃", "mɔmˈɑ̃"},
        {"souvent", "suvˈɑ̃", "suvˈɑ̃"},
        {"souvent", "suvɑ̃", "suvɑ̃"},       // unmarked, as the fallback gives it
        {"parent", "paʁˈɑ̃", "paʁˈɑ̃"},
        {"lent", "lˈɑ̃", "lˈɑ̃"},
        {"vraiment", "vʁɛmˈɑ̃", "vʁɛmˈɑ̃"},
        {"disent", "dˈiz", "dˈizt"},
        {"finissent", "finˈis", "finˈist"},
        {"aiment", "ˈɛm", "ˈɛmt"},
        {"chantent", "ʃˈɑ̃t", "ʃˈɑ̃t"},     // t already pronounced
    };
    for (const auto& c : cases) EXPECT_EQ(FP::applyLiaison(c.word, c.phonemes), c.expected) << c.word << " " << c.phonemes;
}

TEST(FrenchLiaison, VowelOnsetsIncludeGlidesAndSkipMarks) {
    EXPECT_TRUE(FP::startsWithVowel("ˈami"));
    EXPECT_TRUE(FP::startsWithVowel("ˌwazo"));
    EXPECT_TRUE(FP::startsWithVowel("jɛʁ"));
    EXPECT_TRUE(FP::startsWithVowel("ɔ̃"));
    EXPECT_FALSE(FP::startsWithVowel("ˈpa"));
    EXPECT_FALSE(FP::startsWithVowel("ˈ"));
    EXPECT_FALSE(FP::startsWithVowel(""));
}

}  // namespace FrenchLiaisonTests
