#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"

#include "platform/Foundation/Utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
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
        {"TGV", "tˌeʒˌevˈe"},
        {"NASA", ""},
        {"A", "ˈa"},
        // Unknown words leave no trace.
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
    const auto tokens = FP::tokenize("l'arbre qu' a-t-il,  x_1 -y 2,5 14:30 10 000 1, 2 mp3-x");
    std::vector<std::string> texts;
    std::vector<bool> spaces;
    for (const auto& token : tokens) {
        texts.push_back(token.text + (token.isWord ? "" : "#"));
        spaces.push_back(token.spaceBefore);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"l'arbre", "qu'", "a-t-il", ",#", "x", "1", "-#", "y", "2,5", "14:30",
                                               "10 000", "1", ",#", "2", "mp3", "-#", "x"}));
    EXPECT_EQ(spaces, (std::vector<bool>{false, true, true, false, true, true, true, false, true, true, true, true,
                                         false, true, true, false, false}));
}

TEST(FrenchPhrasePhonology, SpelledAcronymRule) {
    EXPECT_TRUE(FP::isSpelledAcronym("SNCF"));
    EXPECT_TRUE(FP::isSpelledAcronym("B"));
    EXPECT_FALSE(FP::isSpelledAcronym("A"));
    EXPECT_FALSE(FP::isSpelledAcronym("Y"));
    EXPECT_FALSE(FP::isSpelledAcronym("NASA"));
    // With vowels: spelled when no French word could start or end so.
    for (const char* spelled : {"TVA", "PME", "RSA", "EDF", "IVG", "RATP", "CDI"}) {
        EXPECT_TRUE(FP::isSpelledAcronym(spelled)) << spelled;
    }
    for (const char* read : {"OTAN", "SMIC", "STOP", "FORT", "VINGT", "TEMPS", "ONU", "CAF", "GRAND", "PLUS"}) {
        EXPECT_FALSE(FP::isSpelledAcronym(read)) << read;
    }
    EXPECT_FALSE(FP::isSpelledAcronym("BCDFGH"));
    EXPECT_FALSE(FP::isSpelledAcronym("Sncf"));
    EXPECT_FALSE(FP::isSpelledAcronym("ÉTÉ"));
    EXPECT_EQ(FP::spell("pk"), "pˌekˈa");
    EXPECT_EQ(FP::spell("é"), "");
}

// Digits are said as the words they stand for: the same phonemes as the text
// written out, with every word read by the spelling rules and none unread.
TEST(FrenchPhrasePhonology, DigitsAreSaidAsWords) {
    FrenchG2P g2p(KokoroAneLexicon{}, [](const std::string& word) { return FP::spellingIpa(word); });
    const auto said = [&](const std::string& text) {
        std::vector<std::string> unread;
        std::string phonemes = g2p.phonemize(text, &unread);
        EXPECT_TRUE(unread.empty()) << text << ": " << unread.front();
        return phonemes;
    };
    const struct {
        const char* digits;
        const char* words;
    } cases[] = {
        {"3 pommes", "trois pommes"},
        {"version 2.5", "version deux virgule cinq"},
        {"version 2,5", "version deux virgule cinq"},
        {"3,14159", "trois virgule un quatre un cinq neuf"},
        {"2,05", "deux virgule zéro cinq"},
        {"version 2.5.1", "version deux point cinq point un"},
        {"à 14h30", "à quatorze heures trente"},
        {"à 14:30", "à quatorze heures trente"},
        {"à 14h", "à quatorze heures"},
        {"à 1h05", "à une heure cinq"},
        {"à 21h41", "à vingt et une heures quarante et une"},
        {"en 2024", "en deux mille vingt-quatre"},
        {"10 000 euros", "dix mille euros"},
        {"10\u202F000 euros", "dix mille euros"},
        {"80 ans", "quatre-vingts ans"},
        {"le 1er mai", "le premier mai"},
        {"la 1re fois", "la première fois"},
        {"le 2e jour", "le deuxième jour"},
        {"le 21ème siècle", "le vingt et unième siècle"},
        {"le 9e", "le neuvième"},
        {"007", "zéro zéro sept"},
        {"mp3", "MP trois"},
        {"7B", "sept B"},
        {"TGV2", "TGV deux"},
    };
    for (const auto& c : cases) EXPECT_EQ(said(c.digits), said(c.words)) << c.digits;
    // A code's letters are spelled together, the digits after them one by one.
    EXPECT_EQ(said("IPv6"), FP::spell("ipv") + " " + said("six"));
    EXPECT_EQ(said("h264"), said("H deux six quatre"));

    // Digits of another script have no reading: they are named, not lost.
    std::vector<std::string> unread;
    g2p.phonemize("x² ami ٣", &unread);
    EXPECT_EQ(unread, (std::vector<std::string>{"²", "٣"}));
    // Capitals glued to letters of another script are not an acronym to
    // spell: the word is named whole, not said in part or lost.
    g2p.phonemize("ami 你好Ⅻ et 你好XII", &unread);
    EXPECT_EQ(unread, (std::vector<std::string>{"你好ⅻ", "你好xii"}));
}

