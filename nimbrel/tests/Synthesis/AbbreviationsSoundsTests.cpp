// French and Spanish abbreviations and initialisms of business text (mails,
// notes, invitations, calls) on the program's path, class by class: titles
// before a name, short forms inside a sentence and at its end, capitals
// spelled or said as a word, and e-mail and web addresses. Each against
// espeak-ng's IPA for the words a speaker says, written by the rules below;
// where the two part, the reason is listed.
//
// Capitals: a run of capitals is spelled letter by letter, each letter by
// its name in the language (the words write it as spaced capitals, which
// the reference names), unless it is an acronym speakers say as a word: the
// listed ones (ONU, OTAN; IVA, PYME, SEPA) and a capitalised word in lower
// case (Unesco). Runs without a vowel are always spelled, whatever the
// letters, so the sweeps draw those. Where a run is heard both ways (ONU
// spelled in French, CIF and NIF said as words in Spain) the other reading
// is listed as heard.

#include "nimbrel/tests/support/ClassAgreement.hpp"
#include "nimbrel/tests/support/EspeakReference.hpp"
#include "nimbrel/tests/support/RomanceNumberWords.hpp"
#include "nimbrel/tests/support/RomanceSounds.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace AbbreviationsSoundsTests {

using nimbrel::testing::classAgreement::Case;
using nimbrel::testing::classAgreement::Known;
using nimbrel::testing::classAgreement::Why;
namespace fr = nimbrel::testing::frenchWords;
namespace es = nimbrel::testing::spanishWords;

using nimbrel::testing::classAgreement::addRows;
using nimbrel::testing::classAgreement::Rows;

// Takes one draw per call and returns a reference into the list, so the list must not be empty and
// must outlive the result. The plain remainder is used on purpose-built lists of a few entries;
// with the engine's output fixed by the C++ standard, a seed gives the same picks on every
// platform, which the standard distributions do not promise.
template <typename T>
const T& pick(std::mt19937_64& draw, const std::vector<T>& from) {
    return from[draw() % from.size()];
}

// Capitals without a vowel, two to four, and their spelling as spaced
// capitals.
std::pair<std::string, std::string> consonantRun(std::mt19937_64& draw, const std::string& letters) {
    // The remainder is 0, 1 or 2, so a run has two to four letters. A run uses one draw for its
    // length and one for each letter, so changing this shifts whatever is drawn after it.
    const std::size_t length = 2 + draw() % 3;
    std::string run;
    std::string spelled;
    for (std::size_t k = 0; k < length; ++k) {
        const char c = letters[draw() % letters.size()];
        run += c;
        // The space goes before each letter but the first, so a run BCD is spelled "B C D" with no
        // blank at either end. Letters may repeat within a run.
        if (!spelled.empty()) spelled += ' ';
        spelled += c;
    }
    return {run, spelled};
}

// ---------------------------------------------------------------------------
// French

