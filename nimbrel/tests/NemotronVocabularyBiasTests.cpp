#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "nimbrel/ASR/Parakeet/AsrTypes.hpp"
#include "nimbrel/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.hpp"

namespace nemotronVocabularyBiasTests {

namespace {

using nimbrel::NemotronBiasTerm;
using nimbrel::NemotronBiasTraceContext;
using nimbrel::NemotronVocabularyBias;
using Candidate = NemotronVocabularyBias::Candidate;

// A small sentencepiece-like vocabulary: pieces that spell "Grand Paris"
// (several ways), "Café" (the piece stored decomposed), two case variants of
// one piece, special tokens and a two-character CJK word. The blank is 21.
const std::unordered_map<int, std::string> kPieces{
    {0, "<unk>"}, {1, "\u2581"},     {2, "\u2581g"},   {3, "\u2581gr"},  {4, "and"},   {5, "\u2581grand"},
    {6, "\u2581p"}, {7, "\u2581pa"}, {8, "ris"},       {9, "\u2581paris"}, {10, "\u2581the"}, {11, "\u2581ca"},
    {12, "fe\u0301"}, {13, "\u2581Ca"}, {14, "<en>"}, {15, "\u2581ba"}, {16, "\u4e1c"}, {17, "\u4eac"},
    {18, "ra"},    {19, "nd"},      {20, "\u2581x"},
};
constexpr int kBlank = 21;
constexpr int kRowSize = 22;

NemotronBiasTerm term(std::string text, std::optional<float> weight = std::nullopt,
                      std::optional<std::vector<std::string>> aliases = std::nullopt) {
    return NemotronBiasTerm{std::move(text), weight, std::move(aliases)};
}

// "Grand" is a prefix of "Grand Paris" and boosted less.
std::unique_ptr<NemotronVocabularyBias> makeBias() {
    return NemotronVocabularyBias::make(
        {term("Grand", 2.0f), term("Grand Paris"), term("Cafe\u0301", 3.0f), term("\u4e1c\u4eac", 1.0f)}, kPieces);
}

std::optional<float> boostOf(const std::vector<Candidate>& candidates, int id) {
    for (const Candidate& candidate : candidates) {
        if (candidate.tokenId == id) return candidate.boost;
    }
    return std::nullopt;
}

NemotronBiasTraceContext traceContext() {
    return NemotronBiasTraceContext{kBlank, [](int id) -> std::optional<std::string> {
                                        const auto found = kPieces.find(id);
                                        if (found == kPieces.end()) return std::nullopt;
                                        return found->second;
                                    }};
}

std::vector<float> row(std::initializer_list<std::pair<int, float>> values, float rest = -10.0f) {
    std::vector<float> logits(kRowSize, rest);
    for (const auto& [id, value] : values) logits[static_cast<std::size_t>(id)] = value;
    return logits;
}

}  // namespace

TEST(NemotronVocabularyBias, UsableSurfacesFollowLengthAndWeightGuards) {
    struct Case {
        NemotronBiasTerm term;
        std::vector<std::string> kept;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases{
        {term("AI"), {}},
        {term("ok"), {}},
        {term("IBM"), {"IBM"}},
        {term("a b"), {}},
        {term("a b c"), {"a b c"}},
        {term("\u4e1c\u4eac"), {"\u4e1c\u4eac"}},
        {term("\u4e1c"), {}},
        // Three user-perceived characters, four scalars.
        {term("Cafe\u0301"), {"Cafe\u0301"}},
        {term("xe\u0301"), {}},
        {term("Zero", 0.0f), {}},
        {term("Negative", -1.0f), {}},
        {term("Huge", 10.0f), {"Huge"}},
        {term("Nope", nan), {"Nope"}},
        {term("Paris", 1.0f, std::vector<std::string>{"pa", "Paname", "Paname"}), {"Paris", "Paname", "Paname"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NemotronVocabularyBias::usableSurfaces(c.term, 4.5f), c.kept) << c.term.text;
    }
    EXPECT_EQ(NemotronVocabularyBias::effectiveBoost(term("x", 6.0f), 4.5f), 6.0f);
    EXPECT_EQ(NemotronVocabularyBias::effectiveBoost(term("x", 6.5f), 4.5f), 4.5f);
    EXPECT_EQ(NemotronVocabularyBias::effectiveBoost(term("x", nan), 4.5f), 4.5f);
    EXPECT_EQ(NemotronVocabularyBias::effectiveBoost(term("x"), 4.5f), 4.5f);
    EXPECT_EQ(NemotronVocabularyBias::effectiveBoost(term("x", -2.0f), 4.5f), -2.0f);
}

TEST(NemotronVocabularyBias, PieceFormLowersComposesAndMarksWordStarts) {
    const std::vector<std::pair<std::string, std::u32string>> cases{
        {"New  York", U"\u2581new\u2581york"},
        {"Grand Paris", U"\u2581grand\u2581paris"},
        {" Grand\tParis ", U"\u2581grand\u2581paris"},
        {"Cafe\u0301", U"\u2581caf\u00e9"},
        {"\u00c9COLE", U"\u2581\u00e9cole"},
        {"\u4e1c\u4eac \u30bf\u30ef\u30fc", U"\u4e1c\u4eac\u30bf\u30ef\u30fc"},
        {"Tokyo \u4e1c\u4eac", U"\u2581tokyo\u2581\u4e1c\u4eac"},
        {"", U""},
    };
    for (const auto& [text, form] : cases) EXPECT_EQ(NemotronVocabularyBias::pieceForm(text), form) << text;
}

TEST(NemotronVocabularyBias, BuildsEntriesIndexAndTrie) {
    EXPECT_EQ(NemotronVocabularyBias::make({term("AI"), term("ok", 2.0f), term("Long", 0.0f)}, kPieces), nullptr);
    EXPECT_EQ(NemotronVocabularyBias::make({}, kPieces), nullptr);

    const auto bias = NemotronVocabularyBias::make(
        {term("Grand", 2.0f, std::vector<std::string>{"AI", "Grand Paris"}), term("Huge", 10.0f)}, kPieces);
    ASSERT_NE(bias, nullptr);
    const std::vector<NemotronVocabularyBias::Entry> entries{
        {U"\u2581grand", 2.0f}, {U"\u2581grand\u2581paris", 2.0f}, {U"\u2581huge", 4.5f}};
    EXPECT_EQ(bias->entries(), entries);
    EXPECT_EQ(bias->tailCap(), 12u);

    // Case variants share one key, the decomposed piece is composed, special tokens are left out.
    EXPECT_EQ(bias->idsByPiece().at(U"\u2581ca"), (std::vector<int>{11, 13}));
    EXPECT_EQ(bias->idsByPiece().at(U"f\u00e9"), (std::vector<int>{12}));
    EXPECT_EQ(bias->pieceById().at(13), U"\u2581ca");
    EXPECT_FALSE(bias->pieceById().contains(0));
    EXPECT_FALSE(bias->pieceById().contains(14));

    // Every node on a path lists the entries through it.
    const auto* node = &bias->trieRoot();
    for (const char32_t scalar : std::u32string(U"\u2581grand")) node = node->children.at(scalar).get();
    EXPECT_EQ(node->entryIndices, (std::vector<int>{0, 1}));
    node = node->children.at(U'\u2581').get();
    EXPECT_EQ(node->entryIndices, (std::vector<int>{1}));
}

TEST(NemotronVocabularyBias, FreshStartOffersOnlyTermStartsWithTwoLetters) {
    auto bias = makeBias();
    ASSERT_NE(bias, nullptr);
    const NemotronVocabularyBias::BoostMap expected{
        {3, 4.5f},   // "▁gr": both terms offer it, the larger boost is kept
        {5, 4.5f},   // "▁grand"
        {11, 3.0f},  // "▁ca" and its case variant
        {13, 3.0f},
        {16, 1.0f},  // a CJK term carries no mark, so one character is enough
    };
    // Not "▁g" (one letter after the mark), nor "▁p"/"▁paris"/"ris" (mid-term), nor "▁" alone.
    EXPECT_EQ(bias->freshStartCandidates(), expected);
    EXPECT_EQ(bias->candidates().size(), expected.size());
}

TEST(NemotronVocabularyBias, EmittedPrefixOffersContinuations) {
    auto bias = makeBias();
    ASSERT_NE(bias, nullptr);
    bias->observe(3);  // "▁gr"
    auto candidates = bias->candidates();
    EXPECT_EQ(boostOf(candidates, 4), 4.5f);   // "and" continues both terms
    EXPECT_EQ(boostOf(candidates, 18), std::nullopt);  // "ra" would follow "▁g", not "▁gr"

    bias->observe(4);  // "and": tail "▁grand"
    EXPECT_EQ(bias->tail(), U"\u2581grand");
    candidates = bias->candidates();
    EXPECT_EQ(boostOf(candidates, 6), 4.5f);  // "▁p": one letter is fine past the term's start
    EXPECT_EQ(boostOf(candidates, 7), 4.5f);
    EXPECT_EQ(boostOf(candidates, 9), 4.5f);
    EXPECT_EQ(boostOf(candidates, 3), 4.5f);  // fresh starts stay
    EXPECT_EQ(boostOf(candidates, 4), std::nullopt);

    bias->observe(7);  // "▁pa"
    candidates = bias->candidates();
    EXPECT_EQ(boostOf(candidates, 8), 4.5f);  // "ris"
    EXPECT_EQ(boostOf(candidates, 6), std::nullopt);

    bias->observe(8);  // the term is complete: back to fresh starts only
    EXPECT_EQ(bias->candidates().size(), bias->freshStartCandidates().size());

    // The continuation is found wherever the term starts in the tail.
    bias->resetMatchState();
    for (const int id : {10, 2, 18, 19}) bias->observe(id);  // "▁the▁g" "ra" "nd"
    EXPECT_EQ(boostOf(bias->candidates(), 9), 4.5f);
}

TEST(NemotronVocabularyBias, SpecialTokensLeaveTailAndCacheAlone) {
    auto bias = makeBias();
    ASSERT_NE(bias, nullptr);
    bias->observe(3);
    const std::vector<Candidate> before = bias->candidates();
    EXPECT_TRUE(bias->hasCachedCandidates());
    for (const int id : {kBlank, 14, 0, 999, -1}) {
        bias->observe(id);
        EXPECT_EQ(bias->tail(), U"\u2581gr") << id;
        EXPECT_TRUE(bias->hasCachedCandidates()) << id;
    }
    EXPECT_EQ(bias->candidates(), before);
    bias->observe(4);
    EXPECT_FALSE(bias->hasCachedCandidates());
}

TEST(NemotronVocabularyBias, ResetMatchStateForgetsTheEmittedText) {
    auto bias = makeBias();
    ASSERT_NE(bias, nullptr);
    bias->observe(5);  // "▁grand"
    ASSERT_EQ(boostOf(bias->candidates(), 9), 4.5f);
    bias->resetMatchState();
    EXPECT_TRUE(bias->tail().empty());
    EXPECT_FALSE(bias->hasCachedCandidates());
    EXPECT_EQ(boostOf(bias->candidates(), 9), std::nullopt);
    EXPECT_EQ(bias->candidates().size(), bias->freshStartCandidates().size());
}

TEST(NemotronVocabularyBias, TailKeepsOnlyTheLastTailCapScalars) {
    auto bias = makeBias();
    ASSERT_NE(bias, nullptr);
    ASSERT_EQ(bias->tailCap(), 12u);  // "▁grand▁paris"
    for (const int id : {10, 10, 5, 9}) bias->observe(id);  // "▁the▁the▁grand▁paris"
    EXPECT_EQ(bias->tail(), U"\u2581grand\u2581paris");
    bias->observe(12);
    EXPECT_EQ(bias->tail(), U"rand\u2581parisf\u00e9");
    // Matching over a full-length tail still finds a term ending it.
    bias->resetMatchState();
    for (const int id : {10, 10, 10, 5}) bias->observe(id);  // "▁the▁the▁the▁grand" cut to "he▁the▁grand"
    EXPECT_EQ(bias->tail().size(), 12u);
    EXPECT_EQ(boostOf(bias->candidates(), 9), 4.5f);
}

TEST(NemotronVocabularyBias, BoostTurnsASpelledPathIntoTheTerm) {
    auto bias = makeBias();
    ASSERT_NE(bias, nullptr);
    const auto context = traceContext();
    // Per step, the plain decoder prefers a look-alike or the blank; the
    // term's pieces are close behind.
    const std::vector<std::vector<float>> steps{
        row({{3, 1.0f}, {15, 1.5f}}),             // "▁gr" 1.0+4.5 beats "▁ba"
        row({{kBlank, 3.0f}, {4, -1.0f}}),        // "and" -1.0+4.5 beats the blank
        row({{15, 2.0f}, {7, -2.0f}, {6, -3.0f}}),  // "▁pa" beats "▁ba" and "▁p"
        row({{kBlank, 3.5f}, {8, -0.5f}}),        // "ris" 4.0 beats 3.5
        row({{kBlank, 5.0f}, {3, 0.0f}}),         // a fresh "▁gr" 4.5 does not beat a sure blank
    };
    std::vector<int> plain;
    std::vector<int> biased;
    for (const auto& logits : steps) {
        plain.push_back(nimbrel::selectToken(logits, nullptr, context));
        const int picked = nimbrel::selectToken(logits, bias.get(), context);
        bias->observe(picked);
        biased.push_back(picked);
    }
    EXPECT_EQ(plain, (std::vector<int>{15, kBlank, 15, kBlank, kBlank}));
    EXPECT_EQ(biased, (std::vector<int>{3, 4, 7, 8, kBlank}));

    // Without the emitted beginning, "ris" gets no help.
    bias->resetMatchState();
    EXPECT_EQ(nimbrel::selectToken(steps[3], bias.get(), context), kBlank);
}

TEST(NemotronVocabularyBias, EqualBoostedScoresGoToTheLowestId) {
    auto bias = makeBias();
    ASSERT_NE(bias, nullptr);
    const auto context = traceContext();
    // "▁ca" (11) and "▁Ca" (13) carry the same boost: equal logits tie.
    EXPECT_EQ(nimbrel::selectToken(row({{kBlank, 1.0f}, {11, 0.0f}, {13, 0.0f}}), bias.get(), context), 11);
    EXPECT_EQ(nimbrel::selectToken(row({{kBlank, 1.0f}, {11, 0.0f}, {13, 0.25f}}), bias.get(), context), 13);
    // Different boosts reaching the same score: still the lower id.
    EXPECT_EQ(nimbrel::selectToken(row({{kBlank, 1.0f}, {5, 0.0f}, {11, 1.5f}}), bias.get(), context), 5);
    // A boosted score that only equals the plain maximum does not win.
    EXPECT_EQ(nimbrel::selectToken(row({{kBlank, 4.5f}, {5, 0.0f}}), bias.get(), context), kBlank);
    EXPECT_EQ(nimbrel::selectToken(row({{kBlank, 4.4f}, {5, 0.0f}}), bias.get(), context), 5);
    // Candidates beyond the row are ignored.
    const std::vector<float> shortRow{0.0f, 1.0f, 0.5f, 0.0f};
    EXPECT_EQ(nimbrel::selectToken(shortRow, bias.get(), context), 3);
    const std::vector<float> shorterRow{0.0f, 1.0f, 0.5f};
    EXPECT_EQ(nimbrel::selectToken(shorterRow, bias.get(), context), 1);
}

TEST(NemotronVocabularyBias, SelectTokenIsThePlainArgMaxWithoutBias) {
    // A bias whose terms no vocabulary piece can start has no candidates.
    auto unmatched = NemotronVocabularyBias::make({term("Zzyzx")}, kPieces);
    ASSERT_NE(unmatched, nullptr);
    ASSERT_TRUE(unmatched->candidates().empty());
    const auto context = traceContext();
    const std::vector<std::vector<float>> rows{
        {0.5f},
        {1.0f, 3.0f, 3.0f, 0.0f},  // first of equal maxima
        {-1.0f, -2.0f, -0.5f},
        row({{kBlank, 2.0f}, {5, 1.9f}}),
        {std::nanf(""), 1.0f, 2.0f},
    };
    const std::vector<int> expected{0, 1, 2, kBlank, 2};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(nimbrel::selectToken(rows[i], nullptr, context), expected[i]) << i;
        EXPECT_EQ(nimbrel::selectToken(rows[i], unmatched.get(), context), expected[i]) << i;
    }
    EXPECT_THROW(nimbrel::selectToken(std::vector<float>{}, nullptr, context), nimbrel::ASRError);
}

TEST(NemotronVocabularyBias, TraceSwitchAndLine) {
    const std::vector<std::pair<const char*, bool>> values{
        {nullptr, false}, {"", false},    {"0", false},  {"false", false}, {"FALSE", false}, {"fAlSe", false},
        {"1", true},      {"true", true}, {"yes", true}, {"no", true},     {"00", true},     {" false", true},
    };
    for (const auto& [value, on] : values) {
        EXPECT_EQ(nimbrel::nemotronBiasLogSwitch(value), on) << (value ? value : "(unset)");
    }

    const auto context = traceContext();
    EXPECT_EQ(nimbrel::nemotronBiasFlipLine(kBlank, 9, 2.0f, -0.25f, context),
              "bias-flip: '<blank>'(2.0) -> '\u2581paris'(-0.25)");
    EXPECT_EQ(nimbrel::nemotronBiasFlipLine(15, 7, 0.1f, 1e-05f, context),
              "bias-flip: '\u2581ba'(0.1) -> '\u2581pa'(1e-05)");
    EXPECT_EQ(nimbrel::nemotronBiasFlipLine(15, 999, 3.0f, 1.0f, context), "bias-flip: '\u2581ba'(3.0) -> '?'(1.0)");
    const NemotronBiasTraceContext noTokenizer{kBlank, {}};
    EXPECT_EQ(nimbrel::nemotronBiasFlipLine(kBlank, 9, 2.0f, 1.0f, noTokenizer), "bias-flip: '<blank>'(2.0) -> '?'(1.0)");
    EXPECT_EQ(nimbrel::nemotronBiasFlipLine(15, 9, 2.0f, 1.0f, noTokenizer), "bias-flip: '?'(2.0) -> '?'(1.0)");

    // The switch is read once per process; the flip is written only when it is on.
    auto bias = makeBias();
    ASSERT_NE(bias, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(nimbrel::selectToken(row({{kBlank, 1.0f}, {5, 0.0f}}), bias.get(), context), 5);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, nimbrel::nemotronBiasLogEnabled() ? "bias-flip: '<blank>'(1.0) -> '\u2581grand'(0.0)\n" : "");
}

}  // namespace nemotronVocabularyBiasTests
