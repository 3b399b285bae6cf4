/*
 * Runs post-processors built from JSON on token lists and compares the resulting lists. The inputs
 * vary in three ways: the tokens, an optional second list, and whether special tokens are wanted.
 * The processor types treat these differently, above all an empty second list and the special
 * token flag, so the tests set the cases side by side. Configuration errors are checked by their
 * exact messages.
 */
#include "pellomar/PellomarCoreError.hpp"
#include "pellomar/Tokenizers/PostProcessor.hpp"

#include "TokenizerTestSupport.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace postProcessorTests {

using namespace pellomar::tokenizers;
using pellomar::PellomarCoreError;
using pellomar::testing::json;

namespace {

// The single template ends with a sequence called C, which is neither of the two lists A and B. It
// adds nothing to the output, as the first test shows.
constexpr const char* bertTemplate = R"({"type": "TemplateProcessing",
    "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
               {"SpecialToken": {"id": "[SEP]", "type_id": 0}}, {"Sequence": {"id": "C", "type_id": 0}}],
    "pair": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
             {"SpecialToken": {"id": "[SEP]", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}},
             {"SpecialToken": {"id": "[SEP]", "type_id": 1}}]})";

// The second list is optional so that "none" and "empty" stay apart; some processors answer them
// differently. A null processor is recorded as a failure and gives an empty list.
TokenList process(const std::string& configJson, const TokenList& tokens, const std::optional<TokenList>& pair,
                  bool addSpecialTokens) {
    const auto processor = PostProcessorFactory::fromConfig(json(configJson));
    if (!processor) {
        ADD_FAILURE() << "no post-processor for " << configJson;
        return {};
    }
    return processor->postProcess(tokens, pair, addSpecialTokens);
}

// Returns the message of the error thrown while building, or "(no error)" if the configuration is
// accepted.
std::string configurationError(const std::string& configJson) {
    try {
        PostProcessorFactory::fromConfig(json(configJson));
    } catch (const PellomarCoreError& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(PostProcessors, TemplateProcessing) {
    EXPECT_EQ(process(bertTemplate, {"a", "b"}, std::nullopt, true), (TokenList{"[CLS]", "a", "b", "[SEP]"}));
    // Without special tokens, only the sequences of the template remain.
    EXPECT_EQ(process(bertTemplate, {"a", "b"}, std::nullopt, false), (TokenList{"a", "b"}));
    EXPECT_EQ(process(bertTemplate, {"a", "b"}, TokenList{"c"}, true),
              (TokenList{"[CLS]", "a", "b", "[SEP]", "c", "[SEP]"}));
    // An empty second list still selects the pair template.
    EXPECT_EQ(process(bertTemplate, {"a"}, TokenList{}, true), (TokenList{"[CLS]", "a", "[SEP]", "[SEP]"}));
}

TEST(PostProcessors, BertProcessing) {
    const char* config = R"({"type": "BertProcessing", "sep": ["[SEP]", 102], "cls": ["[CLS]", 101]})";
    EXPECT_EQ(process(config, {"a", "b"}, std::nullopt, true), (TokenList{"[CLS]", "a", "b", "[SEP]"}));
    EXPECT_EQ(process(config, {"a", "b"}, TokenList{"c"}, true), (TokenList{"[CLS]", "a", "b", "[SEP]", "c", "[SEP]"}));
    // Here an empty second list brings no second [SEP], unlike the template above.
    EXPECT_EQ(process(config, {"a", "b"}, TokenList{}, true), (TokenList{"[CLS]", "a", "b", "[SEP]"}));
    // Without special tokens the two lists are simply joined.
    EXPECT_EQ(process(config, {"a", "b"}, TokenList{"c"}, false), (TokenList{"a", "b", "c"}));
}

TEST(PostProcessors, RobertaProcessingAlwaysAddsAndTrims) {
    const char* config = R"({"type": "RobertaProcessing", "sep": ["</s>", 2], "cls": ["<s>", 0]})";
    // The flag is false, yet the markers are added.
    EXPECT_EQ(process(config, {"a"}, std::nullopt, false), (TokenList{"<s>", "a", "</s>"}));
    // Two separators stand between the lists, where BertProcessing puts one.
    EXPECT_EQ(process(config, {"a"}, TokenList{"b"}, true), (TokenList{"<s>", "a", "</s>", "</s>", "b", "</s>"}));
    // By default, white space at either end is cut to one space: "  a  " becomes " a ", and " a"
    // stays. A single space is kept as it is, but a token of two or more spaces becomes empty, and
    // the empty token stays in the list.
    EXPECT_EQ(process(config, {"  a  ", " a", " ", "  "}, std::nullopt, true),
              (TokenList{"<s>", " a ", " a", " ", "", "</s>"}));
    EXPECT_EQ(process(config, {"   "}, std::nullopt, true), (TokenList{"<s>", "", "</s>"}));

    const char* noPrefix =
        R"({"type": "RobertaProcessing", "sep": ["</s>", 2], "cls": ["<s>", 0], "add_prefix_space": false})";
    // With no prefix space the outer spaces go entirely. The ends differ for other white space:
    // the leading tab is removed, the trailing newline stays.
    EXPECT_EQ(process(noPrefix, {" a ", "\ta\n"}, std::nullopt, true), (TokenList{"<s>", "a", "a\n", "</s>"}));
    // The key that counts is trim_offset; trim_offsets is set to the opposite value to show that
    // it does not turn trimming back on.
    const char* noTrim = R"({"type": "RobertaProcessing", "sep": ["</s>", 2], "cls": ["<s>", 0], "trim_offset": false,
                             "trim_offsets": true})";
    EXPECT_EQ(process(noTrim, {"  a  "}, std::nullopt, true), (TokenList{"<s>", "  a  ", "</s>"}));
}

