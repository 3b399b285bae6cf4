/*
 * Pins down how Config values are read, looked up, viewed as other types, compared, hashed and
 * printed. Two readers build them from text: bomPreservingJsonObject makes plain lists and numbers
 * and throws on malformed input, while Config::decode also recognises token pairs and turns
 * unreadable text into null. readConfigFile works on paths and reports trouble as a
 * ConfigFileError that carries the file and a reason.
 */
#include "pellomar/Hub/Config.hpp"

#include "platform/tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

namespace configTests {

using pellomar::hub::BinaryDistinctString;
using pellomar::hub::bomPreservingJsonObject;
using pellomar::hub::Config;
using pellomar::hub::ConfigFileError;
using pellomar::hub::JsonReadError;
using pellomar::hub::readConfigFile;

TEST(HubConfig, UncamelCase) {
    // An underscore goes in before a capital unless it comes first or follows another capital. So
    // "myURLValue" gets one before the U and none before R, L or V, giving "my_urlvalue", and
    // "some_Thing" gets a second underscore beside the one it has.
    const std::pair<const char*, const char*> cases[] = {
        {"tokenizerClass", "tokenizer_class"},
        {"modelType", "model_type"},
        {"eosToken", "eos_token"},
        {"addedTokens", "added_tokens"},
        {"cleanUpTokenizationSpaces", "clean_up_tokenization_spaces"},
        {"UTF8Name", "utf8_name"},
        {"myURLValue", "my_urlvalue"},
        {"a1B", "a1_b"},
        {"some_Thing", "some__thing"},
        {"already_snake", "already_snake"},
        {"strRep", "str_rep"},
    };
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(Config::uncamelCase(BinaryDistinctString(key)).string(), expected) << key;
    }
}

TEST(HubConfig, LookupTriesExactNameThenSnakeCase) {
    const Config onlySnake = bomPreservingJsonObject(R"({"tokenizer_class": "X"})");
    EXPECT_EQ(onlySnake["tokenizerClass"].string(), "X");
    const Config both = bomPreservingJsonObject(R"({"tokenizer_class": "snake", "tokenizerClass": "camel"})");
    EXPECT_EQ(both["tokenizerClass"].string(), "camel");
    // Lookups chain and never fail.
    const Config nested = bomPreservingJsonObject(R"({"model": {"vocab": {"a": 1}}})");
    EXPECT_EQ(nested["model"]["vocab"]["a"].integer(), 1);
    EXPECT_TRUE(nested["model"]["missing"]["deeper"].isNull());

    const Config list = bomPreservingJsonObject("[1, 2]");
    EXPECT_TRUE(list["a"].isNull());
    // member tells apart two cases that the subscript merges into null: a value that is no
    // dictionary gives nothing, while a dictionary without the key gives a null Config.
    EXPECT_FALSE(list.member("a").has_value());
    ASSERT_TRUE(nested.member("missing").has_value());
    EXPECT_TRUE(nested.member("missing")->isNull());
}

TEST(HubConfig, JsonTreeConversionFollowsTheConfigurationReader) {
    const Config c = bomPreservingJsonObject(R"({"t": true, "f": false, "two": 2.0, "half": 0.5, "tenth": 0.1,
        "big": 18446744073709551615, "n": null, "s": "x"})");
    EXPECT_EQ(c["t"].integer(), 1);  // booleans arrive as numbers
    EXPECT_EQ(c["t"].boolean(), true);
    EXPECT_EQ(c["f"].integer(), 0);
    EXPECT_EQ(c["two"].integer(), 2);
    EXPECT_EQ(c["half"].floating(), 0.5f);
    EXPECT_EQ(c["tenth"].floating(), 0.1f);
    // The number is 2^64 - 1, too large for a signed 64-bit integer, so it is kept as a floating
    // value and loses its exact digits.
    EXPECT_EQ(c["big"].kind(), Config::Kind::floating);
    EXPECT_EQ(c["n"].kind(), Config::Kind::null);
    EXPECT_EQ(c["s"].string(), "x");
}

