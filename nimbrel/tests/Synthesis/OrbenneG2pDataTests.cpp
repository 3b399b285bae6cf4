// The Orbenne G2P tables: the compressed lexicon and the auxiliary JSON, read,
// checked and looked up; then the real English files converted from Debian's
// CMU dictionary.

#include "nimbrel/Shared/Nimbrel.hpp"
#include "nimbrel/TTS/Orbenne/G2p/OrbenneG2p.hpp"
#include "nimbrel/TTS/Orbenne/OrbenneError.hpp"
#include "nimbrel/tests/support/ErrorCase.hpp"
#include "nimbrel/tests/support/OrbenneG2pFixtures.hpp"
#include "platform/Files/Files.hpp"
#include "platform/Foundation/Utf8.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace OrbenneG2pDataTests {

using namespace nimbrel;
using nimbrel::testsupport::caughtCase;
using orvanta::testing::TempDir;
using Row = OrbenneG2p::Row;
namespace fs = std::filesystem;

// Holds the four members the loader insists on, all empty, so a lexicon test can load without
// adding phrases, homographs, flag words or letters of its own. Dropping any one of them makes the
// load fail as malformed.
const char* const minimalAux = R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {}})";

// Writes the two files into a fresh folder and loads them through the file form.
struct Files {
    // Declared as a member so that the folder lasts exactly as long as the object whose paths
    // point into it.
    TempDir dir;
    fs::path lexicon() const { return dir / std::string(OrbenneG2p::lexiconResource); }
    fs::path aux() const { return dir / std::string(OrbenneG2p::auxResource); }
    // Reads the disk anew on each call, so a test may delete or overwrite either file after the
    // folder is set up and before it loads.
    OrbenneG2p load() const { return OrbenneG2p(lexicon(), aux()); }
};

// Takes the lexicon as plain text; the helper has to store it compressed, because the loader
// refuses an uncompressed file. Returning a pointer means the folder itself need not be copied or
// moved, and in filesWith(...)->load() the temporary lives until the full expression ends, so the
// files are still there while they are read.
std::unique_ptr<Files> filesWith(std::string_view lexiconText, std::string_view auxJson = minimalAux) {
    auto files = std::make_unique<Files>();
    testsupport::writeOrbenneG2pFiles(files->dir.path(), lexiconText, auxJson);
    return files;
}

// Accepts just the TokenizerFailed case of OrbenneError, which leaves the callers with only the
// message text to compare.
std::string tokenizerMessage(const std::function<void()>& run) {
    return caughtCase<OrbenneError, OrbenneError::TokenizerFailed>(run).message;
}

// After the headword come up to seven tab-separated columns, in the order mid, final, unstr,
// vowel, pause, start, rvar. An optional column that is empty or not written is nullopt, whereas
// mid is a plain string and may be empty.
TEST(OrbenneG2pLexicon, ColumnsBecomeRowsAsWritten) {
    // In "gap" the empty second column leaves final unset without shifting "unstr" out of third
    // place. "full" has nine columns after the headword, and the last two are dropped. The second
    // "dup" line replaces the first row as a whole.
    const std::string text =
        "plain\tplˈeɪn\n"
        "gap\tmid\t\tunstr\n"
        "notab\n"
        "\n"
        "emptymid\t\n"
        "dup\tfirst\n"
        "full\tm\tf\tu\tv\tp\ts\tr\textra\tmore\n"
        "dup\tsecond\tfinal\n"
        " spaced \tsp\n"
        "crlf\tx\r\n"
        "US\tjˌuːˈɛs\n"
        "us\tˈʌs\n"
        "last\tno newline";
    // The folder object is a temporary that ends with this statement, so the loaded tables must
    // not depend on the files afterwards.
    const OrbenneG2p g2p = filesWith(text)->load();

    struct Case {
        const char* headword;
        Row row;
    };
    const Case cases[] = {
        {"plain", {"plˈeɪn"}},
        {"gap", {"mid", std::nullopt, "unstr"}},
        {"emptymid", {""}},
        {"dup", {"second", "final"}},
        {"full", {"m", "f", "u", "v", "p", "s", "r"}},
        {" spaced ", {"sp"}},
        {"crlf", {"x\r"}},  // only the line feed ends a line
        {"US", {"jˌuːˈɛs"}},
        {"us", {"ˈʌs"}},
        {"last", {"no newline"}},
    };
    // Searches the table directly instead of calling lookup, whose lower-case second probe could
    // hide a headword stored under the wrong case.
    for (const auto& c : cases) {
        const auto found = g2p.entries.find(c.headword);
        ASSERT_NE(found, g2p.entries.end()) << c.headword;
        EXPECT_EQ(found->second, c.row) << c.headword;
    }
    // Thirteen lines give ten entries: the line without a tab and the blank line add none, and the
    // two "dup" lines share one. An entry under an empty headword would show up here.
    EXPECT_EQ(g2p.entries.size(), std::size(cases));
    EXPECT_FALSE(g2p.entries.contains("notab"));
    // Spaces around a headword belong to the key, so the trimmed form must not exist.
    EXPECT_FALSE(g2p.entries.contains("spaced"));
}

