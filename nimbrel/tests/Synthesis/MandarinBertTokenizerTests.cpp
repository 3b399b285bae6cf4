#include "nimbrel/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "platform/Files/Files.hpp"
#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace MandarinBertTokenizerTests {

using nimbrel::MandarinBertTokenizer;
using Encoded = MandarinBertTokenizer::Encoded;
namespace t = orvanta::testing;

// Ids: [PAD] 0, [UNK] 1, [CLS] 2, [SEP] 3, 行 4, 长 5, 你 6, 好 7, é 8 (composed).
const std::string vocabText = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n行\n长\n你\n好\n\u00e9\n";

class MandarinBertTokenizerTest : public ::testing::Test {
protected:
    MandarinBertTokenizer loadText(const std::string& text, const std::string& name = "vocab.txt") const {
        t::writeFile(dir / name, text);
        return MandarinBertTokenizer::load(dir / name);
    }
    std::string loadFailure(const std::string& text) const {
        try {
            loadText(text);
        } catch (const MandarinBertTokenizer::LoadError& e) {
            return e.what();
        }
        return "loaded";
    }
    const t::TempDir dir;
};

TEST_F(MandarinBertTokenizerTest, LoadNumbersLinesAndTheLaterDuplicateWins) {
    const auto plain = loadText(vocabText);
    EXPECT_EQ(plain.padId(), 0);
    EXPECT_EQ(plain.unkId(), 1);
    EXPECT_EQ(plain.clsId(), 2);
    EXPECT_EQ(plain.sepId(), 3);
    EXPECT_EQ(plain.vocab().at("行"), 4);
    EXPECT_EQ(plain.vocab().size(), 9u);

    // Carriage returns before the line feeds change nothing.
    EXPECT_EQ(loadText("[PAD]\r\n[UNK]\r\n[CLS]\r\n[SEP]\r\n行\r\n长\r\n你\r\n好\r\n\u00e9\r\n").vocab(), plain.vocab());

    // Inner empty lines are tokens, only the last empty line is not; spaces and
    // tabs belong to the token; one carriage return is removed, not two.
    const auto odd = loadText("[PAD]\n\n[UNK]\n[CLS]\n a\t\n行\n[SEP]\nb\r\r\n行\n");
    EXPECT_EQ(odd.vocab().at(""), 1);
    EXPECT_EQ(odd.vocab().at(" a\t"), 4);
    EXPECT_EQ(odd.vocab().at("b\r"), 7);
    EXPECT_EQ(odd.vocab().at("行"), 8);  // listed twice: the last line wins
    EXPECT_EQ(odd.sepId(), 6);
    EXPECT_EQ(odd.vocab().size(), 8u);
    // No final line feed: the last line is still a token.
    EXPECT_EQ(loadText("[PAD]\n[UNK]\n[CLS]\n[SEP]").sepId(), 3);
}

TEST_F(MandarinBertTokenizerTest, MissingSpecialTokensAndEmptyFilesFail) {
    EXPECT_EQ(loadFailure("[CLS]\n[SEP]\n[UNK]\n"), "BERT vocab is missing required special token '[PAD]'");
    EXPECT_EQ(loadFailure(""), "BERT vocab is missing required special token '[CLS]'");
    EXPECT_EQ(loadFailure("[CLS]\n[SEP]\n[PAD]\n[unk]\n"), "BERT vocab is missing required special token '[UNK]'");
    try {
        loadText("[CLS]\n[PAD]\n[UNK]\n");
        FAIL() << "loaded";
    } catch (const MandarinBertTokenizer::LoadError& e) {
        const auto* missing = std::get_if<MandarinBertTokenizer::LoadError::MissingSpecialToken>(&e.kind());
        ASSERT_NE(missing, nullptr);
        EXPECT_EQ(missing->token, "[SEP]");
    }
    EXPECT_STREQ(MandarinBertTokenizer::LoadError(MandarinBertTokenizer::LoadError::EmptyVocab{"/m/vocab.txt"}).what(),
                 "BERT vocab at /m/vocab.txt is empty");
    // File errors pass through as the file layer's own.
    EXPECT_THROW(MandarinBertTokenizer::load(dir / "absent.txt"), orvanta::platform::files::FileError);
    EXPECT_THROW(loadText("[PAD]\n\xff\n"), orvanta::platform::files::FileError);
}

TEST_F(MandarinBertTokenizerTest, EncodeKeepsOneTokenPerCharacterAndPads) {
    const auto tokenizer = loadText(vocabText);
    struct Case {
        std::vector<std::string> chars;
        std::int64_t maxLength;
        Encoded expected;
    };
    const std::vector<Case> cases = {
        // Ten characters, room for six: [CLS], six ids, [SEP], no padding.
        {{"行", "长", "你", "好", "行", "长", "你", "好", "行", "长"},
         8,
         {{2, 4, 5, 6, 7, 4, 5, 3}, {1, 1, 1, 1, 1, 1, 1, 1}, std::vector<std::int32_t>(8, 0), {1, 2, 3, 4, 5, 6}}},
        {{"你", "好"}, 8, {{2, 6, 7, 3, 0, 0, 0, 0}, {1, 1, 1, 1, 0, 0, 0, 0}, std::vector<std::int32_t>(8, 0), {1, 2}}},
        {{}, 4, {{2, 3, 0, 0}, {1, 1, 0, 0}, {0, 0, 0, 0}, {}}},
        // Unknown characters (a Latin letter: no case folding) still get a position;
        // the decomposed é finds the composed entry.
        {{"A", "e\u0301", "好"}, 6, {{2, 1, 8, 7, 3, 0}, {1, 1, 1, 1, 1, 0}, std::vector<std::int32_t>(6, 0), {1, 2, 3}}},
        // The smallest length holds no character.
        {{"你"}, 2, {{2, 3}, {1, 1}, {0, 0}, {}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokenizer.encode(c.chars, c.maxLength), c.expected) << c.chars.size() << " chars, maxLength " << c.maxLength;
    }
    // A length below 2 is read as 2, never a shorter or broken encoding.
    EXPECT_EQ(tokenizer.encode({"你"}, -5), tokenizer.encode({"你"}, 2));
}

TEST_F(MandarinBertTokenizerTest, DefaultLengthGivesPositionIPlusOne) {
    const auto tokenizer = loadText(vocabText);
    EXPECT_EQ(MandarinBertTokenizer::defaultMaxLength, 512);
    const std::vector<std::string> chars(600, "行");
    const auto encoded = tokenizer.encode(chars, MandarinBertTokenizer::defaultMaxLength);
    ASSERT_EQ(encoded.inputIds.size(), 512u);
    ASSERT_EQ(encoded.tokenPositionForChar.size(), 510u);
    EXPECT_EQ(encoded.tokenPositionForChar[509], 510);
    EXPECT_EQ(encoded.inputIds[510], 4);
    EXPECT_EQ(encoded.inputIds[511], 3);
}

}  // namespace MandarinBertTokenizerTests
