// The byte-level tokenizer files shaped like the ones the Whisper pipeline
// loads (fixtures/whisper-tiny), end to end.
#include "pellomar/Tokenizers/BPETokenizer.hpp"
#include "pellomar/Tokenizers/PreTrainedTokenizer.hpp"
#include "pellomar/Utilities/Unicode.hpp"

#include "TokenizerTestSupport.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace whisperTokenizerTests {

using namespace pellomar::tokenizers;
using Ids = std::vector<int>;

namespace {

// The tokenizer is loaded on the first call and shared as const by the tests here, including the
// one with several threads.
const PreTrainedTokenizer& whisper() {
    static const auto tokenizer = pellomar::testing::loadFixture("whisper-tiny", true);
    return *tokenizer;
}

// These ids must agree with the whisper-tiny files; the first test checks them against the token
// texts in both directions.
constexpr int endOfText = 50257;
constexpr int startOfTranscript = 50258;
constexpr int french = 50265;
constexpr int noTimestamps = 50363;

}  // namespace

TEST(WhisperTokenizer, LoadsAsAByteLevelBytePairTokenizer) {
    const auto& t = whisper();
    // The pointer form of dynamic_cast gives null for another model type, so a wrong choice fails
    // the expectation instead of throwing.
    EXPECT_NE(dynamic_cast<const BPETokenizer*>(&t.model()), nullptr);
    const std::pair<const char*, int> specials[] = {
        {"<|endoftext|>", endOfText}, {"<|startoftranscript|>", startOfTranscript}, {"<|fr|>", french},
        {"<|translate|>", 50358},     {"<|transcribe|>", 50359},                   {"<|notimestamps|>", noTimestamps},
        {"<|0.00|>", 50364},
    };
    for (const auto& [token, id] : specials) {
        EXPECT_EQ(t.convertTokenToId(token), id) << token;
        EXPECT_EQ(t.convertIdToToken(id), token);
    }
    EXPECT_EQ(t.eosToken(), "<|endoftext|>");
    // The end, start and unknown tokens share one id, so the id alone does not tell which role it
    // plays.
    EXPECT_EQ(t.eosTokenId(), endOfText);
    EXPECT_EQ(t.bosTokenId(), endOfText);
    EXPECT_EQ(t.unknownTokenId(), endOfText);
    EXPECT_EQ(t.convertIdToToken(-1), std::nullopt);
}

// Encoding works on bytes: a character for which no merge applies takes one id per UTF-8 byte.
// U+6771 has three bytes and becomes 162, 251, 109, and the emoji U+1F642 has four and becomes
// 172, 253, 247, 224. Special tokens written in the text become their single ids.
TEST(WhisperTokenizer, EncodesToTheExpectedIds) {
    // Ids worked out independently from the same files.
    const std::pair<std::string, Ids> cases[] = {
        {"Hello world", {357, 287}},
        {"Bonjour \u00E0 tous, merci d'\u00EAtre l\u00E0.", {575, 334, 508, 11, 546, 267, 6, 531, 469, 13}},
        {"The client wants a discount on the annual contract.", {348, 360, 539, 259, 589, 425, 266, 567, 591, 13}},
        {"<|startoftranscript|><|fr|> Tr\u00E8s bien, c'est not\u00E9 !<|endoftext|>",
         {50258, 50265, 220, 536, 528, 11, 258, 6, 297, 544, 374, 50257}},
        {"Caf\u00E9 na\u00EFve fa\u00E7ade \u2014 \u6771\u4EAC \U0001F642 \U0001F44D\U0001F3FD e\u0301",
         {34, 64, 69, 290, 321, 64, 127, 107, 324, 220, 69, 64, 127, 100, 64, 403, 220, 158, 222, 242, 220,
          162, 251, 109, 160, 118, 105, 220, 172, 253, 247, 224, 220, 172, 253, 239, 235, 172, 253, 237, 121,
          323, 136, 223}},
    };
    for (const auto& [text, ids] : cases) {
        EXPECT_EQ(whisper().encode(text, false), ids) << text;
    }
    // In the byte-level alphabet U+0120 stands for the space byte, so the space belongs to the
    // word after it.
    EXPECT_EQ(whisper().tokenize("Hello world"), (std::vector<std::string>{"Hello", "\u0120world"}));
}

// The template puts two tokens before the text and one after it, even when the text is empty.
// Decoding writes them out as text unless the second argument asks to skip special tokens.
TEST(WhisperTokenizer, TheFileTemplateFramesTheTranscript) {
    const Ids ids = whisper().encode("Hello world");
    EXPECT_EQ(ids, (Ids{startOfTranscript, noTimestamps, 357, 287, endOfText}));
    EXPECT_EQ(whisper().encode(""), (Ids{startOfTranscript, noTimestamps, endOfText}));
    EXPECT_EQ(whisper().decode(ids), "<|startoftranscript|><|notimestamps|>Hello world<|endoftext|>");
    EXPECT_EQ(whisper().decode(ids, true), "Hello world");
}