// Marks, units, agreement and Roman numerals are said as the words French
// uses for them: the same phonemes as those words written out.
TEST(FrenchPhrasePhonology, MarksUnitsAndRomanNumeralsAreSaidAsWords) {
    FrenchG2P g2p(KokoroAneLexicon{}, [](const std::string& word) { return FP::spellingIpa(word); });
    const auto said = [&](const std::string& text) {
        std::vector<std::string> unread;
        std::string phonemes = g2p.phonemize(text, &unread);
        EXPECT_TRUE(unread.empty()) << text << ": " << unread.front();
        return phonemes;
    };
    const struct {
        const char* written;
        const char* words;
    } cases[] = {
        {"50 %", "cinquante pour cent"},
        {"50%", "cinquante pour cent"},
        {"20 °C", "vingt degrés Celsius"},
        {"1 °", "un degré"},
        // The sign says its s, never the adverb's /ply/ or /plyz/.
        {"+33 6", "plusse trente-trois six"},
        {"5 kg", "cinq kilogrammes"},
        {"5kg", "cinq kilogrammes"},
        {"1,5 km", "un virgule cinq kilomètre"},
        {"130 km/h", "cent trente kilomètres par heure"},
        {"10 min", "dix minutes"},
        {"3 m", "trois mètres"},
        {"4 Go", "quatre gigaoctets"},
        {"n° 5", "numéro cinq"},
        // "un" agrees with a feminine noun after it.
        {"21 personnes", "vingt et une personnes"},
        {"1 voiture", "une voiture"},
        {"41 questions", "quarante et une questions"},
        {"21 min", "vingt et une minutes"},
        {"21 ans", "vingt et un ans"},
        {"1 comité", "un comité"},
        {"1 musée", "un musée"},
        // The same when the normaliser has already written the number out.
        {"vingt et un personnes", "vingt et une personnes"},
        {"quatre-vingt-un personnes", "quatre-vingt-une personnes"},
        {"un voiture", "une voiture"},
        {"cinq kg", "cinq kilogrammes"},
        {"un kg", "un kilogramme"},
        {"vingt et un kg", "vingt et un kilogrammes"},
        {"vingt °C", "vingt degrés Celsius"},
        {"21 000 personnes", "vingt et un mille personnes"},
        // Roman numerals after a name, with an ordinal suffix or before "siècle".
        {"Louis XIV", "Louis quatorze"},
        {"Jean-Paul II", "Jean-Paul deux"},
        {"François I", "François premier"},
        {"François Ier", "François premier"},
        {"Chapitre I", "Chapitre un"},
        {"le XIXe siècle", "le dix-neuvième siècle"},
        {"au XXIe siècle", "au vingt et unième siècle"},
        {"au XIX siècle", "au dix-neuvième siècle"},
        {"la Ve République", "la cinquième République"},
    };
    for (const auto& c : cases) EXPECT_EQ(said(c.written), said(c.words)) << c.written;

    // A bare "un" is also the article: only a listed noun makes it "une".
    EXPECT_NE(said("un foie"), said("une foie"));
    // No mark is left in the phonemes.
    for (const char* text : {"50 %", "20 °C", "+33", "a + b", "10 % de 5 kg"}) {
        const std::string phonemes = said(text);
        EXPECT_EQ(phonemes.find_first_of("%+"), std::string::npos) << text << ": " << phonemes;
        EXPECT_EQ(phonemes.find("°"), std::string::npos) << text << ": " << phonemes;
    }
    // Elsewhere capitals of I, V and X are left to be read as written; other
    // letters are never taken for numerals.
    EXPECT_NE(said("taille XL"), said("taille quarante"));
    EXPECT_NE(said("il a dit IV"), said("il a dit quatre"));
    EXPECT_NE(said("Le CV"), said("Le cent cinq"));
}

