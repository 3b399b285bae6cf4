/*
 * Checks that ARPA language model text loads into unigram and bigram tables of natural-log values,
 * and that words score correctly from them. Hand-made texts go through a temporary file, since
 * load takes a path. One small model is the fixed point: expectSmallModel holds its expected
 * tables, and the layout cases must all arrive at them. Broken texts must raise ARPAError with the
 * path, line and reason. The last, parameterized test has a Python script make a larger model and
 * the expected scores, and is skipped when its source text is absent.
 */
#include "nimbrel/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"

#include "platform/tests/support/AudioFixtures.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ARPALanguageModelTests {

using nimbrel::ARPAError;
using nimbrel::ARPALanguageModel;
using orvanta::testing::TempDir;

// The texts give base-10 logs while loaded entries and scores are natural logs, so an expected
// value is the number in the text times this factor: -1.0 becomes about -2.3026.
constexpr float ln10 = ARPALanguageModel::log10ToNat;

// The small model: two unigrams (hello with a back-off), one bigram.
const std::string smallModel =
    "\\data\\\n"
    "ngram 1=2\n"
    "ngram 2=1\n"
    "\n"
    "\\1-grams:\n"
    "-1.0\thello\t-0.5\n"
    "-2.0\tworld\n"
    "\\2-grams:\n"
    "-0.3\thello\tworld\n"
    "\\end\\\n";

// Binary mode keeps line ends and ill-formed bytes exactly as given. The stream is a temporary, so
// it is flushed and closed at the end of its statement, before a reader gets the path. Writing to
// an existing name replaces the old content, which lets a loop reuse one directory.
std::filesystem::path writeModel(const TempDir& dir, const std::string& content, const std::string& name = "model.arpa") {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return path;
}

// The directory object ends with this call, so the returned model has to hold in memory whatever
// the tests ask of it later.
ARPALanguageModel loadText(const std::string& content) {
    const TempDir dir;
    return ARPALanguageModel::load(writeModel(dir, content));
}

// A failed ASSERT leaves only this helper, not the calling test. An entry without a back-off field
// must read as a back-off of 0.
void expectSmallModel(const ARPALanguageModel& model) {
    ASSERT_EQ(model.unigrams.size(), 2u);
    ASSERT_EQ(model.bigrams.size(), 1u);
    EXPECT_EQ(model.unigrams.at("hello"), (ARPALanguageModel::Entry{-1.0f * ln10, -0.5f * ln10}));
    EXPECT_EQ(model.unigrams.at("world"), (ARPALanguageModel::Entry{-2.0f * ln10, 0}));
    EXPECT_EQ(model.bigrams.at("hello").at("world"), (ARPALanguageModel::Entry{-0.3f * ln10, 0}));
}

TEST(ARPALanguageModel, ScoresBigramsThenBackOffThenUnknown) {
    const auto model = loadText(smallModel);
    expectSmallModel(model);
    // The arguments are the word, then its history. A stored bigram gives its own log-probability
    // alone; the unigram of world and the back-off of hello stay out of it.
    EXPECT_FLOAT_EQ(model.score("world", "hello"), -0.3f * ln10);
    EXPECT_FLOAT_EQ(model.score("world"), -2.0f * ln10);
    EXPECT_FLOAT_EQ(model.score("hello", "world"), -1.0f * ln10);  // world has no back-off
    // An unknown word still pays the back-off of its history: -0.5 * 2.3026 = -1.1513, and with
    // -23.026 for the unknown word the score is about -24.177.
    EXPECT_FLOAT_EQ(model.score("foo", "hello"), -0.5f * ln10 - 23.026f);
    EXPECT_FLOAT_EQ(model.score("hello", "nobody"), -1.0f * ln10);  // an unknown history adds nothing
    EXPECT_FLOAT_EQ(model.score("foo"), ARPALanguageModel::unkLogProb);

    // A default-constructed model needs no load before scoring; with no entries, even a given
    // history leaves the plain unknown-word value.
    const ARPALanguageModel empty;
    EXPECT_TRUE(empty.unigrams.empty() && empty.bigrams.empty());
    EXPECT_FLOAT_EQ(empty.score("hello", "world"), ARPALanguageModel::unkLogProb);
}

