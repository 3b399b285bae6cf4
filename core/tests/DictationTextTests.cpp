#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Dictation/DictationText.hpp"

namespace dictationTextTests {

using orvanta::DictationText::separatorBetween;

TEST(DictationText, WhatGoesBetweenTwoDictationsPutOneAfterTheOther) {
    struct Case {
        std::string before;
        std::string text;
        std::string separator;
    };
    const std::vector<Case> cases{
        // Words and sentences take one space.
        {"in the young man.", "He might", " "},
        {"Merci pour votre appel", "je vous rappelle", " "},
        {"Le devis est prêt !", "Êtes-vous disponible ?", " "},
        {"« Oui », dit-il.", "« Non »", " "},
        {"Il a dit \"oui\"", "puis il est parti", " "},
        {"prix : 40 €", "HT", " "},
        {"Versión 2", "ñandú", " "},
        {"après l’été", "(voir plus bas)", " "},
        // Nothing after white space or a line break already there.
        {"Bonjour ", "Madame", ""},
        {"Bonjour\u00a0", "Madame", ""},
        {"Bonjour,\n", "Je vous écris", ""},
        {"Objet :\t", "devis", ""},
        // Nothing after an opening bracket or quote.
        {"Voir (", "annexe 2", ""},
        {"Il a dit «", "merci", ""},
        {"He said “", "thanks", ""},
        {"tableau [", "ligne 3", ""},
        // Nothing before text that starts with its own space or break.
        {"Bonjour.", " Madame", ""},
        {"Bonjour.", "\nMadame", ""},
        // Nothing before what closes or follows a word.
        {"le devis", ", envoyé hier", ""},
        {"le devis", ".", ""},
        {"le devis", "…", ""},
        {"voir annexe", ")", ""},
        {"il a dit oui", "»", ""},
        {"Vraiment", "?", ""},
        // Nothing when either side is empty.
        {"", "Bonjour", ""},
        {"Bonjour", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(separatorBetween(c.before, c.text), c.separator) << "« " << c.before << " » + « " << c.text << " »";
}

}  // namespace dictationTextTests
