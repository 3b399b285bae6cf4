// French everyday written forms around numbers on the program's path (the
// front end's own rewriting, the text normaliser, then the front end with no
// lexicon), class by class: telephone numbers of France, Belgium, Switzerland
// and Quebec with and without a cue word, codes read back (postcodes, company
// numbers, account numbers, invoices and orders, plates, social-security
// numbers), e-mail and web addresses, money of France, Switzerland and
// Quebec, scores, multipliers and versions, decades and number plurals. Each
// against espeak-ng's IPA for the words a speaker says, written by the rules
// below before the front end was run on them; where the two part, the reason
// is listed.
//
// The rules:
// - A telephone number is said in the groups written, with a pause between
//   them, never as one number or a range. A group is its number (45:
//   quarante-cinq, 123: cent vingt-trois); its leading zeros are said one by
//   one and the rest whole (06: zéro six, 00: zéro zéro, 0800: zéro huit
//   cents, 022: zéro vingt-deux). Ten digits written without a break, a
//   French number, are said in pairs. Quebec's groups of three, three and
//   four joined by hyphens are said digit by digit. "+" is plus with its s
//   (written "plusse" so that the reference says it), the trunk zero in
//   brackets after a country code is not dialled and not said. A short
//   number of two or three digits is said whole (quinze, cent douze), one of
//   four after a word of calling in two pairs (3919: trente-neuf dix-neuf).
//   Cue words are read as words (tél. téléphone; poste and its number).
// - A code read back is said in the groups written, each as a telephone's
//   group is (leading zeros one by one, the rest whole); capitals are their
//   letters' names, but for the words the French say (SIRET, SIREN and IBAN
//   as words: sirète, sirène, ibane). A postcode of five digits before its
//   town or after CP or "code postal" is its department and the rest
//   (75008: soixante-quinze, zéro zéro huit); CP is "code postal". A hyphen
//   inside an invoice's or a reference's number is "tiret"; a plate's
//   hyphens (AB-123-CD) are pauses. An order's number without zeros before
//   it is one number.
// - An address is said mark by mark: arobase, point, tiret, slash; www and a
//   two-letter country ending spelled, "com" said; the scheme unsaid.
// - An amount is its number and the currency's name, in the plural from two
//   and with de after million and milliard ending the number (un euro, vingt
//   et un euros, un million d'euros, deux millions cinq cent mille euros);
//   the cents follow with their name (douze euros cinquante centimes), alone
//   when there are no units (quatre-vingt-dix-neuf centimes). M€ is millions
//   of euros, k€ thousands; $ CA, $ US and CHF are dollars canadiens,
//   dollars américains and francs suisses (20.–, a round sum, has no
//   cents); the cents of dollars are said bare after them (douze dollars
//   cinquante).
// - A score's hyphen, and "à" between its numbers, is "à"; x before a number
//   and a number's x before a comparison are "fois"; a number glued to K, G
//   or D says the letter (quatre K); a version's point is "point" (version
//   deux point zéro); a product's number is a cardinal (Windows dix).
// - A decade is its number's words (les années quatre-vingt, les années mille
//   neuf cent quatre-vingt-dix), as any plural of a number (les trente
//   glorieuses).

#include "nimbrel/tests/support/ClassAgreement.hpp"
#include "nimbrel/tests/support/EspeakReference.hpp"
#include "nimbrel/tests/support/RomanceNumberWords.hpp"
#include "nimbrel/tests/support/RomanceSounds.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace FrenchEverydayFormsSoundsTests {

using nimbrel::testing::frenchLetters;
using nimbrel::testing::frenchSound;
using nimbrel::testing::classAgreement::Case;
using nimbrel::testing::classAgreement::containsAny;
using nimbrel::testing::classAgreement::Known;
using nimbrel::testing::classAgreement::Why;
namespace fr = nimbrel::testing::frenchWords;

using nimbrel::testing::classAgreement::addRows;
using nimbrel::testing::classAgreement::Rows;

std::string digitsOneByOne(const std::string& digits) {
    std::string out;
    for (const char d : digits) out += (out.empty() ? "" : " ") + fr::cardinal(static_cast<unsigned>(d - '0'));
    return out;
}

