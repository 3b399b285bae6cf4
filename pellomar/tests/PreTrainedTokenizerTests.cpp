/*
 * Builds tokenizers from small inline JSON and checks what they give: the model chosen for a class
 * name, the cutting out of added tokens, post-processing, decoding, and the errors raised for bad
 * configuration. classConfig supplies the tokenizer configuration and bpeData the token data, and
 * most tests pass such a pair, with a strict flag, to a constructor. Text then goes through
 * tokenize, an optional post-processing step and the lookup of ids. The last test runs these
 * stages one by one on random texts and compares the result with encode. Tests share only constant
 * strings, so their order does not matter.
 */
#include "pellomar/PellomarCoreError.hpp"
#include "pellomar/Tokenizers/BPETokenizer.hpp"
#include "pellomar/Tokenizers/BertTokenizer.hpp"
#include "pellomar/Tokenizers/PreTrainedTokenizer.hpp"
#include "pellomar/Tokenizers/UnigramTokenizer.hpp"

#include "TokenizerTestSupport.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace preTrainedTokenizerTests {

using namespace pellomar::tokenizers;
using pellomar::PellomarCoreError;
using pellomar::hub::Config;
using pellomar::testing::json;
using Pieces = std::vector<std::string>;

namespace {

// A character-level byte-pair tokenizer: no merges unless given, no
// components unless given.
Config bpeData(const std::string& addedTokens, const std::string& components = "",
               const std::string& merges = "[]") {
    // The arguments are pasted in as raw JSON. `components` holds whole members without a leading
    // comma; the comma is added here only when there are some, since a doubled comma would not
    // parse. "hi" has an id of its own, but without a merge that joins h and i the tokenizer still
    // gives "h", "i".
    return json(R"({"added_tokens": )" + addedTokens + (components.empty() ? "" : ", " + components) +
                R"(, "model": {"vocab": {"x": 0, "y": 1, "h": 2, "i": 3, "hi": 4, "▁": 5, "▁hi": 6, "▁h": 7,
                   "a": 8, "b": 9}, "merges": )" +
                merges + "}}");
}

// `extra` is pasted right after the name's closing quote, so unlike `components` in bpeData it
// must bring its own leading comma.
Config classConfig(const std::string& name, const std::string& extra = "") {
    return json(R"({"tokenizer_class": ")" + name + "\"" + extra + "}");
}

const std::string wordPieceData = R"({"model": {"vocab": {"[UNK]": 0, "a": 1}}})";
// A unigram vocabulary is a list of piece and score pairs, and a piece's id is its position in the
// list: unk_id 0 points at "<unk>".
const std::string unigramData = R"({"model": {"vocab": [["<unk>", 0], ["a", -1]], "unk_id": 0}})";

}  // namespace

TEST(TokenizerRegistry, PicksTheModelByClassName) {
    struct Case {
        const char* name;
        // Points at the strings instead of copying them, so `bpe` has to be declared before the
        // table and outlive it.
        const std::string* data;
        const char* kind;
    };
    const std::string bpe = R"({"model": {"vocab": {"a": 0}, "merges": []}})";
    const Case cases[] = {
        {"GPT2TokenizerFast", &bpe, "bpe"},      {"WhisperTokenizer", &bpe, "bpe"},
        {"LlamaTokenizerFast", &bpe, "bpe"},     {"Qwen2Tokenizer", &bpe, "bpe"},
        {"BertTokenizerFast", &wordPieceData, "wordpiece"}, {"DistilBertTokenizer", &wordPieceData, "wordpiece"},
        {"T5TokenizerFast", &unigramData, "t5"}, {"XLMRobertaTokenizerFast", &unigramData, "unigram"},
    };
    for (const auto& c : cases) {
        // Strict, because a lenient tokenizer falls back to BPE for an unregistered name, and the
        // BPE rows would then pass even if their classes were missing from the registry.
        const PreTrainedTokenizer tokenizer(classConfig(c.name), json(*c.data), true);
        const TokenizingModel* model = &tokenizer.model();
        std::string kind = "other";
        if (dynamic_cast<const BPETokenizer*>(model)) {
            kind = "bpe";
        } else if (dynamic_cast<const BertTokenizer*>(model)) {
            // T5Tokenizer is asked for before UnigramTokenizer, so a T5 model is reported as "t5"
            // even if it can also be cast to the unigram type.
            kind = "wordpiece";
        } else if (dynamic_cast<const T5Tokenizer*>(model)) {
            kind = "t5";
        } else if (dynamic_cast<const UnigramTokenizer*>(model)) {
            kind = "unigram";
        }
        EXPECT_EQ(kind, c.kind) << c.name;
    }
}

