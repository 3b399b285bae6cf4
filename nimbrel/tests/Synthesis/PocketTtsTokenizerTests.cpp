#include "nimbrel/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "nimbrel/tests/support/DebianSentences.hpp"
#include "nimbrel/tests/support/PocketTtsCharacterModel.hpp"
#include "nimbrel/tests/support/SpmReference.hpp"
#include "platform/tests/support/TempDir.hpp"
#include <climits>
#include <cstddef>
#include <span>

namespace PocketTtsTokenizerTests {

using namespace nimbrel;
using Proto = SentencePieceProto;
using Case = Proto::ParseError::Case;

// Hand-written model messages.
constexpr auto* varint = &testsupport::protoVarint;
std::string lengthDelimited(int field, const std::string& payload) {
    return varint(static_cast<std::uint64_t>(field) << 3 | 2) + varint(payload.size()) + payload;
}
std::string fixed32(int field, float value) {
    std::string out = varint(static_cast<std::uint64_t>(field) << 3 | 5);
    const auto raw = std::bit_cast<std::uint32_t>(value);
    for (int b = 0; b < 4; ++b) out += static_cast<char>((raw >> (8 * b)) & 0xFF);
    return out;
}
std::string pieceMessage(const std::string& text, float score, int type = 1) {
    return lengthDelimited(1, text) + fixed32(2, score) + varint(3 << 3) + varint(static_cast<std::uint64_t>(type));
}
std::string model(const std::vector<std::pair<std::string, float>>& pieces) {
    std::string out;
    for (const auto& [text, score] : pieces) out += lengthDelimited(1, pieceMessage(text, score));
    // Trainer and normaliser settings the reader must skip.
    out += lengthDelimited(2, lengthDelimited(1, "x") + varint(3 << 3) + varint(300));
    out += lengthDelimited(3, "nmt_nfkc");
    return out;
}
std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
Case parseFailure(const std::string& data) {
    try {
        Proto::parse(bytes(data));
    } catch (const Proto::ParseError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "parsed";
    return Case::invalidData;
}

const std::string B = "\xE2\x96\x81";  // word boundary

// ids: 0 <unk>, 1 ▁, 2 a, 3 b, 4 ab, 5 ▁a, 6 <0xC3>, 7 <0xA9>, 8 c, 9 ▁b,
// 10 <0xE2>, 11 <0x82>, 12 <0xAC>
std::vector<std::pair<std::string, float>> smallVocab() {
    return {{"<unk>", 0.0f}, {B, -1.0f},      {"a", -2.0f},      {"b", -2.0f},      {"ab", -3.0f},
            {B + "a", -2.5f}, {"<0xC3>", 0.0f}, {"<0xA9>", 0.0f}, {"c", -4.0f},     {B + "b", -3.0f},
            {"<0xE2>", 0.0f}, {"<0x82>", 0.0f}, {"<0xAC>", 0.0f}};
}

TEST(PocketTtsTokenizer, ReadsPiecesSkippingOtherFields) {
    const auto pieces = Proto::parse(bytes(model({{"<unk>", 0.0f}, {B + "x", -1.5f}})));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[1], (Proto::Piece{B + "x", -1.5f}));
    EXPECT_TRUE(Proto::parse(bytes("")).empty());

    // A piece without text or score; a field written twice keeps the last value;
    // unknown fields of every skippable wire type inside a piece.
    const std::string odd = lengthDelimited(1, varint(3 << 3) + varint(2)) +
                            lengthDelimited(1, lengthDelimited(1, "p") + fixed32(2, -1.0f) + lengthDelimited(1, "q") +
                                                   fixed32(2, -2.0f) + varint(4 << 3 | 1) + std::string(8, '\0') +
                                                   fixed32(5, 1.0f) + lengthDelimited(9, "zz"));
    const auto oddPieces = Proto::parse(bytes(odd));
    ASSERT_EQ(oddPieces.size(), 2u);
    EXPECT_EQ(oddPieces[0], (Proto::Piece{"", 0.0f}));
    EXPECT_EQ(oddPieces[1], (Proto::Piece{"q", -2.0f}));
}

TEST(PocketTtsTokenizer, DamagedModelsAreClearErrors) {
    const std::string good = model(smallVocab());
    const std::string onePiece = lengthDelimited(1, pieceMessage("abc", -1.0f));
    const std::vector<std::pair<std::string, Case>> cases = {
        {good.substr(0, good.size() - 12), Case::unexpectedEnd},            // cut inside the settings
        {onePiece.substr(0, onePiece.size() - 1), Case::unexpectedEnd},     // last piece cut short
        {varint(1 << 3 | 3), Case::invalidData},                             // wire type 3
        {varint(1 << 3 | 7), Case::invalidData},                             // wire type 7
        {lengthDelimited(1, varint(1 << 3 | 4)), Case::invalidData},         // bad wire type in a piece
        {varint(4 << 3 | 0) + std::string(10, '\xFF'), Case::invalidData},   // varint over 10 bytes
        {varint(4 << 3 | 0) + "\x80\x80", Case::unexpectedEnd},              // varint cut short
        {varint(4 << 3 | 1) + "1234567", Case::unexpectedEnd},              // fixed64 cut short
        {varint(4 << 3 | 5) + "123", Case::unexpectedEnd},                  // fixed32 cut short
        // A length near 2^64 must not wrap the position round.
        {varint(1 << 3 | 2) + varint(~std::uint64_t{0} - 1) + "ab", Case::unexpectedEnd},
        {lengthDelimited(1, varint(1 << 3 | 2) + varint(~std::uint64_t{0}) + "x"), Case::unexpectedEnd},
        // A score field too short for its 4 bytes inside its piece.
        {lengthDelimited(1, varint(2 << 3 | 5) + "12"), Case::unexpectedEnd},
        {lengthDelimited(1, lengthDelimited(1, "\xC3\x28")), Case::invalidUtf8},
        {lengthDelimited(1, lengthDelimited(1, "\xED\xA0\x80")), Case::invalidUtf8},  // surrogate
    };
    for (const auto& [data, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(data));
        EXPECT_EQ(parseFailure(data), expected);
    }
    // The tenth byte may carry bit 63 only.
    EXPECT_NO_THROW(Proto::parse(bytes(varint(4 << 3 | 0) + varint(~std::uint64_t{0}))));
    // A model with no piece cannot encode anything and is refused.
    EXPECT_THROW(SentencePieceTokenizer(bytes(model({}))), Proto::ParseError);
    EXPECT_THROW(SentencePieceTokenizer(bytes("")), Proto::ParseError);
}

TEST(PocketTtsTokenizer, BuildsLookupTables) {
    auto vocab = smallVocab();
    vocab.push_back({"a", -0.5f});  // id 13 repeats "a"
    const SentencePieceTokenizer tokenizer(bytes(model(vocab)));
    EXPECT_EQ(tokenizer.maxPieceLength(), 6);  // "<0xC3>"
    EXPECT_FLOAT_EQ(tokenizer.unknownScore(), -14.0f);
    EXPECT_EQ(tokenizer.encode("a"), (std::vector<int>{1, 13}));  // the later id, with its score

    // Every score above 0: the minimum stays 0.
    const SentencePieceTokenizer positive(bytes(model({{"x", 2.0f}})));
    EXPECT_FLOAT_EQ(positive.unknownScore(), -10.0f);
}

TEST(PocketTtsTokenizer, EncodesTheBestSegmentation) {
    const SentencePieceTokenizer tokenizer(bytes(model(smallVocab())));
    EXPECT_FLOAT_EQ(tokenizer.unknownScore(), -14.0f);
    const std::vector<std::pair<std::string, std::vector<int>>> cases = {
        {"", {}},
        {"a", {5}},                     // ▁a (-2.5) beats ▁ a (-3)
        {"ab", {1, 4}},                 // ▁ ab (-4) beats ▁a b (-4.5)
        {" ", {1, 1}},                  // one space: two marks
        {" a", {1, 5}},                 // a leading space: two marks at the start
        {"a  b", {5, 1, 9}},            // ▁a ▁ ▁b ties ▁a ▁ ▁ b: the earlier start wins
        {"\xC3\xA9", {1, 6, 7}},        // é through its two byte pieces
        {"a\xE2\x82\xAC" "b", {5, 10, 11, 12, 3}},  // € as three bytes, in byte order
        {"\xC3\xBC", {1}},              // ü: 0xBC has no piece, so ü gives nothing
        {"a	b", {5, 3}},               // a tab is no word boundary (and has no piece)
        {"<unk>", {1, 0}},              // control text matches as that piece
        {"c" "\xE2\x96\x81" "b", {1, 8, 9}},  // a literal mark is a boundary mark
    };
    for (const auto& [text, ids] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(tokenizer.encode(text), ids);
    }
}

// spm_train on Debian Reference prose (English and French), then spm_encode on
// held-out sentences in those two languages and Japanese (which the vocabulary
// barely covers, so byte fallback is exercised): the ids must agree.
TEST(PocketTtsTokenizer, MatchesTheReferenceEncoderOnRealText) {
    if (!nimbrel::testing::spmToolsInstalled())
        GTEST_SKIP() << "spm_train / spm_encode not installed (Debian package sentencepiece)";
    auto english = nimbrel::testing::debianReferenceSentences(SIZE_MAX, "en");
    auto french = nimbrel::testing::debianReferenceSentences(SIZE_MAX, "fr");
    auto japanese = nimbrel::testing::debianReferenceSentences(400, "ja");
    if (english.size() < 3000 || french.size() < 1000) GTEST_SKIP() << "Debian Reference pages missing";

    // Every second sentence is kept out of training.
    std::vector<std::string> training;
    std::vector<std::string> held;
    for (const auto* corpus : {&english, &french})
        for (std::size_t i = 0; i < corpus->size(); ++i) (i % 2 == 1 ? held : training).push_back((*corpus)[i]);
    for (auto& s : japanese) held.push_back(s);
    // A few texts that stress the boundary rules.
    for (const char* s : {"  leading spaces", "trailing space ", "two  spaces", "x", "caf\xC3\xA9 na\xC3\xAFve"})
        held.push_back(s);

    orvanta::testing::TempDir dir;
    const auto modelPath = nimbrel::testing::trainSpmModel(dir.path(), training, 4000);
    ASSERT_FALSE(modelPath.empty()) << "spm_train failed";
    {
        std::ofstream out(dir / "held.txt");
        for (const auto& s : held) out << s << '\n';
    }
    const std::string encode = "spm_encode --model=" + modelPath.string() + " --output_format=id < " +
                               (dir / "held.txt").string() + " > " + (dir / "ids.txt").string();
    ASSERT_EQ(std::system(encode.c_str()), 0) << "spm_encode failed";
    const std::string modelData = nimbrel::testing::readFileBytes(modelPath);
    const SentencePieceTokenizer tokenizer(bytes(modelData));

    std::ifstream ids(dir / "ids.txt");
    std::size_t same = 0;
    std::size_t checked = 0;
    std::string line;
    for (const auto& sentence : held) {
        ASSERT_TRUE(std::getline(ids, line));
        std::vector<int> expected;
        std::istringstream in(line);
        for (int id; in >> id;) expected.push_back(id);
        const auto got = tokenizer.encode(sentence);
        ++checked;
        if (got == expected) ++same;
        else ADD_FAILURE() << "differs: " << sentence << "\n  ours " << ::testing::PrintToString(got) << "\n  spm  " << line;
    }
    std::cout << "[ reference ] " << same << " of " << checked << " sentences encode identically\n";
    EXPECT_GE(checked, 3000u);
}

}  // namespace PocketTtsTokenizerTests
