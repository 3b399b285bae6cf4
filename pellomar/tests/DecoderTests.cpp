/*
 * Runs decoders that the factory builds from JSON, each turning a list of token strings into a
 * list of text pieces. Results are compared piece by piece, not joined, so it matters where a
 * decoder merges tokens or keeps them apart. In a Sequence each decoder works on the output of the
 * one before it. Broken configurations are checked by the exact text of the exception.
 */
#include "pellomar/PellomarCoreError.hpp"
#include "pellomar/Tokenizers/Decoder.hpp"

#include "TokenizerTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace decoderTests {

using namespace pellomar::tokenizers;
using pellomar::PellomarCoreError;
using pellomar::testing::json;
using Pieces = std::vector<std::string>;

namespace {

Pieces decode(const std::string& configJson, const Pieces& tokens, const AddedTokenSet* added = nullptr) {
    const auto decoder = DecoderFactory::fromConfig(json(configJson), added);
    if (!decoder) {
        // ADD_FAILURE records the failure and carries on, since FAIL cannot be used in a function
        // that returns a value. Without it, a missing decoder would go unnoticed in the cases that
        // expect no pieces.
        ADD_FAILURE() << "no decoder for " << configJson;
        return {};
    }
    return decoder->decode(tokens);
}

std::string configurationError(const std::string& configJson) {
    try {
        DecoderFactory::fromConfig(json(configJson));
    } catch (const PellomarCoreError& e) {
        return e.what();
    }
    // This text matches none of the expected messages, so a configuration that is wrongly accepted
    // shows up as a mismatch.
    return "(no error)";
}

}  // namespace

