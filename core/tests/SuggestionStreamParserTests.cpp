/*
 * Checks how SuggestionStreamParser classifies a model's reply that arrives in pieces: each append
 * returns the verdict on everything received so far, either undecided, a refusal, or a text with
 * its kind. The tests feed whole replies, growing fragments and every possible cut into two parts,
 * and expect the same verdict for the same total text. No parser is shared between tests.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/SuggestionStreamParser.hpp"

namespace suggestionStreamParserTests {

using orvanta::SuggestionKind;
using orvanta::SuggestionStreamParser;
using State = SuggestionStreamParser::State;
using Text = SuggestionStreamParser::Text;
using Undecided = SuggestionStreamParser::Undecided;
using None = SuggestionStreamParser::None;

namespace {

// Starts from an empty parser on each call, so the result depends on this reply alone. The cut
// test below uses it as the reference.
State parse(const std::string& reply) {
    SuggestionStreamParser parser;
    return parser.append(reply);
}

}  // namespace

TEST(SuggestionStreamParser, WholeReplies) {
    struct Case {
        std::string reply;
        State expected;
    };
    // The verdict waits as long as the reply could still become a tag or a refusal: "no" can grow
    // into NONE, whereas "Yes" begins neither and is an answer at once.
    const std::vector<Case> cases = {
        {"", Undecided{}},
        {" \n``` \t", Undecided{}},
        // Still possibly a tag or NONE.
        {"N", Undecided{}},
        {"no", Undecided{}},
        {"NON", Undecided{}},
        {"ANS", Undecided{}},
        {"insi", Undecided{}},
        {"RECALL", Undecided{}},
        {"RECALL\n", Undecided{}},
        {"ANSWER the thing", Undecided{}},
        // Refusals, whatever follows.
        {"NONE", None{}},
        {"none.", None{}},
        {"NONE: rien à ajouter", None{}},
        {"\n```\nNone", None{}},
        // Tagged texts keep their case; quotes, fences and blanks around go.
        {"ANSWER: Canberra (pas Sydney).", Text{SuggestionKind::answer, "Canberra (pas Sydney)."}},
        {"insight: Le Client Hésite", Text{SuggestionKind::insight, "Le Client Hésite"}},
        {"RECALL : \"Budget validé en mars\"", Text{SuggestionKind::recall, "Budget validé en mars"}},
        {"```\nANSWER: Oui.\n```", Text{SuggestionKind::answer, "Oui."}},
        {"ANSWER: ligne 1\nligne 2: suite", Text{SuggestionKind::answer, "ligne 1\nligne 2: suite"}},
        {"ANSWER:", Text{SuggestionKind::answer, ""}},
        // Untagged replies are answers, trimmed of white space only.
        {"  Je pense que oui.\n", Text{SuggestionKind::answer, "Je pense que oui."}},
        {"TRANSLATION: Hello", Text{SuggestionKind::answer, "TRANSLATION: Hello"}},
        {"Yes", Text{SuggestionKind::answer, "Yes"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.reply), c.expected) << c.reply;
}

TEST(SuggestionStreamParser, GrowsWithFragmentsAndRereadsTheSame) {
    SuggestionStreamParser parser;
    EXPECT_EQ(parser.append("AN"), State(Undecided{}));
    EXPECT_EQ(parser.append("SWER"), State(Undecided{}));
    // The colon settles the tag. From here on each verdict carries the whole text so far, not just
    // the new fragment.
    EXPECT_EQ(parser.append(": Canb"), State(Text{SuggestionKind::answer, "Canb"}));
    EXPECT_EQ(parser.append("erra (pas Sydney)."), State(Text{SuggestionKind::answer, "Canberra (pas Sydney)."}));
    EXPECT_EQ(parser.state(), parser.state());
    // The buffer holds the reply as received, tag included; the kind and text above are derived
    // from it.
    EXPECT_EQ(parser.buffer, "ANSWER: Canberra (pas Sydney).");
}

TEST(SuggestionStreamParser, ResultDoesNotDependOnHowTheReplyIsCut) {
    const std::string reply = "```\ninsight: « Délai » compte — 30 %\n```";
    const State whole = parse(reply);
    // Every single cut, including ones inside multi-byte characters.
    for (std::size_t cut = 0; cut <= reply.size(); ++cut) {
        // A parser accumulates, so each cut needs a new one. Cuts 0 and reply.size() also cover an
        // empty first or second fragment.
        SuggestionStreamParser parser;
        parser.append(reply.substr(0, cut));
        EXPECT_EQ(parser.append(reply.substr(cut)), whole) << cut;
    }
    EXPECT_EQ(whole, State(Text{SuggestionKind::insight, "« Délai » compte — 30 %"}));
}

}  // namespace suggestionStreamParserTests
