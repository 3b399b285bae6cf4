// Applying a transducer to a text: acceptance, the search's tie rules and
// negative weights, output decoding, and loading gzip members.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fst/engine.hpp"
#include "fst/mod.hpp"

namespace textnorm::fst::fstEngineTests {
namespace {

// Builds a new grammar from the builder on each call, so a test may run several texts, or mix run
// and search, on one builder. The local pointer keeps the grammar alive while apply reads it.
std::optional<std::string> run(const GrammarBuilder& builder, std::string_view text) {
    const GrammarPtr grammar = builder.build();
    return fst::apply(*grammar, text);
}

// Hands the built machine straight to the best path search, with no text to match against. Input
// labels therefore play no part in the expected results; weights, arc order and state numbers do.
std::optional<std::string> search(const GrammarBuilder& builder) {
    const GrammarPtr lattice = builder.build();
    return best_path_output(*lattice);
}

// "ca" stops at a state that is not final, and "cats" has a byte left over after the final one.
// Both count as rejection, since a match must cover the whole text.
TEST(FstApply, RejectedTextGivesNothing) {
    GrammarBuilder b;
    b.add_path("cat", "dog");
    EXPECT_EQ(run(b, "cat"), "dog");
    EXPECT_EQ(run(b, "ca"), std::nullopt);
    EXPECT_EQ(run(b, "cats"), std::nullopt);
    EXPECT_EQ(run(b, ""), std::nullopt);
}

// The winner, at 1.0 against 2.0 and 3.0, is added between the other two, so picking the first or
// the last path would fail here.
TEST(FstApply, LowestTotalWeightWins) {
    GrammarBuilder b;
    b.add_path("a", "expensive", 2.0f);
    b.add_path("a", "cheap", 1.0f);
    b.add_path("a", "dear", 3.0f);
    EXPECT_EQ(run(b, "a"), "cheap");
}

// The search's own rules, on lattices taken as they are.

TEST(FstSearch, EqualDistancesKeepTheEarlierArc) {
    // Both arcs join the same two states at 0.5. Running the pair in both label orders shows that
    // insertion order decides: a tie broken by comparing labels would fail one of the rounds.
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

// Both paths total 1.0: "y" pays it on the arc (1.0 + 0.0) and "x" at the final state (0.0 + 1.0).
// The "y" arc is added first, so arc order alone would give "y"; the answer is "x" because s1 has
// a lower number than s2.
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
    // By way of s1 the total is 1.0 + 0.0 = 1.0; by way of s2 it is 2.0 - 5.0 = -3.0. The distance
    // of s3 must therefore still be lowered after "x" has reached it.
    const int s0 = b.add_state(), s1 = b.add_state(), s2 = b.add_state(), s3 = b.add_state();
    b.set_start(s0);
    b.add_arc(s0, 'a', 'x', 1.0f, s1);
    b.add_arc(s0, 'a', 'y', 2.0f, s2);
    b.add_arc(s1, 'b', 0, 0.0f, s3);
    b.add_arc(s2, 'b', 0, -5.0f, s3);
    b.set_final(s3);
    EXPECT_EQ(search(b), "y");
    // The same machine must give the same answer when it is first matched against a text.
    EXPECT_EQ(run(b, "ab"), "y");
}

// The first machine has an arc but no final state; the second has a state but no start. Each must
// give an empty result instead of a partial output.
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

// On arcs alone "x" would win, 0.0 against 1.0. With the final weights added, "x" costs 5.0 and
// "y" 1.0.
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

// Bad bytes are replaced, and the output is not dropped. In the second case C3 needs a
// continuation byte and "(" is not one, so C3 is replaced and "(" survives. E2 82 is the start of
// a valid character and is replaced as a unit, while A0 cannot follow ED, so those three bytes are
// replaced one by one.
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

// An accepted text whose best output is empty looks the same to the caller as a rejected text:
// both give std::nullopt.
TEST(FstApply, EmptyBestOutputGivesNothing) {
    GrammarBuilder deleting;
    deleting.add_path("abc", "");
    EXPECT_EQ(run(deleting, "abc"), std::nullopt);

    // The empty output is best even though a written one exists.
    GrammarBuilder prefers_silence;
    // The silent path wins at 0.0 against 1.0. The emptiness test comes after the choice of path,
    // so "spoken" is not used as a fallback.
    prefers_silence.add_path("a", "", 0.0f);
    prefers_silence.add_path("a", "spoken", 1.0f);
    EXPECT_EQ(run(prefers_silence, "a"), std::nullopt);
}

// An empty input path makes the grammar accept the empty text and still write something. "x" fails
// because no arc reads it.
TEST(FstApply, EmptyTextIsTheEmptyPath) {
    GrammarBuilder b;
    b.add_path("", "nothing");
    EXPECT_EQ(run(b, ""), "nothing");
    EXPECT_EQ(run(b, "x"), std::nullopt);
}

// Label 0 on an arc means that it reads nothing, so a NUL byte must not be passed on as an
// ordinary label. The explicit length 3 is needed because a view made from the bare literal would
// end at the NUL.
TEST(FstApply, TextWithANulByteIsRejected) {
    GrammarBuilder b;
    b.add_path("ab", "ok");
    EXPECT_EQ(run(b, std::string_view("a\0b", 3)), std::nullopt);
}

// The path is spelled as the three UTF-8 bytes of the sign, one label for each byte, and the text
// written as a character must match it.
TEST(FstApply, MultiByteTextIsReadByteByByte) {
    GrammarBuilder b;
    b.add_path("\xE2\x82\xAC", "euro");  // "€"
    EXPECT_EQ(run(b, "€"), "euro");
}

// Applying a grammar must leave it unchanged for other threads. Each thread counts in its own
// element of failures, so the counters need no lock, and they are read after the joins. The index
// t is captured by value because the loop goes on changing it.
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

// --- the direct search against the lattice search ----------------------------

// Small random grammars over "ab", with ties, weights that round (0.1, 0.9),
// negative weights and epsilon arcs (insertions, deletions, cycles): where
// the direct search answers, it must give what the lattice search gives; it
// must answer often, and leave the ambiguous cases to the lattice.
TEST(FstDirectSearch, AgreesWithTheLatticeSearchOrLeavesTheText) {
    // The position of the values matters. A draw below 8 cannot reach the -1.0 at the end, and
    // final weights draw from the first four values. Zero is listed twice, which makes equal
    // totals more frequent.
    const float WEIGHTS[] = {0.0f, 0.0f, 1.0f, 0.5f, 0.1f, 0.9f, 100.0f, 2.0f, -1.0f};
    // A fixed seed gives the same grammars on each run. Adding, removing or reordering a draw
    // changes all that follow, and with them the counts checked at the end. The shift by 8 drops
    // the low bits, which repeat quickly in a generator of this kind.
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    int answered = 0, left = 0, compared = 0;
    for (int g = 0; g < 400; ++g) {
        // A quarter of the grammars, 100 of 400, may draw the negative weight.
        const bool with_negative = g % 4 == 0;
        const int states = 2 + static_cast<int>(next(6));
        GrammarBuilder b;
        for (int s = 0; s < states; ++s) b.add_state();
        b.set_start(0);
        const int arcs = states * (2 + static_cast<int>(next(3)));
        for (int a = 0; a < arcs; ++a) {
            const int from = static_cast<int>(next(static_cast<std::uint32_t>(states)));
            int to = static_cast<int>(next(static_cast<std::uint32_t>(states)));
            const int ilabel = next(4) == 0 ? 0 : "ab"[next(2)];
            // Input epsilons mostly go forward, so that most texts have no cycle of them.
            if (ilabel == 0 && to <= from && next(8) != 0) to = std::min(states - 1, from + 1);
            // The redirection above can itself produce a loop: with 4 states and from = 3, min(3,
            // 4) is 3 again. Such an arc reads nothing and goes nowhere, so it is left out.
            if (ilabel == 0 && to == from) continue;
            const int olabel = next(3) == 0 ? 0 : "xyz"[next(3)];
            // No negative weight on arcs that read nothing: a negative cycle of
            // them has no best path, and OpenFst's closure runs down towards -inf.
            const float weight = WEIGHTS[next(with_negative && ilabel != 0 ? 9 : 8)];
            b.add_arc(from, ilabel, olabel, weight, to);
        }
        for (int s = 0; s < states; ++s) {
            // About a third of the states become final. A grammar may end up with none, and then
            // both searches must agree that nothing is accepted.
            if (next(3) == 0) b.set_final(s, WEIGHTS[next(4)]);
        }
        const GrammarPtr grammar = b.build();
        for (int t = 0; t < 12; ++t) {
            std::string text;
            const auto length = next(6);
            for (std::uint32_t k = 0; k < length; ++k) text += "ab"[next(2)];
            const std::optional<std::string> lattice = lattice_apply(*grammar, text);
            // The two levels of optional differ in meaning. An empty outer one says that the
            // direct search declines to answer; a filled outer one around std::nullopt says that
            // it answered, and that there is no output.
            const std::optional<std::optional<std::string>> direct = direct_apply(*grammar, text);
            EXPECT_EQ(fst::apply(*grammar, text), lattice) << "grammar " << g << ", text \"" << text << "\"";
            if (!direct) {
                ++left;
                continue;
            }
            ++answered;
            // Counts the answers that carry real output, because agreeing on rejected texts alone
            // would prove little.
            if (lattice) ++compared;
            EXPECT_EQ(*direct, lattice) << "grammar " << g << ", text \"" << text << "\"";
        }
    }
    // These floors, out of 400 × 12 = 4800 texts, keep the test from passing emptily. A direct
    // search that declined everything would satisfy the comparisons above but fail here.
    EXPECT_GT(answered, 2000);
    EXPECT_GT(compared, 800);
    EXPECT_GT(left, 100);
}

// Equal totals with different outputs: the lattice search's tie rules decide.
TEST(FstDirectSearch, LeavesTiesBetweenOutputsToTheLattice) {
    // Unlike the tie in the lattice tests, these arcs end in two different final states, both with
    // total 0.5.
    for (const auto& [first, second] : {std::pair{'x', 'y'}, std::pair{'y', 'x'}}) {
        GrammarBuilder b;
        const int s0 = b.add_state(), s1 = b.add_state(), s2 = b.add_state();
        b.set_start(s0);
        b.add_arc(s0, 'a', first, 0.5f, s1);
        b.add_arc(s0, 'a', second, 0.5f, s2);
        b.set_final(s1);
        b.set_final(s2);
        const GrammarPtr grammar = b.build();
        // Comparing with std::nullopt tests the outer optional, so this expects no answer at all,
        // not an answer of "rejected".
        EXPECT_EQ(direct_apply(*grammar, "a"), std::nullopt);
        EXPECT_EQ(fst::apply(*grammar, "a"), lattice_apply(*grammar, "a"));
    }
    // The same output twice is no tie.
    GrammarBuilder same;
    same.add_path("a", "x", 1.0f);
    same.add_path("a", "x", 1.0f);
    const GrammarPtr grammar = same.build();
    // The expected value is wrapped twice to state that the direct search did answer, and with
    // "x".
    EXPECT_EQ(direct_apply(*grammar, "a"), std::optional<std::optional<std::string>>(std::string("x")));
}

// --- loading ---------------------------------------------------------------

std::string gzip(const std::string& data) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // format.
    EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound is asked for after initialisation because it depends on the stream's settings.
    // With that much room a single deflate call with Z_FINISH can complete.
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

// Unpacks in one call into a buffer of 1 << 26 bytes, 64 MiB. A larger transducer would not reach
// Z_STREAM_END and would fail the expectation, so raise the size if a grammar outgrows it.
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
        // A gzip member has a 10-byte header and an 8-byte trailer, so anything useful is longer
        // than 18 bytes. ASSERT leaves the test at once, which protects the indexing below.
        ASSERT_GT(member.size(), 18u) << name;
        // Gzip: magic, deflate, only the file name flag, Unix, then the name.
        EXPECT_EQ(static_cast<unsigned char>(member[0]), 0x1F) << name;
        EXPECT_EQ(static_cast<unsigned char>(member[1]), 0x8B) << name;
        EXPECT_EQ(member[2], 8) << name;
        EXPECT_EQ(member[3], 0x08) << name;
        EXPECT_EQ(member[9], 3) << name;
        // The name starts right after the fixed header and ends with a NUL, where this string
        // constructor stops.
        EXPECT_EQ(std::string(member.data() + 10), name);
        // OpenFst binary: the magic number, then "vector" and "standard".
        const std::string file = inflate_member(member);
        ASSERT_GT(file.size(), 32u) << name;
        EXPECT_EQ(file.substr(0, 4), std::string("\xD6\xFD\xB2\x7E", 4)) << name;
        EXPECT_NE(file.find("vector"), std::string::npos) << name;
        EXPECT_NE(file.find("standard"), std::string::npos) << name;
        EXPECT_NE(load_gz(member), nullptr) << name;
    }
    // An unknown name gives an empty view and does not stop the process, so callers can ask
    // whether a language has a given grammar.
    EXPECT_TRUE(embedded_grammar("fr_postprocess.fst").empty());
    EXPECT_TRUE(embedded_grammar("").empty());
}

