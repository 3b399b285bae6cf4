#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace nimbrel {

// Watches which text column the language model attends to while it speaks
// and edits the guided logits before each draw: the stop token is held back
// while text remains and forced when the ending goes wrong (a held tail,
// attention jumping back, or a token repeated). One per request.
struct ChatterboxAlignmentAnalyzer {
    static constexpr float blockedLogit = -32768.0F;
    static constexpr float forcedLogit = 32768.0F;
    static constexpr std::size_t tokenMemory = 8;

    int textStart = 0;
    int textEnd = 0;
    int eosIndex = 6562;
    std::vector<std::vector<float>> alignment;
    int currFramePos = 0;
    int textPosition = 0;
    bool started = false;
    bool complete = false;
    std::optional<std::size_t> completedAt;
    std::vector<std::int32_t> generatedTokens;

    ChatterboxAlignmentAnalyzer(int textStart, int textEnd, int eosIndex = 6562);

    // One step: `alignRows` are this step's attention rows indexed by context
    // position, `nextToken` the token fed to the model for these logits.
    // Throws ChatterboxError.processingFailed, touching nothing, when there
    // are no rows, a row ends before the text starts, or eosIndex lies outside
    // the logits.
    void step(std::span<float> logits, std::span<const std::vector<float>> alignRows,
              std::optional<std::int32_t> nextToken);

    int textWidth() const noexcept { return textEnd - textStart; }
};

}  // namespace nimbrel
