#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/RescorerPassSupport.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "nimbrel/tests/support/RescorerTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace RescorerPassesTests {

using nimbrel::CustomVocabularyTerm;
using nimbrel::VocabularyRescorer;
using Origin = VocabularyRescorer::CandidateOrigin;
namespace ts = nimbrel::testsupport;

constexpr double frame = ts::kRescorerFrameDuration;

// One second a word, from 0.
std::vector<nimbrel::TokenTiming> spokenWords(const std::string& transcript) {
    std::vector<ts::TimedWord> words;
    std::istringstream in(transcript);
    std::string word;
    double start = 0;
    while (in >> word) {
        words.push_back({word, start, start + 0.9});
        start += 1.0;
    }
    return ts::wordTokens(words);
}

// What a pass proposed: "origin:words->term" (with "/alias" when an alias matched).
std::vector<std::string> proposals(const VocabularyRescorer& rescorer, const std::string& transcript, float minSimilarity = 0.5f,
                                   const std::vector<ts::Spoken>& spoken = {}) {
    const auto tokens = spokenWords(transcript);
    const auto frames = static_cast<std::int64_t>(tokens.size()) * 13 + 10;
    const auto logProbs = ts::spokenLogProbs(frames, spoken);
    const auto evidence = rescorer.ctcTokenEvaluateCandidates(transcript, tokens, logProbs, frame, 4.5f, 0.5, minSimilarity);
    std::vector<std::string> seen;
    for (const auto& c : evidence.candidates)
        seen.push_back(std::string(nimbrel::toRaw(c.origin)) + ":" + c.basePhrase + "->" + c.canonicalTerm +
                       (c.matchedAlias ? "/" + *c.matchedAlias : ""));
    return seen;
}

VocabularyRescorer rescorerFor(std::vector<CustomVocabularyTerm> terms, std::int64_t minTermLength = 3) {
    return ts::fixtureRescorer(ts::fixtureVocabulary(std::move(terms), minTermLength));
}

using List = std::vector<std::string>;

TEST(RescorerTermCentricPass, MultiWordSpansNeedTheTermThresholdAndAtLeast055) {
    const struct {
        const char* transcript;
        std::optional<float> termMinimum;
        bool proposed;
    } cases[] = {
        {"mervina kostrel", 0.3f, false},  // 0.533
        {"marvina kostrel", 0.3f, true},   // 0.6
        {"marvina kostrel", 0.7f, false},
        {"malvina kestrel", 0.7f, true},   // 0.733
        {"marvina kostrel", std::nullopt, true},  // the pass's 0.5 is raised to 0.55
    };
    for (const auto& c : cases) {
        const auto rescorer = rescorerFor({ts::fixtureTerm("halvena kessel", {}, c.termMinimum)});
        const List expected = c.proposed ? List{std::string("termCentricMultiWord:") + c.transcript + "->halvena kessel"} : List{};
        EXPECT_EQ(proposals(rescorer, c.transcript), expected) << c.transcript;
    }
}

TEST(RescorerTermCentricPass, WordsThatAreATermOrAliasAlready) {
    // Another term's words stay; the term itself is not proposed for itself.
    EXPECT_EQ(proposals(rescorerFor({ts::fixtureTerm("kessel"), ts::fixtureTerm("kestrel")}), "kestrel kessel"), List{});
    // The term's own alias is proposed for its canonical text.
    EXPECT_EQ(proposals(rescorerFor({ts::fixtureTerm("kessel", {"kestrel"})}), "kestrel"),
              (List{"termCentricSingleWord:kestrel->kessel/kestrel"}));
    // Aliases of a term written the same way in another entry count as the term's own.
    EXPECT_EQ(proposals(rescorerFor({ts::fixtureTerm("Kessel"), ts::fixtureTerm("kessel", {"castle"})}), "castle"),
              (List{"termCentricSingleWord:castle->Kessel/castle", "termCentricSingleWord:castle->kessel/castle"}));
    // An alias of many words: the whole term is left out, its own text included.
    EXPECT_EQ(proposals(rescorerFor({ts::fixtureTerm("kessel", {"one two three four five"})}), "kestrel"), List{});
    EXPECT_EQ(proposals(rescorerFor({ts::fixtureTerm("kessel", {"one two three four"})}), "kestrel"),
              (List{"termCentricSingleWord:kestrel->kessel"}));
}

TEST(RescorerTermCentricPass, ShortTermsAreNeverProposed) {
    const auto rescorer = rescorerFor({ts::fixtureTerm("kes")}, 4);
    EXPECT_EQ(proposals(rescorer, "kez the call", 0.5f, {{"kes", 2}}), List{});
    auto wordCentric = rescorer;
    wordCentric.useBKTree = true;
    EXPECT_EQ(proposals(wordCentric, "kez the call", 0.5f, {{"kes", 2}}), List{});
    // At the limit it is.
    EXPECT_EQ(proposals(rescorerFor({ts::fixtureTerm("kes")}, 3), "kez the call"), (List{"termCentricSingleWord:kez->kes"}));
}

