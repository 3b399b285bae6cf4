// The grammar normaliser's driver: reading tagged text, serialising tokens
// in every allowed order, restoring punctuation spacing, and the whole run
// with small hand-made grammars.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fst/driver.hpp"
#include "fst/engine.hpp"
#include "text.hpp"

namespace textnorm::fst::fstDriverTests {
namespace {

Field text(std::string name, std::string value) { return Field{std::move(name), Text{std::move(value)}}; }
Field nested(std::string name, std::vector<Field> fields) { return Field{std::move(name), Nested{std::move(fields)}}; }
Field flag() { return Field{"preserve_order", Flag{}}; }

std::vector<Field> parse(std::string_view tagged) { return TagParser(tagged).fields(); }

TEST(FstTagParser, ReadsTokensOfWordsAndClasses) {
    EXPECT_EQ(parse(R"(tokens { name: "I" } tokens { cardinal { integer: "twenty three" } })"),
              (std::vector<Field>{nested("tokens", {text("name", "I")}),
                                  nested("tokens", {nested("cardinal", {text("integer", "twenty three")})})}));
    EXPECT_EQ(parse(R"(tokens { money { integer_part: "five" currency_maj: "dollars" preserve_order: true } })"),
              (std::vector<Field>{nested(
                  "tokens", {nested("money", {text("integer_part", "five"), text("currency_maj", "dollars"), flag()})})}));
}

TEST(FstTagParser, QuotesEndAValueOnlyBeforeASpaceOrTheEnd) {
    EXPECT_EQ(parse(R"(name: "say "hi"there" next: "x")"),
              (std::vector<Field>{text("name", R"(say "hi"there)"), text("next", "x")}));
    EXPECT_EQ(parse(R"(name: """ x: "")"), (std::vector<Field>{text("name", "\""), text("x", "")}));
    // No closing quote: the value runs to the end.
    EXPECT_EQ(parse(R"(name: "open ended)"), (std::vector<Field>{text("name", "open ended")}));
    // The opening quote is optional.
    EXPECT_EQ(parse(R"(name:bare" x: "1")"), (std::vector<Field>{text("name", "bare"), text("x", "1")}));
}

TEST(FstTagParser, PreserveOrderIsAFlagWhateverItsValue) {
    for (std::string_view tagged : {"b { preserve_order: true }", "b { preserve_order: false }",
                                    "b { preserve_order true }", "b { preserve_order: }"}) {
        EXPECT_EQ(parse(tagged), (std::vector<Field>{nested("b", {flag()})})) << tagged;
    }
}

TEST(FstTagParser, MalformedTextIsReadAsFarAsItGoes) {
    EXPECT_TRUE(parse("").empty());
    EXPECT_TRUE(parse("   ").empty());
    EXPECT_TRUE(parse("!tokens { name: \"x\" }").empty());
    EXPECT_TRUE(parse("} tokens").empty());
    // A name followed by neither a colon nor a brace opens a nested block.
    EXPECT_EQ(parse("a b: \"1\""), (std::vector<Field>{nested("a", {text("b", "1")})}));
    // An unclosed block ends with the text.
    EXPECT_EQ(parse("tokens { name: \"x\""), (std::vector<Field>{nested("tokens", {text("name", "x")})}));
    // Reading stops at a character that cannot start a name.
    EXPECT_EQ(parse("x: \"1\" ! y: \"2\""), (std::vector<Field>{text("x", "1")}));
}

TEST(FstTagParser, DeepNestingNeitherOverflowsNorLoops) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "a ";
    const std::vector<Field> fields = parse(deep);
    EXPECT_FALSE(fields.empty());
    std::string braces;
    for (int i = 0; i < 100000; ++i) braces += "a { ";
    EXPECT_FALSE(parse(braces).empty());
}

TEST(FstPermute, SerialisesATokenWithTheSpacesVerbalizersExpect) {
    EXPECT_EQ(permute({nested("tokens", {nested("cardinal", {text("integer", "five")})})}),
              std::vector<std::string>{" tokens {  cardinal { integer: \"five\"  }  } "});
    EXPECT_EQ(permute({nested("tokens", {text("name", "I")})}), std::vector<std::string>{" tokens { name: \"I\"  } "});
}