// The result is a pointer to the stored row, or null when both probes miss. The curly apostrophe
// is folded before the first probe, so both probes see the plain one.
TEST(OrbenneG2pLexicon, LookupFoldsTheApostropheThenTriesLowerCase) {
    const OrbenneG2p g2p = OrbenneG2p::fromText(
        "don't\tdˈoʊnt\nUS\tjˌuːˈɛs\nus\tˈʌs\nhello\thəlˈoʊ\nMcKay\tməkˈaɪ\nécole\teɪkˈɔːl\n", minimalAux);
    struct Case {
        const char* word;
        const char* mid;  // null: not found
    };
    // "Don’t" becomes "Don't", which misses, and then "don't", which hits. "US" stops at the exact
    // form, while "Us" misses and falls to "us". "mckay" finds nothing because the stored key has
    // capitals and the word's case is never raised.
    const Case cases[] = {
        {"Don’t", "dˈoʊnt"},   // U+2019 folded, then lower-cased
        {"don’t", "dˈoʊnt"},
        {"US", "jˌuːˈɛs"},     // the exact form first
        {"Us", "ˈʌs"},
        {"HELLO", "həlˈoʊ"},
        {"McKay", "məkˈaɪ"},
        {"mckay", nullptr},    // lower case is only ever the second probe
        {"ÉCOLE", "eɪkˈɔːl"},  // beyond ASCII
        {"donʼt", nullptr},    // only U+2019 is folded
        {"nothing", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const Row* row = g2p.lookup(c.word);
        if (c.mid == nullptr) {
            EXPECT_EQ(row, nullptr) << c.word;
        } else {
            // ASSERT leaves the test on a null row, since the next line reads through the pointer.
            ASSERT_NE(row, nullptr) << c.word;
            EXPECT_EQ(row->mid, c.mid) << c.word;
        }
    }
}

TEST(OrbenneG2pLexicon, UndecodableFilesAreTokenizerFailures) {
    // A valid compressed lexicon, from which the truncated and trailing-bytes cases are made, so
    // each differs from a loadable file by one defect.
    const std::string good = testsupport::rawDeflate("word\tw\n");
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // The 7 is the byte length of "word\tw\n". The buffer gets the largest size zlib may need for
    // that input.
    std::string zlibWrapped(compressBound(7), '\0');
    uLongf wrappedSize = zlibWrapped.size();
    // On entry wrappedSize is the buffer's capacity and on return the bytes written, hence the
    // resize that follows. The output has zlib's header and checksum around the deflate data,
    // which a reader of raw deflate must refuse.
    compress(reinterpret_cast<Bytef*>(zlibWrapped.data()), &wrappedSize, reinterpret_cast<const Bytef*>("word\tw\n"), 7);
    zlibWrapped.resize(wrappedSize);
    // The last two cases decompress properly and fail only at the text check: E9 is followed by a
    // tab instead of a continuation byte, and ED A0 80 would encode the surrogate U+D800, which
    // UTF-8 forbids.
    const Case cases[] = {
        {"plain text", "word\tw\n", "cannot decompress lexicon: "},
        {"zlib header", zlibWrapped, "cannot decompress lexicon: "},
        {"truncated", good.substr(0, good.size() - 2), "cannot decompress lexicon: "},
        {"trailing bytes", good + "junk", "cannot decompress lexicon: "},
        {"empty file", "", "cannot decompress lexicon: "},
        {"not UTF-8", testsupport::rawDeflate("caf\xE9\tk\n"), "lexicon is not UTF-8"},
        {"lone surrogate", testsupport::rawDeflate("\xED\xA0\x80\tk\n"), "lexicon is not UTF-8"},
    };
    for (const auto& c : cases) {
        // Built by hand instead of through filesWith, so that the bytes reach the lexicon file
        // exactly as listed. The auxiliary file is valid, which leaves the lexicon as the only
        // cause of failure.
        Files files;
        orvanta::testing::writeFile(files.lexicon(), c.bytes);
        orvanta::testing::writeFile(files.aux(), minimalAux);
        const std::string message = tokenizerMessage([&] { files.load(); });
        EXPECT_TRUE(message.starts_with(c.message)) << c.name << ": " << message;
        // A message ending in a colon and space is only a prefix, so something must come after it;
        // the UTF-8 messages have no such tail to check.
        if (std::string_view(c.message).ends_with(": ")) {
            EXPECT_GT(message.size(), std::strlen(c.message)) << c.name;  // the decompressor's reason follows
        }
    }
}

TEST(OrbenneG2pLexicon, MissingFilesAndBadJsonPassThroughUnchanged) {
    // Both files are written first and one is then removed, so each half of the test has a single
    // missing file.
    const auto missingLexicon = filesWith("w\tx\n");
    fs::remove(missingLexicon->lexicon());
    // File errors and JSON syntax errors keep their own types and are not turned into
    // OrbenneError, so code that catches only OrbenneError will not see them.
    EXPECT_THROW(missingLexicon->load(), orvanta::platform::files::FileError);

    const auto missingAux = filesWith("w\tx\n");
    fs::remove(missingAux->aux());
    EXPECT_THROW(missingAux->load(), orvanta::platform::files::FileError);

    // Cut-off JSON and empty text are both syntax errors. JSON that parses but has the wrong shape
    // takes the other path, a TokenizerFailed error.
    EXPECT_THROW(filesWith("w\tx\n", R"({"phrases": )")->load(), nlohmann::json::parse_error);
    EXPECT_THROW(filesWith("w\tx\n", "")->load(), nlohmann::json::parse_error);
}

TEST(OrbenneG2pAux, ShapeViolationsAreMalformed) {
    // The list goes from the outside in: a root that is no object or lacks members, each required
    // member left out in turn, then wrong types inside. Homograph readings and letter names must
    // be strings, and flag sets must be arrays of strings, even under a name such as "unused".
    const char* const cases[] = {
        "[]",
        "{}",
        "\"phrases\"",
        R"({"homographs": {}, "flag_sets": {}, "letters": {}})",
        R"({"phrases": {}, "flag_sets": {}, "letters": {}})",
        R"({"phrases": {}, "homographs": {}, "letters": {}})",
        R"({"phrases": {}, "homographs": {}, "flag_sets": {}})",
        R"({"phrases": [], "homographs": {}, "flag_sets": {}, "letters": {}})",
        R"({"phrases": {"of course": "əv kˈɔːɹs"}, "homographs": {}, "flag_sets": {}, "letters": {}})",
        R"({"phrases": {}, "homographs": {"read": "ɹˈiːd"}, "flag_sets": {}, "letters": {}})",
        R"({"phrases": {}, "homographs": {"read": {"past": 1}}, "flag_sets": {}, "letters": {}})",
        R"({"phrases": {}, "homographs": {}, "flag_sets": {"verbf": "to"}, "letters": {}})",
        R"({"phrases": {}, "homographs": {}, "flag_sets": {"verbf": ["to", 2]}, "letters": {}})",
        R"({"phrases": {}, "homographs": {}, "flag_sets": {"unused": [null]}, "letters": {}})",
        R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {"a": ["ˈeɪ"]}})",
        R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": null})",
    };
    for (const char* aux : cases) {
        // fromText takes the lexicon uncompressed, and this one is valid, so the auxiliary JSON
        // alone decides the outcome.
        EXPECT_EQ(tokenizerMessage([&] { OrbenneG2p::fromText("w\tx\n", aux); }), "malformed G2P aux JSON") << aux;
    }
    // The file form checks the same way.
    EXPECT_EQ(tokenizerMessage([&] { filesWith("w\tx\n", "{}")->load(); }), "malformed G2P aux JSON");
}

