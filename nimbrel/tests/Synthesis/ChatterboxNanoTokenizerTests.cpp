/*
 * Checks the tokenizer from raw text to ids: punctuation clean-up, the byte-to-symbol table,
 * merging, added-token matching, load errors and the id range check. The encoding and error tests
 * share one path: write a vocabulary, a merge list and an added-token map to disk, load a
 * tokenizer from them, then compare its ids or its error text. Small hand-made vocabularies pin
 * single rules, while the whisper-tiny fixture is run against a second tokenizer over longer
 * multilingual text. Clean-up and encoding are separate steps, so a caller who wants cleaned text
 * has to run the clean-up first.
 */
#include "nimbrel/TTS/Chatterbox/ChatterboxError.hpp"
#include "nimbrel/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.hpp"

#include "pellomar/Hub/Config.hpp"
#include "pellomar/Tokenizers/PreTrainedTokenizer.hpp"
#include "pellomar/tests/TextSamples.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ChatterboxNanoTokenizerTests {

using nimbrel::ChatterboxError;
using nimbrel::ChatterboxNanoTokenizer;
using orvanta::testing::TempDir;
using Ids = std::vector<std::int64_t>;

namespace {

// The three repository files in a folder of their own.
struct NanoFiles {
    // As a member, the folder is constructed before the constructor body runs, so it is there when
    // the three files are written into it.
    TempDir dir;
    std::filesystem::path vocab() const { return dir / "vocab.json"; }
    std::filesystem::path merges() const { return dir / "merges.txt"; }
    std::filesystem::path added() const { return dir / "added_tokens.json"; }