TEST(PostProcessors, ByteLevelAndSequence) {
    // ByteLevel returns the first list and drops the second.
    EXPECT_EQ(process(R"({"type": "ByteLevel"})", {"a", "b"}, TokenList{"c"}, true), (TokenList{"a", "b"}));
    const char* sequence = R"({"type": "Sequence", "processors": [{"type": "ByteLevel"},
        {"type": "TemplateProcessing", "single": [{"SpecialToken": {"id": "<s>"}}, {"Sequence": {"id": "A"}}],
         "pair": []}, 7]})";
    // The result comes from the single template, since the pair template is empty and would have
    // given no tokens: the second list no longer reaches this step. The entry 7 is not a processor
    // configuration and is skipped.
    EXPECT_EQ(process(sequence, {"a"}, TokenList{"b"}, true), (TokenList{"<s>", "a"}));
    // Even with no processors inside, a Sequence drops the second list.
    EXPECT_EQ(process(R"({"type": "Sequence", "processors": []})", {"a"}, TokenList{"b"}, true), (TokenList{"a"}));
}

TEST(PostProcessors, ConfigurationErrors) {
    // No type means no processor, reported as null and not as an error.
    EXPECT_EQ(PostProcessorFactory::fromConfig(json(R"({"single": []})")), nullptr);
    EXPECT_EQ(configurationError(R"({"type": "Foo"})"), "Unsupported PostProcessor type: Foo");
    EXPECT_EQ(configurationError(R"({"type": "TemplateProcessing", "single": []})"),
              "Missing `pair` processor configuration");
    EXPECT_EQ(configurationError(R"({"type": "TemplateProcessing", "pair": []})"),
              "Missing `single` processor configuration");
    // The token has to come before its number; in the reverse order the entry counts as absent.
    EXPECT_EQ(configurationError(R"({"type": "BertProcessing", "sep": [102, "[SEP]"], "cls": ["[CLS]", 101]})"),
              "Missing `sep` processor configuration");
    EXPECT_EQ(configurationError(R"({"type": "RobertaProcessing", "sep": ["</s>", 2]})"),
              "Missing `cls` processor configuration");
    EXPECT_EQ(configurationError(R"({"type": "Sequence"})"), "Missing `processors` configuration");
    EXPECT_EQ(configurationError(R"({"type": "Sequence", "processors": [{"type": "Bar"}]})"),
              "Unsupported PostProcessor type: Bar");
}

}  // namespace postProcessorTests
