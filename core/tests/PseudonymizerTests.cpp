/*
 * Checks that personal data in a text is replaced by numbered tokens such as [TEL_1] and that
 * unmasking brings it back. The fixture builds pseudonymizers on a fake tagger, recognizer and
 * clock. Table tests send their rows through one helper that gives each row its own copy, while
 * the numbering tests keep one instance over several calls, because the mapping from value to
 * token builds up inside it. The last tests need no fixture: they call the text helpers, the
 * shared pattern catalogue and the checksum functions directly.
 */
#include "core/Pseudonymizer.hpp"

#include <gtest/gtest.h>

#include "core/PseudonymizerPatterns.hpp"
#include "platform/Foundation/Clock.hpp"
#include "platform/NaturalLanguage/LanguageRecognizer.hpp"
#include "platform/NaturalLanguage/NameTagger.hpp"

namespace pseudonymizerTests {

namespace {

using orvanta::Pseudonymizer;

// Detection and masking with a tagger that finds no names, so that only the
// detectors act.
class PseudonymizerTest : public ::testing::Test {
protected:
    // The fakes are handed over by address, so a pseudonymizer made here must not be used after
    // the fixture is gone.
    Pseudonymizer make(std::vector<std::string> names = {}, std::vector<std::string> companies = {}) {
        return Pseudonymizer(names, companies, {&tagger, &recognizer, &clock});
    }