TEST(OrbenneG2pAux, TablesAndSetsAreBuiltFromTheirMembers) {
    // The phrase table is lenient where the other tables are strict: a phrase must be an object,
    // but a wrongly typed member inside it is skipped instead of failing the load.
    const char* const aux = R"({
      "phrases": {
        "of course": {"mid": "əv kˈɔːɹs", "midcap": "ˈʌv kˈɔːɹs", "final": "f", "vowel": "v", "start": "s",
                      "startcap": "S", "r": "ɹ", "flags": ["$atend", "x"]},
        "kind of": {"mid": 3, "final": ["no"], "flags": "$atend"},
        "as a matter  of": {"flags": ["$atend", 1]},
        "thank you": {}
      },
      "homographs": {"read": {"verb": "ɹˈiːd", "past": "ɹˈɛd"}, "empty": {}},
      "flag_sets": {"verbf": ["to", "will"], "verbsf": ["he"], "pastf": ["have"], "verbextend": ["not"],
                    "pause": ["and", "but"], "brk": ["or", "and"], "allcaps": ["nasa", "fbi", "nato"],
                    "abbrev": ["fbi", "cia"], "other": ["ignored"]},
      "letters": {"a": "ˈeɪ", "b": "bˈiː"}
    })";
    const OrbenneG2p g2p = OrbenneG2p::fromText("w\tx\n", aux);

    const auto& course = g2p.phrases.at("of course");
    EXPECT_EQ(course.mid, "əv kˈɔːɹs");
    EXPECT_EQ(course.midcap, "ˈʌv kˈɔːɹs");
    EXPECT_EQ(course.final, "f");
    EXPECT_EQ(course.vowel, "v");
    EXPECT_EQ(course.start, "s");
    EXPECT_EQ(course.startcap, "S");
    EXPECT_EQ(course.rvar, "ɹ");
    // "$atend" counts wherever it stands in the list, and the unknown flag "x" beside it does no
    // harm.
    EXPECT_TRUE(course.atEndOnly);
    EXPECT_EQ(course.flagWords, (std::vector<std::string>{"of", "course"}));

    // Members of the wrong type count as missing.
    EXPECT_EQ(g2p.phrases.at("kind of"), (OrbenneG2p::PhraseEntry{.flagWords = {"kind", "of"}}));
    const auto& matter = g2p.phrases.at("as a matter  of");
    // One member that is not a string, here the 1, voids the whole flags list, so the "$atend"
    // before it has no effect.
    EXPECT_FALSE(matter.atEndOnly);
    // The double space in the key yields no empty word, which makes this a phrase of four words
    // and the source of the maximum below.
    EXPECT_EQ(matter.flagWords, (std::vector<std::string>{"as", "a", "matter", "of"}));
    EXPECT_EQ(g2p.phrases.at("thank you"), (OrbenneG2p::PhraseEntry{.flagWords = {"thank", "you"}}));
    EXPECT_EQ(g2p.maxPhraseLength, 4u);

    EXPECT_EQ(g2p.homographs.at("read").at("past"), "ɹˈɛd");
    EXPECT_EQ(g2p.homographs.at("read").size(), 2u);
    // A homograph without readings is kept as an empty entry, so finding the word does not mean
    // that a reading exists.
    EXPECT_TRUE(g2p.homographs.at("empty").empty());

    using Set = OrbenneG2p::StringSet;
    EXPECT_EQ(g2p.verbf, (Set{"to", "will"}));
    EXPECT_EQ(g2p.verbsf, (Set{"he"}));
    EXPECT_TRUE(g2p.nounf.empty());  // absent from flag_sets
    EXPECT_EQ(g2p.pastf, (Set{"have"}));
    EXPECT_EQ(g2p.verbextend, (Set{"not"}));
    // The union of "pause" and "brk"; "and" is in both and appears once.
    EXPECT_EQ(g2p.pauseWords, (Set{"and", "but", "or"}));
    // "allcaps" less "abbrev": "fbi" is in both and drops out, while "cia", listed only as an
    // abbreviation, adds nothing.
    EXPECT_EQ(g2p.allcapsWords, (Set{"nasa", "nato"}));
    EXPECT_EQ(g2p.letters.at("b"), "bˈiː");
    EXPECT_EQ(g2p.letters.size(), 2u);
}