// A group as said: its leading zeros one by one, the rest whole.
std::string groupWords(const std::string& group) {
    const std::size_t zeros = group.find_first_not_of('0');
    if (zeros == std::string::npos) return digitsOneByOne(group);
    std::string out = digitsOneByOne(group.substr(0, zeros));
    return out + (out.empty() ? "" : " ") + fr::cardinal(std::stoull(group.substr(zeros)));
}

// The words of a written telephone number: its groups parted by blanks,
// points or hyphens, ten unbroken digits in pairs, "+" plusse, a trunk
// zero in brackets unsaid.
std::string phoneWords(const std::string& written) {
    std::string out, group, plus;
    const auto flush = [&] {
        if (!group.empty() && !out.empty()) out += ", ";
        out += plus;
        plus.clear();
        if (group.size() == 10) {
            for (std::size_t at = 0; at < 10; at += 2) out += (at == 0 ? "" : ", ") + groupWords(group.substr(at, 2));
        } else {
            out += groupWords(group);
        }
        group.clear();
    };
    for (std::size_t at = 0; at < written.size(); ++at) {
        const char c = written[at];
        if (written.compare(at, 3, "(0)") == 0) {
            at += 2;
        } else if (c >= '0' && c <= '9') {
            group += c;
        } else if (c == '+') {
            plus = "plusse ";
        } else if (!group.empty()) {
            flush();
        }
    }
    flush();
    return out;
}

// Quebec's 514-555-0199: digit by digit, a pause between the groups.
std::string northAmericanWords(const std::string& written) {
    std::string out, group;
    for (const char c : written + "-") {
        if (c >= '0' && c <= '9') {
            group += c;
        } else if (!group.empty()) {
            out += (out.empty() ? "" : ", ") + digitsOneByOne(group);
            group.clear();
        }
    }
    return out;
}

std::string digitsDrawn(std::mt19937_64& draw, std::size_t length) {
    std::string out;
    for (std::size_t k = 0; k < length; ++k) out += static_cast<char>('0' + draw() % 10);
    return out;
}

std::string lettersSpaced(const std::string& letters) {
    std::string out;
    for (const char c : letters) out += (out.empty() ? "" : " ") + std::string(1, c);
    return out;
}

// An amount of a currency: the plural from two, "de" after a number ending
// in millions or milliards.
std::string amountWords(std::uint64_t n, const char* one, const char* many, const char* ofMany) {
    const std::string number = fr::cardinal(n);
    if (n == 1) return number + " " + one;
    if (number.ends_with("million") || number.ends_with("millions") || number.ends_with("milliard") ||
        number.ends_with("milliards")) {
        return number + " " + ofMany;
    }
    return number + " " + many;
}
std::string euros(std::uint64_t n) { return amountWords(n, "euro", "euros", "d'euros"); }
std::string centimes(unsigned n) { return fr::cardinal(n) + (n == 1 ? " centime" : " centimes"); }
std::string eurosAndCents(std::uint64_t n, unsigned cents) {
    if (n == 0) return centimes(cents);
    return euros(n) + (cents == 0 ? "" : " " + centimes(cents));
}

