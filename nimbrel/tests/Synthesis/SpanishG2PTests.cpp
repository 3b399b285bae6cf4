#include "nimbrel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"

#include "platform/Foundation/Utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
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
        {"en Francia", "em fɾˈanθja"},  // n takes the lips of an f across words as within one
        {"usted es", "ustˈeð ˈes"},
        // A syllable's last d before b, j or y is soft too; before m or k it stays.
        {"advertencia", "ˌaðβeɾtˈɛnθja"},
        {"adjunto", "aðxˈunto"},
        {"adyacente", "ˌaðʝaθˈɛnte"},
        {"admitir", "ˌadmitˈiɾ"},
        {"adquirir", "ˌadkiɾˈiɾ"},
        {"usted vio", "ustˈed βjˈo"},  // across words the d has no next phone to soften before
        // qu before a or o says its u (quórum, quásar); before e or i it does not.
        {"quórum", "kwˈoɾum"},
        {"quásar", "kwˈasaɾ"},
        {"queso", "kˈeso"},
        {"quinto", "kˈinto"},
        {"el blog es", "el βlˈoɣ ˈes"},  // a final g softens before a vowel as d does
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
        {"123", "θjˈɛnto βˌAntitɾˈes"},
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
    EXPECT_EQ(texts, (std::vector<std::string>{"¿#", "Qué", "-#", "tal", "3", "x", "?#"}));
    EXPECT_TRUE(SG::isAcronym("PP"));
    EXPECT_TRUE(SG::isAcronym("Ñ"));
    EXPECT_FALSE(SG::isAcronym("Y"));
    EXPECT_FALSE(SG::isAcronym("ONU"));
    // Six capitals or more are a word unless they start as no syllable does.
    EXPECT_TRUE(SG::isAcronym("BCDFGH"));
    EXPECT_TRUE(SG::isAcronym("PCMCIA"));
    for (const char* word : {"INSTALACIÓN", "PRECAUCIÓN", "PSICOLOGÍA", "STRING"}) EXPECT_FALSE(SG::isAcronym(word)) << word;
    EXPECT_FALSE(SG::isAcronym("Pp"));
    // Two capitals are initials unless they write a Spanish word.
    for (const char* initials : {"IP", "PC", "UE", "IA"}) EXPECT_TRUE(SG::isAcronym(initials)) << initials;
    for (const char* word : {"EL", "NO", "YA", "OK"}) EXPECT_FALSE(SG::isAcronym(word)) << word;
    // One syllable closed as English closes a word is said as that word; a
    // vowel first, or an ending English words do not have, is initials.
    for (const char* word : {"POST", "SOCKS", "TEST", "SECS", "OTAN"}) EXPECT_FALSE(SG::isAcronym(word)) << word;
    for (const char* initials : {"USB", "IBM", "URL", "RSA", "CPU", "HTML", "ISBN"}) EXPECT_TRUE(SG::isAcronym(initials)) << initials;
    // A short lower-case name starting with two consonants no syllable starts with is initials.
    for (const char* initials : {"kde", "lxde", "xfce", "rsa", "gdb"}) EXPECT_TRUE(SG::isAcronym(initials)) << initials;
    for (const char* word : {"tren", "plan", "snap", "chef", "byte", "club", "tlaco"}) EXPECT_FALSE(SG::isAcronym(word)) << word;
    EXPECT_EQ(SG::spell("ps"), "pˌeˈese");
}

