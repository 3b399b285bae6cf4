// Orbenne G2P pronunciation choice: the clause walked backwards, each word
// taking the lexicon variant its right neighbour, the clause edges and the
// stress after it call for; phrases, compounds, capitals and homographs.

#include "nimbrel/TTS/Orbenne/G2p/OrbenneG2p.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace OrbenneG2pChoiceTests {

using namespace nimbrel;
using Item = OrbenneG2p::Item;
using Results = std::vector<std::string>;

// Columns: headword, mid, final, unstr, vowel, pause, start, rvar. The
// reduced words: "thar" links an r before a vowel, "at" flaps its t, "fore"
// and "it" have such vowel forms but reduced forms that do not end like
// `mid`, "an" has a vowel form of neither shape.
const OrbenneG2p& g2p() {
    static const OrbenneG2p value = OrbenneG2p::fromText(
        "the\tðə\t\t\tði\t\tðˌə\tðɪ\n"
        "at\tæt\t\tət\tæɾ\tæʔ\tˌæt\n"
        "it\tɪt\t\tɪd\tɪɾ\n"
        "thar\tðɚ\tðˈɛɹ\tðɚ\tðɚɹ\n"
        "fore\tfɔː\t\tfə\tfɔːɹ\n"
        "an\tæn\t\tən\tən\n"
        "um\təm\n"
        "mm\tmm\n"
        "and\tænd\n"
        "to\ttuː\n"
        "apple\tˈæpəl\n"
        "bat\tbˈæt\n"
        "red\tɹˈɛd\n"
        "ox\tˈɑks\n"
        "a\tə\tˈeɪ\n"
        "of\tʌv\n"
        "course\tkɔɹs\tkˈɔːɹs\n"
        "thank\tθˈæŋk\n"
        "you\tjuː\tjˈuː\n"
        "yes\tjˈɛs\n"
        "well\twˈɛl\n"
        "known\tnoʊn\tnˈoʊn\n"
        "x-ray\tˈɛksɹeɪ\n"
        "record\tɹˈɛkɚd\n",
        R"({
            "phrases": {
                "of course": {"mid": "əv kˈɔːɹs", "midcap": "ˈʌv kˈɔːɹs"},
                "thank you": {"mid": "θˈæŋk juː", "start": "θˈæŋkjuː", "startcap": "θˈæŋkju",
                              "final": "θˈæŋk jˈuː", "vowel": "θˈæŋk juːw", "r": "θˈæŋk jʊɹ"}
            },
            "homographs": {"record": {"verb": "ɹɪkˈɔːɹd", "noun": "ɹˈɛkəɹd"}},
            "flag_sets": {"verbf": ["to"], "nounf": ["the"], "pause": ["and"], "allcaps": ["ox"]},
            "letters": {"a": "ˈeɪ", "b": "bˈiː", "t": "tˈiː", "n": "ˈɛn", "s": "ˈɛs"}
        })");
    return value;
}

std::vector<Item> words(std::initializer_list<const char*> texts) {
    std::vector<Item> items;
    for (const char* text : texts) items.push_back(OrbenneG2p::Word{text});
    return items;
}

Results clause(const std::vector<Item>& items, bool clauseInitial = false, std::vector<bool> breakBefore = {}) {
    if (breakBefore.empty()) breakBefore.assign(items.size(), false);
    return g2p().phonemizeClause(items, clauseInitial, breakBefore);
}

TEST(OrbenneG2pChoice, PlainVariantsFollowTheClauseEdgesAndTheNextPhone) {
    struct Case {
        std::vector<Item> items;
        bool clauseInitial;
        std::vector<bool> breakBefore;
        Results expected;
    };
    const Case cases[] = {
        // the last unit takes its final form, else mid, and no other variant
        {words({"bat", "thar"}), false, {}, {"bˈæt", "ðˈɛɹ"}},
        {words({"thar", "bat"}), false, {}, {"ðɚ", "bˈæt"}},
        {words({"at"}), true, {}, {"æt"}},
        // before a stressed word: r form, vowel form, start form, mid, in that order
        {words({"the", "red"}), true, {}, {"ðɪ", "ɹˈɛd"}},
        {words({"the", "apple"}), true, {}, {"ði", "ˈæpəl"}},
        {words({"the", "bat"}), true, {}, {"ðˌə", "bˈæt"}},
        {words({"the", "bat"}), false, {}, {"ðə", "bˈæt"}},
        {words({"at", "apple"}), true, {}, {"æɾ", "ˈæpəl"}},
        {words({"at", "bat"}), true, {}, {"ˌæt", "bˈæt"}},
        {words({"at", "bat"}), false, {}, {"æt", "bˈæt"}},
        // a quote or bracket before the next word: pause form, else mid
        {words({"at", "apple"}), false, {false, true}, {"æʔ", "ˈæpəl"}},
        {words({"the", "red"}), false, {false, true}, {"ðə", "ɹˈɛd"}},
        {words({"thar", "um"}), false, {false, true}, {"ðɚ", "əm"}},
        // a marked pause word counts as a break for the word before it
        {words({"bat", "bat", "at", "and", "bat"}), false, {}, {"bˈæt", "bˈæt", "æʔ", "ænd", "bˈæt"}},
        // an empty result gives the word before it no next phone
        {words({"at", "123"}), false, {}, {"ət", ""}},
        {words({"at", "um"}), false, {}, {"əɾ", "əm"}},
    };
    for (const auto& c : cases) {
        const auto& first = std::get<OrbenneG2p::Word>(c.items.front()).text;
        EXPECT_EQ(clause(c.items, c.clauseInitial, c.breakBefore), c.expected) << first;
    }
}

