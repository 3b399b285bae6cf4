#include "nimbrel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace SpanishG2PTests {

using nimbrel::KokoroAneLexicon;
namespace SG = nimbrel::SpanishG2P;

TEST(SpanishG2P, SentencesWithoutLexicon) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"¿Qué es?", "¿kˈe ˈes?"},
        {"¡Hola, amigo!", "¡ˈola, amˈiɣo!"},
        {"un beso", "ˈum bˈeso"},
        {"un gato", "ˈuŋ ɡˈato"},
        {"usted es", "ustˈeð ˈes"},
        {"un, beso", "ˈun, bˈeso"},     // no assimilation across a pause
        {"usted. Es", "ustˈed. ˈes"},
        {"la casa", "la kˈasa"},
        {"la boda", "la βˈoða"},        // b after a vowel across words
        {"y", "i"},
        {"Y", "i"},
        {"A", "ˈa"},
        {"casa y perro", "kˈasa i pˈero"},
        {"para.", "pˈaɾa."},
        {"para mí", "pˌaɾa mˈi"},
        {"PP", "pˌepˈe"},
        {"ONU", "ˈonu"},
        {"123", ""},
        {"casa - perro", "kˈasa - pˈero"},
        {"(casa) «perro»", "(kˈasa) “pˈero”"},
        {"l'agua", "l ˈaɣwa"},
        {"casa ß perro", "kˈasa pˈero"},  // a word that gives nothing adds no space
    };
    for (const auto& c : cases) EXPECT_EQ(SG::phonemize(c.text, KokoroAneLexicon::empty), c.expected) << c.text;
}

// Without a lexicon the spelling rules read every Spanish word; a word with
// no letter they know adds nothing, and is named.
TEST(SpanishG2P, WordsTheRulesCannotReadAreReported) {
    const struct {
        const char* text;
        std::vector<std::string> unread;
    } cases[] = {
        {"Guarde los cambios antes de salir del programa.", {}},
        {"El niño pidió ayuda, ¿verdad?", {}},
        {"Smartphone y WiFi con Ångström", {}},
        {"casa ß perro ß", {"ß"}},
        {"hola привет, мир hola", {"привет", "мир"}},
        {"東京 casa", {"東京"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> unread{"stale"};
        SG::phonemize(c.text, KokoroAneLexicon::empty, &unread);
        EXPECT_EQ(unread, c.unread) << c.text;
    }
}

TEST(SpanishG2P, LexiconServesStressedWordsOnlyAndKeepsInnerPhones) {
    KokoroAneLexicon lexicon;
    lexicon.lower = {{"dedo", "dˈedo"}, {"la", "XX"}, {"boda", "bˈoda"}};
    lexicon.caseSensitive = {{"Dedo", "ZZ"}};
    EXPECT_EQ(SG::phonemize("la dedo", lexicon), "la ðˈedo");
    EXPECT_EQ(SG::phonemize("boda", lexicon), "bˈoda");
    EXPECT_EQ(SG::phonemize("la boda", lexicon), "la βˈoda");
    EXPECT_EQ(SG::phonemize("Dedo", lexicon), "dˈedo");  // words are looked up lower-cased
    EXPECT_EQ(SG::phonemize("la.", lexicon), "XX.");     // stressed before a pause, so the lexicon serves it
}

TEST(SpanishG2P, TokensAndAcronyms) {
    const auto tokens = SG::tokenize("¿Qué-tal 3_x?");
    std::vector<std::string> texts;
    for (const auto& token : tokens) texts.push_back(token.text + (token.isWord ? "" : "#"));
    EXPECT_EQ(texts, (std::vector<std::string>{"¿#", "Qué", "-#", "tal", "x", "?#"}));
    EXPECT_TRUE(SG::isAcronym("PP"));
    EXPECT_TRUE(SG::isAcronym("Ñ"));
    EXPECT_FALSE(SG::isAcronym("Y"));
    EXPECT_FALSE(SG::isAcronym("ONU"));
    EXPECT_FALSE(SG::isAcronym("BCDFGH"));
    EXPECT_FALSE(SG::isAcronym("Pp"));
    EXPECT_EQ(SG::spell("ps"), "pˌeˈese");
}

}  // namespace SpanishG2PTests
