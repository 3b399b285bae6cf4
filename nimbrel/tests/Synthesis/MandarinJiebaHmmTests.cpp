#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinText.hpp"
#include "nimbrel/tests/support/TestHelpers.hpp"
#include "platform/tests/support/TempDir.hpp"

namespace MandarinJiebaHmmTests {

using namespace nimbrel;
using Tables = MandarinJiebaHmmTables;
using nimbrel::testsupport::errorText;

std::string u32(std::uint32_t v) {
    std::string out;
    for (int b = 0; b < 4; ++b) out += static_cast<char>((v >> (8 * b)) & 0xFF);
    return out;
}

std::string f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }

std::string floats(std::initializer_list<float> values) {
    std::string out;
    for (const float v : values) out += f32(v);
    return out;
}

std::string emitRecord(std::uint32_t codePoint, float b, float m, float e, float s) {
    return u32(codePoint) + floats({b, m, e, s});
}

// Ordinary log-probability tables in the shape of the real ones (B, M, E, S).
const std::string kStart = floats({-0.26f, -1e30f, -1e30f, -1.47f});
const std::string kTrans = floats({-1e30f, -0.92f, -0.51f, -1e30f,    // from begin
                                   -1e30f, -1.26f, -0.33f, -1e30f,    // from middle
                                   -0.59f, -1e30f, -1e30f, -0.81f,    // from end
                                   -0.72f, -1e30f, -1e30f, -0.67f});  // from single

std::string join(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : "|") + w;
    return out;
}

TEST(MandarinJiebaHmmTables, SizeAndCodePointChecksNameTheTable) {
    const struct {
        std::string start, trans, emit;
        const char* message;
    } rows[] = {
        {std::string(15, '\0'), kTrans, "", "Jieba HMM table start has size 15 bytes, expected 16"},
        {kStart, std::string(65, '\0'), "", "Jieba HMM table trans has size 65 bytes, expected 64"},
        {kStart, kTrans, std::string(21, '\0'), "Jieba HMM table emit (size not a multiple of 20) is truncated"},
        {kStart, kTrans, emitRecord(0xD800, 0, 0, 0, 0), "Jieba HMM table emit codepoint U+d800 is truncated"},
        {kStart, kTrans, emitRecord(0x4E00, 0, 0, 0, 0) + emitRecord(0x110000, 0, 0, 0, 0),
         "Jieba HMM table emit codepoint U+110000 is truncated"},
        // The start check comes first.
        {std::string(17, '\0'), std::string(1, '\0'), std::string(1, '\0'),
         "Jieba HMM table start has size 17 bytes, expected 16"},
    };
    for (const auto& r : rows) EXPECT_EQ(errorText([&] { Tables(r.start, r.trans, r.emit); }), r.message);
    try {
        Tables(kStart, std::string(65, '\0'), "");
        FAIL();
    } catch (const Tables::LoadError& error) {
        const auto& wrong = std::get<Tables::LoadError::WrongSize>(error.kind());
        EXPECT_EQ(wrong.name, "trans");
        EXPECT_EQ(wrong.expected, 64);
        EXPECT_EQ(wrong.actual, 65);
    }
    const Tables accepted(kStart, kTrans, emitRecord(0x10FFFF, 1, 2, 3, 4));
    ASSERT_EQ(accepted.emit().size(), 1U);
    EXPECT_EQ(accepted.emit().at(0x10FFFF)[3], 4.0);
    EXPECT_TRUE(Tables(kStart, kTrans, "").emit().empty());
}

TEST(MandarinJiebaHmmTables, ReadsRowMajorTransitionsKeepsTheLaterDuplicateAndRoundTrips) {
    const std::string emit = emitRecord(0x4E2D, -1, -2, -3, -4) + emitRecord(0x4E00, -5, -6, -7, -8) +
                             emitRecord(0x4E2D, -9, -10, -11, -12);
    const Tables tables(kStart, kTrans, emit);
    EXPECT_EQ(tables.trans()[0][1], static_cast<double>(-0.92f));
    EXPECT_EQ(tables.trans()[2][0], static_cast<double>(-0.59f));
    EXPECT_EQ(tables.emit().at(0x4E2D)[0], -9.0);
    const Tables::Encoded bytes = tables.encoded();
    EXPECT_EQ(bytes.start, kStart);
    EXPECT_EQ(bytes.trans, kTrans);
    // Sorted by code point, one record per character.
    EXPECT_EQ(bytes.emit, emitRecord(0x4E00, -5, -6, -7, -8) + emitRecord(0x4E2D, -9, -10, -11, -12));
    EXPECT_EQ(Tables(bytes.start, bytes.trans, bytes.emit), tables);
    EXPECT_EQ(jiebaHmmStateFromRaw(3), JiebaHmmState::single);
    EXPECT_FALSE(jiebaHmmStateFromRaw(4));
}

TEST(MandarinJiebaHmm, UnknownCharactersAreCutByTheTieRules) {
    const MandarinJiebaHmm hmm(Tables(kStart, kTrans, ""));
    EXPECT_TRUE(hmm.segment("").empty());
    EXPECT_EQ(join(hmm.segment("丄")), "丄");
    EXPECT_EQ(join(hmm.segment("丄丅")), "丄丅");
    EXPECT_EQ(join(hmm.segment("丄丅丏両")), "丄丅|丏両");
    EXPECT_EQ(join(hmm.segment("丄丅丏両丣")), "丄|丅丏|両丣");
}