TEST(FstPermute, TriesEveryOrderGivenOrderFirst) {
    const std::vector<Field> fields{text("a", "1"), text("b", "2"), text("c", "3")};
    EXPECT_EQ(permute(fields), (std::vector<std::string>{
                                   R"(a: "1" b: "2" c: "3" )", R"(a: "1" c: "3" b: "2" )", R"(b: "2" a: "1" c: "3" )",
                                   R"(b: "2" c: "3" a: "1" )", R"(c: "3" a: "1" b: "2" )", R"(c: "3" b: "2" a: "1" )"}));
}

TEST(FstPermute, PreserveOrderKeepsTheGivenOrderOnly) {
    const std::vector<Field> fields{text("b", "2"), text("a", "1"), flag()};
    EXPECT_EQ(permute(fields), std::vector<std::string>{R"(b: "2" a: "1" preserve_order: true )"});
    // The flag fixes its own block only.
    const std::vector<Field> outer{text("x", "0"), nested("m", {text("b", "2"), text("a", "1"), flag()})};
    EXPECT_EQ(permute(outer).size(), 2u);
}

TEST(FstPermute, NestedBlocksMultiplyEarlierFieldsVaryingSlowest) {
    const std::vector<Field> fields{nested("p", {text("a", "1"), text("b", "2")}),
                                    nested("q", {text("c", "3"), text("d", "4")})};
    const std::vector<std::string> all = permute(fields);
    ASSERT_EQ(all.size(), 8u);  // 2 orders of the pair × 2 × 2
    EXPECT_EQ(all[0], R"( p { a: "1" b: "2"  }  q { c: "3" d: "4"  } )");
    EXPECT_EQ(all[1], R"( p { a: "1" b: "2"  }  q { d: "4" c: "3"  } )");
    EXPECT_EQ(all[2], R"( p { b: "2" a: "1"  }  q { c: "3" d: "4"  } )");
    EXPECT_EQ(all[4], R"( q { c: "3" d: "4"  }  p { a: "1" b: "2"  } )");
}

TEST(FstPermute, CandidatesAreMadeOneAtATimeAndCapped) {
    std::vector<Field> many;
    for (char c = 'a'; c <= 'l'; ++c) many.push_back(text(std::string(1, c), "v"));  // 12! orders
    int visited = 0;
    EXPECT_TRUE(for_each_candidate(many, [&](const std::string&) { return ++visited == 3; }));
    EXPECT_EQ(visited, 3);

    visited = 0;
    EXPECT_FALSE(for_each_candidate(many, [&](const std::string&) {
        ++visited;
        return false;
    }));
    EXPECT_EQ(visited, static_cast<int>(MAX_CANDIDATES));
    EXPECT_EQ(permute(many, 5).size(), 5u);
}

TEST(FstTextPieces, CutsAtLineBreaksAndSentenceEnds) {
    struct Row {
        std::string_view text;
        std::size_t max_bytes;
        std::vector<TextPiece> pieces;
    };
    const Row rows[] = {
        // White space around a piece is kept aside.
        {"  ab  ", 100, {{"  ", "ab"}, {"  ", ""}}},
        {"", 100, {}},
        {" \n ", 100, {{" \n ", ""}}},
        // Each sentence and each line is a piece.
        {"One. Two!  Three? four", 100, {{"", "One."}, {" ", "Two!"}, {"  ", "Three?"}, {" ", "four"}}},
        {"a b\nc d\r\n\ne", 100, {{"", "a b"}, {"\n", "c d"}, {"\r\n\n", "e"}}},
        {"3.5 and e.g. this", 100, {{"", "3.5 and e.g."}, {" ", "this"}}},
        // Quotes and brackets may close a sentence.
        {"He said \"Hi.\") Then more", 100, {{"", "He said \"Hi.\")"}, {" ", "Then more"}}},
        // Wide full stops need no space after them.
        {"\u4ECA\u65E5\u3002\u660E\u65E5\u3002\u5F8C", 100,
         {{"", "\u4ECA\u65E5\u3002"}, {"", "\u660E\u65E5\u3002"}, {"", "\u5F8C"}}},
        // A sentence too long for one piece: cut at its last white space in
        // reach, or between characters.
        {"one two three four. Five", 10, {{"", "one two"}, {" ", "three"}, {" ", "four."}, {" ", "Five"}}},
        {"abcdefghij", 4, {{"", "abcd"}, {"", "efgh"}, {"", "ij"}}},
        {"\u00E9\u00E9\u00E9\u00E9\u00E9", 5, {{"", "\u00E9\u00E9"}, {"", "\u00E9\u00E9"}, {"", "\u00E9"}}},
    };
    for (const Row& row : rows) EXPECT_EQ(text_pieces(row.text, row.max_bytes), row.pieces) << row.text;
}

