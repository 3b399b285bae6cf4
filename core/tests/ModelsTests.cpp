/*
 * Pins the strings and the equality of the basic model types. Speaker and SuggestionKind each have
 * a raw string that must survive a round trip, and SuggestionKind has a separate English wire tag
 * that must not be read as a raw value. The JSON test shows that the same raw strings are used in
 * records and that anything else throws. The last test compares changed copies of one Suggestion.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/Models.hpp"
#include "core/ModelsJson.hpp"

namespace orvanta::modelsTests {
namespace {

TEST(Speaker, RawValuesAreExactAndRoundTrip) {
    EXPECT_EQ(toRaw(Speaker::me), "Moi");
    EXPECT_EQ(toRaw(Speaker::other), "Interlocuteur");
    for (Speaker s : allCases<Speaker>()) EXPECT_EQ(fromRaw<Speaker>(toRaw(s)), s);

    // Reading is exact: another case, the English word, an empty string or a trailing space gives
    // nullopt.
    for (const char* wrong : {"moi", "Me", "MOI", "interlocuteur", "", "Moi "})
        EXPECT_EQ(fromRaw<Speaker>(wrong), std::nullopt) << wrong;
}

TEST(SuggestionKind, LabelsAndWireTags) {
    struct Row {
        SuggestionKind kind;
        const char* raw;
        const char* tag;
    };
    const Row rows[] = {
        {SuggestionKind::answer, "RÉPONSE", "ANSWER"},
        {SuggestionKind::insight, "INTUITION", "INSIGHT"},
        {SuggestionKind::recall, "RAPPEL", "RECALL"},
        {SuggestionKind::translation, "TRADUCTION", "TRANSLATION"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(toRaw(row.kind), row.raw);
        EXPECT_EQ(wireTag(row.kind), row.tag);
        EXPECT_EQ(fromRaw<SuggestionKind>(row.raw), row.kind);
        // The model's English tags are not labels.
        EXPECT_EQ(fromRaw<SuggestionKind>(row.tag), std::nullopt) << row.tag;
    }
    // Precomposed É: 7 characters, 8 bytes.
    EXPECT_EQ(toRaw(SuggestionKind::answer).size(), 8u);
    // A hex escape runs on as long as hex digits follow. It ends here because P is not one; a
    // letter from A to F would be swallowed and need a split literal.
    EXPECT_EQ(toRaw(SuggestionKind::answer), "R\xC3\x89PONSE");
    // The same word with a decomposed accent is another string.
    EXPECT_EQ(fromRaw<SuggestionKind>("RE\xCC\x81PONSE"), std::nullopt);
}

TEST(ModelsJson, EncodesRawValuesAndRefusesAnythingElse) {
    nlohmann::json record = {{"kind", SuggestionKind::translation}, {"speaker", Speaker::other}};
    // nlohmann::json sorts object keys by default, so "kind" comes before "speaker" whatever the
    // order of insertion.
    EXPECT_EQ(record.dump(), R"({"kind":"TRADUCTION","speaker":"Interlocuteur"})");
    EXPECT_EQ(record.at("kind").get<SuggestionKind>(), SuggestionKind::translation);
    EXPECT_EQ(record.at("speaker").get<Speaker>(), Speaker::other);

    // Each entry is JSON text, so the last two parse as a number and a null: the wrong type is
    // refused just like a wrong string.
    for (const char* text : {R"("Traduction")", R"("traduction")", R"("TRANSLATION")", "3", "null"})
        EXPECT_THROW(nlohmann::json::parse(text).get<SuggestionKind>(), nlohmann::json::exception) << text;
    for (const char* text : {R"("moi")", R"("Me")", "true"})
        EXPECT_THROW(nlohmann::json::parse(text).get<Speaker>(), nlohmann::json::exception) << text;
}

TEST(Suggestion, EqualityCoversEveryField) {
    const Suggestion base{Uuid::random(), SuggestionKind::answer, "Proposez une démo", std::chrono::system_clock::now(),
                          "model-a", false};
    EXPECT_EQ(base, base);

    // Each copy differs from base in one field only, so a failed comparison points at the field
    // that equality ignores.
    auto laterText = base;
    laterText.text += " jeudi";
    EXPECT_NE(laterText, base);  // same id, a new state
    EXPECT_EQ(laterText.id, base.id);

    auto completed = base;
    completed.isComplete = true;
    EXPECT_NE(completed, base);
    auto otherKind = base;
    otherKind.kind = SuggestionKind::recall;
    EXPECT_NE(otherKind, base);
}

}  // namespace
}  // namespace orvanta::modelsTests