TEST(OrbenneG2pAux, PhraseLengthStartsAtOne) {
    // With no phrases at all the length is still 1, not 0.
    EXPECT_EQ(OrbenneG2p::fromText("w\tx\n", minimalAux).maxPhraseLength, 1u);
    const OrbenneG2p two = OrbenneG2p::fromText(
        "w\tx\n", R"({"phrases": {"of course": {}, " ": {}}, "homographs": {}, "flag_sets": {}, "letters": {}})");
    EXPECT_EQ(two.maxPhraseLength, 2u);
    // A key of only spaces has no words, yet the phrase is stored and leaves the maximum at the 2
    // of "of course".
    EXPECT_TRUE(two.phrases.at(" ").flagWords.empty());
}

TEST(OrbenneG2pResources, BundledFilesOrTheirAbsenceReported) {
    // The tests' resource folder is the source tree's, which carries no
    // converted lexicon: construction reports the files missing instead of
    // stopping the process.
    const fs::path bundle = moduleBundle();
    // Both files have to be present for the default constructor to succeed; one alone counts as
    // missing.
    if (fs::exists(bundle / OrbenneG2p::lexiconResource) && fs::exists(bundle / OrbenneG2p::auxResource)) {
        EXPECT_NO_THROW(OrbenneG2p());
    } else {
        EXPECT_EQ(tokenizerMessage([] { OrbenneG2p(); }), "bundled G2P resources missing");
    }
}

