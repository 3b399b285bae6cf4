/*
 * Checks how vocabulary files, written as JSON or as plain lines, become terms with weights,
 * aliases and token ids, and how bad input is reported. Most tests write a file into a temporary
 * directory, load it, and compare either the resulting terms and settings or the error's kind,
 * position and message. Each format has its own loader, and a third entry point picks between them
 * by the file's first significant byte. Log output is captured by swapping in a system log for the
 * whole process, so a capture has to exist before the load it watches.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.hpp"
#include "nimbrel/Shared/AppLogger.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace CustomVocabularyTests {

using nimbrel::AppLogger;
using nimbrel::ContextBiasingConstants;
using nimbrel::CustomVocabularyConfig;
using nimbrel::CustomVocabularyContext;
using nimbrel::CustomVocabularyError;
using nimbrel::CustomVocabularyTerm;
using orvanta::testing::TempDir;
using orvanta::testing::writeFile;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// Keeps each logged line with its system-log type.
class TypedLog : public AppLogger::SystemLog {
public:
    // Every level counts as enabled, so debug lines are not held back because of their level.
    bool isEnabled(AppLogger::LogType) const override { return true; }
    void write(const std::string&, const std::string& category, AppLogger::LogType type,
               const std::string& message) override {
        std::lock_guard lock(mutex_);
        // Other categories are dropped, so unrelated log lines cannot upset a comparison of the
        // whole list.
        if (category == "CustomVocabulary") lines_.emplace_back(type, message);
    }
    // Returns a copy made under the lock, so the caller can read it while logging goes on.
    std::vector<std::pair<AppLogger::LogType, std::string>> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<AppLogger::LogType, std::string>> lines_;
};

// Installs a fresh log for its lifetime. The log is process-wide, so of two live captures only the
// newer one receives lines. The destructor sets no log at all rather than the earlier one, so an
// outer capture stays silent after an inner one ends.
class LogCapture {
public:
    LogCapture() : log_(std::make_shared<TypedLog>()) { AppLogger::setSystemLog(log_); }
    ~LogCapture() { AppLogger::setSystemLog(nullptr); }
    // Not copyable: the destructor of a copy would remove the log while the first capture still
    // needs it.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::vector<std::pair<AppLogger::LogType, std::string>> lines() const { return log_->lines(); }

private:
    std::shared_ptr<TypedLog> log_;
};

// Returns the full path so that a call can be passed straight to a loader. Loops that use one name
// again rely on each write replacing the content before it.
fs::path write(const TempDir& dir, const std::string& name, const std::string& content) {
    writeFile(dir / name, content);
    return dir / name;
}

Strings texts(const CustomVocabularyContext& vocabulary) {
    Strings out;
    for (const auto& term : vocabulary.terms) out.push_back(term.text);
    return out;
}

// Alpha is compared with the shared constant and the others with literal numbers, so a changed
// default for one of those has to be changed here too.
void expectDefaults(const CustomVocabularyContext& vocabulary) {
    EXPECT_EQ(vocabulary.alpha, ContextBiasingConstants::defaultAlpha);
    EXPECT_EQ(vocabulary.minCtcScore, -12.0f);
    EXPECT_EQ(vocabulary.minSimilarity, 0.52f);
    EXPECT_EQ(vocabulary.minCombinedConfidence, 0.54f);
    EXPECT_EQ(vocabulary.minTermLength, 3);
}

TEST(CustomVocabularyTerm, ConstructionClampsAndLowercases) {
    // Similarity is held to the range 0 to 1: 1.7 becomes 1, -0.2 becomes 0, the bound 1 stays,
    // and an absent value stays absent instead of turning into 0.
    const struct {
        std::optional<float> given;
        std::optional<float> kept;
    } clamps[] = {{1.7f, 1.0f}, {-0.2f, 0.0f}, {0.3f, 0.3f}, {1.0f, 1.0f}, {std::nullopt, std::nullopt}};
    for (const auto& c : clamps) {
        const CustomVocabularyTerm term("x", 250.0f, std::nullopt, std::nullopt, std::nullopt, c.given);
        EXPECT_EQ(term.minSimilarity, c.kept);
        // The weight has no such range: 250 is kept as given.
        EXPECT_EQ(term.weight, 250.0f);
    }
    // The full mapping: capital I with dot above lowers to i and a combining dot.
    EXPECT_EQ(CustomVocabularyTerm("\xC4\xB0stanbul").textLowercased, "i\xCC\x87stanbul");
    // Lowercasing has to work on characters, not bytes: the last letter goes from D0 A1 to D1 81,
    // so even its lead byte changes.
    EXPECT_EQ(CustomVocabularyTerm("MOSKVA \xD0\x9C\xD0\x9E\xD0\xA1").textLowercased, "moskva \xD0\xBC\xD0\xBE\xD1\x81");
}

TEST(CustomVocabularyTerm, SanitizingChecks) {
    // Control characters are removed with nothing put in their place, so words they parted run
    // together: "Foo\r\nBar" becomes "FooBar". Both spellings of an accented letter, one code
    // point or a base letter with a combining mark, get the same warning. Warnings are compared in
    // order, numbers before unusual characters. Some literals are split after a hex escape because
    // the escape would otherwise take in a following hex digit, such as the B of "Baz".
    const struct {
        std::string text;
        std::string sanitized;
        Strings warnings;
    } cases[] = {
        {"Foo\tBar", "FooBar", {"contains control characters"}},
        {"Foo\r\nBar\x0B" "Baz Qux", "FooBarBaz Qux", {"contains control characters"}},
        // Other control or format characters stay; the text is checked again as left.
        {"a\xE2\x80\x8B" "b\t", "a\xE2\x80\x8B" "b", {"contains control characters", "contains unusual characters"}},
        {"Caf\xC3\xA9", "Caf\xC3\xA9", {"contains diacritics - consider adding ASCII alias"}},
        {"Cafe\xCC\x81", "Cafe\xCC\x81", {"contains diacritics - consider adding ASCII alias"}},
        {"R2D2", "R2D2", {"contains numbers", "contains unusual characters"}},
        {"AT&T", "AT&T", {"contains unusual characters"}},
        {"rock'n'roll", "rock'n'roll", {}},
        {"e-mail", "e-mail", {}},
        {"O\xE2\x80\x99" "Brien", "O\xE2\x80\x99" "Brien", {"contains unusual characters"}},
        {"  ", "  ", {}},
        {"\xE6\x9D\xB1\xE4\xBA\xAC", "\xE6\x9D\xB1\xE4\xBA\xAC", {}},  // Tokyo in kanji
        {"\xD9\xA3", "\xD9\xA3", {"contains numbers", "contains unusual characters"}},  // Arabic-Indic three
        {"\t", "", {"contains control characters"}},
        {"\xC2\xBD", "\xC2\xBD", {"contains unusual characters"}},  // a fraction is a number, not a digit
        // Conjoining jamo compose without any mark: canonically the same text.
        {"\xE1\x84\x80\xE1\x85\xA1", "\xE1\x84\x80\xE1\x85\xA1", {}},
    };
    for (const auto& c : cases) {
        const auto result = CustomVocabularyContext::sanitizeVocabularyTerm(c.text);
        EXPECT_EQ(result.sanitized, c.sanitized) << c.text;
        EXPECT_EQ(result.warnings, c.warnings) << c.text;
    }
}

TEST(CustomVocabularyJson, ReadsEveryKeyAndDefaults) {
    TempDir dir;
    // In a raw string the backslashes reach the JSON parser as written, so \t here is a JSON
    // escape; a bare tab inside a JSON string would be a syntax error.
    const auto file = write(dir, "vocab.json", R"({
  "alpha": 0.25, "minCtcScore": -9, "minSimilarity": 0.6, "minCombinedConfidence": null,
  "minTermLength": 4, "comment": "unknown keys are ignored",
  "terms": [
    {"text": "Kubernetes", "weight": 250, "aliases": ["k8s", "kube"], "tokenIds": [1, 2],
     "ctcTokenIds": [3], "minSimilarity": 1.7, "extra": true},
    {"text": "Salesforce", "weight": null, "aliases": [], "minSimilarity": -0.2},
    {"text": "Caf\u00e9", "aliases": ["\t", ""]},
    {"text": "Foo\tBar"},
    {"text": "  "},
    {"text": "\t\n"}
  ]
})");
    const auto vocabulary = CustomVocabularyContext::load(file);
    EXPECT_EQ(vocabulary.alpha, 0.25f);
    EXPECT_EQ(vocabulary.minCtcScore, -9.0f);
    EXPECT_EQ(vocabulary.minSimilarity, 0.6f);
    // A null setting counts as a missing one and takes the default.
    EXPECT_EQ(vocabulary.minCombinedConfidence, 0.54f);
    EXPECT_EQ(vocabulary.minTermLength, 4);
    // Six terms go in and five come out: "\t\n" has nothing left once its control characters are
    // removed, so it is skipped.
    ASSERT_EQ(vocabulary.terms.size(), 5u);
    // The weight of 250 comes through unchanged, while the similarity of 1.7 is clamped to 1.
    EXPECT_EQ(vocabulary.terms[0], CustomVocabularyTerm("Kubernetes", 250.0f, Strings{"k8s", "kube"},
                                                        std::vector<std::int64_t>{1, 2}, std::vector<std::int64_t>{3}, 1.0f));
    EXPECT_EQ(vocabulary.terms[0].textLowercased, "kubernetes");
    // A null weight and an empty alias list both end up as absent values.
    EXPECT_EQ(vocabulary.terms[1], CustomVocabularyTerm("Salesforce", std::nullopt, std::nullopt, std::nullopt,
                                                        std::nullopt, 0.0f));
    EXPECT_EQ(vocabulary.terms[2].text, "Caf\xC3\xA9");
    // The tab alias is empty once sanitized and the other is empty from the start; a list with no
    // alias left becomes absent, not an empty list.
    EXPECT_EQ(vocabulary.terms[2].aliases, std::nullopt);
    EXPECT_EQ(vocabulary.terms[3].text, "FooBar");
    EXPECT_EQ(vocabulary.terms[3].textLowercased, "foobar");
    // Spaces are not control characters, so a term made of spaces only is kept in this format.
    EXPECT_EQ(vocabulary.terms[4].text, "  ");

    const auto empty = CustomVocabularyContext::load(write(dir, "empty.json", R"({"terms": []})"));
    EXPECT_TRUE(empty.terms.empty());
    expectDefaults(empty);
}

// Term texts are names of people and clients: what the checks find about
// them never reaches the console or the error log.
TEST(CustomVocabularyJson, TermFindingsAreLoggedAtDebugLevel) {
    TempDir dir;
    const auto file = write(dir, "vocab.json", R"({"terms": [
      {"text": "Foo\tBar"}, {"text": "Caf\u00e9"}, {"text": "R2D2"}, {"text": "e-mail"}, {"text": "\t"},
      {"text": "Plain", "aliases": ["AT&T"]}]})");
    // Made after the file is written and before the load, so it sees what the load logs.
    const LogCapture capture;
    (void)CustomVocabularyContext::load(file);
    using Type = AppLogger::LogType;
    // The whole list is compared, so a line too many fails as well. "e-mail" gives no finding, and
    // the alias "AT&T" logs nothing although the same text as a term would be unusual. The
    // messages quote the text as it was before sanitizing, tab included. The last term gives two
    // lines, first the finding and then the skip.
    const std::vector<std::pair<Type, std::string>> expected{
        {Type::debug, "Term 'Foo\tBar': contains control characters"},
        {Type::debug, "Term 'Caf\xC3\xA9': contains diacritics - consider adding ASCII alias"},
        {Type::debug, "Term 'R2D2': contains numbers, contains unusual characters"},
        {Type::debug, "Term '\t': contains control characters"},
        {Type::debug, "Term '\t' is empty after sanitization, skipping"},
    };
    EXPECT_EQ(capture.lines(), expected);

    // The simple format logs nothing.
    const LogCapture simpleCapture;
    (void)CustomVocabularyContext::loadFromSimpleFormat(write(dir, "vocab.txt", "R2D2\nCaf\xC3\xA9\n"));
    // Both terms would cause findings in a JSON file, so the silence belongs to the format and not
    // to the texts.
    EXPECT_TRUE(simpleCapture.lines().empty());
}

TEST(CustomVocabularySimple, ReadsLinesAsWrittenByHand) {
    TempDir dir;
    // Lines end here not only with LF, CR and CRLF but also with vertical tab, form feed, U+0085,
    // U+2028 and U+2029, and the last line has no end mark. The byte-order mark at the start must
    // not become part of the first term.
    const std::string content =
        "\xEF\xBB\xBF"
        "Kubernetes: k8s, kube\r\n"
        "  # a comment\r\n"
        "\r\n"
        "Salesforce :  SFDC , sales force\r"
        "a:b:c\n"
        "x: , ,y\n"
        ":foo\n"
        "\t Plain term \t\x0B"
        "\xE6\x9D\xB1\xE4\xBA\xAC: \xE3\x81\xA8\xE3\x81\x86\xE3\x81\x8D\xE3\x82\x87\xE3\x81\x86, Tokyo\x0C"
        "\xE5\x8C\x97\xE4\xBA\xAC\xC2\x85"
        "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0: Moskva\xE2\x80\xA8"
        "\xD8\xA7\xD9\x84\xD9\x82\xD8\xA7\xD9\x87\xD8\xB1\xD8\xA9: Cairo\xE2\x80\xA9"
        "Lonely:\n"
        "Foo\tBar: Baz\tQux,  \t ";
    const auto vocabulary = CustomVocabularyContext::loadFromSimpleFormat(write(dir, "vocab.txt", content));
    // Only the first colon parts a term from its aliases, so "a:b:c" gives the term "a" with the
    // alias "b:c". Empty aliases are dropped, which leaves only "y" from "x: , ,y". The comment,
    // the blank line and ":foo", which has no text before its colon, give no term. Outer blanks
    // are trimmed and inner tabs removed, so "Foo\tBar" becomes "FooBar".
    const struct {
        std::string text;
        std::optional<Strings> aliases;
    } expected[] = {
        {"Kubernetes", Strings{"k8s", "kube"}},
        {"Salesforce", Strings{"SFDC", "sales force"}},
        {"a", Strings{"b:c"}},
        {"x", Strings{"y"}},
        {"Plain term", std::nullopt},
        {"\xE6\x9D\xB1\xE4\xBA\xAC", Strings{"\xE3\x81\xA8\xE3\x81\x86\xE3\x81\x8D\xE3\x82\x87\xE3\x81\x86", "Tokyo"}},
        {"\xE5\x8C\x97\xE4\xBA\xAC", std::nullopt},
        {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", Strings{"Moskva"}},
        {"\xD8\xA7\xD9\x84\xD9\x82\xD8\xA7\xD9\x87\xD8\xB1\xD8\xA9", Strings{"Cairo"}},
        {"Lonely", std::nullopt},
        {"FooBar", Strings{"BazQux"}},
    };
    // Stops the test before the loop could index past the loaded terms, and prints the texts to
    // show which line was split wrongly.
    ASSERT_EQ(vocabulary.terms.size(), std::size(expected)) << testing::PrintToString(texts(vocabulary));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& term = vocabulary.terms[i];
        EXPECT_EQ(term.text, expected[i].text) << i;
        EXPECT_EQ(term.aliases, expected[i].aliases) << i;
        EXPECT_EQ(term.weight, 10.0f) << i;
        // A line can carry only a text and aliases, so the ids and the similarity stay absent.
        EXPECT_FALSE(term.tokenIds || term.ctcTokenIds || term.minSimilarity) << i;
    }
    // These files have no place for settings either, so all of them keep their defaults.
    expectDefaults(vocabulary);
}

TEST(CustomVocabularyFile, ChoosesTheFormatByTheFirstByte) {
    TempDir dir;
    // Spaces, tabs, CR, LF and a byte-order mark are passed over; a "{" after them means JSON and
    // anything else means lines. A form feed is not passed over, so "\x0C{Alpha" is read as lines,
    // where the form feed ends an empty first line and "{Alpha" becomes a term. An array is read
    // as lines too, and its whole text becomes one term.
    const struct {
        const char* name;
        std::string content;
        bool json;
        Strings texts;
    } cases[] = {
        {"blank lines, then an object", " \r\n\t\n{\"terms\": [{\"text\": \"Alpha\"}]}", true, {"Alpha"}},
        {"a byte-order mark, then lines", "\xEF\xBB\xBF" "Alpha\nBeta\n", false, {"Alpha", "Beta"}},
        {"a byte-order mark, then an object", "\xEF\xBB\xBF\n{\"terms\": [{\"text\": \"Alpha\"}]}", true, {"Alpha"}},
        {"a form feed is not blank here", "\x0C{Alpha", false, {"{Alpha"}},
        {"an array is not a vocabulary object", "[\"Alpha\"]", false, {"[\"Alpha\"]"}},
        {"an empty file", "", false, {}},
        {"only blanks", " \n\r\n\t", false, {}},
    };
    for (const auto& c : cases) {
        // The file name has no extension, so only the content can decide the format.
        const auto vocabulary = CustomVocabularyContext::loadVocabularyFile(write(dir, "vocab", c.content));
        EXPECT_EQ(texts(vocabulary), c.texts) << c.name;
        // Simple-format terms weigh 10; these JSON terms give no weight.
        if (!vocabulary.terms.empty()) {
            EXPECT_EQ(vocabulary.terms[0].weight, c.json ? std::nullopt : std::optional<float>(10.0f)) << c.name;
        }
    }
}

TEST(CustomVocabularyFile, ReadsTenThousandTerms) {
    TempDir dir;
    nlohmann::json terms = nlohmann::json::array();
    std::string simple;
    for (int i = 0; i < 10000; ++i) {
        const std::string text = "Term\xC3\xA9 " + std::to_string(i);
        // The JSON library takes a list of pairs that each start with a string as an object, so
        // this adds one object with two keys.
        terms.push_back({{"text", text}, {"aliases", {"alias " + std::to_string(i)}}});
        simple += text + ": alias " + std::to_string(i) + "\n";
    }
    const auto json = CustomVocabularyContext::loadVocabularyFile(write(dir, "big.json", nlohmann::json{{"terms", terms}}.dump()));
    const auto text = CustomVocabularyContext::loadVocabularyFile(write(dir, "big.txt", simple));
    // Both formats must give the same terms. The count together with the last entry shows that
    // nothing was dropped or moved, and an entry from the middle checks the lowercased text.
    for (const auto* vocabulary : {&json, &text}) {
        ASSERT_EQ(vocabulary->terms.size(), 10000u);
        EXPECT_EQ(vocabulary->terms[9999].text, "Term\xC3\xA9 9999");
        EXPECT_EQ(vocabulary->terms[9999].aliases, Strings{"alias 9999"});
        EXPECT_EQ(vocabulary->terms[4321].textLowercased, "term\xC3\xA9 4321");
    }
}

// Where a JSON vocabulary goes wrong: the case, the place and the words a
// user needs to fix it.
TEST(CustomVocabularyFile, MalformedJsonNamesThePlace) {
    // Lines, columns, terms and list items count from 1. The column points at the offending value,
    // or at the opening brace of the object that lacks a key. It counts characters, not bytes: in
    // the "weight" case the two-byte letters of the text count once each, which puts 1e300 at
    // column 38 and not 40. CRLF counts as one line break, and the term is absent when the fault
    // lies outside the terms.
    const struct {
        const char* name;
        std::string content;
        std::size_t line;
        std::size_t column;
        std::optional<std::size_t> term;
        std::string key;
        std::string detail;
    } cases[] = {
        {"wrong-typed minSimilarity in term 3",
         "{\n  \"terms\": [\n    {\"text\": \"Alpha\"},\n    {\"text\": \"Beta\"},\n"
         "    {\"text\": \"Gamma\", \"minSimilarity\": \"high\"}\n  ]\n}\n",
         5, 40, 3, "minSimilarity", "\"minSimilarity\" must be a number, not a string"},
        {"no terms", "{\"alpha\": 0.5}", 1, 1, std::nullopt, "terms", "the vocabulary has no \"terms\" list"},
        {"null terms", "{\"terms\": null}", 1, 11, std::nullopt, "terms", "\"terms\" must be an array, not null"},
        {"terms as an object", "{\"terms\": {\"text\": \"A\"}}", 1, 11, std::nullopt, "terms",
         "\"terms\" must be an array, not an object"},
        {"a term without text", "{\"terms\": [{\"text\": \"A\"},\r\n  {\"weight\": 2}]}", 2, 3, 2, "text",
         "the term has no \"text\""},
        {"a text that is a number", "{\"terms\": [{\"text\": 42}]}", 1, 21, 1, "text", "\"text\" must be a string, not a number"},
        {"a term that is a string", "{\"terms\": [\"Alpha\"]}", 1, 12, 1, "", "a term must be an object, not a string"},
        {"an alias that is a number", "{\"terms\": [{\"text\": \"A\", \"aliases\": [\"b\", 3]}]}", 1, 43, 1, "aliases",
         "\"aliases\" must hold strings only; item 2 is a number"},
        {"a token id with a fraction", "{\"terms\": [{\"text\": \"A\", \"tokenIds\": [1.5]}]}", 1, 39, 1, "tokenIds",
         "\"tokenIds\" must hold 64-bit whole numbers only; item 1 is 1.5"},
        {"a fractional term length", "{\"terms\": [], \"minTermLength\": 2.5}", 1, 32, std::nullopt, "minTermLength",
         "\"minTermLength\" must be a whole number, not 2.5"},
        {"a weight too large for a float", "{\"terms\": [{\"text\": \"\xC3\xA9t\xC3\xA9\", \"weight\": 1e300}]}", 1, 38, 1,
         "weight", "\"weight\" is 1e+300, which does not fit in a 32-bit float"},
        {"the later of duplicate keys", "{\"terms\": [{\"alpha\": 1, \"text\": \"A\", \"text\": true}]}", 1, 46, 1, "text",
         "\"text\" must be a string, not a Boolean"},
        {"a root that is an array", "[]", 1, 1, std::nullopt, "", "the vocabulary must be a JSON object, not an array"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const auto file = write(dir, "vocab.json", c.content);
        try {
            (void)CustomVocabularyContext::load(file);
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const CustomVocabularyError& error) {
            // Stops here on another kind, because std::get would then throw and hide which case
            // went wrong.
            ASSERT_TRUE(std::holds_alternative<CustomVocabularyError::InvalidVocabulary>(error.kind())) << c.name;
            const auto& invalid = std::get<CustomVocabularyError::InvalidVocabulary>(error.kind());
            EXPECT_EQ(invalid.file, file) << c.name;
            // Compared as a pair so that a failure shows line and column together.
            EXPECT_EQ(std::pair(invalid.line, invalid.column), std::pair(c.line, c.column)) << c.name;
            EXPECT_EQ(invalid.term, c.term) << c.name;
            EXPECT_EQ(invalid.key, c.key) << c.name;
            EXPECT_EQ(invalid.detail, c.detail) << c.name;
        }
    }

    // The same first case goes through the entry that picks the format, to show that its error
    // comes through whole and to check how the message joins file, position, term and detail.
    const auto file = write(dir, "vocab.json", cases[0].content);
    try {
        (void)CustomVocabularyContext::loadVocabularyFile(file);
        ADD_FAILURE() << "loaded";
    } catch (const CustomVocabularyError& error) {
        EXPECT_EQ(std::string(error.what()), "Invalid vocabulary file '" + file.string() +
                                                 "', line 5, column 40: term 3: \"minSimilarity\" must be a number, "
                                                 "not a string");
    }
}

TEST(CustomVocabularyFile, BrokenJsonKeepsTheParserDetail) {
    // Here the text is not valid JSON at all, so the parser stops before any key is looked at. The
    // position is where it gave up: at the "]" after a trailing comma, or one column past the end
    // of an unclosed file, 12 after eleven characters. 1e400 belongs here because it is too large
    // even for a double; 1e300 fits a double, so it parses and is refused only later as a weight.
    const struct {
        const char* name;
        std::string content;
        std::size_t line;
        std::size_t column;
        std::string detailStart;
    } cases[] = {
        {"a trailing comma", "{\n  \"terms\": [\n    {\"text\": \"A\"},\n  ]\n}", 4, 3, "syntax error while parsing value"},
        {"an unclosed object", "{\"terms\": [", 1, 12, "syntax error while parsing value"},
        {"a number beyond any float", "{\"terms\": [\n {\"text\": \"A\", \"weight\": 1e400}]}", 2, 26,
         "number overflow parsing '1e400'"},
        {"invalid UTF-8 in a string", "{\"terms\": [{\"text\": \"caf\xE9\"}]}", 1, 25, "syntax error while parsing value - invalid string: ill-formed UTF-8 byte"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const auto file = write(dir, "vocab.json", c.content);
        try {
            (void)CustomVocabularyContext::loadVocabularyFile(file);
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const CustomVocabularyError& error) {
            ASSERT_TRUE(std::holds_alternative<CustomVocabularyError::MalformedJSON>(error.kind())) << c.name;
            const auto& malformed = std::get<CustomVocabularyError::MalformedJSON>(error.kind());
            EXPECT_EQ(std::pair(malformed.line, malformed.column), std::pair(c.line, c.column)) << c.name;
            // Only the start is compared, since the rest is the JSON library's own wording.
            EXPECT_TRUE(malformed.detail.starts_with(c.detailStart)) << c.name << ": " << malformed.detail;
            EXPECT_NE(std::string(error.what()).find("line " + std::to_string(c.line) + ", column "), std::string::npos);
        }
    }
}

TEST(CustomVocabularyFile, SimpleFormatRejectsInvalidUtf8) {
    // The column is that of the first byte of the bad sequence, counted in characters. In the
    // second case the byte-order mark is not counted and each two-byte letter counts once, so the
    // stray 0x80 after three letters and a space is at column 5. An overlong form, a surrogate and
    // a sequence cut off by the end of the file are refused as well, not only stray bytes.
    const struct {
        const char* name;
        std::string content;
        std::size_t line;
        std::size_t column;
    } cases[] = {
        {"a Latin-1 letter", "Alpha\r\nBeta\r\nCaf\xE9\r\n", 3, 4},
        {"after a multi-byte character", "\xEF\xBB\xBF\xC3\xA9t\xC3\xA9 \x80", 1, 5},
        {"an overlong slash", "a\n\xC0\xAF", 2, 1},
        {"an encoded surrogate", "\xED\xA0\x80", 1, 1},
        {"a truncated sequence", "ok\xE2\x80", 1, 3},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // None of these starts with "{", so the entry that picks the format reads them all as
        // lines.
        const auto file = write(dir, "vocab.txt", c.content);
        try {
            (void)CustomVocabularyContext::loadVocabularyFile(file);
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const CustomVocabularyError& error) {
            ASSERT_TRUE(std::holds_alternative<CustomVocabularyError::InvalidUTF8>(error.kind())) << c.name;
            const auto& invalid = std::get<CustomVocabularyError::InvalidUTF8>(error.kind());
            EXPECT_EQ(std::pair(invalid.line, invalid.column), std::pair(c.line, c.column)) << c.name;
            // The whole message is compared, so a change to its wording or punctuation has to be
            // made here too.
            EXPECT_EQ(std::string(error.what()), "Invalid vocabulary file '" + file.string() + "', line " +
                                                     std::to_string(c.line) + ", column " + std::to_string(c.column) +
                                                     ": not valid UTF-8 text");
        }
    }
}

TEST(CustomVocabularyFile, UnreadableFilesFailWithTheFileError) {
    TempDir dir;
    EXPECT_THROW(CustomVocabularyContext::loadVocabularyFile(dir / "missing.txt"), orvanta::platform::files::FileError);
    EXPECT_THROW(CustomVocabularyContext::load(dir / "missing.json"), orvanta::platform::files::FileError);
    // The path is a directory: it exists but cannot be read as a file, and it has to fail in the
    // same way as a missing one.
    EXPECT_THROW(CustomVocabularyContext::loadFromSimpleFormat(dir.path()), orvanta::platform::files::FileError);
}

TEST(CustomVocabularyJson, WritesTheDocumentedKeysInOrder) {
    // Only some settings are given, and the expected text has no key for the others: absent values
    // are left out, not written as null. The numbers 0.5, 2.5 and 0.75 are exact in binary, so
    // they print in short form even when a float is widened to a double.
    CustomVocabularyConfig config;
    config.alpha = 0.5f;
    config.terms = {CustomVocabularyTerm("Kubernetes", 2.5f, Strings{"k8s"}, std::vector<std::int64_t>{1},
                                         std::vector<std::int64_t>{2, 3}, 0.75f),
                    CustomVocabularyTerm("Plain")};
    config.minTermLength = 4;
    // An ordered object keeps the keys as they were added, while the plain JSON type sorts them by
    // name, so only this one can show the order.
    const nlohmann::ordered_json ordered = config;
    EXPECT_EQ(ordered.dump(),
              R"({"alpha":0.5,"terms":[{"text":"Kubernetes","weight":2.5,"aliases":["k8s"],"tokenIds":[1],)"
              R"("ctcTokenIds":[2,3],"minSimilarity":0.75},{"text":"Plain"}],"minTermLength":4})");

    const nlohmann::json plain = config;
    // The way back through the sorted type must give an equal configuration, so reading cannot
    // depend on the order of the keys.
    EXPECT_EQ(plain.get<CustomVocabularyConfig>(), config);
    // The lowercased text is not among the written keys, so reading has to work it out again.
    EXPECT_EQ(nlohmann::json(config.terms[1]).get<CustomVocabularyTerm>().textLowercased, "plain");
    // A wrong type gives the vocabulary's own error, not the JSON library's, even when a term is
    // read without a file.
    EXPECT_THROW((void)nlohmann::json::parse(R"({"text": 1})").get<CustomVocabularyTerm>(), CustomVocabularyError);
}

}  // namespace CustomVocabularyTests