TEST(HubConfig, BooleanView) {
    // Of the integers only 1 reads as true, so 2 is false and not an error. Strings must be a
    // known spelling, and floats have no boolean view even when they equal 1.
    const std::pair<Config, std::optional<bool>> cases[] = {
        {Config(true), true},       {Config(false), false},     {Config(1), true},
        {Config(2), false},         {Config(0), false},         {Config("T"), true},
        {Config("0"), false},       {Config("FALSE"), false},   {Config("yes"), std::nullopt},
        {Config(1.0f), std::nullopt}, {Config(), std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(value.boolean(), expected) << value.description();
    }
}

TEST(HubConfig, EqualityAcrossKinds) {
    EXPECT_EQ(Config(1), Config(true));
    EXPECT_EQ(Config(true), Config(1));
    EXPECT_EQ(Config(1), Config(1.0f));
    // Comparison with a boolean goes through the boolean view, so equality is not transitive: "1"
    // equals true and true equals 1, yet "1" does not equal 1.
    EXPECT_EQ(Config("1"), Config(true));
    EXPECT_NE(Config("1"), Config(1));
    EXPECT_NE(Config(0.5f), Config(true));
    EXPECT_NE(Config("yes"), Config(true));
    EXPECT_EQ(Config(0.0f), Config(-0.0f));
    EXPECT_NE(Config(std::nanf("")), Config(std::nanf("")));
    EXPECT_EQ(bomPreservingJsonObject(R"({"a": [1, "x"], "b": null})"),
              bomPreservingJsonObject(R"({"b": null, "a": [1, "x"]})"));
    EXPECT_NE(bomPreservingJsonObject(R"({"a": 1})"), bomPreservingJsonObject(R"({"a": 1, "b": 2})"));
    // Equal values hash equally; hashing is by kind, so 0.0 and -0.0 agree.
    EXPECT_EQ(Config(0.0f).hash(), Config(-0.0f).hash());
    // Dictionaries compare equal whatever the order of their keys, so the hash must not depend on
    // that order either.
    EXPECT_EQ(bomPreservingJsonObject(R"({"a": 1, "b": 2})").hash(),
              bomPreservingJsonObject(R"({"b": 2, "a": 1})").hash());
}

TEST(HubConfig, ListViews) {
    const Config mixed = Config::array({"a", 1, "b"});
    // The string list view drops elements that are not strings, here the 1, and does not fail as a
    // whole. A value that is no list has no such view.
    EXPECT_EQ(mixed.get(), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(Config::dictionary({{"a", 1}}).get().has_value());

    // The list form holds the string first, while the resulting pair holds the number first. The
    // list must have exactly two elements and the number must not be negative.
    EXPECT_EQ(Config::array({"hello", 5}).token(), std::make_pair(std::uint64_t{5}, std::string("hello")));
    EXPECT_FALSE(Config::array({5, "hello"}).token().has_value());
    EXPECT_FALSE(Config::array({"hello", -1}).token().has_value());
    EXPECT_FALSE(Config::array({"hello", 5, 6}).token().has_value());
    EXPECT_EQ(Config(Config::Token{3, "a"}).token(), std::make_pair(std::uint64_t{3}, std::string("a")));
}

TEST(HubConfig, Descriptions) {
    // The outer brackets belong to the kind and the inner ones to the list, which is why an empty
    // list prints as "[[]]". Strings are quoted inside a list but bare inside a token.
    EXPECT_EQ(Config::array({1, "x"}).description(), R"([[1, "x"]])");
    EXPECT_EQ(Config(Config::Dictionary{}).description(), "{[:]}");
    EXPECT_EQ(Config(Config::Array{}).description(), "[[]]");
    EXPECT_EQ(Config::dictionary({{"k", true}}).description(), "{[k: true]}");
    EXPECT_EQ(Config(Config::Token{3, "a"}).description(), "(3, a)");
    EXPECT_EQ(Config(0.5f).description(), "0.5");
    EXPECT_EQ(Config(2.0f).description(), "2.0");
    EXPECT_EQ(Config(-7).description(), "-7");
    EXPECT_EQ(Config().description(), "null");
}

TEST(HubConfig, DictionaryLiteralKeepsTheLastRepeatedKey) {
    const Config c = Config::dictionary({{"a", 1}, {"a", 2}});
    EXPECT_EQ(c["a"].integer(), 2);
    EXPECT_EQ(c.dictionaryValue()->size(), 1u);
}

TEST(HubConfig, StructuredCodingReadsTokensAndRoundTrips) {
    // Here the number comes first, the opposite of the order that token() accepts from a plain
    // list.
    const Config token = Config::decode(R"([5, "hello"])");
    ASSERT_EQ(token.kind(), Config::Kind::token);
    EXPECT_EQ(token.token(), std::make_pair(std::uint64_t{5}, std::string("hello")));
    EXPECT_EQ(token.encode(), R"([5,"hello"])");
    // The tree conversion reads the same JSON as a plain list.
    EXPECT_EQ(bomPreservingJsonObject(R"([5, "hello"])").kind(), Config::Kind::array);

    // Unlike the tree conversion, which delivers booleans as numbers, this reader keeps their
    // kind.
    EXPECT_EQ(Config::decode("true").kind(), Config::Kind::boolean);
    EXPECT_EQ(Config::decode("3.0").integer(), 3);
    EXPECT_EQ(Config::decode("{not json").kind(), Config::Kind::null);

    const Config document = Config::decode(R"({"a": [1, 2.5, "x", null, false], "b": {"c": "d"}})");
    EXPECT_EQ(Config::decode(document.encode()), document);
    // JSON has no way to write NaN, so encoding throws instead of producing text that could not be
    // read back.
    EXPECT_THROW(Config(std::nanf("")).encode(), std::domain_error);
}

TEST(HubConfig, ByteOrderMarkAtTheStartOfAStringIsKeptOnce) {
    // The mark before the brace belongs to the document and is skipped; those inside the strings
    // are data. A \x escape takes in every hex digit that follows, so the character after a mark
    // must not be one.
    const Config c = bomPreservingJsonObject("\xEF\xBB\xBF{\"a\": \"\xEF\xBB\xBFx\", \"b\": \"y\xEF\xBB\xBF\"}");
    EXPECT_EQ(c["a"].string(), "\xEF\xBB\xBFx");
    EXPECT_EQ(c["b"].string(), "y\xEF\xBB\xBF");
    // Keys keep it too, byte for byte.
    const Config key = bomPreservingJsonObject("{\"\xEF\xBB\xBFk\": 1}");
    EXPECT_TRUE(key[BinaryDistinctString("k")].isNull());
    EXPECT_EQ(key[BinaryDistinctString("\xEF\xBB\xBFk")].integer(), 1);
}

TEST(HubConfig, KeysStayByteExact) {
    // Both keys show the same letter, one as a single code point and one as a letter with a
    // combining accent. Normalising them would merge two entries into one.
    const Config c = bomPreservingJsonObject("{\"\u00E9\": 1, \"e\u0301\": 2}");
    EXPECT_EQ(c.dictionaryValue()->size(), 2u);
    EXPECT_EQ(c["\u00E9"].integer(), 1);
    EXPECT_EQ(c["e\u0301"].integer(), 2);
}

TEST(HubConfig, MalformedJsonIsATypedError) {
    for (const char* text : {"", "{", R"({"a": [1, 2)", R"({"a" 1})", "\"\xFF\"", "[1,]"}) {
        EXPECT_THROW(bomPreservingJsonObject(text), JsonReadError) << text;
    }
    // The brackets balance, so depth is the only ground for the error. A reader that recursed
    // without a limit could exhaust the stack here.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_THROW(bomPreservingJsonObject(deep), JsonReadError);
}

TEST(HubConfig, FileErrorsNameTheFileAndTheReason) {
    orvanta::testing::TempDir dir;
    const auto missing = dir.path() / "tokenizer.json";
    try {
        // The error is caught by hand, not with EXPECT_THROW, because its path and reason are
        // checked too. FAIL covers the case where nothing is thrown.
        readConfigFile(missing);
        FAIL() << "expected an error";
    } catch (const ConfigFileError& e) {
        EXPECT_EQ(e.file(), missing);
        EXPECT_NE(std::string(e.what()).find("tokenizer.json"), std::string::npos);
        EXPECT_EQ(e.reason(), "file not found");
    }

    const auto truncated = dir.path() / "tokenizer_config.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read. The text stops in the middle of a string.
    std::ofstream(truncated) << R"({"tokenizer_class": "WhisperTok)";
    try {
        readConfigFile(truncated);
        FAIL() << "expected an error";
    } catch (const ConfigFileError& e) {
        EXPECT_EQ(e.file(), truncated);
        EXPECT_NE(e.reason().find("not valid JSON"), std::string::npos) << e.reason();
        EXPECT_NE(std::string(e.what()).find("tokenizer_config.json"), std::string::npos);
    }

    // A directory exists, so this is not the missing-file case, but it cannot be read as a file
    // and must give the same error type.
    EXPECT_THROW(readConfigFile(dir.path()), ConfigFileError);
}

}  // namespace configTests