TEST(OrbenneG2pChoice, ReducedFormsWhileNoPrimaryStressFollows) {
    struct Case {
        const char* word;
        const char* beforeVowel;
        const char* beforeConsonant;
    };
    const Case cases[] = {
        {"thar", "ðɚɹ", "ðɚ"},  // vowel form is mid + r, reduced form ends like mid: linking r added
        {"fore", "fə", "fə"},   // vowel form is mid + r, but the reduced form ends otherwise
        {"at", "əɾ", "ət"},     // vowel form flaps mid's last phone, and so does the reduced one
        {"it", "ɪd", "ɪd"},     // the flap shape, but the reduced form ends otherwise
        {"an", "ən", "ən"},     // a vowel form of neither shape
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clause(words({c.word, "um"})).front(), c.beforeVowel) << c.word;
        EXPECT_EQ(clause(words({c.word, "mm"})).front(), c.beforeConsonant) << c.word;
        // a stressed word after it gives the plain choice again
        EXPECT_EQ(clause(words({c.word, "bat"})).front(), g2p().lookup(c.word)->mid) << c.word;
    }

    // Every reduced word left of the last stress stays reduced; the first
    // stressed unit to the right ends that.
    EXPECT_EQ(clause(words({"thar", "at", "um"})), (Results{"ðɚɹ", "əɾ", "əm"}));
    EXPECT_EQ(clause(words({"at", "thar", "mm"})), (Results{"ət", "ðɚ", "mm"}));
    EXPECT_EQ(clause(words({"at", "bat", "thar", "um"})), (Results{"æt", "bˈæt", "ðɚɹ", "əm"}));
    EXPECT_EQ(clause(words({"at", "thar", "bat", "um"})), (Results{"æt", "ðɚ", "bˈæt", "əm"}));
}

TEST(OrbenneG2pChoice, CapitalsHomographsAndLiterals) {
    // Two or more capitals are spelled even when the lexicon has the word,
    // unless the word is read as a word in capitals; one letter is looked up.
    EXPECT_EQ(clause(words({"BAT", "bat"})), (Results{g2p().spellLetters("BAT"), "bˈæt"}));
    EXPECT_EQ(clause(words({"OX", "bat"})), (Results{"ˈɑks", "bˈæt"}));
    EXPECT_EQ(clause(words({"A", "bat"})), (Results{"ə", "bˈæt"}));
    EXPECT_EQ(clause(words({"Bat", "bat"})), (Results{"bˈæt", "bˈæt"}));
    EXPECT_EQ(clause(words({"bat", "NASA"})), (Results{"bˈæt", g2p().spellLetters("NASA")}));

    // Homograph readings by the context key; none without a key.
    EXPECT_EQ(clause(words({"to", "Record", "it"})), (Results{"tuː", "ɹɪkˈɔːɹd", "ɪt"}));
    EXPECT_EQ(clause(words({"the", "record"})), (Results{"ðɪ", "ɹˈɛkəɹd"}));
    EXPECT_EQ(clause(words({"record", "it"})), (Results{"ɹˈɛkɚd", "ɪt"}));

    // A literal is its own pronunciation, and its stress counts.
    const std::vector<Item> literal{OrbenneG2p::Word{"at"}, OrbenneG2p::Literal{"dˈɑːt"}, OrbenneG2p::Word{"um"}};
    EXPECT_EQ(clause(literal), (Results{"æt", "dˈɑːt", "əm"}));
    EXPECT_TRUE(clause({}).empty());
}