    orvanta::platform::FakeNameTagger tagger;
    orvanta::platform::FakeLanguageRecognizer recognizer;
    orvanta::platform::ManualClock clock;
};

// Where masked equals text, the row states that nothing may be replaced.
struct Case {
    const char* text;
    const char* masked;
};

// Masks each row with a new copy of the given instance, so numbering restarts at 1 and rows can be
// added or reordered freely. With one shared instance, the +44 number in the phone table would
// come out as [TEL_2], since the French number before it already holds [TEL_1].
void expectMasks(Pseudonymizer fresh, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        Pseudonymizer p = fresh;
        EXPECT_EQ(p.mask(c.text), c.masked) << c.text;
    }
}

// Digit pairs may be joined by spaces, dots, hyphens or nothing, and an international prefix goes
// into the token with the digits. The full stop that ends a sentence stays outside it.
TEST_F(PseudonymizerTest, PhoneNumbers) {
    expectMasks(make(), {
                            {"tel 0612345678", "tel [TEL_1]"},
                            {"tel 06 12 34 56 78.", "tel [TEL_1]."},
                            {"tel 06.12.34.56.78", "tel [TEL_1]"},
                            {"tel 06-12-34-56-78", "tel [TEL_1]"},
                            {"tel +33 6 12 34 56 78", "tel [TEL_1]"},
                            {"tel +33612345678", "tel [TEL_1]"},
                            {"tel +33 (0)6 12 34 56 78", "tel [TEL_1]"},
                            {"tel 0033 6 12 34 56 78", "tel [TEL_1]"},
                            {"tel +44 20 7946 0958", "tel [TEL_1]"},
                            // Fewer than nine digits is no phone number.
                            {"tel 01 23 45 67", "tel 01 23 45 67"},
                        });
}

// For accounts, the row ending in "1894 12" shows the length rule: FR76 and the digits up to 189
// make 27 characters, so the token ends there and "4 12" is left in the text. With a lower-case
// country code, changing the last digit from 9 to 8 breaks the checksum and the text stays as it
// was.
TEST_F(PseudonymizerTest, BankAccountsAndCards) {
    // For cards, 4970 1012 3456 7890 has a Luhn sum of 67 and fails, yet is masked because of its
    // leading 4. A number starting with 1 has to pass: 1234 5678 9012 3452 sums to 60 and is
    // masked, while the same number ending in 3456 sums to 64 and stays.
    expectMasks(
        make(), {
                    {"IBAN FR76 3000 6000 0112 3456 7890 189 ok", "IBAN [IBAN_1] ok"},
                    {"IBAN FR7630006000011234567890189 ok", "IBAN [IBAN_1] ok"},
                    {"IBAN DE89 3704 0044 0532 0130 00", "IBAN [IBAN_1]"},
                    // Lower-case country code: masked only when the checksum holds.
                    {"iban fr76 3000 6000 0112 3456 7890 189", "iban [IBAN_1]"},
                    {"iban fr76 3000 6000 0112 3456 7890 188", "iban fr76 3000 6000 0112 3456 7890 188"},
                    // A French account has 27 characters: what the pattern took beyond stays.
                    {"IBAN FR76 3000 6000 0112 3456 7890 1894 12", "IBAN [IBAN_1]4 12"},
                    {"bic BNPAFRPPXXX", "bic [NUMERO_1]"},
                    {"swift: bnpafrpp", "swift: bnpafrpp"},
                    // Cards: a failed check is still a card for a network's first digit.
                    {"carte 4970 1012 3456 7890", "carte [NUMERO_1]"},
                    {"carte 1234 5678 9012 3452", "carte [NUMERO_1]"},
                    {"carte 1234 5678 9012 3456", "carte 1234 5678 9012 3456"},
                    {"carte 3782 822463 10005", "carte [NUMERO_1]"},
                });
}

// Identity numbers, company numbers and labelled references share the NUMERO token. A reference
// needs enough characters: AB123456 is masked and AB12345 is not. Separators inside it, as in
// AB-123/456, belong to the value, but a closing slash or full stop does not.
TEST_F(PseudonymizerTest, IdentityNumbersAndReferences) {
    expectMasks(make(), {
                            {"nir 1 85 03 75 112 345 67", "nir [NUMERO_1]"},
                            {"nir 2 85 03 2A 112 345", "nir [NUMERO_1]"},
                            {"TVA FR 12 345 678 901", "TVA [NUMERO_1]"},
                            {"siren 123 456 789", "siren [NUMERO_1]"},
                            // Both the SIRET and the labelled reference match; one token, label kept.
                            {"siret 123 456 789 00012", "siret [NUMERO_1]"},
                            {"dossier n° AB123456/", "dossier n° [NUMERO_1]/"},
                            {"dossier n° AB12345/", "dossier n° AB12345/"},
                            {"réf. AB-123/456.", "réf. [NUMERO_1]."},
                            {"code 12345", "code 12345"},
                            {"numéro 1234567890123", "numéro [NUMERO_1]"},
                            {"le 1234567890123 est noté", "le [NUMERO_1] est noté"},
                            // A labelled number followed by a currency is an amount,
                            // never partly a reference.
                            {"compte 123 456 789 euros", "compte [MONTANT_1]"},
                            {"123 456 789 euros", "[MONTANT_1]"},
                        });
}

// A date is masked only with a birth cue in front of it: "née le 12/03/1985" loses its date, while
// "le 12/03/1985 à 10 h" keeps it. A postcode with a town is enough for an address, and so is a
// house number with a street. Amounts may be written in words, and different amounts in one text
// are numbered from left to right.
TEST_F(PseudonymizerTest, MailAddressesDatesAddressesAndAmounts) {
    expectMasks(make(),
                {
                    {"écrire à jean.dupont@exemple.fr.", "écrire à [EMAIL_1]."},
                    {"écrire à jean point dupont arobase exemple point fr", "écrire à [EMAIL_1]"},
                    {"JEAN POINT DUPONT AROBASE EXEMPLE POINT FR", "[EMAIL_1]"},
                    {"un @ seul, et a@b", "un @ seul, et a@b"},
                    // The cue stays, the date goes.
                    {"née le 12/03/1985", "née le [DATE_NAISSANCE_1]"},
                    {"née à Saint-Étienne le 1er janvier 1990", "née à Saint-Étienne le [DATE_NAISSANCE_1]"},
                    {"date de naissance : 1985-03-12", "date de naissance : [DATE_NAISSANCE_1]"},
                    {"né en 1985", "né en [DATE_NAISSANCE_1]"},
                    {"born on March 3, 1985", "born on [DATE_NAISSANCE_1]"},
                    {"le 12/03/1985 à 10 h", "le 12/03/1985 à 10 h"},
                    {"au 12 rue de la Paix, 75002 Paris demain", "au [ADRESSE_1] demain"},
                    {"avenue Victor Hugo 69003 Lyon", "[ADRESSE_1]"},
                    {"à 13008 Marseille cedex 08", "à [ADRESSE_1]"},
                    {"au 3 bis boulevard Haussmann", "au [ADRESSE_1]"},
                    {"pour 75000 Euros", "pour [MONTANT_1]"},
                    {"prix 3,5 M€", "prix [MONTANT_1]"},
                    {"2 millions d'euros", "[MONTANT_1]"},
                    {"$1,000 ou 12 dollars", "[MONTANT_1] ou [MONTANT_2]"},
                    {"deux cent mille euros", "[MONTANT_1]"},
                    {"50k€", "[MONTANT_1]"},
                });
}

// Tokens are assigned by a normalised value, not by spelling: 06 and +33 6 lead to the same phone,
// letter case does not count in a mail address, and "1 200 euros" equals "1200 €".
TEST_F(PseudonymizerTest, OneValueOneTokenWhateverItsForm) {
    Pseudonymizer p = make();
    EXPECT_EQ(p.mask("Mobile 06 12 34 56 78, ou +33 6 12 34 56 78. Mail Jean.Dupont@Exemple.fr et "
                     "jean.dupont@exemple.fr. Budget 1 200 euros, soit 1200 € ou 1 200€."),
              "Mobile [TEL_1], ou [TEL_1]. Mail [EMAIL_1] et [EMAIL_1]. Budget [MONTANT_1], soit [MONTANT_1] ou "
              "[MONTANT_1].");
    // Seven occurrences (two phones, two mail addresses, three amounts) leave three entries.
    EXPECT_EQ(p.mappingCount(), 3u);
    // Each value comes back as first written.
    EXPECT_EQ(p.unmask("[TEL_1] [EMAIL_1] [MONTANT_1]"), "06 12 34 56 78 Jean.Dupont@Exemple.fr 1 200 euros");
}

// The mapping outlives a call: the unspaced 0612345678 in the third text finds the [TEL_1] given
// in the first, and only the new number takes [TEL_2].
TEST_F(PseudonymizerTest, NumbersStayStableAcrossMaskingCalls) {
    Pseudonymizer p = make();
    EXPECT_EQ(p.mask("appeler le 06 12 34 56 78"), "appeler le [TEL_1]");
    EXPECT_EQ(p.mask("mail a.b@c.fr"), "mail [EMAIL_1]");
    EXPECT_EQ(p.mask("le 0612345678 puis le 07 11 22 33 44"), "le [TEL_1] puis le [TEL_2]");
    EXPECT_EQ(p.mappingCount(), 3u);

    // A copy evolves on its own.
    Pseudonymizer copy = p;
    // The copy starts with both known phones, so its next one is number 3. The original must not
    // learn of it: its count stays at 3 and it leaves [TEL_3] as written when unmasking.
    EXPECT_EQ(copy.mask("le 01 02 03 04 05"), "le [TEL_3]");
    EXPECT_EQ(p.mappingCount(), 3u);
    EXPECT_EQ(p.unmask("[TEL_3]"), "[TEL_3]");
}

TEST_F(PseudonymizerTest, OverlapsGoToTheStrongerDetector) {
    Pseudonymizer p = make();
    // The phone digits inside the address are part of the e-mail address.
    EXPECT_EQ(p.mask("écrire à jean0612345678@exemple.fr"), "écrire à [EMAIL_1]");
    // The count shows that the phone match which lost the overlap left no entry behind. An entry
    // for it would also use up a number.
    EXPECT_EQ(p.mappingCount(), 1u);
}

// Text without a match must come back byte for byte, with no tidying of spaces or accents and no
// entry in the mapping. Empty input counts as such a text.
TEST_F(PseudonymizerTest, NothingToMaskComesBackIdentical) {
    for (const char* text : {"", "Rien à signaler, on se rappelle demain.", "Le devis est prêt."}) {
        Pseudonymizer p = make();
        EXPECT_EQ(p.mask(text), text);
        EXPECT_EQ(p.unmask(text), text);
        EXPECT_EQ(p.mappingCount(), 0u);
    }
}

// A pattern pass that would take far longer than the text warrants stops
// and the masking fails (nothing is sent), while ordinary long text of the
// same size goes through.
TEST_F(PseudonymizerTest, RunawayPatternPassFailsTheMaskingClosed) {
    std::string numberWords;  // each word starts a match attempt that reads to the end
    for (int i = 0; i < 20000; ++i) numberWords += "un ";
    Pseudonymizer p = make();
    // The failure has to be an exception: returning the text as masked so far could let unmasked
    // values through to the caller.
    EXPECT_THROW((void)p.mask(numberWords), orvanta::PseudonymizerError);

    // Grows to at least the 60,000 bytes of numberWords (20,000 times three), so length alone
    // cannot explain why the first text fails.
    std::string ordinary;
    while (ordinary.size() < numberWords.size())
        ordinary += "Un client a payé vingt-deux euros le 12/03 au 06 12 34 56 78, rue de la Paix. ";
    EXPECT_NO_THROW((void)make().mask(ordinary));
}

// The clean function drops spaces and punctuation around a name and reduces inner runs of white
// space, line breaks included, to one space. The words function splits on the same kinds of white
// space and yields no empty entries.
TEST(PseudonymizerText, CleanWordsAndFold) {
    EXPECT_EQ(Pseudonymizer::clean("  (Jean \n  Dupont).  "), "Jean Dupont");
    EXPECT_EQ(Pseudonymizer::words(" Jean\t Dupont\n"), (std::vector<std::string>{"Jean", "Dupont"}));

    // Folding gives the form in which spellings can be compared: lower case, no accents, hyphens
    // and special spaces turned into single plain spaces, curly apostrophes straightened. The full
    // stop in "Dr." survives, so folding is no substitute for cleaning.
    const std::vector<std::pair<const char*, const char*>> folds = {
        {"Jean-Pierre  DUPONT", "jean pierre dupont"},
        {"MARIE-CLAIRE Dubois", "marie claire dubois"},
        {"L’Été à Noël", "l'ete a noel"},
        {"\uFF24\uFF55\uFF50\uFF4F\uFF4E\uFF54", "dupont"},  // full-width letters
        {"a\u00A0b\u202Fc", "a b c"},
        {"Dr. Martin", "dr. martin"},
    };
    for (const auto& [text, folded] : folds) EXPECT_EQ(Pseudonymizer::fold(text), folded) << text;
}

// A pattern that does not compile is reported through a list or a flag and not by an exception, so
// without this test a broken detector could go unnoticed. The fixed count has to change along with
// the catalogue.
TEST(PseudonymizerPatterns, EveryCataloguePatternCompiles) {
    const auto& patterns = orvanta::pseudonymizer::Patterns::shared();
    EXPECT_TRUE(patterns.failedPatterns.empty());
    EXPECT_EQ(patterns.detectors.size(), 19u);
    EXPECT_FALSE(orvanta::pseudonymizer::IcuRegex::compile(std::string_view("(unclosed")).compiled());
}

// Both checks want bare input: mod97 refuses lower-case letters and an account cut down to its
// first four characters, and luhn refuses spaces, so separators must be removed beforehand. For
// 79927398713 the Luhn sum is 70, a multiple of ten; with a final 0 it is 67 and fails.
TEST(PseudonymizerPatterns, Checksums) {
    using orvanta::pseudonymizer::Patterns;
    EXPECT_TRUE(Patterns::mod97(u"GB82WEST12345698765432"));
    EXPECT_FALSE(Patterns::mod97(u"GB82WEST12345698765431"));
    EXPECT_FALSE(Patterns::mod97(u"GB82"));
    EXPECT_FALSE(Patterns::mod97(u"gb82WEST12345698765432"));
    EXPECT_TRUE(Patterns::luhn(u"79927398713"));
    EXPECT_FALSE(Patterns::luhn(u"79927398710"));
    EXPECT_FALSE(Patterns::luhn(u"7992 7398 713"));
}

}  // namespace

}  // namespace pseudonymizerTests
