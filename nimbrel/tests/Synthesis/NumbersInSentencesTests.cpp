// Numbers, marks and units in everyday French and Spanish sentences, read the
// way the program reads them (the text normaliser, then the front end with no
// lexicon): what they should sound like, case by case, then whole sentences
// against espeak-ng's IPA for the words a speaker says, with the places where
// the two part listed by reason.

#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchG2P.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/French/FrenchPhonology.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/KokoroAneText.hpp"
#include "nimbrel/TTS/KokoroAne/G2P/Spanish/SpanishG2P.hpp"
#include "nimbrel/TTS/Shared/NemoTextNormalizer.hpp"
#include "nimbrel/tests/support/EspeakReference.hpp"
#include "nimbrel/tests/support/RomanceSounds.hpp"
#include "platform/Foundation/Utf8.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace NumbersInSentencesTests {

using nimbrel::KokoroAneLexicon;
namespace FP = nimbrel::FrenchPhonology;
namespace NTN = nimbrel::NemoTextNormalizer;

using nimbrel::testing::frenchSound;
using nimbrel::testing::spanishSound;
nimbrel::FrenchG2P& french() { return nimbrel::testing::frenchByRules(); }

// Phoneme letters only, as the reference is compared.
std::string sound(std::string_view phonemes, bool spanish) {
    return spanish ? nimbrel::testing::spanishLetters(phonemes) : nimbrel::testing::frenchLetters(phonemes);
}

struct Case {
    const char* text;
    const char* sound;
};