// Decoding also removes some spaces before punctuation, so a text added here must not contain any
// that it would change. A narrow no-break space (U+202F) before "!" is kept. The text with the NUL
// byte is given its length, 3 + 1 + 4 = 8, because a plain C string would end at the NUL.
TEST(WhisperTokenizer, RoundTripsTextOfEveryKind) {
    const std::string texts[] = {
        "Hello world",
        "Bonjour \u00E0 tous, merci d'\u00EAtre l\u00E0\u202F! \u00C7a va\u202F?",
        "L\u2019\u00E9quipe a fix\u00E9 le prix \u00E0 1 250,00 \u20AC HT.",
        "e\u0301te\u0301 (combining marks) and \u00E9t\u00E9 (precomposed)",
        "a\u0300\u0301\u0302\u0303\u0304\u0305 stacked marks",
        "emoji: \U0001F642 \U0001F44D\U0001F3FD \U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F1EB\U0001F1F7",
        "\u6771\u4EAC\u3067\u4F1A\u8B70\u3002\u4E2D\u6587\uFF0C\uD55C\uAD6D\uC5B4",
        "tabs\tand\nnew\r\nlines   and  spaces  ",
        "<|startoftranscript|><|fr|><|transcribe|><|0.00|> Oui.<|0.02|><|endoftext|>",
        "<|notaspecialtoken|> <| |>",
        std::string("nul\0byte", 8),
        "",
    };
    for (const auto& text : texts) {
        EXPECT_EQ(whisper().decode(whisper().encode(text, false)), text) << text;
    }
}

// Because of this clean-up, decoding is not an exact inverse of encoding: the spaces are present
// in the ids and disappear only in the decoded text.
TEST(WhisperTokenizer, DecodingCleansUpSpacesBeforePunctuation) {
    const Ids ids = whisper().encode("Hello , world . I do n't know ?", false);
    EXPECT_EQ(whisper().decode(ids), "Hello, world. I don't know?");
}

// The unfinished sequence E2 82 gives one U+FFFD for both bytes, not one each. The literals are
// split after \xFF because a hex escape would otherwise take the following "b" as another digit.
TEST(WhisperTokenizer, IllFormedInputReadsAsReplacementCharacters) {
    // Text: every ill-formed byte sequence encodes as U+FFFD would.
    EXPECT_EQ(whisper().encode("a\xFF" "b\xE2\x82", false), whisper().encode("a\uFFFDb\uFFFD", false));
    EXPECT_EQ(whisper().decode(whisper().encode("a\xFF" "b", false)), "a\uFFFDb");
    // Ids: a lone lead byte (0xC3 is the token "\u00C3") decodes to U+FFFD.
    const auto leadByte = whisper().convertTokenToId("\u00C3");
    // The assertion ends the test here if the token has no id, before the optional is
    // dereferenced.
    ASSERT_TRUE(leadByte.has_value());
    EXPECT_EQ(whisper().decode({357, *leadByte}), "Hello\uFFFD");
    // The bytes of neighbouring tokens are joined before they are read as UTF-8. The lead byte is
    // followed by the space of " world", which cannot continue it, so it is replaced alone and the
    // space is kept.
    EXPECT_EQ(whisper().decode({*leadByte, 287}), "\uFFFD world");
    // Ids with no token are dropped.
    EXPECT_EQ(whisper().decode({357, 999999, -4, 287}), "Hello world");
}

TEST(WhisperTokenizer, OddInputNeitherCrashesNorStalls) {
    std::mt19937 random(7);
    std::string noise(20000, '\0');
    for (auto& c : noise) {
        // Only the low eight bits are kept, so the noise covers the full byte range and is mostly
        // not valid UTF-8.
        c = static_cast<char>(random() & 0xFF);
    }
    const std::string inputs[] = {
        noise,
        std::string(300000, 'a'),
        "x" + std::string(20000, '\xCC') + std::string(20000, '\x81'),  // broken marks
        "e" + [] {
            std::string marks;
            // All these marks attach to the single "e" before them, which makes one user-perceived
            // character of 5001 scalars.
            for (int k = 0; k < 5000; ++k) {
                marks += "\u0301";
            }
            return marks;
        }(),
        [] {
            std::string s;
            for (int k = 0; k < 20000; ++k) {
                // Each repetition comes within one ">" of a complete special token, so the search
                // for such tokens keeps starting and failing.
                s += "<|<|endoftext|";
            }
            return s;
        }(),
        std::string(100000, ' '),
        std::string(50000, '\n') + std::string(50000, '\t'),
    };
    for (const auto& input : inputs) {
        const Ids ids = whisper().encode(input, false);
        const std::string decoded = whisper().decode(ids);
        EXPECT_FALSE(ids.empty());
        // Decoding gives the text back, read as UTF-8 and with the usual clean-up.
        EXPECT_EQ(decoded, whisper().cleanUp(pellomar::unicode::repairUtf8(input))) << input.substr(0, 40);
    }
}

TEST(WhisperTokenizer, SameResultsFromSeveralThreads) {
    const std::vector<std::string> texts = {"Hello world", "Bonjour \u00E0 tous", "The client wants a discount",
                                            "Tr\u00E8s bien, c'est not\u00E9", "\U0001F642 \u6771\u4EAC"};
    // These single-threaded results also load the shared tokenizer before a thread starts; the
    // same texts are encoded again at the end to show that the parallel use left nothing behind
    // that changes them.
    std::vector<Ids> expected;
    for (const auto& text : texts) {
        expected.push_back(whisper().encode(text));
    }
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed, and the vector is read only
    // after the joins.
    std::vector<int> mismatches(4, 0);
    for (int k = 0; k < 4; ++k) {
        // `k` is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, k] {
            for (int round = 0; round < 200; ++round) {
                for (std::size_t i = 0; i < texts.size(); ++i) {
                    // The suffix runs from 0 to 6, so each thread meets the same 35 texts again
                    // and again, mixing repeated work with new work.
                    const std::string text = texts[i] + std::to_string(round % 7);
                    const auto ids = whisper().encode(text);
                    if (whisper().decode(ids, true) != text) {
                        ++mismatches[static_cast<std::size_t>(k)];
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, (std::vector<int>{0, 0, 0, 0}));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(whisper().encode(texts[i]), expected[i]);
    }
}

}  // namespace whisperTokenizerTests