TEST(TokenizerRegistry, UnknownClassFallsBackOnlyWhenNotStrict) {
    const Config data = bpeData("[]");
    ::testing::internal::CaptureStdout();
    // Has to stay between the two capture calls, as the warning is printed during construction.
    // The warning names the class without its "Fast" ending, which shows that the ending is
    // removed before the lookup.
    const PreTrainedTokenizer lenient(classConfig("MysteryTokenizerFast"), data, false);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed,
              "Warning: Tokenizer model class MysteryTokenizer is not registered, falling back to a standard BPE "
              "implementation.\n");
    EXPECT_NE(dynamic_cast<const BPETokenizer*>(&lenient.model()), nullptr);

    try {
        PreTrainedTokenizer(classConfig("MysteryTokenizerFast"), data, true);
        FAIL();
    } catch (const TokenizerError& e) {
        EXPECT_STREQ(e.what(), "The tokenizer type 'MysteryTokenizer' is not supported.");
    }
    // A class that is not a string counts as missing. The fallback covers unknown names only, so
    // this is an error in both modes.
    for (bool strict : {false, true}) {
        try {
            PreTrainedTokenizer(json(R"({"tokenizer_class": 3})"), data, strict);
            FAIL();
        } catch (const TokenizerError& e) {
            EXPECT_TRUE(e.is<TokenizerError::MissingTokenizerClassInConfig>());
            EXPECT_STREQ(e.what(), "The tokenizer class is not specified in the configuration.");
        }
    }
}

// "<|a" is a prefix of "<|ab" and is listed first, so the list order alone would cut "x<|aby" into
// "x", "<|a", "b", "y". The remaining entries cover the strip flags and entries that lack an id or
// a content.
TEST(PreTrainedTokenizer, AddedTokensAreCutOutLongestFirst) {
    const PreTrainedTokenizer tokenizer(
        classConfig("GPT2Tokenizer"),
        bpeData(R"([{"id": 20, "content": "<|a"}, {"id": 21, "content": "<|ab"},
                    {"id": 22, "content": "<|r|>", "rstrip": true}, {"id": 23, "content": "<|l|>", "lstrip": "1"},
                    {"content": "<|noid|>"}, {"id": 24}])"),
        true);
    EXPECT_EQ(tokenizer.tokenize("x<|aby"), (Pieces{"x", "<|ab", "y"}));
    EXPECT_EQ(tokenizer.tokenize("x<|ay"), (Pieces{"x", "<|a", "y"}));
    // rstrip makes the token take the white space after it: both spaces vanish instead of reaching
    // the model.
    EXPECT_EQ(tokenizer.tokenize("<|r|>  hi"), (Pieces{"<|r|>", "h", "i"}));
    // lstrip does the same for the space and tab before the token. The flag is given as the string
    // "1", which has to count as true.
    EXPECT_EQ(tokenizer.tokenize("hi \t<|l|>x"), (Pieces{"h", "i", "<|l|>", "x"}));
    EXPECT_EQ(tokenizer.encode("<|ab", false), (std::vector<int>{21}));
    // Cut out, but without an id it is no added token: it goes through the model.
    EXPECT_EQ(tokenizer.addedTokens().count("<|noid|>"), 0u);
    // "<|a" is not in the model's vocabulary, so 20 can only come from the added tokens.
    EXPECT_EQ(tokenizer.convertTokenToId("<|a"), 20);
}

TEST(PreTrainedTokenizer, OnlyTheTextBeforeTheFirstAddedTokenIsTheFirstSection) {
    const std::string metaspace =
        R"("pre_tokenizer": {"type": "Metaspace", "replacement": "▁", "add_prefix_space": true, "prepend_scheme": "first"})";
    // The merges build "▁hi" in two steps, "▁" + "h" and then "▁h" + "i". No merge joins h and i
    // alone, so the output shows whether a section was given the mark.
    const PreTrainedTokenizer tokenizer(classConfig("GPT2Tokenizer"),
                                        bpeData(R"([{"id": 30, "content": "<s>"}])", metaspace,
                                                R"(["▁ h", "▁h i"])"),
                                        true);
    EXPECT_EQ(tokenizer.tokenize("hi<s>hi"), (Pieces{"▁hi", "<s>", "h", "i"}));
    // The text opens with an added token, so "hi" is not the first section and gets no mark,
    // although it is the first ordinary text.
    EXPECT_EQ(tokenizer.tokenize("<s>hi"), (Pieces{"<s>", "h", "i"}));
}