TEST(Decoders, Cases) {
    struct Case {
        const char* config;
        Pieces input;
        Pieces expected;
    };
    // Order matters in the long Sequence: Replace gives " Hello" and " world", Fuse joins them,
    // and Strip then takes one space off the front of the whole. Without Fuse, Strip would also
    // remove the space between the words. Strip's counts are upper limits, and a negative one
    // removes nothing. Fuse returns one empty string for no tokens, where ByteLevel and WordPiece
    // return no pieces.
    const Case cases[] = {
        {R"({"type": "WordPiece", "prefix": "##"})", {"un", "##aff", "##able"}, {"un", "aff", "able"}},
        {R"({"type": "WordPiece", "prefix": "##"})", {"hello", "world"}, {"hello", " world"}},
        {R"({"type": "WordPiece", "prefix": "##", "cleanup": true})", {"hello", ","}, {"hello", ","}},
        {R"({"type": "WordPiece", "prefix": "##", "cleanup": true})", {"it", "'s"}, {"it", "'s"}},
        {R"({"type": "WordPiece", "prefix": "##", "cleanup": true})", {"I", "do", "not", "."}, {"I", " do", " not", "."}},
        {R"({"type": "WordPiece", "prefix": "##", "cleanup": true})", {"I do not go ."}, {"I don't go."}},
        {R"({"type": "WordPiece", "prefix": ""})", {"a", "b"}, {"a", "b"}},
        {R"({"type": "WordPiece", "prefix": "##"})", {}, {}},
        {R"({"type": "ByteLevel"})", {"Hello", "\u0120world"}, {"Hello world"}},
        {R"({"type": "ByteLevel"})", {"\u00C3\u00A9t\u00C3\u00A9"}, {"\u00E9t\u00E9"}},
        // The first two bytes of a three-byte character: one replacement character.
        {R"({"type": "ByteLevel"})", {"\u00E2\u0124", "a"}, {"\uFFFDa"}},
        {R"({"type": "ByteLevel"})", {}, {}},
        {R"({"type": "Replace", "pattern": {"String": "▁"}, "content": " "})", {"▁a▁b", "c"}, {" a b", "c"}},
        {R"({"type": "Replace", "pattern": {"Regex": "\\s+"}, "content": " "})", {"a  b"}, {"a b"}},
        {R"({"type": "ByteFallback"})", {"<0xE2>", "<0x96>", "<0x81>", "a"}, {"\u2581", "a"}},
        {R"({"type": "ByteFallback"})", {"x", "<0x41>"}, {"x", "A"}},
        {R"({"type": "ByteFallback"})", {"<0xFF>", "b"}, {"\uFFFD", "b"}},
        {R"({"type": "ByteFallback"})", {"<0xZZ>", "<0x41", "<0x-1>", "<0x+5>"}, {"<0xZZ>", "<0x41", "<0x-1>", "\x05"}},
        {R"({"type": "Fuse"})", {"a", "b"}, {"ab"}},
        {R"({"type": "Fuse"})", {}, {""}},
        {R"({"type": "Strip", "content": " ", "start": 1, "stop": 0})", {"  a "}, {" a "}},
        {R"({"type": "Strip", "content": " ", "start": 0, "stop": 2})", {"a   "}, {"a "}},
        {R"({"type": "Strip", "content": " ", "start": -3, "stop": 0})", {" a"}, {" a"}},
        {R"({"type": "Metaspace", "replacement": "▁", "add_prefix_space": true})", {"▁Hello", "▁world"},
         {"Hello", " world"}},
        {R"({"type": "Metaspace"})", {"a_b"}, {"a b"}},
        {R"({"type": "Sequence", "decoders": []})", {"a", "b"}, {"a", "b"}},
        {R"({"type": "Sequence", "decoders": [{"type": "Replace", "pattern": {"String": "▁"}, "content": " "},
            {"type": "ByteFallback"}, {"type": "Fuse"}, {"type": "Strip", "content": " ", "start": 1, "stop": 0}]})",
         {"▁Hello", "▁world"}, {"Hello world"}},
        {R"({"type": "Sequence", "decoders": [{"type": "Fuse"}]})", {}, {""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.config, c.input), c.expected) << c.config;
    }
}

TEST(Decoders, ByteLevelPassesAddedTokensThroughOnlyAtTopLevel) {
    const AddedTokenSet added{"<|endoftext|>"};
    // The added token ends the byte run before it and starts a new one after it, hence three
    // pieces. ASCII characters stand for themselves in the byte table, so the sequence below
    // yields the same text and only the piece boundaries differ.
    EXPECT_EQ(decode(R"({"type": "ByteLevel"})", {"Hi", "<|endoftext|>", "\u0120there"}, &added),
              (Pieces{"Hi", "<|endoftext|>", " there"}));
    // Inside a sequence the members get no added tokens: the marker goes through the byte table.
    EXPECT_EQ(decode(R"({"type": "Sequence", "decoders": [{"type": "ByteLevel"}]})",
                     {"Hi", "<|endoftext|>", "\u0120there"}, &added),
              (Pieces{"Hi<|endoftext|> there"}));
}

TEST(Decoders, ByteLevelKeepsCharactersOutsideTheTable) {
    // Not byte-level characters: each stands for its own UTF-8 bytes.
    EXPECT_EQ(decode(R"({"type": "ByteLevel"})", {"\u4E2D\u0120\u00E9\u0301"}), (Pieces{"\u4E2D \u00E9\u0301"}));
    // Characters kept this way still join the run, so two tokens come out as one piece.
    EXPECT_EQ(decode(R"({"type": "ByteLevel"})", {"\u4E2D", "\U0001F600"}), (Pieces{"\u4E2D\U0001F600"}));
}

TEST(Decoders, ConfigurationErrors) {
    // A configuration without a type gives a null decoder and no exception; an unknown type
    // throws.
    EXPECT_EQ(DecoderFactory::fromConfig(json(R"({"prefix": "##"})")), nullptr);
    EXPECT_EQ(configurationError(R"({"type": "Foo"})"), "Unsupported Decoder type: Foo");
    EXPECT_EQ(configurationError(R"({"type": "Sequence"})"), "No decoders in Sequence");
    EXPECT_EQ(configurationError(R"({"type": "WordPiece"})"), "Missing `prefix` configuration for WordPieceDecoder.");
    EXPECT_EQ(configurationError(R"({"type": "Strip", "start": 1, "stop": 0})"),
              "Incorrect StripDecoder configuration: can't parse `content`.");
    // Numbers must be real integers: neither the string "1" nor the fraction 0.5 is converted.
    EXPECT_EQ(configurationError(R"({"type": "Strip", "content": " ", "start": "1", "stop": 0})"),
              "Incorrect StripDecoder configuration: can't parse `start`.");
    EXPECT_EQ(configurationError(R"({"type": "Strip", "content": " ", "start": 1, "stop": 0.5})"),
              "Incorrect StripDecoder configuration: can't parse `stop`.");
    // The unclosed group is reported when the decoder is built, before any token is decoded.
    EXPECT_EQ(configurationError(R"({"type": "Replace", "pattern": {"Regex": "(a"}, "content": ""})"),
              "Cannot build regexp from (a");
}

}  // namespace decoderTests
