// Orbenne G2P clause analysis: phrase units matched longest first, the
// homograph context carried forward by the flag sets, and pause marks.

#include "nimbrel/TTS/Orbenne/G2p/OrbenneG2p.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OrbenneG2pClauseTests {

using namespace nimbrel;
using Item = OrbenneG2p::Item;
using UnitKind = OrbenneG2p::UnitKind;

// Flag sets chosen so each steering word has one role; the phrases cover
// every acceptance rule.
const OrbenneG2p& g2p() {
    static const OrbenneG2p value = OrbenneG2p::fromText("of\tʌv\n", R"({
        "phrases": {
            "of course": {"mid": "ʌv kˈɔːɹs"},
            "as well": {"mid": "æz wˈɛl"},
            "as well as": {"mid": "æz wˈɛl æz"},
            "so long": {"start": "sˈoʊ lˈɔːŋ"},
            "all right": {"start": "ˈɔːl ɹˈaɪt", "flags": ["$atend"]},
            "by the way": {"final": "bˈaɪ ðə wˈeɪ"}
        },
        "homographs": {},
        "flag_sets": {
            "verbf": ["to", "will", "can", "is", "have", "i"],
            "verbsf": ["he"],
            "nounf": ["the"],
            "pastf": ["had"],
            "verbextend": ["really"],
            "pause": ["and"],
            "brk": ["but"]
        },
        "letters": {}
    })");
    return value;
}

std::vector<Item> words(std::initializer_list<const char*> texts) {
    std::vector<Item> items;
    for (const char* text : texts) items.push_back(OrbenneG2p::Word{text});
    return items;
}

struct UnitShape {
    UnitKind kind;
    std::size_t start;
    std::size_t length;
    bool operator==(const UnitShape&) const = default;
};

std::vector<UnitShape> shapes(const OrbenneG2p::ClauseAnalysis& analysis) {
    std::vector<UnitShape> out;
    for (const auto& unit : analysis.units) out.push_back({unit.kind, unit.start, unit.length});
    return out;
}

std::vector<std::string> keys(const OrbenneG2p::ClauseAnalysis& analysis) {
    std::vector<std::string> out;
    for (const auto& key : analysis.keys) out.emplace_back(key.value_or("-"));
    return out;
}

void PrintTo(const UnitShape& shape, std::ostream* os) {
    *os << "{" << static_cast<int>(shape.kind) << "," << shape.start << "," << shape.length << "}";
}

