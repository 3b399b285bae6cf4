#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Dictation/DictationCleaner.hpp"

namespace dictationCleanerTests {

using orvanta::GlossaryPair;
namespace DictationCleaner = orvanta::DictationCleaner;
namespace Glossary = orvanta::Glossary;

struct CleanCase {
    std::string text;
    std::string expected;
};

TEST(DictationCleaner, CleansTranscriptsWithTheBuiltInGlossary) {
    const CleanCase cases[] = {
        {"", ""},
        {" \t\n\u00A0", ""},
        {"euh", ""},
        {"euh bonjour je je voudrais voudrais un devis", "Bonjour je voudrais voudrais un devis."},
        {"ok merci", "Ok merci"},
        {"bonjour virgule nouveau paragraphe merci point d'exclamation", "Bonjour,\n\nMerci!"},
        {"on se voit à 14 h 30 point d'interrogation", "On se voit à 14 h 30?"},
        {"nous nous sommes vus", "Nous nous sommes vus."},
        {"le total est de 3.5 millions merci", "Le total est de 3.5 millions merci."},
        {"2 réunions demain matin", "2 réunions demain matin."},
        // Stutters compare lower-cased words; a word with punctuation is another word.
        {"Le le client a a dit le, le prix", "Le client a dit le, le prix."},
        {"très très bien", "Très très bien"},
        // A command word inside a longer word is no command.
        {"deux virgules et une virgule ici", "Deux virgules et une, ici."},
        // Lengthened fillers; a filler before a spoken line break takes the line break too.
        {"euhhh alors hmmm on y va", "Alors on y va."},
        {"ligne un euh à la ligne ligne deux", "Ligne un ligne deux."},
        {"première À LA LIGNE, deuxième nouvelle ligne. troisième", "Première\nDeuxième\nTroisième"},
        // Spacing repairs, then sentence starts: an opening mark keeps the start pending,
        // a closing one or a digit ends it.
        {"bonjour ,  ça va ;; oui", "Bonjour, ça va; oui."},
        {"« oui » dit-il. et alors", "« Oui » dit-il. Et alors."},
        {"fin... et puis e.g la suite", "Fin... Et puis e.g la suite."},
        {"c'est fini : oui vraiment fini", "C'est fini : oui vraiment fini."},
        // The glossary runs after the stutter pass and before capitalisation.
        {"crm crm hub spot et rgpd", "CRM CRM HubSpot et RGPD."},
        // An emoji at the end is no closing punctuation.
        {"on se voit demain 🎉", "On se voit demain 🎉."},
    };
    const auto glossary = Glossary::builtIn();
    for (const auto& c : cases) EXPECT_EQ(DictationCleaner::clean(c.text, glossary), c.expected) << c.text;
}

TEST(DictationCleaner, AppliesTheUsersGlossaryAndTheStutterList) {
    const auto glossary = Glossary::merged("acme logistique = Acme Logistique\nHubSpot");
    EXPECT_EQ(DictationCleaner::clean("appelle acme logistique sur hubspot", glossary),
              "Appelle Acme Logistique sur HubSpot.");
    // An empty glossary leaves spellings alone.
    EXPECT_EQ(DictationCleaner::clean("le crm", {}), "Le crm");

    for (const char* word : {"je", "à", "a", "the", "is", "une"}) EXPECT_TRUE(DictationCleaner::isRepeatable(word)) << word;
    for (const char* word : {"nous", "vous", "très", "Je", ""}) EXPECT_FALSE(DictationCleaner::isRepeatable(word)) << word;
}

}  // namespace dictationCleanerTests
