/*
 * Holds core's texts to the vocabulary of the desktop they are shown on. Key names are joined into
 * chords by PlatformWords, and texts gathered from several core types go through
 * otherDesktopWords, which returns the foreign words it finds. That helper is also tried on known
 * sentences, because an empty answer proves nothing if it cannot find such words.
 */
#include "core/PlatformWords.hpp"

#include <gtest/gtest.h>

#include "core/GettingStarted.hpp"
#include "core/PostCall/ICSCalendar.hpp"
#include "core/PostCall/SampleCall.hpp"
#include "core/Settings/ModeEnums.hpp"
#include "core/tests/OtherDesktopWords.hpp"

namespace platformWordsTests {

using orvanta::PlatformWords;
using orvanta::testing::otherDesktopWords;

TEST(PlatformWords, ChordsJoinTheKeysAsTheKeyboardNamesThem) {
    EXPECT_EQ(PlatformWords::chord({PlatformWords::controlKey, PlatformWords::altKey, "S"}), "Ctrl+Alt+S");
    EXPECT_EQ(PlatformWords::chord({"", PlatformWords::shiftKey, "", "F5"}), "Maj+F5") << "absent keys leave no '+'";
    EXPECT_EQ(PlatformWords::chord({"Échap"}), "Échap");
    EXPECT_EQ(PlatformWords::pasteKeys(), "Ctrl+V");
}

TEST(PlatformWords, TheCheckFindsAnotherDesktopsWords) {
    // The check the texts are held to catches what it is meant to, and no more.
    EXPECT_EQ(otherDesktopWords("collez avec ⌘V sur ce Mac"), (std::vector<std::string>{"⌘", "Mac"}));
    EXPECT_EQ(otherDesktopWords("Afficher dans le Finder"), (std::vector<std::string>{"Finder"}));
    // "Machine" and "Macron" begin with "Mac" yet are not reported: the word has to stand alone.
    EXPECT_TRUE(otherDesktopWords("Machine, Macron, Ctrl+Alt+S, sur cet ordinateur").empty());
}

TEST(PlatformWords, CoreTextsNameThisDesktop) {
    std::vector<std::string> texts;
    for (const auto& step : orvanta::GettingStarted::steps(false, false, false, false)) {
        texts.push_back(step.title);
        texts.push_back(step.detail);
    }
    for (const auto& line : orvanta::SampleCall::lines()) texts.push_back(line.text);
    // The vector builds its own string from what() before the temporary error is destroyed.
    texts.emplace_back(orvanta::ICSCalendar::FeedError(orvanta::ICSCalendar::FeedError::LocalNetwork{}).what());
    for (auto trigger : orvanta::allCases<orvanta::DictationTrigger>()) texts.push_back(orvanta::label(trigger));
    for (auto client : orvanta::allCases<orvanta::MailClient>()) texts.push_back(orvanta::label(client));
    for (const auto& text : texts) EXPECT_TRUE(otherDesktopWords(text).empty()) << text;
}

}  // namespace platformWordsTests
