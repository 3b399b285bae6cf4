// Applying a transducer to a text: acceptance, the search's tie rules and
// negative weights, output decoding, and loading gzip members.

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fst/engine.hpp"
#include "fst/mod.hpp"

namespace textnorm::fst::fstEngineTests {
namespace {

std::optional<std::string> run(const GrammarBuilder& builder, std::string_view text) {
    const GrammarPtr grammar = builder.build();
    return fst::apply(*grammar, text);
}

std::optional<std::string> search(const GrammarBuilder& builder) {
    const GrammarPtr lattice = builder.build();
    return best_path_output(*lattice);
}

TEST(FstApply, RejectedTextGivesNothing) {
    GrammarBuilder b;
    b.add_path("cat", "dog");
    EXPECT_EQ(run(b, "cat"), "dog");
    EXPECT_EQ(run(b, "ca"), std::nullopt);
    EXPECT_EQ(run(b, "cats"), std::nullopt);
    EXPECT_EQ(run(b, ""), std::nullopt);
}

TEST(FstApply, LowestTotalWeightWins) {
    GrammarBuilder b;
    b.add_path("a", "expensive", 2.0f);
    b.add_path("a", "cheap", 1.0f);
    b.add_path("a", "dear", 3.0f);
    EXPECT_EQ(run(b, "a"), "cheap");
}

// The search's own rules, on lattices taken as they are.

TEST(FstSearch, EqualDistancesKeepTheEarlierArc) {
    for (const auto& [first, second] : {std::pair{'x', 'y'}, std::pair{'y', 'x'}}) {
        GrammarBuilder b;
        const int s0 = b.add_state();
        const int s1 = b.add_state();
        b.set_start(s0);
        b.add_arc(s0, 'a', first, 0.5f, s1);
        b.add_arc(s0, 'a', second, 0.5f, s1);
        b.set_final(s1);
        EXPECT_EQ(search(b), std::string(1, first));
    }
}

TEST(FstSearch, EqualTotalsGoToTheLowerNumberedFinalState) {
    GrammarBuilder b;
    const int s0 = b.add_state(), s1 = b.add_state(), s2 = b.add_state();
    b.set_start(s0);
    b.add_arc(s0, 'a', 'y', 1.0f, s2);  // the earlier arc, to the higher state
    b.add_arc(s0, 'a', 'x', 0.0f, s1);
    b.set_final(s1, 1.0f);
    b.set_final(s2, 0.0f);
    EXPECT_EQ(search(b), "x");
}

TEST(FstSearch, NegativeWeightsAreFollowed) {
    // The path that looks worse after one step is better in total; a
    // best-first search would settle the end state through "x" too early.
    GrammarBuilder b;
    const int s0 = b.add_state(), s1 = b.add_state(), s2 = b.add_state(), s3 = b.add_state();
    b.set_start(s0);
    b.add_arc(s0, 'a', 'x', 1.0f, s1);
    b.add_arc(s0, 'a', 'y', 2.0f, s2);
    b.add_arc(s1, 'b', 0, 0.0f, s3);
    b.add_arc(s2, 'b', 0, -5.0f, s3);
    b.set_final(s3);
    EXPECT_EQ(search(b), "y");
    EXPECT_EQ(run(b, "ab"), "y");
}

TEST(FstSearch, NoCompletePathGivesNothing) {
    GrammarBuilder b;
    const int s0 = b.add_state(), s1 = b.add_state();
    b.set_start(s0);
    b.add_arc(s0, 'a', 'x', 0.0f, s1);
    EXPECT_EQ(search(b), std::nullopt);
    GrammarBuilder no_start;
    no_start.add_state();
    EXPECT_EQ(search(no_start), std::nullopt);
}

TEST(FstApply, FinalWeightsCount) {
    GrammarBuilder b;
    const int s0 = b.add_state(), s1 = b.add_state(), s2 = b.add_state();
    b.set_start(s0);
    b.add_arc(s0, 'a', 'x', 0.0f, s1);
    b.add_arc(s0, 'a', 'y', 1.0f, s2);
    b.set_final(s1, 5.0f);
    b.set_final(s2, 0.0f);
    EXPECT_EQ(run(b, "a"), "y");
}

TEST(FstApply, InvalidUtf8OutputBecomesReplacementCharacters) {
    const struct {
        std::string output;
        std::string expected;
    } cases[] = {
        {"\xFF", "\xEF\xBF\xBD"},
        {"A\xC3(", "A\xEF\xBF\xBD("},
        {"\xE2\x82", "\xEF\xBF\xBD"},                    // a truncated sequence is one replacement
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},      // valid text is kept
    };
    for (const auto& c : cases) {
        GrammarBuilder b;
        b.add_path("a", c.output);
        EXPECT_EQ(run(b, "a"), c.expected) << c.output;
    }
}

TEST(FstApply, EmptyBestOutputGivesNothing) {
    GrammarBuilder deleting;
    deleting.add_path("abc", "");
    EXPECT_EQ(run(deleting, "abc"), std::nullopt);

    // The empty output is best even though a written one exists.
    GrammarBuilder prefers_silence;
    prefers_silence.add_path("a", "", 0.0f);
    prefers_silence.add_path("a", "spoken", 1.0f);
    EXPECT_EQ(run(prefers_silence, "a"), std::nullopt);
}

TEST(FstApply, EmptyTextIsTheEmptyPath) {
    GrammarBuilder b;
    b.add_path("", "nothing");
    EXPECT_EQ(run(b, ""), "nothing");
    EXPECT_EQ(run(b, "x"), std::nullopt);
}

TEST(FstApply, TextWithANulByteIsRejected) {
    GrammarBuilder b;
    b.add_path("ab", "ok");
    EXPECT_EQ(run(b, std::string_view("a\0b", 3)), std::nullopt);
}

TEST(FstApply, MultiByteTextIsReadByteByByte) {
    GrammarBuilder b;
    b.add_path("\xE2\x82\xAC", "euro");  // "€"
    EXPECT_EQ(run(b, "€"), "euro");
}

TEST(FstApply, ManyThreadsShareOneGrammar) {
    GrammarBuilder b;
    b.add_path("one", "1");
    b.add_path("two", "2");
    b.add_path("three", "3", 0.5f);
    const GrammarPtr grammar = b.build();
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                if (fst::apply(*grammar, "two") != std::optional<std::string>("2")) ++failures[t];
                if (fst::apply(*grammar, "four").has_value()) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

// --- loading ---------------------------------------------------------------

std::string gzip(const std::string& data) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string inflate_member(std::string_view member) {
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
    std::string out(1 << 26, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
    stream.avail_in = static_cast<uInt>(member.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return out;
}

const char* const MEMBERS[] = {
    "de_classify.fst", "de_verbalize.fst", "en_classify.fst", "en_verbalize.fst", "en_postprocess.fst",
    "es_classify.fst", "es_verbalize.fst", "fr_classify.fst", "fr_verbalize.fst", "hi_classify.fst",
    "hi_verbalize.fst", "hi_postprocess.fst", "ja_classify.fst", "ja_verbalize.fst", "zh_classify.fst",
    "zh_verbalize.fst",
};

TEST(FstLoad, EverySixteenMembersIsAGzipOfAVectorTransducer) {
    for (const char* name : MEMBERS) {
        const std::string_view member = embedded_grammar(name);
        ASSERT_GT(member.size(), 18u) << name;
        // Gzip: magic, deflate, only the file name flag, Unix, then the name.
        EXPECT_EQ(static_cast<unsigned char>(member[0]), 0x1F) << name;
        EXPECT_EQ(static_cast<unsigned char>(member[1]), 0x8B) << name;
        EXPECT_EQ(member[2], 8) << name;
        EXPECT_EQ(member[3], 0x08) << name;
        EXPECT_EQ(member[9], 3) << name;
        EXPECT_EQ(std::string(member.data() + 10), name);
        // OpenFst binary: the magic number, then "vector" and "standard".
        const std::string file = inflate_member(member);
        ASSERT_GT(file.size(), 32u) << name;
        EXPECT_EQ(file.substr(0, 4), std::string("\xD6\xFD\xB2\x7E", 4)) << name;
        EXPECT_NE(file.find("vector"), std::string::npos) << name;
        EXPECT_NE(file.find("standard"), std::string::npos) << name;
        EXPECT_NE(load_gz(member), nullptr) << name;
    }
    EXPECT_TRUE(embedded_grammar("fr_postprocess.fst").empty());
    EXPECT_TRUE(embedded_grammar("").empty());
}

TEST(FstLoadDeathTest, BrokenMembersStopTheProcess) {
    const std::string_view good = embedded_grammar("en_verbalize.fst");
    std::string corrupted(good);
    corrupted[corrupted.size() - 6] = static_cast<char>(corrupted[corrupted.size() - 6] ^ 0x55);  // the CRC
    EXPECT_DEATH(load_gz(corrupted), "bundled grammar is valid gzip");
    EXPECT_DEATH(load_gz(good.substr(0, good.size() / 2)), "bundled grammar is valid gzip");
    EXPECT_DEATH(load_gz("not gzip at all"), "bundled grammar is valid gzip");
    EXPECT_DEATH(load_gz(""), "bundled grammar is valid gzip");
    EXPECT_DEATH(load_gz(gzip("this is no transducer")), "bundled grammar is valid OpenFST binary");
    const std::string file = inflate_member(good);
    EXPECT_DEATH(load_gz(gzip(file.substr(0, file.size() / 2))), "bundled grammar is valid OpenFST binary");
}

TEST(FstLoad, LazyGrammarLoadsOnceForAllThreads) {
    static LazyGrammar grammar{"ja_verbalize.fst"};
    EXPECT_FALSE(grammar.loaded());
    std::vector<const Grammar*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { seen[t] = &grammar.get(); });
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(grammar.loaded());
    for (const Grammar* g : seen) EXPECT_EQ(g, seen.front());
    EXPECT_EQ(&grammar.get(), seen.front());
}

}  // namespace
}  // namespace textnorm::fst::fstEngineTests