// Forms of the same model that must all read as it.
TEST(ARPALanguageModel, ReadsEveryLayoutOfTheSameModel) {
    // The search resumes after the inserted text. Resuming at its start would find the line feed
    // inside the new CR LF again and never finish.
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    std::string noFinalNewline = smallModel;
    noFinalNewline.pop_back();
    // Some rows pin down more than layout. The white-space row puts a no-break space and an em
    // space around the end line, so trimming must go beyond ASCII. The trigram row has its entries
    // counted but leaves the two tables unchanged. The replacement row declares 3 unigrams for 2
    // distinct words, so lines are counted, not table entries, and the later line without a
    // back-off must clear the earlier -4 to 0.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"line feeds", smallModel},
        {"CR LF", replaced(smallModel, "\n", "\r\n")},
        {"no final line feed", noFinalNewline},
        {"words split by spaces", replaced(smallModel, "hello\tworld", "hello world")},
        {"notes before the header and blank lines", "made by hand\n\n" + replaced(smallModel, "\\2-grams:", "\n\n\\2-grams:")},
        {"white space around lines", replaced(replaced(smallModel, "\n-", "\n \t-"), "\\end\\", "\xC2\xA0\\end\\\xE2\x80\x83")},
        {"a trigram section", replaced(replaced(smallModel, "ngram 2=1\n", "ngram 2=1\nngram 3=2\n"), "\\end\\",
                                       "\\3-grams:\n-0.1\thello\tworld\thello\n-0.2\tworld world world\n\\end\\")},
        {"lines after the end are never read", smallModel + "not\ta line\n\xFF\xFE\n\\1-grams:\n"},
        {"a later line replaces the earlier", replaced(replaced(smallModel, "ngram 1=2", "ngram 1=3"), "-2.0\tworld\n",
                                                      "-9\tworld\t-4\n-2.0\tworld\n")},
    };
    for (const auto& c : cases) {
        // Failures are reported at lines inside the helper, which are the same for every row, so
        // the trace is what tells the rows apart.
        SCOPED_TRACE(c.name);
        expectSmallModel(loadText(c.text));
    }
}

TEST(ARPALanguageModel, ReadsLinesAcrossReadChunks) {
    // A word longer than a read chunk, and enough lines to cross many chunk ends.
    const std::string longWord(200000, 'w');
    std::ostringstream text;
    const int count = 20000;
    // The declared count includes the long word, which stands first and has no back-off.
    text << "\\data\\\nngram 1=" << count + 1 << "\n\\1-grams:\n-3\t" << longWord << "\n";
    // Values depend on the index so that a line joined or split wrongly at a chunk end shows up:
    // 9999 % 7 is 3 and 9999 % 10 is 9, giving "-3.25", "word9999" and "-0.9".
    for (int i = 0; i < count; ++i) text << "-" << (i % 7) << ".25\tword" << i << "\t-0." << i % 10 << "\n";
    text << "\\end\\";
    const auto model = loadText(text.str());
    ASSERT_EQ(model.unigrams.size(), static_cast<std::size_t>(count + 1));
    EXPECT_FLOAT_EQ(model.unigrams.at(longWord).logProb, -3.0f * ln10);
    for (int i : {0, 1, 4095, 9999, count - 1}) {
        const auto& entry = model.unigrams.at("word" + std::to_string(i));
        // Expected values are rebuilt from the index, not parsed from the text. For 9999 that is
        // -3.25 * ln10, about -7.483, and a back-off of -0.9 * ln10, about -2.072.
        EXPECT_FLOAT_EQ(entry.logProb, -(static_cast<float>(i % 7) + 0.25f) * ln10) << i;
        EXPECT_FLOAT_EQ(entry.backoff, -static_cast<float>(i % 10) / 10.0f * ln10) << i;
    }
}