// Each EXPECT_DEATH runs its statement in a child process, so one stop does not end the test. The
// message tells which stage refused the data: unpacking or reading the transducer.
TEST(FstLoadDeathTest, BrokenMembersStopTheProcess) {
    const std::string_view good = embedded_grammar("en_verbalize.fst");
    std::string corrupted(good);
    // The last 8 bytes are the CRC and then the length, 4 bytes each, so the sixth from the end
    // lies in the CRC. The compressed data stays intact, and just the checksum can reveal the
    // change.
    corrupted[corrupted.size() - 6] = static_cast<char>(corrupted[corrupted.size() - 6] ^ 0x55);  // the CRC
    EXPECT_DEATH(load_gz(corrupted), "bundled grammar is valid gzip");
    EXPECT_DEATH(load_gz(good.substr(0, good.size() / 2)), "bundled grammar is valid gzip");
    EXPECT_DEATH(load_gz("not gzip at all"), "bundled grammar is valid gzip");
    EXPECT_DEATH(load_gz(""), "bundled grammar is valid gzip");
    // Packed properly, so that unpacking succeeds and the transducer reader is the one to refuse.
    // The halved file below is repacked for the same reason.
    EXPECT_DEATH(load_gz(gzip("this is no transducer")), "bundled grammar is valid OpenFST binary");
    const std::string file = inflate_member(good);
    EXPECT_DEATH(load_gz(gzip(file.substr(0, file.size() / 2))), "bundled grammar is valid OpenFST binary");
}

// The first check needs an object on which nothing has called get yet. Eight threads then race to
// load it, each noting the address in its own slot; equal addresses show that all of them received
// the same grammar, as does the later call.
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