// Bytes that are not UTF-8 are named as unread and never reach the phonemes.
TEST(FrenchPhrasePhonology, BytesThatAreNotUtf8AreReportedNotPassedOn) {
    FrenchG2P g2p(KokoroAneLexicon{}, [](const std::string& word) { return FP::spellingIpa(word); });
    std::vector<std::string> unread;
    const std::string phonemes = g2p.phonemize("caf\xC3 ami \xFF\xFE" "fin", &unread);
    EXPECT_TRUE(orvanta::platform::isValidUtf8(phonemes)) << phonemes;
    EXPECT_EQ(phonemes.find("\uFFFD"), std::string::npos) << phonemes;
    EXPECT_EQ(unread, (std::vector<std::string>{"\uFFFD"}));
    EXPECT_EQ(phonemes, g2p.phonemize("caf ami fin"));
}

// Long text is read in pieces, with the same phonemes as each piece alone.
TEST(FrenchPhrasePhonology, LongTextIsReadInPieces) {
    FrenchG2P g2p(KokoroAneLexicon{}, [](const std::string& word) { return FP::spellingIpa(word); });
    std::string sentences;
    std::string expected;
    while (sentences.size() < 3 * FrenchG2P::maxPieceBytes) {
        sentences += "Il a vu six amis. ";
        if (!expected.empty()) expected += ' ';
        expected += g2p.phonemize("Il a vu six amis.");
    }
    EXPECT_EQ(g2p.phonemize(sentences), expected);
    // A run of digits is still read digit by digit across the cuts.
    const std::string digits(3 * FrenchG2P::maxPieceBytes + 5, '7');
    const std::string phonemes = g2p.phonemize(digits);
    std::size_t sept = 0;
    for (std::size_t at = phonemes.find("sˈɛt"); at != std::string::npos; at = phonemes.find("sˈɛt", at + 1)) ++sept;
    EXPECT_EQ(sept, digits.size());
}

TEST(FrenchPhrasePhonology, CardinalNumbers) {
    const struct {
        std::uint64_t n;
        bool feminine;
        const char* words;
    } cases[] = {
        {0, false, "zéro"},
        {1, false, "un"},
        {1, true, "une"},
        {17, false, "dix-sept"},
        {21, false, "vingt et un"},
        {21, true, "vingt et une"},
        {22, false, "vingt-deux"},
        {70, false, "soixante-dix"},
        {71, false, "soixante et onze"},
        {77, false, "soixante-dix-sept"},
        {80, false, "quatre-vingts"},
        {81, false, "quatre-vingt-un"},
        {91, false, "quatre-vingt-onze"},
        {100, false, "cent"},
        {101, false, "cent un"},
        {200, false, "deux cents"},
        {280, false, "deux cent quatre-vingts"},
        {1000, false, "mille"},
        {1001, false, "mille un"},
        {2000, false, "deux mille"},
        {80000, false, "quatre-vingt mille"},
        {200000, false, "deux cent mille"},
        {1000000, false, "un million"},
        {2000000, false, "deux millions"},
        {3000000000, false, "trois milliards"},
    };
    for (const auto& c : cases) EXPECT_EQ(FP::frenchCardinal(c.n, c.feminine), c.words) << c.n;
}

}  // namespace FrenchPhrasePhonologyTests
