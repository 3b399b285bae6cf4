/*
 * Checks the guesses of the CLD2-based recognizer and the scripted answers of the fake one.
 * hypotheses() returns up to the requested number of languages with their probabilities, likeliest
 * first, and an empty list when it finds none; dominantLanguage() returns one code or nothing. The
 * CLD2 tests assert bounds and order instead of exact probabilities, since those depend on the
 * library's scoring.
 */
#include <gtest/gtest.h>

#include "platform/NaturalLanguage/LanguageRecognizer.hpp"

namespace languageRecognizerTests {

using orvanta::platform::Cld2LanguageRecognizer;
using orvanta::platform::FakeLanguageRecognizer;
using orvanta::platform::LanguageHypothesis;
using orvanta::platform::LanguageRecognizer;

TEST(Cld2LanguageRecognizer, RecognisesClearSentencesWithHighProbability) {
    struct Case {
        const char* text;
        const char* language;
    };
    const Case cases[] = {
        {"Bonjour, je voudrais parler du contrat que nous avons signé hier.", "fr"},
        {"I think we should schedule the meeting for next week.", "en"},
        {"Hola, me gustaría hablar del contrato que firmamos ayer.", "es"},
        {"Wir sollten das Angebot noch einmal gemeinsam prüfen.", "de"},
    };
    const Cld2LanguageRecognizer recognizer;
    for (const auto& c : cases) {
        auto guesses = recognizer.hypotheses(c.text, 3);
        ASSERT_FALSE(guesses.empty()) << c.text;
        EXPECT_EQ(guesses.front().language, c.language) << c.text;
        EXPECT_GE(guesses.front().probability, 0.9) << c.text;
        EXPECT_LE(guesses.front().probability, 1.0) << c.text;
        EXPECT_EQ(recognizer.dominantLanguage(c.text), c.language);
    }
}

TEST(Cld2LanguageRecognizer, HypothesesAreOrderedAndBounded) {
    const Cld2LanguageRecognizer recognizer;
    // A French and an English sentence in one text give the recognizer reason to return more than
    // one guess.
    const char* mixed =
        "Nous avons discuté du budget pendant la réunion de ce matin avec toute l'équipe. "
        "The client then asked whether the delivery could be moved to the end of next month.";
    auto guesses = recognizer.hypotheses(mixed, 3);
    ASSERT_FALSE(guesses.empty());
    double total = 0;
    for (std::size_t i = 0; i < guesses.size(); ++i) {
        total += guesses[i].probability;
        if (i > 0) {
            EXPECT_GE(guesses[i - 1].probability, guesses[i].probability);
        }
    }
    // The small margin absorbs rounding when the probabilities are added up.
    EXPECT_LE(total, 1.0 + 1e-9);
    EXPECT_LE(recognizer.hypotheses(mixed, 1).size(), 1u);
    EXPECT_TRUE(recognizer.hypotheses(mixed, 0).empty());
}

// Empty, symbol-only and blank texts give no guess. In the last text C3 opens a two-byte UTF-8
// sequence, but 28 is no continuation byte, so the whole text is refused although the rest is
// plainly French.
TEST(Cld2LanguageRecognizer, NoGuessWithoutLanguage) {
    const Cld2LanguageRecognizer recognizer;
    EXPECT_TRUE(recognizer.hypotheses("", 3).empty());
    EXPECT_TRUE(recognizer.hypotheses("1234567890 !!! ???", 3).empty());
    EXPECT_EQ(recognizer.dominantLanguage("   "), std::nullopt);
    // Invalid UTF-8 is refused rather than guessed at.
    EXPECT_TRUE(recognizer.hypotheses("Bonjour \xC3\x28 tout le monde, comment allez-vous ?", 3).empty());
}

TEST(Cld2LanguageRecognizer, DoubtfulShortTextStaysBelowUsualThresholds) {
    const Cld2LanguageRecognizer recognizer;
    // An empty list passes too: the rule is only that a guess for so short a text stays below 0.6.
    for (auto guess : recognizer.hypotheses("Ok", 3)) EXPECT_LT(guess.probability, 0.6) << guess.language;
}

TEST(Cld2LanguageRecognizer, SharedRecognizerWorks) {
    EXPECT_EQ(LanguageRecognizer::shared().dominantLanguage("Merci beaucoup pour votre réponse rapide et détaillée."),
              "fr");
}

TEST(FakeLanguageRecognizer, AnswersPerTextAndRecordsQuestions) {
    FakeLanguageRecognizer fake;
    // set() ties an answer to one text; setDefault() covers texts without an answer of their own,
    // such as the last one asked below.
    fake.set("hello there", {{"en", 0.9}, {"fr", 0.1}});
    fake.setDefault({{"de", 0.4}});
    EXPECT_EQ(fake.hypotheses("hello there", 5), (std::vector<LanguageHypothesis>{{"en", 0.9}, {"fr", 0.1}}));
    // The limit cuts the stored list from the end, so the likeliest entry remains.
    EXPECT_EQ(fake.hypotheses("hello there", 1), (std::vector<LanguageHypothesis>{{"en", 0.9}}));
    EXPECT_EQ(fake.dominantLanguage("anything"), "de");
    // Questions are recorded in order, repeats included, whether they came through hypotheses() or
    // dominantLanguage().
    EXPECT_EQ(fake.askedTexts(), (std::vector<std::string>{"hello there", "hello there", "anything"}));
}

}  // namespace languageRecognizerTests