TEST(MandarinJiebaHmm, KnownCharactersFollowTheirEmissions) {
    // 中 likes begin, 国 end, 人 single; 的 only single.
    const std::string emit = emitRecord(U'中', -1, -9, -9, -5) + emitRecord(U'国', -9, -9, -1, -5) +
                             emitRecord(U'人', -9, -9, -9, -1) + emitRecord(U'的', -30, -30, -30, -0.1f);
    const MandarinJiebaHmm hmm(Tables(kStart, kTrans, emit));
    EXPECT_EQ(join(hmm.segment("中国人")), "中国|人");
    EXPECT_EQ(join(hmm.segment("人的中国")), "人|的|中国");
    EXPECT_EQ(join(hmm.segment("中国的人中国")), "中国|的|人|中国");
    // A variation selector makes 中 a character of two scalars: unknown.
    const auto words = hmm.segment("的中\uFE00国");
    EXPECT_EQ(words.size(), 2U);
    EXPECT_EQ(words[0], "的");
}

TEST(MandarinJiebaHmm, EqualFinalScoresEndTheRunAsEnd) {
    // With every score equal at the last position, `end` is chosen over `single`.
    const std::string flat = floats({0, 0, 0, 0});
    const std::string trans = floats({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const std::string emit = emitRecord(U'甲', 0, 0, 0, 0) + emitRecord(U'乙', 0, 0, 0, 0);
    const MandarinJiebaHmm hmm(Tables(flat, trans, emit));
    // The last state is end (tie with single), reached from begin.
    EXPECT_EQ(join(hmm.segment("甲乙")), "甲乙");
    // Begin at 1 cannot come from end at 0 (minus infinity there), so it comes from single.
    EXPECT_EQ(join(hmm.segment("甲乙甲")), "甲|乙甲");
}

struct Agreement {
    std::size_t runs = 0;
    std::size_t characters = 0;
    std::size_t sameAsJieba = 0;
};

// Segments one set of runs written by mandarin_jieba_reference.py: every cut
// must be the reference's rendering of our rules, and every disagreement with
// jieba must come with its cause.
Agreement compareWithReference(const MandarinJiebaHmm& hmm, const std::filesystem::path& dir,
                               const std::string& suffix) {
    const auto lines = [&](const std::string& name) {
        std::ifstream in(dir / (name + suffix + ".txt"));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };
    const auto runs = lines("runs");
    const auto jieba = lines("jieba");
    const auto expected = lines("expected");
    std::map<std::string, std::string> causes;
    for (const std::string& line : lines("causes")) {
        const auto tab = line.find('\t');
        causes[line.substr(0, tab)] = line.substr(tab + 1);
    }
    EXPECT_EQ(jieba.size(), runs.size());
    EXPECT_EQ(expected.size(), runs.size());
    Agreement agreement;
    for (std::size_t k = 0; k < runs.size() && k < jieba.size() && k < expected.size(); ++k) {
        std::string ours;
        for (const std::string& word : hmm.segment(runs[k])) ours += (ours.empty() ? "" : " ") + word;
        ++agreement.runs;
        agreement.characters += mandarinCharacters(runs[k]).size();
        EXPECT_EQ(ours, expected[k]) << runs[k];
        if (ours == jieba[k]) {
            ++agreement.sameAsJieba;
        } else {
            EXPECT_TRUE(causes.contains(runs[k]))
                << "unexplained: " << runs[k] << " ours " << ours << " jieba " << jieba[k];
        }
    }
    return agreement;
}

// The tables of Debian's python3-jieba, converted at test time, segment the
// Han runs of the Debian Reference's Chinese pages as jieba.finalseg.cut does.
TEST(MandarinJiebaHmm, SegmentsRealTextAsTheReferenceSegmenterDoes) {
    const orvanta::testing::TempDir dir;
    orvanta::testing::runTool({"/usr/bin/python3",
                               orvanta::testing::sourcePath("nimbrel/tests/support/mandarin_jieba_reference.py").string(),
                               dir.path().string()});
    const MandarinJiebaHmm hmm(Tables::load(dir.path()));
    EXPECT_GT(hmm.tables().emit().size(), 10000U);

    const Agreement corpus = compareWithReference(hmm, dir.path(), "");
    EXPECT_GT(corpus.runs, 5000U);
    const double share = 100.0 * static_cast<double>(corpus.sameAsJieba) / static_cast<double>(corpus.runs);
    std::cout << "[ jieba HMM ] " << corpus.sameAsJieba << " of " << corpus.runs << " runs (" << corpus.characters
              << " characters) cut as jieba.finalseg.cut: " << share << " %\n";
    RecordProperty("identical_share_percent", std::to_string(share));

    // A character the tables lack swamps every score, and the two searches
    // settle the ties that follow differently; each such run is attributed.
    const Agreement unknown = compareWithReference(hmm, dir.path(), "_unknown");
    EXPECT_EQ(unknown.runs, 500U);
    std::cout << "[ jieba HMM ] with an unknown character inserted: " << unknown.sameAsJieba << " of " << unknown.runs
              << " runs cut as jieba\n";
}

}  // namespace MandarinJiebaHmmTests