namespace french {

using nimbrel::testing::frenchLetters;
using nimbrel::testing::frenchSound;

// Picks are made by position, so adding, removing or moving a name changes the sentences and
// addresses of the sweeps, and the entries in knownDisagreements that quote such an address would
// no longer match.
const std::vector<std::string> surnames{"Dupont", "Martin", "Bernard", "Durand", "Lefèvre",
                                        "Moreau", "Girard",  "Roux",    "Fournier", "Morel"};

// Builds the French cases as class, written input and the words a speaker says for it. Fixed rows
// and seeded sweeps share one engine, so the order of the sweeps is part of the result. It is
// called twice, by the test and by knownDisagreements, and must return the same list both times;
// the engine is therefore local and seeded afresh on each call.
std::vector<Case> cases() {
    std::vector<Case> out;
    std::mt19937_64 draw(20261219);

    // Titles before a surname, inside a sentence: the title's full word.
    const std::vector<std::pair<std::string, std::string>> titles{
        {"M.", "monsieur"},   {"Mme", "madame"},   {"Mlle", "mademoiselle"}, {"Dr", "docteur"},
        {"Dr.", "docteur"},   {"Pr", "professeur"}, {"Me", "maître"},        {"Mmes", "mesdames"},
        {"MM.", "messieurs"},
    };
    // Nine titles with three surnames each give 27 cases. The title stands in mid-sentence, so a
    // full stop as in "M." or "Dr." must not be taken for the end of the sentence. A surname can
    // come up twice for one title, which only repeats a case.
    for (const auto& [title, word] : titles) {
        for (int k = 0; k < 3; ++k) {
            const std::string& name = pick(draw, surnames);
            out.push_back({"title sweep", "Rendez-vous avec " + title + " " + name + " demain.",
                           "Rendez-vous avec " + word + " " + name + " demain."});
        }
    }
    // Adds what the sweep's fixed sentence cannot show: a title at the start of the text, one
    // title for two names, two titles joined by "et", and "Pr" with and without its full stop.
    addRows(out, "titles",
            {
                {"M. Dupont a appelé.", "Monsieur Dupont a appelé."},
                {"Bonjour M. Garnier,", "Bonjour monsieur Garnier,"},
                {"Chère Mme Faure,", "Chère madame Faure,"},
                {"MM. Dupont et Martin sont invités.", "Messieurs Dupont et Martin sont invités."},
                {"Mmes Durand et Petit", "Mesdames Durand et Petit"},
                {"Mlle Roux viendra.", "Mademoiselle Roux viendra."},
                {"le Dr Lefèvre", "le docteur Lefèvre"},
                {"le Pr Moreau", "le professeur Moreau"},
                {"le Pr. Moreau", "le professeur Moreau"},
                {"Me Bernard, avocat", "maître Bernard, avocat"},
                {"Appelez Me Girard.", "Appelez maître Girard."},
                {"Mme et M. Durand", "Madame et monsieur Durand"},
            });

    // Short forms inside a sentence (their full stop ends nothing) and at
    // its end.
    addRows(out, "short forms",
            {
                {"des stylos, des cahiers, etc. pour la rentrée", "des stylos, des cahiers, et cetera pour la rentrée"},
                {"Apportez des fruits, du pain, etc.", "Apportez des fruits, du pain, et cetera."},
                {"un outil, p. ex. un tableur", "un outil, par exemple un tableur"},
                {"mardi, c.-à-d. demain", "mardi, c'est-à-dire demain"},
                {"env. 300 personnes", "environ trois cents personnes"},
                {"Nous serons env. 40.", "Nous serons environ quarante."},
                {"voir p. 12", "voir page douze"},
                {"voir pp. 12 à 15", "voir pages douze à quinze"},
                {"selon l'art. 5 du contrat", "selon l'article cinq du contrat"},
                {"au chap. 3", "au chapitre trois"},
                {"le vol. 2 est prêt", "le volume deux est prêt"},
                {"la facture n° 4", "la facture numéro quatre"},
                {"le n° 12 de la rue", "le numéro douze de la rue"},
                {"en 52 av. J.-C.", "en cinquante-deux avant Jésus-Christ"},
                {"en 800 apr. J.-C.", "en huit cents après Jésus-Christ"},
                {"à 14 h 30", "à quatorze heures trente"},
                {"On se voit à 15 h.", "On se voit à quinze heures."},
                {"une pause de 10 min entre les deux", "une pause de dix minutes entre les deux"},
                {"Réunion dans 10 min.", "Réunion dans dix minutes."},
                {"votre réf. 1234", "votre référence mille deux cent trente-quatre"},
                {"Objet : devis", "Objet : devis"},
                {"par fax", "par fax"},
                {"Voir le chap. 3.", "Voir le chapitre trois."},
                {"cf. la note jointe", "confer la note jointe"},
                {"PJ : le devis", "pièce jointe : le devis"},
                {"c/o M. Petit", "aux bons soins de monsieur Petit"},
            });

    // Capitals spelled, and the listed acronyms said as words.
    addRows(out, "initialisms",
            {
                {"la SNCF", "la S N C F"},
                {"le PDG", "le P D G"},
                {"la TVA", "la T V A"},
                {"le RGPD", "le R G P D"},
                {"une PME", "une P M E"},
                {"un CDI", "un C D I"},
                {"un SMS", "un S M S"},
                {"le PDF", "le P D F"},
                {"le CRM", "le C R M"},
                {"une SARL", "une S A R L"},
                {"une SAS", "une S A S"},
                {"100 € HT", "cent euros H T"},
                {"120 € TTC", "cent vingt euros T T C"},
                {"l'OTAN", "l'otan"},
                {"l'ONU", "l'onu"},
                {"l'Unesco", "l'unesco"},
            });
    // The alphabet leaves out Y along with the five vowels, so 20 letters remain and no run can be
    // read as a word. The expected words differ from the input only in the spacing of the
    // capitals.
    for (int k = 0; k < 24; ++k) {
        const auto [run, spelled] = consonantRun(draw, "BCDFGHJKLMNPQRSTVWXZ");
        out.push_back({"initialism sweep", "la fiche " + run + " est prête", "la fiche " + spelled + " est prête"});
    }

    // Addresses, mark by mark; a two-letter ending spelled, a lone letter
    // named, digits said as a number.
    addRows(out, "addresses",
            {
                {"jean.dupont@acme.fr", "jean point dupont arobase acme point F R"},
                {"contact@orvanta.com", "contact arobase orvanta point com"},
                {"www.acme.fr", "W W W point acme point F R"},
                {"https://www.acme.fr/contact", "W W W point acme point F R slash contact"},
                {"marie-claire.roux@exemple.fr", "marie tiret claire point roux arobase exemple point F R"},
                {"support24@acme.fr", "support vingt-quatre arobase acme point F R"},
                {"J.martin@mail.acme.com", "J point martin arobase mail point acme point com"},
                {"Écrivez à ventes@acme.fr avant lundi.", "Écrivez à ventes arobase acme point F R avant lundi."},
            });
    // These lists are picked from by position like the surnames: their order, as well as the seed,
    // decides which addresses appear.
    const std::vector<std::string> firsts{"paul", "claire", "luc", "anne", "marc", "julie"};
    const std::vector<std::string> hosts{"acme", "exemple", "orvanta", "bureau"};
    const std::vector<std::string> endings{"fr", "com", "be"};
    // Each pick is a statement of its own, which fixes the order of the draws. Inside one call's
    // arguments the compiler could evaluate them in another order and produce other addresses.
    for (int k = 0; k < 12; ++k) {
        const std::string& first = pick(draw, firsts);
        // A copy, unlike the neighbouring references, because the next line changes it in place
        // and the shared list must keep its capitals.
        std::string last = pick(draw, surnames);
        // Lowers ASCII capitals only. The bytes of è lie outside A to Z and pass unchanged, so
        // "Lefèvre" becomes "lefèvre" and the UTF-8 stays whole.
        for (char& c : last) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        const std::string& host = pick(draw, hosts);
        const std::string& ending = pick(draw, endings);
        // "com" is said as a word; the other endings are turned into two spaced capitals, "fr"
        // into "F R". Only the first two letters are used, so a longer ending added to the list
        // would need its own case.
        const std::string said = ending == "com" ? "com" : std::string(1, ending[0] - 'a' + 'A') + " " +
                                                               std::string(1, ending[1] - 'a' + 'A');
        // About half the addresses carry no number, for which 0 stands; the others get 10 to 99.
        // The second draw is made only when a number is wanted, so the count of draws differs from
        // address to address.
        const unsigned number = draw() % 2 == 0 ? 0 : 10 + static_cast<unsigned>(draw() % 90);
        const std::string digits = number == 0 ? "" : std::to_string(number);
        // The blank belongs to the number's words, so an address without a number gets no double
        // space before "arobase".
        const std::string digitWords = number == 0 ? "" : " " + fr::cardinal(number);
        out.push_back({"address sweep", first + "." + last + digits + "@" + host + "." + ending,
                       first + " point " + last + digitWords + " arobase " + host + " point " + said});
    }
    return out;
}

// Lists the inputs where our sound and the reference's may part, each with its reason. The key is
// the complete input text, so a row edited in cases() must be edited here too. A second entry for
// the same input replaces the first.
std::map<std::string, Known> knownDisagreements() {
    std::map<std::string, Known> known;
    // For inputs where the difference is put down to the reference. The attribute on the three
    // helpers keeps a helper without callers from raising a warning.
    [[maybe_unused]] const auto reference = [&](const std::string& input, const char* note) {
        known[input] = {Why::reference, note, {}};
    };
    // For inputs with two accepted readings; unlike the other two helpers it also stores the words
    // of the second one.
    [[maybe_unused]] const auto heard = [&](const std::string& input, const char* note, const std::string& words) {
        known[input] = {Why::bothHeard, note, words};
    };
    // For differences that are put down to our own side and left standing.
    [[maybe_unused]] const auto left = [&](const std::string& input, const char* note) {
        known[input] = {Why::oursLeft, note, {}};
    };
    reference("des stylos, des cahiers, etc. pour la rentrée", "et cetera said as et and another word");
    reference("Apportez des fruits, du pain, etc.", "et cetera said as et and another word");
    reference("cf. la note jointe", "confer without its r");
    reference("votre réf. 1234", "the o of votre closed");
    // Spaced capitals keep it from linking; un and cent link into a vowel.
    reference("un SMS", "no liaison into spelled letters");
    // "cent" would link into the vowel of "euros".
    reference("100 € HT", "no liaison from cent into euros");
    // A name links into nothing across a mark said aloud.
    reference("jean.dupont@acme.fr", "a liaison into arobase");
    reference("marie-claire.roux@exemple.fr", "a liaison into arobase");
    reference("Écrivez à ventes@acme.fr avant lundi.", "a liaison into arobase");
    // The case expects the full "pièce jointe"; the spelled letters are kept here as the other
    // reading.
    heard("PJ : le devis", "PJ spelled", "P J : le devis");
    left("Chère Mme Faure,", "au before a final r said closed");
    left("J.martin@mail.acme.com", "the English loan mail read by the French rules");
    // These three addresses come from the sweep, not from a fixed row. A new seed, a changed list
    // or an extra draw earlier in cases() would produce others, and the entries would have to be
    // chosen again.
    left("paul.durand@exemple.com", "Paul's o closed without a lexicon");
    left("paul.roux@acme.com", "Paul's o closed without a lexicon");
    left("paul.lefèvre55@orvanta.fr", "Paul's o closed without a lexicon");
    // The surnames after "MM." are drawn, so the inputs are found by building the cases again
    // instead of being written out. The search covers the three swept sentences and the fixed row
    // "MM. Dupont et Martin sont invités."
    for (const Case& c : cases()) {
        if (c.input.find("MM.") != std::string::npos) left(c.input, "the e of messieurs open");
    }
    return known;
}

}  // namespace french