std::vector<Case> cases() {
    std::vector<Case> out;
    std::mt19937_64 draw(20261220);

    // French numbers in the layouts people write, with and without a cue.
    static const std::array<const char*, 6> cues{"", "Tél. : ", "téléphone ", "Appelez le ", "Mon portable : ", "tél. "};
    static const std::array<const char*, 6> cueWords{"", "téléphone : ", "téléphone ", "Appelez le ", "Mon portable : ",
                                                     "téléphone "};
    for (unsigned k = 0; k < 48; ++k) {
        const std::string first = "0" + std::to_string(1 + draw() % 9);
        std::string pairs[4];
        for (auto& pair : pairs) pair = digitsDrawn(draw, 2);
        std::string written;
        switch (k % 6) {
            case 0: written = first + " " + pairs[0] + " " + pairs[1] + " " + pairs[2] + " " + pairs[3]; break;
            case 1: written = first + "." + pairs[0] + "." + pairs[1] + "." + pairs[2] + "." + pairs[3]; break;
            case 2: written = first + pairs[0] + pairs[1] + pairs[2] + pairs[3]; break;
            case 3: written = "+33 " + first.substr(1) + " " + pairs[0] + " " + pairs[1] + " " + pairs[2] + " " + pairs[3]; break;
            case 4: written = "+33 (0)" + first.substr(1) + " " + pairs[0] + " " + pairs[1] + " " + pairs[2] + " " + pairs[3]; break;
            default: written = first + "-" + pairs[0] + "-" + pairs[1] + "-" + pairs[2] + "-" + pairs[3]; break;
        }
        const std::size_t cue = (k / 6 + k) % cues.size();
        out.push_back({"telephone sweep", cues[cue] + written, cueWords[cue] + phoneWords(written)});
    }
    // Belgium's, Switzerland's and Quebec's layouts.
    for (unsigned k = 0; k < 24; ++k) {
        std::string written, words;
        switch (k % 4) {
            case 0: written = "02 " + digitsDrawn(draw, 3) + " " + digitsDrawn(draw, 2) + " " + digitsDrawn(draw, 2); break;
            case 1: written = "+32 4" + digitsDrawn(draw, 2) + " " + digitsDrawn(draw, 2) + " " + digitsDrawn(draw, 2) + " " + digitsDrawn(draw, 2); break;
            case 2: written = "022 " + digitsDrawn(draw, 3) + " " + digitsDrawn(draw, 2) + " " + digitsDrawn(draw, 2); break;
            default: written = std::to_string(200 + draw() % 800) + "-" + std::to_string(200 + draw() % 800) + "-" + digitsDrawn(draw, 4); break;
        }
        words = k % 4 == 3 ? northAmericanWords(written) : phoneWords(written);
        const bool cue = k % 3 == 0;
        out.push_back({"telephone sweep", (cue ? "Tél. : " : "") + written, (cue ? "téléphone : " : "") + words});
    }
    addRows(out, "telephones",
            {
                {"01 23 45 67 89", phoneWords("01 23 45 67 89")},
                {"06.12.34.56.78", phoneWords("06.12.34.56.78")},
                {"0612345678", phoneWords("0612345678")},
                {"+33 6 12 34 56 78", phoneWords("+33 6 12 34 56 78")},
                {"+33 (0)1 23 45 67 89", phoneWords("+33 (0)1 23 45 67 89")},
                {"0800 123 456", phoneWords("0800 123 456")},
                {"Appelez le 0800 123 456.", "Appelez le " + phoneWords("0800 123 456") + "."},
                {"Appelez le 15.", "Appelez le quinze."},
                {"le 112", "le cent douze"},
                {"Composez le 3919.", "Composez le trente-neuf dix-neuf."},
                {"appelez le 3615", "appelez le trente-six quinze"},
                {"514-555-0199", northAmericanWords("514-555-0199")},
                {"(514) 555-0199", northAmericanWords("514 555-0199")},
                {"Tél. : 01 23 45 67 89, poste 204", "téléphone : " + phoneWords("01 23 45 67 89") + ", poste deux cent quatre"},
                {"poste 204", "poste deux cent quatre"},
                {"téléphone : 04 91 12 34 56", "téléphone : " + phoneWords("04 91 12 34 56")},
                {"Mon portable : 07 81 22 33 44", "Mon portable : " + phoneWords("07 81 22 33 44")},
                {"appelez le 06 12 34 56 78 avant midi", "appelez le " + phoneWords("06 12 34 56 78") + " avant midi"},
                {"+32 2 123 45 67", phoneWords("+32 2 123 45 67")},
                {"0470 12 34 56", phoneWords("0470 12 34 56")},
                {"+41 22 345 67 89", phoneWords("+41 22 345 67 89")},
                {"079 123 45 67", phoneWords("079 123 45 67")},
                {"+1 514 555 0199", "plusse un, " + northAmericanWords("514 555 0199")},
                {"tél. 01.40.20.50.60", "téléphone " + phoneWords("01.40.20.50.60")},
                {"Appelez-moi au 06 00 00 10 01.", "Appelez-moi au " + phoneWords("06 00 00 10 01") + "."},
                {"Fax : 01 23 45 67 80", "Fax : " + phoneWords("01 23 45 67 80")},
                {"au 0033 1 23 45 67 89", "au " + phoneWords("0033 1 23 45 67 89")},
                {"+34 612 345 678", phoneWords("+34 612 345 678")},
                {"Mon GSM : 0475 12 34 56", "Mon G S M : " + phoneWords("0475 12 34 56")},
                {"514 555-0199", northAmericanWords("514 555-0199")},
                {"Tél. : 418 555-0123, poste 12", "téléphone : " + northAmericanWords("418 555-0123") + ", poste douze"},
                {"1-800-555-0199", "un, " + northAmericanWords("800-555-0199")},
            });

    addRows(out, "codes",
            {
                {"75008 Paris", "soixante-quinze, zéro zéro huit Paris"},
                {"13001 Marseille", "treize, zéro zéro un Marseille"},
                {"CP 69002", "code postal soixante-neuf, zéro zéro deux"},
                {"code postal 31400", "code postal trente et un, quatre cents"},
                {"SIRET : 732 829 320 00074", "sirète : sept cent trente-deux, huit cent vingt-neuf, trois cent vingt, " + groupWords("00074")},
                {"SIREN 732 829 320", "sirène sept cent trente-deux, huit cent vingt-neuf, trois cent vingt"},
                {"FR76 3000 6000 0112 3456 7890 189",
                 "F R soixante-seize, trois mille, six mille, " + groupWords("0112") + ", " + groupWords("3456") + ", " +
                     groupWords("7890") + ", cent quatre-vingt-neuf"},
                {"facture n° 2024-0042", "facture numéro deux mille vingt-quatre tiret " + groupWords("0042")},
                {"commande n°48213", "commande numéro quarante-huit mille deux cent treize"},
                {"la commande n° 48213", "la commande numéro quarante-huit mille deux cent treize"},
                {"réf. AB-1234", "référence A B tiret mille deux cent trente-quatre"},
                {"la plaque AB-123-CD", "la plaque A B, cent vingt-trois, C D"},
                {"immatriculée AB-123-CD", "immatriculée A B, cent vingt-trois, C D"},
                {"1 85 05 78 006 084 36",
                 "un, quatre-vingt-cinq, zéro cinq, soixante-dix-huit, zéro zéro six, zéro quatre-vingt-quatre, trente-six"},
                {"facture FA-2024-0042", "facture F A tiret deux mille vingt-quatre tiret " + groupWords("0042")},
                {"numéro de commande 48213", "numéro de commande quarante-huit mille deux cent treize"},
                {"CP 01000", "code postal zéro un, zéro zéro zéro"},
                {"Le SIREN de la société est 732 829 320.",
                 "Le sirène de la société est sept cent trente-deux, huit cent vingt-neuf, trois cent vingt."},
            });
    // Postcodes, company numbers, accounts and plates drawn.
    static const std::array<const char*, 6> towns{"Paris", "Lyon", "Lille", "Nantes", "Rennes", "Toulouse"};
    static const std::string plateLetters = "ABCDEFGHJKLMNPRSTVWXYZ";
    for (unsigned k = 0; k < 12; ++k) {
        const unsigned department = 1 + static_cast<unsigned>(draw() % 95);
        const unsigned rest = static_cast<unsigned>(draw() % 1000);
        const std::string dep = (department < 10 ? "0" : "") + std::to_string(department);
        const std::string tail = std::string(rest < 100 ? "0" : "") + (rest < 10 ? "0" : "") + std::to_string(rest);
        const char* town = towns[k % towns.size()];
        const std::string postcode = dep + tail;
        if (k % 2 == 0) {
            out.push_back({"code sweep", postcode + " " + town, groupWords(dep) + ", " + groupWords(tail) + " " + town});
        } else {
            out.push_back({"code sweep", "CP " + postcode, "code postal " + groupWords(dep) + ", " + groupWords(tail)});
        }
        std::string siren, sirenWords;
        for (int g = 0; g < 3; ++g) {
            const std::string group = std::to_string(100 + draw() % 900);
            siren += (siren.empty() ? "" : " ") + group;
            sirenWords += (sirenWords.empty() ? "" : ", ") + fr::cardinal(std::stoull(group));
        }
        out.push_back({"code sweep", "SIREN " + siren, "sirène " + sirenWords});
        std::string account = "FR76", accountWords = "F R soixante-seize";
        for (int g = 0; g < 5; ++g) {
            const std::string group = digitsDrawn(draw, 4);
            account += " " + group;
            accountWords += ", " + groupWords(group);
        }
        out.push_back({"code sweep", "IBAN " + account, "ibane " + accountWords});
        std::string plate;
        for (int l = 0; l < 2; ++l) plate += plateLetters[draw() % plateLetters.size()];
        const unsigned middle = 100 + static_cast<unsigned>(draw() % 900);
        std::string end;
        for (int l = 0; l < 2; ++l) end += plateLetters[draw() % plateLetters.size()];
        out.push_back({"code sweep", "la plaque " + plate + "-" + std::to_string(middle) + "-" + end,
                       "la plaque " + lettersSpaced(plate) + ", " + fr::cardinal(middle) + ", " + lettersSpaced(end)});
    }

    addRows(out, "addresses",
            {
                {"prenom.nom@entreprise.fr", "prenom point nom arobase entreprise point F R"},
                {"contact@societe.com", "contact arobase societe point com"},
                {"www.exemple.fr", "W W W point exemple point F R"},
                {"https://boutique.exemple.com/promo", "boutique point exemple point com slash promo"},
                {"Écrivez à contact@societe.com.", "Écrivez à contact arobase societe point com."},
                {"http://www.exemple.fr/contact", "W W W point exemple point F R slash contact"},
                {"service-client@exemple.fr", "service tiret client arobase exemple point F R"},
                {"www.mairie-lyon.fr", "W W W point mairie tiret lyon point F R"},
                {"Rendez-vous sur exemple.fr/aide", "Rendez-vous sur exemple point F R slash aide"},
                {"marie.durand@exemple.be", "marie point durand arobase exemple point B E"},
                {"info@exemple.ch", "info arobase exemple point C H"},
                {"https://www.exemple.ca/fr/accueil", "W W W point exemple point C A slash fr slash accueil"},
            });

    addRows(out, "money",
            {
                {"1 234,56 €", "mille deux cent trente-quatre euros cinquante-six centimes"},
                {"12 € 50", "douze euros cinquante centimes"},
                {"12,50 €", "douze euros cinquante centimes"},
                {"3 M€", "trois millions d'euros"},
                {"5 k€", "cinq mille euros"},
                {"2,5 millions d'euros", "deux virgule cinq millions d'euros"},
                {"0,99 €", "quatre-vingt-dix-neuf centimes"},
                {"10 $ CA", "dix dollars canadiens"},
                {"CHF 20.–", "vingt francs suisses"},
                {"50 centimes", "cinquante centimes"},
                {"1 €", "un euro"},
                {"21 €", "vingt et un euros"},
                {"1 000 000 €", "un million d'euros"},
                {"1 M€", "un million d'euros"},
                {"2 500 000 €", "deux millions cinq cent mille euros"},
                {"81 €", "quatre-vingt-un euros"},
                {"200 €", "deux cents euros"},
                {"1 001 €", "mille un euros"},
                {"12,50 $", "douze dollars cinquante"},
                {"10 $", "dix dollars"},
                {"1 $", "un dollar"},
                {"25 $ US", "vingt-cinq dollars américains"},
                {"20 CHF", "vingt francs suisses"},
                {"49,90 € HT", "quarante-neuf euros quatre-vingt-dix centimes H T"},
                {"Ça coûte 15 € 99.", "Ça coûte quinze euros quatre-vingt-dix-neuf centimes."},
                {"un budget de 10 k€", "un budget de dix mille euros"},
                {"0,01 €", "un centime"},
                {"1,01 €", "un euro un centime"},
                {"2 milliards d'euros", "deux milliards d'euros"},
            });
    for (unsigned k = 0; k < 32; ++k) {
        const std::uint64_t scale = k % 4 == 0 ? 100 : k % 4 == 1 ? 10'000 : k % 4 == 2 ? 1'000'000 : 100'000'000;
        const std::uint64_t n = draw() % scale;
        const unsigned cents = k % 3 == 0 ? 0 : static_cast<unsigned>(draw() % 100);
        std::string written = fr::grouped(n, "\u202F");
        if (k % 3 != 0) written += "," + std::string(cents < 10 ? "0" : "") + std::to_string(cents);
        if (n == 0 && cents == 0) continue;
        out.push_back({"money sweep", written + " €", eurosAndCents(n, cents)});
    }
    // Dollars of Quebec and francs of Switzerland, drawn.
    for (unsigned k = 0; k < 16; ++k) {
        const std::uint64_t n = 1 + draw() % (k % 2 == 0 ? 100 : 100'000);
        const unsigned cents = static_cast<unsigned>(draw() % 100);
        const std::string written = fr::grouped(n, "\u00A0");
        switch (k % 4) {
            case 0:
                out.push_back({"money sweep", written + "," + (cents < 10 ? "0" : "") + std::to_string(cents) + " $",
                               amountWords(n, "dollar", "dollars", "de dollars") + (cents == 0 ? "" : " " + fr::cardinal(cents))});
                break;
            case 1:
                out.push_back({"money sweep", written + " $ CA", amountWords(n, "dollar canadien", "dollars canadiens", "")});
                break;
            case 2:
                out.push_back({"money sweep", "CHF " + written + ".–", amountWords(n, "franc suisse", "francs suisses", "")});
                break;
            default:
                out.push_back({"money sweep", written + " CHF", amountWords(n, "franc suisse", "francs suisses", "")});
                break;
        }
    }
    for (unsigned k = 0; k < 8; ++k) {
        const unsigned millions = 1 + static_cast<unsigned>(draw() % 99);
        out.push_back({"money sweep", std::to_string(millions) + " M€", euros(millions * 1'000'000ULL)});
        const unsigned thousands = 1 + static_cast<unsigned>(draw() % 999);
        out.push_back({"money sweep", std::to_string(thousands) + " k€", euros(thousands * 1'000ULL)});
    }

    addRows(out, "scores, multipliers and versions",
            {
                {"ils ont gagné 3-2", "ils ont gagné trois à deux"},
                {"une victoire 2 à 1", "une victoire deux à un"},
                {"x3", "fois trois"},
                {"un zoom x10", "un zoom fois dix"},
                {"3x plus rapide", "trois fois plus rapide"},
                {"2x moins cher", "deux fois moins cher"},
                {"un écran 4K", "un écran quatre K"},
                {"la 5G", "la cinq G"},
                {"un film en 3D", "un film en trois D"},
                {"une imprimante 3D", "une imprimante trois D"},
                {"la version 2.0", "la version deux point zéro"},
                {"version 3.1", "version trois point un"},
                {"Windows 10", "Windows dix"},
                {"iOS 17", "aïe o esse dix-sept"},
                {"la 4G", "la quatre G"},
                {"match nul 1-1", "match nul un à un"},
                {"ils ont perdu 0-3", "ils ont perdu zéro à trois"},
            });

    addRows(out, "decades and plurals",
            {
                {"les années 80", "les années quatre-vingt"},
                {"les années 1990", "les années mille neuf cent quatre-vingt-dix"},
                {"les années 2000", "les années deux mille"},
                {"les 30 glorieuses", "les trente glorieuses"},
                {"dans les 20 ans", "dans les vingt ans"},
                {"les années 60", "les années soixante"},
                {"au début des années 2010", "au début des années deux mille dix"},
                {"la musique des années 70", "la musique des années soixante-dix"},
                {"les années 20", "les années vingt"},
                {"les 3 mousquetaires", "les trois mousquetaires"},
                {"dans les 10 jours", "dans les dix jours"},
                {"les 2 frères", "les deux frères"},
            });
    for (unsigned decade = 20; decade <= 90; decade += 10) {
        const std::string said = fr::cardinal(decade) == "quatre-vingts" ? "quatre-vingt" : fr::cardinal(decade);
        out.push_back({"decade sweep", "les années " + std::to_string(decade), "les années " + said});
        out.push_back({"decade sweep", "au début des années " + std::to_string(decade), "au début des années " + said});
        out.push_back({"decade sweep", "les années 19" + std::to_string(decade),
                       "les années " + fr::cardinal(1900 + decade)});
        out.push_back({"decade sweep", "dans les années " + std::to_string(decade) + ", on", "dans les années " + said + ", on"});
    }
    return out;
}

// Digits said one by one with a pause after each: six and huit keep their
// consonant, nothing links into un (the reading kept for a telephone's
// numbers, as at a pause).
std::string eachDigitAtAPause(std::string words) {
    for (auto at = words.find(' '); at != std::string::npos; at = words.find(' ', at + 2)) {
        if (words[at - 1] != ',') words.insert(at, ",");
    }
    return words;
}

// Whether digits said one by one put six before another digit, huit before
// a consonant, or deux, trois before un: where the reference links or drops
// what a pause keeps.
bool digitsChangeWithoutPauses(const std::string& words) {
    static const std::set<std::string> digits{"zéro", "un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf"};
    std::vector<std::string> said;
    for (std::size_t at = 0; at < words.size();) {
        const std::size_t end = std::min(words.find(' ', at), words.size());
        said.push_back(words.substr(at, end - at));
        at = end + 1;
    }
    for (std::size_t k = 0; k + 1 < said.size(); ++k) {
        const std::string& w = said[k];
        const std::string v = said[k + 1].ends_with(',') ? said[k + 1].substr(0, said[k + 1].size() - 1) : said[k + 1];
        if (!digits.contains(w) || !digits.contains(v)) continue;
        if (w == "six" || (w == "huit" && v != "un" && v != "huit") || ((w == "deux" || w == "trois") && v == "un")) return true;
    }
    return false;
}

// Where the two part, by reason; everything else must agree.
std::map<std::string, Known> knownDisagreements(const std::vector<Case>& all) {
    std::map<std::string, Known> known;
    const auto reference = [&](const std::string& input, const char* note) { known[input] = {Why::reference, note, {}}; };
    const auto heard = [&](const std::string& input, const char* note, const std::string& words) {
        known[input] = {Why::bothHeard, note, words};
    };
    const auto left = [&](const std::string& input, const char* note) { known[input] = {Why::oursLeft, note, {}}; };
    for (const Case& c : all) {
        // Quebec's numbers digit by digit: each digit keeps its sound as at a
        // pause (six, huit with their consonant, no z into un).
        if (c.kind.starts_with("telephone") && digitsChangeWithoutPauses(c.words)) {
            heard(c.input, "digits said one by one, each as at a pause", eachDigitAtAPause(c.words));
        }
        // IBAN said with its nasal, as OTAN is (ibane heard as much).
        if (c.input.starts_with("IBAN ")) {
            heard(c.input, "IBAN said with a nasal", fr::cinqWithItsK("iban " + c.words.substr(std::string("ibane ").size())));
        } else if (containsAny(c.words, {"cinq cent ", "cinq mille", "cinq million"})) {
            // cinq keeps its k before cent, mille and million (kept); the reference drops it.
            heard(c.input, "the k of cinq before cent, mille, million", fr::cinqWithItsK(c.words));
        }
        // The reference sounds the t of vingt in quatre-vingt-deux … -neuf and -onze.
        if (fr::holdsQuatreVingtWithT(c.words)) reference(c.input, "t of quatre-vingt-");
    }
    // A service number's pairs keep their consonants as at a pause (kept for a telephone's pairs).
    heard("appelez le 3615", "a telephone's pairs as at a pause", "appelez le trente-six, quinze");
    // The cents after the sign said bare, as written (douze euros cinquante).
    heard("12 € 50", "cents unnamed after the euro sign", "douze euros cinquante");
    heard("Ça coûte 15 € 99.", "cents unnamed after the euro sign", "Ça coûte quinze euros quatre-vingt-dix-neuf.");
    // A score's numbers side by side (kept); a version's point said virgule (kept).
    heard("ils ont gagné 3-2", "a score's numbers side by side", "ils ont gagné trois, deux");
    heard("match nul 1-1", "a score's numbers side by side", "match nul un, un");
    heard("la version 2.0", "a version's point said virgule", "la version deux virgule zéro");
    heard("version 3.1", "a version's point said virgule", "version trois virgule un");
    // Names and loans no rule reads without a lexicon.
    left("Windows 10", "an English name read by the French rules");
    left("iOS 17", "an English name read by the French rules");
    // An address's word typed without its accents (societe for société).
    left("contact@societe.com", "an unaccented word read by the spelling rules");
    left("Écrivez à contact@societe.com.", "an unaccented word read by the spelling rules");
    // A reference's capitals before a hyphen and digits: the hyphen a pause,
    // as the call notes read tickets back (INC-30417).
    heard("réf. AB-1234", "a reference's hyphen after capitals unsaid", "référence A B, mille deux cent trente-quatre");
    heard("facture FA-2024-0042", "a reference's hyphen after capitals unsaid",
          "facture F A, deux mille vingt-quatre, " + groupWords("0042"));
    return known;
}

TEST(FrenchEverydayFormsSounds, AgreesWithTheReferenceClassByClass) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    const std::vector<Case> all = cases();
    const std::map<std::string, Known> known = knownDisagreements(all);
    // Agreement each class must keep; what is apart is listed above by reason.
    const std::map<std::string, std::size_t> floors{
        {"telephone sweep", 47}, {"telephones", 24}, {"codes", 14},        {"code sweep", 21},
        {"addresses", 10},       {"money", 24},      {"money sweep", 48},  {"scores, multipliers and versions", 11},
        {"decades and plurals", 12}, {"decade sweep", 32}};
    const auto reference = [](const std::string& ipa) { return frenchLetters(ipa); };
    nimbrel::testing::classAgreement::expectAgreement({"French", "fr", frenchSound, reference}, all, known, floors);
}

// Forms beside those classes that keep their readings: what the rules above
// must not take (a variable's x, a count in groups of three, an address of
// numbers, a range of years, a date, a plain number after a calling verb, a
// version), held to our own reading of the words said.
TEST(FrenchEverydayFormsSounds, NeighboursKeepTheirReadings) {
    const Rows rows{
        {"x1 + x2 = 10", "x un plusse x deux égale dix"},
        {"une population de 732 829 320 habitants", "une population de sept cent trente-deux millions huit cent vingt-neuf mille trois cent vingt habitants"},
        {"l'adresse 192.168.1.1", "l'adresse cent quatre-vingt-douze point cent soixante-huit point un point un"},
        {"la guerre 1939-1945", "la guerre mille neuf cent trente-neuf à mille neuf cent quarante-cinq"},
        {"le 2025-07-14", "le quatorze juillet deux mille vingt-cinq"},
        {"la version 2.5", "la version deux virgule cinq"},
        {"5 x 3", "cinq fois trois"},
        {"le +33 est l'indicatif", "le plusse trente-trois est l'indicatif"},
        {"+10 000 abonnés", "plusse dix mille abonnés"},
        {"+1 000 000 de vues", "plusse un million de vues"},
        {"les arcs 100 200 300", "les arcs cent millions deux cent mille trois cents"},
        {"de 10 000 à 20 000 €", "de dix mille à vingt mille euros"},
        {"appelez le 12 mai", "appelez le douze mai"},
        {"il en a vendu 3x", "il en a vendu trois x"},
        {"les 10-20 personnes", "les dix à vingt personnes"},
        {"mille 1234567890 fois", "mille un milliard deux cent trente-quatre millions cinq cent soixante-sept mille huit cent quatre-vingt-dix fois"},
    };
    for (const auto& [input, words] : rows) EXPECT_EQ(frenchSound(input), frenchSound(words)) << input;
}

}  // namespace FrenchEverydayFormsSoundsTests