    NanoFiles(const std::string& vocabJson, const std::string& mergesText, const std::string& addedJson) {
        orvanta::testing::writeFile(vocab(), vocabJson);
        orvanta::testing::writeFile(merges(), mergesText);
        orvanta::testing::writeFile(added(), addedJson);
    }
    // Reads the files anew on each call, so a test can change the folder between construction and
    // loading, as the missing-file case does.
    ChatterboxNanoTokenizer load() const { return ChatterboxNanoTokenizer(vocab(), merges(), added()); }
};

std::filesystem::path whisperFolder() { return orvanta::testing::sourcePath("pellomar/tests/fixtures/whisper-tiny"); }

// Returns the message of the ChatterboxError that the body throws. Another exception type passes
// through and fails the test, and a body that throws nothing yields a text that matches no
// expected message. The kind check is a non-fatal EXPECT, so the message is still returned and
// compared when the kind is wrong.
std::string errorText(const std::function<void()>& body) {
    try {
        body();
    } catch (const ChatterboxError& e) {
        EXPECT_TRUE(std::holds_alternative<ChatterboxError::MalformedAsset>(e.kind()));
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(ChatterboxNanoTokenizer, PuncNormCleansPunctuationAndWhitespace) {
    // Several results depend on the order of steps. Only truly empty input gets the prompt
    // sentence; blanks alone shrink to nothing and get no full stop. " hello" stays lower case
    // because the first character is still the space when capitals are applied. "Wait… what" ends
    // up with two spaces because the ellipsis turns into a comma plus a space after runs of blanks
    // were collapsed. "ß" grows to "SS", and the ideographic full stop does not count as an
    // ending, so "." is still added.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "You need to add some text for me to talk."},
        {"   ", ""},
        {"\n\t ", ""},
        {"hello   world", "Hello world."},
        {"Really?", "Really?"},
        {"Wait\u2026", "Wait,"},
        {"Wait\u2026 what", "Wait,  what."},
        {" hello", "hello."},
        {"Time: now", "Time, now."},
        {"a \u201Cb\u201D c", "A \"b\" c."},
        {"it\u2019s \u2018ok\u2019", "It's 'ok'."},
        {"em\u2014dash en\u2013dash", "Em-dash en-dash."},
        {"one\nline\r\ntwo\u00A0three", "One line two three."},
        {"x ,", "X,"},
        {"wait... what", "Wait... what."},
        {"so; what", "So; what."},
        {"\u00DFtra\u00DFe", "SStra\u00DFe."},
        {"e\u0301tude", "E\u0301tude."},
        {"\u00E9t\u00E9", "\u00C9t\u00E9."},
        {"\u4F60\u597D", "\u4F60\u597D."},
        {"\u4F60\u597D\u3002", "\u4F60\u597D\u3002."},
        {"nice \U0001F44D", "Nice \U0001F44D."},
        {"done-", "Done-"},
        {"\u00AB oui \u00BB", "\u00AB oui \u00BB."},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ChatterboxNanoTokenizer::puncNorm(text), expected) << text;
    }
}

TEST(ChatterboxNanoTokenizer, ByteTableFollowsTheByteLevelRule) {
    const auto& table = ChatterboxNanoTokenizer::bytesToUnicode();
    EXPECT_EQ(table['!'], "!");
    EXPECT_EQ(table['~'], "~");
    // Bytes without a symbol of their own take code points from U+0100 upwards in byte order.
    // Bytes 0 to 32 give U+0100 to U+0120, 127 to 160 continue with U+0121 to U+0142, and 173 is
    // the last with U+0143. Bytes such as 161 and 255 stand for themselves.
    EXPECT_EQ(table[0], "\u0100");
    EXPECT_EQ(table[' '], "\u0120");
    EXPECT_EQ(table['\n'], "\u010A");
    EXPECT_EQ(table[127], "\u0121");
    EXPECT_EQ(table[160], "\u0142");
    EXPECT_EQ(table[173], "\u0143");
    EXPECT_EQ(table[161], "\u00A1");
    EXPECT_EQ(table[255], "\u00FF");
    // The hub file's byte alphabet is exactly this table.
    const nlohmann::json file =
        nlohmann::json::parse(orvanta::platform::files::readFile(whisperFolder() / "tokenizer.json"));
    std::set<std::string> alphabet;
    for (const auto& [token, id] : file["model"]["vocab"].items()) {
        // Relies on the fixture giving its single-byte tokens the ids below 256. The set
        // comparison shows that the symbols agree but not which byte owns which symbol; the
        // expectations above pin that for chosen bytes.
        if (id.get<int>() < 256) alphabet.insert(token);
    }
    EXPECT_EQ(alphabet, std::set<std::string>(table.begin(), table.end()));
}

// The hub's byte-level file, split into the repository's three files, gives
// the ids of an independent byte-level implementation of the same scheme.
TEST(ChatterboxNanoTokenizer, EncodeMatchesReferenceOnMultilingualText) {
    const nlohmann::json file =
        nlohmann::json::parse(orvanta::platform::files::readFile(whisperFolder() / "tokenizer.json"));
    std::string merges = "#version: 0.2\n";
    // A rule's place in the file is its rank, so the rules have to be written in their original
    // order.
    for (const auto& rule : file["model"]["merges"]) merges += rule.get<std::string>() + "\n";
    // Starting from an explicit object matters if the fixture lists no added tokens: a default
    // json value would dump as null instead of {}.
    nlohmann::json added = nlohmann::json::object();
    for (const auto& entry : file["added_tokens"]) added[entry["content"].get<std::string>()] = entry["id"];
    const NanoFiles files(file["model"]["vocab"].dump(), merges, added.dump());
    const ChatterboxNanoTokenizer tokenizer = files.load();
    // Passing here means that the ids of both maps lie in 0 to 50366.
    EXPECT_NO_THROW(tokenizer.validate(50367));

    const pellomar::tokenizers::PreTrainedTokenizer reference(
        pellomar::hub::readConfigFile(whisperFolder() / "tokenizer_config.json"),
        pellomar::hub::readConfigFile(whisperFolder() / "tokenizer.json"));

    std::vector<std::string> texts = pellomar::testing::proseSamples();
    texts.insert(texts.end(), {
                                  "<|en|>Caf\u00E9 cr\u00E8me<|endoftext|>",
                                  "<|startoftranscript|><|fr|><|transcribe|>L\u2019\u00E9t\u00E9 \U0001F31E<|0.02|>",
                                  "x<|endoftext|><|endoftext|>y <|nope|> <|en",
                                  "\u6771\u4EAC\u3078\u884C\u304D\u307E\u3059\U0001F5FC  \t\n",
                                  "e\u0301 \u00E9 \uFB01 \u2460 I'm we'll they're",
                                  "",
                              });
    for (const auto& text : texts) {
        const std::vector<int> expected = reference.encode(text, false);
        EXPECT_EQ(tokenizer.encode(text), Ids(expected.begin(), expected.end())) << text;
        // encode does not clean its input, so both forms are compared. The empty sample shows the
        // difference: raw it gives no ids, while cleaned it becomes the prompt sentence.
        const std::string normalised = ChatterboxNanoTokenizer::puncNorm(text);
        const std::vector<int> expectedNormalised = reference.encode(normalised, false);
        EXPECT_EQ(tokenizer.encode(normalised), Ids(expectedNormalised.begin(), expectedNormalised.end()))
            << normalised;
    }

    // One tokenizer shared by several threads gives every thread the same ids.
    std::vector<Ids> single;
    for (const auto& text : texts) single.push_back(tokenizer.encode(text));
    // One counter per thread, sized before the threads start: each thread writes only its own
    // element, so no lock is needed and the references stay valid.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        // The index is captured by value because the loop changes it while earlier threads run.
        // The rest is captured by reference, which holds because the threads are joined before
        // those locals go away.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (std::size_t k = 0; k < texts.size(); ++k) mismatches[t] += tokenizer.encode(texts[k]) != single[k];
            }
        });
    }
    // Joining comes before the counters are read, and destroying a thread that is still joinable
    // would end the process.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(ChatterboxNanoTokenizer, AddedTokensMatchLongestFirstByCanonicalEquivalence) {
    const NanoFiles files(R"({"a": 1, "b": 2, "[": 3, "x": 4, "]": 5, "y": 6})", "",
                          R"({"[x]": 10, "[xy]": 11, "\u00e9": 12, "e\u0301": 13, "z": 14})");
    const ChatterboxNanoTokenizer tokenizer = files.load();
    EXPECT_EQ(tokenizer.encode("a[xy]b"), (Ids{1, 11, 2}));
    // The closing "[x" lacks its bracket, so it is no added token and falls back to the vocabulary
    // entries 3 and 4.
    EXPECT_EQ(tokenizer.encode("a[x]b[x"), (Ids{1, 10, 2, 3, 4}));
    EXPECT_EQ(tokenizer.encode("[xy]"), (Ids{11}));
    EXPECT_EQ(tokenizer.encode("[x][xy][x]"), (Ids{10, 11, 10}));
    // Equal lengths keep the file's order, and a token matches its
    // canonically equivalent spelling.
    EXPECT_EQ(tokenizer.encode("e\u0301"), (Ids{12}));
    EXPECT_EQ(tokenizer.encode("\u00E9"), (Ids{12}));
    // A token never ends inside a character: "z" + a combining mark is one
    // character, which is not "z" (its bytes have no vocabulary entry).
    EXPECT_EQ(tokenizer.encode("z\u0301z"), (Ids{14}));
    EXPECT_EQ(tokenizer.encode(""), Ids{});

    // A token with empty content would match everywhere without moving on;
    // it never matches.
    const NanoFiles empty(R"({"a": 1})", "", R"({"": 5, "[x]": 10})");
    EXPECT_EQ(empty.load().encode("a[x]a"), (Ids{1, 10, 1}));

    // With the two spellings swapped, 13 wins. A loader that sorted its keys would put "e" (byte
    // 65 hex) before "é" (byte C3 hex) and give 13 in both tests, so the order in the file has to
    // survive parsing.
    const NanoFiles reversed(R"({"a": 1})", "", R"({"e\u0301": 13, "\u00e9": 12})");
    EXPECT_EQ(reversed.load().encode("\u00E9a"), (Ids{13, 1}));
}

