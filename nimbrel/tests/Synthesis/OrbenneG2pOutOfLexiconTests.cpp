// Orbenne G2P words absent from the lexicon: plural and possessive endings of
// known words, capitals spelled as letter names, mixed case split into parts.

#include "nimbrel/TTS/Orbenne/G2p/OrbenneG2p.hpp"
#include "nimbrel/tests/support/OrbenneG2pFixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace OrbenneG2pOutOfLexiconTests {

using namespace nimbrel;
using Parts = std::vector<std::string>;

// Letters k, r and z have no name here, to show what a missing name gives.
const OrbenneG2p& smallG2p() {
    static const OrbenneG2p g2p = OrbenneG2p::fromText(
        "dog\tdˈɔːɡ\n"
        "cat\tkˈæt\n"
        "bus\tbˈʌs\n"
        "church\ttʃˈɜːtʃ\n"
        "garage\tɡɚɹˈɑːʒ\n"
        "myth\tmˈɪθ\n"
        "hollow\t\n"
        "Donald\tdˈɑːnəld\n"
        "ray\tɹˈeɪ\n"
        "phone\tfˈoʊn\n"
        "sync\tsˈɪŋk\n"
        "parser\tpˈɑːɹsɚ\n"
        "boss\tbˈɔːs\n"
        "bosses\tbˈɔːsɪz\n"
        "pixels\tpˈɪksəlz\n"
        "horses\thˈɔːɹsɪz\n"
        "cliffs\tklˈɪfs\n",
        R"({"phrases": {}, "homographs": {}, "flag_sets": {},
            "letters": {"a": "ˈeɪ", "b": "bˈiː", "c": "sˈiː", "d": "dˈiː", "e": "ˈiː", "h": "ˈeɪtʃ", "i": "ˈaɪ",
                        "l": "ˈɛl", "m": "ˈɛm", "n": "ˈɛn", "o": "ˈoʊ", "p": "pˈiː", "s": "ˈɛs", "t": "tˈiː",
                        "x": "ˈɛks", "y": "wˈaɪ", "w": "dˈʌbəljuː"}})");
    return g2p;
}

TEST(OrbenneG2pOutOfLexicon, WordsAreBuiltFromTheLexiconAndLetterNames) {
    struct Case {
        const char* word;
        const char* pron;
    };
    const Case cases[] = {
        // plural and possessive endings of known words, by their last phone
        {"dogs", "dˈɔːɡz"},
        {"dog's", "dˈɔːɡz"},
        {"dogs'", "dˈɔːɡz"},
        {"Dog’s", "dˈɔːɡz"},
        {"cats", "kˈæts"},
        {"myth's", "mˈɪθs"},
        {"bus's", "bˈʌsɪz"},
        {"church's", "tʃˈɜːtʃɪz"},
        {"garage's", "ɡɚɹˈɑːʒɪz"},
        {"hollows", ""},  // an empty pronunciation stays empty
        // a singular whose plural alone is listed: the plural's ending off
        {"pixel", "pˈɪksəl"},
        {"horse", "hˈɔːɹs"},
        {"Cliff", "klˈɪf"},
        {"PIXEL", "pˌiːˌaɪˌɛksˌiːˈɛl"},  // capitals are still spelled
        // capitals spelled, the last letter stressed
        {"NASA", "ˌɛnˌeɪˌɛsˈeɪ"},
        {"HTML", "ˌeɪtʃtˌiːˌɛmˈɛl"},
        {"123", ""},  // no letters: nothing to say
        // split at case changes
        {"McDonald", "ˌɛmsˈiː dˈɑːnəld"},
        {"XRay", "ˈɛks ɹˈeɪ"},
        {"iPhone", "ˈaɪ fˈoʊn"},
        {"HTMLParser", "ˌeɪtʃtˌiːˌɛmˈɛl pˈɑːɹsɚ"},
        {"N'SYNC", "ˈɛn sˈɪŋk"},  // the apostrophe keeps it from being spelled whole
        {"A1b", "ˈeɪ bˈiː"},
        // a stem that is absent too goes on to spelling
        {"Zorbs", "ˌˌoʊˌbˌiːˈɛs"},
        {"K", "ˈ"},
    };
    for (const auto& c : cases) EXPECT_EQ(smallG2p().oovPron(c.word), c.pron) << c.word;
}

// A word that comes out as stress marks alone (no letter of it has a name)
// is named, so the manager refuses it rather than speaking around it.
TEST(OrbenneG2pOutOfLexicon, WordsThatSayNothingAreReported) {
    std::vector<std::string> unread{"stale"};
    smallG2p().phonemizeNormalized("dog K, привет cats McDonald привет.", &unread);
    EXPECT_EQ(unread, (Parts{"K", "привет"}));
    smallG2p().phonemizeNormalized("dogs and NASA", &unread);
    EXPECT_TRUE(unread.empty());
}