// The converter over a small dictionary in the festlex-cmu layout.
TEST(OrbenneG2pConverter, DictionaryEntriesBecomeRowsAndTables) {
    TempDir dir;
    // An entry holds a headword, a part of speech or nil, and syllables, each with a stress digit.
    // The last two lines test rejection: "bogus" uses phones that the converter does not turn into
    // a row, and the final line is not an entry at all, yet the conversion must still finish.
    orvanta::testing::writeFile(dir / "cmudict.out",
                                "MNCL\n"
                                "(\"a\" dt (((ax) 0)))\n"
                                "(\"a\" n (((ey) 1)))\n"
                                "(\"b\" nil (((b iy) 1)))\n"
                                "(\"c\" nil (((s iy) 1)))\n"
                                "(\"BBC\" n (((b iy) 1) ((b iy) 0) ((s iy) 1)))\n"
                                "(\"better\" nil (((b eh) 1) ((t er) 0)))\n"
                                "(\"attack\" nil (((ax) 0) ((t ae k) 1)))\n"
                                "(\"button\" nil (((b ah) 1) ((t ax n) 0)))\n"
                                "(\"party\" nil (((p aa r) 1) ((t iy) 0)))\n"
                                "(\"record\" n (((r eh) 1) ((k er d) 0)))\n"
                                "(\"record\" v (((r ax) 0) ((k ao r d) 1)))\n"
                                "(\"lead\" n (((l eh d) 1)))\n"
                                "(\"lead\" v (((l iy d) 1)))\n"
                                "(\"lead\" v_p (((l eh d) 1)))\n"
                                "(\"AWOL\" n (((ey) 1) ((w ao l) 0)))\n"
                                "(\"get\" nil (((g eh t) 1)))\n"
                                "(\"sat\" nil (((s ae t) 1)))\n"
                                "(\"sat\" nil (((s ae d) 1)))\n"
                                "(\"bogus\" nil (((q x) 1)))\n"
                                "not an entry\n");
    orvanta::testing::runTool({"/usr/bin/python3",
                               orvanta::testing::sourcePath("nimbrel/tools/orbenne_g2p_data.py").string(),
                               (dir / "out").string(), "--cmu", (dir / "cmudict.out").string()});
    // Loading the converter's output through the file constructor also checks that the tool and
    // the loader agree on file names, compression and JSON shape.
    const OrbenneG2p g2p(dir / "out" / std::string(OrbenneG2p::lexiconResource),
                         dir / "out" / std::string(OrbenneG2p::auxResource));

    struct Case {
        const char* word;
        Row row;
    };
    // The "t" of "better" and "party" is flapped before an unstressed vowel; "attack" keeps it
    // before a stressed one and "button" before the syllabic n. "the" and "don't" are not in the
    // dictionary above, so their rows come from the converter itself. "AWOL" is stored a second
    // time in lower case.
    const Case cases[] = {
        {"better", {"bˈɛɾɚ"}},
        {"attack", {"ətˈæk"}},
        {"button", {"bˈʌtən"}},
        {"party", {"pˈɑːɹɾi"}},
        {"record", {"ɹˈɛkɚd"}},  // the noun when no reading is unmarked
        {"AWOL", {"ˈeɪwɔːl"}},
        {"awol", {"ˈeɪwɔːl"}},
        {"get", {.mid = "ɡˈɛt", .vowel = "ɡˈɛɾ"}},
        {"sat", {.mid = "sˈæt", .vowel = "sˈæɾ"}},  // the first of two readings
        {"the", {.mid = "ðə", .final = "ðˈiː", .vowel = "ði", .pause = "ðˈiː"}},
        {"don't", {"dˈoʊnt"}},
    };
    for (const auto& c : cases) {
        const auto found = g2p.entries.find(c.word);
        ASSERT_NE(found, g2p.entries.end()) << c.word;
        EXPECT_EQ(found->second, c.row) << c.word;
    }
    EXPECT_FALSE(g2p.entries.contains("bogus"));

    using Readings = OrbenneG2p::StringMap<std::string>;
    // Readings are keyed by part of speech: n gives "noun", v gives "verb" and v_p gives "past".
    // "sat" has two readings, but both are marked nil, so nothing could choose between them and it
    // is no homograph.
    EXPECT_EQ(g2p.homographs.at("record"), (Readings{{"noun", "ɹˈɛkɚd"}, {"verb", "ɹəkˈɔːɹd"}}));
    EXPECT_EQ(g2p.homographs.at("lead"), (Readings{{"noun", "lˈɛd"}, {"verb", "lˈiːd"}, {"past", "lˈɛd"}}));
    EXPECT_FALSE(g2p.homographs.contains("sat"));
    // Letter names come from the one-letter headwords. For "a" the noun reading is taken, not the
    // unstressed article.
    EXPECT_EQ(g2p.letters, (OrbenneG2p::StringMap<std::string>{{"a", "ˈeɪ"}, {"b", "bˈiː"}, {"c", "sˈiː"}}));
    EXPECT_TRUE(g2p.allcapsWords.contains("awol"));
    // The syllables of "BBC" are exactly the names of its letters, whereas those of "AWOL" are
    // not, so only the latter is a word written in capitals.
    EXPECT_FALSE(g2p.allcapsWords.contains("bbc"));  // said letter by letter: an abbreviation
}