TEST(ChatterboxNanoTokenizer, MergesFileRulesAndUnknownSymbols) {
    const auto& table = ChatterboxNanoTokenizer::bytesToUnicode();
    const std::string space = table[' '];
    const nlohmann::json vocab = {{"h", 1}, {"i", 2},  {"hi", 3},     {space + "h", 4}, {space + "hi", 5},
                                  {"#", 6}, {"##", 7}, {"\u00C3", 8}, {space, 9}};
    // The "#" rule is skipped as a header, the "\r" stays part of its line,
    // empty lines take no rank.
    const NanoFiles files(vocab.dump(), "#version: 0.2\n\n# #\nh i\r\n" + space + " h\nh i\n\n" + space + "h i\n",
                          "{}");
    const ChatterboxNanoTokenizer tokenizer = files.load();
    // The rule ending in "\r" never applies, so space + "h" outranks "h i". In " hi" the space
    // joins "h" first, then "i", giving 5. If the "\r" were stripped, "h i" would merge first and
    // leave 9, 3.
    EXPECT_EQ(tokenizer.encode("hi hi"), (Ids{3, 5}));
    // "##" has the id 7, but without a merge rule the two symbols stay apart.
    EXPECT_EQ(tokenizer.encode("##"), (Ids{6, 6}));
    // "é" is the bytes C3 A9: only the first has an entry; the rest is
    // dropped, as is the whole of an emoji.
    EXPECT_EQ(tokenizer.encode("h\u00E9 \U0001F600 i"), (Ids{1, 8, 9, 9, 2}));

    // Rule order decides between competing pairs: "i h" ranks before "h i".
    const NanoFiles ordered(R"({"h": 1, "i": 2, "hi": 3, "ih": 4})", "#v\ni h\nh i\n", "{}");
    // Merging "i h" first leaves "h" and "ih", so 1, 4. Going left to right would give "hi" and
    // "h", so 3, 1.
    EXPECT_EQ(ordered.load().encode("hih"), (Ids{1, 4}));
}