TEST(OrbenneG2pOutOfLexicon, SpellingStressesTheLastLetter) {
    struct Case {
        const char* word;
        const char* pron;
    };
    const Case cases[] = {
        {"abc", "ˌeɪbˌiːsˈiː"},
        {"ABC", "ˌeɪbˌiːsˈiː"},
        {"a-b'c1", "ˌeɪbˌiːsˈiː"},  // only letters are read
        {"akb", "ˌeɪˌbˈiː"},        // a letter without a name gives just its mark
        {"w", "dˈʌbəljuː"},
        {"bw", "bˌiːdˈʌbəljuː"},
        {"42", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(smallG2p().spellLetters(c.word), c.pron) << c.word;
}

TEST(OrbenneG2pOutOfLexicon, EndingFollowsTheLastPhone) {
    struct Case {
        const char* pron;
        const char* with;
    };
    const Case cases[] = {
        {"kˈæt", "kˈæts"},  {"bˈʌz", "bˈʌzɪz"},  {"bˈɛd", "bˈɛdz"},    {"bˈʌs", "bˈʌsɪz"},
        {"bˈʊʃ", "bˈʊʃɪz"}, {"bˈeɪʒ", "bˈeɪʒɪz"}, {"mˈɪθ", "mˈɪθs"},   {"kˈʌp", "kˈʌps"},
        {"bˈæk", "bˈæks"},  {"klˈɪf", "klˈɪfs"},  {"dˈeɪ", "dˈeɪz"},    {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(OrbenneG2p::suffixS(c.pron), c.with) << c.pron;
}

TEST(OrbenneG2pOutOfLexicon, LetterStressGoesBeforeTheFirstVowel) {
    struct Case {
        const char* name;
        const char* mark;
        const char* stressed;
    };
    const Case cases[] = {
        {"ˈeɪ", "ˌ", "ˌeɪ"},
        {"bˈiː", "ˈ", "bˈiː"},
        {"", "ˈ", "ˈ"},
        {"dˈʌbəljuː", "ˌ", "dˌʌbəljuː"},
        {"ˈeɪtʃ", "ˌ", "ˌeɪtʃ"},
        {"ŋ", "ˈ", "ˈŋ"},           // no vowel: the mark goes first
        {"kjˌuːˈ", "ˈ", "kjˈuː"},   // old marks are dropped wherever they stand
        {"zɛd", "ˌ", "zˌɛd"},
    };
    for (const auto& c : cases) EXPECT_EQ(OrbenneG2p::letterNameWithStress(c.name, c.mark), c.stressed) << c.name;
}

TEST(OrbenneG2pOutOfLexicon, CamelPartsSplitAtCaseChanges) {
    struct Case {
        const char* word;
        Parts parts;
    };
    const Case cases[] = {
        {"iPhone", {"i", "Phone"}},
        {"HTMLParser", {"HTML", "Parser"}},
        {"McDonald", {"Mc", "Donald"}},
        {"O'Neil", {"O'", "Neil"}},
        {"NASA", {"NASA"}},
        {"hello", {"hello"}},
        {"N'SYNC", {"N'", "SYNC"}},
        {"XRay", {"X", "Ray"}},
        {"A1b", {"A", "1b"}},
        {"ABC1def", {"ABC", "1def"}},
        {"abcDEF", {"abc", "DEF"}},
        {"I'm", {"I'm"}},
        {"ÉtéÉTÉ", {"Été", "ÉTÉ"}},
        {"x-ray", {"x", "-ray"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(OrbenneG2p::camelParts(c.word), c.parts) << c.word;
}

// Against the real English lexicon.
TEST(OrbenneG2pOutOfLexicon, RealLexiconReadsUnlistedWords) {
    const OrbenneG2p& g2p = testsupport::cmuOrbenneG2p();
    struct Case {
        const char* word;
        const char* pron;
    };
    const Case cases[] = {
        {"FBI", "ˌɛfbˌiːˈaɪ"},
        {"PowerPoint", "pˈaʊɚ pˈɔɪnt"},
        {"JavaScript", "dʒˈɑːvə skɹˈɪpt"},
        {"eBay", "ˈiː bˈeɪ"},
        {"LinkedIn", "lˈɪŋkt ɪn"},
        {"gizmo's", "ɡˈɪzmˌoʊz"},
        {"gigabyte", "ɡˈɪɡəbˌaɪt"},  // the lexicon lists the plural only
    };
    for (const auto& c : cases) {
        EXPECT_EQ(g2p.lookup(c.word), nullptr) << c.word;
        EXPECT_EQ(g2p.oovPron(c.word), c.pron) << c.word;
    }
}

}  // namespace OrbenneG2pOutOfLexiconTests