TEST(NumbersInSentences, FrenchMarksUnitsAndAgreement) {
    const Case cases[] = {
        // A minus sign against a number is said; a dash between numbers is not.
        {"Il fait −3 °C.", "ilfɛmwɛ̃tʁwadəɡʁesɛlsjys"},
        {"les années 14-18", "lezanekatɔʁzdizyit"},
        // Square and cubic measures, agreeing with the number.
        {"45 m²", "kaʁɑ̃tsɛ̃kmɛtʁkaʁe"},
        {"1 m²", "œ̃mɛtʁkaʁe"},
        {"2 cm³", "døsɑ̃timɛtʁkyb"},
        {"45 m2", "kaʁɑ̃tsɛ̃kmɛtʁkaʁe"},
        {"10 m3", "dimɛtʁkyb"},
        // The t of volt, the tz of hertz, the d of farad are heard.
        {"3 V", "tʁwavɔlt"},
        {"50 Hz et 40 kHz", "sɛ̃kɑ̃tɛʁtsekaʁɑ̃tkiloɛʁts"},
        // Its h takes no liaison.
        {"100 Hz", "sɑ̃ɛʁts"},
        {"1 µF", "œ̃mikʁofaʁad"},
        {"2,65 ms", "døviʁɡylswasɑ̃tsɛ̃kmilisɡɔ̃d"},
        // The minutes after "h" without their leading zero, none for 00.
        {"il est 9 h 05", "ilɛnœvœʁsɛ̃k"},
        {"9 h 00", "nœvœʁ"},
        // -un agrees with a noun whose ending is feminine, not with a masculine one.
        {"31 roses", "tʁɑ̃teynʁoz"},
        {"41 salades", "kaʁɑ̃teynsalad"},
        {"21 stades", "vɛ̃teœ̃stad"},
        // A number word that does not multiply the one before starts a new
        // number: its final consonant is said as at a pause (phone pairs).
        {"soixante-huit cinquante-trois", "swasɑ̃tyitsɛ̃kɑ̃ttʁwa"},
        {"06 18 18", "zeʁosisdizyitdizyit"},
        {"dix-huit mille", "dizyimil"},
        {"deux cent huit", "døsɑ̃yit"},
        // A Roman numeral after a numbered part, whatever its case, is a cardinal.
        {"Lisez le chapitre IV.", "lizeləʃapitʁkatʁ"},
        {"Acte II", "aktdø"},
        {"Le tome II est sorti.", "lətɔmdøzɛsɔʁti"},
        {"Le chapitre VI a deux pages.", "ləʃapitʁsizadøpaʒ"},
        // Plus or minus, and bit rates per second.
        {"±2 °C", "plyzumwɛ̃dødəɡʁesɛlsjys"},
        {"100 Mbit/s", "sɑ̃meɡabitpaʁsəɡɔ̃d"}, {"1 Gbit/s", "œ̃ʒiɡabitpaʁsəɡɔ̃d"},
        // An aspirated h takes no liaison and leaves six, dix and huit as
        // before a consonant; an h that is not aspirated links.
        {"6 héros", "sieʁo"},
        {"les héros", "leeʁo"},
        {"les héroïnes", "lezeʁoin"},
        {"8 haricots", "yiaʁiko"},
        {"10 hôtels", "dizotɛl"},
        {"des hamacs", "deamak"},
        // Two capitals that are no French word are letters; so is a part of an
        // address with no vowel; the name of h takes no liaison either.
        {"Le CA progresse.", "ləseapʁoɡʁɛs"},
        {"Le CE se réunit.", "ləseəsəʁeyni"},
        {"LE PRIX", "ləpʁi"},
        {"rh@exemple.fr", "ɛʁaʃaʁobazɛɡzɑ̃plpwɛ̃ɛfɛʁ"},
        {"300 € HT", "tʁwasɑ̃zøʁoaʃte"},
        {"Écrivez à contact@exemple.com.", "ekʁivezakɔ̃taktaʁobazɛɡzɑ̃plpwɛ̃kɔm"},
        {"Il fait 70 °F.", "ilfɛswasɑ̃tdidəɡʁefaʁɛnajt"},
        {"les HLM", "leaʃɛlɛm"},
        // An elided article or preposition before letters is said as elided.
        {"L'UE vote.", "lyəvɔt"},
        {"Parlez d'IA.", "paʁledia"},
        // A final doubled t is heard.
        {"Un moteur de 150 kW.", "œ̃motœʁdəsɑ̃sɛ̃kɑ̃tkilowat"},
        {"3 watts", "tʁwawat"},
        {"les oiseaux", "lezwazo"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> unread;
        EXPECT_EQ(frenchSound(c.text, &unread), c.sound) << c.text;
        EXPECT_TRUE(unread.empty()) << c.text << ": " << unread.front();
    }
}

TEST(NumbersInSentences, SpanishMarksUnitsAndAgreement) {
    const Case cases[] = {
        {"Hace −3 °C.", "aθemenostɾesɣɾaðosθelsjus"},
        {"90 m²", "noβentametɾoskwaðɾaðos"},
        {"1 m²", "unmetɾokwaðɾaðo"},
        {"90 m2", "noβentametɾoskwaðɾaðos"},
        // Hundreds agree with a feminine noun, across the rest of the number,
        // not across "millones" nor with a masculine noun.
        {"300 casas", "tɾesθjentaskasas"},
        {"350 casas", "tɾesθjentasθinkwentakasas"},
        {"200 millones de personas", "dosθjentosmiʎonesðepeɾsonas"},
        {"300 libros", "tɾesθjentosliβɾos"},
        {"500 personas", "kinjentaspeɾsonas"},
        // -uno agrees with feminine plurals in -es too.
        {"21 mujeres", "beintjunamuxeɾes"},
        {"41 voces", "kwaɾentaiunaβoθes"},
        {"21 hombres", "beintjunombɾes"},
        // A numeral after its noun counts nothing after it.
        {"el siglo XXI empieza", "elsiɣloβeintjunoempjeθa"},
        {"Lee el capítulo IV.", "leeelkapitulokwatɾo"},
        // People in -ista count in the masculine, things in -ista are feminine.
        {"250 turistas", "dosθjentosθinkwentatuɾistas"},
        {"21 revistas", "beintjunareβistas"},
        // Thousands grouped with spaces are one number; a telephone number's
        // three groups of three stay apart.
        {"Hay 10 000 personas.", "aiðjeθmilpeɾsonas"},
        {"1 500 euros", "milkinjentoseuɾos"},
        {"Son 2 000 000 de euros.", "sondosmiʎonesðeeuɾos"},
        {"Llama al 915 234 567.",
         "ʎamaalnoβeθjentoskinθedosθjentostɾeintaikwatɾokinjentossesentaisjete"},  // a pause before doscientos
        // Plus or minus, and bit rates per second.
        {"±2 °C", "masomenosðosɣɾaðosθelsjus"},
        {"100 Mbit/s", "θjenmeɣaβitspoɾseɣundo"},
        // A degree sign against a number is degrees; against a small whole
        // number before a word, the ordinal it is written for.
        {"Hace 30° a la sombra.", "aθetɾeintaɣɾaðosalasombɾa"},
        {"Gira 180°.", "xiɾaθjentootʃentaɣɾaðos"},
        {"Subió 2,5° ayer.", "suβjoðoskomaθinkoɣɾaðosaʝeɾ"},
        {"Hace 5°.", "aθeθinkoɣɾaðos"},
        {"El 1° de mayo.", "elpɾimeɾoðemaʝo"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> unread;
        EXPECT_EQ(spanishSound(c.text, &unread), c.sound) << c.text;
        EXPECT_TRUE(unread.empty()) << c.text << ": " << unread.front();
    }
}

// Written forms read as the words a speaker says for them: both go through
// the same path and must sound the same.
struct SaidAs {
    const char* written;
    const char* said;
};

TEST(NumbersInSentences, FrenchAbbreviationsFractionsAndAmountsAreSaid) {
    const SaidAs cases[] = {
        // Titles, street kinds, pages, weekdays and months as written.
        {"Passez chez Mme Roux.", "Passez chez madame Roux."},
        {"M. Durand et Mlle Petit sont là.", "monsieur Durand et mademoiselle Petit sont là."},
        {"Le Dr Martin consulte.", "Le docteur Martin consulte."},
        {"Écrivez au 12 bd Voltaire.", "Écrivez au douze boulevard Voltaire."},
        {"Le cabinet est au 8 av. Foch.", "Le cabinet est au huit avenue Foch."},
        {"Voir p. 42 du manuel.", "Voir page quarante-deux du manuel."},
        {"Livraison lun. 3 mars.", "Livraison lundi trois mars."},
        {"Fermé le 24 déc. au soir.", "Fermé le vingt-quatre décembre au soir."},
        {"Ouvert du lun. au sam.", "Ouvert du lundi au samedi."},
        {"Fermé du mer. au jeu. midi.", "Fermé du mercredi au jeudi midi."},
        {"Il est parti au jeu. Sam. est resté.", "Il est parti au jeu. Sam. est resté."},
        {"Il pleut à St-Malo.", "Il pleut à saint-Malo."},
        // ... but a word that looks like one stays itself.
        {"Tél. du bureau.", "téléphone du bureau."},
        {"Il est né en 52 av. J.-C. à Rome.", "Il est né en cinquante-deux avant Jésus-Christ à Rome."},
        {"Il est mort en 14 apr. J.-C.", "Il est mort en quatorze après Jésus-Christ."},
        {"Il voit la mer. 3 bateaux passent.", "Il voit la mer. trois bateaux passent."},
        {"Il a un bd de plus.", "Il a un bd de plus."},
        {"Le 20 sept. 2024.", "Le vingt septembre deux mille vingt-quatre."},
        // Fractions: demi joins a noun after it, quarters and thirds take "de",
        // other denominators are a mark out of a total; a date stays a date.
        {"Comptez 1/2 heure de cuisson.", "Comptez une demi-heure de cuisson."},
        {"Il reste ½ litre.", "Il reste un demi-litre."},
        {"Les 3/4 du budget.", "Les trois quarts du budget."},
        {"Attendez 1/4 heure.", "Attendez un quart d'heure."},
        {"Les 2/3 des votes.", "Les deux tiers des votes."},
        {"Les 2/3 votent.", "Les deux tiers votent."},
        {"Ajoutez ¾ de tasse.", "Ajoutez trois quarts de tasse."},
        {"Il a eu 12/20.", "Il a eu douze sur vingt."},
        {"Il a 4 ans 1/2.", "Il a quatre ans et demi."},
        {"Il a dormi 2 h ½.", "Il a dormi deux heures et demie."},
        {"Il en reste 3 ½.", "Il en reste trois et demi."},
        // Plural ordinals, and a measure per square or cubic one.
        {"Les 3es places.", "Les troisièmes places."},
        {"Les 1res places.", "Les premières places."},
        {"Une densité de 3 kg/m³.", "Une densité de trois kilogrammes par mètre cube."},
        // A unit priced or counted by, with no number before it.
        {"Prix : 3 € le kg.", "Prix : trois euros le kilogramme."},
        {"On paie au km.", "On paie au kilomètre."},
        {"Né le 03/04/2025.", "Né le trois avril deux mille vingt-cinq."},
        // Amounts in millions of euros, and energy.
        {"L'entreprise a levé 2,5 M€.", "L'entreprise a levé deux virgule cinq millions d'euros."},
        {"Un budget de 1 M€.", "Un budget de un million d'euros."},
        {"Il a gagné 1 000 000 €.", "Il a gagné un million d'euros."},
        {"On a consommé 320 kWh.", "On a consommé trois cent vingt kilowattheures."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> unread;
        EXPECT_EQ(frenchSound(c.written, &unread), frenchSound(c.said)) << c.written;
        EXPECT_TRUE(unread.empty()) << c.written << ": " << unread.front();
    }
    // A name's numeral and a date's day carry no consonant to the word after
    // them; the adjective before its noun does.
    EXPECT_EQ(frenchSound("François Ier a régné."), frenchSound("François premier.") + frenchSound("a régné."));
    EXPECT_EQ(frenchSound("Mardi 1er avril."), frenchSound("Mardi premier.") + frenchSound("avril."));
    EXPECT_EQ(frenchSound("Le 1er étage."), "ləpʁəmjeʁetaʒ");
    // The titles written out, and the month, are said right with no lexicon.
    EXPECT_EQ(frenchSound("M. Durand"), "məsjødyʁɑ̃");
    EXPECT_EQ(frenchSound("MM. Durand"), "mɛsjødyʁɑ̃");  // e or ɛ: both heard
    EXPECT_EQ(frenchSound("Mmes Roux"), "medamʁu");
    EXPECT_EQ(frenchSound("le 3 mars"), "lətʁwamaʁs");
    // A year or a count ending in sept before the full stop is not a month:
    // the month's short form follows a day, not mille or cent.
    EXPECT_EQ(frenchSound("en avril 2007."), "ɑ̃navʁildømilsɛt");
    EXPECT_EQ(frenchSound("en 1907."), "ɑ̃milnœfsɑ̃sɛt");
    EXPECT_EQ(frenchSound("page 107."), "paʒsɑ̃sɛt");
    // "pour cent" ends the amount: its t is not carried to the next word.
    EXPECT_EQ(frenchSound("5 % en plus"), "sɛ̃kpuʁsɑ̃ɑ̃ply");
    EXPECT_EQ(frenchSound("0,8 % est prévu"), "zeʁoviʁɡylyipuʁsɑ̃ɛpʁevy");
}

TEST(NumbersInSentences, SpanishAbbreviationsOrdinalsAndAmountsAreSaid) {
    const SaidAs cases[] = {
        {"El Sr. García llegó.", "El señor García llegó."},
        {"La Sra. López dirige.", "La señora López dirige."},
        {"El Dr. Ruiz atiende.", "El doctor Ruiz atiende."},
        {"Vivo en la Avda. de la Paz.", "Vivo en la avenida de la Paz."},
        {"Ud. tiene razón.", "usted tiene razón."},
        {"Ver pág. 12.", "Ver página doce."},
        // Fractions: medio agrees with its noun, quarters and thirds take
        // "de", other denominators are a mark out of a total.
        {"Añade 1/2 taza de leche.", "Añade media taza de leche."},
        {"Compra ½ kg de queso.", "Compra medio kilogramo de queso."},
        {"Espera 3/4 de hora.", "Espera tres cuartos de hora."},
        {"Gasté 1/4 del sueldo.", "Gasté un cuarto del sueldo."},
        {"Los 2/3 votaron.", "Los dos tercios votaron."},
        {"Tardó 2 h 1/2.", "Tardó dos horas y media."},
        {"Sacó 15/20.", "Sacó quince sobre veinte."},
        {"Nació el 03/04/1990.", "Nació el tres de abril de mil novecientos noventa."},
        {"Cuesta 3 € el kg.", "Cuesta tres euros el kilogramo."},
        {"Se cobra por km.", "Se cobra por kilómetro."},
        {"En el siglo V a. C. vivía.", "En el siglo cinco antes de Cristo vivía."},
        {"Nació en el 79 d. C. en Roma.", "Nació en el setenta y nueve después de Cristo en Roma."},
        {"Compra pan, leche, etc.", "Compra pan, leche, etcétera."},
        {"El n.º 5 gana.", "El número cinco gana."},
        {"Vive en el nº 12.", "Vive en el número doce."},
        // A country code starts a telephone number: its groups stay apart.
        {"Llama al +34 612 345 678.",
         "Llama al más treinta y cuatro, seiscientos doce, trescientos cuarenta y cinco, seiscientos setenta y ocho."},
        // The short ordinal before a masculine noun, the full one elsewhere.
        {"Llegó en 1.º lugar.", "Llegó en primer lugar."},
        {"Vive en el 3.er piso.", "Vive en el tercer piso."},
        {"Vive en el 3.º piso.", "Vive en el tercer piso."},
        {"Es la 1.ª vez.", "Es la primera vez."},
        {"El 1.º de mayo.", "El primero de mayo."},
        {"El 1.º es mejor.", "El primero es mejor."},
        {"Quedó 1.º en la carrera.", "Quedó primero en la carrera."},
        {"Hay 13 casas.", "Hay trece casas."},
        // Amounts in millions of euros.
        {"La empresa facturó 2,5 M€.", "La empresa facturó dos coma cinco millones de euros."},
        {"Un premio de 1 M€.", "Un premio de un millón de euros."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> unread;
        EXPECT_EQ(spanishSound(c.written, &unread), spanishSound(c.said)) << c.written;
        EXPECT_TRUE(unread.empty()) << c.written << ": " << unread.front();
    }
}

// What an office suite's help and a call's recap write: type sizes, keys
// drawn as arrows and menu paths, titles and an address's door, time zones
// after an hour, program names made of English words, a version's numbers.
TEST(NumbersInSentences, SpanishHelpAndRecapWritingIsSaid) {
    const SaidAs cases[] = {
        {"Un grosor de 2,25 pt.", "Un grosor de dos coma veinticinco puntos."},
        {"Letra de 10 pt, sin negritas.", "Letra de diez puntos, sin negritas."},
        {"Un borde de 3 pt.", "Un borde de tres puntos."},
        // Arrows: keys, unless they lead to a menu item.
        {"Oprima ↓ o → para abrir la barra.", "Oprima flecha abajo o flecha derecha para abrir la barra."},
        {"Pulse ← y luego ↑.", "Pulse flecha izquierda y luego flecha arriba."},
        {"Vaya a Imagen → Propiedades.", "Vaya a imagen luego propiedades."},
        {"Vaya a Herramientas ▸ Opciones.", "Vaya a herramientas, opciones."},
        {"La Lcda. Paredes asistirá.", "La licenciada Paredes asistirá."},
        {"El Ldo. Gómez firma.", "El licenciado Gómez firma."},
        {"C/ Mayor 15, 3.º izq., Madrid.", "Calle Mayor quince, tercero izquierda, Madrid."},
        {"Vive en el 1.º dcha. desde mayo.", "Vive en el primero derecha desde mayo."},
        {"Llamada a las 14 h CET.", "Llamada a las catorce horas ce e te."},
        {"Empezamos a las 9:00 COT.", "Empezamos a las nueve horas ce o te."},
        {"Botellas de PET reciclado.", "Botellas de pet reciclado."},
        {"Abra el documento en LibreOffice.", "Abra el documento en líbreofis."},
        {"Un archivo de 64 kB.", "Un archivo de sesenta y cuatro kilobytes."},
        // The x of Mexican names said as j; in other words it stays ks.
        {"El equipo de Xalapa y el de Oaxaca.", "El equipo de Jalapa y el de Oajaca."},
        {"El Sr. Ximénez vive en Texas.", "El señor Jiménez vive en Tejas."},
        {"Un texto exacto.", "Un teksto eksacto."},
        {"Un archivo de Microsoft Office.", "Un archivo de máicrosoft ófis."},
        // A version's last number counts nothing after it.
        {"Las versiones anteriores a la 3.1 ignorarán esta propiedad.", "Las versiones anteriores a la tres punto uno ignorarán esta propiedad."},
        {"Pesa 1 kilo y mide 21 metros.", "Pesa un kilo y mide veintiún metros."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> unread;
        EXPECT_EQ(spanishSound(c.written, &unread), spanishSound(c.said)) << c.written;
        EXPECT_TRUE(unread.empty()) << c.written << ": " << unread.front();
    }
    EXPECT_EQ(spanishSound("La 3.1 ignorará esto."), "latɾespuntounoiɡnoɾaɾaesto");
}

// What sales calls, meetings and their notes and mails write: prices per
// period, codes of currencies, days with their month, addresses, signs
// and short forms.
TEST(NumbersInSentences, FrenchWorkdayWritingIsSaid) {
    const SaidAs cases[] = {
        // A day and its month with a slash; a mark or a fraction stays one.
        {"Réponse avant le 15/01.", "Réponse avant le quinze janvier."},
        {"Rendez-vous le 12/03.", "Rendez-vous le douze mars."},
        {"Livré le 01/04 au soir.", "Livré le premier avril au soir."},
        {"Le 10/12 à 9 h.", "Le dix décembre à neuf heures."},
        {"Il a eu 9/10.", "Il a eu neuf sur dix."},
        {"Les 3/4 du budget.", "Les trois quarts du budget."},
        // Per a period or a head, and one or the other.
        {"Offre à 29 €/mois.", "Offre à vingt-neuf euros par mois."},
        {"Soit 12 €/utilisateur/mois.", "Soit douze euros par utilisateur par mois."},
        {"Compter 800 € HT/an.", "Compter huit cents euros HT par an."},
        {"Réponse oui/non demain.", "Réponse oui ou non demain."},
        {"Le protocole TCP/IP.", "Le protocole TCP IP."},
        // Currencies by their code, before or after the amount.
        {"Payé USD 300 hier.", "Payé trois cents dollars hier."},
        {"Payé 300 USD hier.", "Payé trois cents dollars hier."},
        {"Un devis de 1 500 CHF.", "Un devis de mille cinq cents francs suisses."},
        // Signs between numbers and words.
        {"Martin & Fils", "Martin et Fils"},
        {"Paiement en 3 x 200 €.", "Paiement en trois fois deux cents euros."},
        {"Une pièce de 3 × 4 m.", "Une pièce de trois fois quatre mètres."},
        {"Une dalle de 3x4 m.", "Une dalle de trois fois quatre mètres."},
        {"Hausse ≈ 8 %.", "Hausse environ huit pour cent."},
        {"Prévoir ~30 invités.", "Prévoir environ trente invités."},
        {"Devis → commande → facture.", "Devis puis commande puis facture."},
        {"Voir le ticket #812.", "Voir le ticket numéro huit cent douze."},
        {"Ouvert de 9 h – 18 h.", "Ouvert de neuf heures à dix-huit heures."},
        {"Livraison en S42.", "Livraison en semaine quarante-deux."},
        // Addresses, mark by mark.
        {"Écrivez à julie.morel@exemple.fr.", "Écrivez à julie point morel arobase exemple point F R."},
        {"Voir www.exemple.com/tarifs.", "Voir W W W point exemple point com slash tarifs."},
        {"Voir https://exemple.org.", "Voir exemple point org."},
        // Short forms.
        {"Durée : 45 min max.", "Durée : quarante-cinq minutes maximum."},
        {"Il faut min. 3 ans d'expérience.", "Il faut minimum trois ans d'expérience."},
        {"Comptez 2 h env. de route.", "Comptez deux heures environ de route."},
        {"Rappelez-moi, svp.", "Rappelez-moi, s'il vous plaît."},
        {"Cf. la note jointe.", "Confer la note jointe."},
        {"Des outils, p. ex. un agenda.", "Des outils, par exemple un agenda."},
        {"Réf. du dossier.", "Référence du dossier."},
        {"Selon l'art. 12 du contrat.", "Selon l'article douze du contrat."},
        {"Point d'étape le jeu. 4 à 10 h.", "Point d'étape le jeudi quatre à dix heures."},
        {"Appel à 16 h UTC-5.", "Appel à seize heures UTC moins cinq."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> unread;
        EXPECT_EQ(frenchSound(c.written, &unread), frenchSound(c.said)) << c.written;
        EXPECT_TRUE(unread.empty()) << c.written << ": " << unread.front();
    }
    // The name Max, and minutes after a number, stay what they are.
    EXPECT_NE(frenchSound("Max arrive."), frenchSound("maximum arrive."));
    EXPECT_EQ(frenchSound("10 min"), frenchSound("dix minutes"));
}

TEST(NumbersInSentences, SpanishWorkdayWritingIsSaid) {
    const SaidAs cases[] = {
        {"La oferta vence el 31/12.", "La oferta vence el treinta y uno de diciembre."},
        {"Entrega antes del 15/01.", "Entrega antes del quince de enero."},
        {"Sacó 8/10.", "Sacó ocho sobre diez."},
        {"Son 3/4 de hora.", "Son tres cuartos de hora."},
        {"Cuesta 19 €/mes.", "Cuesta diecinueve euros por mes."},
        {"Son 12 €/usuario/mes.", "Son doce euros por usuario por mes."},
        {"Responde sí/no.", "Responde sí o no."},
        {"Pagan USD 400 al mes.", "Pagan cuatrocientos dólares al mes."},
        {"Pagan 400 USD al mes.", "Pagan cuatrocientos dólares al mes."},
        // A dollar sign or a code before the amount: commas group thousands.
        {"El plan cuesta MXN 2,500 al mes.", "El plan cuesta dos mil quinientos pesos mexicanos al mes."},
        {"Son $3,200 por mes.", "Son tres mil doscientos dólares por mes."},
        {"Pesa 2,500 kg.", "Pesa dos coma quinientos kilogramos."},
        {"Martín & Hijos", "Martín y Hijos"},
        {"Pago en 3 x 200 €.", "Pago en tres por doscientos euros."},
        {"Crece ≈ 8 %.", "Crece aproximadamente ocho por ciento."},
        {"Paso 1 → paso 2.", "Paso uno luego paso dos."},
        {"Ver el ticket #812.", "Ver el ticket número ochocientos doce."},
        {"Entrega en S42.", "Entrega en semana cuarenta y dos."},
        {"Escribe a ana.ruiz@empresa.com.mx.", "Escribe a ana punto ruiz arroba empresa punto com punto M X."},
        {"Visita www.empresa.es/precios.", "Visita uve doble uve doble uve doble punto empresa punto es barra precios."},
        {"Serán aprox. 30 personas.", "Serán aproximadamente treinta personas."},
        {"Cita el jue. 14 a las 11.", "Cita el jueves catorce a las once."},
        {"El mar. 12 a las 9.", "El martes doce a las nueve."},
        {"Abre a las 10 hs.", "Abre a las diez horas."},
        {"Envía el CV a RR. HH.", "Envía el CV a recursos humanos."},
        {"Máx. 30 personas.", "Máximo treinta personas."},
        {"Dura 30 min máx.", "Dura treinta minutos máximo."},
        {"Mín. 2 años de experiencia.", "Mínimo dos años de experiencia."},
        {"Herramientas, p. ej. una agenda.", "Herramientas, por ejemplo una agenda."},
        {"Habla con Dña. Pilar.", "Habla con doña Pilar."},
        {"El Dpto. comercial llama.", "El departamento comercial llama."},
        {"Llamada a las 16 h, UTC-5.", "Llamada a las dieciséis horas, UTC menos cinco."},
        {"Tel.: 600 12 34 56.", "Teléfono: seiscientos, doce, treinta y cuatro, cincuenta y seis."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> unread;
        EXPECT_EQ(spanishSound(c.written, &unread), spanishSound(c.said)) << c.written;
        EXPECT_TRUE(unread.empty()) << c.written << ": " << unread.front();
    }
    // The sea, and minutes after a number, stay what they are.
    EXPECT_EQ(spanishSound("El mar. Luego 12 barcos."), "elmaɾlueɣoðoθeβaɾkos");
    EXPECT_EQ(spanishSound("Dura 10 min."), spanishSound("Dura diez minutos."));
}

// Sentences as written, and the words a speaker says for them.
struct Sentence {
    const char* written;
    const char* said;
};

const Sentence frenchSentences[] = {
        {"Le pain coûte 2 € ce matin.", "le pain coûte deux euros ce matin."},
        {"Il fait −3 °C à Lyon.", "il fait moins trois degrés Celsius à Lyon."},
        {"La remise est de 15 % sur tout.", "la remise est de quinze pour cent sur tout."},
        {"Nous étions 21 personnes au dîner.", "nous étions vingt et une personnes au dîner."},
        {"Elle a travaillé 41 années dans cette usine.", "elle a travaillé quarante et une années dans cette usine."},
        {"Le train part à 14 h 30.", "le train part à quatorze heures trente."},
        {"Rendez-vous le 1er mai devant la mairie.", "rendez-vous le premier mai devant la mairie."},
        {"Il habite au 2e étage.", "il habite au deuxième étage."},
        {"Ce château date du XVIe siècle.", "ce château date du seizième siècle."},
        {"Louis XIV aimait Versailles.", "Louis quatorze aimait Versailles."},
        {"Henri IV est né à Pau.", "Henri quatre est né à Pau."},
        {"Il reste deux heures de route.", "il reste deux heures de route."},
        {"Mon fils a six ans.", "mon fils a six ans."},
        {"Ça coûte dix euros.", "ça coûte dix euros."},
        {"Elle a vingt ans aujourd'hui.", "elle a vingt ans aujourd'hui."},
        {"Il a payé cent euros.", "il a payé cent euros."},
        {"Ils ont huit enfants.", "ils ont huit enfants."},
        {"Le magasin ouvre à neuf heures.", "le magasin ouvre à neuf heures."},
        {"Le colis pèse 3 kg.", "le colis pèse trois kilogrammes."},
        {"Il reste 12 km à parcourir.", "il reste douze kilomètres à parcourir."},
        {"La cuisson dure 25 min.", "la cuisson dure vingt-cinq minutes."},
        {"L'appartement fait 45 m².", "l'appartement fait quarante-cinq mètres carrés."},
        {"Ajoutez 200 ml de lait.", "ajoutez deux cents millilitres de lait."},
        {"La planche mesure 80 cm.", "la planche mesure quatre-vingts centimètres."},
        {"Le thermomètre indique +5 degrés.", "le thermomètre indique plus cinq degrés."},
        {"Appelez le 01 42 68 53 00.", "appelez le zéro un, quarante-deux, soixante-huit, cinquante-trois, zéro zéro."},
        {"Il est né en 1987.", "il est né en mille neuf cent quatre-vingt-sept."},
        {"Nous partirons en 2026.", "nous partirons en deux mille vingt-six."},
        {"La réunion dure 1 h 15.", "la réunion dure une heure quinze."},
        {"Il a couru 5 km en 22 min.", "il a couru cinq kilomètres en vingt-deux minutes."},
        {"Elle a acheté 31 roses.", "elle a acheté trente et une roses."},
        {"On a vendu 71 voitures.", "on a vendu soixante et onze voitures."},
        {"Le livre compte 350 pages.", "le livre compte trois cent cinquante pages."},
        {"Il a perdu 7 kilos.", "il a perdu sept kilos."},
        {"La température a grimpé à 38 °C.", "la température a grimpé à trente-huit degrés Celsius."},
        {"Le bébé pèse 4,2 kg.", "le bébé pèse quatre virgule deux kilogrammes."},
        {"Le taux est passé à 3,5 %.", "le taux est passé à trois virgule cinq pour cent."},
        {"Le film commence à 20 h.", "le film commence à vingt heures."},
        {"La boulangerie ferme à 19 h 45.", "la boulangerie ferme à dix-neuf heures quarante-cinq."},
        {"Il y avait 80 invités.", "il y avait quatre-vingts invités."},
        {"J'ai attendu 11 minutes.", "j'ai attendu onze minutes."},
        {"Le 14 juillet est férié.", "le quatorze juillet est férié."},
        {"Napoléon III a régné longtemps.", "Napoléon trois a régné longtemps."},
        {"Au XIXe siècle, Paris a changé.", "au dix-neuvième siècle, Paris a changé."},
        {"Le pape Jean XXIII était aimé.", "le pape Jean vingt-trois était aimé."},
        {"Elle a eu 1 an hier.", "elle a eu un an hier."},
        {"Il faut 3 œufs et 250 g de farine.", "il faut trois œufs et deux cent cinquante grammes de farine."},
        {"Le vol dure 9 h.", "le vol dure neuf heures."},
        {"Elle a neuf ans.", "elle a neuf ans."},
        {"Il y a deux cents ans.", "il y a deux cents ans."},
        {"Nous avons marché six kilomètres.", "nous avons marché six kilomètres."},
        {"Il a dix-sept ans.", "il a dix-sept ans."},
        {"Il arrive dans 5 minutes.", "il arrive dans cinq minutes."},
        {"Elle a gagné 1 000 €.", "elle a gagné mille euros."},
        {"Le loyer est de 850 € par mois.", "le loyer est de huit cent cinquante euros par mois."},
        {"Il y a 22 élèves dans la classe.", "il y a vingt-deux élèves dans la classe."},
        {"J'ai lu 61 livres cette année.", "j'ai lu soixante et un livres cette année."},
        {"Le 2 avril, il pleuvait.", "le deux avril, il pleuvait."},
        {"Elle est arrivée 3e au concours.", "elle est arrivée troisième au concours."},
        {"Le trajet prend 1 h 05.", "le trajet prend une heure cinq."},
        {"Charles V fonda la bibliothèque.", "Charles cinq fonda la bibliothèque."},
        {"Il fait 30 degrés dehors.", "il fait trente degrés dehors."},
        {"Le café coûte 1,80 €.", "le café coûte un euro quatre-vingts."},
        {"Il a 99 ans.", "il a quatre-vingt-dix-neuf ans."},
        {"Elle a 8 ans.", "elle a huit ans."},
        {"Il y a 6 œufs dans la boîte.", "il y a six œufs dans la boîte."},
};

const Sentence spanishSentences[] = {
        {"El pan cuesta 2 €.", "el pan cuesta dos euros."},
        {"Hace −3 °C en Madrid.", "hace menos tres grados Celsius en Madrid."},
        {"Hay un descuento del 20 %.", "hay un descuento del veinte por ciento."},
        {"Vinieron 21 mujeres a la reunión.", "vinieron veintiuna mujeres a la reunión."},
        {"Tengo 31 años.", "tengo treinta y un años."},
        {"Compré una camisa azul.", "compré una camisa azul."},
        {"El tren sale a las 14:30.", "el tren sale a las catorce treinta."},
        {"Nació en el siglo XIX.", "nació en el siglo diecinueve."},
        {"Felipe II construyó El Escorial.", "Felipe segundo construyó El Escorial."},
        {"Isabel II reinó mucho tiempo.", "Isabel segunda reinó mucho tiempo."},
        {"El paquete pesa 3 kg.", "el paquete pesa tres kilogramos."},
        {"Faltan 15 km para llegar.", "faltan quince kilómetros para llegar."},
        {"Hierve el agua 10 min.", "hierve el agua diez minutos."},
        {"El piso tiene 90 m².", "el piso tiene noventa metros cuadrados."},
        {"Añade 250 ml de leche.", "añade doscientos cincuenta mililitros de leche."},
        {"La mesa mide 75 cm.", "la mesa mide setenta y cinco centímetros."},
        {"Mañana subirá a +5 grados.", "mañana subirá a más cinco grados."},
        {"Llama al 915 23 45 67.", "llama al nueve uno cinco, veintitrés, cuarenta y cinco, sesenta y siete."},
        {"Nací en 1985.", "nací en mil novecientos ochenta y cinco."},
        {"Volveremos en 2030.", "volveremos en dos mil treinta."},
        {"Hay 21 libros en la mesa.", "hay veintiún libros en la mesa."},
        {"Tiene 41 años.", "tiene cuarenta y un años."},
        {"Llegaron 101 personas.", "llegaron ciento una personas."},
        {"El 1 de mayo es fiesta.", "el uno de mayo es fiesta."},
        {"Vive en el 3er piso.", "vive en el tercer piso."},
        {"Carlos V fue emperador.", "Carlos quinto fue emperador."},
        {"Alfonso XIII dejó España.", "Alfonso trece dejó España."},
        {"El siglo XXI empieza en 2001.", "el siglo veintiuno empieza en dos mil uno."},
        {"El café cuesta 1,50 €.", "el café cuesta uno coma cincuenta euros."},
        {"Pagué 500 € por el coche.", "pagué quinientos euros por el coche."},
        {"La temperatura bajó a 2 °C.", "la temperatura bajó a dos grados Celsius."},
        {"El 15 % de los alumnos aprobó.", "el quince por ciento de los alumnos aprobó."},
        {"Corrí 10 km en 50 min.", "corrí diez kilómetros en cincuenta minutos."},
        {"Había 200 personas.", "había doscientas personas."},
        {"Compró 300 casas.", "compró trescientas casas."},
        {"Tiene 1 hijo y 1 hija.", "tiene un hijo y una hija."},
        {"La película dura 2 h.", "la película dura dos horas."},
        {"Tengo 100 euros.", "tengo cien euros."},
        {"Son 61 kilómetros.", "son sesenta y un kilómetros."},
        {"Pesa 0,5 kg.", "pesa cero coma cinco kilogramos."},
        {"Juan Pablo II visitó México.", "Juan Pablo segundo visitó México."},
        {"Estamos a 21 de marzo.", "estamos a veintiuno de marzo."},
};

// What Debian's translators write: sizes in powers of 1024 (Kio, MiB), other
// units, a lone letter standing for a value, a range of numbers or
// ordinals, a dash between clauses, a count of a feminine noun of software
// text; and the forms next to them that must not change.
TEST(NumbersInSentences, FrenchTranslatorsNumbersAndUnitsAreSaid) {
    const struct {
        const char* written;
        const char* said;
    } cases[] = {
        {"Entre 64 Kio et 64 Mio.", "entre soixante-quatre kibioctets et soixante-quatre mébioctets."},
        {"Une taille jusqu'à 8 Gio.", "une taille jusqu'à huit gibioctets."},
        {"La taille minimale est 1 MiB.", "la taille minimale est un mébioctet."},
        {"Elle occupe 83Mio et 2 TiB.", "elle occupe quatre-vingt-trois mébioctets et deux tébioctets."},
        {"Une image de 300 px à 600 ppp.", "une image de trois cents pixels à six cents points par pouce."},
        {"Le délai est de 10 µs.", "le délai est de dix microsecondes."},
        {"Les 8 bits et un kit.", "les huit bits et un kit."},
        {"où n est le nombre", "où ène est le nombre"},
        {"Il est constitué de n + 1 paragraphes.", "il est constitué de ène plusse un paragraphes."},
        {"coréen ancien (3e-9e siècles)", "coréen ancien (troisième au neuvième siècles)"},
        {"Voir les pages 10-20.", "voir les pages dix à vingt."},
        {"Hongrois (101 touches)", "hongrois (cent une touches)"},
        {"Indiquez l'heure, par ex. à 15 h.", "indiquez l'heure, par exemple à quinze heures."},
        {"si n ≤ 10 et m ≥ 2, x ≠ 0", "si ène inférieur ou égal à dix et ème supérieur ou égal à deux, x différent de zéro"},
        {"un champ de 1 octet, plus que 1 ligne", "un champ d'un octet, plus qu'une ligne"},
        {"le processus nº 12 et la maison Nº 3", "le processus numéro douze et la maison numéro trois"},
        {"María León vit à São Paulo.", "Maria Leon vit à Sao Paulo."},
        {"de 1 à 8 chiffres, de 11 octets", "d'un à huit chiffres, de onze octets"},
        {"1 commande et 21 valeurs", "une commande et vingt et une valeurs"},
        // A times sign between numbers or letters standing for them; a letter
        // joined to a code's digits is no Roman numeral.
        {"un groupe de 2×N disques", "un groupe de deux fois ène disques"},
        // A code with no vowel letter is spelled, not lost to silent letters.
        {"par ssh, puis dpkg et sdd", "par S S H, puis D P K G et S D D"},
        {"la table MS-DOS, si NAT-T est employé", "la table MS DOS, si NAT T est employé"},
        {"les N-1 restants, de n-1 à n+1, le B-52", "les ène moins un restants, de ène moins un à ène plusse un, le B cinquante-deux"},
        {"une grille N × 3", "une grille ène fois trois"},
        {"si 2+1=3 et x = 4", "si deux plusse un égale trois et x égale quatre"},
        // A numbered part, a protocol's version: numbers joined by a point,
        // not a decimal; a measure keeps its virgule.
        {"Voir la Section 12.2 et le Tableau 3.1.", "voir la section douze point deux et le tableau trois point un."},
        {"la page de HTTP/1.0 pèse 5.5 Mo", "la page de HTTP un point zéro pèse cinq virgule cinq mégaoctets"},
        {"Les certificats X.509 et Louis X.", "les certificats X cinq cent neuf et Louis dix."},
        // Not ranges: a reference, a date, a telephone number, a named span.
        {"Facture n° 12-18.", "facture numéro douze dix-huit."},
        {"les années 14-18", "les années quatorze dix-huit"},
        {"le 2023-02-02", "le deux février deux mille vingt-trois"},
        {"Appelez le 06-12-34-56-78.", "appelez le zéro six douze trente-quatre cinquante-six soixante-dix-huit."},
        // A lone capital after a name and a hyphen reads as after a space.
        {"Unix System-V ou System V.", "Unix System cinq ou System cinq."},
        {"un câble Type-C", "un câble Type C"},
        {"Il faut 512 Mb ou 1 Gb.", "il faut cinq cent douze mégabits ou un gigabit."},
        // Numbers listed with commas and no space are said one by one, a
        // range among them too; one comma stays a decimal's.
        {"les pages 1,3,5-7 ou 2,4,6,8.", "les pages un, trois, cinq à sept ou deux, quatre, six, huit."},
        {"Il mesure 2,5, soit 3,75.", "il mesure deux virgule cinq, soit trois virgule soixante-quinze."},
        // Three capitals, a vowel then two consonants, are initials unless a
        // French word; letters joined by hyphens are a name spelled out.
        {"sur IRC, une URL, une IRM, ILS ONT UN ARC", "sur I R C, une U R L, une I R M, ils ont un arc"},
        {"Mon nom s'écrit D-U-P-R-É, c-à-d Dupré.", "mon nom s'écrit D U P R é, c'est-à-dire Dupré."},
        // Two letters in order joined by a hyphen are a range; a-t-il is no letter.
        {"les touches de a-f et de A-Z, y a-t-il", "les touches de a à F et de A à Z, y a-t-il"},
        // A page's lengths in the typographer's points.
        {"un filet de 2pt, de 1 pt ou de 12 pt", "un filet de deux points, d'un point ou de douze points"},
        // A reference's few capitals before a hyphen and digits are letters,
        // even when they could be read as a word.
        {"le ticket INC-30417 et le modèle XR-500", "le ticket I N C trente mille quatre cent dix-sept et le modèle X R cinq cents"},
        {"le codage ISO-8859-1 et le SHA-256", "le codage ISO huit mille huit cent cinquante-neuf un et le SHA deux cent cinquante-six"},
        // One capital and a short number are a model's name, the number whole;
        // longer codes and lower-case letters stay read piece by piece.
        {"le serveur X11, un A380 et le i386", "le serveur X onze, un A trois cent quatre-vingts et le i trois huit six"},
        // A capitals name's numbered part is joined by a point said.
        {"la norme POSIX.1 et la FIPS 151.", "la norme POSIX point un et la FIPS cent cinquante et un."},
        // A heading's number opening the text, before a capitalised word; a
        // measure there keeps its virgule.
        {"14.6 Utiliser le paquet adéquat", "quatorze point six utiliser le paquet adéquat"},
        {"2.5 Mo suffisent.", "deux virgule cinq mégaoctets suffisent."},
        {"Il faut 2.5 Utiliser", "il faut deux virgule cinq utiliser"},
        // A bench's units, the ohm with its own sign or with omega.
        {"150 \u2126 et 8 Ω, 1 k\u2126 et 2 MΩ", "cent cinquante ohms et huit ohms, un kilohm et deux mégohms"},
        {"1 mA, 100 mA, 2,5 mV, 1 µF et 10 nF", "un milliampère, cent milliampères, deux virgule cinq millivolts, un microfarad et dix nanofarads"},
        // A named quantity set to a number; a division by a letter.
        {"la relation Gain = 1 + 10000/R.", "la relation gain égale un plusse dix mille sur R."},
        {"soit U/2, x/y ou M/F", "soit U sur deux, x/y ou M/F"},
        // A lettered part's numbers; bounds; the Greek letter as its number.
        {"la Section B.2.2 et la Section D.2", "la section B point deux point deux et la section D point deux"},
        {"sont < 25 Hz et > 3 V", "sont inférieur à vingt-cinq hertz et supérieur à trois volts"},
        {"toutes les π périodes", "toutes les pi périodes"},
        // A Roman numeral after a name and a hyphen, as after a space.
        {"au lycée Henri-IV et rue Louis-XIV", "au lycée Henri quatre et rue Louis quatorze"},
        // A street number's repeats.
        {"au 12 bis et au 4 quater", "au douze biss et au quatre kwatère"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> unread;
        EXPECT_EQ(frenchSound(c.written, &unread), frenchSound(c.said)) << c.written;
        EXPECT_TRUE(unread.empty()) << c.written << ": " << unread.front();
    }
    // A dash between clauses is a pause the voices know, never a phoneme of its own.
    for (const char* written : {"1990, 1991 – Première version.", "Le service – hélas – est fermé."}) {
        const std::string phonemes = french().phonemize(NTN::normalize(FP::forNormalizer(written), NTN::Language::french));
        EXPECT_EQ(phonemes.find("–"), std::string::npos) << written << ": " << phonemes;
        EXPECT_NE(phonemes.find("—"), std::string::npos) << written << ": " << phonemes;
    }
}

TEST(NumbersInSentences, SpanishTranslatorsNumbersAndUnitsAreSaid) {
    const struct {
        const char* written;
        const char* said;
    } cases[] = {
        {"El tamaño mínimo es 1 MiB.", "el tamaño mínimo es un mebibyte."},
        {"Ocupa 5 GiB y 83MiB.", "ocupa cinco gibibytes y ochenta y tres mebibytes."},
        {"Espera 10 µs.", "espera diez microsegundos."},
        {"Entre 1 MB y 1 GB.", "entre un megabyte y un gigabyte."},
        // A day, a month and a year joined by hyphens are a date; a sentence's
        // full stop after them does not make them a code.
        {"Publicada el 14-08-2021 y el 02-07-2016.",
         "publicada el catorce de agosto de dos mil veintiuno y el dos de julio de dos mil dieciséis."},
        {"(p. ej, se eliminaron)", "(por ejemplo, se eliminaron)"},
        {"Pide 2048 Mb y 10 Gb.", "pide dos mil cuarenta y ocho megabits y diez gigabits."},
        {"el servidor X11 y un A380", "el servidor equis once y un a trescientos ochenta"},
        // The part of the day names the hour on its own.
        {"A las 07:00 de la mañana y a las 21:00 de la noche; a las 18:00.",
         "a las siete de la mañana y a las veintiuna de la noche; a las dieciocho horas."},
        {"Pesa 31 kg y 2,1 kg.", "pesa treinta y un kilogramos y dos coma un kilogramos."},
        {"Especifique rangos, ej. 1-3, 7, 11.", "especifique rangos, por ejemplo uno a tres, siete, once."},
        {"Use, p. ej. 5 o 6.", "use, por ejemplo cinco o seis."},
        {"Devuelve 0 ó 1 dependiendo de la expresión.", "devuelve cero o uno dependiendo de la expresión."},
        {"1 significa utilizar el tamaño por defecto.", "uno significa utilizar el tamaño por defecto."},
        {"Con 0 desactiva la función.", "con cero desactiva la función."},
        // Counted nouns keep their short and feminine forms.
        {"Espera 1 segundo.", "espera un segundo."},
        {"Ejecuta 1 comando.", "ejecuta un comando."},
        {"Hay 1 advertencia y 21 errores.", "hay una advertencia y veintiún errores."},
        // Capitals Spanish cannot say as a word are spelled; those it can stay words.
        {"DSA y RSA", "de ese a y ere ese a"},
        {"un puerto USB", "un puerto u ese be"},
        {"la CPU", "la ce pe u"},
        {"la OTAN y el PIC", "la otan y el pic"},
        {"espera por SECS segundos", "espera por secs segundos"},
        {"pulse h para ayuda o q para salir", "pulse hache para ayuda o cu para salir"},
        {"depurado por gdb o ssh", "depurado por ge de be o ese ese hache"},
        {"las versiones ≤ 7.4 y ≥ 2, x ≠ 0", "las versiones menor o igual que siete punto cuatro y mayor o igual que dos, equis distinto de cero"},
        {"extensiones en el 4to nivel, la 2da vuelta, el 7mo día", "extensiones en el cuarto nivel, la segunda vuelta, el séptimo día"},
        {"el valor de k y de x", "el valor de ka y de equis"},
        {"un array de 2×N discos", "un array de dos por ene discos"},
        {"2+1=3 y x = 4", "dos más uno igual a tres y equis igual a cuatro"},
        {"los demás N-1 discos y el B-52", "los demás ene menos uno discos y el be cincuenta y dos"},
        {"Certificados X.509 y Alfonso X.", "certificados equis quinientos nueve y Alfonso décimo."},
        // Not ranges: a date, a telephone number.
        {"El 2023-02-02.", "el dos de febrero de dos mil veintitrés."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> unread;
        EXPECT_EQ(spanishSound(c.written, &unread), spanishSound(c.said)) << c.written;
        EXPECT_TRUE(unread.empty()) << c.written << ": " << unread.front();
    }
    const std::string phonemes = nimbrel::SpanishG2P::phonemize(
        NTN::normalize(nimbrel::SpanishG2P::forNormalizer("El 31 de marzo de 2001 – día presente."), NTN::Language::spanish),
        KokoroAneLexicon::empty);
    EXPECT_EQ(phonemes.find("–"), std::string::npos) << phonemes;
    EXPECT_NE(phonemes.find("—"), std::string::npos) << phonemes;
}

// What installation guides and technical manuals write: units of circuits,
// architectures and models, parts of a document, keys, lists of numbers,
// signs of trade, and the English words their Spanish uses.
TEST(NumbersInSentences, SpanishManualsWritingIsSaid) {
    const struct {
        const char* written;
        const char* said;
    } cases[] = {
        {"Baja a 80 mV y 20 mA; da 1400 mAh y 1 mV.",
         "baja a ochenta milivoltios y veinte miliamperios; da mil cuatrocientos miliamperios hora y un milivoltio."},
        // A code's closing number of two or three digits is said whole; one digit or four stay digit by digit.
        {"Para amd64, s390 e i386, no mp3 ni ab1234.",
         "para a eme de sesenta y cuatro, ese trescientos noventa e i trescientos ochenta y seis, no eme pe tres ni a be uno dos tres cuatro."},
        {"Ver la fig. 4, el cap. 2 y el vol. 3.", "ver la figura cuatro, el capítulo dos y el volumen tres."},
        // The dot of etc. is no pause when the sentence goes on; it is before a capital.
        {"Notas, listas, etc. de manera organizada.", "notas, listas, etcétera de manera organizada."},
        {"Notas, etc. Después, listas.", "notas, etcétera. después, listas."},
        {"Pulse Ctrl+Mayús+U o Supr.", "pulse control más mayúsculas más u o suprimir."},
        {"una tarjeta microSD y un cable miniUSB", "una tarjeta micro ese de y un cable mini u ese be"},
        {"Mañana en la C/ Alcalá 120.", "mañana en la calle Alcalá ciento veinte."},
        // A currency's code after a dollar sign says which dollar or peso.
        {"Cuesta $350 MXN o $1,200 USD.", "cuesta trescientos cincuenta pesos mexicanos o mil doscientos dólares."},
        // Two commas or more between numbers: a list, or thousands when every group has three digits.
        {"El color (38,31,207) y 1,250,000 personas; 2,5 litros.",
         "el color (treinta y ocho, treinta y uno, doscientos siete) y un millón doscientas cincuenta mil personas; dos coma cinco litros."},
        {"100 * 2 = 200", "cien por dos igual a doscientos"},
        {"Copyright © 2004 Empresa® y © 2010 Marca™.", "copyright dos mil cuatro Empresa y copyright dos mil diez Marca."},
        {"un proxy SOCKS por POST, no por USB", "un proxy socks por post, no por u ese be"},
        {"el escritorio lxde o kde, un paquete snap", "el escritorio ele equis de e o ka de e, un paquete snap"},
        {"el software, el hardware, una imagen Live y un login",
         "el sóftuer, el járduer, una imagen láiv y un lóguin"},
        // The ordinal mark written for degrees: on zero, or on a number over
        // twenty before no noun; and before C. Ordinals stay.
        {"Un arco va desde 0º a 180º; gira 90º y para.",
         "un arco va desde cero grados a ciento ochenta grados; gira noventa grados y para."},
        {"El 1º de mayo y el 25º aniversario.", "el primero de mayo y el vigésimo quinto aniversario."},
        {"Hace 30 ºC; abrir reciente nº1.", "hace treinta grados Celsius; abrir reciente número uno."},
        // Faults met on the lines kept aside, mended once their figures were taken.
        {"Un salario de 38.000-42.000 € o 10-20 €.", "un salario de treinta y ocho mil a cuarenta y dos mil euros o diez a veinte euros."},
        {"7.1 Configuración y 8.2.1 Listas; 2.1 kg.", "siete punto uno Configuración y ocho punto dos punto uno Listas; dos punto un kilogramos."},
        {"La Lic. Fernández, la Ing. Pérez y el Lic. Gómez.", "la licenciada Fernández, la ingeniera Pérez y el licenciado Gómez."},
        {"Creación vs arranque, A vs. B.", "creación versus arranque, a versus be."},
        {"Configure PCMCIA, PSICOLOGÍA e INSTALACIÓN.", "configure pe ce eme ce i a, psicología e instalación."},
        {"como un 1 dentro de un cubo", "como un uno dentro de un cubo"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> unread;
        EXPECT_EQ(spanishSound(c.written, &unread), spanishSound(c.said)) << c.written;
        EXPECT_TRUE(unread.empty()) << c.written << ": " << unread.front();
    }
    // Signs that are not phonemes never reach the voice, and nothing cuts a character in two.
    for (const char* written : {"Copyright © 2004", "© 2010", "Marca® y Nombre™", "100 * 2", "elº, 30 º, nº y º2", "º"}) {
        const std::string phonemes = nimbrel::SpanishG2P::phonemize(
            NTN::normalize(nimbrel::SpanishG2P::forNormalizer(written), NTN::Language::spanish), KokoroAneLexicon::empty);
        EXPECT_TRUE(orvanta::platform::isValidUtf8(nimbrel::SpanishG2P::forNormalizer(written))) << written;
        EXPECT_TRUE(orvanta::platform::isValidUtf8(phonemes)) << written;
        for (const char* sign : {"©", "®", "™", "*"}) EXPECT_EQ(phonemes.find(sign), std::string::npos) << written << ": " << phonemes;
    }
}

// What a desktop's help, a document processor's manual and a call's notes
// write: signs standing for no amount, menu paths and comparisons written
// with ">", numbers a slash joins, telephone numbers in groups of two.
TEST(NumbersInSentences, SpanishSignsPathsAndGroupsAreSaid) {
    const SaidAs cases[] = {
        {"Pulse la tecla € o la tecla $.", "Pulse la tecla euro o la tecla dólar."},
        {"El símbolo de la libra, £.", "El símbolo de la libra, libra."},
        {"Cuesta 5 $ o $5.", "Cuesta cinco dólares o cinco dólares."},
        {"Elija Insertar > Índices > General.", "Elija insertar, índices, general."},
        {"Si 3 > 2 y a < b.", "Si tres mayor que dos y a menor que be."},
        {"Probado con la versión 5.7/5.8.", "Probado con la versión cinco punto siete barra cinco punto ocho."},
        {"Añade 1/2 taza; el 15/07.", "Añade media taza; el quince de julio."},
        {"Llame al 91 555 01 23.", "Llame al noventa y uno, quinientos cincuenta y cinco, cero uno, veintitrés."},
        {"Tiene 1,2 ‰ de alcohol; el ‰ es otro signo.", "Tiene uno coma dos por mil de alcohol; el por mil es otro signo."},
        // A lone letter of an address is spelled; a version's x keeps its point.
        {"Escríbame a l.moreno@grupoandes.com.", "Escríbame a ele punto moreno arroba grupoandes punto com."},
        {"Las versiones 1.4.x y la 2.x.", "Las versiones uno punto cuatro punto equis y la dos punto equis."},
        {"Cuesta 3. X es otra cosa.", "Cuesta tres. Equis es otra cosa."},
        {"Son 12 345 personas y 1 000 000 de euros.",
         "Son doce mil trescientas cuarenta y cinco personas y un millón de euros."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> unread;
        EXPECT_EQ(spanishSound(c.written, &unread), spanishSound(c.said)) << c.written;
        EXPECT_TRUE(unread.empty()) << c.written << ": " << unread.front();
    }
    // A number word after uno is no noun it counts: it stays uno.
    EXPECT_EQ(spanishSound("Marque 0 1 3."), "maɾkeθeɾounotɾes");
    EXPECT_EQ(spanishSound("la clave es 1 2 3"), "laklaβeesunoðostɾes");
    // No sign reaches the voice as it is written.
    for (const char* written : {"la tecla €", "o $ y £.", "Ver > Zoom", "5.7/5.8", "3 > 2", "1,2 ‰", "el ‰"}) {
        const std::string phonemes = nimbrel::SpanishG2P::phonemize(
            NTN::normalize(nimbrel::SpanishG2P::forNormalizer(written), NTN::Language::spanish), KokoroAneLexicon::empty);
        for (const char* sign : {"€", "$", "£", ">", "/", "‰"}) EXPECT_EQ(phonemes.find(sign), std::string::npos) << written << ": " << phonemes;
    }
}

// What is read back on a call: codes letter by letter and digit by digit
// (model names and standards keep their numbers), ranges as Spanish says
// them, with the article of the noun they name, and a template's
// placeholders, whose brackets are never said.
TEST(NumbersInSentences, SpanishCodesRangesAndPlaceholdersAreSaid) {
    const SaidAs cases[] = {
        {"Su IBAN es ES91 2100 0418 4502 0005 1332.",
         "Su iban es e ese nueve uno, dos uno cero cero, cero cuatro uno ocho, cuatro cinco cero dos, cero cero cero "
         "cinco, uno tres tres dos."},
        {"IBAN: ES9121000418450200051332.",
         "Iban: e ese nueve uno dos uno cero cero cero cuatro uno ocho cuatro cinco cero dos cero cero cero cinco uno "
         "tres tres dos."},
        {"Envío PK4830192ES, reserva XK7P2Q, asiento AB47C.",
         "Envío pe ka cuatro ocho tres cero uno nueve dos e ese, reserva equis ka siete pe dos cu, asiento a be cuatro "
         "siete ce."},
        {"El modelo X200 lee MP3.", "El modelo equis doscientos lee eme pe tres."},
        {"La factura FAC-2026-0147 vence.",
         "La factura efe a ce guion dos cero dos seis guion cero uno cuatro siete vence."},
        {"Es la ISO-8859 y la COVID-19.", "Es la iso ocho mil ochocientos cincuenta y nueve y la covid diecinueve."},
        {"El contrato CT/2026/118.", "El contrato ce te barra dos mil veintiséis barra ciento dieciocho."},
        {"Llame al 91 123 45 67, ext. 204.",
         "Llame al noventa y uno ciento veintitrés cuarenta y cinco sesenta y siete, extensión doscientos cuatro."},
        {"Le abro la incidencia #4471 ahora.", "Le abro la incidencia número cuatro mil cuatrocientos setenta y uno ahora."},
        // Ranges: named after their noun and its article, counted elsewhere.
        {"Los puestos 21-25 y las páginas (1-3).",
         "Los puestos del veintiuno al veinticinco y las páginas, de la uno a la tres."},
        {"Los años 1999–2002.", "Los años del mil novecientos noventa y nueve al dos mil dos."},
        {"Las medidas 0,5-1,5 y los grupos 3-5.", "Las medidas de la cero coma cinco a la uno coma cinco y los grupos del tres al cinco."},
        {"Un PIN de 4 cifras (0-9) y letras a-f.", "Un pin de cuatro cifras, del cero al nueve, y letras de la a a la efe."},
        {"Ordene (A–Z) o de A–Z.", "Ordene, de la a a la zeta, o de la a a la zeta."},
        {"Para 12-15 personas, de 3-5 días.", "Para doce a quince personas, de tres a cinco días."},
        {"Tienes 2-3 opciones en 8 píxeles (1-255).",
         "Tienes dos a tres opciones en ocho píxeles, uno a doscientos cincuenta y cinco."},
        {"Goethe (1749-1832) y un e-mail.", "Goethe, mil setecientos cuarenta y nueve a mil ochocientos treinta y dos, y un e-mail."},
        // Placeholders.
        {"Estimado <nombre>: vence el <fecha de pago>.", "Estimado nombre: vence el fecha de pago."},
        {"Si a<b y 3 < 5.", "Si a menor que be y tres menor que cinco."},
        // A list of pages with a range among them; two numbers with decimals are no list.
        {"Imprima las páginas 1,3,5-7,9.", "Imprima las páginas uno, tres, cinco a siete, nueve."},
        {"Entre 1,5 y 2,5, o 1,3,5.", "Entre uno coma cinco y dos coma cinco, o uno, tres, cinco."},
        {"Pesa 1,5-2,5 kg, de 0,5-1 m y 2.5-3.5 V.",
         "Pesa uno coma cinco a dos coma cinco kilogramos, de cero coma cinco a un metro y dos punto cinco a tres punto "
         "cinco voltios."},
        // Capitals said as a word keep being one before their digit.
        {"Use POP3 o IMAP4, no MP3.", "Use pop tres o imap cuatro, no eme pe tres."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> unread;
        EXPECT_EQ(spanishSound(c.written, &unread), spanishSound(c.said)) << c.written;
        EXPECT_TRUE(unread.empty()) << c.written << ": " << unread.front();
    }
    for (const char* written : {"Estimado <nombre>:", "antes del <fecha de entrega>.", "a <correo>, ya"}) {
        const std::string phonemes = nimbrel::SpanishG2P::phonemize(
            NTN::normalize(nimbrel::SpanishG2P::forNormalizer(written), NTN::Language::spanish), KokoroAneLexicon::empty);
        EXPECT_EQ(phonemes.find_first_of("<>"), std::string::npos) << written << ": " << phonemes;
        EXPECT_TRUE(orvanta::platform::isValidUtf8(phonemes)) << written;
    }
}

// Habits of Spain and Latin America on a call and in catalogues and manuals:
// the part of the day after an hour, currencies by sign and code with their
// cents, telephone groups of four said in pairs, ISO dates, editions
// numbered before their name, eras, keys pressed together, short forms
// written with a slash or points, kelvin, and signs that stand for themselves.
TEST(NumbersInSentences, SpanishHabitsOfSpainAndTheAmericasAreSaid) {
    const SaidAs cases[] = {
        {"A las 3 p. m., a las 10:00 a. m. y a las 9 pm.", "A las tres de la tarde, a las diez de la mañana y a las nueve de la noche."},
        {"A las 12 p. m. o a las 4 a. m.", "A las doce del mediodía o a las cuatro de la madrugada."},
        {"Sale a las 12:00 del mediodía.", "Sale a las doce del mediodía."},
        {"De 8 a 12 horas, a las 8 a la salida.", "De ocho a doce horas, a las ocho a la salida."},
        {"Son $ 15.000 ARS o S/ 250.", "Son quince mil pesos argentinos o doscientos cincuenta soles."},
        {"El total es $1,250.50 MXN y 3 cuotas de US$ 1.200.",
         "El total es mil doscientos cincuenta pesos mexicanos con cincuenta centavos y tres cuotas de mil doscientos dólares."},
        {"Cuesta 12,5 USD.", "Cuesta doce coma cinco dólares."},
        {"Llámame al +54 9 11 4321-5678 o al 55 4321 8765.",
         "Llámame al más cincuenta y cuatro, nueve, once, cuarenta y tres veintiuno, cincuenta y seis setenta y ocho o al "
         "cincuenta y cinco, cuarenta y tres veintiuno, ochenta y siete sesenta y cinco."},
        {"Al 800 123 4567 o al 91 555 01 23.",
         "Al ochocientos, ciento veintitrés, cuarenta y cinco sesenta y siete o al noventa y uno, quinientos cincuenta y "
         "cinco, cero uno, veintitrés."},
        {"Se envían el 2027-07-05.", "Se envían el cinco de julio de dos mil veintisiete."},
        {"La II Feria, el III Congreso y las II Jornadas.", "La segunda Feria, el tercer Congreso y las segundas Jornadas."},
        {"Felipe II y el capítulo IV.", "Felipe segundo y el capítulo cuatro."},
        {"En el siglo V EC, en 958 EC y en 1000 AEC.",
         "En el siglo cinco era común, en novecientos cincuenta y ocho era común y en mil antes de la era común."},
        {"Entre los siglos XVIII y VII AEC.", "Entre los siglos dieciocho y siete antes de la era común."},
        {"Pulse Mayús+t o Ctrl+c.", "Pulse mayúsculas más te o control más ce."},
        {"El puerto de E/S, 30 € c/u, calle Luna s/n.", "El puerto de entrada salida, treinta euros cada uno, calle Luna sin número."},
        {"Vivo en la Col. Roma, C.P. 06700.", "Vivo en la colonia Roma, código postal cero seis siete cero cero."},
        {"Así (p.e. de 1000) o así (i.e. otro).", "Así por ejemplo de mil o así es decir otro."},
        {"Hace 5800 K y pesa 10K.", "Hace cinco mil ochocientos kelvin y pesa diez ka."},
        {"Gasta 6,5 l/100 km y baja a 600 Mbps.",
         "Gasta seis coma cinco litros por cien kilómetros y baja a seiscientos megabits por segundo."},
        {"Pedidos de 50 uds. y 12 pzas.", "Pedidos de cincuenta unidades y doce piezas."},
        {"Cubrimos 3/4 partes y 1/3 parte, en 1/2 hora.", "Cubrimos tres cuartas partes y una tercera parte, en media hora."},
        {"Funciona 24/7, desde el 24/7.", "Funciona veinticuatro siete, desde el veinticuatro de julio."},
        {"Cuesta 1 punto de movimiento y la versión 2.1 de hoy.", "Cuesta un punto de movimiento y la versión dos punto uno de hoy."},
        {"El primer carácter sea #.", "El primer carácter sea almohadilla."},
        {"Pierde 1 punto de vida y gana 1 punto.", "Pierde un punto de vida y gana un punto."},
        // Not a counted point, not kelvin, not an era: an address, a letter, a code's capitals.
        {"Escriba a mdw@insu1.etec.de hoy.", "Escriba a eme de uve doble arroba i ene ese u uno punto etec punto de e hoy."},
        {"Una 'K' mayúscula, 1 K: y 206 CE Î.", "Una ka mayúscula, un ka: y doscientos seis ce e i."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> unread;
        EXPECT_EQ(spanishSound(c.written, &unread), spanishSound(c.said)) << c.written;
        EXPECT_TRUE(unread.empty()) << c.written << ": " << unread.front();
    }
    // A list's bullet is a pause, never a sign passed on to the voice.
    for (const char* written : {"• El bosque de Glyn.", "◦ uno ▪ dos ● tres"}) {
        const std::string phonemes = nimbrel::SpanishG2P::phonemize(
            NTN::normalize(nimbrel::SpanishG2P::forNormalizer(written), NTN::Language::spanish), KokoroAneLexicon::empty);
        EXPECT_EQ(phonemes.find_first_of("\xE2"), std::string::npos) << written << ": " << phonemes;
    }
}

// What an office suite's help writes: a count of one before a feminine noun
// that the normaliser has already made "un", and the nouns in -ès, which take
// no liaison, against the adverbs and prepositions that do; what a desktop's
// help writes: initials after a noun, prepositions in -rs.
TEST(NumbersInSentences, FrenchOfficeHelpAgreementAndLiaison) {
    const struct {
        const char* written;
        const char* sound;
    } cases[] = {
        {"Si cette matrice a 1 dimension.", "sisɛtmatʁisayndimɑ̃sjɔ̃"},
        {"Il reste 1 fonction et 1 qualité.", "ilʁɛstynfɔ̃ksjɔ̃eynkalite"},
        // The article before a masculine noun of the same ending, or of a weaker one.
        {"un comité, un bastion, un invité", "œ̃komiteœ̃bastjɔ̃œ̃nɛ̃vite"},
        {"un foie, un lycée", "œ̃fwaœ̃lise"},
        {"l'accès à la page", "laksɛalapaʒ"},
        {"le succès est grand, le progrès a duré", "ləsyksɛɛɡʁɑ̃ləpʁoɡʁɛadyʁe"},
        {"après avoir, très utile, dès avril", "apʁɛzavwaʁtʁɛzytildɛzavʁil"},
        // Initials after a noun take no liaison from it; after an article or a count they do.
        {"des clés USB, des adresses IP, les USB, trois IP", "dekleyɛsbedezadʁɛsipelezyɛsbetʁwazipe"},
        // The prepositions in -rs take none.
        {"vers un autre, envers eux, à travers une porte", "vɛʁœ̃notʁɑ̃vɛʁøatʁavɛʁynpɔʁt"},
    };
    for (const auto& c : cases) EXPECT_EQ(frenchSound(c.written), c.sound) << c.written;
}

// What is read back on a call: codes in the groups they are written in, a
// postcode as its department and the rest, "#" before a number, an e-mail
// address's hyphen, small numbers
// listed before ou or et; and what must stay as it was (thousands, decimals,
// telephone pairs).
TEST(NumbersInSentences, FrenchCodesReadBackInTheirGroups) {
    const SaidAs cases[] = {
        {"IBAN FR76 3000 6000 0112 3456 7890 189",
         "iban F R soixante-seize, trois mille, six mille, zéro cent douze, trois mille quatre cent cinquante-six, sept mille "
         "huit cent quatre-vingt-dix, cent quatre-vingt-neuf"},
        {"123 456 789 00012", "cent vingt-trois, quatre cent cinquante-six, sept cent quatre-vingt-neuf, zéro zéro zéro douze"},
        {"le 0 800 123 456", "le zéro, huit cents, cent vingt-trois, quatre cent cinquante-six"},
        {"en 2026 150 clients", "en deux mille vingt-six, cent cinquante clients"},
        {"la facture 0147 et le client 00482", "la facture zéro cent quarante-sept et le client zéro zéro quatre cent quatre-vingt-deux"},
        {"69003 Lyon, 13008 Marseille", "soixante-neuf zéro zéro trois Lyon, treize zéro zéro huit Marseille"},
        {"le code postal 31400", "le code postal trente et un quatre cents"},
        {"le ticket #4471", "le ticket numéro quatre mille quatre cent soixante et onze"},
        {"à jean-marc.roux@exemple.fr", "à jean tiret marc point roux, arobase exemple point F R"},
        {"l'option (1,2 ou 3), les étapes 4,5 et 6", "l'option un, deux ou trois, les étapes quatre, cinq et six"},
        // Not lists, not codes: a decimal, thousands, telephone pairs, a count of five digits.
        {"entre 1,2 et 3 %, 1,5 ou 2 litres, 2,5 ou 3", "entre un virgule deux et trois pour cent, un virgule cinq ou deux litres, deux virgule cinq ou trois"},
        {"12 500 € et 1 250 personnes", "douze mille cinq cents euros et mille deux cent cinquante personnes"},
        {"au 04 72 10 33 50", "au zéro quatre soixante-douze dix trente-trois cinquante"},
        {"il y a 15000 personnes", "il y a quinze mille personnes"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> unread;
        EXPECT_EQ(frenchSound(c.written, &unread), frenchSound(c.said)) << c.written;
        EXPECT_TRUE(unread.empty()) << c.written << ": " << unread.front();
    }
    // Capitals read as a word say their final stop; a surname beside a first
    // name or a title, and a text all in capitals, keep French rules.
    const struct {
        const char* written;
        const char* sound;
    } words[] = {
        {"Le RAID du serveur", "ləʁɛddysɛʁvœʁ"},
        {"depuis le COVID", "dəpyiləkovid"},
        {"le NAT et le SIRET", "lənateləsiʁɛt"},
        {"Nicolas DURAND et M. PETIT", "nikoladyʁɑ̃eməsjøpəti"},
        {"LE CHAT EST PETIT", "ləʃaɛpəti"},
    };
    for (const auto& c : words) EXPECT_EQ(frenchSound(c.written), c.sound) << c.written;
}

// Keys, bounds and options as typed, marks out of a total, names led by a
// lone capital and models named by two capitals and a number.
TEST(NumbersInSentences, FrenchKeysBoundsOptionsAndModelNames) {
    const struct {
        const char* written;
        const char* said;
    } cases[] = {
        // The key by its name; "+" the sign, /plys/, not the adverb.
        {"Ctrl+L puis CTRL+A", "contrôle plusse L puis contrôle plusse A"},
        {"du C++ et 2 + 2", "du C plusse plusse et deux plusse deux"},
        // ≥ and ≤ as typed on a keyboard; a lone > before a number stays a bound.
        {"KDE >=4.0 et x <= 25, > 3 V", "K D E supérieur ou égal à quatre virgule zéro et x inférieur ou égal à vingt-cinq, supérieur à trois volts"},
        // A command's option: its hyphen said, not a minus, and not inside a number.
        {"l'option -E de lilo, de -20 à +30", "l'option tiret E de lilo, de moins vingt à plusse trente"},
        // A mark with a decimal out of a total, as a whole one.
        {"4,5/5 et 17/20", "quatre virgule cinq sur cinq et dix-sept sur vingt"},
        // A lone capital leading a capitalised word; two capitals stay initials.
        {"KStars et KDevelop", "K stars et K develop"},
        {"l'armée US et US-ASCII", "l'armée U S et U S ascii"},
        // Two capitals and three digits name a model or a standard, the
        // number whole; three capitals and more digits stay sign by sign.
        {"la prise RS232, le LX200 et le ABC123", "la prise R S deux cent trente-deux, le L X deux cents et le A B C un deux trois"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> unread;
        EXPECT_EQ(frenchSound(c.written, &unread), frenchSound(c.said)) << c.written;
        EXPECT_TRUE(unread.empty()) << c.written << ": " << unread.front();
    }
    // A decimal counts by its whole part; a lone zero before x is a
    // hexadecimal number; a square length counted by; Jr. and Sr.; a
    // compound the normaliser parts before a negative number later on.
    const struct {
        const char* written;
        const char* said;
    } more[] = {
        {"0,5 s entre deux, 1,5 kg en plus, 2,5 kg en plus", "zéro virgule cinq seconde entre deux, un virgule cinq kilogramme en plus, deux virgule cinq kilogrammes en plus"},
        {"de 0x80 à 0xbf, et 3x4", "de zéro ixe quatre-vingts à zéro x b f, et trois fois quatre"},
        {"par cm2 et le m3", "par centimètre carré et le mètre cube"},
        {"tel que Jr. ou Sr.", "tel que junior ou senior"},
        {"de 22 à -3, de 17 à -1", "de vingt-deux à moins trois, de dix-sept à moins un"},
    };
    for (const auto& c : more) {
        std::vector<std::string> unread;
        EXPECT_EQ(frenchSound(c.written, &unread), frenchSound(c.said)) << c.written;
        EXPECT_TRUE(unread.empty()) << c.written << ": " << unread.front();
    }
    // soit, "that is", takes no liaison.
    EXPECT_EQ(frenchSound("soit à une usine, soit environ 3"), "swaaynyzinswaɑ̃viʁɔ̃tʁwa");
    // The east after l', sud- and nord-; the verb after a subject.
    EXPECT_EQ(frenchSound("à l'est, de l'Est, le sud-est et le nord-est"), "alɛstdəlɛstləsydɛstelənɔʁɛst");
    EXPECT_EQ(frenchSound("il l'est, elle ne l'est pas"), "illɛɛlnəlɛpa");
}

// Where our reading and the reference's part, by reason.
std::map<std::string, std::string> frenchDisagreements() {
    return {
        // The reference is wrong.
        {"Il a payé cent euros.", "reference: no liaison of cent"},
        {"Le film commence à 20 h.", "reference: no liaison of vingt into heures"},
        {"Il est né en 1987.", "reference: the t of quatre-vingt-"},
        {"Au XIXe siècle, Paris a changé.", "reference: drops the z of dix-neuvième"},
        {"Le thermomètre indique +5 degrés.", "reference: the sign + said as the adverb's ply"},
        // Both are heard.
        {"Le colis pèse 3 kg.", "o or ɔ in kilogramme"},
        {"Le bébé pèse 4,2 kg.", "o or ɔ in kilogramme"},
        {"Le café coûte 1,80 €.", "the normaliser says centimes"},
        {"Il faut 3 œufs et 250 g de farine.", "optional liaison of a plural noun into et"},
        {"Le trajet prend 1 h 05.", "optional liaison of prend"},
        // Regnal numbers name: no liaison after them (the front end's choice).
        {"Napoléon III a régné longtemps.", "no liaison after a regnal number"},
        {"Le pape Jean XXIII était aimé.", "no liaison after a regnal number"},
        // Faults left.
        {"Elle a vingt ans aujourd'hui.", "without a lexicon, the d of aujourd'hui is silent"},
    };
}

std::map<std::string, std::string> spanishDisagreements() {
    return {
        {"El tren sale a las 14:30.", "catorce y treinta"},
        {"El café cuesta 1,50 €.", "the normaliser says un euro con cincuenta céntimos"},
        {"Son 61 kilómetros.", "reference: ŋ before k across words only"},
        {"Llama al 915 23 45 67.", "the normaliser reads 915 as one number"},
        {"El 1 de mayo es fiesta.", "the normaliser says primero"},
        {"Hierve el agua 10 min.", "reference: hie- with the glide, not as ye-"},
    };
}

void checkAgainstReference(const char* language, const Sentence* sentences, std::size_t count,
                           const std::map<std::string, std::string>& known) {
    const bool spanish = std::string(language) == "es";
    std::vector<std::string> said;
    for (std::size_t k = 0; k < count; ++k) said.emplace_back(sentences[k].said);
    const auto reference = nimbrel::testing::espeakIpaOfEach(language, said);
    ASSERT_TRUE(reference.has_value());
    std::set<std::string> apart;
    for (std::size_t k = 0; k < count; ++k) {
        const std::string written = sentences[k].written;
        const std::string ours = spanish ? spanishSound(written) : frenchSound(written);
        const std::string theirs = sound(nimbrel::testing::withoutLanguageSwitches((*reference)[k]), spanish);
        if (ours == theirs) continue;
        apart.insert(written);
        if (!known.contains(written)) ADD_FAILURE() << written << ": ours " << ours << ", reference " << theirs;
    }
    for (const auto& [written, reason] : known) {
        EXPECT_TRUE(apart.contains(written)) << written << " was listed (" << reason << ") but agrees now";
    }
    std::printf("%s: %zu everyday sentences, %zu apart from espeak-ng (all listed)\n", language, count, apart.size());
}

TEST(NumbersInSentences, AgreeWithTheReferenceOnEverydaySentences) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    checkAgainstReference("fr", frenchSentences, std::size(frenchSentences), frenchDisagreements());
    checkAgainstReference("es", spanishSentences, std::size(spanishSentences), spanishDisagreements());
}

// More everyday writing (messages, recipes, invoices, sport, weather, school,
// administration) from fixtures: each line the text, the words said for it,
// and where the two part, the reason.
struct Fixture {
    std::vector<Sentence> sentences;
    std::vector<std::string> text;  // owns what the sentences point to
    std::map<std::string, std::string> known;
};

Fixture readFixture(const char* name) {
    Fixture out;
    std::ifstream in(orvanta::testing::sourcePath(std::string("nimbrel/tests/fixtures/") + name));
    std::vector<std::array<std::string, 3>> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.front() == '#') continue;
        std::array<std::string, 3> row;
        std::size_t column = 0;
        for (std::size_t start = 0; column < 3; ++column) {
            const std::size_t tab = line.find('\t', start);
            row[column] = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        rows.push_back(std::move(row));
    }
    out.text.reserve(rows.size() * 2);
    for (const auto& row : rows) {
        out.text.push_back(row[0]);
        out.text.push_back(row[1]);
        if (!row[2].empty()) out.known[row[0]] = row[2];
    }
    for (std::size_t k = 0; k < rows.size(); ++k) out.sentences.push_back({out.text[2 * k].c_str(), out.text[2 * k + 1].c_str()});
    return out;
}

void expectReadWhole(const std::string& language, const Fixture& fixture);

struct Table {
    const char* language;
    const char* name;
    std::size_t least;  // rows the table holds at least, so that a truncated file fails
};

// Each table agrees with the reference but for its lines listed by reason;
// with `readWhole`, nothing in it is reported unread or passed on invalid.
void expectAgreement(std::initializer_list<Table> tables, bool readWhole) {
    for (const Table& table : tables) {
        const Fixture fixture = readFixture(table.name);
        ASSERT_GE(fixture.sentences.size(), table.least) << table.name;
        if (readWhole) expectReadWhole(table.language, fixture);
        checkAgainstReference(table.language, fixture.sentences.data(), fixture.sentences.size(), fixture.known);
    }
}

TEST(NumbersInSentences, AgreeWithTheReferenceOnMoreEverydayWriting) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    expectAgreement({{"fr", "french_everyday_writing.tsv", 90},
                     {"es", "spanish_everyday_writing.tsv", 90}},
                    false);
}

// Sales calls, meetings, interviews and what follows them (advice lines, call
// summaries, mails, notes, invitations), in French from France, Belgium,
// Switzerland and Québec and in Spanish from Spain, Mexico and Argentina.
TEST(NumbersInSentences, AgreeWithTheReferenceOnWorkdayWriting) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    expectAgreement({{"fr", "french_workday_writing.tsv", 50},
                     {"es", "spanish_workday_writing.tsv", 50}},
                    false);
}

// Numbers where French changes their sound (before a vowel, an h, a
// consonant, a pause), agreement and shortening before a noun, marks and
// units after a number, Roman numerals in their uses, and initials; each set
// in two halves, one of which was kept aside while the rules were written.
TEST(NumbersInSentences, AgreeWithTheReferenceOnSpokenNumbersAndMarks) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    expectAgreement({{"fr", "french_spoken_numbers_tune.tsv", 12},
                     {"fr", "french_spoken_numbers_heldout.tsv", 12},
                     {"fr", "french_spoken_numbers_more_tune.tsv", 12},
                     {"fr", "french_spoken_numbers_more_heldout.tsv", 12},
                     {"es", "spanish_spoken_numbers_tune.tsv", 12},
                     {"es", "spanish_spoken_numbers_heldout.tsv", 12},
                     {"es", "spanish_spoken_numbers_more_tune.tsv", 12},
                     {"es", "spanish_spoken_numbers_more_heldout.tsv", 12}},
                    false);
}

// Lines other people wrote: Debian's translations, its Reference and its
// manual pages in French and Spanish, drawn by the kind of number, mark or
// unit they hold, with the blanks (no-break, narrow no-break) their
// translators typed; half kept aside while the rules were written.
TEST(NumbersInSentences, AgreeWithTheReferenceOnDebianText) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    expectAgreement({{"fr", "french_debian_text_tune.tsv", 15},
                     {"fr", "french_debian_text_heldout.tsv", 15},
                     {"es", "spanish_debian_text_tune.tsv", 15},
                     {"es", "spanish_debian_text_heldout.tsv", 15},
                     {"fr", "french_debian_text_more_heldout.tsv", 15},
                     {"es", "spanish_debian_text_more_heldout.tsv", 15}},
                    false);
}

// Every line read whole: nothing reported unread, nothing invalid passed on.
void expectReadWhole(const std::string& language, const Fixture& fixture) {
    for (const Sentence& line : fixture.sentences) {
        std::vector<std::string> unread;
        const std::string written = line.written;
        const std::string phonemes =
            language == "fr" ? french().phonemize(NTN::normalize(FP::forNormalizer(written), NTN::Language::french), &unread)
                             : nimbrel::SpanishG2P::phonemize(
                                   NTN::normalize(nimbrel::SpanishG2P::forNormalizer(written), NTN::Language::spanish),
                                   KokoroAneLexicon::empty, &unread);
        EXPECT_TRUE(orvanta::platform::isValidUtf8(phonemes)) << written;
        EXPECT_TRUE(unread.empty()) << written << ": " << unread.front();
    }
}

// Writers not met before: a book on administering Debian in its French and
// Spanish translations, and Spanish sayings and quotations; half kept aside.
TEST(NumbersInSentences, AgreeWithTheReferenceOnBookAndSayings) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    expectAgreement({{"fr", "french_handbook_text_tune.tsv", 40},
                     {"fr", "french_handbook_text_heldout.tsv", 40},
                     {"es", "spanish_handbook_text_tune.tsv", 40},
                     {"es", "spanish_handbook_text_heldout.tsv", 40}},
                    true);
}

// Writers not met before: Debian's FAQ, its developers' reference and its
// maintainers' guide in French, the maintainers' guide, the Debian Edu manual
// and aptitude's manual in Spanish; and sentences of the kinds calls and their
// notes hold (prices, dates, times, telephone numbers, units, titles). Half of
// each kept aside while the rules were written.
TEST(NumbersInSentences, AgreeWithTheReferenceOnGuidesAndCalls) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    expectAgreement({{"fr", "french_guide_text_tune.tsv", 45},
                     {"fr", "french_guide_text_heldout.tsv", 45},
                     {"es", "spanish_guide_text_tune.tsv", 45},
                     {"es", "spanish_guide_text_heldout.tsv", 45},
                     {"fr", "french_call_text_tune.tsv", 80},
                     {"fr", "french_call_text_heldout.tsv", 79},
                     {"es", "spanish_call_text_tune.tsv", 90},
                     {"es", "spanish_call_text_heldout.tsv", 90}},
                    true);
}

// Writers not met before, full of measures: the French installation guide,
// the live systems manual and the manuals of a circuit design suite, a
// numerical computing environment and a school science kit (volts, hertz,
// ohms written with the ohm sign, headings' numbers, bounds). Half kept aside.
TEST(NumbersInSentences, AgreeWithTheReferenceOnFrenchManuals) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    expectAgreement({{"fr", "french_manual_text_tune.tsv", 50},
                     {"fr", "french_manual_text_heldout.tsv", 50}},
                    true);
}

// Writers not met before: the French help of an office suite and of an
// image editor (page sizes, number formats, angles, percentages, dates and
// money as a spreadsheet writes them). Half kept aside.
TEST(NumbersInSentences, AgreeWithTheReferenceOnFrenchOfficeHelp) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    expectAgreement({{"fr", "french_office_help_text_tune.tsv", 40},
                     {"fr", "french_office_help_text_heldout.tsv", 40}},
                    true);
}

// Writers not met before: the French help of a desktop (screens, sound,
// printing, networks), the manuals of a document processor (lengths in
// points and centimetres, sections) and the manual of a personal finance
// program (money, dates, financial years). Half kept aside.
TEST(NumbersInSentences, AgreeWithTheReferenceOnFrenchDesktopAndFinanceHelp) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    expectAgreement({{"fr", "french_desktop_help_text_tune.tsv", 35},
                     {"fr", "french_desktop_help_text_heldout.tsv", 35}},
                    true);
}

// Writers not met before: the French tutorials of a vector drawing program,
// the handbook and catalogue of a desktop planetarium, a strategy game's
// help and nations' histories, a genealogy program, manual pages of
// sections 5 and 7 and the calendar's sayings and saints' days (centuries,
// regnal numbers, eras, keys, bounds, codes of standards); and calls whose
// numbers change their sound or agree with a noun. Half of each kept aside.
TEST(NumbersInSentences, AgreeWithTheReferenceOnFrenchWritersAndCallNumbers) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    expectAgreement({{"fr", "french_writers_text_tune.tsv", 80},
                     {"fr", "french_writers_text_heldout.tsv", 80},
                     {"fr", "french_call_numbers_text_tune.tsv", 14},
                     {"fr", "french_call_numbers_text_heldout.tsv", 14}},
                    true);
}

// Writers not met before: the Spanish installation guide, the live systems
// manual and technical manuals full of numbers and units (a home server, a
// circuit designer, an image editor, a school physics kit). Half kept aside,
// and more drawn afterwards, all kept aside.
TEST(NumbersInSentences, AgreeWithTheReferenceOnSpanishManuals) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    expectAgreement({{"es", "spanish_manuals_text_tune.tsv", 60},
                     {"es", "spanish_manuals_text_heldout.tsv", 60},
                     {"es", "spanish_manuals_text_more_heldout.tsv", 40}},
                    true);
}

// Writers not met before: the Spanish help of an office suite, on dates,
// money, percentages, number formats, measures, versions and keys (running
// text only). Half kept aside while the rules were written.
TEST(NumbersInSentences, AgreeWithTheReferenceOnSpanishOfficeHelp) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    expectAgreement({{"es", "spanish_office_help_text_tune.tsv", 40},
                     {"es", "spanish_office_help_text_heldout.tsv", 40}},
                    true);
}

// Writers not met before: the Spanish help of a desktop (battery, sound,
// networks, printing, colour) and the Spanish manuals of a document processor
// (type sizes, lengths, percentages, section numbers, versions, initials).
// Half kept aside while the rules were written, and more drawn afterwards,
// all kept aside.
TEST(NumbersInSentences, AgreeWithTheReferenceOnSpanishDesktopHelp) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    expectAgreement({{"es", "spanish_desktop_text_tune.tsv", 40},
                     {"es", "spanish_desktop_text_heldout.tsv", 40},
                     {"es", "spanish_desktop_text_more_heldout.tsv", 35}},
                    true);
}

// Writers not met before: the Spanish help of GNOME applications (a mail and
// calendar client, a terminal, an image viewer, a text editor, a key manager,
// a chat client, virtual machines, a scanner). Half kept aside.
TEST(NumbersInSentences, AgreeWithTheReferenceOnSpanishApplicationsHelp) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    expectAgreement({{"es", "spanish_apps_help_text_tune.tsv", 18},
                     {"es", "spanish_apps_help_text_heldout.tsv", 18}},
                    false);
}

// Writers not met before: the Spanish catalogues of two strategy games and a
// genealogy program, a planetarium's handbook, a drawing program's tutorials
// and manual pages (centuries and eras, percentages, degrees and kelvin,
// coordinates, keys pressed together, short forms). Half kept aside.
TEST(NumbersInSentences, AgreeWithTheReferenceOnSpanishGamesAndAstronomy) {
    if (!nimbrel::testing::espeakAvailable()) GTEST_SKIP() << "espeak-ng is not installed";
    expectAgreement({{"es", "spanish_games_astronomy_text_tune.tsv", 40},
                     {"es", "spanish_games_astronomy_text_heldout.tsv", 40}},
                    true);
}

}  // namespace NumbersInSentencesTests