// Digits are said as the words they stand for: the same phonemes as the
// text written out, and nothing left unread.
TEST(SpanishG2P, DigitsAreSaidAsWords) {
    const struct {
        const char* digits;
        const char* words;
    } cases[] = {
        {"3 manzanas", "tres manzanas"},
        {"versión 2,5", "versión dos coma cinco"},
        {"versión 2.5", "versión dos punto cinco"},
        {"3,14159", "tres coma uno cuatro uno cinco nueve"},
        {"2,05", "dos coma cero cinco"},
        {"versión 2.5.1", "versión dos punto cinco punto uno"},
        {"1.000 euros", "mil euros"},
        {"10 000 euros", "diez mil euros"},
        {"2.500.000", "dos millones quinientos mil"},
        {"21.000", "veintiún mil"},
        {"a las 14:30", "a las catorce y treinta"},
        {"a las 14h30", "a las catorce y treinta"},
        {"a la 1:05", "a la una y cinco"},
        {"a las 21:00", "a las veintiuna horas"},
        {"a las 9h", "a las nueve horas"},
        {"el 1º y la 2ª", "el primero y la segunda"},
        {"007", "cero cero siete"},
        {"mp3", "MP tres"},
        {"7B", "siete B"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> unread;
        EXPECT_EQ(SG::phonemize(c.digits, KokoroAneLexicon::empty, &unread),
                  SG::phonemize(c.words, KokoroAneLexicon::empty))
            << c.digits;
        EXPECT_TRUE(unread.empty()) << c.digits << ": " << unread.front();
    }
    // A code's letters are spelled together, its digits after them one by one;
    // a number of two or three digits closing it is said whole (amd64, i386).
    EXPECT_EQ(SG::phonemize("IPv6", KokoroAneLexicon::empty), "ˌipˌeˈuβe sˈAs");
    const struct {
        const char* code;
        const char* said;
    } codes[] = {
        {"h264", "H doscientos sesenta y cuatro"},
        {"amd64", "AMD sesenta y cuatro"},
        {"s390", "S trescientos noventa"},
        {"x86", "X ochenta y seis"},
        {"ab1234", "AB uno dos tres cuatro"},
        {"v08", "V cero ocho"},
    };
    for (const auto& c : codes) {
        EXPECT_EQ(SG::phonemize(c.code, KokoroAneLexicon::empty), SG::phonemize(c.said, KokoroAneLexicon::empty)) << c.code;
    }

    // Digits of another script have no reading: they are named, not lost.
    std::vector<std::string> unread;
    SG::phonemize("x² casa ٣", KokoroAneLexicon::empty, &unread);
    EXPECT_EQ(unread, (std::vector<std::string>{"²", "٣"}));
}

// Marks, units, agreement and Roman numerals are said as the words Spanish
// uses for them: the same phonemes as those words written out.
TEST(SpanishG2P, MarksUnitsAndRomanNumeralsAreSaidAsWords) {
    const auto said = [](const std::string& text) {
        std::vector<std::string> unread;
        std::string phonemes = SG::phonemize(text, KokoroAneLexicon::empty, &unread);
        EXPECT_TRUE(unread.empty()) << text << ": " << unread.front();
        return phonemes;
    };
    const struct {
        const char* written;
        const char* words;
    } cases[] = {
        {"50 %", "cincuenta por ciento"},
        {"50%", "cincuenta por ciento"},
        {"20 °C", "veinte grados Celsius"},
        {"1 °", "un grado"},
        {"+34 6", "más treinta y cuatro seis"},
        {"5 kg", "cinco kilogramos"},
        {"5kg", "cinco kilogramos"},
        {"1,5 km", "uno coma cinco kilómetros"},
        {"1 km", "un kilómetro"},
        {"120 km/h", "ciento veinte kilómetros por hora"},
        {"10 min", "diez minutos"},
        // "uno" shortens before a masculine noun and agrees with a feminine one.
        {"31 años", "treinta y un años"},
        {"21 años", "veintiún años"},
        {"1 año", "un año"},
        {"101 libros", "ciento un libros"},
        {"31 personas", "treinta y una personas"},
        {"21 semanas", "veintiuna semanas"},
        {"1 canción", "una canción"},
        {"41 días", "cuarenta y un días"},
        {"el 1 de mayo", "el uno de mayo"},
        {"el número 1 es", "el número uno es"},
        // The same when the normaliser has already written the number out.
        {"treinta y uno años", "treinta y un años"},
        {"uno persona", "una persona"},
        {"cinco kg", "cinco kilogramos"},
        {"uno kg", "un kilogramo"},
        {"veinte °C", "veinte grados Celsius"},
        // Roman numerals after a name or "siglo".
        {"Felipe II", "Felipe segundo"},
        {"Alfonso X", "Alfonso décimo"},
        {"Isabel II", "Isabel segunda"},
        {"Juana I", "Juana primera"},
        {"Luis XIV", "Luis catorce"},
        {"Juan XXIII", "Juan veintitrés"},
        {"siglo XXI", "siglo veintiuno"},
        {"el siglo V", "el siglo cinco"},
        {"Capítulo II", "Capítulo dos"},
    };
    for (const auto& c : cases) EXPECT_EQ(said(c.written), said(c.words)) << c.written;

    for (const char* text : {"50 %", "20 °C", "+34", "a + b"}) {
        const std::string phonemes = said(text);
        EXPECT_EQ(phonemes.find_first_of("%+"), std::string::npos) << text << ": " << phonemes;
        EXPECT_EQ(phonemes.find("°"), std::string::npos) << text << ": " << phonemes;
    }
    EXPECT_NE(said("talla XL"), said("talla cuarenta"));
    EXPECT_NE(said("dijo IV"), said("dijo cuatro"));
}

// Bytes that are not UTF-8 are named as unread and never reach the phonemes.
TEST(SpanishG2P, BytesThatAreNotUtf8AreReportedNotPassedOn) {
    std::vector<std::string> unread;
    const std::string phonemes = SG::phonemize("caf\xC3 casa \xFF\xFE" "fin", KokoroAneLexicon::empty, &unread);
    EXPECT_TRUE(orvanta::platform::isValidUtf8(phonemes)) << phonemes;
    EXPECT_EQ(phonemes.find("\uFFFD"), std::string::npos) << phonemes;
    EXPECT_EQ(unread, (std::vector<std::string>{"\uFFFD"}));
    EXPECT_EQ(phonemes, SG::phonemize("caf casa fin", KokoroAneLexicon::empty));
}

// Long text is read in pieces: a digit run still digit by digit across the cuts.
TEST(SpanishG2P, LongDigitRunsAreReadDigitByDigitAcrossPieces) {
    const std::string digits(20'000, '7');
    const std::string phonemes = SG::phonemize(digits, KokoroAneLexicon::empty);
    const std::string siete = SG::phonemize("siete", KokoroAneLexicon::empty);
    std::size_t count = 0;
    for (std::size_t at = phonemes.find(siete); at != std::string::npos; at = phonemes.find(siete, at + 1)) ++count;
    EXPECT_EQ(count, digits.size());
}

TEST(SpanishG2P, CardinalNumbers) {
    const struct {
        std::uint64_t n;
        const char* words;
    } cases[] = {
        {0, "cero"},
        {1, "uno"},
        {16, "dieciséis"},
        {21, "veintiuno"},
        {22, "veintidós"},
        {31, "treinta y uno"},
        {99, "noventa y nueve"},
        {100, "cien"},
        {101, "ciento uno"},
        {115, "ciento quince"},
        {500, "quinientos"},
        {777, "setecientos setenta y siete"},
        {1000, "mil"},
        {1001, "mil uno"},
        {2000, "dos mil"},
        {21000, "veintiún mil"},
        {31000, "treinta y un mil"},
        {100000, "cien mil"},
        {101000, "ciento un mil"},
        {1000000, "un millón"},
        {2000001, "dos millones uno"},
        {21000000, "veintiún millones"},
        {1000000000, "mil millones"},
        {999999999999, "novecientos noventa y nueve mil novecientos noventa y nueve millones novecientos noventa y "
                       "nueve mil novecientos noventa y nueve"},
    };
    for (const auto& c : cases) EXPECT_EQ(SG::spanishCardinal(c.n), c.words) << c.n;
}

}  // namespace SpanishG2PTests
