// Trying each pattern only where its start rule allows must find exactly the
// matches of ICU's own search at every position.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/Pseudonymizer.hpp"
#include "core/PseudonymizerPatterns.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace pseudonymizerStartRuleTests {

namespace {

using orvanta::pseudonymizer::IcuRegex;
using orvanta::pseudonymizer::Patterns;
using orvanta::pseudonymizer::RegexMatch;
using orvanta::pseudonymizer::StartScan;
using orvanta::pseudonymizer::StartRule;

using MatchList = std::vector<std::vector<std::pair<int32_t, int32_t>>>;

struct NamedRegex {
    std::string name;
    const IcuRegex* regex;
};

std::vector<NamedRegex> everyPattern() {
    const Patterns& p = Patterns::shared();
    std::vector<NamedRegex> all;
    for (std::size_t i = 0; i < p.detectors.size(); ++i)
        all.push_back({"detector " + std::to_string(i), &p.detectors[i].regex});
    all.push_back({"bracketed", &p.bracketed});
    all.push_back({"bare", &p.bare});
    all.push_back({"civility", &p.civility});
    all.push_back({"relation", &p.relation});
    all.push_back({"capitalised run", &p.capitalisedRun});
    return all;
}

MatchList ruledMatches(const IcuRegex& regex, std::u16string_view text) {
    MatchList out;
    regex.forEachMatch(text, [&](const RegexMatch& m) { out.push_back(m.groups); });
    return out;
}

MatchList scannedMatches(const IcuRegex& regex, std::u16string_view text, const StartScan& scan) {
    MatchList out;
    regex.forEachMatch(text, scan, [&](const RegexMatch& m) { out.push_back(m.groups); });
    return out;
}

MatchList everywhereMatches(const IcuRegex& regex, std::u16string_view text) {
    MatchList out;
    regex.forEachMatchEverywhere(text, [&](const RegexMatch& m) { out.push_back(m.groups); });
    return out;
}

// Where the search at every position runs out of steps (a long run of
// letters before an '@' costs it quadratic time), the ruled one may finish:
// only a completed reference is compared.
// Each pattern is also tried at the positions one scan for all of them found.
void expectSameMatches(std::u16string_view text, const std::string& label) {
    const auto patterns = everyPattern();
    std::vector<const IcuRegex*> regexes;
    for (const auto& pattern : patterns) regexes.push_back(pattern.regex);
    static const orvanta::pseudonymizer::StartPlan plan(regexes);
    const StartScan scan(text, plan, regexes);
    for (const auto& [name, regex] : patterns) {
        MatchList reference;
        try {
            reference = everywhereMatches(*regex, text);
        } catch (const orvanta::PseudonymizerError&) {
            continue;
        }
        ASSERT_EQ(ruledMatches(*regex, text), reference)
            << name << " on " << label << ": " << orvanta::pseudonymizer::toUtf8(text);
        ASSERT_EQ(scannedMatches(*regex, text, scan), reference)
            << name << " (one scan) on " << label << ": " << orvanta::pseudonymizer::toUtf8(text);
    }
}

// Pieces that start, end or break matches: keywords in every case, digits
// of every kind, look-behind neighbours, characters that case-fold to ASCII
// letters, surrogate pairs and lone surrogates.
const std::vector<std::u16string> kPieces = {
    u" ", u"  ", u"\t", u"\n", u"\u00A0", u"\u202F", u"-", u".", u",", u":", u"'", u"\u2019", u"/", u"(0)", u"@",
    u"_", u"%", u"+", u"[", u"]", u"\\", u"\uFF3B", u"\uFF3D", u"\u20AC", u"$", u"\u00A3", u"\u00B0", u"\u00BA",
    u"0", u"1", u"2", u"33", u"06", u"00", u"75", u"69002", u"1234", u"123456", u"4970", u"2A", u"19", u"1985",
    u"12/03/1985", u"1985-03-12", u"\U0001D7CF", u"\u0661\u0662", std::u16string(1, char16_t(0xD800)), std::u16string(1, char16_t(0xDC00)), u"\U0001D400",
    u"a", u"A", u"e", u"\u00E9", u"\u00C9", u"\u017F", u"\u212A", u"\u00DF", u"\uFB00", u"\u0153",
    u"Jean", u"Dupont", u"DUPONT", u"Le", u"de", u"van", u"M.", u"Mme", u"Mlle", u"Mr", u"Me", u"Dr", u"MADAME",
    u"monsieur", u"Ma\u00EEtre", u"\u00E9pouse", u"soeur", u"s\u0153ur", u"beau-fr\u00E8re", u"client",
    u"n\u00E9e", u"NEE", u"le", u"en", u"\u00E0", u"date de naissance", u"dob", u"D.O.B", u"born", u"birth date",
    u"mars", u"August", u"1er", u"bic", u"SWIFT", u"BNPAFRPP", u"FR", u"fr76", u"FR76", u"GB82", u"WEST",
    u"n\u00B0", u"no", u"num\u00E9ro", u"R\u00E9f", u"dossier", u"CONTRAT", u"siren", u"tva", u"passeport",
    u"rue", u"RUE", u"avenue", u"av.", u"bd", u"all\u00E9e", u"lieu-dit", u"R\u00E9sidence", u"Lyon",
    u"Saint-\u00C9tienne", u"CEDEX", u"bis", u"euro", u"euros", u"EUR", u"k\u20AC", u"M", u"Md", u"millions",
    u"mille", u"d'", u"vingt", u"cinq", u"et", u"demi", u"Quatre-Vingt", u"dollars", u"USD", u"arobase",
    u"point", u"com", u"exemple.fr", u"jean.dupont", u"PERSONNE", u"TEL", u"[PERSONNE_1]", u"EMAIL_2",
};

std::u16string randomText(std::mt19937& rng, std::size_t pieces) {
    std::u16string text;
    for (std::size_t i = 0; i < pieces; ++i) text += kPieces[rng() % kPieces.size()];
    return text;
}

}  // namespace