TEST(OrbenneG2pClause, PhrasesAreMatchedLongestFirstWhenTheirFormsApply) {
    constexpr auto P = UnitKind::phrase;
    constexpr auto W = UnitKind::word;
    struct Case {
        std::vector<Item> items;
        bool clauseInitial;
        std::vector<bool> breakBefore;
        std::vector<UnitShape> units;
    };
    const Case cases[] = {
        // a mid form applies anywhere; the key is lower-cased
        {words({"Of", "course", "not"}), true, {}, {{P, 0, 2}, {W, 2, 1}}},
        {words({"yes", "of", "course"}), false, {}, {{W, 0, 1}, {P, 1, 2}}},
        // a quote or bracket between the words keeps them apart
        {words({"of", "course"}), true, {false, true}, {{W, 0, 1}, {W, 1, 1}}},
        // ...but one before the first word does not
        {words({"of", "course"}), true, {true, false}, {{P, 0, 2}}},
        // the three-word phrase wins over its two-word prefix
        {words({"as", "well", "as", "me"}), true, {}, {{P, 0, 3}, {W, 3, 1}}},
        {words({"as", "well"}), true, {}, {{P, 0, 2}}},
        // a start-only phrase: at the start of a clause-initial clause only
        {words({"so", "long", "then"}), true, {}, {{P, 0, 2}, {W, 2, 1}}},
        {words({"so", "long", "then"}), false, {}, {{W, 0, 1}, {W, 1, 1}, {W, 2, 1}}},
        {words({"well", "so", "long"}), true, {}, {{W, 0, 1}, {W, 1, 1}, {W, 2, 1}}},
        // a start form limited to the whole clause
        {words({"all", "right"}), true, {}, {{P, 0, 2}}},
        {words({"all", "right", "now"}), true, {}, {{W, 0, 1}, {W, 1, 1}, {W, 2, 1}}},
        // a final-only phrase at the end of the clause only
        {words({"oh", "by", "the", "way"}), true, {}, {{W, 0, 1}, {P, 1, 3}}},
        {words({"by", "the", "way", "oh"}), true, {}, {{W, 0, 1}, {W, 1, 1}, {W, 2, 1}, {W, 3, 1}}},
    };
    for (const auto& c : cases) {
        const auto analysis = g2p().analyzeClause(c.items, c.clauseInitial, c.breakBefore);
        EXPECT_EQ(shapes(analysis), c.units) << std::get<OrbenneG2p::Word>(c.items.front()).text;
    }

    // Other items cut a phrase short and are units of their own kind.
    const std::vector<Item> mixed{OrbenneG2p::Word{"of"}, OrbenneG2p::Literal{"dˈɑːt"}, OrbenneG2p::Word{"course"},
                                  OrbenneG2p::Hyph{{"x", "ray"}}};
    const auto analysis = g2p().analyzeClause(mixed, true, {});
    EXPECT_EQ(shapes(analysis), (std::vector<UnitShape>{
                                    {W, 0, 1}, {UnitKind::literal, 1, 1}, {W, 2, 1}, {UnitKind::hyph, 3, 1}}));
    EXPECT_TRUE(g2p().analyzeClause({}, true, {}).units.empty());

    const auto phrase = g2p().analyzeClause(words({"of", "course"}), true, {});
    ASSERT_EQ(phrase.units.size(), 1u);
    EXPECT_EQ(phrase.units[0].phrase, &g2p().phrases.at("of course"));
}