TEST(PreTrainedTokenizer, UnknownRunsFuseWithinASectionOnly) {
    const Config data = json(R"({"added_tokens": [{"id": 9, "content": "<s>"}],
        "model": {"vocab": {"<unk>": 0, "a": 1}, "merges": []}})");
    // é is two bytes in UTF-8, so "éé" yields four unknown tokens, which fuse into a single 0
    // between the two a's.
    const PreTrainedTokenizer tokenizer(classConfig("GPT2Tokenizer", R"(, "unk_token": "<unk>", "fuse_unk": true)"),
                                        data, true);
    // Each unknown character becomes byte tokens, which are unknown: one per run stays.
    EXPECT_EQ(tokenizer.encode("a\u00E9\u00E9a", false), (std::vector<int>{1, 0, 1}));
    // The added token, id 9, separates the two runs, so each side keeps its own 0.
    EXPECT_EQ(tokenizer.encode("\u00E9<s>\u00E9", false), (std::vector<int>{0, 9, 0}));
}

TEST(PreTrainedTokenizer, EncodeAppliesThePostProcessor) {
    const std::string templ = R"("post_processor": {"type": "TemplateProcessing",
        "single": [{"SpecialToken": {"id": "<s>"}}, {"Sequence": {"id": "A"}}], "pair": []})";
    const PreTrainedTokenizer tokenizer(classConfig("GPT2Tokenizer"),
                                        bpeData(R"([{"id": 30, "content": "<s>", "special": true}])", templ), true);
    EXPECT_EQ(tokenizer.encode("xy"), (std::vector<int>{30, 0, 1}));
    EXPECT_EQ(tokenizer.encode("xy", false), (std::vector<int>{0, 1}));
    // The template applies to an empty text too, so the result is the lone <s> and not an empty
    // list.
    EXPECT_EQ(tokenizer.encode(""), (std::vector<int>{30}));
    EXPECT_EQ(tokenizer.encode("", false), (std::vector<int>{}));
    // The flag only holds back tokens that the post-processor would add. A "<s>" written in the
    // text is an added token and keeps its id 30.
    EXPECT_EQ(tokenizer("<s>", false), (std::vector<int>{30}));
}

TEST(PreTrainedTokenizer, DecodeSkipsOnlySpecialAddedTokensAndCleansUp) {
    const PreTrainedTokenizer tokenizer(
        classConfig("GPT2Tokenizer"),
        bpeData(R"([{"id": 30, "content": "<s>", "special": true}, {"id": 31, "content": "<plain>"}])"), true);
    // 999 belongs to no token and adds nothing to the text, without an error.
    EXPECT_EQ(tokenizer.decode({30, 0, 31, 1, 999}), "<s>x<plain>y");
    // Skipping goes by the "special" flag and not by being an added token: 30 is dropped, while
    // 31, which lacks the flag, stays.
    EXPECT_EQ(tokenizer.decode({30, 0, 31, 1}, true), "x<plain>y");
    EXPECT_EQ(tokenizer.cleanUp("Hello , world ! I do n't"), "Hello, world! I don't");
    // A quote standing alone loses the spaces on both sides, "c ' d" to "c'd", whereas the
    // contraction endings lose only the space before them.
    EXPECT_EQ(tokenizer.cleanUp("a . b ? c ' d 'm 's 've 're"), "a. b? c'd'm's've're");

    const PreTrainedTokenizer raw(classConfig("GPT2Tokenizer", R"(, "clean_up_tokenization_spaces": false)"),
                                  bpeData("[]"), true);
    EXPECT_EQ(raw.cleanUp("Hello , world !"), "Hello , world !");
}

TEST(PreTrainedTokenizer, ComponentErrorsStopConstruction) {
    try {
        // The type is looked up while the tokenizer is being built, so a bad decoder is reported
        // here and not at the first decode.
        PreTrainedTokenizer(classConfig("GPT2Tokenizer"), bpeData("[]", R"("decoder": {"type": "Foo"})"), true);
        FAIL();
    } catch (const PellomarCoreError& e) {
        EXPECT_STREQ(e.what(), "Unsupported Decoder type: Foo");
    }
    // The token data's keys that are not objects with a type build nothing.
    const PreTrainedTokenizer tokenizer(classConfig("GPT2Tokenizer"),
                                        bpeData("7", R"("normalizer": null, "decoder": {"prefix": "x"})"), true);
    EXPECT_EQ(tokenizer.normalizer(), nullptr);
    EXPECT_EQ(tokenizer.decoder(), nullptr);
    // added_tokens is the number 7 here, not a list, so there is nothing to cut out and no pattern
    // is made.
    EXPECT_FALSE(tokenizer.addedTokensRegex().has_value());
}