TEST(RescorerTermCentricPass, CompoundsOfTwoAndThreeWords) {
    const struct {
        const char* term;
        const char* transcript;
        List expected;
    } cases[] = {
        {"kess", "ke ss", {"termCentricSingleWord:ke ss->kess"}},
        {"kes", "k es", {}},  // a three-letter term is never a compound
        {"halvenas", "hal ve nas", {"termCentricSingleWord:hal ve nas->halvenas", "termCentricSingleWord:ve nas->halvenas"}},
        // Three words need eight letters.
        {"halvena", "hal ve na", {"termCentricSingleWord:hal ve->halvena", "termCentricSingleWord:ve na->halvena"}},
        {"kessels", "ke ssels", {"termCentricSingleWord:ke ssels->kessels", "termCentricSingleWord:ssels->kessels"}},
        {"kessels", "ke kessels", {}},  // the next word already is the term
        {"inkwells", "un kwel", {"termCentricSingleWord:un kwel->inkwells"}},  // 0.625
        {"inkwells", "in kwel", {}},  // 0.75, but "in" asks for 0.85
        {"inkwells", "in kwels", {"termCentricSingleWord:in kwels->inkwells", "termCentricSingleWord:kwels->inkwells"}},
    };
    for (const auto& c : cases) EXPECT_EQ(proposals(rescorerFor({ts::fixtureTerm(c.term)}), c.transcript), c.expected) << c.transcript;
}

TEST(RescorerTermCentricPass, SingleWordRules) {
    const struct {
        const char* term;
        const char* transcript;
        float minSimilarity;
        List expected;
    } cases[] = {
        {"kessel", "kestrel", 0.5f, {"termCentricSingleWord:kestrel->kessel"}},  // 0.714
        {"kessel", "kestrel", 0.72f, {}},
        {"kubelets", "kub", 0.3f, {}},                 // short word: 0.8 needed, 0.375 reached
        {"thea", "the", 0.5f, {}},                     // a stopword alone is never replaced
        {"kessel", "Kestrel,", 0.5f, {"termCentricSingleWord:Kestrel,->kessel"}},  // compared normalised, proposed as written
    };
    for (const auto& c : cases)
        EXPECT_EQ(proposals(rescorerFor({ts::fixtureTerm(c.term)}), c.transcript, c.minSimilarity), c.expected) << c.transcript;
}

TEST(RescorerTermCentricPass, SpotterRescueOnlyForSmallVocabularies) {
    std::vector<CustomVocabularyTerm> terms{ts::fixtureTerm("kessel")};
    for (const char* filler : {"orvanta", "nimbrel", "halvena", "meeting", "today", "tabula", "zorbix", "quintal", "vexilla"})
        terms.push_back(ts::fixtureTerm(filler));
    ASSERT_EQ(terms.size(), 10u);
    // "castle" is too unlike the term for the pass, but the audio says "kessel" there.
    const std::vector<ts::Spoken> spoken{{"kessel", 16}};
    EXPECT_EQ(proposals(rescorerFor(terms), "the castle", 0.5f, spoken), (List{"spotterRescue:castle->kessel"}));
    terms.push_back(ts::fixtureTerm("palimpsest"));
    EXPECT_EQ(proposals(rescorerFor(terms), "the castle", 0.5f, spoken), List{});

    auto disabled = rescorerFor({ts::fixtureTerm("kessel")});
    disabled.config.spotterRescueEnabled = false;
    EXPECT_EQ(proposals(disabled, "the castle", 0.5f, spoken), List{});
}

TEST(RescorerWordCentricPass, ProposesOnlyWordCentricCandidates) {
    auto rescorer = rescorerFor({ts::fixtureTerm("kessel"), ts::fixtureTerm("halvena kessel"), ts::fixtureTerm("kestrel")});
    rescorer.useBKTree = true;
    rescorer.bkTree.emplace(rescorer.vocabulary.terms);
    const auto seen = proposals(rescorer, "the kessle halvina kessle call", 0.5f, {{"kessel", 16}});
    ASSERT_FALSE(seen.empty());
    for (const auto& s : seen) EXPECT_TRUE(s.starts_with("wordCentric:")) << s;
    EXPECT_NE(std::find(seen.begin(), seen.end(), "wordCentric:kessle->kessel"), seen.end());

    // The words already are a term: nothing.
    EXPECT_EQ(proposals(rescorer, "the kestrel", 0.5f), List{});
}

// The pass compares through a per-call table of interned characters; it must
// give what stringSimilarity gives.
TEST(RescorerSimilarityTable, AgreesWithStringSimilarity) {
    const std::pair<const char*, const char*> pairs[] = {
        {"", ""},
        {"abc", ""},
        {"Kubernetes", "kubernetes"},
        {"flaw", "lawn"},
        {"kestrel", "kessel"},
        {"caf\u00e9", "cafe\u0301"},          // precomposed against combining accent
        {"e\u0301t\u00e9", "ete"},
        {"\u0130stanbul", "istanbul"},        // capital I with dot above lower-cases to two code points
        {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 ok", "ok"},
        {"stra\u00dfe", "STRASSE"},
        {"halvena kessel", "malvina kestrel"},
        {"a\r\nb", "a\nb"},
    };
    nimbrel::rescorer_detail::SimilarityTable table;
    for (const auto& [a, b] : pairs) {
        const auto ha = table.add(a);
        const auto hb = table.add(b);
        EXPECT_EQ(table.similarity(ha, hb), nimbrel::stringSimilarity(a, b)) << a << " / " << b;
        EXPECT_EQ(table.similarity(hb, ha), nimbrel::stringSimilarity(b, a)) << a << " / " << b;
        EXPECT_GE(table.bound(ha, hb), table.similarity(ha, hb)) << a << " / " << b;
        EXPECT_EQ(table.add(a), ha);
    }
}

}  // namespace RescorerPassesTests