TEST(FstTextPieces, PiecesMakeUpTheWholeTextAndStayWithinBounds) {
    const std::string_view alphabet[] = {"a", "b", " ", "\n", ".", "!", "\"", "\u00E9", "\u3002", "\t", "\u2028", "5"};
    unsigned seed = 7;
    for (int round = 0; round < 300; ++round) {
        std::string text;
        for (int i = 0; i < 200; ++i) {
            seed = seed * 1103515245 + 12345;
            text += alphabet[(seed >> 16) % std::size(alphabet)];
        }
        const std::size_t max_bytes = 4 + round % 40;
        std::string joined;
        for (const TextPiece& piece : text_pieces(text, max_bytes)) {
            joined += piece.space;
            joined += piece.text;
            EXPECT_LE(piece.text.size(), max_bytes);
            EXPECT_EQ(text::trim(piece.text), piece.text);
        }
        EXPECT_EQ(joined, text);
    }
}

TEST(FstPostProcessPunct, RestoresTheInputsSpacing) {
    const struct {
        std::string_view input, out, expected;
    } cases[] = {
        {"Hello, world!", "Hello , world !", "Hello, world!"},
        {"x(y)z", "x ( y ) z", "x(y)z"},
        {"(call me) at 5pm!", "( call me ) at five PM !", "(call me) at five PM!"},
        {"a , b", "a, b", "a , b"},
        {"Il a 5 ans !", "Il a cinq ans!", "Il a cinq ans !"},
        {"no marks", "no marks", "no marks"},
        {"", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(post_process_punct(c.input, c.out), c.expected) << c.input;
}

TEST(FstPostProcessPunct, DoubleBackquotesStandForAQuote) {
    EXPECT_EQ(post_process_punct("``hi``", "\" hi \""), "\"hi\"");
    // Kept as they are when the output has them too.
    EXPECT_EQ(post_process_punct("``hi``", "``hi``"), "``hi``");
}

TEST(FstPostProcessPunct, UnevenCountsOnlyMoveMarksWhoseNeighboursAgree) {
    // One "-" in the input, two in the output: the first output mark has the
    // input's left neighbour, so it is repaired; nothing else moves.
    EXPECT_EQ(post_process_punct("a -b", "a - b -"), "a -b -");
    // No output mark has a neighbour of the input's marks: nothing moves.
    EXPECT_EQ(post_process_punct("up-to-date", "pre - up - to - date"), "pre - up - to - date");
}

// --- the whole run with hand-made grammars -----------------------------------

class FstDriver : public ::testing::Test {
protected:
    // Classify "x 1 y" and "solo"; verbalize plain words and "num" blocks.
    void SetUp() override {
        GrammarBuilder c;
        c.add_path("x 1 y", R"(tokens { name: "x" } tokens { num { b: "one" a: "A" } } tokens { name: "y" })");
        c.add_path("gone now", R"(tokens { odd { v: "?" } } tokens { name: "now" })");
        c.add_path("kept , as typed", R"(tokens { name: "kept" } tokens { name: "," } tokens { name: "as" } tokens { name: "typed" })");
        c.add_path("nothing", "!!!");
        classify_ = c.build();

        GrammarBuilder v;
        for (const char* word : {"x", "y", "now", "kept", ",", "as", "typed"}) {
            v.add_path(std::string(" tokens { name: \"") + word + "\"  } ", word);
        }
        // Only the second order of the block verbalises.
        v.add_path(R"( tokens {  num { a: "A" b: "one"  }  } )", "A one");
        verbalize_ = v.build();
    }

    std::string run(std::string_view text, const Grammar* post = nullptr, std::string_view sep = " ") const {
        return normalize(*classify_, *verbalize_, post, text, sep);
    }

    GrammarPtr classify_;
    GrammarPtr verbalize_;
};

TEST_F(FstDriver, VerbalisesEachTokenInTheFirstOrderItAccepts) {
    EXPECT_EQ(run("x 1 y"), "x A one y");
    EXPECT_EQ(run("x 1 y", nullptr, ""), "xA oney");
}

TEST_F(FstDriver, RejectedTextComesBackByteForByte) {
    EXPECT_EQ(run("  not in the grammar \t"), "  not in the grammar \t");
    EXPECT_EQ(run(""), "");
}

TEST_F(FstDriver, TokensThatDoNotVerbaliseDropOutWithoutADoubleSpace) { EXPECT_EQ(run("gone now"), "now"); }

TEST_F(FstDriver, SpacesBeforeMarksCloseUpThenFollowTheInput) {
    // " ," is closed first; the input had a space before the comma, so the
    // repair puts it back.
    EXPECT_EQ(run("kept , as typed"), "kept , as typed");
}

TEST_F(FstDriver, TaggedTextWithoutFieldsGivesTheEmptyString) { EXPECT_EQ(run("nothing"), ""); }

TEST_F(FstDriver, PostProcessingReplacesTheTextWhenItAccepts) {
    GrammarBuilder p;
    p.add_path("x A one y", "x A 1 y");
    const GrammarPtr post = p.build();
    EXPECT_EQ(run("x 1 y", post.get()), "x A 1 y");
    // Rejected by the post grammar: the text stays.
    EXPECT_EQ(run("gone now", post.get()), "now");
}

TEST_F(FstDriver, ACacheGivesTheSameTextAndRemembersTokensAndMisses) {
    VerbalizeCache cache;
    for (const char* input : {"x 1 y", "gone now", "kept , as typed", "x 1 y", "gone now"}) {
        EXPECT_EQ(normalize(*classify_, *verbalize_, nullptr, input, " ", &cache), run(input)) << input;
    }
    // x, the num block, y, the odd block (no words), now, kept, ",", as, typed.
    EXPECT_EQ(cache.size(), 9u);
    EXPECT_EQ(cache.find(token_key(nested("tokens", {nested("odd", {text("v", "?")})}))), std::string());
    // What the cache holds is what the next run takes.
    cache.store(token_key(nested("tokens", {text("name", "y")})), "why");
    EXPECT_EQ(normalize(*classify_, *verbalize_, nullptr, "x 1 y", " ", &cache), "x A one why");
}

// --- the verbalisation cache ---------------------------------------------------

TEST(FstTokenKey, TokensThatSerialiseAlikeStillDiffer) {
    const std::vector<Field> tokens = {
        nested("tokens", {text("name", "a")}),
        nested("tokens", {text("name", "a"), text("name", "")}),
        nested("tokens", {text("name", "a\" name: \"")}),
        nested("tokens", {text("nam", "ea")}),
        nested("tokens", {nested("name", {text("a", "")})}),
        nested("tokens", {nested("name", {})}),
        nested("tokens", {text("name", "a"), flag()}),
        nested("tokens", {flag(), text("name", "a")}),
        nested("token", {text("sname", "a")}),
    };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        for (std::size_t j = 0; j < tokens.size(); ++j) {
            if (i != j) {
                EXPECT_NE(token_key(tokens[i]), token_key(tokens[j])) << i << " " << j;
            }
        }
        EXPECT_EQ(token_key(tokens[i]), token_key(Field(tokens[i])));
    }
}

TEST(FstVerbalizeCache, StaysBoundedAndKeepsWhatIsInUse) {
    VerbalizeCache cache(4);
    cache.store("kept", "K");
    for (int i = 0; i < 40; ++i) {
        cache.store("k" + std::to_string(i), "w" + std::to_string(i));
        EXPECT_EQ(cache.find("kept"), std::string("K")) << i;  // used all along: never dropped
        EXPECT_LE(cache.size(), 8u);
    }
    EXPECT_EQ(cache.find("k39"), std::string("w39"));
    EXPECT_EQ(cache.find("k0"), std::nullopt);
    const std::string long_text(VerbalizeCache::MAX_ENTRY_BYTES + 1, 'a');
    cache.store(long_text, "w");
    cache.store("short", long_text);
    EXPECT_EQ(cache.find(long_text), std::nullopt);
    EXPECT_EQ(cache.find("short"), std::nullopt);
}

}  // namespace
}  // namespace textnorm::fst::fstDriverTests