TEST(LlamaTokenizer, NonLegacyPrefixesTheTextAndDropsTheMarkBeforeASpecialToken) {
    // The data has a normalizer but no pre-tokenizer, so a mark in the output below comes from the
    // Llama class itself and not from the data.
    const Config data = bpeData(R"([{"id": 30, "content": "<s>", "special": true}])",
                                R"("normalizer": {"type": "Lowercase"})", R"(["▁ h", "▁h i"])");
    const LlamaPreTrainedTokenizer llama(classConfig("LlamaTokenizer", R"(, "legacy": false)"), data, true);
    EXPECT_FALSE(llama.isLegacy());
    EXPECT_EQ(llama.normalizer(), nullptr);  // removed when not legacy
    EXPECT_EQ(llama.tokenize("hi"), (Pieces{"▁hi"}));
    EXPECT_EQ(llama.tokenize("<s>hi"), (Pieces{"<s>", "h", "i"}));
    // The text's own space becomes a mark besides the one put in front. No merge joins two marks,
    // so the first stays alone and the second goes into "▁hi".
    EXPECT_EQ(llama.tokenize(" hi"), (Pieces{"▁", "▁hi"}));
    EXPECT_EQ(llama.tokenize(""), (Pieces{"▁"}));  // the base behaviour: Metaspace prefixes the empty text

    // Without a "legacy" key the tokenizer is legacy: the normalizer stays, so "HI" is lowercased,
    // and no mark is put in front.
    const LlamaPreTrainedTokenizer legacy(classConfig("LlamaTokenizer"), data, true);
    EXPECT_TRUE(legacy.isLegacy());
    EXPECT_NE(legacy.normalizer(), nullptr);
    EXPECT_EQ(legacy.tokenize("HI"), (Pieces{"h", "i"}));
}

TEST(LlamaTokenizer, PostProcessorFollowsTheBosAndEosFlags) {
    const Config data = bpeData(R"([{"id": 30, "content": "<s>", "special": true}, {"id": 31, "content": "</s>"}])");
    // Covers the forms a configuration may use: a flag as true or as 1, a token as an object with
    // "content" or as a plain string.
    const LlamaPreTrainedTokenizer both(
        classConfig("LlamaTokenizer", R"(, "add_bos_token": true, "add_eos_token": 1, "bos_token": {"content": "<s>"},
                                         "eos_token": "</s>")"),
        data, true);
    EXPECT_EQ(both.encode("x"), (std::vector<int>{30, 0, 31}));
    EXPECT_EQ(both.encode("x", false), (std::vector<int>{0}));

    // A template in the file stays as it is.
    const Config withTemplate = bpeData(R"([{"id": 31, "content": "</s>"}])", R"("post_processor": {
        "type": "TemplateProcessing", "single": [{"Sequence": {"id": "A"}}, {"SpecialToken": {"id": "</s>"}}],
        "pair": []})");
    // The flag asks for "x", id 0, in front. The result {1, 31} has no 0, so the template in the
    // data wins over the flags.
    const LlamaPreTrainedTokenizer kept(classConfig("LlamaTokenizer", R"(, "add_bos_token": true, "bos_token": "x")"),
                                        withTemplate, true);
    EXPECT_EQ(kept.encode("y"), (std::vector<int>{1, 31}));

    try {
        LlamaPreTrainedTokenizer(classConfig("LlamaTokenizer", R"(, "add_bos_token": true)"), data, true);
        FAIL();
    } catch (const TokenizerError& e) {
        EXPECT_STREQ(e.what(), "Tokenizer configuration mismatch: add_bos_token is True but bos_token is nil");
    }
    try {
        // The string "true" counts as true as well; were it read as false, no mismatch would be
        // reported.
        LlamaPreTrainedTokenizer(classConfig("LlamaTokenizer", R"(, "add_eos_token": "true")"), data, true);
        FAIL();
    } catch (const TokenizerError& e) {
        EXPECT_STREQ(e.what(), "Tokenizer configuration mismatch: add_eos_token is True but eos_token is nil");
    }
}