TEST(ARPALanguageModel, MalformedFilesFailWithTheLineAndTheReason) {
    const std::string header = "\\data\\\nngram 1=2\nngram 2=1\n\\1-grams:\n";  // lines 1-4
    const std::string bigrams = "\\2-grams:\n-0.3\thello\tworld\n\\end\\\n";
    const std::string unigrams = "-1.0\thello\t-0.5\n-2.0\tworld\n";         // lines 5-6
    const struct {
        const char* name;
        std::string text;
        std::int64_t line;
        // Only a part of the reason has to match, so a row may give just the words that matter.
        std::string reason;
    } cases[] = {
        {"an empty file", "", 1, "no \\data\\ header"},
        {"no \\data\\ header", "\\1-grams:\n-1.0\thello\n\\end\\\n", 1, "section \"\\1-grams:\" before the \\data\\ header"},
        {"only notes", "some text\n", 2, "no \\data\\ header"},
        {"a count that is no number", "\\data\\\nngram 1=two\n", 2, "bad count line \"ngram 1=two\""},
        {"a negative count", "\\data\\\nngram 1=-2\n", 2, "bad count line"},
        {"a count without its order", "\\data\\\nngram 12\n", 2, "bad count line"},
        {"a second count for an order", "\\data\\\nngram 1=2\nngram 1=3\n", 3, "a second count for order 1"},
        {"a data line in the header", "\\data\\\nngram 1=2\n-1.0\thello\n", 3, "expected a count line"},
        {"fewer entries than counted", "\\data\\\nngram 1=3\nngram 2=1\n\\1-grams:\n" + unigrams + bigrams, 7,
         "section \\1-grams: holds 2 entries where the header declares 3"},
        {"more entries than counted", "\\data\\\nngram 1=1\nngram 2=1\n\\1-grams:\n" + unigrams + bigrams, 7,
         "holds 2 entries where the header declares 1"},
        {"cut at a line end", header + unigrams + "\\2-grams:\n-0.3\thello\tworld\n", 9, "no \\end\\ line: the file stops early"},
        {"cut inside a section", header + unigrams + "\\2-grams:\n", 8, "section \\2-grams: holds 0 entries where the header declares 1"},
        {"cut inside a character", header + unigrams + "\\2-grams:\n-0.3\thello\tw\xC3", 8, "the line is not valid UTF-8"},
        {"a line that is not UTF-8", header + "-1.0\thel\xFFlo\t-0.5\n-2.0\tworld\n" + bigrams, 5, "the line is not valid UTF-8"},
        {"an encoded surrogate", header + "-1.0\t\xED\xA0\x80\n-2.0\tworld\n" + bigrams, 5, "the line is not valid UTF-8"},
        {"an overlong encoding", header + "-1.0\t\xC0\xAF\n-2.0\tworld\n" + bigrams, 5, "the line is not valid UTF-8"},
        {"a log-probability that is no number", header + "abc\thello\n-2.0\tworld\n" + bigrams, 5,
         "the log-probability \"abc\" is not a number"},
        {"fields split by spaces", header + "-1.0 hello\n-2.0\tworld\n" + bigrams, 5, "the log-probability \"-1.0 hello\" is not a number"},
        {"a NaN log-probability", header + "nan\thello\n-2.0\tworld\n" + bigrams, 5, "is not a number"},
        {"a log-probability with trailing text", header + "-1.0x\thello\n-2.0\tworld\n" + bigrams, 5, "is not a number"},
        {"a back-off that is no number", header + "-1.0\thello\tsoft\n-2.0\tworld\n" + bigrams, 5,
         "the back-off weight \"soft\" is not a number"},
        {"a unigram without its word", header + "-1.0\n-2.0\tworld\n" + bigrams, 5, "expected 1 word after the log-probability"},
        {"a bigram with one word", header + unigrams + "\\2-grams:\n-0.3\thello\n\\end\\\n", 8, "expected 2 words"},
        {"too many fields", header + unigrams + "\\2-grams:\n-0.3\thello\tworld\t-0.1\textra\n\\end\\\n", 8, "too many fields"},
        {"a count line among the entries", header + "ngram 1=2\n" + unigrams + bigrams, 5, "is not a number"},
        {"an unknown section", header + unigrams + "\\bigrams:\n", 7, "unknown section \"\\bigrams:\""},
        {"a section without a count", header + unigrams + bigrams.substr(0, bigrams.size() - 6) + "\\3-grams:\n", 9,
         "section \"\\3-grams:\" has no count in the \\data\\ header"},
        {"a section twice", header + unigrams + "\\1-grams:\n", 7, "section \"\\1-grams:\" appears twice"},
        {"a second \\data\\ header", header + unigrams + "\\data\\\n", 7, "a second \\data\\ header"},
        {"a counted section missing", header + unigrams + "\\end\\\n", 7, "no \\2-grams: section for the 1 entries"},
    };
    const TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = writeModel(dir, c.text);
        // The exception is caught by hand because its contents are checked, not just its type.
        // Without the failure after the call, a text that loads would pass unnoticed.
        try {
            (void)ARPALanguageModel::load(path);
            ADD_FAILURE() << "loaded";
        } catch (const ARPAError& error) {
            // get_if yields null when the error holds another alternative, so the assertion must
            // come before the fields are read. It ends the whole test, leaving later rows
            // unchecked.
            const auto* malformed = std::get_if<ARPAError::Malformed>(&error.kind());
            ASSERT_NE(malformed, nullptr) << error.what();
            EXPECT_EQ(malformed->path, path);
            EXPECT_EQ(malformed->line, c.line) << error.what();
            EXPECT_NE(malformed->reason.find(c.reason), std::string::npos) << malformed->reason;
            // The message must be built from the same path, line and reason that the error carries
            // as data.
            EXPECT_EQ(std::string(error.what()),
                      "Malformed ARPA file: " + path.string() + ", line " + std::to_string(c.line) + ": " + malformed->reason);
        }
    }
}