TEST(FrenchAbbreviationsSounds, AgreesWithTheReferenceClassByClass) {
    // The reference comes from espeak-ng, so without it there is nothing to compare with; the test
    // then counts as skipped, not as passed.
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    const std::vector<Case> all = french::cases();
    const std::map<std::string, Known> known = french::knownDisagreements();
    // Agreement each class must keep; what is apart is listed above by reason.
    const std::map<std::string, std::size_t> floors{{"title sweep", 24},      {"titles", 10},
                                                    {"short forms", 21},      {"initialisms", 14},
                                                    {"initialism sweep", 24}, {"addresses", 4},
                                                    {"address sweep", 9}};
    // Brings the reference's IPA into the notation of frenchLetters, while frenchSound supplies
    // our side. The floors passed along equal each class's size less its listed inputs: 26 short
    // forms with 5 listed leave 21, and 27 swept titles with 3 listed leave 24. A new row or a new
    // entry above calls for a new count.
    const auto reference = [](const std::string& ipa) { return french::frenchLetters(ipa); };
    nimbrel::testing::classAgreement::expectAgreement({"French", "fr", french::frenchSound, reference}, all, known,
                                                      floors);
}

// ---------------------------------------------------------------------------
// Spanish

namespace spanish {

using nimbrel::testing::spanishLetters;
using nimbrel::testing::spanishSound;

// Used by the title sweep only; the address sweep has its own list without accents. "Ruiz" is
// missing here, so none of the swept titles meets the disagreement listed for that name.
const std::vector<std::string> surnames{"García", "López", "Martínez", "Sánchez", "Pérez",
                                        "Gómez",  "Ramos", "Díaz",     "Torres",  "Morales"};

// The Spanish counterpart of the French list, with its own engine and the same rule: repeated
// calls must return equal lists, since the test and the quoted addresses in knownDisagreements
// depend on the draws.
std::vector<Case> cases() {
    std::vector<Case> out;
    std::mt19937_64 draw(20261219);

    const std::vector<std::pair<std::string, std::string>> titles{
        {"Sr.", "señor"},      {"Sra.", "señora"},     {"Srta.", "señorita"},  {"Sres.", "señores"},
        {"Dr.", "doctor"},     {"Dra.", "doctora"},    {"Ing.", "ingeniero"},
    };
    // Seven titles with three surnames each give 21 cases, and the floor asks for all of them. The
    // surname ends the sentence here, so the title's full stop and the real one stand close
    // together.
    for (const auto& [title, word] : titles) {
        for (int k = 0; k < 3; ++k) {
            const std::string& name = pick(draw, surnames);
            out.push_back({"title sweep", "Mañana hablamos con " + title + " " + name + ".",
                           "Mañana hablamos con " + word + " " + name + "."});
        }
    }
    // Adds forms the sweep leaves out, among them "D.", "Dña.", "Ud." and "Uds.", the last two
    // standing for a pronoun without any name after them.
    addRows(out, "titles",
            {
                {"Estimado Sr. García:", "Estimado señor García:"},
                {"Estimada Sra. López:", "Estimada señora López:"},
                {"la Srta. Ruiz llamó", "la señorita Ruiz llamó"},
                {"los Sres. Pérez", "los señores Pérez"},
                {"D. Juan Pérez", "don Juan Pérez"},
                {"Dña. María Gómez", "doña María Gómez"},
                {"el Dr. Díaz", "el doctor Díaz"},
                {"la Dra. Torres", "la doctora Torres"},
                {"¿Ud. viene mañana?", "¿Usted viene mañana?"},
                {"Uds. recibirán la factura.", "Ustedes recibirán la factura."},
                {"el Lic. Morales", "el licenciado Morales"},
                {"el Ing. Sánchez", "el ingeniero Sánchez"},
            });

    // A full stop at the very end does two jobs: "Acme S.L." becomes "sociedad limitada." and "RR.
    // HH." becomes "recursos humanos.", both keeping the sentence's stop. In mid-sentence, as in
    // "EE. UU. en mayo", the stop disappears with the short form. "RR.HH." without the blank must
    // read the same.
    addRows(out, "short forms",
            {
                {"bolígrafos, cuadernos, etc. para la oficina", "bolígrafos, cuadernos, etcétera para la oficina"},
                {"Traigan fruta, pan, etc.", "Traigan fruta, pan, etcétera."},
                {"una herramienta, p. ej. una hoja de cálculo", "una herramienta, por ejemplo una hoja de cálculo"},
                {"ver pág. 12", "ver página doce"},
                {"ver págs. 3 y 5", "ver páginas tres y cinco"},
                {"la factura núm. 4", "la factura número cuatro"},
                {"según el art. 5 del contrato", "según el artículo cinco del contrato"},
                {"en el cap. 3", "en el capítulo tres"},
                {"el vol. 2 está listo", "el volumen dos está listo"},
                {"aprox. 300 personas", "aproximadamente trescientas personas"},
                {"Seremos aprox. 40.", "Seremos aproximadamente cuarenta."},
                {"en el 44 a. C.", "en el cuarenta y cuatro antes de Cristo"},
                {"en el 800 d. C.", "en el ochocientos después de Cristo"},
                {"Acme S.A. presenta", "Acme sociedad anónima presenta"},
                {"Trabajo en Acme S.L.", "Trabajo en Acme sociedad limitada."},
                {"viajamos a EE. UU. en mayo", "viajamos a Estados Unidos en mayo"},
                {"el área de RR. HH.", "el área de recursos humanos."},
                {"hable con RR.HH. mañana", "hable con recursos humanos mañana"},
                {"Atte., Ana", "Atentamente, Ana"},
                {"en la c/ Mayor 5", "en la calle Mayor cinco"},
                {"en la avda. de la Paz", "en la avenida de la Paz"},
                {"el dpto. de ventas", "el departamento de ventas"},
                {"Voy al cap. 3.", "Voy al capítulo tres."},
            });

    // Both kinds side by side: the first six are spelled, the others said as words. "PYME" is
    // written "pime" in the expected words, as Y has the sound of i there.
    addRows(out, "initialisms",
            {
                {"el CIF de la empresa", "el C I F de la empresa"},
                {"su NIF", "su N I F"},
                {"el DNI", "el D N I"},
                {"el CRM", "el C R M"},
                {"un PDF", "un P D F"},
                {"un SMS", "un S M S"},
                {"el IVA", "el iva"},
                {"100 € más IVA", "cien euros más iva"},
                {"una PYME", "una pime"},
                {"una transferencia SEPA", "una transferencia sepa"},
                {"la ONU", "la onu"},
                {"la OTAN", "la otan"},
            });
    // The same alphabet without vowels and Y as in French, so each of the 24 runs must be spelled;
    // the floor allows no exception.
    for (int k = 0; k < 24; ++k) {
        const auto [run, spelled] = consonantRun(draw, "BCDFGHJKLMNPQRSTVWXZ");
        out.push_back({"initialism sweep", "el expediente " + run + " está listo",
                       "el expediente " + spelled + " está listo"});
    }

    addRows(out, "addresses",
            {
                {"ana.garcia@empresa.es", "ana punto garcia arroba empresa punto es"},
                {"info@orvanta.com", "info arroba orvanta punto com"},
                {"www.empresa.com", "W W W punto empresa punto com"},
                {"https://www.empresa.com/contacto", "W W W punto empresa punto com barra contacto"},
                {"jose-luis.ruiz@empresa.es", "jose guion luis punto ruiz arroba empresa punto es"},
                {"ventas24@empresa.es", "ventas veinticuatro arroba empresa punto es"},
                {"Escriba a soporte@acme.com antes del lunes.", "Escriba a soporte arroba acme punto com antes del lunes."},
            });
    const std::vector<std::string> firsts{"ana", "luis", "marta", "pablo", "elena", "jorge"};
    // Already in lower case and without accents, so unlike the French sweep no conversion is
    // needed before a name goes into an address.
    const std::vector<std::string> lasts{"garcia", "lopez", "ruiz", "torres", "moreno", "diaz"};
    const std::vector<std::string> hosts{"empresa", "acme", "orvanta", "grupo"};
    const std::vector<std::string> endings{"es", "com", "mx"};
    for (int k = 0; k < 12; ++k) {
        const std::string& first = pick(draw, firsts);
        const std::string& last = pick(draw, lasts);
        const std::string& host = pick(draw, hosts);
        const std::string& ending = pick(draw, endings);
        // Only "mx" is spelled; "es" and "com" are said as words. An added ending would be
        // expected as a word unless it gets a case here.
        const std::string said = ending == "mx" ? "M X" : ending;
        // Zero again means no number, and the second draw is skipped in that case, so the
        // following picks depend on this one.
        const unsigned number = draw() % 2 == 0 ? 0 : 10 + static_cast<unsigned>(draw() % 90);
        const std::string digits = number == 0 ? "" : std::to_string(number);
        const std::string digitWords = number == 0 ? "" : " " + es::cardinal(number);
        out.push_back({"address sweep", first + "." + last + digits + "@" + host + "." + ending,
                       first + " punto " + last + digitWords + " arroba " + host + " punto " + said});
    }
    return out;
}

// Works like the French list: keyed by the exact input, one reason for each entry, and a later
// entry replaces an earlier one.
std::map<std::string, Known> knownDisagreements() {
    std::map<std::string, Known> known;
    [[maybe_unused]] const auto reference = [&](const std::string& input, const char* note) {
        known[input] = {Why::reference, note, {}};
    };
    [[maybe_unused]] const auto heard = [&](const std::string& input, const char* note, const std::string& words) {
        known[input] = {Why::bothHeard, note, words};
    };
    [[maybe_unused]] const auto left = [&](const std::string& input, const char* note) {
        known[input] = {Why::oursLeft, note, {}};
    };
    // The ui of Ruiz and Luis is one syllable.
    for (const char* input : {"la Srta. Ruiz llamó", "jose-luis.ruiz@empresa.es", "elena.ruiz14@orvanta.mx",
                              "elena.ruiz79@grupo.com", "jorge.ruiz@empresa.com"}) {
        // The five inputs mix two fixed rows with three addresses in the sweep's form; those three
        // depend on the seed and on the order of the lists.
        reference(input, "ui said in two syllables");
    }
    // The same sentence is checked again without the reference in SpanishReadingsHeldToTheirWords,
    // so our reading of it stays covered.
    reference("D. Juan Pérez", "n before a velar left n");
    heard("el CIF de la empresa", "CIF said as a word", "el cif de la empresa");
    heard("su NIF", "NIF said as a word", "su nif");
    // The second reading is given by letter names, "ese a" and "ese ele", where the initialism
    // rows use spaced capitals.
    heard("Acme S.A. presenta", "a company's legal form spelled", "Acme ese a presenta");
    heard("Trabajo en Acme S.L.", "a company's legal form spelled", "Trabajo en Acme ese ele.");
    return known;
}

}  // namespace spanish