TEST(LlamaTokenizer, RegisteredForTheClassLookup) {
    const auto& classes = PreTrainedTokenizerClasses::tokenizerClasses();
    // Registering another class changes this count. The assertion is fatal, so the lookup below
    // does not run on an unexpected table.
    ASSERT_EQ(classes.size(), 1u);
    // An entry is a factory that takes the configuration, the token data and the strict flag, like
    // the constructors.
    const auto tokenizer = classes.at("LlamaTokenizer")(classConfig("LlamaTokenizer", R"(, "legacy": false)"),
                                                        bpeData("[]"), true);
    EXPECT_NE(dynamic_cast<const LlamaPreTrainedTokenizer*>(tokenizer.get()), nullptr);
}

TEST(TokenizerHelpers, AddedTokenAsStringAndUnknownToken) {
    EXPECT_EQ(addedTokenAsString(std::optional<Config>()), std::nullopt);
    EXPECT_EQ(addedTokenAsString(Config("<s>")), "<s>");
    EXPECT_EQ(addedTokenAsString(json(R"({"content": "<s>"})")), "<s>");
    // Content that is not a string gives no token; the number is not turned into text.
    EXPECT_EQ(addedTokenAsString(json(R"({"content": 1})")), std::nullopt);
    EXPECT_EQ(TokenizerModel::unknownToken(json(R"({"unk_token": {"content": "<unk>"}})")), "<unk>");
    EXPECT_EQ(TokenizerModel::unknownToken(json(R"({"unk_token": "[UNK]"})")), "[UNK]");
    EXPECT_EQ(TokenizerModel::unknownToken(json("{}")), std::nullopt);

    const auto templ = maybeUpdatePostProcessor(json(R"({"add_bos_token": true, "bos_token": "<s>"})"), Config());
    ASSERT_TRUE(templ.has_value());
    EXPECT_EQ((*templ)["single"], json(R"([{"SpecialToken": {"id": "<s>", "type_id": 0}},
                                             {"Sequence": {"id": "A", "type_id": 0}}])"));
    // In the pair form the bos token is repeated before the second sequence, and its type id
    // follows the sequence it precedes: 0 for A, 1 for B.
    EXPECT_EQ((*templ)["pair"], json(R"([{"SpecialToken": {"id": "<s>", "type_id": 0}},
                                           {"Sequence": {"id": "A", "type_id": 0}},
                                           {"SpecialToken": {"id": "<s>", "type_id": 1}},
                                           {"Sequence": {"id": "B", "type_id": 1}}])"));
}

TEST(TokenizerPipeline, EncodeGivesTheIdsOfThePostProcessedTokens) {
    // encode goes from each piece's tokens to ids without keeping the token
    // strings; it must give what the stages give one after the other.
    const std::vector<std::string> pieces = {"hello", " ", "world", "  ", "<|endoftext|>", "<mask>", "[CLS]", "le",
                                             "chat", "é", "e\u0301", "ž", "中文", "🙂", "\xff", ",", "!", "'s", "\n",
                                             "<s>", "</s>", "12"};
    // The fixed seed gives the same texts on every run. The fixtures share one generator, so
    // changing the list or the number of rounds changes the texts of the fixtures that follow.
    std::mt19937 random(9);
    for (const char* fixture : {"whisper-tiny", "unigram-tiny", "bert-tiny"}) {
        SCOPED_TRACE(fixture);
        const auto tokenizer = pellomar::testing::loadFixture(fixture);
        for (int round = 0; round < 300; ++round) {
            std::string text;
            // Between 0 and 11 pieces, so the empty text comes up as well.
            const int length = static_cast<int>(random() % 12);
            for (int k = 0; k < length; ++k) {
                text += pieces[random() % pieces.size()];
            }
            for (const bool special : {true, false}) {
                std::vector<int> expected;
                for (const auto& token : tokenizer->postProcess(tokenizer->tokenize(text), special)) {
                    // A token without an id is left out, and encode has to leave it out too. The
                    // test is on the optional and not on the number, so id 0 is kept.
                    if (const auto id = tokenizer->convertTokenToId(token)) {
                        expected.push_back(*id);
                    }
                }
                ASSERT_EQ(tokenizer->encode(text, special), expected) << text;
            }
        }
    }
}

}  // namespace preTrainedTokenizerTests
