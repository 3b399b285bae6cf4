#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace FrenchPhrasePhonologyTests {

using nimbrel::FrenchG2P;
using nimbrel::KokoroAneLexicon;
namespace FP = nimbrel::FrenchPhonology;

KokoroAneLexicon smallLexicon() {
    KokoroAneLexicon lexicon;
    lexicon.lower = {
        {"les", "lˈe"},   {"amis", "ami"},  {"ami", "ami"},    {"homme", "ɔm"},   {"petit", "pəti"},
        {"pommes", "pɔm"}, {"a", "a"},       {"il", "il"},      {"le", "lə"},      {"monde", "mɔ̃d"},
        {"tout", "tu"},   {"haricot", "aʁiko"}, {"de", "də"},   {"avec", "ˈavɛk"}, {"moi", "mwa"},
        {"château", "ʃˈato"}, {"donne", "dɔn"}, {"aujourd", "oʒuʁd"}, {"hui", "ɥi"}, {"arbre", "aʁbʁ"}, {"d'abord", "dabˈɔʁ"},
        {"moment", "mɔmɑ̃"}, {"souvent", "suvɑ̃"}, {"disent", "diz"}, {"chantent", "ʃɑ̃t"},
    };
    lexicon.caseSensitive = {{"Paris", "paʁi"}};
    lexicon.hAspireWords = {"haricot"};
    return lexicon;
}

// The front end over the small lexicon; the fallback knows two words.
std::string phonemes(const std::string& text) {
    static FrenchG2P g2p(smallLexicon(), [](const std::string& word) -> std::optional<std::string> {
        static const std::map<std::string, std::string> known{{"hibou", "ʼibu"}, {"ici", "isi"}};
        const auto found = known.find(word);
        return found == known.end() ? std::nullopt : std::optional<std::string>(found->second);
    });
    return g2p.phonemize(text);
}

TEST(FrenchPhrasePhonology, SentencesFromTheSmallLexicon) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        // Fixed phrases, and not across punctuation.
        {"Tout le monde", "tulmˈɔ̃d"},
        {"Tout, le monde", "tˈu, lə mˈɔ̃d"},
        {"etc.", "ɛtseteʁˈa."},
        // Liaison, blocked by an aspirated h (lexicon flag or the fallback's ʼ) and by punctuation.
        {"les amis", "lez amˈi"},
        {"les haricot", "le aʁikˈo"},
        {"les hibou", "le ibˈu"},
        {"les ici", "lez isˈi"},
        {"les, amis", "lˈe, amˈi"},
        // -ent: no t after a nasal vowel, a t after a sounded consonant.
        {"moment ami", "mɔmˈɑ̃ amˈi"},
        {"souvent ici", "suvˈɑ̃ isˈi"},
        {"disent ami", "dˈizt amˈi"},
        {"chantent ami", "ʃˈɑ̃t amˈi"},
        // Elision.
        {"l'homme", "lˈɔm"},
        {"L’homme", "lˈɔm"},
        {"qu' il", "k ˈil"},
        {"d'ici", "disˈi"},
        {"d'abord", "dabˈɔʁ"},  // a lexicon word is not split at its apostrophe
        {"D'abord,", "dabˈɔʁ,"},
        // Function words before a pause or at the end are stressed; lexicon marks follow the class.
        {"avec le", "avˌɛk lˈə"},
        {"le, de", "lˈə, dˈə"},
        {"le château", "lə ʃˈato"},
        // Compounds: the first piece unstressed, the euphonic t, a clitic.
        {"a-t-il", "atil"},
        {"donne-moi", "dˈɔnmwˌa"},
        // Acronyms: spelled when all capitals and no vowel.
        {"SNCF", "ˌɛsˌɛnsˌeˈɛf"},
        {"TGV2", "tˌeʒˌevˈe"},
        {"NASA", ""},
        {"A", "ˈa"},
        // Digits vanish; unknown words leave no trace.
        {"3 pommes", "pˈɔm"},
        {"le zorglub petit", "lə pətˈi"},
        // Apostrophe pieces looked up one by one.
        {"aujourd'hui", "oʒuʁdɥˈi"},
        // Case-sensitive keys match only in lower case.
        {"Paris", ""},
        {"« petit »", "“ pətˈi ”"},
    };
    for (const auto& c : cases) EXPECT_EQ(phonemes(c.text), c.expected) << c.text;
}

TEST(FrenchPhrasePhonology, TokensKeepElidedFormsAndSpacing) {
    const auto tokens = FP::tokenize("l'arbre qu' a-t-il,  x_1 -y");
    std::vector<std::string> texts;
    std::vector<bool> spaces;
    for (const auto& token : tokens) {
        texts.push_back(token.text + (token.isWord ? "" : "#"));
        spaces.push_back(token.spaceBefore);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"l'arbre", "qu'", "a-t-il", ",#", "x", "-#", "y"}));
    EXPECT_EQ(spaces, (std::vector<bool>{false, true, true, false, true, true, false}));
}

TEST(FrenchPhrasePhonology, SpelledAcronymRule) {
    EXPECT_TRUE(FP::isSpelledAcronym("SNCF"));
    EXPECT_TRUE(FP::isSpelledAcronym("B"));
    EXPECT_FALSE(FP::isSpelledAcronym("A"));
    EXPECT_FALSE(FP::isSpelledAcronym("Y"));
    EXPECT_FALSE(FP::isSpelledAcronym("NASA"));
    EXPECT_FALSE(FP::isSpelledAcronym("BCDFGH"));
    EXPECT_FALSE(FP::isSpelledAcronym("Sncf"));
    EXPECT_FALSE(FP::isSpelledAcronym("ÉTÉ"));
    EXPECT_EQ(FP::spell("pk"), "pˌekˈa");
    EXPECT_EQ(FP::spell("é"), "");
}

}  // namespace FrenchPhrasePhonologyTests