TEST(ChatterboxNanoTokenizer, MalformedFilesFailWithTheirMessage) {
    const std::string prefix = "Chatterbox asset is malformed: ";
    struct Case {
        std::string vocab;
        std::string added;
        std::string message;
    };
    // 18446744073709551615 is the largest unsigned 64-bit value and does not fit a signed 64-bit
    // id; it has to be refused, not wrapped to -1.
    const std::vector<Case> cases = {
        {"[1, 2]", "{}", "vocab.json: not an object"},
        {"\"a\"", "{}", "vocab.json: not an object"},
        {R"({"a": 1, "\u00e9t\u00e9": 1.5})", "{}", "vocab.json: non-integer id for '\u00E9t\u00E9'"},
        {R"({"a": "1"})", "{}", "vocab.json: non-integer id for 'a'"},
        {R"({"a": true})", "{}", "vocab.json: non-integer id for 'a'"},
        {R"({"a": 18446744073709551615})", "{}", "vocab.json: non-integer id for 'a'"},
        {R"({"a": 1})", "[]", "added_tokens.json: not an object"},
        {R"({"a": 1})", R"({"<x>": null})", "added_tokens.json: non-integer id for '<x>'"},
    };
    for (const auto& c : cases) {
        const NanoFiles files(c.vocab, "", c.added);
        EXPECT_EQ(errorText([&] { files.load(); }), prefix + c.message) << c.vocab << " " << c.added;
    }
    // An integral number written as a float is an id.
    const NanoFiles floatId(R"({"a": 2.0})", "", "{}");
    EXPECT_EQ(floatId.load().encode("a"), (Ids{2}));

    // The trailing comma is a JSON syntax error. Only std::exception is expected, so the exact
    // type is left open.
    const NanoFiles syntax(R"({"a": 1,})", "", "{}");
    EXPECT_THROW(syntax.load(), std::exception);
    // Byte C3 opens a two-byte UTF-8 sequence, and the line break after it cannot continue one, so
    // reading the file fails.
    const NanoFiles notUtf8(R"({"a": 1})", "a \xC3\n", "{}");
    EXPECT_THROW(notUtf8.load(), orvanta::platform::files::FileError);
    const NanoFiles missing(R"({"a": 1})", "", "{}");
    std::filesystem::remove(missing.added());
    EXPECT_THROW(missing.load(), orvanta::platform::files::FileError);
}

TEST(ChatterboxNanoTokenizer, ValidateChecksEveryIdAgainstTheTable) {
    const std::string prefix = "Chatterbox asset is malformed: ";
    const NanoFiles files(R"({"abc": 50300, "d": 0})", "", R"({"<x>": 50290})");
    const ChatterboxNanoTokenizer tokenizer = files.load();
    // Both ids are outside this table, and the vocabulary one is reported. The limit itself is
    // excluded: 50300 fails for a table of 50300 rows and passes for 50301.
    EXPECT_EQ(errorText([&] { tokenizer.validate(50276); }), prefix + "vocab id 50300 for 'abc' outside 0..<50276");
    EXPECT_EQ(errorText([&] { tokenizer.validate(50300); }), prefix + "vocab id 50300 for 'abc' outside 0..<50300");
    EXPECT_NO_THROW(tokenizer.validate(50301));
    // Loading accepts the negative id; validate is what refuses it. With 4 rows both tokens are
    // outside and the first in the file is named; with 5 rows only -1 remains.
    const NanoFiles added(R"({"a": 3})", "", R"({"<x>": 4, "<y>": -1})");
    EXPECT_EQ(errorText([&] { added.load().validate(4); }), prefix + "added-token id 4 for '<x>' outside 0..<4");
    EXPECT_EQ(errorText([&] { added.load().validate(5); }), prefix + "added-token id -1 for '<y>' outside 0..<5");
}

}  // namespace ChatterboxNanoTokenizerTests