// The real English resources: the lexicon converted from the CMU dictionary.
class OrbenneG2pCmuData : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test; holding a reference avoids copying the
    // large tables every time.
    const OrbenneG2p& g2p = testsupport::cmuOrbenneG2p();
};

TEST_F(OrbenneG2pCmuData, HoldsTheDictionaryWithItsVariants) {
    // A loose lower bound that catches a conversion cut short without tying the test to one
    // edition of the dictionary.
    EXPECT_GT(g2p.entries.size(), 100000u);
    struct Case {
        const char* word;
        const char* mid;
    };
    const Case cases[] = {
        {"hello", "həlˈoʊ"},  {"World", "wˈɜːld"},     {"church", "tʃˈɜːtʃ"}, {"judge", "dʒˈʌdʒ"},
        {"thinking", "θˈɪŋkɪŋ"}, {"AWOL", "ˈeɪwɔːl"}, {"awol", "ˈeɪwɔːl"},   {"don’t", "dˈoʊnt"},
        {"the", "ðə"},        {"aardvark", "ˈɑːɹdvˌɑːɹk"},
        // "t" flapped before an unstressed vowel, kept before a stressed one and a syllabic n
        {"better", "bˈɛɾɚ"},  {"party", "pˈɑːɹɾi"},    {"attack", "ətˈæk"},   {"button", "bˈʌtən"},
    };
    for (const auto& c : cases) {
        const Row* row = g2p.lookup(c.word);
        ASSERT_NE(row, nullptr) << c.word;
        EXPECT_EQ(row->mid, c.mid) << c.word;
    }
    // Cannot be null here, because "the" is among the cases that the loop above asserted.
    const Row* the = g2p.lookup("the");
    EXPECT_EQ(the->vowel, "ði");
    EXPECT_EQ(the->final, "ðˈiː");
    EXPECT_EQ(g2p.lookup("get")->vowel, "ɡˈɛɾ");  // flapped before a vowel
    // The "t" after a consonant such as n is not flapped, so the row has no separate vowel
    // variant.
    EXPECT_EQ(g2p.lookup("ant")->vowel, std::nullopt);
    EXPECT_EQ(g2p.phrases.at("used to").mid, "jˈuːst tə");
    EXPECT_EQ(g2p.maxPhraseLength, 2u);

    EXPECT_EQ(g2p.homographs.at("record").at("noun"), "ɹˈɛkɚd");
    EXPECT_EQ(g2p.homographs.at("record").at("verb"), "ɹəkˈɔːɹd");
    EXPECT_EQ(g2p.homographs.at("lead").at("past"), "lˈɛd");
    EXPECT_EQ(g2p.homographs.at("read").at("past"), "ɹˈɛd");
    EXPECT_EQ(g2p.letters.size(), 26u);
    EXPECT_EQ(g2p.letters.at("w"), "dˈʌbəljuː");
    EXPECT_TRUE(g2p.allcapsWords.contains("nasa"));
    EXPECT_TRUE(g2p.verbf.contains("to"));
    EXPECT_TRUE(g2p.nounf.contains("the"));
}

