#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// The live-suggestion system prompt and where it came from.
struct SystemPrompt {
    std::string text;
    // The path of the file it was read from, or "repli intégré".
    std::string source;

    bool operator==(const SystemPrompt&) const = default;
};

// Finds the live-suggestion system prompt: the user's override file, else the
// application's resource file, else (developer builds) "Prompts/system_prompt.md"
// under the current folder, else the built-in text. Stateless: every call reads
// the candidates again, so an edited file takes effect at the next call.
namespace PromptStore {

inline constexpr std::string_view builtInText =
    "Tu es Orvanta, un assistant discret qui écoute un appel vidéo et souffle à l'utilisateur des aides "
    "ultra-courtes.\n"
    "Réponds par UNE seule ligne, au format `ANSWER: \u2026`, `INSIGHT: \u2026`, `RECALL: \u2026`, ou `NONE` si "
    "aucune aide n'est utile.\n"
    "Maximum 2 lignes, aucune politesse, dans la langue de la question.";
inline constexpr std::string_view builtInSource = "repli intégré";

// "Orvanta/system_prompt.md" in the user's application data folder (the real
// one: the data-root override does not move it).
std::filesystem::path userOverrideURL();

// "system_prompt.md" among the application's resources ("share/orvanta" beside
// the folder of the running program), when it is there.
std::optional<std::filesystem::path> applicationResourceURL();

// The candidate files in the order they are tried.
std::vector<std::filesystem::path> candidates();

SystemPrompt systemPrompt();

// The first candidate that reads as UTF-8 and holds more than white space,
// exactly as read; the built-in text when none does.
SystemPrompt systemPrompt(const std::vector<std::filesystem::path>& candidates);

}  // namespace PromptStore

}  // namespace orvanta
