#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "nimbrel/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "nimbrel/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "nimbrel/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "nimbrel/tests/support/CapturedLog.hpp"

namespace StyleTTS2PhonemizerTests {

using namespace nimbrel;
using Lexicon = StyleTTS2Phonemizer::Lexicon;
using Phonemes = std::optional<std::vector<std::string>>;

// Lexicons in the shape the lexicon cache gives: one symbol per element,
// diphthongs in shorthand, letter names in the case-sensitive map.
Lexicon lowerLexicon() {
    return {
        {"hello", {"h", "ə", "l", "O"}},
        {"world", {"w", "ɜ", "ː", "l", "d"}},
        {"us", {"ʌ", "s"}},
        {"don't", {"d", "O", "n", "t"}},
        {"wellknown", {"w", "ɛ", "l", "n", "O", "n"}},
        {"polish", {"p", "ɑ", "l", "ɪ", "ʃ"}},
        {"hay", {"h", "A"}},
        {"void", {}},
    };
}
Lexicon caseSensitiveLexicon() {
    return {
        {"A", {"A"}},   {"I", {"I"}},   {"U", {"j", "u"}}, {"S", {"ɛ", "s"}}, {"N", {"ɛ", "n"}},
        {"X", {"ɛ", "k", "s"}}, {"Y", {"w", "I"}},
        {"Polish", {}}, {"Nice", {"n", "i", "s"}},
    };
}

// A neural model that answers from a table and records what it was asked.
struct Neural {
    std::map<std::string, Phonemes> answers;
    std::vector<std::string> asked;
    StyleTTS2Phonemizer::NeuralG2P function() {
        return [this](const std::string& word) -> Phonemes {
            asked.push_back(word);
            if (word == "boom") throw std::runtime_error("decoder exploded");
            const auto it = answers.find(word);
            return it == answers.end() ? std::nullopt : it->second;
        };
    }
};

class StyleTTS2PhonemizerTest : public ::testing::Test {
protected:
    StyleTTS2Phonemizer phonemizer() { return StyleTTS2Phonemizer(lowerLexicon(), caseSensitiveLexicon(), neural.function()); }
    Neural neural;
    testsupport::LogCapture capture;
};

TEST_F(StyleTTS2PhonemizerTest, WordsAndPunctuationJoinedBySpaces) {
    EXPECT_EQ(phonemizer().phonemize("Hello, world!"), "həloʊ , wɜːld !");
    EXPECT_TRUE(neural.asked.empty());
    EXPECT_TRUE(capture.log->has("Phonemized 4 tokens \u2014 lexicon hits: 2, G2P fallback: 0"));
    // Apostrophes and hyphens stay inside words; the key drops the hyphen.
    EXPECT_EQ(phonemizer().phonemize("Don't well-known"), "doʊnt wɛlnoʊn");
    // Elements of an entry are joined before the shorthand expands.
    EXPECT_EQ(phonemizer().phonemize("hay"), "heɪ");
}

TEST_F(StyleTTS2PhonemizerTest, BlankTextIsEmptyWithoutAsking) {
    for (const char* blank : {"", "   ", " \n\t "}) EXPECT_EQ(phonemizer().phonemize(blank), "") << '"' << blank << '"';
    EXPECT_TRUE(neural.asked.empty());
}

TEST_F(StyleTTS2PhonemizerTest, ResolutionOrder) {
    neural.answers = {{"NASAXY", std::vector<std::string>{"n", "A", "s", "A"}}, {"Nasa", std::vector<std::string>{"n", "æ"}},
                      {"Polish", std::vector<std::string>{"p", "O"}}};
    const struct {
        const char* text;
        const char* phonemes;
        std::vector<std::string> asked;
    } cases[] = {
        // Overrides spell letters even though the lexicon knows "us".
        {"US", "ju ɛs", {}},
        {"AI", "eɪ aɪ", {}},
        // Not overrides: through the lexicon.
        {"us", "ʌs", {}},
        {"Us", "ʌs", {}},
        // Short all-capital words without an entry are spelled; longer or mixed ones are not.
        {"NASA", "ɛn eɪ ɛs eɪ", {}},
        {"NASAXY", "neɪseɪ", {"NASAXY"}},
        {"Nasa", "næ", {"Nasa"}},
        // An exact case-sensitive entry wins, even an empty one (then a miss).
        {"Nice", "nis", {}},
        {"Polish", "poʊ", {"Polish"}},
        // An empty lower-case entry is a miss too.
        {"void", "void", {"void"}},
    };
    for (const auto& c : cases) {
        neural.asked.clear();
        EXPECT_EQ(phonemizer().phonemize(c.text), c.phonemes) << c.text;
        EXPECT_EQ(neural.asked, c.asked) << c.text;
    }
}

TEST_F(StyleTTS2PhonemizerTest, AnOverrideWithoutLetterEntriesFallsThrough) {
    Lexicon letters = caseSensitiveLexicon();
    letters.erase("I");
    neural.answers = {{"AI", std::vector<std::string>{"A", "I"}}};
    StyleTTS2Phonemizer partial(lowerLexicon(), letters, neural.function());
    EXPECT_EQ(partial.phonemize("AI"), "eɪaɪ");
    EXPECT_EQ(neural.asked, std::vector<std::string>{"AI"});
    EXPECT_TRUE(capture.log->has("Letter-name override 'AI' unspellable (missing per-letter lexicon entries); "
                                 "falling back to the bundled pronunciation"));
}

TEST_F(StyleTTS2PhonemizerTest, NeuralMissesAndFailuresKeepTheWordsLetters) {
    neural.answers = {{"zork", std::vector<std::string>{}}};
    // The normaliser reads "&" between words as "and", which this lexicon lacks.
    EXPECT_EQ(phonemizer().phonemize("zork & boom - hello"), "zork and boom - həloʊ");
    EXPECT_EQ(neural.asked, (std::vector<std::string>{"zork", "and", "boom", "-"}));
    EXPECT_TRUE(capture.log->has("G2P returned nil for 'zork'; passing graphemes"));
    EXPECT_TRUE(capture.log->has("G2P returned nil for 'and'; passing graphemes"));
    EXPECT_TRUE(capture.log->has("G2P failed for 'boom': decoder exploded; passing graphemes"));
}

// Words the model cannot convert still reach the output as letters (and the
// logs), but callers also get them back, so they need not vanish unnoticed.
TEST_F(StyleTTS2PhonemizerTest, UnconvertedWordsAreReported) {
    neural.answers = {{"zork", std::vector<std::string>{}}, {"blick", std::vector<std::string>{"b", "l", "ɪ", "k"}}};
    const auto report = phonemizer().phonemizeWithReport("zork hello boom blick");
    EXPECT_EQ(report.phonemes, "zork həloʊ boom blɪk");
    using Unresolved = StyleTTS2Phonemizer::UnresolvedWord;
    EXPECT_EQ(report.unresolvedWords, (std::vector<Unresolved>{{"zork", "no result", false}, {"boom", "decoder exploded", true}}));
    EXPECT_TRUE(phonemizer().phonemizeWithReport("Hello, world!").unresolvedWords.empty());
}

// An aside in brackets is a pause, not a word: nothing for the G2P to read
// and nothing unread that would make a manager refuse the sentence.
TEST_F(StyleTTS2PhonemizerTest, BracketsArePausesNotWords) {
    for (const char* text : {"hello (world) hello", "hello [world] hello", "hello {world} hello"}) {
        const auto report = phonemizer().phonemizeWithReport(text);
        EXPECT_EQ(report.phonemes, "həloʊ , wɜːld , həloʊ") << text;
        EXPECT_TRUE(report.unresolvedWords.empty()) << text;
    }
    EXPECT_TRUE(neural.asked.empty());
}

TEST_F(StyleTTS2PhonemizerTest, EncodeGivesThePaddedIdsOfThePhonemes) {
    EXPECT_EQ(phonemizer().encode("hay"), (std::vector<std::int32_t>{0, 50, 47, 102}));
    EXPECT_EQ(phonemizer().encode("Hello, world!"), StyleTTS2TextCleaner::encode("həloʊ , wɜːld !", true));
    EXPECT_EQ(phonemizer().encode(" \n "), std::vector<std::int32_t>{0});
}

TEST_F(StyleTTS2PhonemizerTest, EmptyMapsSendEveryWordToTheModelWithoutASummary) {
    neural.answers = {{"Hello", std::vector<std::string>{"h", "I"}}};
    StyleTTS2Phonemizer bare({}, {}, neural.function());
    EXPECT_EQ(bare.phonemize("Hello world."), "haɪ world .");
    EXPECT_EQ(neural.asked, (std::vector<std::string>{"Hello", "world"}));
    EXPECT_EQ(capture.log->count("Phonemized "), 0u);
}

TEST_F(StyleTTS2PhonemizerTest, ShorthandAndPunctuationTable) {
    EXPECT_EQ(StyleTTS2Phonemizer::expandPhonemeShorthand("AOIYWx"), "eɪoʊaɪɔɪaʊx");
    EXPECT_EQ(StyleTTS2Phonemizer::expandPhonemeShorthand("bAt"), "beɪt");
    EXPECT_EQ(StyleTTS2TextCleaner::punctuation(), ";:,.!?¡¿—…\"«»“” ");
}

}  // namespace StyleTTS2PhonemizerTests