TEST(OrbenneG2pClause, FlagWordsSteerTheReadingOfTheWordsAfterThem) {
    struct Case {
        std::vector<Item> items;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        // a verb flag covers the next word only
        {words({"to", "record", "it"}), {"-", "verb", "-"}},
        // a verb-extending word between keeps it alive
        {words({"to", "really", "record", "it"}), {"-", "verb", "verb", "-"}},
        // a noun flag; a past flag covers two words
        {words({"the", "record", "now"}), {"-", "noun", "-"}},
        {words({"had", "read", "lead", "it"}), {"-", "past", "past", "-"}},
        // the s-verb flag applies to words ending in "s" only
        {words({"he", "records"}), {"-", "verb"}},
        {words({"he", "record"}), {"-", "-"}},
        // a later flag replaces the earlier context
        {words({"the", "to", "record"}), {"-", "noun", "verb"}},
        // capital I steers through its base "i"; lower-case i only counts down
        {words({"I", "record"}), {"-", "verb"}},
        {words({"to", "i", "record"}), {"-", "verb", "-"}},
        // contractions steer through their base verb
        {words({"won't", "record"}), {"-", "verb"}},
        {words({"Can't", "record"}), {"-", "verb"}},
        {words({"isn't", "record"}), {"-", "verb"}},
        {words({"you'll", "record"}), {"-", "verb"}},
        {words({"we've", "record"}), {"-", "verb"}},
        {words({"it's", "record"}), {"-", "verb"}},
        {words({"it’s", "record"}), {"-", "verb"}},
        {words({"Bob's", "record"}), {"-", "verb"}},
        {words({"wasn't", "record"}), {"-", "-"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keys(g2p().analyzeClause(c.items, true, {})), c.keys)
            << std::get<OrbenneG2p::Word>(c.items.front()).text;
    }

    // Only word units get a key: a phrase after a verb flag has none, and it
    // still counts the flag down.
    const auto phrase = g2p().analyzeClause(words({"to", "of", "course", "record"}), true, {});
    EXPECT_EQ(keys(phrase), (std::vector<std::string>{"-", "-", "-"}));
}

TEST(OrbenneG2pClause, HomographKeyPrecedence) {
    OrbenneG2p::Counters counters;
    EXPECT_EQ(counters.homographKey("x"), std::nullopt);
    counters.noun = 1;
    EXPECT_EQ(counters.homographKey("x"), "noun");
    counters.past = 1;
    EXPECT_EQ(counters.homographKey("x"), "past");
    counters.verbS = 1;
    EXPECT_EQ(counters.homographKey("x"), "past");
    EXPECT_EQ(counters.homographKey("RECORDS"), "verb");
    counters.verb = 1;
    EXPECT_EQ(counters.homographKey("x"), "verb");
}

TEST(OrbenneG2pClause, PauseWordsAreMarkedAfterTwoItemsAndNotLast) {
    struct Case {
        std::vector<Item> items;
        std::vector<bool> breakBefore;
        std::vector<bool> pauseBefore;
    };
    const Case cases[] = {
        {words({"red", "green", "and", "blue"}), {}, {false, false, true, false}},
        {words({"red", "And", "blue"}), {}, {false, false, false}},
        // whatever its case
        {words({"red", "green", "AND", "blue"}), {}, {false, false, true, false}},
        {words({"red", "green", "and"}), {}, {false, false, false}},
        // the count restarts after a mark and after a quote or bracket
        {words({"a", "b", "and", "c", "but", "d", "e", "but", "f"}),
         {},
         {false, false, true, false, false, false, false, true, false}},
        {words({"a", "b", "c", "and", "d"}), {false, false, true, false, false}, {false, false, false, false, false}},
        // a phrase counts as many items as it has words
        {words({"of", "course", "and", "x"}), {}, {false, true, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(g2p().analyzeClause(c.items, true, c.breakBefore).pauseBefore, c.pauseBefore)
            << std::get<OrbenneG2p::Word>(c.items.front()).text;
    }
}

// Phrases, flag words and pause words match whatever the case of letters
// beyond ASCII, wherever the word stands among other items.
TEST(OrbenneG2pClause, WordsMatchInAnyCaseBeyondAscii) {
    static const OrbenneG2p accented = OrbenneG2p::fromText("", R"({
        "phrases": {"déjà vu": {"mid": "dˈeɪʒɑː vˈuː"}},
        "homographs": {},
        "flag_sets": {"verbf": [], "verbsf": [], "nounf": ["ça"], "pastf": [], "verbextend": [], "pause": ["où"], "brk": []},
        "letters": {}
    })");
    const std::vector<Item> items{OrbenneG2p::Literal{"x"}, OrbenneG2p::Word{"Émile"}, OrbenneG2p::Hyph{{"a", "b"}},
                                  OrbenneG2p::Word{"DÉJÀ"}, OrbenneG2p::Word{"VU"},  OrbenneG2p::Word{"OÙ"},
                                  OrbenneG2p::Word{"ÇA"},   OrbenneG2p::Word{"record"}};
    const auto analysis = accented.analyzeClause(items, true, {});
    EXPECT_EQ(shapes(analysis), (std::vector<UnitShape>{{UnitKind::literal, 0, 1},
                                                        {UnitKind::word, 1, 1},
                                                        {UnitKind::hyph, 2, 1},
                                                        {UnitKind::phrase, 3, 2},
                                                        {UnitKind::word, 5, 1},
                                                        {UnitKind::word, 6, 1},
                                                        {UnitKind::word, 7, 1}}));
    EXPECT_EQ(keys(analysis), (std::vector<std::string>{"-", "-", "-", "-", "-", "-", "noun"}));
    EXPECT_EQ(analysis.pauseBefore, (std::vector<bool>{false, false, false, false, true, false, false}));
}

}  // namespace OrbenneG2pClauseTests
