#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/BKTree/EditDistance.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/Rescorer/VocabularyRescorer.hpp"
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyText.hpp"
#include "nimbrel/Shared/StringUtils.hpp"
#include "platform/ML/FakeModelBackend.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace RescorerTextTests {

namespace ml = orvanta::platform::ml;
using nimbrel::CustomVocabularyTerm;
using nimbrel::VocabularyRescorer;
using Range = VocabularyRescorer::IndexRange;
namespace vt = nimbrel::vocabularytext;

CustomVocabularyTerm term(const std::string& text, std::optional<std::vector<std::string>> aliases = std::nullopt) {
    CustomVocabularyTerm made;
    made.text = text;
    made.aliases = std::move(aliases);
    made.textLowercased = vt::lowercased(text);
    return made;
}

// A rescorer over `terms`; its CTC models are never run here.
VocabularyRescorer rescorer(const std::vector<CustomVocabularyTerm>& terms) {
    static const auto melRegistration = ml::FakeModelBackend::registerModel("RescorerTextMel.mlmodelc", ml::FakeModel{});
    static const auto encoderRegistration = ml::FakeModelBackend::registerModel("RescorerTextEncoder.mlmodelc", ml::FakeModel{});
    nimbrel::CtcModels models{ml::MLModel::load("RescorerTextMel.mlmodelc"), ml::MLModel::load("RescorerTextEncoder.mlmodelc"), {}, {},
                              nimbrel::CtcModelVariant::ctc110m};
    nimbrel::CustomVocabularyContext vocabulary;
    vocabulary.terms = terms;
    return VocabularyRescorer(nimbrel::CtcKeywordSpotter(std::move(models), 1024), vocabulary, std::nullopt,
                              VocabularyRescorer::Config{});
}

// The similarity as defined: full lower-case mapping, then the package's
// character edit distance over the longer character count.
float referenceSimilarity(const std::string& a, const std::string& b) {
    const auto lowerA = vt::lowercased(a), lowerB = vt::lowercased(b);
    const auto longer = std::max(vt::graphemeCount(lowerA), vt::graphemeCount(lowerB));
    if (longer < 1) return 1.0f;
    return 1.0f - static_cast<float>(nimbrel::StringUtils::levenshteinDistance(lowerA, lowerB)) / static_cast<float>(longer);
}

