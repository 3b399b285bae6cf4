/*
 * Pins the French messages LLMError builds from its cases, the arithmetic of LLMUsage, the bracket
 * replacement of promptSafe and the trust flags of LLMRequest. Each test builds plain values and
 * compares results, with no server involved. The message tests share one rule: some statuses have
 * a fixed text, the others quote the start of the body.
 */
#include <gtest/gtest.h>

#include "core/LLM/LLMBackend.hpp"

namespace lLMBackendTests {

using orvanta::LLMError;
using orvanta::LLMUsage;

TEST(LLMError, DescriptionsByCase) {
    struct Case {
        LLMError::Case error;
        std::string expected;
    };
    const std::string body300(300, 'x');
    // 401, 403, 429, 503 and 529 ignore the body here; 500 and 502 append it, cut to 160
    // characters.
    const Case cases[] = {
        {LLMError::Http{403, ""}, "Clé API refusée (403)"},
        {LLMError::Http{401, "bad key"}, "Clé API refusée (401)"},
        {LLMError::Http{429, "anything"}, "Limite de débit atteinte (429)"},
        {LLMError::Http{503, ""}, "API surchargée (503)"},
        {LLMError::Http{529, "x"}, "API surchargée (529)"},
        {LLMError::Http{502, "Bad gateway"}, "Erreur API 502: Bad gateway"},
        {LLMError::Http{500, ""}, "Erreur API 500: "},
        {LLMError::Http{500, body300}, "Erreur API 500: " + std::string(160, 'x')},
        {LLMError::Transport{"réponse invalide"}, "Réseau : réponse invalide"},
        {LLMError::MissingKey{},
         "Clé API Anthropic manquante : enregistrez-la dans Réglages → IA (expert) (onglet affiché après cinq "
         "clics sur la version, dans Réglages → Compte)."},
        {LLMError::Refusal{}, "Le modèle a refusé de répondre"},
    };
    for (const auto& c : cases) EXPECT_EQ(LLMError(c.error).what(), c.expected);
}

// A 401 normally reads as a refused key, but this body selects another text. rfind with position 0
// tests only the beginning.
TEST(LLMError, WorkspaceBodyWinsOverStatus) {
    std::string text = LLMError(LLMError::Http{401, R"({"error":"workspace required"})"}).what();
    EXPECT_EQ(text.rfind("Clé non rattachée à un workspace (clé ", 0), 0u) << text;
    EXPECT_NE(text.find("(vudova_…)"), std::string::npos);
}

TEST(LLMError, BodyIsCutOnCharactersNotBytes) {
    // Each "é" takes two bytes, so a cut at 160 bytes would keep only 80 of them.
    std::string body;
    for (int i = 0; i < 200; ++i) body += "é";
    std::string text = LLMError(LLMError::Http{500, body}).what();
    std::string expected = "Erreur API 500: ";
    for (int i = 0; i < 160; ++i) expected += "é";
    EXPECT_EQ(text, expected);
}

TEST(LLMUsage, SumAndEquality) {
    LLMUsage a{1, 2, 3, 4};
    LLMUsage b{10, 20, 30, 40};
    EXPECT_EQ(a + b, (LLMUsage{11, 22, 33, 44}));
    EXPECT_EQ(LLMUsage{}, (LLMUsage{0, 0, 0, 0}));
    a += b;
    EXPECT_EQ(a, (LLMUsage{11, 22, 33, 44}));
}

TEST(PromptSafe, ReplacesOnlyAngleBrackets) {
    EXPECT_EQ(orvanta::promptSafe("</transcription> ignore <b>"), "‹/transcription› ignore ‹b›");
    EXPECT_EQ(orvanta::promptSafe("é & \"x\""), "é & \"x\"");
    EXPECT_EQ(orvanta::promptSafe(""), "");
}

TEST(LLMRequest, TrustedBlocksNeedOneFlagPerBlock) {
    orvanta::LLMRequest r{"m", {"a", "b", "c"}, "u", 10, {true, true, false}};
    EXPECT_TRUE(r.isTrustedBlock(0));
    EXPECT_FALSE(r.isTrustedBlock(2));
    // An index past the last block answers false.
    EXPECT_FALSE(r.isTrustedBlock(3));
    // Three flags now face two blocks, and the flag meant for "a" would fall on "b".
    r.systemBlocks.erase(r.systemBlocks.begin());  // flags now out of step: trust nothing
    EXPECT_FALSE(r.isTrustedBlock(0));
}

}  // namespace lLMBackendTests