TEST(OrbenneG2pChoice, PhrasesTakeTheirFormByPositionCaseAndNextPhone) {
    struct Case {
        std::vector<Item> items;
        bool clauseInitial;
        std::vector<bool> breakBefore;
        Results expected;
    };
    const Case cases[] = {
        {words({"Thank", "you", "bat"}), true, {}, {"θˈæŋkju", "bˈæt"}},
        {words({"thank", "you", "bat"}), true, {}, {"θˈæŋkjuː", "bˈæt"}},
        {words({"yes", "thank", "you"}), false, {}, {"jˈɛs", "θˈæŋk jˈuː"}},
        {words({"yes", "thank", "you", "apple"}), false, {}, {"jˈɛs", "θˈæŋk juːw", "ˈæpəl"}},
        {words({"yes", "thank", "you", "red"}), false, {}, {"jˈɛs", "θˈæŋk jʊɹ", "ɹˈɛd"}},
        {words({"yes", "thank", "you", "bat"}), false, {}, {"jˈɛs", "θˈæŋk juː", "bˈæt"}},
        {words({"yes", "thank", "you", "apple"}), false, {false, false, false, true}, {"jˈɛs", "θˈæŋk juː", "ˈæpəl"}},
        // capitalised in mid-clause: midcap; lower case: mid
        {words({"yes", "Of", "Course", "bat"}), false, {}, {"jˈɛs", "ˈʌv kˈɔːɹs", "bˈæt"}},
        {words({"yes", "of", "course", "bat"}), false, {}, {"jˈɛs", "əv kˈɔːɹs", "bˈæt"}},
        // at the end without a final form: word by word, the last word final
        {words({"yes", "Of", "Course"}), false, {}, {"jˈɛs", "ʌv kˈɔːɹs"}},
    };
    for (const auto& c : cases) {
        std::vector<bool> breaks = c.breakBefore;
        if (breaks.empty()) breaks.assign(c.items.size(), false);
        EXPECT_EQ(g2p().phonemizeClause(c.items, c.clauseInitial, breaks), c.expected)
            << std::get<OrbenneG2p::Word>(c.items[1]).text;
    }
}

TEST(OrbenneG2pChoice, CompoundsUseTheirEntryOrTheirPartsRunTogether) {
    const auto hyph = [](std::vector<std::string> parts) { return Item{OrbenneG2p::Hyph{std::move(parts)}}; };
    // absent compound: the parts' forms with no space, the last part in its clause-final form
    EXPECT_EQ(clause({hyph({"well", "known"})}), (Results{"wˈɛlnˈoʊn"}));
    EXPECT_EQ(clause({hyph({"well", "known"}), OrbenneG2p::Word{"bat"}}), (Results{"wˈɛlnoʊn", "bˈæt"}));
    // an unknown part goes through the out-of-lexicon rules
    EXPECT_EQ(clause({hyph({"bats", "known"})}), (Results{g2p().oovPron("bats") + "nˈoʊn"}));
    // the last part never takes its start form, and is spelled when in capitals
    EXPECT_EQ(clause({hyph({"well", "at"}), OrbenneG2p::Word{"bat"}}, true), (Results{"wˈɛlæt", "bˈæt"}));
    EXPECT_EQ(clause({hyph({"well", "BAT"})}), (Results{"wˈɛl" + g2p().spellLetters("BAT")}));
    // a compound in the lexicon is read whole, whatever the case of its parts
    EXPECT_EQ(clause({hyph({"X", "Ray"}), OrbenneG2p::Word{"bat"}}), (Results{"ˈɛksɹeɪ", "bˈæt"}));
    // its stress counts for the words before it
    EXPECT_EQ(clause({OrbenneG2p::Word{"at"}, hyph({"x", "ray"})}), (Results{"æɾ", "ˈɛksɹeɪ"}));
}

TEST(OrbenneG2pChoice, FirstPhoneSkipsStressMarks) {
    EXPECT_EQ(OrbenneG2p::firstPhone("ˈæpəl"), U'æ');
    EXPECT_EQ(OrbenneG2p::firstPhone("ˌˈɹɛd"), U'ɹ');
    EXPECT_EQ(OrbenneG2p::firstPhone("bˈæt"), U'b');
    EXPECT_EQ(OrbenneG2p::firstPhone("ˈ"), std::nullopt);
    EXPECT_EQ(OrbenneG2p::firstPhone(""), std::nullopt);
}

}  // namespace OrbenneG2pChoiceTests
