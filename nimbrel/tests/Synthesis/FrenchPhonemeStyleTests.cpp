#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"

#include <gtest/gtest.h>

#include <string>

namespace FrenchPhonemeStyleTests {

namespace FP = nimbrel::FrenchPhonology;
using FP::Stress;

TEST(FrenchStressMarks, GoBeforeTheLastVowelButNotOnAFinalSchwa) {
    const struct {
        const char* phonemes;
        Stress stress;
        const char* expected;
    } cases[] = {
        {"lə", Stress::primary, "lˈə"},        // the schwa is the only vowel
        {"pətit", Stress::primary, "pətˈit"},  // a final syllable's vowel, not the schwa
        {"mɔ̃də", Stress::primary, "mˈɔ̃də"},    // final schwa skipped, mark before the nasal's base letter
        {"ɛnə", Stress::secondary, "ˌɛnə"},
        {"pst", Stress::primary, "pst"},  // no vowel at all
        {"pəti", Stress::none, "pəti"},
    };
    for (const auto& c : cases) EXPECT_EQ(FP::addStress(c.phonemes, c.stress), c.expected) << c.phonemes;
    EXPECT_EQ(FP::stripStress("ˌabˈi"), "abi");
}

TEST(FrenchPhonemeStyle, RewritesPlainIpaIntoTheVoicesStyle) {
    const struct {
        const char* ipa;
        const char* word;
        const char* expected;
    } cases[] = {
        {"pti", "petit", "pəti"},           // schwa of the first syllable
        {"pʁəmje", "premier", "pʁəmje"},    // second letter r: left alone
        {"ptit", "petite", "pətit"},
        {"bɛl", "belle", "bɛl"},
        {"set", "cette", "sɛt"},            // open e before a doubled consonant
        {"teʁ", "terre", "tɛʁ"},            // rr stands for ʁ
        {"samədi", "samedi", "samdi"},      // schwa between single consonants
        {"mɔ̃taɲ", "montagne", "mɔ̃tanj"},    // final ɲ after a
        {"liɲ", "ligne", "liɲ"},            // final ɲ after i stays
        {"siɲal", "signal", "sinjal"},      // inner ɲ always
        {"kot", "côte", "koːt"},            // circumflex lengthens
        {"œʁø", "heureux", "øʁø"},          // œ before the stressed vowel
        {"ɔtɛl", "hôtel", "otɛl"},          // open syllable before the stress
        {"pɔʁt", "porte", "pɔʁt"},          // stressed: stays
        {"ɔptik", "optique", "ɔptik"},      // closed syllable before the stress
        {"kɔlɛʒ", "collège", "kɔlɛʒ"},      // doubled consonant in the spelling
        {"pɥisk", "", "pyisk"},             // elision prefix: letter forms only
        {"ʼaʁiko", "haricot", "aʁiko"},
        {"ɔpsɛʁve", "observer", "ɔbsɛʁve"}, // b kept before a voiceless consonant
        {"ɡʁi", "gris", "ɡʁi"},
        {"gʁi", "gris", "ɡʁi"},
        {"tʁiɔ̃f", "triomphe", "tʁiɔ̃f"},
        {"kʁijɔ̃", "crayon", "kʁiɔ̃"},        // glide after an obstruent and a liquid
        {"bʁijɑ̃", "brillant", "bʁijɑ̃"},     // but not the yod of a written ill
        {"sɑ̃dʁijɔ̃", "cendrillon", "sɑ̃dʁijɔ̃"},
    };
    for (const auto& c : cases) EXPECT_EQ(FP::mapToEspeak(c.ipa, c.word), c.expected) << c.word << " " << c.ipa;
}

TEST(FrenchPhonemeStyle, LastVowelIndexSkipsOnlyAFinalSchwa) {
    EXPECT_EQ(FP::lastVowelIndex(U"pt"), -1);
    EXPECT_EQ(FP::lastVowelIndex(U"lə"), 1);
    EXPECT_EQ(FP::lastVowelIndex(U"əə"), 0);
    EXPECT_EQ(FP::lastVowelIndex(U"abə"), 0);
    EXPECT_EQ(FP::lastVowelIndex(U"abe"), 2);
}

}  // namespace FrenchPhonemeStyleTests
