/*
 * Pins the consent wording in both languages, the rule that picks one from the language list, and
 * the reminder the banner puts before it. The expected texts are written out here in full, so a
 * change of wording fails until these constants follow.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ConsentNotice.hpp"

namespace consentNoticeTests {

namespace ConsentNotice = orvanta::ConsentNotice;

namespace {
const std::string kFrench =
    "« Pour prendre de bonnes notes, j'utilise un assistant qui transcrit notre échange sur mon ordinateur. "
    "Aucun enregistrement audio n'est conservé. Êtes-vous d'accord ? »";
const std::string kEnglish =
    "“To take good notes, I use an assistant that transcribes our call on my computer. No audio is recorded. "
    "Is that OK with you?”";
}  // namespace

TEST(ConsentNotice, SentencesAreExact) {
    // Sizes are in bytes: é counts two, a curly quote three. They catch an accidental edit of the
    // expected texts themselves.
    EXPECT_EQ(kFrench.size(), 173u);
    EXPECT_EQ(kEnglish.size(), 129u);
    EXPECT_EQ(ConsentNotice::phrase(std::vector<std::string>{}), kFrench);
    EXPECT_EQ(ConsentNotice::phrase(std::vector<std::string>{"en"}), kEnglish);
}

TEST(ConsentNotice, OnlyAnExactFirstEnglishCodeSwitchesToEnglish) {
    struct Case {
        std::vector<std::string> languages;
        bool english;
    };
    // Only the first entry counts: {"fr", "en"} stays French. French is also the fallback for an
    // empty list.
    const Case cases[] = {
        {{}, false},
        {{"fr"}, false},
        {{"fr", "en"}, false},
        {{"en", "fr"}, true},
        {{"EN"}, false},
        {{"en-US"}, false},
        {{""}, false},
    };
    for (const auto& c : cases) {
        // front() on an empty vector is undefined, hence the test for it in the message.
        EXPECT_EQ(ConsentNotice::phrase(c.languages), c.english ? kEnglish : kFrench)
            << (c.languages.empty() ? "(none)" : c.languages.front());
    }
}

TEST(ConsentNotice, BannerPrefixesThePhrase) {
    EXPECT_EQ(ConsentNotice::banner(std::vector<std::string>{"fr"}), "Pense à prévenir : " + kFrench);
    EXPECT_EQ(ConsentNotice::banner(std::vector<std::string>{"en"}), "Pense à prévenir : " + kEnglish);
}

}  // namespace consentNoticeTests
