#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/SelfTest/ToolSupport.hpp"
#include "core/LLM/LLMBackend.hpp"

namespace orvanta::tools {

// The model every test command asks.
inline constexpr std::string_view testCommandModel = "claude-haiku-5-5";

// What a command prints without a key, by key rule.
inline constexpr std::string_view keychainMissingKeyLine =
    "Aucune clé : définis ANTHROPIC_API_KEY ou enregistre-la dans les Réglages.";
inline constexpr std::string_view environmentMissingKeyLine = "Définis ANTHROPIC_API_KEY.";

// Where a test command looks for its API key.
enum class KeyRule {
    environmentThenKeychain,  // ANTHROPIC_API_KEY when set (even empty), else the keychain
    environmentOnly,
};

// What the test commands take from the machine; empty members mean the real ones.
struct TestCommandEnvironment : ToolEnvironment {
    std::function<std::shared_ptr<LLMBackend>(const std::string& key, std::optional<std::string> workspace)> makeBackend;

    // The same environment with every empty member filled with the real one.
    TestCommandEnvironment completed() const;
};

// The key by the rule, or nothing when none is found or it is empty.
std::optional<std::string> resolveKey(KeyRule rule, const TestCommandEnvironment& environment);
// ANTHROPIC_WORKSPACE_ID when set (an empty value means none); else, for
// the keychain rule, the ".env" of the folders.
std::optional<std::string> resolveWorkspace(KeyRule rule, const TestCommandEnvironment& environment);

// One streamed request: the text (trimmed) and the usage.
struct StreamedAnswer {
    std::string text;
    LLMUsage usage;
};
StreamedAnswer streamRequest(LLMBackend& backend, const LLMRequest& request);
// The same, never failing: a failure is printed as "Erreur : …" through
// `report` (swallowed when it is empty) and the text received so far is kept.
struct KeptText {
    std::string text;     // trimmed
    bool failed = false;  // the request failed on the way
};
KeptText streamKeepingText(LLMBackend& backend, const LLMRequest& request, const Printer& report);

// The command's backend: the offline mock when ORVANTA_MOCK_LLM is "1" (no key
// needed), else the cloud one with the key found by the rule. Without a key,
// prints `noKeyLine` (when not empty) and gives nothing.
std::shared_ptr<LLMBackend> openBackend(KeyRule rule, const TestCommandEnvironment& environment,
                                        std::string_view noKeyLine);

// The question of `--llm-test`: the argument after the flag, else the default one.
std::string llmTestQuestion(const std::vector<std::string>& arguments);
// The live-suggestion request the LLM test sends.
LLMRequest llmTestRequest(const std::string& systemPrompt, const std::string& question);

// `--llm-test`: the live-suggestion request sent twice, with first-token and
// total times, token usage and cost. 0 when both runs answered, else 1.
int runLLMTest(const std::vector<std::string>& arguments, TestCommandEnvironment environment = {});

}  // namespace orvanta::tools