TEST(PseudonymizerStartRules, MatchLikeTheWholeTextSearchOnRandomText) {
    std::mt19937 rng(1307);
    for (int round = 0; round < 1500; ++round) {
        const std::u16string text = randomText(rng, 1 + rng() % 40);
        expectSameMatches(text, "round " + std::to_string(round));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(PseudonymizerStartRules, MatchLikeTheWholeTextSearchOnAdversarialText) {
    const std::vector<std::u16string> texts = {
        std::u16string(3000, u'a') + u"@" + std::u16string(3000, u'b'),
        std::u16string(2000, u'a') + u"@b.fr" + std::u16string(2000, u'.') + u"@c.de",
        u"a@b.fr+c@d.fr_e@f.fr%g@h",  // a local part that starts where the last match ended
        u"x@y.fr.z@w.fr-q@r.s@t",
        u"\U0001D400\U0001D400@\U0001D7CF.fr " + std::u16string(1, char16_t(0xD800)) + u"a@b.fr a" +
            std::u16string(1, char16_t(0xDC00)) + u"@c.de",
        u"@@@ a@ @b .@. a@b a@b. a@b.c",
        std::u16string(1500, u'1') + u" 06 12 34 56 78 " + std::u16string(1500, u'7'),
        u"FR76 3000 6000 0112 3456 7890 189 GB82WEST12345698765432 fr76 1234 5678 9012 3456 7890 12",
        u"n\u00E9e le 12/03/1985, NEE A Saint-Malo LE 1 mars 1985, dob: 1985-03-12, born on August 3rd, 1985",
        u"Mme Dupont, M. Jean Le Goff, MADAME dupont, \u00E9pouse de M. Martin, s\u0153ur Claire",
        u"12 rue de la R\u00E9publique 69002 Lyon CEDEX 3, avenue Foch, 75016 Paris, 4 bis all\u00E9e des Pins",
        u"vingt-cinq mille euros, 1 200,50 \u20AC, \u20AC 3k, 45 000 EUR, 3 millions d'euros, 2 M\u20AC",
        u"[PERSONNE_1] PERSONNE_2] \\[EMAIL\\_3\\] \uFF3BTEL 4\uFF3D Personne_12",
        // Numbers that hold their shape up to the last character, or break it
        // with a digit or separator from outside ASCII.
        u"123 456 789 123.456.78 123 456 7890 12 345 678 9 1234 5678 9012 3456 1234-5678-9012-345 1234 567",
        u"1234 123456 12345 1234-123456-1234 12345678 123456789 1234567890123 +33 6 12 34 56 78 0033(0)6",
        u"1 85 03 75 123 456 78 2-85-2A-123-456 185037512345678 1.8 FR 12 345 678 901 fr12345678901 FR1",
        // Street words by their first letters, near misses, and numbers or
        // signs from outside ASCII where a number or an amount may start.
        // Labelled references, birth dates, bank codes and amounts in words by
        // their first letters.
        u"n\u00B0 AB123456, N\u00BA 123456, no. 123456, NO 123456, noAB123456, num. 123456, Num\u00E9ro: 123456, "
        u"R\u00C9F 123456, ref.123456, dossier 123456, COMPTE n\u00B0 123456, code 123456, siret 12345678901234, "
        u"s\u00E9cu 1850375123456, securite sociale 123456, RCS 123456789, tva=123456, cni 123456, nir 123456",
        u"n\u00E9e le 3 mars 1985, NEE LE 3/3/85, nes en 1985, ne le 1/2/1985, naissance: 1985, DATE de naissance "
        u"1/2/85, d.o.b. 1985-03-12, DOB 1/2/1985, do.b 1985, born 1985, birthdate 1/2/1985, BIC BNPAFRPP, swift: "
        u"BNPAFRPPXXX, un-deux euros, UN euro, une mille euros, Deux cents euros, vingt-et-un euros, et demi euro, "
        u"septante Euros, quinze euros, six euros, onze euros, mille d'euros, dix-sept euros, octante euros",
        // Titles and relations by their first letters.
        u"M. Martin, M.Martin, Mme Roy, Mmes Roy, Mlle Roy, Mr. Roy, Mrs Roy, Mr\tRoy, Ms. Roy, Miss Roy, Me Roy, "
        u"MEME Roy, MONSIEUR Roy, madame Roy, Ma\u00EEtre Roy, maitre Roy, Dr Roy, Dr. Roy, dr Roy, Pr Roy, docteur Roy",
        u"g\u00E9rant Roy, la G\u00C9RANTE Mme Roy, gerant Roy, fr\u00E8re Roy, FRERE de M. Roy, s\u0153ur Roy, "
        u"soeur Roy, beau-fr\u00E8re Roy, belle-s\u0153ur Roy, ni\u00E8ce Roy, niece Roy, \u00C9POUSE Roy, epoux Roy, "
        u"mari Roy, femme Roy, fils Roy, fille Roy, conjointe Roy, cousin Roy, neveu Roy, client Roy, prospect Roy, "
        u"associ\u00E9e Roy, notaire Roy, avocate Roy, comptable Roy, banquier Roy, courtier Roy, cousins Roy, "
        u"\u00E9change, L\u00E9a Roy, \u00C9PROUV\u00C9 Roy, \u00E9POUSE Roy, \u00C9\u00E9poux Roy, client. Le, "
        u"client.Roy, cliente: Roy, associ\u00E9. Roy, client-Roy, beau-fr\u00E8re. Roy, conjoint.Dupont, \u00E9",
        // Numbers before units, near misses and words that merely share a first letter.
        u"06 12 34 56 78 Moi, 69002 Lyon, 3 Md\u20AC, 4 M\u20AC, 5 M euros, 6 MEUR, 7 k\u20AC, 8 kEUR, 9 \u212A euros, "
        u"10 livres sterling, 11 CHF, 12 USD, 13 GBP, 14 dollars, 15 mi, 16 ml, 17 EUR, 18 Euro, 19 million, "
        u"20 milliers d'euros, 21 Mo, 22 Md, 23 k, 24 M, 25 Ke, 26 cHf, 27 Dollar, 28 li, 29 us, 30 gb",
        u"et le reste, vingt-euros, cent-un-euros, trente d\u2019euros, ET DEMI EURO, un Euro, deux-Mille euros, "
        u"six\teuros, neuf\u00A0euros, cinq \u0435uros, mille-cinq-cents, et relancer, et vingt",
        // Keywords by what follows them, run into the next word, or spelled
        // with characters that case-fold to ASCII letters.
        u"dossier de M. Roy, dossierNO 12, dossierno:AB12, dossier\t: 123456, securite sociale 185037, securite "
        u"Sociale 1, contrat avant, \u017Fecu 123456, client de M. Roy, clientDupont, cliente Roy, CLIENT D'ORMESSON, "
        u"avocat d\u2019Ormesson, avocatE Roy, \uFB01ls Roy, \u00C9poux Roy, mari\u00E9 Roy, Madame la directrice, "
        u"MADAME ROY, Mme.Roy, M.\tRoy, Dr.Roy, monsieur\u00A0Roy, place de la Gare 69002 Lyon, rue d'Alsace 75010 Paris",
        u"av. Foch, Av\tFoch, AVE Foch, avx Foch, bd  Voltaire, BD\tVoltaire, bdx Voltaire, Rue Haute, ruelle Basse, "
        u"RU Haute, R\u00C9SIDENCE Les Pins, r\u00E9s Pins, all\u00E9e Verte, ALL Verte, lieu-dit Bas, lie Bas",
        u"12 av. Foch 69002 Lyon, 3 BD\tVoltaire 75011 Paris, 4 bis Av Foch, 7, rue Haute, 9 ruex Haute, "
        u"\u0661\u0662 rue Haute, \U0001D7CF rue Haute, \u00A33, \u20AC 5, \u0661\u0662 \u20AC, \u00E92 rue Haute",
        // Characters every rule may start with, too many to list each
        // pattern's positions: the patterns then search on their own.
        [] {
            std::u16string t;
            for (int i = 0; i < 300; ++i) t += u"\U0001F600\u4E2D";
            return t + u"Mme Roy, FR76 3000 6000 0112 3456 7890 189, 12 rue Haute 69002 Lyon, a@b.fr " + t;
        }(),
        // Letters outside ASCII (and marks, digits and symbols that are not
        // letters) just before a keyword or a number.
        u"\u00E9client Roy, \u00C9Mme Roy, \u00F1M. Roy, \U0001D400Mme Roy, \u0300Mme Roy, \u00B2client Roy, "
        u"\u00E9FR76 3000 6000 0112 3456 7890 189, \u00E9fr12345678901, \u00E9BIC BNPAFRPP, \u00E9n\u00E9e le 1/2/1985, "
        u"\u00E9dossier 123456, \u00E9rue Haute 69002 Lyon, \u00E9vingt euros, \u00E9123 456 789, \u00E906 12 34 56 78, "
        u"\u00E912 rue Haute, \u00E945 000 EUR, \u00E91234 5678 9012 3456, \u00E9Jean Dupont, \u01C5Mme Roy",
        u"123\u0661456789 12\U0001D7CF4 5678 9012 3456 123\u00A0456 789 1234\u20115678 FR\u00A012 \u0661234 5678 9012 3456",
    };
    for (std::size_t i = 0; i < texts.size(); ++i) expectSameMatches(texts[i], "text " + std::to_string(i));
}

TEST(PseudonymizerStartRules, MatchLikeTheWholeTextSearchOnTheFuzzSeeds) {
    const auto folder = orvanta::testing::sourcePath("core/fuzz/corpus/PseudonymizerFuzz");
    std::size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        expectSameMatches(orvanta::pseudonymizer::toUtf16(content.str()), entry.path().filename().string());
        ++seen;
    }
    EXPECT_GT(seen, 0u);
}

TEST(PseudonymizerStartRules, AnAttemptThatBacktracksWithoutEndStillFailsClosed) {
    const IcuRegex regex = IcuRegex::compile(std::string_view("(a+)+b"), false, StartRule::startingWith("a", ""));
    ASSERT_TRUE(regex.compiled());
    const std::u16string text = u"x " + std::u16string(40, u'a');
    EXPECT_THROW(regex.forEachMatch(text, [](const RegexMatch&) {}), orvanta::PseudonymizerError);
}

}  // namespace pseudonymizerStartRuleTests