TEST(ARPALanguageModel, AFileThatCannotBeOpenedIsNamed) {
    const TempDir dir;
    // The second path is a directory. It exists, and on Linux opening one for reading can succeed
    // with only the read failing, yet it must be reported as a file that cannot be opened.
    for (const auto& path : {dir / "missing.arpa", dir.path()}) {
        try {
            (void)ARPALanguageModel::load(path);
            ADD_FAILURE() << "loaded " << path;
        } catch (const ARPAError& error) {
            ASSERT_TRUE(std::holds_alternative<ARPAError::CannotOpen>(error.kind()));
            EXPECT_EQ(std::get<ARPAError::CannotOpen>(error.kind()).path, path);
            EXPECT_EQ(std::string(error.what()), "Cannot open ARPA file: " + path.string());
        }
    }
}

// A model written from real text by an independent writer, scored against
// an independent reference reader on thousands of pairs: seen bigrams,
// back-off through unseen ones, unknown words and histories, no history.
class ARPALanguageModelReference : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ARPALanguageModelReference, ScoresMatchTheReferenceReader) {
    const std::filesystem::path text = "/usr/share/debian-reference/debian-reference.en.txt.gz";
    if (!std::filesystem::exists(text)) GTEST_SKIP() << "debian-reference-en is not installed";
    const TempDir dir;
    const auto script = orvanta::testing::sourcePath("nimbrel/tests/support/arpa_fixtures.py").string();
    const auto model = dir / "docs.arpa";
    const auto pairs = dir / "pairs.tsv";
    // The test parameter is a list of extra command-line options, appended to the call that writes
    // the model. This call must run first, because the next one is given the model's path to
    // produce the pairs from.
    std::vector<std::string> write{"/usr/bin/python3", script, "write", model.string(), "--source", text.string()};
    write.insert(write.end(), GetParam().begin(), GetParam().end());
    orvanta::testing::runTool(write);
    orvanta::testing::runTool({"/usr/bin/python3", script, "pairs", model.string(), pairs.string(), "--count", "4000"});

    const auto loaded = ARPALanguageModel::load(model);
    std::ifstream in(pairs);
    std::string line;
    // The first line carries the table sizes and is taken off here, so the loop below sees only
    // pairs.
    std::getline(in, line);
    std::size_t unigrams = 0, bigrams = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "# unigrams %zu bigrams %zu", &unigrams, &bigrams), 2) << line;
    EXPECT_EQ(loaded.unigrams.size(), unigrams);
    // Bigrams are nested by history, so the size of the outer table would count histories, not
    // pairs.
    std::size_t loadedBigrams = 0;
    for (const auto& [history, words] : loaded.bigrams) loadedBigrams += words.size();
    EXPECT_EQ(loadedBigrams, bigrams);

    int compared = 0, backedOff = 0, unknown = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        ASSERT_EQ(fields.size(), 4u) << line;
        // The columns are word, history flag, history and expected score. The flag, not an empty
        // third column, decides whether a history is passed, so an empty string is not mistaken
        // for one.
        const std::optional<std::string> prev = fields[1] == "1" ? std::optional(fields[2]) : std::nullopt;
        const double expected = std::stod(fields[3]);
        EXPECT_NEAR(loaded.score(fields[0], prev), expected, 1e-4) << line;
        ++compared;
        // An unknown word counts as unknown even with a history. A known word after an unseen
        // history counts as backed off. The contains check guards at, which throws on a missing
        // key.
        if (!loaded.unigrams.contains(fields[0])) ++unknown;
        else if (prev && !(loaded.bigrams.contains(*prev) && loaded.bigrams.at(*prev).contains(fields[0]))) ++backedOff;
    }
    // Comparing the count with the 4000 requested keeps a short pairs file from passing. The two
    // minimums below make sure that back-off and unknown words were really exercised.
    EXPECT_EQ(compared, 4000);
    EXPECT_GT(backedOff, 500);
    EXPECT_GT(unknown, 200);
}

// Each inner vector is one run of the test. The second asks for order 3, so the bigram tables are
// also checked on a model of higher order.
INSTANTIATE_TEST_SUITE_P(Layouts, ARPALanguageModelReference,
                         ::testing::Values(std::vector<std::string>{"--order", "2", "--layout", "tabs"},
                                           std::vector<std::string>{"--order", "3", "--layout", "spaces", "--sentences", "4000"}));

}  // namespace ARPALanguageModelTests