// Normalisation as defined, over the whole text's full lower-case mapping.
std::string referenceNormalized(const std::string& text) {
    std::string out;
    bool lastWasSpace = true;
    for (const char32_t scalar : vt::scalars(vt::lowercased(text))) {
        const bool kept = (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0 ||
                          scalar == U'\'' || scalar == U'-';
        if (kept) {
            vt::appendScalar(out, scalar);
            lastWasSpace = false;
        } else if (scalar == U' ' || scalar == U'\t' || scalar == U'\n') {
            if (!lastWasSpace) out += ' ';
            lastWasSpace = true;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Pieces random texts are made of: ASCII, case pairs whose full mapping is
// special (İ, final sigma), combining marks, joiners, emoji, flags, Hangul,
// CJK, CR LF and invalid bytes.
const std::vector<std::string>& pieces() {
    static const std::vector<std::string> all{
        "a", "b", "A", "B", "z", "Z", " ", "-", "'", ".", "\r", "\n", "\r\n", "\t", "0", "7",
        "\xC3\xA9",                  // é
        "\xC3\x89",                  // É
        "e\xCC\x81",                 // e + combining acute
        "\xCC\x81",                  // a lone combining acute
        "\xC3\x9F",                  // ß
        "\xC4\xB0",                  // İ
        "\xCE\xA3",                  // Σ
        "\xCF\x83",                  // σ
        "\xCF\x82",                  // ς
        "\xCE\x91",                  // Α
        "\xD0\x96",                  // Ж
        "\xC8\xBA",                  // Ⱥ (lowers outside its block)
        "\xE2\x80\x8D",              // zero width joiner
        "\xE2\x80\x8B",              // zero width space
        "\xF0\x9F\x91\xA9",          // woman
        "\xF0\x9F\x8F\xBB",          // skin tone modifier
        "\xF0\x9F\x87\xAB",          // regional indicator F
        "\xF0\x9F\x87\xB7",          // regional indicator R
        "\xE1\x84\x80",              // Hangul choseong
        "\xE1\x85\xA1",              // Hangul jungseong
        "\xEA\xB0\x80",              // 가
        "\xE6\x9D\xB1",              // 東
        "\xE0\xA4\x95\xE0\xA5\x8D",  // Devanagari ka + virama
        "\xD8\x80",                  // Arabic number sign (prepend)
        "\xE2\x81\xBD",              // superscript parenthesis
        "\xC2\xBD",                  // ½
        "\xC2\xA0",                  // no-break space
        "\xFF",                      // invalid byte
        "\xC3",                      // truncated sequence
    };
    return all;
}

std::string randomText(std::mt19937& random, int maxPieces) {
    std::uniform_int_distribution<int> length(0, maxPieces);
    std::uniform_int_distribution<std::size_t> pick(0, pieces().size() - 1);
    std::string text;
    for (int i = length(random); i > 0; --i) text += pieces()[pick(random)];
    return text;
}

std::string randomAscii(std::mt19937& random, int maxLength) {
    static constexpr std::string_view alphabet = "abcdeABCDE -'.";
    std::uniform_int_distribution<int> length(0, maxLength);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text;
    for (int i = length(random); i > 0; --i) text += alphabet[pick(random)];
    return text;
}

TEST(RescorerText, SimilarityCountsCharactersOfLowerCasedTexts) {
    const struct {
        std::string a, b;
        float expected;
    } cases[] = {
        {"", "", 1.0f},
        {"abc", "", 0.0f},
        {"Kubernetes", "kubernetes", 1.0f},
        {"flaw", "lawn", 0.5f},
        {"kitten", "sitting", 1.0f - 3.0f / 7.0f},
        {"Z\xC3\xBCrich", "zurich", 1.0f - 1.0f / 6.0f},                      // Zürich: ü is one character
        {"\xC3\x89" "COLE", "\xC3\xA9" "cole", 1.0f},                        // ÉCOLE, école
        {"e\xCC\x81t\xC3\xA9", "\xC3\xA9t\xC3\xA9", 2.0f / 3.0f},             // decomposed é is not folded
        {"\xE6\x9D\xB1\xE4\xBA\xAC", "\xE4\xBA\xAC\xE9\x83\xBD", 0.0f},      // 東京, 京都
        {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 0.0f},  // two flags, one character each
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", 1.0f},  // ΟΔΟΣ lowers to a final sigma
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83", 0.75f},
        {"\xC4\xB0stanbul", "istanbul", 1.0f - 1.0f / 8.0f},                  // İ lowers to i + dot above, one character
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(nimbrel::stringSimilarity(c.a, c.b), c.expected) << c.a << " / " << c.b;
        EXPECT_FLOAT_EQ(nimbrel::stringSimilarity(c.b, c.a), c.expected) << c.b << " / " << c.a;
    }
}

// The fast paths must give exactly what the definition gives.
TEST(RescorerText, SimilarityAndDistanceMatchTheDefinitionOnRandomTexts) {
    std::mt19937 random(20240917);
    for (int i = 0; i < 6000; ++i) {
        const bool unicode = i % 3 != 0;
        const auto a = unicode ? randomText(random, 7) : randomAscii(random, 14);
        const auto b = unicode && i % 2 == 0 ? randomText(random, 7) : randomAscii(random, 14);
        ASSERT_EQ(nimbrel::stringSimilarity(a, b), referenceSimilarity(a, b)) << '"' << a << "\" / \"" << b << '"';
        ASSERT_EQ(nimbrel::editdistance::measure(a, b, false).distance, nimbrel::StringUtils::levenshteinDistance(a, b))
            << '"' << a << "\" / \"" << b << '"';
    }
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        do text = randomText(random, 8);
        while (vt::scalars(text).find(U'\uFFFD') != std::u32string::npos);
        ASSERT_EQ(nimbrel::editdistance::characterCount(text), vt::graphemeCount(text)) << text;
    }
}

TEST(RescorerText, NormalisationKeepsLettersNumbersApostrophesAndHyphens) {
    const struct {
        std::string text, expected;
    } cases[] = {
        {"  Hello,   World!  ", "hello world"},
        {"rock'n'roll", "rock'n'roll"},
        {"a\r\nb", "a b"},
        {"?!...", ""},
        {"", ""},
        {"hello.world", "helloworld"},
        {"hello, world", "hello world"},
        {"R2-D2\tC-3PO", "r2-d2 c-3po"},
        {"a\xC2\xA0" "b", "ab"},                                              // no-break space is dropped, not a separator
        {"Stra\xC3\x9F" "e \xC3\x9C" "BER", "stra\xC3\x9F" "e \xC3\xBC" "ber"},  // no folding
        {"e\xCC\x81t\xC3\xA9", "e\xCC\x81t\xC3\xA9"},                          // marks stay, no normal form
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3.", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // final sigma
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},
        {"\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x80\x81\xE5\xA4\xA7\xE9\x98\xAA", "\xE6\x9D\xB1\xE4\xBA\xAC\xE5\xA4\xA7\xE9\x98\xAA"},
        {"\xD9\xA3 \xC2\xBD", "\xD9\xA3 \xC2\xBD"},                            // Arabic-Indic three, one half
        {"caf\xC3\xA9 \xF0\x9F\x98\x80 ok", "caf\xC3\xA9 ok"},                   // symbols go, the space run collapses
        {"bad\xFF" "byte", "badbyte"},
    };
    for (const auto& c : cases) EXPECT_EQ(VocabularyRescorer::normalizeForSimilarity(c.text), c.expected) << c.text;

    std::mt19937 random(7);
    for (int i = 0; i < 4000; ++i) {
        const auto text = randomText(random, 10);
        ASSERT_EQ(VocabularyRescorer::normalizeForSimilarity(text), referenceNormalized(text)) << text;
    }
}

TEST(RescorerText, NormalizedFormsDropEmptyAndRepeatedForms) {
    using Form = VocabularyRescorer::NormalizedForm;
    EXPECT_EQ(VocabularyRescorer::normalizedForms("C.I.A.", {"CIA"}), (std::vector<Form>{{"cia", 1, std::nullopt}}));
    EXPECT_EQ(VocabularyRescorer::normalizedForms("Dr. Smith", {"Doctor Smith"}),
              (std::vector<Form>{{"dr smith", 2, std::nullopt}, {"doctor smith", 2, "Doctor Smith"}}));
    EXPECT_EQ(VocabularyRescorer::normalizedForms("!!", {"--", "Pay Pal", "paypal", "PAY  PAL"}),
              (std::vector<Form>{{"--", 1, "--"}, {"pay pal", 2, "Pay Pal"}, {"paypal", 1, "paypal"}}));
    EXPECT_TRUE(VocabularyRescorer::normalizedForms("...", {"", "?"}).empty());
}

TEST(RescorerText, FormsOfATermGatherAliasesOfEverySpellingOfIt) {
    using Form = VocabularyRescorer::NormalizedForm;
    const std::vector<CustomVocabularyTerm> terms{term("Dr. Smith", std::vector<std::string>{"Doctor Smith"}),
                                                  term("Other", std::vector<std::string>{"X", "!?"}),
                                                  term("DR. SMITH", std::vector<std::string>{"D. Smith", "Dr Smith"}),
                                                  term("...")};
    const auto lookup = rescorer(terms);
    EXPECT_EQ(lookup.buildNormalizedForms(terms[0]),
              (std::vector<Form>{{"dr smith", 2, std::nullopt}, {"doctor smith", 2, "Doctor Smith"}, {"d smith", 2, "D. Smith"}}));
    // A term outside the vocabulary brings only its own aliases.
    EXPECT_EQ(lookup.buildNormalizedForms(term("Acme", std::vector<std::string>{"ACME Corp"})),
              (std::vector<Form>{{"acme", 1, std::nullopt}, {"acme corp", 2, "ACME Corp"}}));
    EXPECT_EQ(lookup.buildVocabularyNormalizedSet(),
              (std::set<std::string>{"dr smith", "doctor smith", "other", "x", "d smith"}));
    EXPECT_TRUE(rescorer({}).buildVocabularyNormalizedSet().empty());
}

TEST(RescorerText, CapitalisationCarriesOverTheFirstCharacterOnly) {
    const auto lookup = rescorer({});
    const struct {
        std::string original, replacement, expected;
    } cases[] = {
        {"Hello", "world", "World"},
        {"hello", "world", "world"},
        {"Hello", "", ""},
        {"", "world", "world"},
        {"HELLO", "world wide", "World wide"},
        {"Hello", "iPhone", "IPhone"},
        {"Hello", "World", "World"},
        {"Hello", "123abc", "123abc"},
        {"Hello", "\xC7\x85" "emal", "\xC7\x85" "emal"},                            // a title-case first letter is kept
        {"\xC7\x85" "emal", "world", "world"},                                          // a title-case original is not upper case
        {"42", "world", "world"},
        {"\xC3\x89" "cole", "\xC3\xA9" "cole", "\xC3\x89" "cole"},                    // École
        {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "\xD0\xBC\xD0\xB8\xD1\x80", "\xD0\x9C\xD0\xB8\xD1\x80"},  // Москва, мир
        {"Stra\xC3\x9F" "e", "\xC3\x9F" "x", "SSx"},                                   // full upper-case mapping
        {"\xE6\x9D\xB1\xE4\xBA\xAC", "tokyo", "tokyo"},                               // caseless original
        {"e\xCC\x81t\xC3\xA9", "x", "x"},
        {"E\xCC\x81t\xC3\xA9", "e\xCC\x81t\xC3\xA9", "E\xCC\x81t\xC3\xA9"},            // decomposed É, one character
    };
    for (const auto& c : cases)
        EXPECT_EQ(lookup.preserveCapitalization(c.original, c.replacement), c.expected) << c.original << " / " << c.replacement;
}

TEST(RescorerText, WordBoundaryMarker) {
    const struct {
        std::string token;
        bool boundary;
        std::string stripped;
    } cases[] = {
        {"\xE2\x96\x81hello", true, "hello"},
        {" hello", true, "hello"},
        {"hello", false, "hello"},
        {"\xE2\x96\x81", true, ""},
        {"", false, ""},
        {"h\xE2\x96\x81", false, "h\xE2\x96\x81"},
        {"\xE2\x96\x81\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9"},
        {"\xE2\x96\x81\xCC\x81x", false, "\xE2\x96\x81\xCC\x81x"},  // a mark joins the marker into another character
        {"  x", true, " x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nimbrel::isWordBoundary(c.token), c.boundary) << c.token;
        EXPECT_EQ(nimbrel::stripWordBoundaryPrefix(c.token), c.stripped) << c.token;
    }
}

TEST(RescorerText, SubstringByUtf8Range) {
    const std::string text = "Z\xC3\xBCrich e\xCC\x81t\xC3\xA9";  // Zürich été, the first é decomposed
    const struct {
        Range range;
        std::optional<std::string> expected;
    } cases[] = {
        {{0, 7}, "Z\xC3\xBCrich"},
        {{0, 0}, ""},
        {{8, 14}, "e\xCC\x81t\xC3\xA9"},
        {{14, 14}, ""},
        {{2, 7}, std::nullopt},   // inside ü
        {{8, 9}, std::nullopt},   // between e and its combining mark
        {{-1, 3}, std::nullopt},
        {{5, 4}, std::nullopt},
        {{0, 15}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VocabularyRescorer::substring(text, c.range), c.expected) << c.range.lowerBound << ".." << c.range.upperBound;
}

TEST(RescorerText, SafeLexicalBoundaries) {
    const struct {
        std::string character;
        bool safe;
    } cases[] = {
        {"a", true}, {"7", true}, {"\xC2\xBD", true},            // ½ has a numeric type
        {"\xE6\x9D\xB1", true},                                  // 東
        {"e\xCC\x81", true},
        {"#", true}, {".", true}, {"-", true}, {"'", true}, {"\xE2\x80\x99", true}, {"^", true},
        {"+", true}, {"$", true}, {"\xE2\x82\xAC", true},        // €
        {"+\xCC\x81", true},                                     // a math symbol with a mark
        {"!", false}, {"(", false}, {"\"", false}, {",", false}, {" ", false},
        {"\xCC\x81", false},                                     // a mark alone
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(VocabularyRescorer::isSafeLexicalBoundary(c.character), c.safe) << c.character;
}

TEST(RescorerText, LexicalRangeTrimsWrappersAndStops) {
    const auto whole = [](const std::string& text) { return Range{0, static_cast<std::int64_t>(vt::graphemeCount(text))}; };
    const struct {
        std::string text;
        std::optional<Range> expected;
    } cases[] = {
        {"\xE2\x80\x9C\xE2\x80\x9D.", std::nullopt},                       // only quotation marks and a stop
        {"\xC2\xAB" "Z\xC3\xBCrich\xC2\xBB", Range{2, 9}},                 // «Zürich»
        {"Bob!", std::nullopt},
        {"\xE2\x80\x9C" "Acme.\xE2\x80\x9D", Range{3, 7}},                 // “Acme.”
        {"e.g.", Range{0, 3}},
        {"A+", Range{0, 2}},
        {"$5", Range{0, 2}},
        {"(word)", std::nullopt},
        {"\"x\"", Range{1, 2}},
        {"\xE3\x80\x8C\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x80\x8D\xE3\x80\x82", Range{3, 9}},  // 「東京」。
        {"\"\"", std::nullopt},
        {".", std::nullopt},                                                // a lone stop is trimmed away
        {"\xE2\x80\x9D", std::nullopt},
        {"a\xE2\x80\xA6\xE2\x80\xA6", Range{0, 1}},                        // a……
        {"\xC2\xBB" "a", std::nullopt},                                     // a closing mark does not lead
    };
    for (const auto& c : cases) EXPECT_EQ(VocabularyRescorer::lexicalUTF8Range(whole(c.text), c.text), c.expected) << c.text;

    EXPECT_EQ(VocabularyRescorer::lexicalUTF8Range({3, 5}, "ab Z\xC3\xBCrich"), (Range{3, 6}));  // Zü by characters
    EXPECT_EQ(VocabularyRescorer::lexicalUTF8Range({2, 2}, "abc"), std::nullopt);
    EXPECT_EQ(VocabularyRescorer::lexicalUTF8Range({2, 1}, "abc"), std::nullopt);
    EXPECT_EQ(VocabularyRescorer::lexicalUTF8Range({1, 9}, "abc"), std::nullopt);
    EXPECT_EQ(VocabularyRescorer::lexicalUTF8Range({-1, 2}, "abc"), std::nullopt);
}

TEST(RescorerText, AlignmentNeedsExactlyOnePlacement) {
    using Ranges = std::vector<std::optional<Range>>;
    const struct {
        std::string text;
        std::vector<std::string> words;
        Ranges expected;
    } cases[] = {
        {"the cat, the cat", {"the", "cat"}, {std::nullopt, std::nullopt}},   // letters remain after the last word
        {"Hi, Bob.", {"Hi,", "Bob."}, {Range{0, 2}, Range{4, 7}}},
        {"a.a", {"a.", "a"}, {Range{0, 1}, Range{2, 3}}},
        {"a..a", {"a.", ".a"}, {Range{0, 1}, Range{2, 4}}},                   // a leading stop is kept
        {"a..a", {"a", ".", "a"}, {std::nullopt, std::nullopt, std::nullopt}},  // either stop fits the middle word
        // Both placements of the stop lead on to the same remaining words.
        {"a..b c", {"a", ".", "b", "c"}, {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {"ab", {"a", "b"}, {Range{0, 1}, Range{1, 2}}},
        {"the cat", {"the", "dog"}, {std::nullopt, std::nullopt}},
        {"the cat", {"cat"}, {std::nullopt}},                                  // letters before the first word
        {"  \xC2\xAB" "Z\xC3\xBCrich\xC2\xBB est l\xC3\xA0 !", {"\xC2\xAB" "Z\xC3\xBCrich\xC2\xBB", "est", "l\xC3\xA0"},
         {Range{4, 11}, Range{14, 17}, Range{18, 21}}},
        {"(Acme) Corp", {"(Acme)", "Corp"}, {std::nullopt, Range{7, 11}}},     // an unsafe word alone loses its range
        {"\xE6\x9D\xB1\xE4\xBA\xAC \xE5\xA4\xA7\xE9\x98\xAA", {"\xE6\x9D\xB1\xE4\xBA\xAC", "\xE5\xA4\xA7\xE9\x98\xAA"},
         {Range{0, 6}, Range{7, 13}}},
        {"e\xCC\x81t\xC3\xA9", {"e"}, {std::nullopt}},                         // a word ending inside a character
        {"The cat", {"the", "cat"}, {std::nullopt, std::nullopt}},             // case-sensitive
        {"", {"a"}, {std::nullopt}},
        {"abc", {"abc", ""}, {std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(VocabularyRescorer::alignBaseWordsToUTF8Ranges(c.text, c.words), c.expected) << c.text;
    EXPECT_TRUE(VocabularyRescorer::alignBaseWordsToUTF8Ranges("anything", {}).empty());
}

TEST(RescorerText, AlignmentOfLongTranscripts) {
    // A ten-minute transcript: every word placed once, punctuation trimmed.
    std::string text;
    std::vector<std::string> words;
    std::vector<std::optional<Range>> expected;
    for (int i = 0; i < 10000; ++i) {
        const std::string word = "w" + std::to_string(i % 97) + (i % 10 == 9 ? "." : "");
        if (!text.empty()) text += ' ';
        const auto start = static_cast<std::int64_t>(text.size());
        text += word;
        words.push_back(word);
        expected.push_back(Range{start, start + static_cast<std::int64_t>(word.size()) - (i % 10 == 9 ? 1 : 0)});
    }
    EXPECT_EQ(VocabularyRescorer::alignBaseWordsToUTF8Ranges(text, words), expected);

    // Short words that fit anywhere in a long run of punctuation, and a last
    // word found nowhere: bounded work, no placement.
    const std::string dashes(3000, '-');
    std::vector<std::string> manyDashes(1000, "-");
    manyDashes.push_back("x");
    EXPECT_EQ(VocabularyRescorer::alignBaseWordsToUTF8Ranges(dashes, manyDashes),
              std::vector<std::optional<Range>>(manyDashes.size()));
}

}  // namespace RescorerTextTests