TEST(SpanishAbbreviationsSounds, AgreesWithTheReferenceClassByClass) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    const std::vector<Case> all = spanish::cases();
    const std::map<std::string, Known> known = spanish::knownDisagreements();
    // Mostly the class size less its listed inputs: 23 short forms with 2 listed leave 21, 12
    // titles with 2 listed leave 10. The address sweep asks for 8 of its 12.
    const std::map<std::string, std::size_t> floors{{"title sweep", 21},      {"titles", 10},
                                                    {"short forms", 21},      {"initialisms", 10},
                                                    {"initialism sweep", 24}, {"addresses", 6},
                                                    {"address sweep", 8}};
    const auto reference = [](const std::string& ipa) { return spanish::spanishLetters(ipa); };
    nimbrel::testing::classAgreement::expectAgreement({"Spanish", "es", spanish::spanishSound, reference}, all, known,
                                                      floors);
}

// Readings the reference cannot judge (it writes no n before a velar as ŋ),
// held to our own reading of the words said.
TEST(AbbreviationsSounds, SpanishReadingsHeldToTheirWords) {
    // No reference is involved, so this runs without espeak-ng. The rows pin how context decides:
    // "D." is "don" before a first name, but the letter "de" before a surname alone or after
    // another initial. Doubled capitals such as "JJ. OO." must become the plural phrase and not
    // single letters.
    const std::vector<std::pair<std::string, std::string>> rows{
        {"D. Juan Pérez", "don Juan Pérez"},
        {"Saludos a D. Luis Gómez.", "Saludos a don Luis Gómez."},
        // Initials among others, or before a surname alone, stay letters.
        {"J. D. Salinger", "jota, de Salinger"},
        {"D. Pérez", "de Pérez"},
        {"Juegan los JJ. OO. de verano", "Juegan los Juegos Olímpicos de verano"},
        {"en las CC. AA. del norte", "en las comunidades autónomas del norte"},
        {"el ing. Sánchez", "el ingeniero Sánchez"},
    };
    for (const auto& [input, words] : rows) {
        // Both sides go through spanishSound, so this proves that the short form is read like its
        // full words, not that the sound itself is right; a mistake common to both sides would not
        // show.
        EXPECT_EQ(spanish::spanishSound(input), spanish::spanishSound(words)) << input;
    }
}

}  // namespace AbbreviationsSoundsTests