// Every pronunciation is IPA whose stress marks stand before a vowel, as the
// variant choice and the letter stress rely on; every flapped variant is its
// row's default with the last "t" turned into "ɾ".
TEST_F(OrbenneG2pCmuData, StressMarksStandBeforeVowels) {
    std::size_t checked = 0;
    std::vector<std::string> bad;
    // Notes at most one fault for each pronunciation and returns before the counter, so checked
    // counts only those that passed.
    auto check = [&](const std::string& where, const std::string& ipa) {
        // Stress marks and many IPA vowels take several bytes in UTF-8, so neighbours can be
        // compared only after decoding to scalars.
        const auto scalars = orvanta::platform::decodeUtf8(ipa);
        if (!scalars) {
            bad.push_back(where + " (not UTF-8)");
            return;
        }
        for (std::size_t i = 0; i < scalars->size(); ++i) {
            if (!OrbenneG2p::contains(OrbenneG2p::stressMarks, (*scalars)[i])) continue;
            // The test for the last position comes first, which keeps the i + 1 index in range. In
            // "həlˈoʊ" the mark is at index 3 and the vowel "o" at 4, so it passes; a mark at the
            // end or before a consonant fails.
            if (i + 1 == scalars->size() || !OrbenneG2p::contains(OrbenneG2p::vowelScalars, (*scalars)[i + 1])) {
                bad.push_back(where + " " + ipa);
                return;
            }
        }
        ++checked;
    };
    for (const auto& [word, row] : g2p.entries) {
        // These six columns are optional and are checked only when set; mid is a plain string and
        // is checked for every row.
        for (const auto* variant : {&row.final, &row.unstr, &row.vowel, &row.pause, &row.start, &row.rvar}) {
            if (*variant) check(word, **variant);
        }
        check(word, row.mid);
        // Limited to rows where the flap rule alone explains the vowel variant; those with their
        // own final form are left out.
        if (row.vowel && row.mid.ends_with("t") && row.mid.size() > 1 && !row.final) {
            // "t" is a single byte, so cutting one byte removes it whole: "ɡˈɛt" becomes "ɡˈɛ" and
            // then "ɡˈɛɾ".
            if (*row.vowel != row.mid.substr(0, row.mid.size() - 1) + "ɾ") bad.push_back(word + " flap " + *row.vowel);
        }
    }
    for (const auto& [word, readings] : g2p.homographs) {
        for (const auto& [key, ipa] : readings) check(word + "/" + key, ipa);
    }
    for (const auto& [letter, name] : g2p.letters) check("letter " + letter, name);
    // Keeps the test from passing on empty or nearly empty tables, where no fault could be found.
    EXPECT_GT(checked, 100000u);
    // GoogleTest evaluates the streamed text only on failure, so front() is reached only when the
    // list has an element.
    EXPECT_TRUE(bad.empty()) << bad.size() << " bad, first: " << bad.front();
}

}  // namespace OrbenneG2pDataTests
